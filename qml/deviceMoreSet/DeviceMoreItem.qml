import QtQuick
import "../components"

// The dialog's side menu; its one entry selects the version page.
Item {
    id: root

    property int deviceMoreItemIndex: 0

    ButtonComponent {
        objectName: "menuButtons"
        anchors.fill: parent
        buttonNum: 1
        buttonIndex: root.deviceMoreItemIndex
        buttonOrientation: Qt.Vertical
        buttonSpacing: 5
        buttonAlign: false
        buttonWidth: [root.width]
        buttonHeight: [32]
        buttonRadius: 5
        buttonBorderWidth: 0
        rectDefaultColor: ["transparent", "transparent"]
        rectHoverColor: ["transparent", "transparent"]
        imageDefault: [""]
        imageCheck: [""]
        buttonText: [qsTr("Device Upgrade")]
        buttonTextDefaultColor: ["white"]
        buttonTextHoverColor: ["white"]
        buttonTextSize: 12
        buttonFrontBold: false
        fontHorizontal: Qt.AlignLeft
        fontVertical: Qt.AlignVCenter
        buttonTextLeftMargin: 10
        highlightEnable: true
        highlightColor: ["#292b41", "#292b41"]
        highlightRadius: 5
        highlightMoveSpeed: 1000

        onButtonMouseSiganl: function (state, idx) {
            if (state === "click")
                root.deviceMoreItemIndex = idx
        }
    }
}
