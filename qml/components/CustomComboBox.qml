import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material

// Drop-down list with a dark field, a turning arrow, an optional grey description on the right and a
// tick on the current row. Built on the Material combo box while the rest of the program is Fusion.
// A pick assigns `displayText` itself, so an owner that changes its texts later assigns it again.
ComboBox {
    id: root

    property real s: 1.0
    property int fieldH: 36
    property int radius: Math.round(6 * s)
    property color cardColor: "#313544"
    property color lineColor: "#E6ECF3"
    property color textColor: "white"
    property int lineBorder: 0
    property int textSize: 12
    property int arrowSize: Math.round(14 * s)
    property int arrowRightMargin: Math.round(8 * s)
    property string arrowSource: "../../assets/image/down_arrows.png"
    property string showDescription: ""
    property int popupMaxHBase: 260
    property var customModel: []

    function indexOfText(text) {
        for (let i = 0; i < count; ++i) {
            if (textAt(i) === text)
                return i
        }
        return -1
    }

    // Every pick, by pointer or keyboard: the owner's activated handler finds the new row, the new
    // text and the list already closed.
    function pick(index) {
        currentIndex = index
        displayText = textAt(index)
        if (customModel && customModel[index] !== undefined && customModel[index] !== null)
            showDescription = customModel[index]
        popup.close()
        activated(index)
    }

    implicitHeight: fieldH
    topInset: 0
    bottomInset: 0
    leftPadding: Math.round(12 * s)
    rightPadding: Math.round(28 * s)
    topPadding: Math.round(8 * s)
    bottomPadding: Math.round(8 * s)
    Material.accent: "#E91E63"

    // The base control's keyboard picks would emit activated before the list closes and leave the
    // text as it was; they take the same road as a click on a row instead.
    Keys.onPressed: event => keyPick.press(event)
    Keys.onReleased: event => keyPick.release(event)

    contentItem: Item {
        // The area the texts are laid out in: the control less half an arrow box on the left and two
        // on the right, independent of the paddings.
        Item {
            id: area

            x: root.arrowSize / 2 - root.leftPadding
            y: -root.topPadding
            width: root.width - root.arrowSize / 2 - root.arrowSize * 2
            height: root.height

            Text {
                x: 5
                width: Math.max(0, description.x - 8 - x)
                anchors.verticalCenter: parent.verticalCenter
                text: root.displayText
                color: root.textColor
                font.family: "OPPO Sans 4.0"
                font.pointSize: root.textSize
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
            }

            Text {
                id: description

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 0.8 * area.width)
                text: root.showDescription
                color: root.textColor
                opacity: 0.6
                font.family: "OPPO Sans 4.0"
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        radius: root.radius
        color: root.cardColor
        border.width: root.lineBorder
        border.color: root.activeFocus ? root.Material.accent : root.lineColor
    }

    indicator: Image {
        x: root.width - width - root.arrowRightMargin
        y: (root.height - height) / 2
        width: root.arrowSize
        height: root.arrowSize
        source: Qt.resolvedUrl(root.arrowSource)
        fillMode: Image.PreserveAspectFit
        smooth: true
        antialiasing: true
        opacity: root.enabled ? 1.0 : 0.4
        rotation: root.popup.visible ? 180 : 0

        Behavior on rotation {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }
    }

    delegate: Rectangle {
        id: row

        required property int index
        readonly property bool current: index === root.currentIndex
        readonly property int pad: Math.round(10 * root.s)
        // The row the keys move to in the open list looks hovered.
        readonly property bool hovered: rowInput.containsMouse || index === root.highlightedIndex

        function tint(alpha) {
            return Qt.rgba(30 / 255, 136 / 255, 229 / 255, alpha)
        }

        width: ListView.view ? ListView.view.width : 0
        height: Math.max(30, Math.round(34 * root.s))
        radius: index === 0 || index === root.count - 1 ? Math.round(8 * root.s) : 0
        color: rowInput.pressed ? tint(0.14) : hovered || current ? tint(0.08) : "transparent"

        Text {
            x: row.pad
            width: tick.x - 4 - x
            height: row.height
            verticalAlignment: Text.AlignVCenter
            text: root.textAt(row.index)
            color: row.current ? root.Material.accent : root.textColor
            font.family: "OPPO Sans 4.0"
            elide: Text.ElideRight
        }

        Text {
            id: tick

            x: row.width - row.pad - width
            height: row.height
            verticalAlignment: Text.AlignVCenter
            text: "✓"
            color: root.Material.accent
            font.family: "OPPO Sans 4.0"
            visible: row.current
        }

        // A plain input area, not a button: the base control would otherwise run its own pick on
        // the row's click as well.
        MouseArea {
            id: rowInput

            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.pick(row.index)
        }
    }

    popup: T.Popup {
        x: 0
        y: root.height + Math.round(4 * root.s)
        width: root.width
        height: Math.min(list.contentHeight, Math.round(root.popupMaxHBase * root.s))
        padding: 0
        transformOrigin: Item.Top
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside | T.Popup.CloseOnReleaseOutside

        enter: Transition {
            NumberAnimation {
                properties: "opacity,scale"
                from: 0.98
                to: 1.0
                duration: 120
                easing.type: Easing.OutCubic
            }
        }

        exit: Transition {
            NumberAnimation {
                properties: "opacity,scale"
                from: 1.0
                to: 0.98
                duration: 90
                easing.type: Easing.InCubic
            }
        }

        background: Rectangle {
            radius: Math.round(10 * root.s)
            color: root.cardColor
            border.color: root.lineColor
            border.width: root.lineBorder
        }

        contentItem: ListView {
            id: list

            objectName: "popupList"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.delegateModel
            currentIndex: root.currentIndex
            spacing: 0
            interactive: contentHeight > height
            highlightMoveDuration: 0
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }

    Component.onCompleted: {
        if (typeof displayText === "string" && displayText.length > 0)
            currentIndex = Math.max(0, indexOfText(displayText))
    }

    QtObject {
        id: keyPick

        // The key whose release the base control must not see: it would pick a second time.
        property int swallow: 0

        function press(event) {
            const accept = [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space]
            if (root.popup.visible) {
                if (accept.indexOf(event.key) < 0)
                    return
                event.accepted = true
                swallow = event.key
                if (root.highlightedIndex >= 0)
                    root.pick(root.highlightedIndex)
                else
                    root.popup.close()
                return
            }
            const next = target(event)
            if (next === undefined)
                return
            event.accepted = true
            if (next >= 0 && next < root.count && next !== root.currentIndex)
                root.pick(next)
        }

        function release(event) {
            if (event.key === swallow) {
                event.accepted = true
                swallow = 0
            }
        }

        // The row a key on the closed field moves to; undefined for keys the base control keeps.
        function target(event) {
            switch (event.key) {
            case Qt.Key_Up:
                return root.currentIndex - 1
            case Qt.Key_Down:
                return root.currentIndex + 1
            case Qt.Key_Home:
                return 0
            case Qt.Key_End:
                return root.count - 1
            }
            const typed = event.text.trim().toLowerCase()
            if (typed.length === 0 || (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)))
                return undefined
            for (let step = 1; step <= root.count; ++step) {
                const i = (root.currentIndex + step) % root.count
                if (root.textAt(i).toLowerCase().startsWith(typed))
                    return i
            }
            return -1
        }
    }
}
