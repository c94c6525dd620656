#include "AppSession.h"

#include <QtTest>

#include <memory>

// The main window's own chrome driven as a user drives it: the title bar's drag zone and buttons,
// the close behaviour, and the tray icon's menu.
class WindowTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void titleBarDrag_data();
    void titleBarDrag();
    void cornersAreRounded();
    void closeButtonHidesWithBehaviourZero();
    void closeButtonQuitsWithBehaviourOne();
    void trayMenuEntries_data();
    void trayMenuEntries();
    void secondContextClickKeepsOpenMenu();
    void trayMenuGoesAwayWhenItLosesFocus();
    void trayMenuOpensOnTheScreenUnderThePointer_data();
    void trayMenuOpensOnTheScreenUnderThePointer();

private:
    xcb_window_t startShown();
    xcb_window_t openTrayMenu();
    void storeClosePane(int index);

    std::unique_ptr<AppSession> m_app;
    xcb_window_t m_icon = XCB_WINDOW_NONE;
};

namespace {

// Title bar buttons, in window coordinates (40 x 40 each, centred in the 64 px bar).
const QPoint kHomeButton(35, 32);
const QPoint kSettingsButton(1020, 32);
const QPoint kCloseButton(1145, 32);

const int kBeyondDoubleClick = 700; // ms; Qt's double-click interval is 400

// Tray menu rows, in the menu's coordinates.
QPoint trayRow(int row)
{
    return QPoint(76, 5 + 16 + row * 37);
}

} // namespace

void WindowTest::init()
{
    AppSession::Options options;
    options.tray = true;
    m_app = std::make_unique<AppSession>(options);
    QString error;
    QVERIFY2(m_app->setUp(&error), qPrintable(error));
}

void WindowTest::cleanup()
{
    m_icon = XCB_WINDOW_NONE;
    m_app.reset();
}

xcb_window_t WindowTest::startShown()
{
    if (!m_app->start())
        return XCB_WINDOW_NONE;
    const xcb_window_t window = m_app->mainWindow();
    if (window == XCB_WINDOW_NONE)
        return window;
    // Drawn: the page's colour beside the empty list's picture.
    if (!AppSession::waitFor(
            [&] { return m_app->x().grab(window).pixel(20, 400) == qRgb(0x09, 0x0b, 0x19); }))
        return XCB_WINDOW_NONE;
    return window;
}

xcb_window_t WindowTest::openTrayMenu()
{
    // Docked once; the tray keeps the icon from then on.
    if (m_icon == XCB_WINDOW_NONE)
        m_icon = m_app->trayIcon();
    if (m_icon == XCB_WINDOW_NONE)
        return XCB_WINDOW_NONE;
    // Two presses in quick succession would be one double click, which a right button ignores.
    QTest::qWait(kBeyondDoubleClick);
    m_app->x().click(m_app->geometry(m_icon).center(), 3);
    return m_app->waitForWindow(AppSession::kTrayMenuSize);
}

void WindowTest::storeClosePane(int index)
{
    m_app->setSetting(
        QStringLiteral("platform/devices"),
        QVariantMap{{QStringLiteral("platform"), QVariantMap{{QStringLiteral("closePane"), index}}}});
}

void WindowTest::titleBarDrag_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<bool>("moves");
    QTest::newRow("middle of the bar") << QPoint(465, 32) << true;
    QTest::newRow("just inside the drag zone") << QPoint(72, 10) << true;
    QTest::newRow("left 70 px beside the home button") << QPoint(62, 32) << false;
    QTest::newRow("right 320 px between the buttons") << QPoint(880, 32) << false;
    QTest::newRow("below the bar") << QPoint(465, 300) << false;
}

void WindowTest::titleBarDrag()
{
    QFETCH(QPoint, from);
    QFETCH(bool, moves);
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    const QRect before = m_app->geometry(window);
    const QPoint distance(130, 85);
    m_app->x().drag(window, from, from + distance, 1, 12);
    if (moves) {
        QTRY_COMPARE_WITH_TIMEOUT(m_app->geometry(window).topLeft(), before.topLeft() + distance,
                                  AppSession::kWait);
    } else {
        QTest::qWait(500); // a move, had there been one, is applied by now
        QCOMPARE(m_app->geometry(window), before);
    }
    QVERIFY(m_app->isRunning());
}

