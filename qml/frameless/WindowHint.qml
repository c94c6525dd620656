import QtQuick
import QtQuick.Layouts

// The title bar's buttons: home at the left, the rest at the right.
RowLayout {
    id: root

    signal homeBack()

    Item {
        Layout.preferredWidth: 10
    }

    WindowHintButton {
        iconCheck: "homeCheck.png"
        iconDefault: "homeDefault.png"

        onClicked: root.homeBack()
    }

    Item {
        Layout.fillWidth: true
    }

    WindowHintButton {
        iconCheck: "addCheck.png"
        iconDefault: "addDefault.png"

        onClicked: console.log("确认按钮点击了！")
    }

    WindowHintButton {
        iconCheck: "messageCheck.png"
        iconDefault: "messageDefault.png"

        onClicked: console.log("返回主页")
    }

    WindowHintButton {
        iconCheck: "systemCheck.png"
        iconDefault: "systemDefault.png"

        onClicked: platformSetID.open()
    }

    Item {
        Layout.preferredWidth: 30
    }

    WindowHintButton {
        iconCheck: "minimizeCheck.png"
        iconDefault: "minimizeDefault.png"

        onClicked: window.showMinimized()
    }

    WindowHintButton {
        iconCheck: "systemCloseCheck.png"
        iconDefault: "systemCloseDefault.png"
        activeColor: "#CB241C"

        onClicked: {
            if (closePaneIndex !== 0) {
                devTurnOffSignal()
                Qt.quit()
            } else {
                // Hidden, not closed: everything keeps running and the tray brings it back.
                window.hide()
            }
        }
    }

    Item {
        Layout.preferredWidth: 10
    }
}
