import QtQuick
import QtQuick.Layouts

// One title bar button: a 16 px icon on a 40 px square that lights up while hovered or pressed.
Item {
    id: root

    property string iconCheck
    property string iconDefault
    property color activeColor: "#1EFFFFFF"
    readonly property bool active: mouseArea.pressed || mouseArea.containsMouse

    signal clicked()

    Layout.preferredWidth: 40
    Layout.preferredHeight: 40
    Layout.alignment: Qt.AlignVCenter

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.active ? root.activeColor : "transparent"
    }

    Image {
        width: 16
        height: 16
        anchors.centerIn: parent
        source: "../../assets/image/" + (root.active ? root.iconCheck : root.iconDefault)
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        hoverEnabled: true

        onClicked: root.clicked()
    }
}
