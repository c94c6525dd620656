import QtQuick
import "components"

// The first page: the "All Device" header with the card-size toggle, and below it the device grid. It
// holds every device record, opens a card's plugin page and a card's device dialog.
Item {
    id: root

    property var devicesInfo: []
    readonly property alias deviceList: deviceListView
    readonly property string fontFamily: "OPPO Sans 4.0"

    function openDevicePage(obj) {
        uiManagerStackID.push(Qt.resolvedUrl("PanelPlugin/PanelPluginUI.qml"), {
                                  "hidControl": deviceListView.hidControl,
                                  "audioVideoSync": audioVideoSyncID,
                                  "kvStorage": deviceListView.kvStorage,
                                  "language": Language,
                                  "usbPath": obj.usbPath,
                                  "devUUID": obj.devUUID,
                                  "productId": obj.productId,
                                  "panelVersion": obj.panelVersion,
                                  "panelUrl": obj.panelUrl
                              })
    }

    // Every opening makes a new dialog, gone again once it is closed.
    function openDeviceMoreSet(obj) {
        const component = Qt.createComponent("deviceMoreSet/DeviceMoreSet.qml")
        if (component.status !== Component.Ready) {
            console.warn("设备窗口加载失败:", component.errorString())
            return
        }
        const dialog = component.createObject(deviceListView, {
                                                  "usbPath": obj.usbPath,
                                                  // Absolute, so the built-in image also shows from the
                                                  // dialog's own folder.
                                                  "imageUrl": Qt.resolvedUrl(obj.imageUrl).toString(),
                                                  "uuid": obj.uuid,
                                                  "productName": obj.productName,
                                                  "productVersion": obj.productVersion,
                                                  "hidControl": deviceListView.hidControl,
                                                  "audioVideoSync": audioVideoSyncID
                                              })
        if (dialog === null) {
            console.warn("设备窗口加载失败:", component.errorString())
            return
        }
        dialog.closed.connect(() => dialog.destroy())
        dialog.open()
    }

    function chooseSmallCards(small) {
        viewButton = small
        deviceListView.setDevListViewMode(small)
    }

    Item {
        id: header

        width: parent.width
        height: 35

        Item {
            x: 30
            width: title.implicitWidth + 10
            height: parent.height

            Text {
                id: title

                objectName: "pageTitle"
                anchors.bottom: titleBar.top
                anchors.bottomMargin: 2
                text: qsTr("All Device")
                color: "white"
                font.family: root.fontFamily
                font.pointSize: 14
            }

            Rectangle {
                id: titleBar

                objectName: "pageTitleBar"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 5
                radius: 8
                gradient: AccentGradient {}
            }
        }

        Item {
            objectName: "viewToggle"
            anchors.right: parent.right
            anchors.rightMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            height: 32

            RadiusRectangle {
                objectName: "largeCardsButton"
                width: 32
                height: 32
                cornersRadius: [6, 0, 0, 6]
                color: viewButton ? "#292b41" : "#434458"

                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    source: viewButton ? "../assets/image/defView1.png" : "../assets/image/hovView1.png"
                }

                MouseArea {
                    anchors.fill: parent
                    onPressed: root.chooseSmallCards(false)
                }
            }

            RadiusRectangle {
                objectName: "smallCardsButton"
                x: 32
                width: 32
                height: 32
                cornersRadius: [0, 6, 6, 0]
                color: viewButton ? "#434458" : "#292b41"

                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    source: viewButton ? "../assets/image/hovView2.png" : "../assets/image/defView2.png"
                }

                MouseArea {
                    anchors.fill: parent
                    onPressed: root.chooseSmallCards(true)
                }
            }
        }
    }

    DeviceListView {
        id: deviceListView

        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.height - header.height

        onDevicePageSignal: obj => root.openDevicePage(obj)
        onDeviceMoreSetSignal: obj => root.openDeviceMoreSet(obj)
    }
}
