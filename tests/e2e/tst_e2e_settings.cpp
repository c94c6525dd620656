#include "AppSession.h"
#include "ScreenshotCompare.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// The settings popup driven as a user drives it: each choice is stored and takes effect, the cache is
// cleared after a confirmation, the help entries open and close, the website link goes to the
// system's handler, and the popup itself opens, stays and closes as it should.
class SettingsTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void languageSwitchesEveryText();
    void sameAsSystemFollowsTheSystem();
    void startWithSystemWritesTheEntry();
    void switchesStoreTheirState();
    void closeBehaviourAppliesAtNextPress();
    void clearCacheAfterConfirmation();
    void helpEntriesOpenOnTheirOwn();
    void websiteLinkGoesToSystemHandler();
    void popupClosesOnlyOnPressOutside();

private:
    xcb_window_t startAndOpen();
    void pick(const QPoint &box, int row);
    QVariant stored(const QString &key);
    void waitSettled();

    std::unique_ptr<AppSession> m_app;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

namespace {

// In the main window's coordinates: the 890 x 500 popup is centred in the 1180 x 700 window.
const QPoint kSettingsButton(1020, 32);
const QPoint kConfigurationTab(255, 165);
const QPoint kHelpTab(255, 225);
const QPoint kAboutTab(255, 285);
const QPoint kLanguageBox(868, 145);
const QPoint kTurnOnSwitch(978, 281);
const QPoint kTurnOffSwitch(978, 349);
const QPoint kAutoStartBox(868, 417);
const QPoint kClearCacheButton(948, 485);
// The cache size it shows depends on what this run has written so far; shots leave it out unless
// they are about it.
const QList<QRect> kCacheCaption{QRect(884, 466, 128, 38)};
// The confirmation's mark and glowing rings pulse for as long as it is open.
const QList<QRect> kConfirmPulse{QRect(884, 466, 128, 38), QRect(555, 245, 70, 80),
                                 QRect(348, 208, 484, 24), QRect(348, 468, 484, 24),
                                 QRect(348, 208, 24, 284), QRect(808, 208, 24, 284)};
const QPoint kCloseBox(868, 553);
const QPoint kOutside(80, 650);
const QPoint kCloseButton(1145, 32);
// A box's list drops 4 px below its 36 px field, rows of 34.
QPoint row(const QPoint &box, int index)
{
    return QPoint(box.x(), box.y() + 18 + 4 + 17 + index * 34);
}

} // namespace

void SettingsTest::init()
{
    m_app = std::make_unique<AppSession>();
    QString error;
    QVERIFY2(m_app->setUp(&error), qPrintable(error));
}

void SettingsTest::cleanup()
{
    m_window = XCB_WINDOW_NONE;
    m_app.reset();
}

xcb_window_t SettingsTest::startAndOpen()
{
    if (!m_app->start())
        return XCB_WINDOW_NONE;
    m_window = m_app->mainWindow();
    if (m_window == XCB_WINDOW_NONE)
        return m_window;
    m_app->x().click(m_window, kSettingsButton);
    // Open: the popup's panel covers the middle of the window.
    if (!AppSession::waitFor(
            [this] { return m_app->x().grab(m_window).pixel(590, 110) == qRgb(0x1a, 0x1a, 0x27); }))
        return XCB_WINDOW_NONE;
    waitSettled();
    return m_window;
}

void SettingsTest::waitSettled()
{
    // Lets opening, closing and page transitions finish before the next step looks or clicks.
    QTest::qWait(400);
}

void SettingsTest::pick(const QPoint &box, int index)
{
    m_app->x().click(m_window, box);
    waitSettled();
    m_app->x().click(m_window, row(box, index));
    waitSettled();
}

QVariant SettingsTest::stored(const QString &key)
{
    return m_app->storedDevices(QStringLiteral("platform"))
        .value(QStringLiteral("platform"))
        .toMap()
        .value(key);
}

