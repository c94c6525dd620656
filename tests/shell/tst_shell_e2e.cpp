#include "InstanceGuard.h"
#include "SingleInstance.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The real program under its own X server, with its own home, XDG folders and temporary folder (so
// its single-instance segment and socket are its own), looked at from outside as a user would.
class ShellEndToEndTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startWithoutArgumentsShowsWindow();
    void startMode_data();
    void startMode();
    void secondStartBringsFirstForward_data();
    void secondStartBringsFirstForward();
    void secondStartWithoutServerGivesUp();
    void quitRunsTurnOffHookWhileEngineAlive();
    void terminationSignalQuitsInOrder_data();
    void terminationSignalQuitsInOrder();
    void ignoredHangupStaysIgnored();
    void hangingStartEndsOnSignal_data();
    void hangingStartEndsOnSignal();
    void closedOutputPipeLeavesQuitInOrder();
    void qmlLoadFailureExitsMinusOne();
    void noDisplayIsSaidInOneLine_data();
    void noDisplayIsSaidInOneLine();
    void headlessPlatformNeedsNoDisplay();
    void killedInstanceLeavesWayForNext();
    void instanceNamesAreTheUsersOwn();
    void trayIconBringsHiddenWindowBack();
    void closingLastWindowQuitsWithTrayIconShown();

private:
    // One run of the program with everything it printed so far.
    struct App
    {
        QProcess process;
        QByteArray output;
        const QByteArray &read()
        {
            output += process.readAll();
            return output;
        }
        int count(const QByteArray &text) { return read().count(text); }
    };
    App *startApp(const QStringList &arguments, const QString &program = QStringLiteral(HALVARUNE_APP));
    static bool waitForOutput(App *app, const QByteArray &text, int timeout = 20000);
    static bool waitForExit(App *app, int timeout = 20000);
    xcb_window_t waitForMainWindow(App *app);
    xcb_window_t dockTrayIcon(App *app);
    void saveScreenshot(xcb_window_t window, const QString &name);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<XSession> m_x;
    QList<App *> m_apps;
    QProcessEnvironment m_env;
};

void ShellEndToEndTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QFile::setPermissions(m_home->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_x = std::make_unique<XSession>();
    QString error;
    QVERIFY2(m_x->start(&error), qPrintable(error));
    const QString home = m_home->path();
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("DISPLAY", m_x->display());
    m_env.insert("QT_QPA_PLATFORM", "xcb");
    m_env.remove("QT_QUICK_CONTROLS_STYLE");
    m_env.insert("HOME", home);
    m_env.insert("XDG_CONFIG_HOME", home + "/config");
    m_env.insert("XDG_DATA_HOME", home + "/data");
    m_env.insert("XDG_CACHE_HOME", home + "/cache");
    m_env.insert("XDG_RUNTIME_DIR", home);
    m_env.insert("TMPDIR", home);
    m_env.insert("LC_ALL", "en_US.UTF-8");
    // This process shares the program's temporary folder where it plays a part in the hand-over.
    qputenv("TMPDIR", home.toUtf8());
}

void ShellEndToEndTest::cleanup()
{
    for (App *app : qAsConst(m_apps)) {
        if (app->process.state() != QProcess::NotRunning) {
            app->process.kill();
            app->process.waitForFinished(5000);
        }
        if (QTest::currentTestFailed())
            qInfo().noquote() << "program output:\n" + QString::fromLocal8Bit(app->read());
        delete app;
    }
    m_apps.clear();
    // A killed program leaves its segment behind; free it rather than leave it to the system.
    InstanceGuard::releaseStaleSegment(SingleInstance::sharedMemoryKey());
    m_x.reset();
    qunsetenv("TMPDIR");
    m_home.reset();
}

ShellEndToEndTest::App *ShellEndToEndTest::startApp(const QStringList &arguments, const QString &program)
{
    auto *app = new App;
    m_apps.append(app);
    app->process.setProcessEnvironment(m_env);
    app->process.setProcessChannelMode(QProcess::MergedChannels);
    app->process.start(program, arguments);
    app->process.waitForStarted(10000);
    return app;
}

bool ShellEndToEndTest::waitForOutput(App *app, const QByteArray &text, int timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!app->read().contains(text)) {
        if (timer.elapsed() > timeout || app->process.state() == QProcess::NotRunning)
            return app->read().contains(text);
        app->process.waitForReadyRead(100);
    }
    return true;
}

bool ShellEndToEndTest::waitForExit(App *app, int timeout)
{
    const bool finished = app->process.waitForFinished(timeout);
    app->read();
    return finished && app->process.exitStatus() == QProcess::NormalExit;
}

