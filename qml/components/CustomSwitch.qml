import QtQuick
import QtQuick.Controls

// Pill-shaped on/off switch whose thumb can be clicked or dragged. The owner sizes it.
// `toggled()` comes only from a user's gesture, once per gesture that changes `checked`.
Item {
    id: root

    property alias checked: holder.checked
    readonly property real thumbSize: height - 8
    readonly property int labelPixelSize: Math.trunc(0.32 * height)

    signal toggled

    function restX(on) {
        return on ? track.width - thumbSize - 4 : 4
    }

    // The release rule: where the thumb lies decides the state. A thumb that was not dragged counts
    // at the rest position it is heading for, so a click made while it still glides after an
    // earlier one toggles once, like any other click.
    function settle(dragged) {
        const x = dragged ? thumb.dragX : restX(checked)
        const shouldCheck = x >= 0.5 * track.width
        if (shouldCheck !== checked) {
            checked = shouldCheck
            toggled()
        }
        glideHome()
    }

    function flip() {
        checked = !checked
        toggled()
        glideHome()
    }

    // The glide home starts where the drag left the thumb.
    function endDrag() {
        if (input.dragging && thumb.range > 0)
            thumb.travel = (thumb.dragX - 4) / thumb.range
        input.dragging = false
    }

    function glideHome() {
        thumb.travel = Qt.binding(() => root.checked ? 1 : 0)
    }

    // Holds the state only: never shown, takes no input, its own toggle signal unused.
    Switch {
        id: holder

        visible: false
        enabled: false
        focusPolicy: Qt.NoFocus
    }

    Rectangle {
        id: track

        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? "#5071FF" : "#313544"

        Behavior on color {
            ColorAnimation {
                duration: 220
            }
        }

        Text {
            objectName: "onLabel"
            x: 0.25 * root.height
            anchors.verticalCenter: parent.verticalCenter
            text: "ON"
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.bold: true
            font.pixelSize: root.labelPixelSize
            opacity: root.checked ? 0.4 : 1.0

            Behavior on opacity {
                NumberAnimation {
                    duration: 180
                }
            }
        }

        Text {
            objectName: "offLabel"
            anchors.right: parent.right
            anchors.rightMargin: 0.25 * root.height
            anchors.verticalCenter: parent.verticalCenter
            text: "OFF"
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.bold: true
            font.pixelSize: root.labelPixelSize
            opacity: root.checked ? 1.0 : 0.4

            Behavior on opacity {
                NumberAnimation {
                    duration: 180
                }
            }
        }

        Rectangle {
            id: thumb

            // From the off rest position (0) to the on one (1). Rest positions and snaps glide along
            // it, so a change of size moves the thumb at once; a drag places the thumb directly.
            property real travel: root.checked ? 1 : 0
            readonly property real range: track.width - width - 8
            property real dragX: 4

            objectName: "thumb"
            width: root.thumbSize
            height: root.thumbSize
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: input.dragging ? dragX : 4 + travel * range
            color: "#FFFFFF"

            Behavior on travel {
                enabled: !input.dragging

                NumberAnimation {
                    duration: 240
                    easing.type: Easing.OutCubic
                }
            }
        }

        MouseArea {
            id: input

            property bool dragging: false
            property real pressX: 0
            property real thumbAtPress: 0

            anchors.fill: parent
            onPressed: mouse => {
                           dragging = false
                           pressX = mouse.x
                           thumbAtPress = thumb.x
                       }
            onPositionChanged: mouse => {
                                   const dx = mouse.x - pressX
                                   if (!dragging && Math.abs(dx) < Qt.styleHints.startDragDistance)
                                   return
                                   dragging = true
                                   thumb.dragX = Math.max(4, Math.min(root.restX(true), thumbAtPress + dx))
                               }
            onReleased: mouse => {
                            const dragged = dragging
                            root.endDrag()
                            root.settle(dragged)
                            if (!dragged && contains(Qt.point(mouse.x, mouse.y)))
                            root.flip()
                        }
            // A gesture taken over by someone else changes nothing: the thumb goes back to rest.
            onCanceled: {
                root.endDrag()
                root.glideHome()
            }
        }
    }
}
