import QtQuick

// The four help entries, one below the other; the page around the list clips them.
Flickable {
    id: root

    contentWidth: width
    contentHeight: entries.height
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: entries

        width: root.width
        spacing: 10
        // A collapsed entry's header reaches 5 px below the entry: the last one's is whole at the end.
        bottomPadding: 5

        ReplyRectangle {
            width: entries.width
            heightRange: [0, 75]
            title: qsTr("How to do if you cannot find devices when you scan?")
            content: qsTr("1. Make sure PC is connected to router (WLAN/Wi-Fi);") + "\n"
                     + qsTr("2. Make sure PC, router and device are under same LAN;") + "\n"
                     + qsTr("3. Device supports 2.4GHz Wi-Fi only.")
        }

        ReplyRectangle {
            width: entries.width
            heightRange: [0, 75]
            title: qsTr("How to do troubleshooting when the devices added offline?")
            content: qsTr("1. Make sure device is turned on;") + "\n"
                     + qsTr("2. Make sure computer and device are under same network;") + "\n"
                     + qsTr("3. Make sure the network is stable.")
        }

        ReplyRectangle {
            width: entries.width
            heightRange: [0, 32]
            title: qsTr("Does the APP charge for using?")
            content: qsTr("No.")
        }

        ReplyRectangle {
            width: entries.width
            heightRange: [0, 32]
            title: qsTr("For more information")
            content: qsTr("please write to ") + qsTr("email")
        }
    }
}