void SettingsTest::languageSwitchesEveryText()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    VERIFY_SHOT(*m_app, m_window, "settings-configuration", kCacheCaption);
    pick(kLanguageBox, 2);
    QVERIFY(m_app->waitForOutput("qml: onLanguageChanged: zh_CN\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("language")), QVariant(2), AppSession::kWait);
    VERIFY_SHOT(*m_app, m_window, "settings-configuration-zh", kCacheCaption);

    // The next start applies the stored language before the window shows.
    QVERIFY(m_app->quit());
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    VERIFY_SHOT(*m_app, m_window, "settings-configuration-zh", kCacheCaption);
}

void SettingsTest::sameAsSystemFollowsTheSystem()
{
    m_app->environment().insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    m_app->environment().insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    VERIFY_SHOT(*m_app, m_window, "settings-configuration-zh-system", kCacheCaption);
    pick(kLanguageBox, 1); // English
    QVERIFY(m_app->waitForOutput("qml: onLanguageChanged: en_US\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("language")), QVariant(1), AppSession::kWait);
    pick(kLanguageBox, 0); // Same as the system: Chinese again, and 0 stored
    QVERIFY(m_app->waitForOutput("qml: onLanguageChanged: zh_CN\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("language")), QVariant(0), AppSession::kWait);
    VERIFY_SHOT(*m_app, m_window, "settings-configuration-zh-system", kCacheCaption);
}

void SettingsTest::startWithSystemWritesTheEntry()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    const QString entry = m_app->home() + QStringLiteral("/config/autostart/Halvarune.desktop");
    const auto execLine = [&entry] {
        QFile file(entry);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                return line;
        }
        return QByteArray();
    };
    pick(kAutoStartBox, 1);
    QTRY_VERIFY_WITH_TIMEOUT(execLine().endsWith("\" --autostart"), AppSession::kWait);
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("autoStartup")), QVariant(1), AppSession::kWait);
    pick(kAutoStartBox, 2);
    QTRY_VERIFY_WITH_TIMEOUT(execLine().endsWith("\" --silent"), AppSession::kWait);
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("autoStartup")), QVariant(2), AppSession::kWait);
    pick(kAutoStartBox, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entry), AppSession::kWait);
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("autoStartup")), QVariant(0), AppSession::kWait);
}

