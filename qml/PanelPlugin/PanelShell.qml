import QtQuick
import PanelPlugin 1.0

// Hosts the plugin's main item over the whole plugin page. The module comes with the plugin's
// preloaded library, so this import resolves only at run time.
Item {
    id: root

    // The plugin page's device and shared objects, reached by name from the page that loads this
    // file. Read here, where no plugin property can hide them, and handed on qualified.
    readonly property var languageCFG: language
    readonly property var kvStorageCFG: kvStorage
    readonly property var syncCFG: audioVideoSync
    readonly property var hidControlCFG: hidControl
    readonly property string usbPathCFG: usbPath
    readonly property string devUUIDCFG: devUUID

    PanelPluginMain {
        objectName: "panelPluginMain"
        anchors.fill: parent
        languageCFG: root.languageCFG
        kvStorageCFG: root.kvStorageCFG
        syncCFG: root.syncCFG
        hidControlCFG: root.hidControlCFG
        usbPathCFG: root.usbPathCFG
        devUUIDCFG: root.devUUIDCFG
    }
}
