import QtQuick
import QtQuick.Window
import QtTest
import QuorilanSync

// The UI manager's preferences as read back from the "platform" record, whatever a hand-edited or
// damaged settings file holds, and its page stack's go-back rule.
TestCase {
    id: root

    function init() {
        testSupport.freshSettingsFile()
    }

    function makeManager() {
        const holder = createTemporaryObject(windowComponent, root)
        verify(holder)
        return holder.manager
    }

    function storageOf(manager) {
        const storage = findChild(manager, "platform")
        verify(storage, "the manager's platform storage")
        return storage
    }

    function test_defaultsWithoutRecord() {
        const manager = makeManager()
        compare(manager.videoFrameIndex, 0)
        compare(manager.languageIndex, 0)
        compare(manager.closePaneIndex, 0)
        compare(manager.turnOn, false)
        compare(manager.turnOff, false)
        compare(manager.autoStartupIndex, 0)
        compare(manager.viewButton, false)
        compare(manager.appVersion, "2.8.5")
    }

    function test_storedValues_data() {
        return [
            { tag: "valid index", key: "closePane", property: "closePaneIndex", value: 1, expected: 1 },
            { tag: "index as text", key: "closePane", property: "closePaneIndex", value: "1", expected: 1 },
            { tag: "text that is no number", key: "closePane", property: "closePaneIndex", value: "abc", expected: 0 },
            { tag: "index past the options", key: "closePane", property: "closePaneIndex", value: 7, expected: 1 },
            { tag: "negative index", key: "autoStartup", property: "autoStartupIndex", value: -1, expected: 0 },
            { tag: "fractional index", key: "autoStartup", property: "autoStartupIndex", value: 1.6, expected: 2 },
            { tag: "object for an index", key: "autoStartup", property: "autoStartupIndex", value: { a: 1 }, expected: 0 },
            { tag: "list for an index", key: "videoFrame", property: "videoFrameIndex", value: [2], expected: 0 },
            { tag: "only one frame-rate option", key: "videoFrame", property: "videoFrameIndex", value: 3, expected: 0 },
            { tag: "boolean for an index", key: "closePane", property: "closePaneIndex", value: true, expected: 0 },
            { tag: "switch on", key: "turnOnDev", property: "turnOn", value: true, expected: true },
            { tag: "switch as text", key: "turnOffDev", property: "turnOff", value: "true", expected: true },
            { tag: "switch as text false", key: "turnOffDev", property: "turnOff", value: "false", expected: false },
            { tag: "switch as number", key: "turnOnDev", property: "turnOn", value: 1, expected: true },
            { tag: "switch as object", key: "turnOnDev", property: "turnOn", value: { on: true }, expected: false },
            { tag: "switch null", key: "turnOnDev", property: "turnOn", value: null, expected: false }
        ]
    }

    // The properties follow the record: a store made while the window lives shows at once.
    function test_storedValues(data) {
        const manager = makeManager()
        verify(storageOf(manager).set("platform", data.key, data.value))
        compare(manager[data.property], data.expected)
    }

    // No option offers "ko_KR"; a hand-edited 3 shows the nearest language that has an option.
    function test_languageIndexStaysWithinOptions() {
        const manager = makeManager()
        storageOf(manager).set("platform", "language", 3)
        compare(manager.languageIndex, 2)
        compare(manager.languageText[manager.languageIndex], "Chinese")
        storageOf(manager).set("platform", "language", "2")
        compare(manager.languageArray[manager.languageIndex], "zh_CN")
    }

    // A stored language applies at start; index 0 leaves the language manager following the system.
    function test_storedLanguageAppliesAtStart_data() {
        return [
            { tag: "Chinese", stored: 2, expected: "zh_CN" },
            { tag: "English", stored: 1, expected: "en_US" },
            { tag: "same as the system", stored: 0, expected: "" }
        ]
    }

    function test_storedLanguageAppliesAtStart(data) {
        const writer = createTemporaryObject(storageComponent, root)
        writer.set("platform", "language", data.stored)
        writer.destroy()
        wait(0)
        Language.switchLanguage("en_US")
        languageSpy.clear()
        const manager = makeManager()
        compare(manager.languageIndex, data.stored)
        if (data.expected === "") {
            compare(languageSpy.count, 0)
        } else {
            compare(Language.currentLanguage, data.expected)
        }
    }

    function test_goBackPopsOnlyAboveTheHomePage() {
        const manager = makeManager()
        const stack = findChild(manager, "pageStack")
        verify(stack)
        if (stack.depth === 0)
            stack.push(pageComponent)
        compare(stack.depth, 1)
        manager._goBack()
        compare(stack.depth, 1)
        stack.push(pageComponent)
        compare(stack.depth, 2)
        manager._goBack()
        tryCompare(stack, "busy", false)
        compare(stack.depth, 1)
    }

    // The settings popup does not hold back the window's first frame: made once the window has drawn
    // it, or on the next turn when the window starts hidden (the tray is then all there is).
    function test_settingsPopupWaitsForTheFirstFrame() {
        const holder = createTemporaryObject(windowComponent, root)
        holder.show() // before the turn on which the manager looks at it, as the program's start does
        verify(!findChild(holder.manager, "platformSet"))
        // Well before the second after which it is made in any case.
        tryVerify(() => findChild(holder.manager, "platformSet") !== null, 900)
    }

    function test_settingsPopupMadeAtOnceWhenHidden() {
        const manager = makeManager()
        verify(!findChild(manager, "platformSet"))
        tryVerify(() => findChild(manager, "platformSet") !== null, 500)
    }

    function test_isEmptyStr_data() {
        return [
            { tag: "undefined", value: undefined, expected: true },
            { tag: "null", value: null, expected: true },
            { tag: "empty", value: "", expected: true },
            { tag: "spaces", value: "  ", expected: false },
            { tag: "zero", value: 0, expected: false },
            { tag: "text", value: "Lamp", expected: false }
        ]
    }

    function test_isEmptyStr(data) {
        compare(makeManager().isEmptyStr(data.value), data.expected)
    }

    SignalSpy {
        id: languageSpy

        target: Language
        signalName: "languageChanged"
    }

    Component {
        id: storageComponent

        DeviceKVStorage {
            objectName: "platform"
        }
    }

    Component {
        id: pageComponent

        Item {
        }
    }

    Component {
        id: windowComponent

        Window {
            id: window

            property alias manager: manager

            width: 1180
            height: 700

            UIManager {
                id: manager

                anchors.fill: parent
            }
        }
    }
}
