import QtQuick

// The version page: the module's logo and the version of the device's module.
Item {
    id: root

    property string productVersion

    Image {
        id: logo

        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: 100
        height: 100
        source: "../../assets/image/logo_transparent.png"
        fillMode: Image.PreserveAspectCrop
        smooth: true
        mipmap: true
        asynchronous: true
    }

    Row {
        anchors.top: logo.bottom
        anchors.topMargin: 10
        anchors.left: parent.left

        Text {
            text: qsTr("Module version: ")
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: 12
            font.weight: Font.Normal
        }
        Text {
            objectName: "moduleVersion"
            text: "v" + root.productVersion
            color: "white"
            opacity: 0.6
            font.family: "OPPO Sans 4.0"
            font.pointSize: 12
            font.weight: Font.Normal
        }
    }
}
