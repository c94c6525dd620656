import QtQuick
import QtTest
import QuorilanSync

// One device card on its own: its two layouts, its hover look, the offline layer and what its clicks
// report.
TestCase {
    id: root

    readonly property string longName: "Halvarune Light Strip with a name far too long to fit on any card at all, "
                                       + "not even on two lines of the small card"
    // The natural width of each line of a name as its text lays it out, by line number.
    property var lineWidths: []

    function makeCard(properties) {
        const initial = {
            "uuid": "U-1",
            "usbPath": "/dev/hidsim-1",
            "name": "Strip",
            "imageUrl": "../assets/image/third-party.png",
            "onlineStatus": true,
            "productId": "hvr-strip-01",
            "panelVersion": "1.0.0",
            "panelUrl": "http://x/p.zip",
            "mcu_ver": "1.0.3",
            "x": 20,
            "y": 20
        }
        for (const key in properties)
            initial[key] = properties[key]
        const card = createTemporaryObject(cardComponent, root, initial)
        verify(card)
        clickSpy.target = card
        clickSpy.clear()
        moreSpy.target = card
        moreSpy.clear()
        return card
    }

    function part(card, name) {
        const item = findChild(card, name)
        verify(item, name)
        return item
    }

    function init() {
        mouseMove(root, 1100, 650)
    }

    function test_layout_data() {
        return [{
                    "tag": "large",
                    "listMode": false,
                    "card": [350, 280],
                    "image": [150, 150],
                    "largeName": true
                }, {
                    "tag": "small",
                    "listMode": true,
                    "card": [350, 168],
                    "image": [100, 100],
                    "largeName": false
                }]
    }

    function test_layout(data) {
        const card = makeCard({
                                  "listMode": data.listMode
                              })
        compare([card.width, card.height], data.card)
        compare(card.radius, 12)
        compare(card.color, "#090b19")
        const image = part(card, "deviceImage")
        compare([image.width, image.height], data.image)
        compare(image.fillMode, Image.PreserveAspectCrop)
        verify(image.asynchronous)
        const centre = image.mapToItem(card, image.width / 2, image.height / 2)
        if (data.listMode) {
            // In the middle of a 120 x 120 box at the left of the row inset 10 from the panel.
            compare(centre.x, 8 + 10 + 60)
            compare(centre.y, card.height / 2)
        } else {
            compare(centre.x, card.width / 2)
            compare(centre.y, 8 + (280 - 8 - 82) / 2)
        }
        compare(part(card, "largeName").visible, data.largeName)
        compare(part(card, "smallName").visible, !data.largeName)
        const more = part(card, "moreButton")
        compare(more.mapToItem(card, 0, 0), Qt.point(350 - 8 - 32, card.height - 8 - 32))
    }

    function test_long_names_end_in_an_ellipsis_data() {
        return [{
                    "tag": "large: one line",
                    "listMode": false,
                    "text": "largeName",
                    "lines": 1
                }, {
                    "tag": "small: two lines",
                    "listMode": true,
                    "text": "smallName",
                    "lines": 2
                }]
    }

    function test_long_names_end_in_an_ellipsis(data) {
        const card = makeCard({
                                  "listMode": data.listMode,
                                  "name": longName
                              })
        const text = part(card, data.text)
        verify(text.truncated)
        compare(text.lineCount, data.lines)
        verify(text.x + text.contentWidth <= card.width)
    }

    function test_small_name_breaks_between_words_data() {
        return [{
                    "tag": "two words a line can hold",
                    "name": "Halvarune Light Strip",
                    "lines": 2,
                    "firstLine": "Halvarune Light",
                    "cut": false
                }, {
                    "tag": "a long word after a short one",
                    "name": "Halvarune Wohnzimmerdeckenbeleuchtung",
                    "lines": 2,
                    "firstLine": "Halvarune",
                    "cut": true
                }, {
                    "tag": "one word longer than a line",
                    "name": "Wohnzimmerdeckenbeleuchtungssteuerung",
                    "lines": 1,
                    "cut": true
                }, {
                    "tag": "a first word longer than a line, then more",
                    "name": "Wohnzimmerdeckenbeleuchtungssteuerung Kitchen",
                    "lines": 1,
                    "cut": true
                }, {
                    "tag": "Chinese, no spaces: between characters",
                    "name": "客厅电视背景墙左侧氛围灯带第一段控制器",
                    "lines": 2,
                    "cut": true
                }]
    }

    // A word is never broken across the lines; a word too long for a line is cut with an ellipsis,
    // not run past the card.
    function test_small_name_breaks_between_words(data) {
        const card = makeCard({
                                  "listMode": true,
                                  "name": ""
                              })
        const text = part(card, "smallName")
        lineWidths.length = 0
        linesSeen.target = text
        card.name = data.name
        compare(text.lineCount, data.lines)
        compare(text.truncated, data.cut)
        verify(text.contentWidth <= text.width, text.contentWidth + " wider than " + text.width)
        if (data.firstLine !== undefined) {
            nameMetrics.font = text.font
            fuzzyCompare(lineWidths[0], nameMetrics.advanceWidth(data.firstLine), 1)
        }
    }

    function test_hover_look_data() {
        return [{
                    "tag": "large",
                    "listMode": false,
                    "highlight": "big_highlight.png"
                }, {
                    "tag": "small",
                    "listMode": true,
                    "highlight": "small_highlight.png"
                }]
    }

    function test_hover_look(data) {
        const card = makeCard({
                                  "listMode": data.listMode
                              })
        const highlight = part(card, "highlight")
        compare(card.border.color, Qt.color("transparent"))
        verify(!highlight.visible)
        mouseMove(card, 100, 20)
        tryVerify(() => card.hovered)
        compare(card.border.color, Qt.color("DimGray"))
        verify(highlight.visible)
        verify(highlight.source.toString().endsWith(data.highlight))
        compare(part(card, "moreButton").source.toString().endsWith("moreDefault.png"), true)

        mouseMove(card, 350 - 20, card.height - 20)
        tryVerify(() => part(card, "moreButton").source.toString().endsWith("moreCheck.png"))
        verify(card.hovered)

        mouseMove(root, 1100, 650)
        tryVerify(() => !card.hovered)
        compare(card.border.color, Qt.color("transparent"))
    }

    function test_clicks_data() {
        return [{
                    "tag": "online card",
                    "online": true,
                    "cardClicks": 1
                }, {
                    "tag": "offline card",
                    "online": false,
                    "cardClicks": 0
                }]
    }

    // The card opens only while online; the more button is its own, online or offline.
    function test_clicks(data) {
        const card = makeCard({
                                  "onlineStatus": data.online
                              })
        mouseClick(card, 175, 100)
        compare(clickSpy.count, data.cardClicks)
        compare(moreSpy.count, 0)
        mouseClick(card, 350 - 24, 280 - 24)
        compare(moreSpy.count, 1)
        compare(clickSpy.count, data.cardClicks)
    }

    function test_offline_layer_data() {
        return [{
                    "tag": "large: over the picture panel",
                    "listMode": false,
                    "rect": [8, 8, 350 - 16, 280 - 8 - 82],
                    "labelSize": 18
                }, {
                    "tag": "small: over the picture box",
                    "listMode": true,
                    "rect": [18, 24, 120, 120]
                }]
    }

    function test_offline_layer(data) {
        const card = makeCard({
                                  "onlineStatus": false,
                                  "listMode": data.listMode
                              })
        const layer = part(card, "offlineOverlay")
        verify(layer.visible)
        const place = layer.mapToItem(card, 0, 0)
        compare([place.x, place.y, layer.width, layer.height], data.rect)
        compare(layer.color, "#292b41")
        compare(layer.opacity, 0.5)
        compare(layer.radius, 12)
        const label = layer.children[0]
        compare(label.text, "Disconnect")
        verify(label.contentWidth <= layer.width)
        if (data.labelSize !== undefined)
            compare(label.fontInfo.pointSize, data.labelSize)
        // The picture lies under the layer; the name does not.
        const image = part(card, "deviceImage")
        const imagePlace = image.mapToItem(card, 0, 0)
        verify(imagePlace.x >= place.x && imagePlace.x + image.width <= place.x + layer.width)
        const name = part(card, data.listMode ? "smallName" : "largeName")
        verify(name.mapToItem(card, 0, 0).x >= place.x + layer.width || name.mapToItem(card, 0, 0).y >= place.y
               + layer.height)
        card.onlineStatus = true
        verify(!layer.visible)
    }

    name: "DeviceCard"
    when: windowShown
    visible: true
    width: 1180
    height: 700

    Component {
        id: cardComponent

        DeviceCard {
        }
    }

    SignalSpy {
        id: clickSpy

        signalName: "cardClicked"
    }

    SignalSpy {
        id: moreSpy

        signalName: "moreClicked"
    }

    Connections {
        id: linesSeen

        target: null
        ignoreUnknownSignals: true

        function onLineLaidOut(line) {
            root.lineWidths[line.number] = line.implicitWidth
        }
    }

    FontMetrics {
        id: nameMetrics
    }
}
