import QtQuick
import QtTest
import QuorilanSync

// The settings popup's tab column: a press chooses the tab, and the chosen tab stays marked when the
// texts change language. One UI manager serves every test, as the program's lives for the whole run.
TestCase {
    id: root

    property var manager: null
    property var popup: null

    // Rows of 50 px, 10 px apart.
    function tabPoint(index) {
        return Qt.point(50, index * 60 + 25)
    }

    function tabs() {
        return findChild(popup.contentItem, "tabs")
    }

    function pages() {
        return findChild(popup.contentItem, "pages")
    }

    function chooseTab(index) {
        mouseClick(tabs(), tabPoint(index).x, tabPoint(index).y)
        tryCompare(tabs().highlightItem, "y", tabs().itemAtIndex(index).y)
        tryCompare(pages(), "contentY", index * pages().height)
    }

    function initTestCase() {
        testSupport.freshSettingsFile()
        manager = managerComponent.createObject(window)
        verify(manager)
        // Made once the window has shown its first frame.
        tryVerify(() => findChild(manager, "platformSet") !== null)
        popup = findChild(manager, "platformSet")
        popup.open()
        tryCompare(popup, "opened", true)
        tryVerify(() => tabs().highlightItem !== null && tabs().itemAtIndex(tabs().count - 1) !== null)
    }

    function cleanupTestCase() {
        manager.destroy()
    }

    function init() {
        chooseTab(0)
    }

    function cleanup() {
        testSupport.translateWith("")
    }

    function test_pressChoosesTab() {
        mousePress(tabs(), tabPoint(2).x, tabPoint(2).y)
        compare(popup.currentTab, 2)
        compare(pages().currentIndex, 2)
        mouseRelease(tabs(), tabPoint(2).x, tabPoint(2).y)
        tryCompare(pages(), "contentY", 2 * pages().height)
    }

    function test_chosenTabStaysMarkedInNewLanguage_data() {
        return [
            { tag: "Help Center", index: 1, text: "帮助中心" },
            { tag: "About", index: 2, text: "关于" }
        ]
    }

    // The new tab texts make a new list for the column, which would mark its first row.
    function test_chosenTabStaysMarkedInNewLanguage(data) {
        chooseTab(data.index)
        verify(testSupport.translateWith("zh_CN"))
        compare(popup.buttonText[data.index], data.text)
        compare(tabs().currentIndex, data.index)
        compare(pages().currentIndex, data.index)
        tryCompare(tabs().highlightItem, "y", tabs().itemAtIndex(data.index).y)
    }

    width: 1180
    height: 700
    visible: true
    when: windowShown

    // Named as the program's main window, which the UI manager reaches by that name.
    Item {
        id: window

        anchors.fill: parent
    }

    Component {
        id: managerComponent

        UIManager {
            anchors.fill: parent
        }
    }
}
