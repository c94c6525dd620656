#pragma once

// End-to-end harness: one run of the real program as a user starts it, on a private X server, with
// emulated devices and the local cloud stand-in, given real pointer and keyboard input and looked at
// from outside (windows, screenshots, log, settings file, frames the devices received).
//
// A test is tests/e2e/tst_<page>.cpp, added in tests/e2e/CMakeLists.txt with e2e_test(tst_<page>).
//
//     void MyPageTest::init()          // one AppSession per test function
//     {
//         AppSession::Options options;
//         options.devices = true;      // device emulator, served to the program (else an empty bus)
//         options.cloud = true;        // cloud stand-in with tests/support/cloud/products.json
//         options.tray = true;         // a notification area, for trayIcon()
//         m_app = std::make_unique<AppSession>(options);
//         QString error;
//         QVERIFY2(m_app->setUp(&error), qPrintable(error));
//     }
//     void MyPageTest::cleanup() { m_app.reset(); } // kills it all; on failure prints the log and
//                                                   // saves the screen as failed-<test>.png
//     void MyPageTest::renamesDevice()
//     {
//         const QString device = m_app->devices().addDevice(
//             {{"uuid", "demo-1"}, {"pid", "p1"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}});
//         QVERIFY(m_app->start());                     // arguments as on a command line
//         const xcb_window_t window = m_app->mainWindow();
//         QVERIFY(window);
//         QVERIFY(m_app->waitForOutput("a fixed log line"));
//         m_app->x().click(window, {120, 200});        // window coordinates; button 3: right click
//         m_app->x().typeText("Kitchen");              // any text, Chinese included
//         m_app->x().tapKey(XK_Return);
//         QTRY_VERIFY_WITH_TIMEOUT(!m_app->devices().frames(device, 0x06).isEmpty(), AppSession::kWait);
//         // frames(device, 0x06).last().dataPoints(): id, type, value bytes (number() for values)
//         VERIFY_SHOT(*m_app, window, "devices-renamed"); // against docs/screenshots/devices-renamed.png
//         QVERIFY(m_app->restart());                   // same home: the settings file survives
//         // storedDevices(<storage's objectName>): the map a DeviceKVStorage keeps, e.g. "platform"
//         QCOMPARE(m_app->storedDevices("devices").value("demo-1").toMap().value("name"), "Kitchen");
//     }
//
// Every wait polls up to a generous time-out (kWait) and returns early once its condition holds.
// Windows: the main window is the program's 1180 x 700 window, the tray menu a 152 x 120 window of its
// own (right-click trayIcon()); popups are drawn inside the main window, so look for them in its
// screenshot. Settings stored by an earlier run: setSetting() before start().
//
// Screenshots: VERIFY_SHOT waits for the window's own first frame (a new window shows what lay beneath
// it until then; the program marks that frame in its log), then until the window has stopped changing
// for half a second, saves the shot as <build>/screenshots/<name>.png and compares it with
// docs/screenshots/<name>.png (tolerances in ScreenshotCompare.h); on a difference it fails and saves
// <build>/screenshots/<name>.diff.png.
// Take the shot once the page shows what it should (after its log line or a pixel check): a window
// that is still loading may look settled. A missing reference fails. With HALVARUNE_WRITE_SCREENSHOTS=1
// the fresh shot is written as the reference instead: `scripts/screenshots` renews them all; look at
// every changed picture before committing it. Names are global: start them with the page's name.

#include "DeviceEmulator.h"
#include "XSession.h"
#include "cloudsim.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

class AppSession
{
public:
    static constexpr int kWait = 30000; // ms; enough for a start-up on a loaded machine
    static constexpr QSize kMainWindowSize{1180, 700};
    static constexpr QSize kTrayMenuSize{152, 120};

    struct Options
    {
        QSize screen{1280, 800};
        // RandR monitors laid over the screen, comma-separated WxH+X+Y, the primary one marked with a
        // leading '*' ("*1280x800+0+0,1280x800+1280+0"); empty: the screen is one monitor.
        QString monitors;
        // The area that a desktop's panels leave free for windows; null: the whole screen.
        QRect workArea;
        bool devices = false;
        bool cloud = false;
        bool tray = false;            // a notification area (XEmbed tray), 64 x 32
        std::optional<QPoint> trayAt; // the tray's top left corner; unset: the bottom right of the screen
        // Empty: the Halvarune build. Another program marks its windows' first frames as the program
        // does (a line "frame-trace 0x<window id>"), else shots of them fail.
        QString program;
    };

    // Emulated devices and the cloud stand-in, as most page tests want them.
    static Options devicesAndCloud()
    {
        Options options;
        options.devices = true;
        options.cloud = true;
        return options;
    }
    // A session set up with these options; null, with the reason in `error`, when it could not be.
    static std::unique_ptr<AppSession> create(const Options &options, QString *error)
    {
        auto session = std::make_unique<AppSession>(options);
        if (!session->setUp(error))
            session.reset();
        return session;
    }

