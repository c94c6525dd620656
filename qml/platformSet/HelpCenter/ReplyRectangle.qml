import QtQuick

// One help entry: a question that opens and closes its answer.
Item {
    id: root

    property var heightRange: [0, 30]
    property int replyHeight: 0
    property string title: "title text"
    property string content: ""
    readonly property bool collapsed: replyHeight === heightRange[0]

    height: 25 + replyHeight

    Row {
        width: parent.width
        height: 30
        spacing: 10

        Image {
            width: 30
            height: 30
            source: root.collapsed ? "../../../assets/image/helptop.png" : "../../../assets/image/helpdown.png"
            asynchronous: true
            cache: true
        }

        Text {
            width: 350
            height: 30
            text: root.title
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: 12
            font.weight: Font.Normal
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
        }
    }

    MouseArea {
        width: parent.width
        height: 30

        onClicked: root.replyHeight = root.collapsed ? root.heightRange[1] : root.heightRange[0]
    }

    Rectangle {
        id: answerBox

        objectName: "answerBox"
        x: 35
        y: 30
        width: parent.width - 35
        height: root.replyHeight
        radius: 10
        color: "#292b41"

        Behavior on height {
            NumberAnimation {
                duration: 100
                easing.type: Easing.Linear
            }
        }

        Text {
            anchors.fill: parent
            anchors.topMargin: 5
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            text: root.content
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: 12
            wrapMode: Text.WordWrap
            maximumLineCount: 9
            // Shown only at full height: an opening answer appears when it has opened, a closing one
            // vanishes as it starts to close.
            visible: answerBox.height === root.heightRange[1]
        }
    }
}
