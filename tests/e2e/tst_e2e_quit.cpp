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

private:
    std::unique_ptr<AppSession> m_app;
};

void QuitTest::init()
{
    m_app = std::make_unique<AppSession>();
    QString error;
    QVERIFY2(m_app->setUp(&error), qPrintable(error));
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

QTEST_MAIN(QuitTest)
#include "tst_e2e_quit.moc"
