#include "AppSession.h"
#include "HomeGrid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace homegrid;

namespace {

const QJsonObject kStrip{
    {"uuid", "HVR-A1B2C3D4E5F60001"}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0.3"}, {"sub_ver", "1"}};
const QString kUuid = QStringLiteral("HVR-A1B2C3D4E5F60001");
const QString kName = QStringLiteral("Halvarune Light Strip");
const QJsonObject kBar{
    {"uuid", "HVR-A1B2C3D4E5F60002"}, {"pid", "hvr-bar-02"}, {"mcu_ver", "1.2.0"}, {"sub_ver", "1"}};
const QString kLookup = QStringLiteral("/api/v1/product/lookup");

// The dialog, 690 x 418 in the middle of the window, and what lies in it.
constexpr QRect kDialog{245, 141, 690, 418};
constexpr QPoint kNameField{385, 318};
constexpr QPoint kRemoveDevice{385, 534};
constexpr QPoint kCloseButton{918, 158};
constexpr QRgb kDialogFill = qRgb(0x1a, 0x1a, 0x27);
constexpr QRgb kPageFill = qRgb(0x09, 0x0b, 0x19);
// The plug of the picture that the list shows while it has no card; below the first row of cards.
constexpr QRect kEmptyListPlug{770, 545, 130, 40};

} // namespace

// The device dialog in the real program: opened from a card's more button, renaming the device in
// place and removing it, with what reaches the settings file and the emulated device.
class DeviceDialogTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void enterStoresTheNameAndTheCardFollows();
    void escapeKeepsTheTypedTextUnsaved();
    void emptiedFieldGetsTheNameBack();
    void nameTakesAtMost30Characters();
    void removeDeviceResetsAndForgetsIt();
    void removeOfflineDevice();
    void removeDeviceWhileItsLookupIsOut();

private:
    xcb_window_t startAndOpenDialog();
    void openDialog();
    bool dialogShown()
    {
        return showsColour(*m_app, m_window, kDialogFill, QRect(kDialog.left() + 300, 400, 300, 100));
    }
    // Click into the name field and select all of it.
    void editName();
    QVariantMap storedRecord()
    {
        return m_app->storedDevices(QStringLiteral("deviceList")).value(kUuid).toMap();
    }
    // Nothing but the page in this area of the main window.
    bool areaEmpty(const QRect &area)
    {
        const QImage image = m_app->x().grab(m_window);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAbs(qRed(p) - qRed(kPageFill)) > 6 || qAbs(qGreen(p) - qGreen(kPageFill)) > 6 ||
                    qAbs(qBlue(p) - qBlue(kPageFill)) > 6)
                    return false;
            }
        }
        return true;
    }

    std::unique_ptr<AppSession> m_app;
    QString m_path;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

void DeviceDialogTest::init()
{
    QString error;
    m_app = AppSession::create(AppSession::devicesAndCloud(), &error);
    QVERIFY2(m_app, qPrintable(error));
    m_path = m_app->devices().addDevice(kStrip);
    QVERIFY(m_app->start());
    m_window = m_app->mainWindow();
    QVERIFY(m_window != XCB_WINDOW_NONE);
    QVERIFY(waitForCard(*m_app, kName));
    QTRY_COMPARE_WITH_TIMEOUT(storedRecord().value("name").toString(), kName, AppSession::kWait);
}

void DeviceDialogTest::cleanup()
{
    m_app.reset();
}

void DeviceDialogTest::openDialog()
{
    m_app->x().click(m_window, moreButton(0));
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(), AppSession::kWait);
}

void DeviceDialogTest::editName()
{
    m_app->x().click(m_window, kNameField);
    m_app->x().pressKey(XK_Control_L);
    m_app->x().tapKey(XK_a);
    m_app->x().releaseKey(XK_Control_L);
}

void DeviceDialogTest::enterStoresTheNameAndTheCardFollows()
{
    openDialog();
    VERIFY_SHOT(*m_app, m_window, "device-dialog");
    editName();
    m_app->x().typeText(QStringLiteral("Desk strip"));
    m_app->x().tapKey(XK_Return);
    QTRY_COMPARE_WITH_TIMEOUT(storedRecord().value("name").toString(), QStringLiteral("Desk strip"),
                              AppSession::kWait);
    QCOMPARE(storedRecord().value("nameUpgrade").toString(), QStringLiteral("false"));
    QVERIFY(m_app->waitForOutput("qml: productName:  Desk strip 0\n"));
    m_app->x().click(m_window, kCloseButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), AppSession::kWait);
    VERIFY_SHOT(*m_app, m_window, "device-dialog-card-renamed");
}

void DeviceDialogTest::escapeKeepsTheTypedTextUnsaved()
{
    openDialog();
    editName();
    m_app->x().typeText(QStringLiteral("Typed"));
    m_app->x().tapKey(XK_Escape);
    QVERIFY(dialogShown());
    VERIFY_SHOT(*m_app, m_window, "device-dialog-escaped");
    QCOMPARE(m_app->count("productName:"), 0);

    // Closed and opened again: the saved name.
    m_app->x().click(m_window, kCloseButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), AppSession::kWait);
    openDialog();
    VERIFY_SHOT(*m_app, m_window, "device-dialog");
    QCOMPARE(storedRecord().value("name").toString(), kName);
}

