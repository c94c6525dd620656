import QtQuick
import QtQuick.Controls
import QtTest

// The plugin shell as the plugin page loads it: the plugin's main item over the page, given the
// page's device and shared objects, and driving the device through them.
TestCase {
    id: root

    function init() {
        stack.reset()
    }

    function test_shell_hands_the_plugin_the_six_properties() {
        const page = stack.open({
                                    "usbPath": "/dev/hidraw9",
                                    "devUUID": "HVR-A1B2C3D4E5F60001"
                                })
        const shell = findChild(page, "panelLoader")
        tryVerify(() => shell.status === Loader.Ready, 10000)
        const panel = findChild(shell.item, "panelPluginMain")
        verify(panel)
        compare(panel.width, page.width)
        compare(panel.height, page.height)
        verify(panel.languageCFG === stack.language)
        verify(panel.kvStorageCFG === stack.storage)
        verify(panel.syncCFG === stack.sync)
        verify(panel.hidControlCFG === stack.hid)
        compare(panel.usbPathCFG, "/dev/hidraw9")
        compare(panel.devUUIDCFG, "HVR-A1B2C3D4E5F60001")
        // What the sample panel shows of them.
        const shown = ["languageCFG", "kvStorageCFG", "syncCFG", "hidControlCFG", "usbPathCFG", "devUUIDCFG"].map(
                    name => findChild(panel, "value_" + name).text)
        compare(shown, ["en_US", "deviceList", "captureStandIn", "deviceManagerStandIn", "/dev/hidraw9",
                        "HVR-A1B2C3D4E5F60001"])
    }

    // From a click in the plugin to the device manager: data point 20 on and off, for this device.
    function test_plugin_switches_its_device() {
        const page = stack.open({
                                    "usbPath": "/dev/hidraw4"
                                })
        const shell = findChild(page, "panelLoader")
        tryVerify(() => shell.status === Loader.Ready, 10000)
        const button = findChild(shell.item, "switchButton")
        mouseClick(button)
        mouseClick(button)
        compare(stack.hid.calls, [["/dev/hidraw4", 20, true], ["/dev/hidraw4", 20, false]])
        compare(stack.storage.values["HVR-A1B2C3D4E5F60001/switch"], false)
    }

    // The page changes with the device: a property set later reaches the plugin.
    function test_bindings_follow_the_page() {
        const page = stack.open({})
        const shell = findChild(page, "panelLoader")
        tryVerify(() => shell.status === Loader.Ready, 10000)
        const panel = findChild(shell.item, "panelPluginMain")
        page.usbPath = "/dev/hidraw5"
        compare(panel.usbPathCFG, "/dev/hidraw5")
        compare(findChild(panel, "value_usbPathCFG").text, "/dev/hidraw5")
    }

    name: "PanelShell"
    when: windowShown
    visible: true
    width: 1000
    height: 600

    PanelPageStack {
        id: stack

        anchors.fill: parent
    }
}
