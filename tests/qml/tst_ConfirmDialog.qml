import QtQuick
import QtTest
import QuorilanSync

// The dialog lives in a small holder item at the top left of a larger window, as on the settings
// page: the window's overlay centres it, and the holder's bounds decide what counts as outside.
TestCase {
    id: root

    property var outcomes: []

    function make() {
        const holder = createTemporaryObject(holderComponent, root)
        const dlg = holder.dialog
        outcomes = []
        dlg.accepted.connect(() => outcomes.push("accepted"))
        dlg.rejected.connect(() => outcomes.push("rejected"))
        testSupport.startCapture()
        dlg.open()
        tryCompare(dlg, "opened", true)
        return dlg
    }

    function button(dlg, name) {
        const b = findChild(dlg.contentItem, name)
        verify(b, name)
        return b
    }

    function logLines() {
        return testSupport.stopCapture().filter(m => m === "执行清除缓存！" || m === "用户取消")
    }

    function cleanup() {
        testSupport.stopCapture()
    }

    function test_centred_on_the_window() {
        const dlg = make()
        const topLeft = dlg.background.mapToItem(root, 0, 0)
        compare(topLeft.x, (root.width - 460) / 2)
        compare(topLeft.y, (root.height - 260) / 2)
    }

    function test_user_closes_data() {
        return [{
                    "tag": "confirm button",
                    "act": dlg => mouseClick(button(dlg, "confirmButton")),
                    "outcome": "accepted",
                    "log": "执行清除缓存！"
                }, {
                    "tag": "cancel button",
                    "act": dlg => mouseClick(button(dlg, "cancelButton")),
                    "outcome": "rejected",
                    "log": "用户取消"
                }, {
                    "tag": "escape",
                    "act": dlg => keyClick(Qt.Key_Escape),
                    "outcome": "rejected",
                    "log": "用户取消"
                }, {
                    "tag": "press outside the holder",
                    "act": dlg => mouseClick(root, root.width - 10, root.height - 10),
                    "outcome": "rejected",
                    "log": "用户取消"
                }]
    }

    function test_user_closes(data) {
        const dlg = make()
        data.act(dlg)
        tryCompare(dlg, "visible", false)
        compare(outcomes, [data.outcome])
        compare(logLines(), [data.log])
    }

    // A quick second click where the confirm button was must not clear the cache twice.
    function test_confirm_counts_once() {
        const dlg = make()
        const confirm = button(dlg, "confirmButton")
        const at = confirm.mapToItem(root, confirm.width / 2, confirm.height / 2)
        mouseClick(root, at.x, at.y)
        mouseClick(root, at.x, at.y)
        tryCompare(dlg, "visible", false)
        compare(outcomes, ["accepted"])
        compare(logLines(), ["执行清除缓存！"])
    }

    function test_press_on_dim_inside_holder_keeps_it_open() {
        const dlg = make()
        // Inside the holder, outside the dialog's card: the dimmed page.
        mouseClick(root, 20, 20)
        wait(50)
        verify(dlg.opened)
        compare(outcomes, [])
        // The page under the dim takes no input.
        compare(dlg.parent.pageClicks, 0)
        mouseClick(button(dlg, "cancelButton"))
        tryCompare(dlg, "visible", false)
        compare(outcomes, ["rejected"])
    }

    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: holderComponent

        Item {
            property alias dialog: dialog
            property int pageClicks: 0

            width: 300
            height: 200

            MouseArea {
                anchors.fill: parent
                onClicked: parent.pageClicks++
            }

            ConfirmDialog {
                id: dialog
            }
        }
    }
}
