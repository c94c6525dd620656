import QtQuick
import QtQuick.Layouts

// One row of the configuration page: the label at the left, its control (the row's child) at the
// right end.
Rectangle {
    id: root

    property string label
    default property alias control: controlSlot.data

    Layout.fillWidth: true
    Layout.preferredHeight: 60
    radius: 10
    color: "#292b41"

    RowLayout {
        id: controlSlot

        anchors.fill: parent
        anchors.margins: 12
        spacing: 16

        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.label
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: 12
        }
    }
}
