import QtQuick
import QtTest
import QuorilanSync

// The help page's list of entries: opened entries run on below the list's 240 px within the page, and
// dragged, they never leave the page's area.
TestCase {
    id: root

    readonly property color ground: "#204060"

    function isGround(c) {
        return Math.abs(c.r - ground.r) < 0.02 && Math.abs(c.g - ground.g) < 0.02 && Math.abs(c.b - ground.b) < 0.02
    }

    // Rows of the window's pixels from `top` to `bottom` across the page that show anything but the
    // ground.
    function paintedRows(page, top, bottom) {
        const img = grabImage(root)
        const rows = []
        for (let y = Math.max(0, Math.round(top)); y < Math.round(bottom); ++y) {
            for (let x = page.x; x < page.x + page.width; x += 2) {
                if (!isGround(img.pixel(x, y))) {
                    rows.push(y)
                    break
                }
            }
        }
        return rows
    }

    // The list with its first two entries opened, which makes it taller than its area.
    function openedList() {
        const page = createTemporaryObject(pageComponent, root, {
                                               "x": 20,
                                               "y": 100,
                                               "width": 600,
                                               "height": 400
                                           })
        verify(page)
        const list = findChild(page, "problemList")
        verify(list)
        waitForRendering(list)
        const entries = list.contentItem.children[0].children
        mouseClick(entries[0], 200, 15)
        mouseClick(entries[1], 200, 15)
        tryVerify(() => list.interactive)
        // The opening answers' texts show once their boxes have grown.
        tryVerify(() => findChild(entries[1], "answerBox").height === 75)
        return {
            "page": page,
            "list": list
        }
    }

    function test_dragged_entries_stay_inside_the_page_data() {
        return [{
                    "tag": "dragged up",
                    "distance": -150
                }, {
                    "tag": "dragged down past the top",
                    "distance": 150
                }]
    }

    function test_dragged_entries_stay_inside_the_page(data) {
        const opened = openedList()
        const list = opened.list
        const top = list.mapToItem(root, 0, 0).y
        const pageBottom = opened.page.y + opened.page.height
        mouseDrag(list, 200, 120, 0, data.distance, Qt.LeftButton, Qt.NoModifier, 20)
        tryVerify(() => !list.moving)
        compare(paintedRows(opened.page, 0, top), [])
        compare(paintedRows(opened.page, pageBottom, root.height), [])
    }

    // Two answers open: the entries after them show below the list's 240 px, not cut off at its edge.
    function test_opened_entries_run_on_below_the_list() {
        const opened = openedList()
        const list = opened.list
        const entries = list.contentItem.children[0].children
        const last = entries[entries.length - 1]
        const lastHeaderBottom = last.mapToItem(root, 0, 30).y
        verify(lastHeaderBottom > list.mapToItem(root, 0, list.height).y)
        verify(lastHeaderBottom < opened.page.y + opened.page.height)
        const rows = paintedRows(opened.page, lastHeaderBottom - 30, lastHeaderBottom)
        verify(rows.length > 10, "last header drawn on " + rows.length + " rows")
    }

    // Scrolled to its end with the last entry closed, the last header (which reaches 5 px below its
    // entry) is whole.
    function test_last_header_whole_at_the_end() {
        const list = openedList().list
        mouseDrag(list, 200, 200, 0, -400, Qt.LeftButton, Qt.NoModifier, 20)
        tryVerify(() => !list.moving)
        verify(list.contentY > 0)
        const entries = list.contentItem.children[0].children
        const last = entries[entries.length - 1]
        compare(last.height, 25)
        verify(last.mapToItem(list, 0, 30).y <= list.height, "header cut at " + last.mapToItem(list, 0, 30).y)
    }

    name: "HelpCenter"
    when: windowShown
    visible: true
    width: 700
    height: 560

    Rectangle {
        anchors.fill: parent
        color: root.ground
    }

    Component {
        id: pageComponent

        HelpCenter {}
    }
}