xcb_window_t ShellEndToEndTest::waitForMainWindow(App *app)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        for (xcb_window_t window : m_x->viewableWindowsOf(app->process.processId())) {
            if (m_x->geometry(window).size() == QSize(1180, 700))
                return window;
        }
        QTest::qWait(50);
    }
    return XCB_WINDOW_NONE;
}

// The program's icon asks to be docked; the tray (this test) takes it in and shows it.
xcb_window_t ShellEndToEndTest::dockTrayIcon(App *app)
{
    return m_x->dockTrayIcon(app->process.processId(), 10000);
}

void ShellEndToEndTest::saveScreenshot(xcb_window_t window, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(folder);
    m_x->grab(window).save(folder + '/' + name + ".png");
}

void ShellEndToEndTest::startWithoutArgumentsShowsWindow()
{
    App *app = startApp({});
    QVERIFY(waitForOutput(app, "startMinimized \n"));
    const xcb_window_t window = waitForMainWindow(app);
    QVERIFY(window != XCB_WINDOW_NONE);
    QCOMPARE(m_x->geometry(window).size(), QSize(1180, 700));
    QSize minimum, maximum;
    QVERIFY(m_x->sizeHints(window, &minimum, &maximum));
    QCOMPARE(minimum, QSize(1180, 700));
    QCOMPARE(maximum, QSize(1180, 700));
    QVERIFY(m_x->undecorated(window));
    // The UI manager's background fills the window.
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = m_x->grab(window)).pixel(20, 400) == qRgb(0x09, 0x0b, 0x19), 10000);
    QCOMPARE(shot.pixel(20, 680), qRgb(0x09, 0x0b, 0x19));
    saveScreenshot(window, "started-without-arguments");
    QCOMPARE(app->process.state(), QProcess::Running);
}

void ShellEndToEndTest::startMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<bool>("shown");
    QTest::newRow("silent in capitals stays hidden")
        << QStringList{"--SILENT"} << QByteArray("--silent") << false;
    QTest::newRow("silent stays hidden") << QStringList{"--silent", "--x"} << QByteArray("--silent") << false;
    QTest::newRow("autostart shows") << QStringList{"--autostart"} << QByteArray("--autostart") << true;
    QTest::newRow("silent in second place shows")
        << QStringList{"Other", "--silent"} << QByteArray("other") << true;
    QTest::newRow("application options are taken out first")
        << QStringList{"-platform", "xcb", "--SILENT"} << QByteArray("--silent") << false;
    QTest::newRow("empty first argument shows") << QStringList{"", "--silent"} << QByteArray("") << true;
}

void ShellEndToEndTest::startMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, logged);
    QFETCH(bool, shown);
    App *app = startApp(arguments);
    QVERIFY(waitForOutput(app, "startMinimized " + logged + "\n"));
    if (shown) {
        QVERIFY(waitForMainWindow(app) != XCB_WINDOW_NONE);
        return;
    }
    // The start rule has run (it logs first); a window shown by it would be mapped by now.
    QTest::qWait(1500);
    QCOMPARE(app->process.state(), QProcess::Running);
    QCOMPARE(m_x->viewableWindowsOf(app->process.processId()), QList<xcb_window_t>());
}

void ShellEndToEndTest::secondStartBringsFirstForward_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("silent") << QStringList{"--silent"};
    QTest::newRow("quotes and backslashes") << QStringList{R"(a"b\c)", "two words"};
}

void ShellEndToEndTest::secondStartBringsFirstForward()
{
    QFETCH(QStringList, arguments);
    App *first = startApp({"--silent"});
    QVERIFY(waitForOutput(first, "startMinimized --silent\n"));
    const xcb_window_t cover = m_x->createCover(QRect(0, 0, 1280, 800));
    QCOMPARE(m_x->inputFocus(), cover);

    App *second = startApp(arguments);
    QVERIFY(waitForExit(second));
    QCOMPARE(second->process.exitCode(), 0);
    // No engine: nothing of the user interface ran in the second process.
    QVERIFY2(!second->output.contains("startMinimized"), second->output.constData());
    QVERIFY2(!second->output.contains("qml:"), second->output.constData());

    QVERIFY(waitForOutput(first, "showMainWindow() called - window restored"));
    const xcb_window_t window = waitForMainWindow(first);
    QVERIFY(window != XCB_WINDOW_NONE);
    const QList<xcb_window_t> order = m_x->stackingOrder();
    QVERIFY(order.indexOf(window) > order.indexOf(cover));       // raised above the cover
    QTRY_COMPARE_WITH_TIMEOUT(m_x->inputFocus(), window, 10000); // active
    QTRY_COMPARE_WITH_TIMEOUT(m_x->grab(window).pixel(20, 400), qRgb(0x09, 0x0b, 0x19), 10000);
    saveScreenshot(window, "brought-forward");
    QCOMPARE(first->count("showMainWindow() called"), 1);
}