void SettingsTest::switchesStoreTheirState()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    m_app->x().click(m_window, kTurnOnSwitch);
    QVERIFY(m_app->waitForOutput("qml: turnOnDev: true\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("turnOnDev")), QVariant(true), AppSession::kWait);
    waitSettled();
    m_app->x().click(m_window, kTurnOffSwitch);
    QVERIFY(m_app->waitForOutput("qml: turnOffDev: true\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("turnOffDev")), QVariant(true), AppSession::kWait);
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-switches-on", kCacheCaption);
    m_app->x().click(m_window, kTurnOnSwitch);
    QVERIFY(m_app->waitForOutput("qml: turnOnDev: false\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("turnOnDev")), QVariant(false), AppSession::kWait);
    QCOMPARE(stored(QStringLiteral("turnOffDev")), QVariant(true));
}

void SettingsTest::closeBehaviourAppliesAtNextPress()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    pick(kCloseBox, 1); // "Close the software"
    QVERIFY(m_app->waitForOutput("qml: closePane: 1\n"));
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("closePane")), QVariant(1), AppSession::kWait);
    m_app->x().click(m_window, kOutside);
    QVERIFY(AppSession::waitFor(
        [this] { return m_app->x().grab(m_window).pixel(590, 110) != qRgb(0x1a, 0x1a, 0x27); }));
    waitSettled();
    m_app->x().click(m_window, kCloseButton);
    QVERIFY(m_app->waitForExit());
    QCOMPARE(m_app->exitCode(), 0);
}

void SettingsTest::clearCacheAfterConfirmation()
{
    // A plugin store and the fingerprint list beside the settings file, as earlier runs leave them.
    const QString data = m_app->home() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data + QStringLiteral("/Halvarune/Halvarune/panel/hvr-strip-01")));
    QFile plugin(data + QStringLiteral("/Halvarune/Halvarune/panel/hvr-strip-01/qmldir"));
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    plugin.write(QByteArray(20000, 'x'));
    plugin.close();
    QFile fingerprints(data + QStringLiteral("/panel_fingerprints.txt"));
    QVERIFY(fingerprints.open(QIODevice::WriteOnly));
    fingerprints.write("0123abcd\n");
    fingerprints.close();
    m_app->setSetting(
        QStringLiteral("platform/devices"),
        QVariantMap{{QStringLiteral("platform"), QVariantMap{{QStringLiteral("turnOnDev"), true}}}});

    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    m_app->x().click(m_window, kClearCacheButton);
    QVERIFY(m_app->waitForOutput("按钮被点击了！"));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-clear-cache-confirm", kConfirmPulse);
    // Cancelling changes nothing.
    m_app->x().click(m_window, QPoint(540, 421));
    QVERIFY(m_app->waitForOutput("用户取消"));
    waitSettled();
    QVERIFY(QFile::exists(plugin.fileName()));
    QVERIFY(QFile::exists(m_app->settingsPath()));

    m_app->x().click(m_window, kClearCacheButton);
    waitSettled();
    m_app->x().click(m_window, QPoint(640, 421));
    QVERIFY(m_app->waitForOutput("执行清除缓存！"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_app->settingsPath()), AppSession::kWait);
    QVERIFY(!QFile::exists(plugin.fileName()));
    // The cache folder is made anew, empty.
    QCOMPARE(QDir(data + QStringLiteral("/Halvarune"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(QFile::exists(fingerprints.fileName()));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-cache-cleared");
}

void SettingsTest::helpEntriesOpenOnTheirOwn()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    m_app->x().click(m_window, kHelpTab);
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-help");
    // The first two entries open; each shows its three lines, and opening one leaves the other open.
    m_app->x().click(m_window, QPoint(600, 135));
    waitSettled();
    m_app->x().click(m_window, QPoint(600, 240));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-help-two-open");
    // Closing the first moves the second up and keeps it open.
    m_app->x().click(m_window, QPoint(600, 135));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-help-second-open");
}

void SettingsTest::websiteLinkGoesToSystemHandler()
{
    // A stand-in for the desktop's address handler, first on the path: it records what it is asked.
    const QString bin = m_app->home() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString record = m_app->home() + QStringLiteral("/opened.txt");
    QFile handler(bin + QStringLiteral("/xdg-open"));
    QVERIFY(handler.open(QIODevice::WriteOnly));
    handler.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
    handler.close();
    handler.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_app->environment().insert(QStringLiteral("PATH"),
                                bin + QLatin1Char(':') + m_app->environment().value(QStringLiteral("PATH")));

    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    m_app->x().click(m_window, kAboutTab);
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-about");
    m_app->x().click(m_window, QPoint(600, 202));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), AppSession::kWait);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("https://www.halvarune.app\n"));
}

void SettingsTest::popupClosesOnlyOnPressOutside()
{
    QVERIFY(startAndOpen() != XCB_WINDOW_NONE);
    m_app->x().click(m_window, kAboutTab);
    waitSettled();
    const QImage about = m_app->shot(m_window, QStringLiteral("settings-about-before-escape"));
    m_app->x().tapKey(XK_Escape);
    waitSettled();
    QVERIFY(ScreenshotCompare::compare(m_app->x().grab(m_window), about).matches);

    m_app->x().click(m_window, kOutside);
    QVERIFY(AppSession::waitFor(
        [this] { return m_app->x().grab(m_window).pixel(590, 110) != qRgb(0x1a, 0x1a, 0x27); }));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "window-main");

    // Reopened on the tab it was closed on.
    m_app->x().click(m_window, kSettingsButton);
    QVERIFY(AppSession::waitFor(
        [this] { return m_app->x().grab(m_window).pixel(590, 110) == qRgb(0x1a, 0x1a, 0x27); }));
    waitSettled();
    VERIFY_SHOT(*m_app, m_window, "settings-about");
}

QTEST_MAIN(SettingsTest)
#include "tst_e2e_settings.moc"
