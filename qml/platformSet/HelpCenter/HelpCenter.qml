import QtQuick

// Answers to common questions, each entry opened and closed on its own.
Item {
    id: root

    Column {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.leftMargin: 20
        anchors.rightMargin: 10

        ConventionalProblem {
            objectName: "problemList"
            width: parent.width
            height: 240
        }
    }
}
