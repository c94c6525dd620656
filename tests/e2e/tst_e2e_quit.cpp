#include "AppSession.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString kUuid = QStringLiteral("HVR-A1B2C3D4E5F60001");
const QString kPath = QStringLiteral("/dev/hidraw-quit-1");

constexpr quint64 bitOf(int signal)
{
    return quint64(1) << (signal - 1);
}
constexpr quint64 kQuitSignals = bitOf(SIGTERM) | bitOf(SIGHUP) | bitOf(SIGINT);

struct ThreadSignals
{
    QByteArray name;
    quint64 blocked = 0; // of the quit signals
};

// Each thread of a process by its id: its name and which of the quit signals it blocks.
QMap<qint64, ThreadSignals> quitSignalsBlocked(qint64 pid)
{
    QMap<qint64, ThreadSignals> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // the thread has ended meanwhile
        ThreadSignals thread;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                thread.name = line.mid(5).trimmed();
            else if (line.startsWith("SigBlk:"))
                thread.blocked = line.mid(7).trimmed().toULongLong(nullptr, 16) & kQuitSignals;
        }
        threads.insert(task.toLongLong(), thread);
    }
    return threads;
}

} // namespace

// Every way out is a quit: a logout, `kill` or Ctrl+C ends the program as its window does, so the
// quit hook asks the device cards to switch their devices off and what was just stored reaches the
// settings file.
class QuitTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void signalQuitsInOrder_data();
    void signalQuitsInOrder();
    void signalSwitchesDevicesOff_data();
    void signalSwitchesDevicesOff();
    void logoutWhileDevicesReadSwitchesEveryDeviceOff();
    void signalDuringQuitThatHangs_data();
    void signalDuringQuitThatHangs();

private:
    std::unique_ptr<AppSession> m_app;
};

void QuitTest::init()
{
    QString error;
    m_app = AppSession::create(AppSession::devicesAndCloud(), &error);
    QVERIFY2(m_app, qPrintable(error));
}

void QuitTest::cleanup()
{
    if (m_app)
        m_app->devices().setStopped(false);
    m_app.reset();
}

void QuitTest::signalQuitsInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("kill (SIGTERM)") << int(SIGTERM);
    QTest::newRow("hang-up (SIGHUP)") << int(SIGHUP);
    QTest::newRow("Ctrl+C (SIGINT)") << int(SIGINT);
}

void QuitTest::signalQuitsInOrder()
{
    QFETCH(int, signal);
    QVERIFY(m_app->start());
    const xcb_window_t window = m_app->mainWindow();
    QVERIFY(window != XCB_WINDOW_NONE);
    m_app->shot(window, "quit-started");
    // The title bar's settings button, then "Shut down all devices when exiting".
    m_app->x().click(window, {1019, 31});
    m_app->shot(window, "quit-settings-open");
    m_app->x().click(window, {977, 348});
    QVERIFY(m_app->waitForOutput("qml: turnOffDev: true\n"));
    // At once: the storage writes a change only after a short delay, so only the quit writes it now.
    m_app->sendSignal(signal);
    QVERIFY(m_app->waitForExit());
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    QCOMPARE(m_app->count("qml: devTurnOffSignal\n"), 1);
    const QVariantMap platform = m_app->storedDevices("platform").value("platform").toMap();
    QCOMPARE(platform.value("turnOffDev"), QVariant(true));
}

void QuitTest::signalSwitchesDevicesOff_data()
{
    signalQuitsInOrder_data();
}

// A device switched on at start by its card is switched off again by a signal's quit.
void QuitTest::signalSwitchesDevicesOff()
{
    QFETCH(int, signal);
    const QString &uuid = kUuid;
    const QString &path = kPath;
    m_app->storeSwitchedOnDevice(uuid, path);
    QVERIFY(
        !m_app->devices()
             .addDevice({{"uuid", uuid}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}}, path)
             .isEmpty());
    // The last power data point the device received: -1 before any.
    const auto power = [this, &path] { return m_app->devices().lastNumber(path, 20, 1); };

    QVERIFY(m_app->start());
    // Its card exists once it has switched the device on.
    QVERIFY(AppSession::waitFor([&] { return power() == 1; }));
    m_app->sendSignal(signal);
    QVERIFY(m_app->waitForExit());
    QCOMPARE(m_app->exitCode(), 0);
    QCOMPARE(power(), 0);
}

