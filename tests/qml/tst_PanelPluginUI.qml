import QtQuick
import QtQuick.Controls
import QtTest

// The plugin page with its real plugin loader against the run's cloud stand-in, pushed as the home
// page pushes it. The plugin's shell and what it hands the plugin are tst_PanelShell's.
TestCase {
    id: root

    readonly property string stripPath: "/files/sample-panel.zip"

    function part(page, name) {
        return findChild(page, name)
    }

    function shellReady(page) {
        return part(page, "panelLoader").status === Loader.Ready
    }

    function checkShown(page) {
        tryVerify(() => shellReady(page), 10000, "the panel never showed")
        verify(!part(page, "errorCard").visible)
        verify(!part(page, "loadingCard").visible)
        verify(!part(page, "downloadTimer").running)
        verify(!page.isDownloading)
        verify(!part(page, "panelPluginID").busy)
    }

    function checkError(page, message) {
        tryVerify(() => part(page, "errorCard").visible, 10000, "no error card")
        compare(part(page, "errorMessage").text, message)
        verify(!part(page, "loadingCard").visible)
        verify(!part(page, "downloadTimer").running)
        verify(!page.isDownloading)
    }

    function contains(lines, line) {
        return lines.indexOf(line) >= 0
    }

    function init() {
        stack.reset()
        cloud.reset()
    }

    function test_first_visit_downloads_and_shows_the_panel() {
        testSupport.startCapture()
        const page = stack.open({})
        const loader = part(page, "panelPluginID")
        const card = part(page, "loadingCard")
        const percent = part(page, "percentText")
        const seen = []
        loader.progressChanged.connect(() => seen.push({
                                                           "progress": loader.progress,
                                                           "text": percent.text,
                                                           "ready": loader.pluginReady
                                                       }))
        const timer = part(page, "downloadTimer")
        const started = []
        timer.runningChanged.connect(() => {
                                         if (timer.running)
                                         started.push({
                                                          "downloading": page.isDownloading,
                                                          "card": card.visible,
                                                          "text": percent.text,
                                                          "interval": timer.interval
                                                      })
                                     })
        checkShown(page)
        compare(started, [{
                              "downloading": true,
                              "card": true,
                              "text": "Loading...",
                              "interval": 30000
                          }])

        const log = testSupport.stopCapture()
        const library = stack.pluginRoot + "/hvr-strip-01/panelplugin.so"
        for (const line of ["Panel page activated, productId = hvr-strip-01",
                            "PanelPluginLoader: Downloading: " + stack.stripUrl + " (v1.0.0)",
                            "PanelPluginLoader: Plugin loaded v1.0.0", "DLL loaded: " + library,
                            "PanelShell loaded successfully"])
            verify(contains(log, line), line + " missing from:\n" + log.join("\n"))
        compare(cloud.requests(stripPath).length, 1)

        // The percentage follows the loader; it reaches 100 only with the plugin ready.
        verify(seen.length > 0)
        for (const s of seen) {
            compare(s.text, s.progress > 0 ? Math.round(s.progress * 100) + "%" : "Loading...")
            if (!s.ready)
                verify(s.progress <= 0.99, JSON.stringify(s))
        }
        compare(seen[seen.length - 1].text, "100%")
    }

    function test_plugin_unpacked_and_unchanged_shows_at_once() {
        const first = stack.open({})
        checkShown(first)
        stack.back()

        testSupport.startCapture()
        const page = stack.open({})
        checkShown(page)
        const log = testSupport.stopCapture()
        verify(contains(log, "PanelPluginLoader: Cache hit → reuse instantly"), log.join("\n"))
        compare(cloud.requests(stripPath).length, 1)
    }

    // Every loader failure shows one text on the card; the loader's own words go to the log.
    function test_loader_failure_data() {
        return [{
                    "tag": "archive that is not a zip",
                    "props": {
                        "panelUrl": testSupport.cloudBase + stripPath + "?notzip=1"
                    },
                    "log": "PanelPluginLoader ERROR: Unzip failed: ",
                    "words": "End-of-central-directory signature not found."
                }, {
                    "tag": "server error",
                    "props": {
                        "panelUrl": testSupport.cloudBase + stripPath + "?status=503"
                    },
                    "log": "PanelPluginLoader ERROR: Download failed: "
                }, {
                    "tag": "archive without the product's folder",
                    "props": {
                        "panelUrl": testSupport.cloudBase + "/files/sample-panel-bar.zip"
                    },
                    "log": "PanelPluginLoader ERROR: qmldir not found"
                }, {
                    "tag": "no product id",
                    "props": {
                        "productId": ""
                    },
                    "log": "PanelPluginLoader ERROR: pluginSubDir not set"
                }, {
                    "tag": "address that is not http",
                    "props": {
                        "panelUrl": "ftp://127.0.0.1/sample-panel.zip"
                    },
                    "log": "PanelPluginLoader ERROR: Invalid URL"
                }]
    }

    function test_loader_failure(data) {
        testSupport.startCapture()
        const page = stack.open(data.props)
        checkError(page, "Plugin load failed")
        verify(!shellReady(page))
        const log = testSupport.stopCapture()
        // The loader's own words (for unzip's failure, unzip's) on the one log line.
        verify(log.some(line => line.startsWith(data.log) && line.indexOf(data.words || "") >= 0), log.join("\n"))
    }

    function test_device_without_plugin_address() {
        const page = stack.open({
                                    "panelUrl": ""
                                })
        checkError(page, "Plugin URL is empty")
        compare(cloud.requests(stripPath).length, 0)
    }

    // The time-out only tells the user; the transfer runs on and its end still counts.
    function test_time_out_leaves_the_transfer_running_data() {
        return [{
                    "tag": "transfer then succeeds",
                    "answer": {
                        "delay": 1500
                    },
                    "ends": "panel"
                }, {
                    "tag": "transfer then fails",
                    "answer": {
                        "delay": 1500,
                        "notzip": 1
                    },
                    "ends": "Plugin load failed"
                }]
    }

    function test_time_out_leaves_the_transfer_running(data) {
        cloud.script(stripPath, [data.answer])
        const page = stack.open({})
        const timer = part(page, "downloadTimer")
        tryVerify(() => timer.running, 5000)
        timer.triggered()
        checkError(page, "Download timeout")
        verify(part(page, "panelPluginID").busy)
        if (data.ends === "panel")
            checkShown(page)
        else
            tryCompare(part(page, "errorMessage"), "text", data.ends, 10000)
        compare(cloud.requests(stripPath).length, 1)
    }

    function test_retry_after_time_out_starts_a_new_transfer() {
        cloud.script(stripPath, [{
                                     "hang": 1
                                 }])
        testSupport.startCapture()
        const page = stack.open({})
        const timer = part(page, "downloadTimer")
        tryVerify(() => cloud.requests(stripPath).length === 1, 5000)
        timer.triggered()
        checkError(page, "Download timeout")

        mouseClick(part(page, "retryButton"))
        verify(!part(page, "errorCard").visible)
        verify(part(page, "loadingCard").visible)
        verify(timer.running)
        checkShown(page)
        compare(cloud.requests(stripPath).length, 2)
        const log = testSupport.stopCapture()
        compare(log.filter(line => line.startsWith("PanelPluginLoader: Downloading: ")).length, 2)
        // The replaced transfer ended when the new one started (the loader cancels it); it changed
        // nothing: one error card only, from the time-out.
        verify(shellReady(page))
        verify(!part(page, "errorCard").visible)
        compare(log.filter(line => line.startsWith("PanelPluginLoader ERROR:")).length, 0)
    }

    function test_retry_after_failure_asks_again() {
        cloud.script(stripPath, [{
                                     "status": 503
                                 }])
        const page = stack.open({})
        checkError(page, "Plugin load failed")
        mouseClick(part(page, "retryButton"))
        checkShown(page)
        compare(cloud.requests(stripPath).length, 2)
    }

    // One run hosts one version of the module: the second model's page is the first model's panel,
    // bound to the second device.
    function test_two_models_in_one_run() {
        const strip = stack.open({})
        checkShown(strip)
        compare(findChild(part(strip, "panelLoader").item, "panelTitle").text, "Light Strip panel")
        stack.back()

        testSupport.startCapture()
        const bar = stack.open({
                                   "productId": "hvr-bar-02",
                                   "devUUID": "HVR-A1B2C3D4E5F60002",
                                   "usbPath": "/dev/hidraw8",
                                   "panelUrl": testSupport.cloudBase + "/files/sample-panel-bar.zip"
                               })
        checkShown(bar)
        const log = testSupport.stopCapture()
        verify(contains(log, "DLL loaded: " + stack.pluginRoot + "/hvr-bar-02/panelplugin.so"), log.join("\n"))
        const panel = findChild(part(bar, "panelLoader").item, "panelPluginMain")
        compare(findChild(panel, "panelTitle").text, "Light Strip panel")
        compare(panel.devUUIDCFG, "HVR-A1B2C3D4E5F60002")
        mouseClick(findChild(panel, "switchButton"))
        compare(stack.hid.calls, [["/dev/hidraw8", 20, true]])
    }

    name: "PanelPluginUI"
    when: windowShown
    visible: true
    width: 1180
    height: 626

    CloudStandIn {
        id: cloud
    }

    PanelPageStack {
        id: stack

        anchors.fill: parent
    }
}
