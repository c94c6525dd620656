import QtQuick
import QtQuick.Window

// The tray icon's small menu window, made anew for each opening and given up when it loses the
// activation it got once.
Window {
    id: root

    property bool enterOnce: false
    readonly property var entries: [qsTr("Open Program"), qsTr("Open Settings"), qsTr("Quit")]

    signal openProgram()
    signal openSettings()
    signal quitProgram()
    signal closed()

    function quiteWindow() {
        root.hide()
        root.closed()
    }

    function trigger(index) {
        if (index === 0)
            root.openProgram()
        else if (index === 1)
            root.openSettings()
        else if (index === 2)
            root.quitProgram()
    }

    width: 152
    height: 120
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool
    color: "transparent"
    visible: true

    onActiveChanged: {
        if (active && !enterOnce)
            enterOnce = true
        else
            quiteWindow()
    }

    Rectangle {
        anchors.fill: parent
        color: "#1B1F25"
        radius: 8

        Component.onCompleted: root.requestActivate()
    }

    ListView {
        id: list

        anchors.fill: parent
        anchors.margins: 5
        spacing: 5
        interactive: false
        currentIndex: -1
        model: root.entries
        highlightMoveVelocity: 1000
        highlightFollowsCurrentItem: true
        highlight: Rectangle {
            radius: 8
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0
                    color: "#2e00dc"
                }
                GradientStop {
                    position: 1
                    color: "#e02c24"
                }
            }
        }

        delegate: Item {
            required property int index
            required property string modelData

            width: ListView.view.width
            height: 32

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: parent.modelData
                color: "white"
                font.family: "OPPO Sans 4.0"
                font.pointSize: 12
                font.weight: Font.Normal
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true

                onEntered: list.currentIndex = parent.index
                onExited: list.currentIndex = -1
                // The press itself acts, not a completed click.
                onPressed: {
                    list.currentIndex = parent.index
                    root.trigger(parent.index)
                }
            }
        }
    }
}
