import QtQuick
import Quorilan.Tray 1.0

// The notification-area icon: the way back to a window that a silent start or the close button hid.
Item {
    id: root

    SystemTrayIcon {
        id: tray

        visible: true
        toolTip: qsTr("Title")

        onActivated: function (reason, x, y) {
            console.log("托盘点击:", reason)
            if (reason === 2 || reason === 3)
                window.show()
        }
    }
}
