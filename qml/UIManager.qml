import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quorilan.AutoStart 1.0
import Quorilan.Sync 1.0
import "frameless"

// Fills the main window and holds what the pages share: the page stack, the title bar, the tray
// menu, the preferences of the "platform" record and the shared instances, reached by their ids.
Item {
    id: root

    readonly property var languageText: [qsTr("Same as the system"), qsTr("English"), qsTr("Chinese")]
    readonly property var closePanelText: [qsTr("Minimized to tray"), qsTr("Close the software")]
    readonly property var videoFrameText: [qsTr("Automatic")]
    readonly property var autoStartText: [qsTr("Disabled"), qsTr("Start normally"), qsTr("Minimized to tray")]
    // Language codes by language index; no option offers "ko_KR".
    readonly property var languageArray: ["", "en_US", "zh_CN", "ko_KR"]

    // Read back from the stored record, and read again whenever the record changes. The settings page
    // may assign the index properties itself; they keep that value for the rest of the run.
    property int videoFrameIndex: _indexPreference("videoFrame", videoFrameText.length)
    property int languageIndex: _indexPreference("language", languageText.length)
    property int closePaneIndex: _indexPreference("closePane", closePanelText.length)
    property bool turnOn: _boolPreference("turnOnDev")
    property bool turnOff: _boolPreference("turnOffDev")
    property int autoStartupIndex: _indexPreference("autoStartup", autoStartText.length)

    property bool viewButton: false
    // The settings popup, which the window does not show at start, is made once the window has drawn
    // its first frame, so that frame does not wait for it; at once when the window starts hidden, and
    // after a second at the latest. It lives from then until exit. (The tray icon is not put off: made
    // while the program runs, it kept closing the window from quitting the program.)
    property bool _shownOnce: false
    readonly property string appVersion: Qt.application.version
    readonly property bool maximized: window.visibility === Window.Maximized
                                      || window.visibility === Window.FullScreen

    // Asks every device card that wants it to switch its device off; emitted on every way out.
    signal devTurnOffSignal()

    function isEmptyStr(s) {
        return s === undefined || s === null || s === ""
    }

    function _preference(key) {
        // Reading the map makes the bindings above follow every store of the record.
        platformKVID.devices
        return platformKVID.get("platform", key)
    }

    // The settings file can be edited by hand: anything that is not a usable number falls back to the
    // default, and a number outside the options to the nearest option, so no box ever shows nothing.
    function _indexPreference(key, optionCount) {
        const value = _preference(key)
        let number = NaN
        if (typeof value === "number")
            number = value
        else if (typeof value === "string" && /^\s*[-+]?\d+(\.\d+)?\s*$/.test(value))
            number = Number(value)
        if (!isFinite(number))
            return 0
        return Math.min(Math.max(Math.round(number), 0), optionCount - 1)
    }

    function _boolPreference(key) {
        const value = _preference(key)
        if (typeof value === "boolean")
            return value
        if (typeof value === "number")
            return value !== 0 && !isNaN(value)
        if (typeof value === "string")
            return value.trim().toLowerCase() === "true" || value.trim() === "1"
        return false
    }

    function _goBack() {
        if (uiManagerStackID.depth > 1)
            uiManagerStackID.pop()
    }

    objectName: "UIManager"

    onDevTurnOffSignal: console.log("devTurnOffSignal")

    Component.onCompleted: {
        quorilanServiceApiID.httpRegister()
        if (languageIndex !== 0)
            Language.switchLanguage(languageArray[languageIndex])
        // The window's start mode is applied after this handler; by the next turn it is shown or not.
        Qt.callLater(() => {
                         if (!root.Window.window || !root.Window.window.visible)
                             root._shownOnce = true
                     })
    }

    Connections {
        target: root.Window.window
        enabled: !root._shownOnce

        function onFrameSwapped() {
            root._shownOnce = true
        }
    }

    Timer {
        interval: 1000
        running: !root._shownOnce

        onTriggered: root._shownOnce = true
    }

    Rectangle {
        anchors.fill: parent
        color: "#090B19"
        radius: root.maximized ? 0 : 8

        Behavior on radius {
            NumberAnimation {
                duration: 240
                easing.type: Easing.OutCubic
            }
        }
    }

    DeviceKVStorage {
        id: platformKVID

        objectName: "platform"
    }

    AudioVideoSync {
        id: audioVideoSyncID

        onVideoFPS: function (fps) {
            console.log("onVideoFPS", fps)
        }
    }

    AutoStartManager {
        id: autoStartManagerID
    }

    QuorilanServiceApi {
        id: quorilanServiceApiID
    }

    StackView {
        id: uiManagerStackID

        objectName: "pageStack"
        initialItem: HomeUI {}
        width: parent.width
        height: parent.height - 74
        anchors.bottom: parent.bottom
        focus: true

        pushEnter: Transition {
            NumberAnimation {
                property: "x"
                from: uiManagerStackID.width
                to: 0
                duration: 180
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: 160
            }
        }
        pushExit: Transition {
            NumberAnimation {
                property: "x"
                from: 0
                to: -uiManagerStackID.width / 4
                duration: 160
                easing.type: Easing.OutQuad
            }
            NumberAnimation {
                property: "opacity"
                from: 1
                to: 0
                duration: 160
            }
        }
        popEnter: Transition {
            NumberAnimation {
                property: "x"
                from: -uiManagerStackID.width / 4
                to: 0
                duration: 160
                easing.type: Easing.OutQuad
            }
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: 160
            }
        }
        popExit: Transition {
            NumberAnimation {
                property: "x"
                from: 0
                to: uiManagerStackID.width
                duration: 180
                easing.type: Easing.InCubic
            }
        }
    }

    FramelessWindowHint {
        width: parent.width
        height: 64

        onHomeBack: root._goBack()
    }

    SystemTray {
        anchors.fill: parent
    }

    // The settings popup. Opening it makes it at once if start-up has not yet come to it.
    Loader {
        id: platformSetID

        function open() {
            active = true
            item.open()
        }

        active: root._shownOnce
        source: "platformSet/PlatformSet.qml"

        onLoaded: {
            item.width = Qt.binding(() => root.width / 2 + 300)
            item.height = Qt.binding(() => root.height / 2 + 150)
        }
    }
}
