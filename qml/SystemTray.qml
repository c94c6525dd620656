import QtQuick
import QtQuick.Window
import Quorilan.Tray 1.0

// The notification-area icon: the way back to a window that a silent start or the close button hid,
// and the second way, beside the close button, to quit.
Item {
    id: root

    // The open menu window, or undefined.
    property var trayOBJ: undefined
    readonly property int menuWidth: 152
    readonly property int menuHeight: 120

    function showWindow() {
        // A minimised window comes back at its size, not only mapped.
        window.showNormal()
        window.raise()
        window.requestActivate()
    }

    function createTray(x, y) {
        if (trayOBJ) {
            console.log("SystemTray Already exist")
            return
        }
        const screenWidth = window.screen ? window.screen.width : Screen.width
        // Kept on the screen at the right; opened above the pointer, where the tray usually is.
        const menuX = x + menuWidth >= screenWidth ? screenWidth - menuWidth : x
        trayOBJ = menuComponent.createObject(null, {
                                                 "x": menuX,
                                                 "y": y - menuHeight
                                             })
    }

    SystemTrayIcon {
        id: tray

        visible: true
        toolTip: qsTr("Title")

        onActivated: function (reason, x, y) {
            console.log("托盘点击:", reason)
            if (reason === 1)
                root.createTray(x, y)
            else if (reason === 2 || reason === 3)
                root.showWindow()
        }
    }

    Component {
        id: menuComponent

        SystemTrayMenu {
            onOpenProgram: root.showWindow()
            onOpenSettings: {
                root.showWindow()
                platformSetID.open()
            }
            onQuitProgram: {
                devTurnOffSignal()
                Qt.quit()
            }
            onClosed: {
                root.trayOBJ = undefined
                // Nothing refers to a hidden menu any more; the next context click makes a new one.
                destroy()
            }
        }
    }
}
