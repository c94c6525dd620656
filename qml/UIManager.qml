import QtQuick
import QtQuick.Window

// Fills the main window and holds what the pages share.
Item {
    id: root

    property string appVersion: Qt.application.version
    property bool maximized: window.visibility === Window.Maximized
                             || window.visibility === Window.FullScreen

    // Asks every device card that wants it to switch its device off; emitted on every way out.
    signal devTurnOffSignal()

    function isEmptyStr(s) {
        return s === undefined || s === null || s === ""
    }

    objectName: "UIManager"

    onDevTurnOffSignal: console.log("devTurnOffSignal")

    Rectangle {
        anchors.fill: parent
        color: "#090B19"
        radius: root.maximized ? 0 : 8

        Behavior on radius {
            NumberAnimation {
                duration: 240
                easing.type: Easing.OutCubic
            }
        }
    }

    SystemTray {
        anchors.fill: parent
    }
}
