#include "AppSession.h"
#include "HomeGrid.h"

#include <QtTest>

#include <memory>

using namespace homegrid;

namespace {

const QJsonObject kStrip{
    {"uuid", "HVR-A1B2C3D4E5F60001"}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0.3"}, {"sub_ver", "1"}};
const QString kUuid = QStringLiteral("HVR-A1B2C3D4E5F60001");
const QString kName = QStringLiteral("Halvarune Light Strip");

// The dialog, 690 x 418 in the middle of the window, and what lies in it.
constexpr QRect kDialog{245, 141, 690, 418};
constexpr QPoint kNameField{385, 318};
constexpr QPoint kRemoveDevice{385, 534};
constexpr QPoint kCloseButton{918, 158};
constexpr QRgb kDialogFill = qRgb(0x1a, 0x1a, 0x27);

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

QTEST_MAIN(DeviceDialogTest)
#include "tst_e2e_devicedialog.moc"
