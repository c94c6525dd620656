#include "AppSession.h"
#include "HomeGrid.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

using namespace homegrid;

namespace {

const QJsonObject kStrip{
    {"uuid", "HVR-A1B2C3D4E5F60001"}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0.3"}, {"sub_ver", "1"}};
const QJsonObject kBar{
    {"uuid", "HVR-A1B2C3D4E5F60002"}, {"pid", "hvr-bar-02"}, {"mcu_ver", "2.1.0"}, {"sub_ver", "1"}};
const QString kStripArchive = QStringLiteral("/files/sample-panel.zip");

// The page's cards and the sample panel, by their fills.
constexpr QRgb kLoadingCard = qRgb(0x02, 0x06, 0x17);
constexpr QRgb kErrorCard = qRgb(0x1e, 0x1b, 0x4b);
constexpr QRgb kPanelSwitchOff = qRgb(0x31, 0x35, 0x44);
// The loading card's busy indicator turns for as long as it shows.
const QRect kSpinner(590 - 40, 74 + 313 - 90 + 20, 80, 80);

} // namespace

// The plugin page in the real program: a click on a device's card, the sample plugin downloaded from
// the cloud stand-in, unpacked and preloaded, its panel driving the emulated device.
class PluginPageTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void onlineCardOpensThePanelThatDrivesTheDevice();
    void offlineCardOpensNothing();
    void slowTransferTimesOutAndThePanelStillComes();
    void retryAfterTimeOutStartsANewTransfer();
    void brokenArchiveFailsTheLoad();
    void moduleThatDoesNotResolveFailsTheShell();
    void twoModelsInOneRun();

private:
    // The light strip plugged in, the program started and its card drawn.
    xcb_window_t startWithStrip();
    // The light strip's card clicked, its archive answered as scripted (normally when empty).
    xcb_window_t openStripPage(const QJsonArray &answers = {});
    bool panelShown(xcb_window_t window) { return showsColour(*m_app, window, kPanelSwitchOff, kPage); }
    bool errorCardShown(xcb_window_t window) { return showsColour(*m_app, window, kErrorCard, kPage); }
    // The home button, then the home page once its transition is over (the page stack takes no
    // input while it moves).
    void goHome(xcb_window_t window)
    {
        m_app->x().click(window, kHomeButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panelShown(window), AppSession::kWait);
        m_app->shot(window, QStringLiteral("plugin-page-back-home"));
    }

    std::unique_ptr<AppSession> m_app;
    QStringList m_paths;
};

void PluginPageTest::init()
{
    QString error;
    m_app = AppSession::create(AppSession::devicesAndCloud(), &error);
    QVERIFY2(m_app, qPrintable(error));
    m_paths.clear();
}

void PluginPageTest::cleanup()
{
    m_app.reset();
}

xcb_window_t PluginPageTest::startWithStrip()
{
    m_paths << m_app->devices().addDevice(kStrip);
    if (!m_app->start())
        return XCB_WINDOW_NONE;
    const xcb_window_t window = m_app->mainWindow();
    return waitForCard(*m_app, QStringLiteral("Halvarune Light Strip")) ? window : XCB_WINDOW_NONE;
}

xcb_window_t PluginPageTest::openStripPage(const QJsonArray &answers)
{
    if (!answers.isEmpty())
        m_app->cloud().control(kStripArchive, answers);
    const xcb_window_t window = startWithStrip();
    if (window != XCB_WINDOW_NONE)
        m_app->x().click(window, cardCentre(0));
    return window;
}