// A logout sends SIGTERM and SIGHUP back to back. The second may come before the first has been taken,
// and a process's signal then goes to another of its threads: on a device's read thread it would cut
// the read short, the device would be dropped and miss its switch-off. Every thread holds them back
// (one of them waits for them), so every device is switched off, run after run.
void QuitTest::logoutWhileDevicesReadSwitchesEveryDeviceOff()
{
    constexpr int kDevices = 4;
    constexpr int kRuns = 8;
    QMap<QString, QString> paths;
    for (int i = 1; i <= kDevices; ++i) {
        const QString uuid = QStringLiteral("HVR-A1B2C3D4E5F6010%1").arg(i);
        const QString path = QStringLiteral("/dev/hidraw-logout-%1").arg(i);
        paths.insert(uuid, path);
        QVERIFY(
            !m_app->devices()
                 .addDevice({{"uuid", uuid}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}},
                            path)
                 .isEmpty());
    }
    const auto powers = [this, &paths] {
        QList<qint64> values;
        for (const QString &path : paths)
            values.append(m_app->devices().lastNumber(path, 20, 1));
        return values;
    };
    const QList<qint64> allOn(kDevices, 1);
    const QList<qint64> allOff(kDevices, 0);

    for (int run = 1; run <= kRuns; ++run) {
        m_app->storeSwitchedOnDevices(paths);
        QVERIFY(m_app->start());
        // Every card exists once it has switched its device on; each device's thread reads on.
        QVERIFY2(AppSession::waitFor([&] { return powers() == allOn; }), qPrintable(QString::number(run)));
        // The thread that waits for them has them open only while it waits.
        const QMap<qint64, ThreadSignals> threads = quitSignalsBlocked(m_app->pid());
        QVERIFY(threads.size() > kDevices);
        int waiting = 0;
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            if (it->name == "quit signals") {
                ++waiting;
                continue;
            }
            QVERIFY2(it->blocked == kQuitSignals,
                     qPrintable(QStringLiteral("run %1, thread %2 (%3) blocks %4 of the quit signals")
                                    .arg(run)
                                    .arg(it.key())
                                    .arg(QString::fromUtf8(it->name))
                                    .arg(it->blocked, 0, 16)));
        }
        QCOMPARE(waiting, 1);

        m_app->sendSignal(SIGTERM);
        m_app->sendSignal(SIGHUP);
        QVERIFY(m_app->waitForExit());
        QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->exitCode(), 0);
        QVERIFY2(powers() == allOff, qPrintable(QStringLiteral("run %1").arg(run)));
        QCOMPARE(m_app->count("hid read error!!!"), 0);
    }
}

void QuitTest::signalDuringQuitThatHangs_data()
{
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("later");
    QTest::addColumn<int>("endingSignal");
    // The second of a logout's pair leaves the quit to finish, as does a repeated SIGTERM.
    QTest::newRow("logout (SIGTERM, then SIGHUP at once)") << QList<int>{SIGTERM, SIGHUP} << 0 << 0 << 0;
    QTest::newRow("SIGTERM again within 5 s") << QList<int>{SIGTERM} << 0 << int(SIGTERM) << 0;
    // Ctrl+C again, or any of them once the quit has hung for more than 5 s, ends it as by default.
    QTest::newRow("Ctrl+C twice") << QList<int>{SIGINT} << 0 << int(SIGINT) << int(SIGINT);
    QTest::newRow("Ctrl+C after SIGTERM") << QList<int>{SIGTERM} << 0 << int(SIGINT) << int(SIGINT);
    QTest::newRow("SIGTERM again after 6 s") << QList<int>{SIGTERM} << 6000 << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("SIGHUP after 6 s") << QList<int>{SIGTERM} << 6000 << int(SIGHUP) << int(SIGHUP);
}

// The quit hangs: the device bus stops answering (the emulator is stopped), so the device's switch-off
// never gets written and the program waits for it on its way out.
void QuitTest::signalDuringQuitThatHangs()
{
    QFETCH(QList<int>, first);
    QFETCH(int, pauseMs);
    QFETCH(int, later);
    QFETCH(int, endingSignal);
    m_app->storeSwitchedOnDevice(kUuid, kPath);
    QVERIFY(!m_app->devices()
                 .addDevice({{"uuid", kUuid}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}},
                            kPath)
                 .isEmpty());
    QVERIFY(m_app->start());
    QVERIFY(AppSession::waitFor([this] { return m_app->devices().lastNumber(kPath, 20, 1) == 1; }));

    QVERIFY(m_app->devices().setStopped(true));
    for (int signal : first)
        m_app->sendSignal(signal);
    // Written once the first signal has been taken, so any later one comes after it, by the pause at least.
    QVERIFY(m_app->waitForOutput("quit on "));
    if (pauseMs > 0)
        QTest::qWait(pauseMs);
    if (later != 0)
        m_app->sendSignal(later);

    if (endingSignal != 0) {
        QVERIFY(m_app->waitForExit());
        QCOMPARE(m_app->exitStatus(), QProcess::CrashExit);
        QCOMPARE(m_app->exitCode(), endingSignal); // the signal that ended it
        return;
    }
    // Still waiting for the bus; once it answers, the quit ends as usual and the device is off.
    QVERIFY(!m_app->waitForExit(2000));
    QVERIFY(m_app->devices().setStopped(false));
    QVERIFY(m_app->waitForExit());
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    QCOMPARE(m_app->devices().lastNumber(kPath, 20, 1), 0);
}

QTEST_MAIN(QuitTest)
#include "tst_e2e_quit.moc"
