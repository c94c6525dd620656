import QtQuick
import QtQuick.Controls

// A page stack as the main window holds one, for pushing the plugin page as the home page does, with
// stand-ins for the shared objects that the page hands on to the plugin.
StackView {
    id: root

    readonly property string pageUrl: "qrc:/qt/qml/QuorilanSync/PanelPlugin/PanelPluginUI.qml"
    readonly property string stripUrl: testSupport.cloudBase + "/files/sample-panel.zip"
    readonly property string pluginRoot: testSupport.appDataFolder() + "/panel"
    readonly property alias hid: hidStandIn
    readonly property alias storage: storageStandIn
    readonly property alias sync: syncStandIn
    readonly property alias language: languageStandIn

    // Pushes a plugin page for the sample light strip; `props` replaces any of its properties.
    function open(props) {
        const page = push(pageUrl, Object.assign({
                                                     "usbPath": "/dev/hidraw3",
                                                     "devUUID": "HVR-A1B2C3D4E5F60001",
                                                     "productId": "hvr-strip-01",
                                                     "panelVersion": "1.0.0",
                                                     "panelUrl": stripUrl,
                                                     "hidControl": hidStandIn,
                                                     "audioVideoSync": syncStandIn,
                                                     "kvStorage": storageStandIn,
                                                     "language": languageStandIn
                                                 }, props || {}))
        return page
    }

    // Back to the bottom page; the plugin page is destroyed with its loader.
    function back() {
        pop(null, StackView.Immediate)
    }

    // Starts every test from an empty plugin store and a device that received nothing.
    function reset() {
        back()
        testSupport.removeTree(pluginRoot)
        hidStandIn.calls = []
        storageStandIn.values = ({})
    }

    initialItem: Item {}

    QtObject {
        id: hidStandIn

        property var calls: []

        function dpBoolDataUpdated(path, dpid, value) {
            calls = calls.concat([[path, dpid, value]])
        }

        objectName: "deviceManagerStandIn"
    }
    QtObject {
        id: storageStandIn

        property var values: ({})

        function get(uuid, key, fallback) {
            const v = values[uuid + "/" + key]
            return v === undefined ? fallback : v
        }
        function set(uuid, key, value) {
            const next = Object.assign({}, values)
            next[uuid + "/" + key] = value
            values = next
            return true
        }

        objectName: "deviceList"
    }
    QtObject {
        id: syncStandIn

        objectName: "captureStandIn"
    }
    QtObject {
        id: languageStandIn

        property string currentLanguage: "en_US"
    }
}
