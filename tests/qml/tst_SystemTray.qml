import QtQuick
import QtQuick.Window
import QtTest
import QuorilanSync

// Where the tray menu opens: at the pointer while it fits on the free part of the screen under the
// pointer, else moved to stay inside it.
TestCase {
    id: root

    function makeTray() {
        const tray = createTemporaryObject(trayComponent, root)
        verify(tray)
        return tray
    }

    function test_menuPosition_data() {
        const fullHd = Qt.rect(0, 0, 1920, 1080)
        return [{
                    "tag": "room above and on the right",
                    "pointer": [500, 1000],
                    "area": fullHd,
                    "menu": [500, 880]
                }, {
                    "tag": "100 px from the right edge",
                    "pointer": [1820, 1000],
                    "area": fullHd,
                    "menu": [1768, 880]
                }, {
                    "tag": "menu exactly as wide as the room on the right",
                    "pointer": [1768, 1000],
                    "area": fullHd,
                    "menu": [1768, 880]
                }, {
                    "tag": "pointer at the top edge",
                    "pointer": [500, 15],
                    "area": fullHd,
                    "menu": [500, 15]
                }, {
                    "tag": "exactly the menu's height above the pointer",
                    "pointer": [500, 120],
                    "area": fullHd,
                    "menu": [500, 0]
                }, {
                    "tag": "panel at the top, pointer on it",
                    "pointer": [1900, 16],
                    "area": Qt.rect(0, 32, 1920, 1048),
                    "menu": [1768, 32]
                }, {
                    "tag": "panel at the bottom, pointer on it",
                    "pointer": [1900, 1064],
                    "area": Qt.rect(0, 0, 1920, 1048),
                    "menu": [1768, 928]
                }, {
                    "tag": "panel at the left, pointer on it",
                    "pointer": [20, 1000],
                    "area": Qt.rect(48, 0, 1872, 1080),
                    "menu": [48, 880]
                }, {
                    "tag": "second monitor on the right, near its left edge",
                    "pointer": [1930, 1000],
                    "area": Qt.rect(1920, 0, 1280, 1024),
                    "menu": [1930, 880]
                }, {
                    "tag": "second monitor on the right, near its right edge",
                    "pointer": [3190, 1000],
                    "area": Qt.rect(1920, 0, 1280, 1024),
                    "menu": [3048, 880]
                }, {
                    "tag": "second monitor below, near its top edge",
                    "pointer": [100, 1090],
                    "area": Qt.rect(0, 1080, 1920, 1080),
                    "menu": [100, 1090]
                }]
    }

    function test_menuPosition(data) {
        const tray = makeTray()
        const at = tray.menuPosition(data.pointer[0], data.pointer[1], data.area)
        compare([at.x, at.y], data.menu)
    }

    // On the screen the runner has, a click at its top edge opens the menu below the pointer.
    function test_menuOpensInsideTheScreen() {
        const tray = makeTray()
        const screen = Qt.application.screens[0]
        const pointer = Qt.point(screen.virtualX + screen.width - 10, screen.virtualY + 5)
        tray.createTray(pointer.x, pointer.y)
        const menu = tray.trayOBJ
        verify(menu)
        compare([menu.x, menu.y, menu.width, menu.height],
                [screen.virtualX + screen.width - 152, pointer.y, 152, 120])
        menu.quiteWindow()
        compare(tray.trayOBJ, undefined)
    }

    Component {
        id: trayComponent

        SystemTray {}
    }
}
