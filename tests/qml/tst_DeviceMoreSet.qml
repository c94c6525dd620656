import QtQuick
import QtQuick.Controls
import QtTest
import QuorilanSync

// The device dialog as the home page opens it. This file stands in for the home page and the UI
// manager: the dialog reaches `devicesInfo` and `isEmptyStr` by name through the file it is created
// in, as it does in the program.
TestCase {
    id: root

    property var devicesInfo: []
    property var calls: []

    function isEmptyStr(s) {
        return s === undefined || s === null || s === ""
    }

    function record(name, args) {
        calls = calls.concat([[name].concat(args)])
    }

    function open(props) {
        const dialog = createTemporaryObject(dialogComponent, root, Object.assign({
                                                                                      "usbPath": "/dev/hidraw2",
                                                                                      "uuid": "HVR-A1B2C3D4E5F60001",
                                                                                      "imageUrl": "../assets/image/third-party.png",
                                                                                      "productName": "Light Strip",
                                                                                      "productVersion": "1.4.2",
                                                                                      "hidControl": hidStandIn,
                                                                                      "audioVideoSync": syncStandIn
                                                                                  }, props || {}))
        dialog.open()
        tryVerify(() => dialog.opened, 5000)
        return dialog
    }

    function field(dialog) {
        return findChild(dialog.contentItem, "nameField")
    }

    // Focus in the name field, its text selected, as a user who clicks into it and selects all.
    function focusField(dialog) {
        const f = field(dialog)
        mouseClick(f)
        verify(f.activeFocus)
        f.selectAll()
        return f
    }

    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }

    function init() {
        calls = []
        devicesInfo = [{
                           "usbPath": "/dev/hidraw1",
                           "uuid": "HVR-OTHER",
                           "name": "Other",
                           "nameUpgrade": true
                       }, {
                           "usbPath": "/dev/hidraw2",
                           "uuid": "HVR-A1B2C3D4E5F60001",
                           "name": "Light Strip",
                           "nameUpgrade": true
                       }]
    }

    function test_enter_saves_the_name_data() {
        return [{
                    "tag": "new name",
                    "typed": "Desk strip"
                }, {
                    "tag": "spaces only count as a name",
                    "typed": "   "
                }]
    }

    function test_enter_saves_the_name(data) {
        const dialog = open({})
        const f = focusField(dialog)
        testSupport.startCapture()
        typeText(data.typed)
        keyClick(Qt.Key_Return)
        const log = testSupport.stopCapture()
        verify(!f.activeFocus)
        compare(dialog.productName, data.typed)
        compare(f.text, data.typed)
        compare(devicesInfo[1].name, data.typed)
        compare(devicesInfo[1].nameUpgrade, false)
        compare(devicesInfo[0].name, "Other")
        compare(calls, [["syncNow"]])
        verify(log.indexOf("index  : 1") >= 0, log.join("\n"))
        verify(log.indexOf("productName:  " + data.typed + " 1") >= 0, log.join("\n"))
    }

    function test_keypad_enter_saves_too() {
        const dialog = open({})
        focusField(dialog)
        typeText("Lamp")
        keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        compare(devicesInfo[1].name, "Lamp")
        compare(calls, [["syncNow"]])
    }

    function test_escape_keeps_the_typed_text_unsaved() {
        const dialog = open({})
        const f = focusField(dialog)
        typeText("Typed")
        keyClick(Qt.Key_Escape)
        verify(!f.activeFocus)
        verify(dialog.opened, "Escape closed the dialog")
        compare(f.text, "Typed")
        compare(dialog.productName, "Light Strip")
        compare(devicesInfo[1].name, "Light Strip")
        compare(calls, [])

        // A new dialog for the same device shows the saved name.
        dialog.close()
        compare(field(open({})).text, "Light Strip")
    }

    function test_emptied_field_gets_the_saved_name_back() {
        const dialog = open({})
        const f = focusField(dialog)
        keyClick(Qt.Key_Backspace)
        compare(f.text, "")
        keyClick(Qt.Key_Return)
        compare(f.text, "Light Strip")
        compare(dialog.productName, "Light Strip")
        compare(devicesInfo[1].nameUpgrade, true)
        compare(calls, [])
    }

    function test_rename_without_a_record_changes_only_the_dialog() {
        const dialog = open({
                                "usbPath": "/dev/hidraw7"
                            })
        focusField(dialog)
        typeText("Ghost")
        keyClick(Qt.Key_Return)
        compare(dialog.productName, "Ghost")
        compare(devicesInfo.map(r => r.name), ["Other", "Light Strip"])
        compare(calls, [])
    }

    // The saved name stands about centred: the field starts at half the room its text leaves, less 8.
    function test_field_follows_the_saved_name() {
        const dialog = open({})
        const f = field(dialog)
        metrics.font = f.font
        metrics.text = "Light Strip"
        fuzzyCompare(f.x, (f.parent.width - metrics.advanceWidth) / 2 - 8, 0.5)
        fuzzyCompare(f.height, metrics.height + 10, 0.5)
        verify(!f.activeFocus)
        compare(f.background.border.width, 0)

        focusField(dialog)
        compare(f.background.border.width, 2)
        compare(f.background.color, Qt.color("#292b41"))
        typeText("A much longer name")
        keyClick(Qt.Key_Return)
        metrics.text = "A much longer name"
        fuzzyCompare(f.x, (f.parent.width - metrics.advanceWidth) / 2 - 8, 0.5)
    }

    function test_length_rule() {
        const dialog = open({})
        const f = focusField(dialog)
        const area = f.parent.width
        // Narrow letters: the text fits, and 30 is the limit.
        typeText("i".repeat(35))
        compare(f.text, "i".repeat(30))
        verify(f.width <= area)

        // Wide letters: once the text is wider than the area nothing more goes in, but it still
        // deletes.
        f.selectAll()
        keyClick(Qt.Key_Backspace)
        let typed = 0
        while (f.width <= area && typed < 30) {
            keyClick("W")
            ++typed
        }
        verify(f.width > area, "the text never outgrew the area")
        const full = f.text
        keyClick("W")
        keyClick("W")
        compare(f.text, full)
        keyClick(Qt.Key_Backspace)
        compare(f.text, full.slice(0, -1))
    }

    function test_long_saved_name_that_fits_is_cut_to_30() {
        const name = "i".repeat(40)
        devicesInfo[1].name = name
        const dialog = open({
                                "productName": name
                            })
        const f = field(dialog)
        compare(f.text, "i".repeat(30))
        mouseClick(f)
        keyClick(Qt.Key_Return)
        compare(devicesInfo[1].name, "i".repeat(30))
        compare(dialog.productName, "i".repeat(30))
    }

    // At the press, before any release: the device leaves the screen streaming, is reset, then forgotten.
    function test_remove_device_acts_at_the_press() {
        const dialog = open({})
        const strip = findChild(dialog.contentItem, "removeDevice")
        const at = strip.mapToItem(root, strip.width / 2, strip.height / 2)
        testSupport.startCapture()
        mousePress(root, at.x, at.y)
        const log = testSupport.stopCapture()
        compare(calls, [["stopCaptureVideo", "/dev/hidraw2"], ["hid_reset", "/dev/hidraw2", true],
                        ["removeDeviceByUsbPath", "/dev/hidraw2", "HVR-A1B2C3D4E5F60001"]])
        verify(log.indexOf("Remove Device") >= 0, log.join("\n"))
        tryVerify(() => !dialog.visible, 5000)
        mouseRelease(root, at.x, at.y)
    }

    function test_closing_data() {
        return [{
                    "tag": "close button",
                    "act": dialog => mouseClick(findChild(dialog.contentItem, "closeButton")),
                    "closes": true
                }, {
                    "tag": "press outside",
                    "act": dialog => mousePress(root, 5, 5),
                    "closes": true
                }, {
                    "tag": "Escape",
                    "act": dialog => keyClick(Qt.Key_Escape),
                    "closes": false
                }]
    }

    function test_closing(data) {
        const dialog = open({})
        data.act(dialog)
        if (data.closes)
            tryVerify(() => !dialog.visible, 5000)
        else
            verify(dialog.visible)
        mouseRelease(root, 5, 5)
        compare(calls, [])
    }

    function test_geometry() {
        const dialog = open({})
        compare([dialog.width, dialog.height], [690, 418])
        compare([dialog.x + dialog.width / 2, dialog.y + dialog.height / 2], [root.width / 2, root.height / 2])
        verify(!dialog.modal)
        const pages = findChild(dialog.contentItem, "pageView")
        compare(pages.x, 280 + 2 + 20)
        compare(pages.width, 690 - 302 - 20)
        compare(pages.y, 5 + 24 + 10)
        compare(pages.height, 418 - 39 - 20)
    }

    function test_version_page_data() {
        return [{
                    "tag": "version",
                    "version": "1.4.2",
                    "shown": "v1.4.2"
                }, {
                    "tag": "no version",
                    "version": "",
                    "shown": "v"
                }]
    }

    function test_version_page(data) {
        const dialog = open({
                                "productVersion": data.version
                            })
        compare(findChild(dialog.contentItem, "moduleVersion").text, data.shown)
    }

    function test_menu_selects_its_page() {
        const dialog = open({})
        const menu = findChild(dialog.contentItem, "menuButtons")
        mousePress(menu, 20, 16)
        mouseRelease(menu, 20, 16)
        compare(menu.parent.deviceMoreItemIndex, 0)
        compare(findChild(dialog.contentItem, "pageView").currentIndex, 0)
        compare(calls, [])
    }

    function test_image_as_the_card_shows_it_data() {
        return [{
                    "tag": "built-in image",
                    "url": "../assets/image/third-party.png",
                    "source": "qrc:/qt/qml/assets/image/third-party.png"
                }, {
                    "tag": "product image",
                    "url": testSupport.cloudBase + "/files/sample-device.png",
                    "source": testSupport.cloudBase + "/files/sample-device.png"
                }]
    }

    function test_image_as_the_card_shows_it(data) {
        const dialog = open({
                                "imageUrl": data.url
                            })
        const image = findChild(dialog.contentItem, "deviceImage")
        compare(String(image.source), data.source)
        tryCompare(image, "status", Image.Ready, 5000)
    }

    name: "DeviceMoreSet"
    when: windowShown
    visible: true
    width: 1180
    height: 700

    TextMetrics {
        id: metrics
    }

    QtObject {
        id: hidStandIn

        function hid_reset(path, state) {
            root.record("hid_reset", [path, state])
        }
        function removeDeviceByUsbPath(path, uuid) {
            root.record("removeDeviceByUsbPath", [path, uuid])
        }
        function syncNow() {
            root.record("syncNow", [])
        }
    }
    QtObject {
        id: syncStandIn

        function stopCaptureVideo(path) {
            root.record("stopCaptureVideo", [path])
        }
    }

    Component {
        id: dialogComponent

        DeviceMoreSet {}
    }
}