void DeviceDialogTest::emptiedFieldGetsTheNameBack()
{
    openDialog();
    editName();
    m_app->x().tapKey(XK_BackSpace);
    m_app->x().tapKey(XK_Return);
    VERIFY_SHOT(*m_app, m_window, "device-dialog");
    QCOMPARE(m_app->count("productName:"), 0);
    QCOMPARE(storedRecord().value("name").toString(), kName);
}

void DeviceDialogTest::nameTakesAtMost30Characters()
{
    openDialog();
    editName();
    m_app->x().typeText(QString(35, QLatin1Char('i')));
    m_app->x().tapKey(XK_Return);
    QTRY_COMPARE_WITH_TIMEOUT(storedRecord().value("name").toString(), QString(30, QLatin1Char('i')),
                              AppSession::kWait);
}

// At the press: the reset reaches the device before the button is released, the card and the
// stored record go, and the device, still plugged in, does not come back.
void DeviceDialogTest::removeDeviceResetsAndForgetsIt()
{
    openDialog();
    m_app->devices().clearFrames(m_path);
    m_app->x().movePointer(m_app->x().toRoot(m_window, kRemoveDevice));
    m_app->x().pressButton(1);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->devices().frames(m_path, 0x03).isEmpty(), AppSession::kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), AppSession::kWait);
    m_app->x().releaseButton(1);
    const QList<DeviceFrame> resets = m_app->devices().frames(m_path, 0x03);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(resets.first().data, QByteArray("\x01", 1));
    QVERIFY(m_app->waitForOutput("qml: Remove Device\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid),
                             AppSession::kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->devices().openHandles(m_path), 0, AppSession::kWait);

    // Many bus scans later: still gone.
    QTest::qWait(3000);
    QCOMPARE(m_app->count(QStringLiteral("新设备已添加").toUtf8()), 1);
    QCOMPARE(m_app->devices().openHandles(m_path), 0);
    QVERIFY(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid));
    VERIFY_SHOT(*m_app, m_window, "device-dialog-removed");
}

void DeviceDialogTest::removeOfflineDevice()
{
    QVERIFY(m_app->devices().unplug(m_path));
    QVERIFY(m_app->waitForOutput(QStringLiteral("设备已移除，剩余 0").toUtf8()));
    openDialog();
    m_app->x().click(m_window, kRemoveDevice);
    QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), AppSession::kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid),
                             AppSession::kWait);
    QVERIFY(m_app->devices().frames(m_path, 0x03).isEmpty());
    VERIFY_SHOT(*m_app, m_window, "device-dialog-removed");
}

// The next run, with the cloud slow: the known device's card is online at once and is removed before
// the device's lookup answers. The late answer is dropped, so neither the card nor the stored record
// comes back, in this run or the next.
void DeviceDialogTest::removeDeviceWhileItsLookupIsOut()
{
    // The first attempt times out after 8 s and the retry is answered at once: the answer comes
    // more than 8.6 s after the lookup began, long after the removal.
    m_app->cloud().control(kLookup, QJsonArray{QJsonObject{{"delay", 9000}}});
    QVERIFY(m_app->restart());
    m_window = m_app->mainWindow();
    QVERIFY(m_window != XCB_WINDOW_NONE);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->cloud().requestCount(kLookup), 2, AppSession::kWait);
    openDialog();
    m_app->x().click(m_window, kRemoveDevice);
    QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), AppSession::kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid),
                             AppSession::kWait);

    QVERIFY(m_app->waitForOutput(
        QStringLiteral("qml: 设备记录已删除，丢弃查询结果: %1 %2\n").arg(m_path, kUuid).toUtf8()));
    QCOMPARE(m_app->cloud().requestCount(kLookup), 3);
    QCOMPARE(m_app->count(QStringLiteral("新设备已添加").toUtf8()), 0);
    QCOMPARE(m_app->count(QStringLiteral("设备信息已更新").toUtf8()), 0);
    VERIFY_SHOT(*m_app, m_window, "device-dialog-removed");
    QVERIFY(m_app->quit());
    QVERIFY(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid));

    // The run after, with only another device plugged in: its card alone.
    QVERIFY(m_app->devices().unplug(m_path));
    QVERIFY(!m_app->devices().addDevice(kBar).isEmpty());
    QVERIFY(m_app->start());
    m_window = m_app->mainWindow();
    QVERIFY(m_window != XCB_WINDOW_NONE);
    m_app->x().movePointer(m_app->x().toRoot(m_window, QPoint(1170, 690)));
    QVERIFY(waitForCard(*m_app, QStringLiteral("Halvarune Light Bar")));
    QTRY_VERIFY_WITH_TIMEOUT(areaEmpty(kEmptyListPlug), AppSession::kWait);
    QVERIFY(!areaEmpty(card(0)));
    QVERIFY(areaEmpty(card(1)));
    QVERIFY(m_app->quit());
    QVERIFY(!m_app->storedDevices(QStringLiteral("deviceList")).contains(kUuid));
}

QTEST_MAIN(DeviceDialogTest)
#include "tst_e2e_devicedialog.moc"