void ShellEndToEndTest::secondStartWithoutServerGivesUp()
{
    // An instance between its check and its hand-over server: the segment is held, nobody listens.
    // (The guard's own check takes a segment that a killed program left under the same key in its stride.)
    SingleInstance holder;
    QVERIFY(!holder.isAlreadyRunning());
    QElapsedTimer timer;
    timer.start();
    App *second = startApp({"--autostart"});
    QVERIFY(waitForExit(second));
    QCOMPARE(second->process.exitCode(), 0);
    QVERIFY2(timer.elapsed() < 2000 + 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!second->output.contains("startMinimized"));
    SingleInstance third;
    QVERIFY(third.isAlreadyRunning()); // the holder's segment is left as it was
}

void ShellEndToEndTest::quitRunsTurnOffHookWhileEngineAlive()
{
    App *app = startApp({});
    const xcb_window_t window = waitForMainWindow(app);
    QVERIFY(window != XCB_WINDOW_NONE);
    QCOMPARE(app->count("devTurnOffSignal"), 0);
    // Closing the last window quits; the hook reaches the UI manager, whose QML handler still runs.
    m_x->requestClose(window);
    QVERIFY(waitForExit(app));
    QCOMPARE(app->process.exitCode(), 0);
    QCOMPARE(app->count("qml: devTurnOffSignal\n"), 1);
}

void ShellEndToEndTest::terminationSignalQuitsInOrder_data()
{
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("kill (SIGTERM)") << QList<int>{SIGTERM} << QByteArrayList{"SIGTERM"} << true;
    QTest::newRow("hang-up (SIGHUP)") << QList<int>{SIGHUP} << QByteArrayList{"SIGHUP"} << true;
    QTest::newRow("Ctrl+C (SIGINT)") << QList<int>{SIGINT} << QByteArrayList{"SIGINT"} << true;
    // A logout's SIGTERM and SIGHUP come back to back, delivered in either order: the first quits,
    // the second leaves the quit to finish. (A second Ctrl+C ends the program at once: tst_e2e_quit.)
    QTest::newRow("logout (SIGTERM, then SIGHUP at once)")
        << QList<int>{SIGTERM, SIGHUP} << QByteArrayList{"SIGTERM", "SIGHUP"} << true;
    QTest::newRow("logout (SIGHUP, then SIGTERM at once)")
        << QList<int>{SIGHUP, SIGTERM} << QByteArrayList{"SIGTERM", "SIGHUP"} << true;
    // As soon as the start mode is logged the window is still loading; the quit waits for the loop.
    QTest::newRow("SIGTERM while starting") << QList<int>{SIGTERM} << QByteArrayList{"SIGTERM"} << false;
}

void ShellEndToEndTest::terminationSignalQuitsInOrder()
{
    QFETCH(QList<int>, sent);
    QFETCH(QByteArrayList, names);
    QFETCH(bool, windowShown);
    App *app = startApp({});
    if (windowShown)
        QVERIFY(waitForMainWindow(app) != XCB_WINDOW_NONE);
    else
        QVERIFY(waitForOutput(app, "startMinimized \n"));
    QCOMPARE(app->count("devTurnOffSignal"), 0);
    for (int signal : sent)
        QCOMPARE(::kill(pid_t(app->process.processId()), signal), 0);
    QVERIFY(waitForExit(app)); // a normal exit: not ended by a signal
    QCOMPARE(app->process.exitCode(), 0);
    QCOMPARE(app->count("quit on "), 1);
    const bool named = std::any_of(names.cbegin(), names.cend(), [app](const QByteArray &name) {
        return app->count("quit on " + name + "\n") == 1;
    });
    QVERIFY2(named, app->output.constData());
    QCOMPARE(app->count("qml: devTurnOffSignal\n"), 1);
}

