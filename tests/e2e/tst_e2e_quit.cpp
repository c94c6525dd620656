#include "AppSession.h"

#include <QtTest>

#include <csignal>
#include <memory>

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
    const QString uuid = QStringLiteral("HVR-A1B2C3D4E5F60001");
    const QString path = QStringLiteral("/dev/hidraw-quit-1");
    m_app->storeSwitchedOnDevice(uuid, path);
    QVERIFY(!m_app->devices()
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

QTEST_MAIN(QuitTest)
#include "tst_e2e_quit.moc"
