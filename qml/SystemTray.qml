import QtQuick
import Quorilan.Tray 1.0
import QuorilanSync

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

    // Where the menu opens for a context click at (x, y), given the part of the screen under the
    // pointer that panels leave free: its left edge at the pointer and its bottom edge on it, as for a
    // tray at the bottom; moved left where the area ends on the right, below the pointer where there
    // is no room above it (a tray at the top), and never out of the area.
    function menuPosition(x, y, area) {
        const right = area.x + area.width
        const bottom = area.y + area.height
        const left = x + menuWidth >= right ? right - menuWidth : x
        const top = y - menuHeight >= area.y ? y - menuHeight : y
        return Qt.point(Math.max(area.x, left), Math.max(area.y, Math.min(top, bottom - menuHeight)))
    }

    function createTray(x, y) {
        if (trayOBJ) {
            console.log("SystemTray Already exist")
            return
        }
        const at = menuPosition(x, y, PointerPosition.availableArea(Qt.point(x, y)))
        trayOBJ = menuComponent.createObject(null, {
                                                 "x": at.x,
                                                 "y": at.y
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