void ShellEndToEndTest::ignoredHangupStaysIgnored()
{
    // Started with hang-ups ignored (nohup): a hang-up leaves the program running.
    App *app = new App;
    m_apps.append(app);
    app->process.setProcessEnvironment(m_env);
    app->process.setProcessChannelMode(QProcess::MergedChannels);
    app->process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    app->process.start(QStringLiteral(HALVARUNE_APP), {});
    QVERIFY(waitForMainWindow(app) != XCB_WINDOW_NONE);
    QCOMPARE(::kill(pid_t(app->process.processId()), SIGHUP), 0);
    QVERIFY(!app->process.waitForFinished(1500));
    QCOMPARE(app->count("devTurnOffSignal"), 0);
    // Other signals are still taken.
    QCOMPARE(::kill(pid_t(app->process.processId()), SIGTERM), 0);
    QVERIFY(waitForExit(app));
    QCOMPARE(app->process.exitCode(), 0);
    QCOMPARE(app->count("qml: devTurnOffSignal\n"), 1);
}

void ShellEndToEndTest::hangingStartEndsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("kill (SIGTERM)") << int(SIGTERM);
    QTest::newRow("Ctrl+C (SIGINT)") << int(SIGINT);
}

void ShellEndToEndTest::hangingStartEndsOnSignal()
{
    // An X display that takes the connection and never answers: the start hangs before the window,
    // and a quit signal must still end it.
    QFETCH(int, signal);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    QString socketPath;
    int number = 4800;
    for (; number < 4900; ++number) {
        socketPath = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            break;
    }
    QVERIFY(number < 4900);
    const auto removeSocket = qScopeGuard([socketPath] { QFile::remove(socketPath); });
    QCOMPARE(::listen(listener, 4), 0);
    m_env.insert("DISPLAY", QStringLiteral(":%1").arg(number));
    m_env.remove("WAYLAND_DISPLAY");
    App *app = startApp({});

    pollfd waiting = {listener, POLLIN, 0};
    QCOMPARE(::poll(&waiting, 1, 20000), 1);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    QVERIFY(connection >= 0);
    const auto closeConnection = qScopeGuard([connection] { ::close(connection); });
    QThread::msleep(300); // well into its wait for the server's answer
    QCOMPARE(app->process.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(app->process.processId()), signal), 0);
    QVERIFY2(app->process.waitForFinished(5000), "the start still hangs");
    // Ended by the signal itself: there was nothing to quit in order yet.
    QCOMPARE(app->process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(app->process.exitCode(), signal);
}

void ShellEndToEndTest::closedOutputPipeLeavesQuitInOrder()
{
    // Started with its output on a pipe whose reader has gone: its log lines go nowhere, and the
    // program runs, and quits on a signal, as it would otherwise.
    int ends[2] = {-1, -1};
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    App *app = new App;
    m_apps.append(app);
    app->process.setProcessEnvironment(m_env);
    const int writeEnd = ends[1];
    app->process.setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::dup2(writeEnd, STDERR_FILENO);
    });
    app->process.start(QStringLiteral(HALVARUNE_APP), {});
    ::close(writeEnd);
    QVERIFY(waitForMainWindow(app) != XCB_WINDOW_NONE);
    QCOMPARE(::kill(pid_t(app->process.processId()), SIGTERM), 0); // "quit on SIGTERM" and more
    QVERIFY(app->process.waitForFinished(20000));
    QCOMPARE(app->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->process.exitCode(), 0);
}

void ShellEndToEndTest::qmlLoadFailureExitsMinusOne()
{
    // The program, installed where Qt's QML modules cannot be found.
    const QString folder = m_home->path() + "/broken";
    QVERIFY(QDir().mkpath(folder + "/noqml"));
    QVERIFY(QFile::copy(QStringLiteral(HALVARUNE_APP), folder + "/Halvarune"));
    QFile conf(folder + "/qt.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[Paths]\nPrefix=" + QLibraryInfo::path(QLibraryInfo::PrefixPath).toUtf8() +
               "\nPlugins=" + QLibraryInfo::path(QLibraryInfo::PluginsPath).toUtf8() +
               "\nQml2Imports=" + (folder + "/noqml").toUtf8() + "\n");
    conf.close();
    App *app = startApp({}, folder + "/Halvarune");
    QVERIFY(waitForExit(app));
    QCOMPARE(app->process.exitCode(), 255); // -1 as an exit status
    QVERIFY2(!app->output.contains("startMinimized"), app->output.constData());
}

