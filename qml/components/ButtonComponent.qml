import QtQuick

// A row or column of buttons configured by properties: per-button lists are read at the button's
// index, pairs hold for all buttons. Presses, releases and hovering all go out through
// `buttonMouseSiganl`; only "click" carries a button index. The owner sizes the item.
Item {
    id: root

    property int buttonNum: 2
    property int buttonIndex: 0
    property int buttonOrientation: Qt.Horizontal
    property int buttonSpacing: 10
    property bool buttonAlign: true
    property int buttonTextWidthSpace: 15
    property int buttonTextHeightSpace: 8
    property var buttonWidth: [65, 65]
    property var buttonHeight: [32, 32]
    property int buttonRadius: 8
    property int buttonBorderWidth: 1
    property color buttonBorderColor: "white"
    property var rectDefaultColor: ["#090b19", "#090b19"]
    property var rectHoverColor: ["#2e00dc", "#e02c24"]
    property bool suspensionRecEnable: true
    property bool selectRec: true
    property var imageDefault: ["", ""]
    property var imageCheck: ["", ""]
    property var iamgeWidth: [10, 10]
    property var imageHeight: [10, 10]
    property bool suspensionImageEnable: true
    property var buttonText: ["hello", "hello"]
    property var buttonTextDefaultColor: ["white", "white"]
    property var buttonTextHoverColor: ["white", "white"]
    property var buttonTextOpacity: [1.0, 1.0]
    property bool suspensionTextEnable: false
    property int buttonTextSize: 12
    property bool buttonFrontBold: false
    property string buttonTextFamily: "OPPO Sans 4.0"
    property int fontHorizontal: Qt.AlignHCenter
    property int fontVertical: Qt.AlignVCenter
    property int buttonTextLeftMargin: 0
    property int buttonTextRightMargin: 0
    property bool highlightEnable: false
    property var highlightColor: ["#2e00dc", "#e02c24"]
    property int highlightRadius: 5
    property int highlightMoveSpeed: 1800

    signal buttonMouseSiganl(var state, var idx)

    // An entry the owner's list lacks shows the value a button of the default configuration has
    // there (no label, no image), rather than breaking the button.
    function entry(list, i, fallback) {
        return list && list[i] !== undefined && list[i] !== null ? list[i] : fallback
    }

    ListView {
        id: view

        objectName: "buttonList"
        anchors.fill: parent
        orientation: root.buttonOrientation === Qt.Vertical ? ListView.Vertical : ListView.Horizontal
        spacing: root.buttonSpacing
        clip: true
        interactive: false
        model: root.buttonNum
        currentIndex: root.buttonIndex
        highlightFollowsCurrentItem: true
        highlightMoveVelocity: root.highlightMoveSpeed
        highlightResizeVelocity: root.highlightMoveSpeed

        highlight: Rectangle {
            visible: root.highlightEnable
            radius: root.highlightRadius
            gradient: Gradient {
                orientation: Gradient.Horizontal

                GradientStop {
                    position: 0.0
                    color: root.entry(root.highlightColor, 0, "#2e00dc")
                }
                GradientStop {
                    position: 1.0
                    color: root.entry(root.highlightColor, 1, "#e02c24")
                }
            }
        }

        delegate: Item {
            id: button

            required property int index
            readonly property bool hovered: input.containsMouse
            readonly property bool isCurrent: index === root.buttonIndex
            readonly property bool backgroundActive: {
                if (root.suspensionRecEnable)
                    return hovered
                if (root.selectRec)
                    return isCurrent
                return input.pressed && input.containsMouse
            }
            readonly property bool imageActive: root.suspensionImageEnable ? hovered : isCurrent
            readonly property bool textActive: root.suspensionTextEnable ? hovered : isCurrent
            readonly property var backgroundPair: backgroundActive ? root.rectHoverColor : root.rectDefaultColor
            // Whether the label is centred or placed by margins and alignments is decided once, when
            // the button is made.
            property bool centred

            width: root.buttonAlign ? label.implicitWidth + root.buttonTextWidthSpace
                                    : root.entry(root.buttonWidth, index, 65)
            height: root.buttonAlign ? label.implicitHeight + root.buttonTextHeightSpace
                                     : root.entry(root.buttonHeight, index, 32)
            Component.onCompleted: centred = root.buttonAlign

            Rectangle {
                anchors.fill: parent
                radius: root.buttonRadius
                antialiasing: true
                border.width: root.buttonBorderWidth
                border.color: root.buttonBorderColor
                gradient: Gradient {
                    orientation: Gradient.Horizontal

                    GradientStop {
                        position: 0.0
                        color: root.entry(button.backgroundPair, 0, "#090b19")
                    }
                    GradientStop {
                        position: 1.0
                        color: root.entry(button.backgroundPair, 1, "#090b19")
                    }
                }
            }

            Image {
                objectName: "buttonImage"
                anchors.centerIn: parent
                width: root.entry(root.iamgeWidth, button.index, 10)
                height: root.entry(root.imageHeight, button.index, 10)
                source: root.entry(button.imageActive ? root.imageCheck : root.imageDefault, button.index, "")
                fillMode: Image.PreserveAspectFit
                smooth: true
                asynchronous: true
                cache: true
            }

            Text {
                id: label

                objectName: "buttonLabel"
                x: button.centred ? (button.width - implicitWidth) / 2 : root.buttonTextLeftMargin
                y: button.centred ? (button.height - implicitHeight) / 2 : 0
                width: button.centred ? implicitWidth
                                      : button.width - root.buttonTextLeftMargin - root.buttonTextRightMargin
                height: button.centred ? implicitHeight : button.height
                horizontalAlignment: button.centred ? Text.AlignHCenter : root.fontHorizontal
                verticalAlignment: button.centred ? Text.AlignVCenter : root.fontVertical
                text: root.entry(root.buttonText, button.index, "")
                color: root.entry(button.textActive ? root.buttonTextHoverColor : root.buttonTextDefaultColor,
                                  button.index, "white")
                opacity: root.entry(root.buttonTextOpacity, button.textActive ? 0 : 1, 1.0)
                font.family: root.buttonTextFamily
                font.pointSize: root.buttonTextSize
                font.bold: root.buttonFrontBold
            }

            MouseArea {
                id: input

                anchors.fill: parent
                hoverEnabled: true
                onPressed: {
                    root.buttonIndex = button.index
                    root.buttonMouseSiganl("click", button.index)
                }
                onReleased: root.buttonMouseSiganl("released", 0)
                onEntered: root.buttonMouseSiganl("cover", 1)
                onExited: root.buttonMouseSiganl("cover", 0)
            }
        }
    }
}