    AppSession();
    explicit AppSession(const Options &options);
    ~AppSession();
    AppSession(const AppSession &) = delete;
    AppSession &operator=(const AppSession &) = delete;

    // Home folder, X server and the stand-ins asked for; nothing of the program runs yet.
    bool setUp(QString *error);

    // HOME; XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR lie below it.
    QString home() const;
    // What start() gives the program; change it before start().
    QProcessEnvironment &environment() { return m_environment; }

    // ---- the program ----
    bool start(const QStringList &arguments = {});
    // As a user ends it: closes the main window when it is shown (which ends the program), else sends
    // SIGTERM (which the program takes as a quit, as from its window); kills it when it has not
    // ended within the time-out. True when it ended within the time-out.
    bool quit(int timeout = kWait);
    // quit(), then start() with the same home.
    bool restart(const QStringList &arguments = {});
    void sendSignal(int signal);
    void kill();
    bool waitForExit(int timeout = kWait);
    bool isRunning() const;
    qint64 pid() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    // Everything the current (or last) run printed, standard output and error merged.
    QByteArray output();
    bool waitForOutput(const QByteArray &text, int timeout = kWait);
    int count(const QByteArray &text);

    // ---- windows ----
    XSession &x() { return m_x; }
    // The program's mapped top-level windows.
    QList<xcb_window_t> windows();
    // The first mapped window of the program with this size; XCB_WINDOW_NONE after the time-out.
    xcb_window_t waitForWindow(const QSize &size, int timeout = kWait);
    xcb_window_t mainWindow(int timeout = kWait) { return waitForWindow(kMainWindowSize, timeout); }
    bool waitUntilHidden(xcb_window_t window, int timeout = kWait);
    // The program's notification-area icon, docked into the tray (Options::tray); click it as a user
    // clicks a panel's icon (button 3 opens the tray menu).
    xcb_window_t trayIcon(int timeout = kWait) { return m_x.dockTrayIcon(pid(), timeout); }
    // In screen coordinates.
    QRect geometry(xcb_window_t window);

    // ---- stand-ins (only when asked for in the options) ----
    DeviceEmulator &devices() { return m_devices; }
    CloudSim &cloud() { return m_cloud; }

    // ---- settings file ($XDG_DATA_HOME/Halvarune/Halvarune.ini) ----
    QString settingsPath() const;
    // A value as the file on disk holds it now ("group/key"); invalid when absent.
    QVariant setting(const QString &key);
    // The map that a device storage keeps under "devices" in `group`.
    QVariantMap storedDevices(const QString &group)
    {
        return setting(group + QStringLiteral("/devices")).toMap();
    }
    // Writes a value before the program starts (stored settings of an earlier run).
    void setSetting(const QString &key, const QVariant &value);
    // Stored settings of an earlier run in which the device `uuid` at `path` was known and switched
    // on, with "turnOnDev" and "turnOffDev" on: its card switches it on at start and off at exit.
    void storeSwitchedOnDevice(const QString &uuid, const QString &path)
    {
        storeSwitchedOnDevices({{uuid, path}});
    }
    // The same for several devices: uuid -> path.
    void storeSwitchedOnDevices(const QMap<QString, QString> &pathsByUuid);

    // ---- screenshots ----
    // The window once it has drawn its first frame and stopped changing outside the ignored rectangles
    // (window coordinates; for animations that never stop), also saved as
    // <build>/screenshots/<name>.png; null when the program's window drew no frame within the time-out.
    QImage shot(xcb_window_t window, const QString &name, const QList<QRect> &ignored = {});
    // Empty when the shot matches its reference outside the ignored rectangles (window coordinates),
    // else what differs and where the pictures are. Writes the reference instead in write mode.
    QString compareShot(xcb_window_t window, const QString &name, const QList<QRect> &ignored = {});
    static QString shotFolder();
    static QString referenceFolder();

    static bool waitFor(const std::function<bool()> &condition, int timeout = kWait);

private:
    void readOutput();
    void releaseInstanceSegment();

    Options m_options;
    QTemporaryDir m_home;
    XSession m_x;
    DeviceEmulator m_devices;
    CloudSim m_cloud;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_output;
    QList<QByteArray> m_earlierOutput;
    int m_settingsCopies = 0;
};

// VERIFY_SHOT(session, window, name) or VERIFY_SHOT(session, window, name, ignoredRects).
#define VERIFY_SHOT(session, window, ...)                                                                    \
    do {                                                                                                     \
        const QString shotProblem = (session).compareShot((window), __VA_ARGS__);                            \
        QVERIFY2(shotProblem.isEmpty(), qPrintable(shotProblem));                                            \
    } while (false)