void ShellEndToEndTest::noDisplayIsSaidInOneLine_data()
{
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("arguments");
    const QStringList none{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QTest::newRow("no display at all") << none << QStringList() << QStringList();
    QTest::newRow("X display nobody serves")
        << QStringList{"WAYLAND_DISPLAY"} << QStringList{"DISPLAY=:4711", "QT_QPA_PLATFORM=xcb"}
        << QStringList();
    QTest::newRow("Wayland display that is not there")
        << none << QStringList{"WAYLAND_DISPLAY=halvarune-nowhere"} << QStringList();
    QTest::newRow("X named on the command line, no display")
        << none << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{"-platform", "xcb", "--silent"};
}

void ShellEndToEndTest::noDisplayIsSaidInOneLine()
{
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QFETCH(QStringList, arguments);
    QVERIFY(!QFileInfo::exists("/tmp/.X11-unix/X4711"));
    for (const QString &name : unset)
        m_env.remove(name);
    for (const QString &pair : set)
        m_env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    App *app = startApp(arguments);
    QVERIFY(waitForExit(app));
    QCOMPARE(app->process.exitCode(), 1);
    const QByteArray said = app->output.trimmed();
    QVERIFY2(said.startsWith("Halvarune needs a graphical session") && !said.contains('\n'),
             said.constData());
    QVERIFY2(!said.contains("Reinstalling"), said.constData());
}

void ShellEndToEndTest::headlessPlatformNeedsNoDisplay()
{
    // A platform that draws nowhere (as the tests' own) is not held to having a display.
    m_env.remove("DISPLAY");
    m_env.remove("WAYLAND_DISPLAY");
    m_env.insert("QT_QPA_PLATFORM", "offscreen");
    App *app = startApp({"--silent"});
    QVERIFY(waitForOutput(app, "startMinimized --silent\n"));
    QCOMPARE(app->process.state(), QProcess::Running);
}

void ShellEndToEndTest::killedInstanceLeavesWayForNext()
{
    App *first = startApp({});
    QVERIFY(waitForMainWindow(first) != XCB_WINDOW_NONE);
    first->process.kill(); // SIGKILL: no chance to release the segment
    QVERIFY(first->process.waitForFinished(5000));

    App *next = startApp({"--silent"});
    QVERIFY(waitForOutput(next, "startMinimized --silent\n"));
    App *third = startApp({});
    QVERIFY(waitForExit(third));
    QCOMPARE(third->process.exitCode(), 0);
    QVERIFY(waitForOutput(next, "showMainWindow() called - window restored"));
    QVERIFY(waitForMainWindow(next) != XCB_WINDOW_NONE);
}

void ShellEndToEndTest::instanceNamesAreTheUsersOwn()
{
    // No temporary folder chosen: the shared /tmp would make one user's instance stop every other
    // user's; the segment and the socket go to the user's own runtime folder instead.
    m_env.remove("TMPDIR");
    App *first = startApp({"--silent"});
    QVERIFY(waitForOutput(first, "startMinimized --silent\n"));
    QVERIFY(QFileInfo::exists(m_home->path() + "/Vsudrchyc_PSS_Gbplcl_3872"));
    QVERIFY(!QDir(m_home->path()).entryList({"qipc_sharedmemory_*"}, QDir::Files).isEmpty());
    App *second = startApp({});
    QVERIFY(waitForExit(second));
    QCOMPARE(second->process.exitCode(), 0);
    QVERIFY(waitForOutput(first, "showMainWindow() called - window restored"));
    QVERIFY(waitForMainWindow(first) != XCB_WINDOW_NONE);
}

void ShellEndToEndTest::trayIconBringsHiddenWindowBack()
{
    // A desktop whose notification area is an XEmbed tray: the icon is a small window of the program.
    m_x->becomeTrayOwner();
    App *app = startApp({"--silent"});
    QVERIFY(waitForOutput(app, "startMinimized --silent\n"));
    const xcb_window_t icon = dockTrayIcon(app);
    QVERIFY(icon != XCB_WINDOW_NONE);
    QCOMPARE(m_x->viewableWindowsOf(app->process.processId()), QList<xcb_window_t>()); // window still hidden
    m_x->click(icon, QPoint(5, 5));
    QVERIFY(waitForOutput(app, "托盘点击: 2"));
    QVERIFY(waitForMainWindow(app) != XCB_WINDOW_NONE);
    QCOMPARE(app->process.state(), QProcess::Running);
}

void ShellEndToEndTest::closingLastWindowQuitsWithTrayIconShown()
{
    // The docked icon is a window of the program too; it must not keep the program alive once the
    // last real window is closed.
    m_x->becomeTrayOwner();
    App *app = startApp({});
    const xcb_window_t window = waitForMainWindow(app);
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(dockTrayIcon(app) != XCB_WINDOW_NONE);
    m_x->requestClose(window);
    QVERIFY(waitForExit(app));
    QCOMPARE(app->process.exitCode(), 0);
    QCOMPARE(app->count("qml: devTurnOffSignal\n"), 1);
}

QTEST_MAIN(ShellEndToEndTest)
#include "tst_shell_e2e.moc"
