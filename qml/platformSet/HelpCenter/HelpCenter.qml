import QtQuick

// Answers to common questions, each entry opened and closed on its own.
Item {
    id: root

    // The list is 240 px high; opened entries run on past it and stay in view down to the page's
    // bottom. The page's area clips, so a drag never slides entries over the popup's edge above.
    Item {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.leftMargin: 20
        anchors.rightMargin: 10
        clip: true

        ConventionalProblem {
            objectName: "problemList"
            width: parent.width
            height: 240
        }
    }
}
