import QtQuick
import QtQuick.Controls
import QtQml.Models
import "Configuration"
import "HelpCenter"
import "../components"

// The settings popup: tabs at the left, one page per tab at the right. Built once, soon after the
// window's first frame; opening and closing only show and hide it, so it reopens on the tab it was
// closed on.
Popup {
    id: root

    property int currentTab: 0
    readonly property var buttonText: [qsTr("Configuration"), qsTr("Help Center"), qsTr("About")]

    function selectTab(index) {
        // A resize may have switched the page move off; the next change of tab animates again.
        pageList.highlightMoveDuration = 180
        currentTab = index
    }

    objectName: "platformSet"
    anchors.centerIn: Overlay.overlay
    modal: true
    dim: true
    padding: 0
    // Only a press outside closes it; Escape does not.
    closePolicy: Popup.CloseOnPressOutside

    background: Rectangle {
        color: "#1a1a27"
        radius: 12
    }

    contentItem: Item {
        Rectangle {
            id: divider

            x: parent.width / 4
            width: 2
            height: parent.height
            color: "#292b41"
        }

        AccentList {
            id: tabs

            objectName: "tabs"
            x: 2
            y: 40
            width: divider.x - 4
            height: parent.height - 40
            spacing: 10
            currentIndex: root.currentTab
            model: root.buttonText
            rowHeight: 50
            textPointSize: 14

            // The press itself chooses the tab.
            onRowPressed: function (index) {
                root.selectTab(index)
            }
            // The tab texts in another language are a new list, for which the view makes its first
            // row current; the current tab is the popup's.
            onModelChanged: currentIndex = Qt.binding(() => root.currentTab)
        }

        ListView {
            id: pageList

            objectName: "pages"
            x: divider.x + divider.width
            width: parent.width - x
            height: parent.height
            clip: true
            interactive: false
            orientation: ListView.Vertical
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            preferredHighlightBegin: 0
            preferredHighlightEnd: 0
            highlightMoveDuration: 180
            currentIndex: root.currentTab
            cacheBuffer: 3 * height
            model: ObjectModel {
                Configuration {
                    width: pageList.width
                    height: pageList.height
                }
                HelpCenter {
                    width: pageList.width
                    height: pageList.height
                }
                About {
                    width: pageList.width
                    height: pageList.height
                }
            }

            // A resize jumps straight to the current page instead of sliding.
            onWidthChanged: highlightMoveDuration = 0
            onHeightChanged: highlightMoveDuration = 0
        }
    }
}
