import QtQuick
import QtQuick.Controls
import Quorilan.Panel 1.0

// The device's control panel: obtains the plugin of the device's model, then hosts the plugin's main
// item through PanelShell. Its texts are fixed English.
Item {
    id: root

    property string usbPath
    property string devUUID
    property string productId
    property string panelVersion
    property string panelUrl
    property var hidControl
    property var audioVideoSync
    property var kvStorage
    property var language
    property bool isDownloading: false

    function startDownload() {
        if (panelUrl === "") {
            showError("Plugin URL is empty")
            return
        }
        isDownloading = true
        errorCard.visible = false
        // Started before the request: a plugin found unchanged is reported ready inside the call, and
        // its shell, once loaded, stops the timer.
        downloadTimer.restart()
        // Taken before the request: a shell that fails inside the call (the plugin just reported
        // ready) has had its one try.
        const shellFailedBefore = panelPluginID.pluginReady && panelLoader.status === Loader.Error
        panelPluginID.busy = false
        panelPluginID.downloadPlugin(panelUrl, panelVersion)
        // Ready already and unchanged, the loader reports nothing new: a shell that failed to load is
        // tried again, so "Retry" answers at once instead of waiting for the time-out.
        if (shellFailedBefore && panelPluginID.pluginReady && panelLoader.status === Loader.Error)
            reloadShell()
    }

    function showError(message) {
        isDownloading = false
        downloadTimer.stop()
        errorCard.errorMessage = message
        errorCard.visible = true
    }

    function reloadShell() {
        panelLoader.source = ""
        panelLoader.source = Qt.binding(() => panelPluginID.pluginReady ? Qt.resolvedUrl("PanelShell.qml") : "")
    }

    StackView.onActivated: {
        console.log("Panel page activated, productId =", productId)
        // Without an address there is nothing to obtain: startDownload's error card says so.
        if (panelUrl === "" || !panelPluginID.pluginReady)
            startDownload()
    }

    PanelPluginLoader {
        id: panelPluginID

        objectName: "panelPluginID"
        pluginSubDir: root.productId

        onLogMessage: function (msg) {
            console.log("PanelPluginLoader:", msg)
        }
        onErrorOccurred: function (msg) {
            console.warn("PanelPluginLoader ERROR:", msg)
            root.isDownloading = false
            root.showError("Plugin load failed")
        }
        onDllLoaded: function (filePath) {
            console.log("DLL loaded:", filePath)
        }
        onDllLoadFailed: function (filePath, error) {
            console.error("DLL load FAILED:", filePath, error)
        }
    }

    Timer {
        id: downloadTimer

        objectName: "downloadTimer"
        interval: 30000
        repeat: false

        onTriggered: {
            if (root.isDownloading)
                root.showError("Download timeout")
        }
    }

    Loader {
        id: panelLoader

        objectName: "panelLoader"
        anchors.fill: parent
        source: panelPluginID.pluginReady ? Qt.resolvedUrl("PanelShell.qml") : ""

        onStatusChanged: {
            if (status === Loader.Ready) {
                console.log("PanelShell loaded successfully")
                root.isDownloading = false
                errorCard.visible = false
                panelPluginID.busy = false
                downloadTimer.stop()
            } else if (status === Loader.Error) {
                console.error("Failed to load PanelShell")
                root.showError("Failed to load plugin UI\nPanelShell is missing or corrupted")
            }
        }
    }

    Rectangle {
        id: loadingCard

        objectName: "loadingCard"
        anchors.centerIn: parent
        width: 180
        height: 180
        radius: 16
        color: "#020617"
        border.width: 1
        border.color: "#1f2937"
        visible: root.isDownloading || (panelPluginID.busy && !errorCard.visible)

        Column {
            anchors.centerIn: parent
            spacing: 20

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                running: loadingCard.visible
                palette.text: "#e5e7eb"
            }
            Text {
                objectName: "percentText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: panelPluginID.progress > 0 ? Math.round(panelPluginID.progress * 100) + "%" : "Loading..."
                color: "#e5e7eb"
                font.pixelSize: 28
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Downloading ..."
                color: "#9ca3af"
                font.pixelSize: 14
            }
        }
    }

    Rectangle {
        id: errorCard

        property string errorMessage

        objectName: "errorCard"
        anchors.centerIn: parent
        width: 380
        height: 240
        radius: 20
        color: "#1e1b4b"
        border.width: 2
        border.color: "#ef4444"
        visible: false

        Column {
            id: errorColumn

            anchors.centerIn: parent
            width: parent.width
            spacing: 24

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Warning"
                color: "#fca5a5"
                font.pixelSize: 56
            }
            Text {
                objectName: "errorMessage"
                anchors.horizontalCenter: parent.horizontalCenter
                width: errorColumn.width * 0.85
                text: errorCard.errorMessage
                color: "#fdb8b8"
                font.pixelSize: 18
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Button {
                id: retryButton

                objectName: "retryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                padding: 14
                text: "Retry"

                background: Rectangle {
                    radius: 10
                    color: retryButton.pressed ? "#dc2626" : "#ef4444"
                }
                contentItem: Text {
                    text: retryButton.text
                    color: "white"
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                onClicked: root.startDownload()
            }
        }
    }
}
