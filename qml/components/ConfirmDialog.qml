import QtQuick
import QtQuick.Controls

// Modal yes/no question with a pulsing mark and a glowing border. Confirm accepts; cancel, Escape and
// a press outside the item that holds the dialog reject. Owners pass translated texts.
Dialog {
    id: root

    property string message: "是否要清除所有缓存数据？"
    property string confirmText: "清除"
    property string cancelText: "取消"
    property color accentColor: "#00ffe0"
    property color dangerColor: "#ff0066"

    width: 460
    height: 260
    anchors.centerIn: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    enter: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "scale"
                from: 0.9
                to: 1
                duration: 320
                easing.type: Easing.OutBack
            }
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: 280
            }
        }
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Qt.rgba(0.07, 0.08, 0.15, 0.98)
            border.width: 1.2
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }

        Repeater {
            model: [1.0, 0.7, 0.4]

            Rectangle {
                required property real modelData

                anchors.centerIn: parent
                width: root.width + 10 * modelData
                height: root.height + 10 * modelData
                radius: 30
                color: "transparent"
                border.width: 2.5
                border.color: Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.5 * modelData)
                opacity: 0.6 * modelData

                SequentialAnimation on opacity {
                    running: root.visible
                    loops: Animation.Infinite

                    NumberAnimation {
                        to: 0.2 * modelData
                        duration: 2200
                    }
                    NumberAnimation {
                        to: 0.7 * modelData
                        duration: 2200
                    }
                }
            }
        }
    }

    onAccepted: console.log("执行清除缓存！")
    onRejected: console.log("用户取消")

    Column {
        anchors.centerIn: parent
        spacing: 32

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "!"
            color: root.accentColor
            font.family: "Segoe UI"
            font.pixelSize: 56
            font.bold: true

            SequentialAnimation on opacity {
                running: root.visible
                loops: Animation.Infinite

                NumberAnimation {
                    to: 0.45
                    duration: 1600
                }
                NumberAnimation {
                    to: 1.0
                    duration: 1600
                }
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 340
            text: root.message
            color: "#eeeeee"
            font.pixelSize: 17
            font.weight: Font.Medium
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            lineHeight: 1.4
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 24

            Button {
                id: cancelButton

                objectName: "cancelButton"
                text: root.cancelText
                flat: true
                font.pixelSize: 15
                font.bold: true
                onClicked: root.reject()

                contentItem: Text {
                    text: cancelButton.text
                    font: cancelButton.font
                    color: cancelButton.hovered ? "#ffffff" : "#aaaaaa"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                // At least as large as the style's own buttons: short labels would leave tiny targets.
                background: Rectangle {
                    implicitWidth: 80
                    implicitHeight: 24
                    radius: 8
                    color: Qt.rgba(1, 1, 1, cancelButton.hovered ? 0.12 : 0.06)
                    border.width: 1.5
                    border.color: cancelButton.hovered ? "#555" : "#444"
                }
            }

            Button {
                id: confirmButton

                objectName: "confirmButton"
                text: root.confirmText
                font.pixelSize: 15
                font.bold: true
                onClicked: root.accept()

                contentItem: Text {
                    text: confirmButton.text
                    font: confirmButton.font
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    implicitWidth: 80
                    implicitHeight: 24
                    radius: 8
                    gradient: Gradient {
                        GradientStop {
                            position: 0.0
                            color: root.dangerColor
                        }
                        GradientStop {
                            position: 0.9
                            color: Qt.darker(root.dangerColor, 1.6)
                        }
                    }
                }
            }
        }
    }

}
