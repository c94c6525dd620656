import QtQuick

// A small device panel: shows which device it drives and switches it on and off through the host's
// device manager (boolean data point 20), remembering the choice in the device's stored record.
Rectangle {
    id: root

    property var languageCFG
    property var kvStorageCFG
    property var syncCFG
    property var hidControlCFG
    property string usbPathCFG
    property string devUUIDCFG
    property bool switchedOn: kvStorageCFG && devUUIDCFG ? !!kvStorageCFG.get(devUUIDCFG, "switch", false) : false

    function toggle() {
        switchedOn = !switchedOn
        if (hidControlCFG && usbPathCFG)
            hidControlCFG.dpBoolDataUpdated(usbPathCFG, 20, switchedOn)
        if (kvStorageCFG && devUUIDCFG)
            kvStorageCFG.set(devUUIDCFG, "switch", switchedOn)
    }

    color: "#292b41"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sample panel"
            color: "white"
            font.pixelSize: 28
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.devUUIDCFG
            color: "#9ca3af"
            font.pixelSize: 14
        }
        Rectangle {
            objectName: "switchButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160
            height: 48
            radius: 10
            color: root.switchedOn ? "#e02c24" : "#313544"

            Text {
                anchors.centerIn: parent
                text: root.switchedOn ? "On" : "Off"
                color: "white"
                font.pixelSize: 18
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.toggle()
            }
        }
    }
}
