import QtQuick
import PanelPlugin 1.0

// Hosts the plugin's main item over the whole plugin page. The module comes with the plugin's
// preloaded library, so this import resolves only at run time. The device and the shared objects are
// the plugin page's properties, reached by name from the page that loads this file.
Item {
    id: root

    PanelPluginMain {
        objectName: "panelPluginMain"
        anchors.fill: parent
        languageCFG: language
        kvStorageCFG: kvStorage
        syncCFG: audioVideoSync
        hidControlCFG: hidControl
        usbPathCFG: usbPath
        devUUIDCFG: devUUID
    }
}
