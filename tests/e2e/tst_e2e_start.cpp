#include "AppSession.h"
#include "ScreenshotCompare.h"

#include <QFile>
#include <QtTest>

#include <memory>

// The program started as a user starts it, with one emulated device plugged in and the cloud
// stand-in: its window, what real input inside it does, and what reaches the device.
class StartTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startWindowShows();
    void inputInsideWindowBreaksNothing();
    void quitAndRestartKeepHome();
    void trayMenuIsAWindowOfItsOwn();
    void storedSettingsReachTheProgram();

private:
    // Starts the program in the tray and opens its tray menu with a right click on the icon.
    xcb_window_t openTrayMenu();

    std::unique_ptr<AppSession> m_app;
    QString m_device;
};

void StartTest::init()
{
    AppSession::Options options = AppSession::devicesAndCloud();
    options.tray = true;
    QString error;
    m_app = AppSession::create(options, &error);
    QVERIFY2(m_app, qPrintable(error));
    m_device = m_app->devices().addDevice(
        QJsonObject{{"uuid", "e2e-start-1"}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}});
    QVERIFY(!m_device.isEmpty());
}

void StartTest::cleanup()
{
    m_app.reset();
}

void StartTest::startWindowShows()
{
    QVERIFY(m_app->start());
    const xcb_window_t window = m_app->mainWindow();
    QVERIFY(window != XCB_WINDOW_NONE);
    QCOMPARE(m_app->geometry(window).size(), AppSession::kMainWindowSize);
    QVERIFY(m_app->waitForOutput("startMinimized \n"));
    // The window has drawn once its background shows in the margin left of the home page, and the
    // empty list's picture (decoded off the GUI thread) once the middle is no longer background.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->x().grab(window).pixel(20, 400), qRgb(0x09, 0x0b, 0x19),
                              AppSession::kWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->x().grab(window).pixel(590, 350) != qRgb(0x09, 0x0b, 0x19),
                             AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "start-window");

    // The stand-in library took hidapi's place in the program, and the emulator serves the device.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(m_app->pid()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(maps.readAll().contains("/libhidsim.so"));
    QVERIFY(m_app->environment().value(QStringLiteral("HIDSIM_SOCKET")) == m_app->devices().socketPath());
    const QStringList listed = m_app->devices().command(QStringLiteral("list"));
    QVERIFY2(listed.first().startsWith(m_device + QStringLiteral(" 8888:171e plugged")),
             qPrintable(listed.first()));
}

void StartTest::inputInsideWindowBreaksNothing()
{
    QVERIFY(m_app->start());
    const xcb_window_t window = m_app->mainWindow();
    QVERIFY(window != XCB_WINDOW_NONE);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->x().grab(window).pixel(20, 400), qRgb(0x09, 0x0b, 0x19),
                              AppSession::kWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->x().grab(window).pixel(590, 350) != qRgb(0x09, 0x0b, 0x19),
                             AppSession::kWait);
    const QRect before = m_app->geometry(window);

    XSession &x = m_app->x();
    x.movePointer(m_app->geometry(window).center());
    x.click(window, QPoint(590, 350));
    x.click(window, QPoint(20, 680), 3);
    x.doubleClick(window, QPoint(900, 400));
    x.drag(window, QPoint(300, 300), QPoint(700, 420));
    x.tapKey(XK_Escape);

    QVERIFY(m_app->isRunning());
    QCOMPARE(m_app->geometry(window), before);
    QCOMPARE(m_app->windows(), QList<xcb_window_t>{window});
    QVERIFY2(!m_app->output().contains("Error"), m_app->output().constData());
    VERIFY_SHOT(*m_app, window, "start-window");
}

void StartTest::quitAndRestartKeepHome()
{
    m_app->setSetting(QStringLiteral("E2E/marker"), QStringLiteral("kept")); // stored by an earlier run
    QVERIFY(m_app->start());
    QVERIFY(m_app->mainWindow() != XCB_WINDOW_NONE);
    QVERIFY(m_app->quit()); // closes the window, as a user does
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    QCOMPARE(m_app->count("qml: devTurnOffSignal\n"), 1);

    // The next run in the same home is not taken for a second instance of the first one.
    QVERIFY(m_app->restart({QStringLiteral("--silent")}));
    QVERIFY(m_app->waitForOutput("startMinimized --silent\n"));
    QCOMPARE(m_app->count("qml: devTurnOffSignal\n"), 0); // a new run, a new log
    QVERIFY(m_app->isRunning());
    QCOMPARE(m_app->setting(QStringLiteral("E2E/marker")).toString(), QStringLiteral("kept"));
}

xcb_window_t StartTest::openTrayMenu()
{
    if (!m_app->start({QStringLiteral("--silent")}))
        return XCB_WINDOW_NONE;
    const xcb_window_t icon = m_app->trayIcon();
    if (icon == XCB_WINDOW_NONE)
        return XCB_WINDOW_NONE;
    m_app->x().click(m_app->geometry(icon).center(), 3);
    return m_app->waitForWindow(AppSession::kTrayMenuSize);
}

void StartTest::trayMenuIsAWindowOfItsOwn()
{
    const xcb_window_t menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("托盘点击: 1"));
    // Above the pointer, kept on the screen at the right.
    const QPoint pointer = m_app->x().pointer();
    QCOMPARE(m_app->geometry(menu), QRect(QPoint(1280 - 152, pointer.y() - 120), AppSession::kTrayMenuSize));
    QVERIFY(!m_app->shot(menu, QStringLiteral("harness-tray-menu")).isNull());
}

void StartTest::storedSettingsReachTheProgram()
{
    // The language preference as the settings page stores it: English, then Chinese.
    const auto storeLanguage = [this](int index) {
        m_app->setSetting(
            QStringLiteral("platform/devices"),
            QVariantMap{{QStringLiteral("platform"), QVariantMap{{QStringLiteral("language"), index}}}});
    };
    storeLanguage(1);
    xcb_window_t menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    const QImage english = m_app->shot(menu, QStringLiteral("harness-tray-menu-en"));

    QVERIFY(m_app->quit());
    storeLanguage(2);
    QCOMPARE(m_app->storedDevices(QStringLiteral("platform"))
                 .value(QStringLiteral("platform"))
                 .toMap()
                 .value(QStringLiteral("language")),
             QVariant(2));
    menu = openTrayMenu();
    QVERIFY(menu != XCB_WINDOW_NONE);
    const QImage chinese = m_app->shot(menu, QStringLiteral("harness-tray-menu-zh"));
    QVERIFY2(!ScreenshotCompare::compare(chinese, english).matches, "the stored language made no difference");
}

QTEST_MAIN(StartTest)
#include "tst_e2e_start.moc"
