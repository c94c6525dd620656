import QtQuick
import QuorilanSync

// The window's only chrome: a background, the accent strip, the buttons and the zone that drags the
// frameless window around.
Item {
    id: root

    property point startPos: Qt.point(0, 0)

    signal homeBack()

    Image {
        anchors.fill: parent
        source: "../../assets/image/titleBackground.png"
    }

    Image {
        width: parent.width
        height: 2
        anchors.bottom: parent.bottom
        source: "../../assets/image/vitta.png"
    }

    WindowHint {
        anchors.fill: parent

        onHomeBack: root.homeBack()
    }

    // Left of the home button and right of every other button, so a drag never starts on a button.
    MouseArea {
        x: 70
        width: parent.width - 70 - 320
        height: parent.height

        onPressed: function (mouse) {
            root.startPos = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: function (mouse) {
            if (maximized)
                return
            // The zone moves with the window, so the pressed point stays under the pointer. Placed
            // from where the pointer is now: moves that came in while the window was still going to
            // its last place are relative to where it was, and adding them up would overshoot.
            const pointer = PointerPosition.global()
            const zone = mapToItem(null, 0, 0)
            window.x = pointer.x - zone.x - root.startPos.x
            window.y = pointer.y - zone.y - root.startPos.y
        }
    }
}