// The window is shaped by its rounded background; the title bar must not square off the top corners.
void WindowTest::cornersAreRounded()
{
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    const QImage shot = m_app->x().grab(window);
    const QRgb transparent = shot.pixel(1179, 699) & RGB_MASK; // what the server shows behind nothing
    const QList<QPoint> corners{{0, 0}, {1179, 0}, {0, 699}, {1179, 699}};
    for (const QPoint &corner : corners) {
        QCOMPARE(shot.pixel(corner) & RGB_MASK, transparent);
        // 3 px in from the corner along the diagonal lies inside the 8 px curve.
        const QPoint inside(corner.x() == 0 ? 3 : 1176, corner.y() == 0 ? 3 : 696);
        QVERIFY2((shot.pixel(inside) & RGB_MASK) != transparent,
                 qPrintable(QStringLiteral("%1,%2").arg(inside.x()).arg(inside.y())));
    }
}

void WindowTest::closeButtonHidesWithBehaviourZero()
{
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    VERIFY_SHOT(*m_app, window, "window-main");
    m_app->x().click(window, kCloseButton);
    QVERIFY(m_app->waitUntilHidden(window));
    QTest::qWait(500);
    QVERIFY(m_app->isRunning());
    QCOMPARE(m_app->count("devTurnOffSignal"), 0);

    // A second start hands over to this one, which shows its window again.
    QProcess second;
    second.setProcessEnvironment(m_app->environment());
    second.start(QStringLiteral(HALVARUNE_APP), {});
    QVERIFY(second.waitForFinished(AppSession::kWait));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(m_app->waitForOutput("showMainWindow() called - window restored"));
    QVERIFY(m_app->mainWindow() == window);
}

void WindowTest::closeButtonQuitsWithBehaviourOne()
{
    storeClosePane(1);
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    m_app->x().click(window, kCloseButton);
    QVERIFY(m_app->waitForExit());
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    // Once from the button, once more from the shell while quitting.
    QCOMPARE(m_app->count("qml: devTurnOffSignal\n"), 2);
}

void WindowTest::trayMenuEntries_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Open Program") << 0 << QStringLiteral("window");
    QTest::newRow("Open Settings") << 1 << QStringLiteral("settings");
    QTest::newRow("Quit") << 2 << QStringLiteral("quit");
}

// Every entry acts on the press, also while the window is hidden after a silent start.
void WindowTest::trayMenuEntries()
{
    QFETCH(int, row);
    QFETCH(QString, expected);
    QVERIFY(m_app->start({QStringLiteral("--silent")}));
    QVERIFY(m_app->waitForOutput("startMinimized --silent\n"));
    const xcb_window_t menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    VERIFY_SHOT(*m_app, menu, "tray-menu");
    const QPoint at = m_app->geometry(menu).topLeft() + trayRow(row);
    m_app->x().movePointer(at);
    m_app->x().pressButton(1);

    if (expected == QLatin1String("quit")) {
        QVERIFY(m_app->waitForExit());
        m_app->x().releaseButton(1);
        QCOMPARE(m_app->exitCode(), 0);
        QCOMPARE(m_app->count("qml: devTurnOffSignal\n"), 2);
        return;
    }
    const xcb_window_t window = m_app->mainWindow();
    m_app->x().releaseButton(1);
    QVERIFY(window != XCB_WINDOW_NONE);
    // The menu lost its activation to the window and went away.
    QVERIFY(m_app->waitUntilHidden(menu));
    const QImage shot = m_app->shot(window, QStringLiteral("tray-opened-") + expected);
    // The settings popup's panel covers the middle of the window; without it the page shows there.
    const bool settingsShown = shot.pixel(590, 110) == qRgb(0x1a, 0x1a, 0x27);
    QCOMPARE(settingsShown, expected == QLatin1String("settings"));
}

