import QtQuick
import QtQuick.Controls.Basic as Basic

// The device's image and its name, renamed in place: Enter saves a name that is not empty, Escape
// leaves the typed text unsaved, and an emptied field gets the saved name back.
Item {
    id: root

    property string imageUrl
    property string productName
    // As the device card shows it: a relative address is read from the module's top folder, where
    // the card lives, which is one folder up from here.
    readonly property url imageSource: imageUrl === "" || imageUrl.indexOf(":") >= 0
                                       ? imageUrl : Qt.resolvedUrl("../" + imageUrl)

    signal renameRequested(string name)

    Rectangle {
        id: imageBox

        anchors.centerIn: parent
        width: 120
        height: 120
        radius: 8
        color: "#292b41"

        Image {
            objectName: "deviceImage"
            anchors.centerIn: parent
            width: 100
            height: 100
            source: root.imageSource
            smooth: true
            // Shrunk from a larger picture, as on the card: without mipmaps its edges would be stepped.
            mipmap: true
            cache: true
            asynchronous: true
        }
    }

    Item {
        id: nameArea

        anchors.top: imageBox.bottom
        anchors.topMargin: 10
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: 5
        anchors.right: parent.right
        anchors.rightMargin: 5

        TextMetrics {
            id: savedName

            font: nameField.font
            text: root.productName
        }

        Basic.TextField {
            id: nameField

            objectName: "nameField"
            // The saved name stands about centred; the field grows from there as the text does.
            x: (nameArea.width - savedName.advanceWidth) / 2 - 8
            height: savedName.height + 10
            text: root.productName
            color: "white"
            font.family: "OPPO Sans 4.0"
            font.pointSize: 14
            font.weight: Font.Normal
            verticalAlignment: TextInput.AlignVCenter
            leftPadding: 5
            rightPadding: 5
            topPadding: 0
            bottomPadding: 0
            selectByMouse: true
            selectedTextColor: "white"
            selectionColor: "#5D47FF"
            clip: true
            renderType: Text.NativeRendering
            // Nothing more can be typed once the text is wider than the area; deleting still works.
            maximumLength: width <= nameArea.width ? 30 : length

            background: Rectangle {
                color: nameField.activeFocus ? "#292b41" : "transparent"
                border.width: nameField.activeFocus ? 2 : 0
                border.color: "#5d47ff"
                radius: 6
            }

            Keys.onPressed: function (event) {
                if (event.key !== Qt.Key_Enter && event.key !== Qt.Key_Return && event.key !== Qt.Key_Escape)
                    return
                event.accepted = true
                nameField.focus = false
                if (event.key === Qt.Key_Escape)
                    return
                if (!isEmptyStr(nameField.text))
                    root.renameRequested(nameField.text)
                else
                    nameField.text = root.productName
            }
        }
    }
}
