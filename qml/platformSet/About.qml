import QtQuick

// Who makes the program. The three texts are ids whose displayed texts live only in the catalogues.
Item {
    id: root

    Column {
        anchors.fill: parent
        anchors.topMargin: 40
        anchors.leftMargin: 42
        anchors.rightMargin: 42
        spacing: 10

        Item {
            width: parent.width
            height: 35

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("companyName")
                color: "white"
                font.family: "OPPO Sans 4.0"
                font.pointSize: 12
                font.bold: true
            }
        }

        Item {
            width: parent.width
            height: 35

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Text {
                    text: qsTr("Official Website:")
                    color: "white"
                    font.family: "OPPO Sans 4.0"
                    font.pointSize: 12
                }

                Text {
                    id: link

                    text: qsTr("companyUrl")
                    color: "Orange"
                    font.family: "OPPO Sans 4.0"
                    font.pointSize: 12
                    font.underline: true

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor

                        onClicked: Qt.openUrlExternally("https://" + link.text)
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: 320

            Text {
                y: 30
                width: parent.width
                text: qsTr("companyIntroduce")
                color: "white"
                font.family: "OPPO Sans 4.0"
                font.pointSize: 12
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 13
                elide: Text.ElideRight
            }
        }
    }
}
