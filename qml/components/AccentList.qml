import QtQuick

// A column of text rows whose current row carries the accent highlight, gliding to it at 1000 px/s;
// a row acts on the press itself. The tray menu and the settings tabs are made of it.
ListView {
    id: root

    property int rowHeight: 32
    property int textPointSize: 12
    // The row under the pointer is the current one, and none while the pointer is on no row.
    property bool currentFollowsPointer: false

    signal rowPressed(int index)

    interactive: false
    highlightMoveVelocity: 1000
    highlight: Rectangle {
        radius: 8
        gradient: AccentGradient {}
    }

    delegate: Item {
        required property int index
        required property string modelData

        width: ListView.view.width
        height: root.rowHeight

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: parent.modelData
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: root.textPointSize
            font.weight: Font.Normal
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: root.currentFollowsPointer

            onEntered: {
                if (root.currentFollowsPointer)
                    root.currentIndex = parent.index
            }
            onExited: {
                if (root.currentFollowsPointer)
                    root.currentIndex = -1
            }
            onPressed: root.rowPressed(parent.index)
        }
    }
}
