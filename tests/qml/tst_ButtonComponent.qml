import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    // Each signal as [state, idx, buttonIndex at that moment].
    property var events: []
    readonly property url sampleImage: "qrc:/qt/qml/assets/image/homeCheck.png"

    // The pointer starts each test away from where the buttons will be.
    function init() {
        mouseMove(root, root.width - 1, root.height - 1)
    }

    function make(props) {
        const frame = createTemporaryObject(frameComponent, root)
        const g = groupComponent.createObject(frame, Object.assign({
                                                                      "x": 20,
                                                                      "y": 20,
                                                                      "width": 400,
                                                                      "height": 120
                                                                  }, props || {}))
        verify(g)
        events = []
        g.buttonMouseSiganl.connect((state, idx) => events.push([state, idx, g.buttonIndex]))
        waitForRendering(g)
        return g
    }

    function button(g, i) {
        const b = findChild(g, "buttonList").itemAtIndex(i)
        verify(b, "no button " + i)
        return b
    }

    function label(g, i) {
        return findChild(button(g, i), "buttonLabel")
    }

    function centre(g, i) {
        const b = button(g, i)
        return b.mapToItem(g, b.width / 2, b.height / 2)
    }

    function near(c, want) {
        const w = Qt.color(want)
        return Math.abs(c.r - w.r) < 0.06 && Math.abs(c.g - w.g) < 0.06 && Math.abs(c.b - w.b) < 0.06
    }

    // The window's pixels under a rectangle of `item`, as {pixel(x, y), width, height} in the
    // item's coordinates. (grabImage crops by the item's position in its parent, not in the window.)
    function snapshot(item) {
        const img = grabImage(root)
        const at = item.mapToItem(root, 0, 0)
        return {
            "width": Math.round(item.width),
            "height": Math.round(item.height),
            "pixel": (x, y) => img.pixel(Math.round(at.x) + x, Math.round(at.y) + y)
        }
    }

    // Colour of button i's background just inside its left and right borders.
    function edges(g, i) {
        const img = snapshot(button(g, i))
        const y = Math.floor(img.height / 2)
        return [img.pixel(3, y), img.pixel(img.width - 4, y)]
    }

    function test_press_and_release_data() {
        return [{
                    "tag": "button 1",
                    "index": 1,
                    "events": [["click", 1, 1], ["released", 0, 1]]
                }, {
                    "tag": "button 0 of three",
                    "props": {
                        "buttonNum": 3,
                        "buttonIndex": 2,
                        "buttonText": ["a", "b", "c"]
                    },
                    "index": 0,
                    "events": [["click", 0, 0], ["released", 0, 0]]
                }]
    }

    // The click handler already sees the new current button; the release carries 0.
    function test_press_and_release(data) {
        const g = make(data.props)
        const at = centre(g, data.index)
        mousePress(g, at.x, at.y)
        mouseRelease(g, at.x, at.y)
        compare(events.filter(e => e[0] !== "cover"), data.events)
        compare(g.buttonIndex, data.index)
    }

    function test_hover_reports_cover() {
        const g = make()
        const at = centre(g, 1)
        mouseMove(g, at.x, at.y)
        mouseMove(g, at.x, g.height - 2)
        compare(events, [["cover", 1, 0], ["cover", 0, 0]])
    }

    // From the first press on, the owner's binding no longer drives the current button.
    function test_press_replaces_owner_binding() {
        const owner = createTemporaryObject(ownerComponent, root)
        const g = owner.group
        owner.selected = 1
        compare(g.buttonIndex, 1)
        const b = button(g, 0)
        mouseClick(b)
        compare(g.buttonIndex, 0)
        owner.selected = 1
        compare(g.buttonIndex, 0)
    }

    function test_default_look_turns_to_gradient_on_hover() {
        const g = make()
        let e = edges(g, 1)
        verify(near(e[0], "#090b19") && near(e[1], "#090b19"), "resting: " + e)
        const at = centre(g, 1)
        mouseMove(g, at.x, at.y)
        tryVerify(() => near(edges(g, 1)[0], "#2e00dc"), 2000, "hovered left edge: " + edges(g, 1)[0])
        e = edges(g, 1)
        verify(near(e[1], "#e02c24"), "hovered right edge: " + e[1])
        e = edges(g, 0)
        verify(near(e[0], "#090b19"), "the other button changed: " + e)
    }

    function test_press_only_background() {
        const g = make({
                           "suspensionRecEnable": false,
                           "selectRec": false,
                           "rectDefaultColor": ["#0000ff", "#0000ff"],
                           "rectHoverColor": ["#ff0000", "#ff0000"]
                       })
        const at = centre(g, 1)
        const active = () => near(edges(g, 1)[0], "#ff0000")
        const resting = () => near(edges(g, 1)[0], "#0000ff")
        mouseMove(g, at.x, at.y)
        verify(resting(), "hovering alone made it active")
        mousePress(g, at.x, at.y)
        tryVerify(active, 2000, "not active while held inside")
        mouseMove(g, at.x, g.height - 2, -1, Qt.LeftButton)
        tryVerify(resting, 2000, "still active after leaving while pressed")
        mouseMove(g, at.x, at.y, -1, Qt.LeftButton)
        tryVerify(active, 2000, "not active when back inside")
        mouseRelease(g, at.x, at.y)
        tryVerify(resting, 2000, "still active after release")
        // Being the current button does not count under this rule.
        compare(g.buttonIndex, 1)
    }

    // Which of background, image, label colour and label opacity are active, by rule and situation.
    function test_active_rules_data() {
        const situations = ["hovered", "current"]
        const configs = [{
                             "name": "defaults",
                             "props": {},
                             "active": {
                                 "hovered": [true, true, false],
                                 "current": [false, false, true]
                             }
                         }, {
                             "name": "current-based background and image, hover-based label",
                             "props": {
                                 "suspensionRecEnable": false,
                                 "selectRec": true,
                                 "suspensionImageEnable": false,
                                 "suspensionTextEnable": true
                             },
                             "active": {
                                 "hovered": [false, false, true],
                                 "current": [true, true, false]
                             }
                         }]
        const rows = []
        for (const c of configs) {
            for (const s of situations)
                rows.push({
                              "tag": c.name + ", " + s,
                              "props": c.props,
                              "situation": s,
                              "active": c.active[s]
                          })
        }
        return rows
    }

    function test_active_rules(data) {
        const g = make(Object.assign({
                                         "rectDefaultColor": ["#0000ff", "#0000ff"],
                                         "rectHoverColor": ["#ff0000", "#ff0000"],
                                         "imageDefault": ["", ""],
                                         "imageCheck": ["", root.sampleImage],
                                         "buttonTextDefaultColor": ["white", "#00ff00"],
                                         "buttonTextHoverColor": ["white", "#ffff00"],
                                         "buttonTextOpacity": [1.0, 0.5]
                                     }, data.props))
        if (data.situation === "hovered") {
            const at = centre(g, 1)
            mouseMove(g, at.x, at.y)
        } else {
            g.buttonIndex = 1
        }
        const [bg, image, text] = data.active
        tryVerify(() => near(edges(g, 1)[0], bg ? "#ff0000" : "#0000ff"), 2000, "background: " + edges(g, 1)[0])
        compare(findChild(button(g, 1), "buttonImage").source, image ? root.sampleImage : "")
        compare(Qt.colorEqual(label(g, 1).color, text ? "#ffff00" : "#00ff00"), true)
        compare(label(g, 1).opacity, text ? 1.0 : 0.5)
    }

    function test_sizes_data() {
        return [{
                    "tag": "label plus spaces, in a row",
                    "props": {
                        "buttonText": ["hello", "a longer label"]
                    },
                    "grow": [15, 8]
                }, {
                    "tag": "label plus other spaces, in a column",
                    "props": {
                        "buttonText": ["hello", "x"],
                        "buttonOrientation": Qt.Vertical,
                        "buttonTextWidthSpace": 30,
                        "buttonTextHeightSpace": 2,
                        "buttonSpacing": 4
                    },
                    "grow": [30, 2]
                }, {
                    "tag": "from the lists",
                    "props": {
                        "buttonAlign": false,
                        "buttonWidth": [40, 90],
                        "buttonHeight": [20, 30]
                    },
                    "sizes": [[40, 20], [90, 30]]
                }]
    }

    function test_sizes(data) {
        const g = make(data.props)
        for (let i = 0; i < 2; ++i) {
            const b = button(g, i)
            if (data.grow) {
                reference.text = g.buttonText[i]
                compare(b.width, reference.implicitWidth + data.grow[0])
                compare(b.height, reference.implicitHeight + data.grow[1])
            } else {
                compare([b.width, b.height], data.sizes[i])
            }
        }
        const vertical = g.buttonOrientation === Qt.Vertical
        const b0 = button(g, 0)
        const b1 = button(g, 1)
        compare([b1.x, b1.y], vertical ? [0, b0.height + g.buttonSpacing] : [b0.width + g.buttonSpacing, 0])
    }

    // Where the label's ink lies in a 120 x 40 button placed by margins and alignments.
    function test_label_placement_data() {
        return [{
                    "tag": "left, margin 6, top",
                    "props": {
                        "fontHorizontal": Qt.AlignLeft,
                        "fontVertical": Qt.AlignTop,
                        "buttonTextLeftMargin": 6
                    },
                    "check": ink => ink.left >= 6 && ink.left <= 9 && ink.top <= 8
                }, {
                    "tag": "right, margin 10, bottom",
                    "props": {
                        "fontHorizontal": Qt.AlignRight,
                        "fontVertical": Qt.AlignBottom,
                        "buttonTextRightMargin": 10
                    },
                    "check": ink => ink.right <= 110 && ink.right >= 106 && ink.bottom >= 32
                }, {
                    "tag": "centred between unequal margins",
                    "props": {
                        "buttonTextLeftMargin": 40
                    },
                    "check": ink => Math.abs((ink.left + ink.right) / 2 - 80) <= 3 && Math.abs((ink.top + ink.bottom) / 2 - 20) <= 4
                }]
    }

    function test_label_placement(data) {
        const g = make(Object.assign({
                                         "buttonAlign": false,
                                         "buttonNum": 1,
                                         "buttonWidth": [120],
                                         "buttonHeight": [40],
                                         "buttonBorderWidth": 0,
                                         "buttonText": ["Wy"],
                                         "buttonTextSize": 14
                                     }, data.props))
        const img = snapshot(button(g, 0))
        const ink = {
            "left": 999,
            "right": -1,
            "top": 999,
            "bottom": -1
        }
        for (let y = 0; y < img.height; ++y) {
            for (let x = 0; x < img.width; ++x) {
                if (img.pixel(x, y).r > 0.5) {
                    ink.left = Math.min(ink.left, x)
                    ink.right = Math.max(ink.right, x)
                    ink.top = Math.min(ink.top, y)
                    ink.bottom = Math.max(ink.bottom, y)
                }
            }
        }
        verify(ink.right >= 0, "no label drawn")
        verify(data.check(ink), JSON.stringify(ink))
    }

    // The highlight lies beneath transparent buttons and travels to the new current button.
    function test_highlight_travels() {
        const g = make({
                           "highlightEnable": true,
                           "highlightMoveSpeed": 100,
                           "rectDefaultColor": ["transparent", "transparent"],
                           "rectHoverColor": ["transparent", "transparent"],
                           "highlightColor": ["#ff0000", "#ff0000"]
                       })
        const h = findChild(g, "buttonList").highlightItem
        verify(near(edges(g, 0)[0], "#ff0000"), "no highlight under button 0")
        const b1 = button(g, 1)
        mouseClick(b1)
        verify(h.x < b1.x, "the highlight jumped")
        tryCompare(h, "x", b1.x, 3000)
        compare(h.width, b1.width)
        tryVerify(() => near(edges(g, 1)[0], "#ff0000"), 2000, "no highlight under button 1")
        verify(near(edges(g, 0)[0], "#000000"), "highlight left behind under button 0")
    }

    function test_highlight_off_by_default() {
        const g = make({
                           "rectDefaultColor": ["transparent", "transparent"]
                       })
        verify(near(edges(g, 0)[0], "#000000"), "a highlight is drawn: " + edges(g, 0)[0])
    }

    // A button beyond the owner's lists still appears, with the default size and no label.
    function test_button_beyond_the_lists() {
        testSupport.startCapture()
        const g = make({
                           "buttonNum": 3,
                           "buttonAlign": false
                       })
        const b = button(g, 2)
        const warnings = testSupport.stopCapture()
        compare([b.width, b.height], [65, 32])
        compare(label(g, 2).text, "")
        compare(warnings.filter(m => m.indexOf("ButtonComponent") >= 0), [])
    }

    width: 500
    height: 300
    visible: true
    when: windowShown

    Text {
        id: reference

        visible: false
        font.family: "OPPO Sans 4.0"
        font.pointSize: 12
    }

    Component {
        id: frameComponent

        Rectangle {
            width: 460
            height: 180
            color: "#000000"
        }
    }

    Component {
        id: groupComponent

        ButtonComponent {}
    }

    Component {
        id: ownerComponent

        Item {
            property int selected: 0
            property alias group: group

            width: 300
            height: 60

            ButtonComponent {
                id: group

                anchors.fill: parent
                buttonIndex: parent.selected
            }
        }
    }
}
