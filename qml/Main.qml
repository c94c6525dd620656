import QtQuick
import QtQuick.Window

// The one window: frameless, fixed size, shaped by the UI manager's rounded background.
// Its id is `window`: the pages reach the main window by that name.
Window {
    id: window

    function showMainWindow() {
        window.show()
        window.visibility = Window.Windowed
        window.raise()
        window.requestActivate()
        console.log("showMainWindow() called - window restored")
    }

    width: 1180
    height: 700
    minimumWidth: 1180
    maximumWidth: 1180
    minimumHeight: 700
    maximumHeight: 700
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"
    visible: false
    title: qsTr("Title")

    UIManager {
        anchors.fill: parent

        // The start mode comes after the UI manager's own start-up (the cloud service, the stored
        // language): the window's completion handler would run before it.
        Component.onCompleted: {
            console.log("startMinimized", startMinimized)
            // A silent start leaves only the tray icon; anything else shows the window.
            if (startMinimized !== "--silent")
                window.show()
        }
    }
}
