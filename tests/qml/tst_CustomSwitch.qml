import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    property var seen: []

    // A 60 x 30 switch (the size the settings page gives it) that records `checked` at every toggled().
    function make(props) {
        const sw = createTemporaryObject(switchComponent, root, Object.assign({
                                                                                 "width": 60,
                                                                                 "height": 30
                                                                             }, props || {}))
        verify(sw)
        seen = []
        sw.toggled.connect(() => seen.push(sw.checked))
        tryCompare(thumb(sw), "x", sw.checked ? sw.width - 26 : 4)
        return sw
    }

    function thumb(sw) {
        return findChild(sw, "thumb")
    }

    function isColour(c, want) {
        return Math.abs(c.r - want.r) < 0.03 && Math.abs(c.g - want.g) < 0.03 && Math.abs(c.b - want.b) < 0.03
    }

    function test_geometry_follows_height_data() {
        return [{
                    "tag": "60 x 30",
                    "w": 60,
                    "h": 30,
                    "diameter": 22,
                    "onX": 34,
                    "labelPx": 9
                }, {
                    "tag": "100 x 40",
                    "w": 100,
                    "h": 40,
                    "diameter": 32,
                    "onX": 64,
                    "labelPx": 12
                }]
    }

    // Set by the owner: thumb, labels and track follow, and no toggled() is emitted.
    function test_geometry_follows_height(data) {
        const sw = make({
                            "width": data.w,
                            "height": data.h
                        })
        const t = thumb(sw)
        compare(t.width, data.diameter)
        compare(t.height, data.diameter)
        compare(t.y, (data.h - data.diameter) / 2)
        compare(findChild(sw, "onLabel").font.pixelSize, data.labelPx)
        compare(findChild(sw, "offLabel").font.pixelSize, data.labelPx)
        compare(t.x, 4)
        sw.checked = true
        tryCompare(t, "x", data.onX)
        compare(findChild(sw, "onLabel").opacity < 1, true)
        sw.checked = false
        tryCompare(t, "x", 4)
        compare(seen, [])
    }

    function test_click_toggles_once_data() {
        return [{
                    "tag": "off to on",
                    "from": false,
                    "restX": 34
                }, {
                    "tag": "on to off",
                    "from": true,
                    "restX": 4
                }]
    }

    function test_click_toggles_once(data) {
        const sw = make({
                            "checked": data.from
                        })
        mouseClick(sw, 30, 15)
        compare(seen, [!data.from])
        compare(sw.checked, !data.from)
        // The thumb glides there rather than jumping.
        verify(thumb(sw).x !== data.restX)
        tryCompare(thumb(sw), "x", data.restX)
        compare(seen.length, 1)
    }

    // Offsets of the pointer from the press point (on the thumb's centre), one mouseMove each.
    function test_drag_data() {
        return [{
                    "tag": "off, thumb released at 30: on",
                    "from": false,
                    "path": [26],
                    "thumbAtRelease": 30,
                    "end": true,
                    "toggles": [true]
                }, {
                    "tag": "off, thumb released at 29: glides back",
                    "from": false,
                    "path": [25],
                    "thumbAtRelease": 29,
                    "end": false,
                    "toggles": []
                }, {
                    "tag": "off, dragged far right: clamped at 34, on",
                    "from": false,
                    "path": [100],
                    "thumbAtRelease": 34,
                    "end": true,
                    "toggles": [true]
                }, {
                    "tag": "on, back to 30 on its own half: stays on",
                    "from": true,
                    "path": [-20, -4],
                    "thumbAtRelease": 30,
                    "end": true,
                    "toggles": []
                }, {
                    "tag": "on, released at 29: off",
                    "from": true,
                    "path": [-20, -5],
                    "thumbAtRelease": 29,
                    "end": false,
                    "toggles": [false]
                }, {
                    "tag": "on, dragged far left: clamped at 4, off",
                    "from": true,
                    "path": [-100],
                    "thumbAtRelease": 4,
                    "end": false,
                    "toggles": [false]
                }, {
                    "tag": "off, dragged and brought back: no click",
                    "from": false,
                    "path": [20, 3],
                    "thumbAtRelease": 7,
                    "end": false,
                    "toggles": []
                }, {
                    "tag": "off, moved less than a drag: a click",
                    "from": false,
                    "path": [Math.floor(Qt.styleHints.startDragDistance / 2)],
                    "thumbAtRelease": 4,
                    "end": true,
                    "toggles": [true]
                }]
    }

    function test_drag(data) {
        const sw = make({
                            "checked": data.from
                        })
        const t = thumb(sw)
        const px = t.x + t.width / 2
        mousePress(sw, px, 15)
        for (const dx of data.path)
            mouseMove(sw, px + dx, 15, -1, Qt.LeftButton)
        compare(t.x, data.thumbAtRelease)
        mouseRelease(sw, px + data.path[data.path.length - 1], 15)
        compare(seen, data.toggles)
        compare(sw.checked, data.end)
        tryCompare(t, "x", data.end ? 34 : 4)
        compare(seen, data.toggles)
    }

    // A change of size (a layout giving the switch its size) moves the thumb at once, without a glide.
    function test_resize_moves_thumb_at_once() {
        const sw = make({
                            "checked": true
                        })
        sw.width = 100
        compare(thumb(sw).x, 74)
        sw.height = 40
        compare(thumb(sw).x, 64)
        compare(seen, [])
    }

    // A second click while the thumb still glides from the first one is a click like any other.
    function test_quick_second_click_toggles_back() {
        const sw = make()
        mouseClick(sw, 30, 15)
        verify(thumb(sw).x < 34)
        mouseClick(sw, 30, 15)
        compare(seen, [true, false])
        tryCompare(thumb(sw), "x", 4)
        compare(sw.checked, false)
    }

    function test_release_outside_without_drag_is_no_click() {
        const sw = make()
        mousePress(sw, 30, 15)
        mouseMove(sw, 30, 60, -1, Qt.LeftButton)
        mouseRelease(sw, 30, 60)
        compare(seen, [])
        compare(sw.checked, false)
        compare(thumb(sw).x, 4)
    }

    // From the first gesture on, the owner's value no longer drives the switch.
    function test_gesture_replaces_owner_binding() {
        const owner = createTemporaryObject(ownerComponent, root)
        const sw = owner.sw
        owner.stored = true
        compare(sw.checked, true)
        mouseClick(sw, 30, 15)
        compare(sw.checked, false)
        owner.stored = false
        owner.stored = true
        compare(sw.checked, false)
    }

    function test_look_data() {
        return [{
                    "tag": "off",
                    "checked": false,
                    "track": "#313544",
                    "thumbCentre": 15,
                    "farSide": 52
                }, {
                    "tag": "on",
                    "checked": true,
                    "track": "#5071FF",
                    "thumbCentre": 45,
                    "farSide": 8
                }]
    }

    // The thumb is drawn over the track at its rest position; the track takes the state's colour.
    function test_look(data) {
        const sw = make({
                            "checked": data.checked
                        })
        const track = Qt.color(data.track)
        tryVerify(() => isColour(grabImage(sw).pixel(data.farSide, 5), track), 3000, "track not " + data.track)
        const img = grabImage(sw)
        verify(isColour(img.pixel(data.thumbCentre, 15), Qt.color("#FFFFFF")), "thumb: " + img.pixel(data.thumbCentre, 15))
    }

    width: 300
    height: 200
    visible: true
    when: windowShown

    Component {
        id: switchComponent

        CustomSwitch {}
    }

    Component {
        id: ownerComponent

        Item {
            property bool stored: false
            property alias sw: sw

            width: 60
            height: 30

            CustomSwitch {
                id: sw

                anchors.fill: parent
                checked: parent.stored
            }
        }
    }
}
