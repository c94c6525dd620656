import QtQuick
import QtQuick.Shapes

// A rectangle whose four corners each have their own radius: [top-left, top-right, bottom-right,
// bottom-left]. Each corner is a quadratic curve with the rectangle's own corner as control point.
Shape {
    id: root

    property var cornersRadius
    property color color
    property color borderColor: "transparent"
    property int borderWidth: 1

    // Until the owner has set the radii (or for an entry that is not a positive number) a corner
    // is square rather than the path being broken.
    QtObject {
        id: corners

        readonly property real r0: at(0)
        readonly property real r1: at(1)
        readonly property real r2: at(2)
        readonly property real r3: at(3)

        function at(i) {
            const r = root.cornersRadius ? Number(root.cornersRadius[i]) : 0
            return r > 0 ? r : 0
        }
    }

    ShapePath {
        fillColor: root.color
        strokeColor: root.borderColor
        strokeWidth: root.borderWidth
        startX: 0
        startY: corners.r0

        PathQuad {
            x: corners.r0
            y: 0
            controlX: 0
            controlY: 0
        }
        PathLine {
            x: root.width - corners.r1
            y: 0
        }
        PathQuad {
            x: root.width
            y: corners.r1
            controlX: root.width
            controlY: 0
        }
        PathLine {
            x: root.width
            y: root.height - corners.r2
        }
        PathQuad {
            x: root.width - corners.r2
            y: root.height
            controlX: root.width
            controlY: root.height
        }
        PathLine {
            x: corners.r3
            y: root.height
        }
        PathQuad {
            x: 0
            y: root.height - corners.r3
            controlX: 0
            controlY: root.height
        }
        PathLine {
            x: 0
            y: corners.r0
        }
    }
}
