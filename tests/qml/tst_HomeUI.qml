import QtQuick
import QtQuick.Window
import QtTest
import QuorilanSync

// The home page inside the real UI manager: its header, the card-size toggle, the grid area and what a
// click on a card opens.
TestCase {
    id: root

    property string settingsFile: ""

    function makeWindow() {
        const holder = createTemporaryObject(windowComponent, root)
        verify(holder)
        // The window lays its content out once it is shown.
        tryVerify(() => holder.contentItem.width === 1180 && holder.contentItem.height === 700)
        return holder
    }

    function homeOf(holder) {
        const stack = findChild(holder.manager, "pageStack")
        verify(stack)
        return stack.get(0)
    }

    function seedRecord(uuid, path, name) {
        const result = testSupport.runInFreshEngine("import QtQuick; import QuorilanSync; Item { property var result; "
                                                    + "DeviceKVStorage { id: kv; objectName: \"deviceList\" } "
                                                    + "Component.onCompleted: result = kv.setMultiple(\"" + uuid
                                                    + "\", { usbPath: \"" + path + "\", uuid: \"" + uuid
                                                    + "\", name: \"" + name
                                                    + "\", kvStorage: true, nameUpgrade: true, onlineStatus: true }) }")
        verify(result === true)
    }

    function cardOf(home, path) {
        const grid = findChild(home.deviceList, "deviceGrid")
        for (let i = 0; i < grid.count; ++i) {
            const card = grid.itemAtIndex(i)
            if (card && card.usbPath === path)
                return card
        }
        return null
    }

    function init() {
        emulatedBus.reset()
        settingsFile = testSupport.freshSettingsFile()
    }

    function cleanup() {
        testSupport.stopCapture()
    }

    function test_home_is_the_first_page() {
        const holder = makeWindow()
        const stack = findChild(holder.manager, "pageStack")
        compare(stack.depth, 1)
        const home = homeOf(holder)
        compare(home.devicesInfo, [])
        compare([home.width, home.height], [1180, 700 - 74])
        compare(findChild(home.deviceList, "deviceGrid").model.count, 0)
        verify(findChild(home.deviceList, "emptyBackground").visible)
        // The grid's area lies below the 35 px header, across the whole page.
        compare([home.deviceList.y, home.deviceList.width, home.deviceList.height], [35, 1180, 700 - 74 - 35])
    }

    function test_header() {
        const holder = makeWindow()
        const home = homeOf(holder)
        const toggle = findChild(home, "viewToggle")
        compare([toggle.width, toggle.height], [64, 32])
        const place = toggle.mapToItem(home, 0, 0)
        compare(place.x, 1180 - 32 - 64)
        fuzzyCompare(place.y, (35 - 32) / 2, 0.5)
        const title = findChild(home, "pageTitle")
        compare(title.text, "All Device")
        compare(title.font.pointSize, 14)
        // The gradient bar runs along the bottom of the title, 10 px wider than the text.
        const bar = findChild(home, "pageTitleBar")
        compare(bar.mapToItem(home, 0, 0), Qt.point(30, 35 - 5))
        compare([bar.width, bar.height, bar.radius], [title.implicitWidth + 10, 5, 8])
    }

    function test_card_size_toggle_data() {
        return [{
                    "tag": "small cards",
                    "button": "smallCardsButton",
                    "small": true,
                    "cell": 173,
                    "card": 168
                }, {
                    "tag": "large cards",
                    "button": "largeCardsButton",
                    "small": false,
                    "cell": 285,
                    "card": 280
                }]
    }

    // The toggle keeps its state in the UI manager; the cards already made stay and change size.
    function test_card_size_toggle(data) {
        seedRecord("A-uuid", "/dev/hidsim-a", "ant")
        const holder = makeWindow()
        const home = homeOf(holder)
        home.deviceList.hidControl.deviceRemoved("/dev/none")
        tryVerify(() => cardOf(home, "/dev/hidsim-a") !== null)
        const card = cardOf(home, "/dev/hidsim-a")
        const large = findChild(home, "largeCardsButton")
        const small = findChild(home, "smallCardsButton")
        if (!data.small)
            mouseClick(small)
        mouseClick(findChild(home, data.button))
        compare(holder.manager.viewButton, data.small)
        compare(home.deviceList.listMode, data.small)
        compare(findChild(home.deviceList, "deviceGrid").cellHeight, data.cell)
        compare(card.height, data.card)
        compare(cardOf(home, "/dev/hidsim-a"), card)
        compare(large.color, Qt.color(data.small ? "#292b41" : "#434458"))
        compare(small.color, Qt.color(data.small ? "#434458" : "#292b41"))
        compare(large.cornersRadius, [6, 0, 0, 6])
        compare(small.cornersRadius, [0, 6, 6, 0])
        verify(large.children[0].source.toString().endsWith(data.small ? "defView1.png" : "hovView1.png"))
        verify(small.children[0].source.toString().endsWith(data.small ? "hovView2.png" : "defView2.png"))
    }

    function test_offline_card_opens_nothing() {
        seedRecord("A-uuid", "/dev/hidsim-a", "ant")
        const holder = makeWindow()
        const home = homeOf(holder)
        home.deviceList.hidControl.deviceRemoved("/dev/none")
        tryVerify(() => cardOf(home, "/dev/hidsim-a") !== null)
        mouseClick(cardOf(home, "/dev/hidsim-a"), 175, 100)
        wait(300)
        compare(findChild(holder.manager, "pageStack").depth, 1)
    }

    // A pull of the grid with the pointer, past 80 px, logs the line once; the grid springs back.
    function test_pull_down_with_the_pointer() {
        seedRecord("A-uuid", "/dev/hidsim-a", "ant")
        const holder = makeWindow()
        const home = homeOf(holder)
        home.deviceList.hidControl.deviceRemoved("/dev/none")
        const grid = findChild(home.deviceList, "deviceGrid")
        tryVerify(() => cardOf(home, "/dev/hidsim-a") !== null)
        testSupport.startCapture()
        for (let pull = 0; pull < 2; ++pull) {
            mousePress(grid, 500, 100)
            for (let y = 100; y <= 400; y += 20)
                mouseMove(grid, 500, y, 10)
            mouseRelease(grid, 500, 400)
            tryVerify(() => !grid.moving && grid.contentY === grid.originY, 5000)
        }
        const lines = testSupport.stopCapture().filter(l => l.startsWith("---"))
        compare(lines, ["-------------------------", "-------------------------"])
    }

    name: "HomeUI"
    when: windowShown

    Component {
        id: windowComponent

        Window {
            id: window

            property alias manager: manager

            width: 1180
            height: 700
            visible: true

            UIManager {
                id: manager

                anchors.fill: parent
            }
        }
    }
}
