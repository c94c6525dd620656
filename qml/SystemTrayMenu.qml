import QtQuick
import QtQuick.Window
import "components"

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

    AccentList {
        id: list

        anchors.fill: parent
        anchors.margins: 5
        spacing: 5
        currentIndex: -1
        model: root.entries
        rowHeight: 32
        textPointSize: 12
        currentFollowsPointer: true

        // The press itself acts, not a completed click.
        onRowPressed: function (index) {
            list.currentIndex = index
            root.trigger(index)
        }
    }
}
