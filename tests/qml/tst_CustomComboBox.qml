import QtQuick
import QtTest
import QuorilanSync

TestCase {
    id: root

    readonly property var languages: ["Same as the system", "English", "Chinese"]
    property var events: []
    property var atActivated: []

    // A combo box as the settings page uses it, recording its signals in the order they come and,
    // inside each activated handler, what the owner sees at that moment.
    function make(props) {
        const cb = createTemporaryObject(comboComponent, root, Object.assign({
                                                                                 "model": languages
                                                                             }, props || {}))
        verify(cb)
        events = []
        atActivated = []
        cb.currentIndexChanged.connect(() => events.push("currentIndex"))
        cb.displayTextChanged.connect(() => events.push("displayText"))
        cb.showDescriptionChanged.connect(() => events.push("showDescription"))
        cb.popup.aboutToHide.connect(() => events.push("close"))
        cb.activated.connect(index => {
                                 events.push("activated")
                                 atActivated.push({
                                                      "index": index,
                                                      "currentIndex": cb.currentIndex,
                                                      "displayText": cb.displayText,
                                                      "showDescription": cb.showDescription,
                                                      "listOpen": cb.popup.opened
                                                  })
                             })
        return cb
    }

    function openList(cb) {
        mouseClick(cb)
        tryCompare(cb.popup, "opened", true)
        events = []
        return cb.popup.contentItem
    }

    function clickRow(cb, index) {
        const list = openList(cb)
        const row = list.itemAtIndex(index)
        verify(row, "no row " + index)
        mouseClick(row)
        tryCompare(cb.popup, "visible", false)
    }

    function test_completion_data() {
        return [{
                    "tag": "text in the model",
                    "props": {
                        "displayText": "English"
                    },
                    "index": 1
                }, {
                    "tag": "text not in the model",
                    "props": {
                        "displayText": "Deutsch"
                    },
                    "index": 0
                }, {
                    "tag": "only an exact match counts",
                    "props": {
                        "displayText": "english"
                    },
                    "index": 0
                }, {
                    "tag": "text wins over a given index",
                    "props": {
                        "displayText": "Chinese",
                        "currentIndex": 0
                    },
                    "index": 2
                }, {
                    "tag": "empty text leaves the index",
                    "props": {
                        "displayText": "",
                        "currentIndex": 2
                    },
                    "index": 2
                }]
    }

    function test_completion(data) {
        const cb = make(data.props)
        compare(cb.currentIndex, data.index)
        compare(atActivated, [])
    }

    function test_pick_data() {
        return [{
                    "tag": "another row, with descriptions",
                    "props": {
                        "displayText": "English",
                        "customModel": ["auto", "en", "zh"]
                    },
                    "row": 2,
                    "events": ["currentIndex", "displayText", "showDescription", "close", "activated"],
                    "text": "Chinese",
                    "description": "zh"
                }, {
                    "tag": "the current row still runs the whole pick",
                    "props": {
                        "displayText": "English",
                        "customModel": ["auto", "en", "zh"]
                    },
                    "relabel": "Englisch",
                    "row": 1,
                    "events": ["displayText", "showDescription", "close", "activated"],
                    "text": "English",
                    "description": "en"
                }, {
                    "tag": "no descriptions: description kept",
                    "props": {
                        "displayText": "English",
                        "showDescription": "kept"
                    },
                    "row": 0,
                    "events": ["currentIndex", "displayText", "close", "activated"],
                    "text": "Same as the system",
                    "description": "kept"
                }, {
                    "tag": "no description for that row: kept",
                    "props": {
                        "displayText": "English",
                        "showDescription": "kept",
                        "customModel": ["auto", null]
                    },
                    "row": 1,
                    "events": ["close", "activated"],
                    "text": "English",
                    "description": "kept"
                }]
    }

    function test_pick(data) {
        const cb = make(data.props)
        if (data.relabel)
            cb.displayText = data.relabel
        clickRow(cb, data.row)
        compare(events, data.events)
        compare(atActivated, [{
                                  "index": data.row,
                                  "currentIndex": data.row,
                                  "displayText": data.text,
                                  "showDescription": data.description,
                                  "listOpen": false
                              }])
    }

    // An owner's binding on the text holds only until the first pick.
    function test_pick_replaces_owner_text_binding() {
        const owner = createTemporaryObject(ownerComponent, root)
        const cb = owner.combo
        compare(cb.displayText, "English")
        clickRow(cb, 2)
        compare(cb.displayText, "Chinese")
        owner.names = ["Wie das System", "Englisch", "Chinesisch"]
        compare(cb.displayText, "Chinese")
    }

    function test_keyboard_picks_like_a_click_data() {
        return [{
                    "tag": "down on the closed field",
                    "keys": [Qt.Key_Down],
                    "row": 2,
                    "text": "Chinese"
                }, {
                    "tag": "up on the closed field",
                    "keys": [Qt.Key_Up],
                    "row": 0,
                    "text": "Same as the system"
                }, {
                    "tag": "open, down, return",
                    "keys": [Qt.Key_Space, Qt.Key_Down, Qt.Key_Return],
                    "row": 2,
                    "text": "Chinese"
                }, {
                    "tag": "open, up, space",
                    "keys": [Qt.Key_Space, Qt.Key_Up, Qt.Key_Space],
                    "row": 0,
                    "text": "Same as the system"
                }, {
                    "tag": "typed initial",
                    "keys": [Qt.Key_C],
                    "row": 2,
                    "text": "Chinese"
                }]
    }

    function test_keyboard_picks_like_a_click(data) {
        const cb = make({
                            "displayText": "English"
                        })
        cb.forceActiveFocus()
        cb.displayText = "stale"
        for (const key of data.keys) {
            keyClick(key)
            if (key === Qt.Key_Space && !cb.popup.opened && atActivated.length === 0)
                tryCompare(cb.popup, "opened", true)
        }
        tryCompare(cb.popup, "visible", false)
        compare(atActivated, [{
                                  "index": data.row,
                                  "currentIndex": data.row,
                                  "displayText": data.text,
                                  "showDescription": "",
                                  "listOpen": false
                              }])
    }

    function test_leaving_the_list_picks_nothing_data() {
        return [{
                    "tag": "escape"
                }, {
                    "tag": "press outside"
                }]
    }

    function test_leaving_the_list_picks_nothing(data) {
        const cb = make({
                            "displayText": "English"
                        })
        openList(cb)
        if (data.tag === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(root, root.width - 5, root.height - 5)
        tryCompare(cb.popup, "visible", false)
        compare(atActivated, [])
        compare(cb.currentIndex, 1)
        compare(cb.displayText, "English")
    }

    function test_list_height_data() {
        const rows = n => Array.from({
                                         "length": n
                                     }, (_, i) => "Row " + i)
        return [{
                    "tag": "three rows",
                    "model": rows(3),
                    "height": 102,
                    "scrolls": false
                }, {
                    "tag": "seven rows fit",
                    "model": rows(7),
                    "height": 238,
                    "scrolls": false
                }, {
                    "tag": "eight rows scroll",
                    "model": rows(8),
                    "height": 260,
                    "scrolls": true
                }]
    }

    function test_list_height(data) {
        const cb = make({
                            "model": data.model
                        })
        const list = openList(cb)
        compare(cb.popup.height, data.height)
        compare(list.height, data.height)
        // Below the field, as wide as it.
        const topLeft = list.mapToItem(cb, 0, 0)
        compare(topLeft.y, cb.height + 4)
        compare(list.width, cb.width)
        mouseWheel(list, list.width / 2, list.height / 2, 0, -120)
        if (data.scrolls)
            tryVerify(() => list.contentY > 0, 2000, "the list did not scroll")
        else
            compare(list.contentY, 0)
    }

    function test_arrow_turns_while_open() {
        const cb = make()
        // Relative to the control's own file, wherever the owner lives.
        compare(cb.indicator.source.toString(), "qrc:/qt/qml/assets/image/down_arrows.png")
        compare(cb.indicator.rotation, 0)
        mouseClick(cb)
        tryCompare(cb.indicator, "rotation", 180)
        keyClick(Qt.Key_Escape)
        tryCompare(cb.indicator, "rotation", 0)
    }

    width: 400
    height: 420
    visible: true
    when: windowShown

    Component {
        id: comboComponent

        CustomComboBox {
            width: 280
        }
    }

    Component {
        id: ownerComponent

        Item {
            property var names: root.languages
            property alias combo: combo

            width: 280
            height: 36

            CustomComboBox {
                id: combo

                anchors.fill: parent
                model: parent.names
                displayText: parent.names[1]
            }
        }
    }
}
