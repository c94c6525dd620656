import QtQuick
import QtQuick.Controls
import QtTest

// A plugin whose library loads but provides no module. Its own run: once an import of the module has
// failed, the engine keeps that answer for the rest of the run.
TestCase {
    id: root

    function test_module_that_does_not_resolve_fails_the_shell() {
        let resolved = true
        try {
            Qt.createQmlObject("import PanelPlugin 1.0; PanelPluginMain {}", root).destroy()
        } catch (e) {
            resolved = false
        }
        verify(!resolved, "a plugin module resolved before any plugin was preloaded")

        const address = testSupport.cloudBase + "/files/sample-panel-nomodule.zip"
        testSupport.startCapture()
        const page = stack.open({
                                    "panelUrl": address
                                })
        const error = findChild(page, "errorCard")
        const message = findChild(page, "errorMessage")
        const shell = findChild(page, "panelLoader")
        tryVerify(() => error.visible, 10000)
        compare(message.text, "Failed to load plugin UI\nPanelShell is missing or corrupted")
        compare(shell.status, Loader.Error)
        verify(!findChild(page, "loadingCard").visible)
        verify(!findChild(page, "downloadTimer").running)
        const log = testSupport.stopCapture()
        verify(log.indexOf("Failed to load PanelShell") >= 0, log.join("\n"))
        // The store holds the plugin as the loader unpacked it.
        compare(testSupport.treeOf(stack.pluginRoot + "/hvr-strip-01"), [".meta.json", "panelplugin.so", "qmldir"])

        // "Retry": the loader finds the plugin ready and unchanged, and the shell is tried again at
        // once, so the card answers now instead of after the time-out.
        const requests = cloud.requests("/files/sample-panel-nomodule.zip").length
        testSupport.startCapture()
        mouseClick(findChild(page, "retryButton"))
        verify(error.visible)
        compare(message.text, "Failed to load plugin UI\nPanelShell is missing or corrupted")
        verify(!findChild(page, "loadingCard").visible)
        verify(!findChild(page, "downloadTimer").running)
        verify(!page.isDownloading)
        const retried = testSupport.stopCapture()
        verify(retried.indexOf("PanelPluginLoader: Cache hit → reuse instantly") >= 0, retried.join("\n"))
        compare(retried.filter(line => line === "Failed to load PanelShell").length, 1, retried.join("\n"))
        compare(cloud.requests("/files/sample-panel-nomodule.zip").length, requests)

        // A new page finds the plugin in the store, unchanged: its first activation loads the shell
        // once and reports the failure once.
        stack.back()
        testSupport.startCapture()
        const cached = stack.open({
                                      "panelUrl": address
                                  })
        const cachedShell = findChild(cached, "panelLoader")
        const statuses = []
        cachedShell.statusChanged.connect(() => statuses.push(cachedShell.status))
        tryVerify(() => findChild(cached, "errorCard").visible, 10000)
        compare(findChild(cached, "errorMessage").text, "Failed to load plugin UI\nPanelShell is missing or corrupted")
        verify(!findChild(cached, "downloadTimer").running)
        const reused = testSupport.stopCapture()
        verify(reused.indexOf("PanelPluginLoader: Cache hit → reuse instantly") >= 0, reused.join("\n"))
        compare(statuses, [Loader.Error])
        compare(reused.filter(line => line === "Failed to load PanelShell").length, 1, reused.join("\n"))
        // The engine's own words on the failed import come once as well.
        compare(reused.filter(line => line.indexOf("PanelShell.qml") >= 0).length, 1, reused.join("\n"))
        compare(cloud.requests("/files/sample-panel-nomodule.zip").length, requests)
    }

    name: "PanelShellUnresolved"
    when: windowShown
    visible: true
    width: 1000
    height: 600

    CloudStandIn {
        id: cloud
    }

    PanelPageStack {
        id: stack

        anchors.fill: parent
    }
}
