import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    readonly property color fill: "#ff0000"
    readonly property color ground: "#000000"

    function isColour(c, want) {
        return Math.abs(c.r - want.r) < 0.05 && Math.abs(c.g - want.g) < 0.05 && Math.abs(c.b - want.b) < 0.05
    }

    // For each corner pixel, top-left, top-right, bottom-right, bottom-left: whether the shape covers it.
    function filledCorners(item) {
        const img = grabImage(item)
        const w = img.width
        const h = img.height
        const out = []
        for (const p of [[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]]) {
            const c = img.pixel(p[0], p[1])
            verify(isColour(c, fill) || isColour(c, ground), "neither fill nor ground at " + p + ": " + c)
            out.push(isColour(c, fill))
        }
        return out
    }

    function make(radii, w, h) {
        const box = createTemporaryObject(boxComponent, root, {
                                              "width": w,
                                              "height": h
                                          })
        box.shape.cornersRadius = radii
        waitForRendering(box)
        return box
    }

    function test_corners_data() {
        return [{
                    "tag": "rounded left, square right",
                    "radii": [6, 0, 0, 6],
                    "filled": [false, true, true, false]
                }, {
                    "tag": "square left, rounded right",
                    "radii": [0, 6, 6, 0],
                    "filled": [true, false, false, true]
                }, {
                    "tag": "all square",
                    "radii": [0, 0, 0, 0],
                    "filled": [true, true, true, true]
                }, {
                    "tag": "only bottom-right rounded",
                    "radii": [0, 0, 6, 0],
                    "filled": [true, true, false, true]
                }]
    }

    function test_corners(data) {
        compare(filledCorners(make(data.radii, 40, 30)), data.filled)
    }

    // A rounded corner bends only the corner: the edges are filled right up to the bounds from
    // where the curve ends.
    function test_edges_reach_the_bounds() {
        const img = grabImage(make([6, 6, 6, 6], 40, 30))
        for (const p of [[20, 0], [39, 15], [20, 29], [0, 15], [6, 0], [0, 6], [33, 29], [39, 23]])
            verify(isColour(img.pixel(p[0], p[1]), fill), "not filled at " + p)
    }

    function test_path_follows_resize() {
        const box = make([0, 6, 6, 0], 40, 30)
        box.width = 80
        box.height = 50
        waitForRendering(box)
        compare(filledCorners(box), [true, false, false, true])
        verify(isColour(grabImage(box).pixel(79, 25), fill), "the right edge did not move with the width")
    }

    width: 200
    height: 200
    visible: true
    when: windowShown

    Component {
        id: boxComponent

        Rectangle {
            property alias shape: shape

            color: root.ground

            RadiusRectangle {
                id: shape

                anchors.fill: parent
                color: root.fill
            }
        }
    }
}
