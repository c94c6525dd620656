import QtQuick
import QtQuick.Controls
import "../components"

// The dialog of one device: its image and name, renamed in place, the version of its module, and
// "Remove Device", which resets the device and forgets it. The home page creates one per opening.
Popup {
    id: root

    property string usbPath
    property string uuid
    property string imageUrl
    property string productName
    property string productVersion
    property var hidControl
    property var audioVideoSync

    // Acts at the press, without confirmation: the device stops receiving screen colours, is reset
    // and closed (its card goes offline), then leaves the list and the storage.
    function removeDevice() {
        console.log("Remove Device")
        audioVideoSync.stopCaptureVideo(usbPath)
        hidControl.hid_reset(usbPath, true)
        hidControl.removeDeviceByUsbPath(usbPath, uuid)
        close()
    }

    // The record of this device in the home page's list takes the name and keeps it from then on;
    // the device list stores it and redraws its card.
    function rename(name) {
        productName = name
        let index = -1
        for (let i = 0; i < devicesInfo.length; ++i) {
            if (devicesInfo[i].usbPath === usbPath) {
                index = i
                break
            }
        }
        console.log("index  :", index)
        if (index >= 0) {
            devicesInfo[index].name = name
            devicesInfo[index].nameUpgrade = false
            hidControl.syncNow()
        }
        console.log("productName: ", name, index)
    }

    anchors.centerIn: Overlay.overlay
    width: 690
    height: 418
    padding: 0
    modal: false
    focus: true
    closePolicy: Popup.CloseOnPressOutside

    background: Rectangle {
        color: "#1a1a27"
        radius: 12
    }

    contentItem: Item {
        Rectangle {
            id: divider

            x: root.width / 3 + 50
            width: 2
            height: parent.height
            color: "#292b41"
        }

        Item {
            id: leftColumn

            width: divider.x
            height: parent.height

            DeviceMoreShow {
                id: show

                width: parent.width
                height: 190
                imageUrl: root.imageUrl
                productName: root.productName

                onRenameRequested: function (name) {
                    root.rename(name)
                }
            }

            Item {
                anchors.top: show.bottom
                anchors.bottom: bottomDivider.top
                width: parent.width

                DeviceMoreItem {
                    id: menu

                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 106
                }
            }

            Rectangle {
                id: bottomDivider

                anchors.bottom: parent.bottom
                anchors.bottomMargin: 50
                width: parent.width
                height: 2
                color: "#292b41"
            }

            ButtonComponent {
                objectName: "removeDevice"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 50
                buttonNum: 1
                buttonAlign: false
                buttonWidth: [width]
                buttonHeight: [height]
                buttonText: [qsTr("Remove Device")]
                buttonTextFamily: "OPPO Sans 4.0"
                buttonTextSize: 14
                buttonFrontBold: true
                fontHorizontal: Qt.AlignHCenter
                fontVertical: Qt.AlignVCenter
                buttonTextDefaultColor: ["white"]
                buttonTextHoverColor: ["#CB241C"]
                buttonTextOpacity: [1.0, 0.8]
                suspensionTextEnable: true
                rectDefaultColor: ["transparent", "transparent"]
                rectHoverColor: ["transparent", "transparent"]
                buttonBorderWidth: 0
                buttonRadius: 8
                imageDefault: [""]
                imageCheck: [""]

                onButtonMouseSiganl: function (state, idx) {
                    if (state === "click" && idx === 0)
                        root.removeDevice()
                }
            }
        }

        Item {
            id: closeButton

            objectName: "closeButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 5
            anchors.rightMargin: 5
            width: 24
            height: 24

            Image {
                anchors.centerIn: parent
                source: closeArea.containsMouse ? "../../assets/image/closeCheck.png"
                                                : "../../assets/image/closeDefault.png"
            }
            MouseArea {
                id: closeArea

                anchors.fill: parent
                hoverEnabled: true

                onClicked: root.close()
            }
        }

        SwipeView {
            id: pages

            objectName: "pageView"
            anchors.left: divider.right
            anchors.leftMargin: 20
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: closeButton.bottom
            anchors.topMargin: 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            orientation: Qt.Vertical
            interactive: false
            clip: true
            currentIndex: menu.deviceMoreItemIndex

            contentItem: ListView {
                id: pageList

                model: pages.contentModel
                interactive: false
                currentIndex: pages.currentIndex
                orientation: pages.orientation
                snapMode: ListView.SnapOneItem
                boundsBehavior: Flickable.StopAtBounds
                highlightRangeMode: ListView.StrictlyEnforceRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: 0
                highlightMoveDuration: 180

                // A new size puts the current page in place at once; only a change of page moves.
                onWidthChanged: positionViewAtIndex(currentIndex, ListView.Beginning)
                onHeightChanged: positionViewAtIndex(currentIndex, ListView.Beginning)
            }

            DeviceMoreUpgrade {
                productVersion: root.productVersion
            }
        }
    }
}