void WindowTest::secondContextClickKeepsOpenMenu()
{
    QVERIFY(m_app->start({QStringLiteral("--silent")}));
    const xcb_window_t menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    const QRect where = m_app->geometry(menu);
    QTest::qWait(kBeyondDoubleClick);
    m_app->x().click(m_app->geometry(m_icon).center(), 3);
    QVERIFY(m_app->waitForOutput("SystemTray Already exist"));
    QCOMPARE(m_app->windows(), QList<xcb_window_t>{menu});
    QCOMPARE(m_app->geometry(menu), where);
}

void WindowTest::trayMenuGoesAwayWhenItLosesFocus()
{
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    const xcb_window_t menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->x().inputFocus(), menu, AppSession::kWait);
    // Something else takes the focus, as a click elsewhere on a desktop does.
    m_app->x().createCover(QRect(0, 0, 50, 50));
    QVERIFY(m_app->waitUntilHidden(menu));
    // The next context click makes a new menu.
    const xcb_window_t next = openTrayMenu();
    QVERIFY(next != XCB_WINDOW_NONE);
    QVERIFY(m_app->isRunning());
}

void WindowTest::trayMenuOpensOnTheScreenUnderThePointer_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("monitors");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QPoint>("tray");
    QTest::addColumn<QPoint>("pointer"); // the middle of the icon, 4 px into the tray
    QTest::addColumn<QPoint>("menu");
    const QSize screen(1280, 800);
    const QPoint bottomRight(1216, 768);
    QTest::newRow("tray at the bottom right")
        << screen << QString() << QRect() << bottomRight << QPoint(1230, 782) << QPoint(1128, 662);
    QTest::newRow("tray at the top right: below the pointer")
        << screen << QString() << QRect() << QPoint(1216, 0) << QPoint(1230, 14) << QPoint(1128, 14);
    QTest::newRow("panel at the top: below the panel")
        << screen << QString() << QRect(0, 32, 1280, 768) << QPoint(1216, 0) << QPoint(1230, 14)
        << QPoint(1128, 32);
    QTest::newRow("panel at the bottom: above the panel")
        << screen << QString() << QRect(0, 0, 1280, 768) << bottomRight << QPoint(1230, 782)
        << QPoint(1128, 648);
    const QString sideBySide = QStringLiteral("*1280x800+0+0,1280x800+1280+0");
    QTest::newRow("second monitor on the right, tray at its right")
        << QSize(2560, 800) << sideBySide << QRect() << QPoint(2496, 768) << QPoint(2510, 782)
        << QPoint(2408, 662);
    QTest::newRow("second monitor on the right, tray at its left")
        << QSize(2560, 800) << sideBySide << QRect() << QPoint(1280, 768) << QPoint(1294, 782)
        << QPoint(1294, 662);
    QTest::newRow("second monitor below, tray at its top")
        << QSize(1280, 1600) << QStringLiteral("*1280x800+0+0,1280x800+0+800") << QRect() << QPoint(1216, 800)
        << QPoint(1230, 814) << QPoint(1128, 814);
}

// The menu opens whole on the monitor under the pointer, inside what the panels leave free, while the
// hidden main window stays on the primary monitor.
void WindowTest::trayMenuOpensOnTheScreenUnderThePointer()
{
    QFETCH(QSize, screen);
    QFETCH(QString, monitors);
    QFETCH(QRect, workArea);
    QFETCH(QPoint, tray);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, menu);
    AppSession::Options options;
    options.screen = screen;
    options.monitors = monitors;
    options.workArea = workArea;
    options.tray = true;
    options.trayAt = tray;
    m_app.reset();
    QString error;
    m_app = AppSession::create(options, &error);
    QVERIFY2(m_app, qPrintable(error));
    QVERIFY(m_app->start({QStringLiteral("--silent")}));
    const xcb_window_t opened = openTrayMenu();
    QVERIFY(opened != XCB_WINDOW_NONE);
    QCOMPARE(m_app->x().pointer(), pointer);
    QCOMPARE(m_app->geometry(opened), QRect(menu, AppSession::kTrayMenuSize));
    // Drawn there: the menu's own background inside its rounded corner.
    const QImage shot = m_app->shot(opened, QStringLiteral("tray-menu-placed"));
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.pixel(76, 3), qRgb(0x1b, 0x1f, 0x25));
}

QTEST_MAIN(WindowTest)
#include "tst_e2e_window.moc"