void PluginPageTest::onlineCardOpensThePanelThatDrivesTheDevice()
{
    const xcb_window_t window = openStripPage();
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("qml: Panel page activated, productId = hvr-strip-01\n"));
    QVERIFY(m_app->waitForOutput("qml: PanelShell loaded successfully\n"));
    QVERIFY(m_app->output().contains(QStringLiteral("qml: DLL loaded: %1/panelplugin.so\n")
                                         .arg(pluginDir(*m_app, "hvr-strip-01"))
                                         .toUtf8()));
    QCOMPARE(storeFiles(*m_app, "hvr-strip-01"),
             (QStringList{QStringLiteral(".meta.json"), QStringLiteral("panelplugin.so"),
                          QStringLiteral("qmldir")}));
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(window), AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "plugin-page-shown");

    // A click in the plugin reaches the device: data point 20, boolean, on.
    const QPoint button = findColour(m_app->x().grab(window), kPanelSwitchOff, kPage);
    m_app->devices().clearFrames(m_paths.first());
    m_app->x().click(window, button + QPoint(20, 10));
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->devices().frames(m_paths.first(), 0x06).isEmpty(), AppSession::kWait);
    const QList<DataPoint> points = m_app->devices().frames(m_paths.first(), 0x06).first().dataPoints();
    QCOMPARE(points.size(), 1);
    QCOMPARE(points.first().id, 20);
    QCOMPARE(points.first().type, 1);
    QCOMPARE(points.first().number(), 1u);

    // Home, and the card again: the plugin is found unchanged, nothing is downloaded again.
    goHome(window);
    m_app->x().click(window, cardCentre(0));
    QVERIFY(m_app->waitForOutput("qml: PanelPluginLoader: Cache hit → reuse instantly\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_app->count("qml: PanelShell loaded successfully\n"), 2, AppSession::kWait);
    QCOMPARE(m_app->cloud().requestCount(kStripArchive), 1);
    QCOMPARE(m_app->count("qml: PanelPluginLoader: Downloading: "), 1);
}

void PluginPageTest::offlineCardOpensNothing()
{
    const xcb_window_t window = startWithStrip();
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->devices().unplug(m_paths.first()));
    QVERIFY(m_app->waitForOutput(QStringLiteral("设备已移除，剩余 0").toUtf8()));
    m_app->x().click(window, cardCentre(0));
    // Long past the push transition: still the home page, with the card offline.
    QTest::qWait(3000);
    QCOMPARE(m_app->count("Panel page activated"), 0);
    QCOMPARE(m_app->cloud().requestCount(kStripArchive), 0);
    VERIFY_SHOT(*m_app, window, "plugin-offline-card-clicked");
}

// The page's own 30 s: a time-out on the card while the transfer goes on, then the panel.
void PluginPageTest::slowTransferTimesOutAndThePanelStillComes()
{
    const xcb_window_t window = openStripPage({QJsonObject{{"delay", 45000}}});
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("qml: Panel page activated, productId = hvr-strip-01\n"));
    QElapsedTimer sinceActivation;
    sinceActivation.start();
    QTRY_VERIFY_WITH_TIMEOUT(showsColour(*m_app, window, kLoadingCard, kPage), AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "plugin-page-loading", {kSpinner});

    // 30 s after activation; both ends are seen through polling, hence the margin.
    QVERIFY(AppSession::waitFor([&] { return errorCardShown(window); }, 40000));
    QVERIFY2(sinceActivation.elapsed() >= 25000, qPrintable(QString::number(sinceActivation.elapsed())));
    QCOMPARE(m_app->count("PanelShell loaded successfully"), 0);
    VERIFY_SHOT(*m_app, window, "plugin-page-timeout");

    QVERIFY(m_app->waitForOutput("qml: PanelShell loaded successfully\n", 40000));
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(window), AppSession::kWait);
    QVERIFY(!errorCardShown(window));
    QCOMPARE(m_app->cloud().requestCount(kStripArchive), 1);
}

void PluginPageTest::retryAfterTimeOutStartsANewTransfer()
{
    const xcb_window_t window = openStripPage({QJsonObject{{"hang", 1}}});
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(AppSession::waitFor([&] { return errorCardShown(window); }, 45000));

    // "Retry" sits at the bottom of the error card.
    const QPoint retry =
        findColour(m_app->x().grab(window), qRgb(0xef, 0x44, 0x44), QRect(430, 440, 320, 60));
    QVERIFY(!retry.isNull());
    m_app->x().click(window, retry + QPoint(20, 10));
    QTRY_COMPARE_WITH_TIMEOUT(m_app->count("qml: PanelPluginLoader: Downloading: "), 2, AppSession::kWait);
    QVERIFY(m_app->waitForOutput("qml: PanelShell loaded successfully\n"));
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(window), AppSession::kWait);
    QVERIFY(!errorCardShown(window));
    QCOMPARE(m_app->cloud().requestCount(kStripArchive), 2);
}

