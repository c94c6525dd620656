import QtQuick
import QtQuick.Window
import QtTest
import QuorilanSync

// The main window's start-up, with the start mode "--silent" the test runner gives it: the UI manager
// applies the stored language before the window logs and applies its start mode.
TestCase {
    id: root

    function test_storedLanguageBeforeStartMode() {
        testSupport.freshSettingsFile()
        const writer = createTemporaryObject(storageComponent, root)
        writer.set("platform", "language", 2)
        writer.destroy()
        wait(0)
        testSupport.startCapture()
        const main = createTemporaryObject(mainComponent, root)
        const lines = testSupport.stopCapture()
        verify(main)
        // No catalogue lies beside the test runner: the switch to Chinese leaves its warning.
        const switched = lines.findIndex(line => line.indexOf("zh_CN.qm") >= 0)
        const startMode = lines.indexOf("startMinimized --silent")
        verify(switched >= 0, lines.join("\n"))
        verify(startMode > switched, lines.join("\n"))
        compare(Language.currentLanguage, "zh_CN")
        compare(main.visible, false)
    }

    Component {
        id: storageComponent

        DeviceKVStorage {
            objectName: "platform"
        }
    }

    Component {
        id: mainComponent

        Main {
        }
    }
}
