import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorilan.Cache 1.0
import "../../components"

// The application's preferences. Each change is stored at once in the "platform" record; the
// language and the start-with-system mode also take effect at once, the rest where they are read.
Item {
    id: root

    Connections {
        target: Language

        // The option lists are already in the new language; boxes whose shown text was replaced by a
        // pick no longer follow their binding, so they are given their texts again.
        function onLanguageChanged(langCode) {
            console.log("onLanguageChanged: " + langCode)
            languageBox.currentIndex = languageIndex
            closeBox.currentIndex = closePaneIndex
            languageBox.displayText = languageText[languageIndex]
            closeBox.displayText = closePanelText[closePaneIndex]
            autoStartBox.displayText = autoStartText[autoStartupIndex]
        }
    }

    CacheManager {
        id: cacheManagerID
    }

    ConfirmDialog {
        id: clearConfirm

        message: qsTr("Should all cache data be cleared?")
        confirmText: qsTr("Clear")
        cancelText: qsTr("Cancel")

        onAccepted: cacheManagerID.clearCache()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 8

        ConfigurationRow {
            label: qsTr("Select Language")

            CustomComboBox {
                id: languageBox

                Layout.preferredWidth: 280
                model: languageText
                displayText: languageText[languageIndex]

                onActivated: function (index) {
                    languageIndex = index
                    if (index !== 0)
                        Language.switchLanguage(languageArray[index])
                    else
                        Language.followSystemLanguage()
                    platformKVID.set("platform", "language", index)
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Video sampling frame rate")

            CustomComboBox {
                Layout.preferredWidth: 280
                model: videoFrameText
                displayText: videoFrameText[videoFrameIndex]

                onActivated: function (index) {
                    videoFrameIndex = index
                    platformKVID.set("platform", "videoFrame", index)
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Turn on all devices at startup")

            CustomSwitch {
                Layout.preferredWidth: 60
                Layout.preferredHeight: 30
                checked: turnOn

                onToggled: {
                    console.log("turnOnDev:", checked)
                    platformKVID.set("platform", "turnOnDev", checked)
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Shut down all devices when exiting")

            CustomSwitch {
                Layout.preferredWidth: 60
                Layout.preferredHeight: 30
                checked: turnOff

                onToggled: {
                    console.log("turnOffDev:", checked)
                    platformKVID.set("platform", "turnOffDev", checked)
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Automatic startup")

            CustomComboBox {
                id: autoStartBox

                Layout.preferredWidth: 280
                model: autoStartText
                displayText: autoStartText[autoStartupIndex]

                onActivated: function (index) {
                    autoStartupIndex = index
                    platformKVID.set("platform", "autoStartup", index)
                    autoStartManagerID.setMode(index)
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Clear Cache")

            Button {
                id: clearButton

                Layout.preferredWidth: 120
                Layout.preferredHeight: 30
                hoverEnabled: true
                text: cacheManagerID.cacheSize

                contentItem: Text {
                    text: clearButton.text
                    color: "white"
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: clearButton.pressed || clearButton.hovered ? "#CB241C" : "#313544"
                }

                onClicked: {
                    console.log("按钮被点击了！")
                    clearConfirm.open()
                }
            }
        }

        ConfigurationRow {
            label: qsTr("Close the main panel")

            CustomComboBox {
                id: closeBox

                Layout.preferredWidth: 280
                model: closePanelText
                displayText: closePanelText[closePaneIndex]

                onActivated: function (index) {
                    closePaneIndex = index
                    console.log("closePane:", index)
                    platformKVID.set("platform", "closePane", index)
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