void PluginPageTest::brokenArchiveFailsTheLoad()
{
    const xcb_window_t window = openStripPage({QJsonObject{{"notzip", 1}}});
    QVERIFY(window != XCB_WINDOW_NONE);
    // unzip's own words, on the same log line.
    const auto failureLine = [this] {
        const QByteArray output = m_app->output();
        const qsizetype start = output.indexOf("PanelPluginLoader ERROR: Unzip failed: ");
        const qsizetype end = start < 0 ? -1 : output.indexOf('\n', start);
        return end < 0 ? QByteArray() : output.mid(start, end - start);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!failureLine().isEmpty(), AppSession::kWait);
    QVERIFY2(failureLine().contains("End-of-central-directory signature not found."),
             failureLine().constData());
    QTRY_VERIFY_WITH_TIMEOUT(errorCardShown(window), AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "plugin-page-error");
    // The store as the loader left it: the archive saved, nothing unpacked.
    QCOMPARE(storeFiles(*m_app, "hvr-strip-01"), QStringList());
    QFile archive(m_app->home() + QStringLiteral("/data/Halvarune/Halvarune/downloads/sample-panel.zip"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(archive.readAll().startsWith("this is not a zip archive"));
}

void PluginPageTest::moduleThatDoesNotResolveFailsTheShell()
{
    const xcb_window_t window =
        openStripPage({QJsonObject{{"redirect", "{base}/files/sample-panel-nomodule.zip"}}});
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("qml: Failed to load PanelShell\n"));
    QTRY_VERIFY_WITH_TIMEOUT(errorCardShown(window), AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "plugin-page-shell-failed");
    QCOMPARE(storeFiles(*m_app, "hvr-strip-01"),
             (QStringList{QStringLiteral(".meta.json"), QStringLiteral("panelplugin.so"),
                          QStringLiteral("qmldir")}));
    QVERIFY(m_app->isRunning());
}

// Two models, two archives, one run: the second page hosts the module the run has, for its own device.
void PluginPageTest::twoModelsInOneRun()
{
    // One after the other, so that the cards stand in this order.
    const xcb_window_t window = startWithStrip();
    QVERIFY(window != XCB_WINDOW_NONE);
    m_paths << m_app->devices().addDevice(kBar);
    QVERIFY(waitForCard(*m_app, QStringLiteral("Halvarune Light Bar")));
    m_app->x().click(window, cardCentre(0));
    QVERIFY(m_app->waitForOutput("qml: PanelShell loaded successfully\n"));
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(window), AppSession::kWait);
    goHome(window);
    m_app->x().click(window, cardCentre(1));
    QVERIFY(m_app->waitForOutput("qml: Panel page activated, productId = hvr-bar-02\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_app->count("qml: PanelShell loaded successfully\n"), 2, AppSession::kWait);
    QVERIFY(m_app->output().contains(QStringLiteral("qml: DLL loaded: %1/panelplugin.so\n")
                                         .arg(pluginDir(*m_app, "hvr-bar-02"))
                                         .toUtf8()));
    QCOMPARE(m_app->cloud().requestCount(QStringLiteral("/files/sample-panel-bar.zip")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(window), AppSession::kWait);
    VERIFY_SHOT(*m_app, window, "plugin-page-second-model");

    // The panel drives the second device.
    const QPoint button = findColour(m_app->x().grab(window), kPanelSwitchOff, kPage);
    m_app->x().click(window, button + QPoint(20, 10));
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->devices().frames(m_paths.at(1), 0x06).isEmpty(), AppSession::kWait);
    QVERIFY(m_app->devices().frames(m_paths.at(0), 0x06).isEmpty());
    QVERIFY(m_app->isRunning());
}

QTEST_MAIN(PluginPageTest)
#include "tst_e2e_plugin.moc"
