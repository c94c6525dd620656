import QtQuick

// One device of the grid: its image and name, a "Disconnect" layer while it is offline and the more
// button. The grid's card size (`listMode`) switches it between the large and the small layout in place.
Rectangle {
    id: root

    required property string uuid
    required property string usbPath
    required property string name
    required property string imageUrl
    required property bool onlineStatus
    required property string productId
    required property string panelVersion
    required property string panelUrl
    required property string mcu_ver
    property bool listMode: false
    readonly property bool hovered: hoverHandler.hovered
    readonly property string fontFamily: "OPPO Sans 4.0"

    signal cardClicked()
    signal moreClicked()

    width: 350
    height: listMode ? 168 : 280
    radius: 12
    color: "#090B19"
    border.width: 1
    border.color: hovered ? "DimGray" : "transparent"

    // Passive, so the card stays hovered while the pointer is over the more button.
    HoverHandler {
        id: hoverHandler
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: root.onlineStatus ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (root.onlineStatus)
                root.cardClicked()
        }
    }

    Rectangle {
        id: panel

        anchors.fill: parent
        anchors.margins: 8
        anchors.bottomMargin: root.listMode ? 8 : 82
        radius: 12
        color: root.hovered ? "transparent" : "#1a1a27"

        Image {
            objectName: "highlight"
            anchors.fill: parent
            visible: root.hovered
            source: root.listMode ? "../assets/image/small_highlight.png" : "../assets/image/big_highlight.png"
            // Shown only under the pointer: decoded aside, it does not hold back the page's first frame.
            asynchronous: true
        }

        // Large: 150 x 150 in the middle of the panel. Small: 100 x 100 in the middle of a 120 x 120 box
        // at the left of a row inset 10.
        Image {
            id: deviceImage

            readonly property int side: root.listMode ? 100 : 150

            objectName: "deviceImage"
            x: root.listMode ? 20 : (panel.width - side) / 2
            y: (panel.height - side) / 2
            width: side
            height: side
            source: root.imageUrl
            fillMode: Image.PreserveAspectCrop
            smooth: true
            // Product pictures come larger than the card shows them (twice as large for a screen of
            // twice the density): shrunk without mipmaps their edges would be stepped.
            mipmap: true
            asynchronous: true
        }

        Item {
            id: smallNameArea

            x: 146
            y: 10
            width: panel.width - 20 - 136
            height: panel.height - 20
            visible: root.listMode

            Text {
                id: smallName

                objectName: "smallName"
                anchors.fill: parent
                text: root.name
                color: "white"
                font.family: root.fontFamily
                font.pointSize: 16
                // Broken between words only. A first word longer than a line would run past the card
                // (a later one ends the last line, cut): then the name takes one line, cut as well.
                wrapMode: firstLine.contentWidth > width ? Text.NoWrap : Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            // The name's first line as word wrapping lays it out, never shown.
            Text {
                id: firstLine

                width: parent.width
                visible: false
                text: root.listMode ? root.name : ""
                font: smallName.font
                wrapMode: Text.WordWrap
                maximumLineCount: 1
            }
        }
    }

    Text {
        objectName: "largeName"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 30
        visible: !root.listMode
        text: root.name
        color: "white"
        font.family: root.fontFamily
        font.pointSize: 18
        font.weight: Font.Medium
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    // Lies over the picture: the large card's picture panel, the small card's picture box (over the
    // whole small card it would cross the name). Takes no input: clicks reach the card, whose handler
    // ignores offline cards.
    Rectangle {
        objectName: "offlineOverlay"
        x: root.listMode ? 8 + 10 : 8
        y: root.listMode ? (root.height - 120) / 2 : 8
        width: root.listMode ? 120 : root.width - 16
        height: root.listMode ? 120 : root.height - 8 - 82
        visible: !root.onlineStatus
        radius: 12
        color: "#292b41"
        opacity: 0.5

        Text {
            anchors.centerIn: parent
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Disconnect")
            color: "white"
            font.family: root.fontFamily
            font.pointSize: 18
            // The small card's box is narrower than the word at 18 pt.
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: 10
        }
    }

    Image {
        objectName: "moreButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: 32
        height: 32
        source: moreArea.containsMouse ? "../assets/image/moreCheck.png" : "../assets/image/moreDefault.png"

        MouseArea {
            id: moreArea

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.moreClicked()
        }
    }
}
