#include "AppSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// The home page of the real program with emulated devices and the cloud stand-in: cards as devices
// come and go, what the settings file keeps, the outcomes of the product lookup, and the power data
// point sent at start and at exit.
class HomeTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void devicesComeGoAndComeBack();
    void lookupOutcomes();
    void switchOnAtStartAndOffAtExit();
    void pictureSharpAtDoubleDensity_data();
    void pictureSharpAtDoubleDensity();

private:
    // A device under a path of our choosing (so a stored record can name it before it arrives).
    QString plugDevice(const QString &path, const QString &uuid);
    xcb_window_t startShown();
    // Takes the pointer off the cards, so no card shows its hover look in a shot.
    void pointerAway(xcb_window_t window);
    QVariantMap stored(const QString &uuid);
    // The data points of every data-point frame the device received, oldest first.
    QList<DataPoint> dataPoints(const QString &path);

    std::unique_ptr<AppSession> m_app;
};

namespace {

const QString kStrip = QStringLiteral("HVR-A1B2C3D4E5F60001");
const QString kBar = QStringLiteral("HVR-A1B2C3D4E5F60002");
const QString kLookup = QStringLiteral("/api/v1/product/lookup");
constexpr int kPower = 20;
// Toggle buttons, window coordinates: the header lies below the 74 px of the title bar.
const QPoint kSmallCardsButton(1180 - 32 - 16, 74 + 17);
const QPoint kLargeCardsButton(1180 - 32 - 48, 74 + 17);

// How many pixels the edge of a shape takes to rise from the ground to the shape's colour (those 10 to
// 90 % of the way), walking from `from`, on the ground, by `step`; -1 when no edge of fair contrast
// comes within 100 steps. The blue channel carries the contrast between the panel and the picture.
int edgeRise(const QImage &image, QPoint at, const QPoint &step)
{
    const int ground = qBlue(image.pixel(at));
    for (int i = 0; i < 100 && qAbs(qBlue(image.pixel(at)) - ground) <= 8; ++i)
        at += step;
    // The colour inside, clear of the edge (the picture's gradient changes it slowly).
    const int inside = qBlue(image.pixel(at + step * 6));
    if (qAbs(inside - ground) < 60)
        return -1;
    int rise = 0;
    for (int i = 0; i < 6; ++i, at += step) {
        const double covered = double(qBlue(image.pixel(at)) - ground) / (inside - ground);
        if (covered >= 0.9)
            return rise;
        rise += covered > 0.1;
    }
    return -1;
}

} // namespace

void HomeTest::init()
{
    QString error;
    m_app = AppSession::create(AppSession::devicesAndCloud(), &error);
    QVERIFY2(m_app, qPrintable(error));
}

void HomeTest::cleanup()
{
    m_app.reset();
}

QString HomeTest::plugDevice(const QString &path, const QString &uuid)
{
    const QJsonObject product{{"uuid", uuid}, {"pid", "p-local"}, {"mcu_ver", "1.0.3"}, {"sub_ver", "7"}};
    const QString json = QString::fromUtf8(QJsonDocument(product).toJson(QJsonDocument::Compact));
    if (!m_app->devices().run(QStringLiteral("add-at %1 %2").arg(path, json)))
        return {};
    return path;
}

xcb_window_t HomeTest::startShown()
{
    if (!m_app->start())
        return XCB_WINDOW_NONE;
    const xcb_window_t window = m_app->mainWindow();
    if (window != XCB_WINDOW_NONE)
        pointerAway(window);
    return window;
}

void HomeTest::pointerAway(xcb_window_t window)
{
    m_app->x().movePointer(m_app->x().toRoot(window, QPoint(1170, 690)));
}

QVariantMap HomeTest::stored(const QString &uuid)
{
    return m_app->storedDevices(QStringLiteral("deviceList")).value(uuid).toMap();
}

QList<DataPoint> HomeTest::dataPoints(const QString &path)
{
    QList<DataPoint> points;
    for (const DeviceFrame &frame : m_app->devices().frames(path, 0x06))
        points += frame.dataPoints();
    return points;
}

// A device appears as a card with the cloud's name and image, stays as "Disconnect" while unplugged,
// is online again when plugged back, and after a restart its card is back offline until it arrives.
void HomeTest::devicesComeGoAndComeBack()
{
    const QString strip = plugDevice(QStringLiteral("/dev/hidraw-home-1"), kStrip);
    QVERIFY(!strip.isEmpty());
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("新设备已添加: Halvarune Light Strip " + strip.toUtf8()));
    // One after the other, so the cards stand in a known order.
    const QString bar = plugDevice(QStringLiteral("/dev/hidraw-home-2"), kBar);
    QVERIFY(m_app->waitForOutput("新设备已添加: Halvarune Light Bar " + bar.toUtf8()));
    // The cards show the cloud's picture of the product.
    QVERIFY(AppSession::waitFor([&] { return m_app->cloud().requestCount("/files/sample-device.png") > 0; }));

    QVERIFY(m_app->devices().unplug(bar));
    QVERIFY(m_app->waitForOutput("设备已移除，剩余 1"));
    VERIFY_SHOT(*m_app, window, "home-large-cards");
    m_app->x().click(window, kSmallCardsButton);
    pointerAway(window);
    VERIFY_SHOT(*m_app, window, "home-small-cards");
    m_app->x().click(window, kLargeCardsButton);
    pointerAway(window);
    VERIFY_SHOT(*m_app, window, "home-large-cards");

    QVERIFY(m_app->quit());
    const QVariantMap stripRecord = stored(kStrip);
    QCOMPARE(stripRecord.value("usbPath").toString(), strip);
    QCOMPARE(stripRecord.value("name").toString(), QStringLiteral("Halvarune Light Strip"));
    QCOMPARE(stripRecord.value("productId").toString(), QStringLiteral("hvr-strip-01"));
    QCOMPARE(stripRecord.value("imageUrl").toString(), m_app->cloud().url("/files/sample-device.png"));
    QCOMPARE(stripRecord.value("onlineStatus").toBool(), true);
    QCOMPARE(stored(kBar).value("onlineStatus").toBool(), false);
    QCOMPARE(stored(kBar).value("usbPath").toString(), bar);

    // The strip arrives again; the bar, still unplugged, is back as a card all the same.
    QVERIFY(m_app->start());
    QVERIFY(m_app->mainWindow() != XCB_WINDOW_NONE);
    pointerAway(m_app->mainWindow());
    QVERIFY(m_app->waitForOutput("设备信息已更新: Halvarune Light Strip " + strip.toUtf8()));
    VERIFY_SHOT(*m_app, m_app->mainWindow(), "home-large-cards");

    QVERIFY(m_app->devices().plug(bar));
    QVERIFY(m_app->waitForOutput("设备信息已更新: Halvarune Light Bar " + bar.toUtf8()));
    VERIFY_SHOT(*m_app, m_app->mainWindow(), "home-large-cards-online");
    QVERIFY(m_app->quit());
    QCOMPARE(stored(kBar).value("onlineStatus").toBool(), true);
}

// A failed lookup revives the card a device already has without storing it, a new device whose lookup
// fails gets no card, and a product record without a picture shows the built-in one.
void HomeTest::lookupOutcomes()
{
    m_app->setSetting(QStringLiteral("deviceList/devices"),
                      QVariantMap{{kStrip, QVariantMap{{"usbPath", "/dev/hidraw-home-1"},
                                                       {"uuid", kStrip},
                                                       {"name", "Kitchen strip"},
                                                       {"imageUrl", "../assets/image/third-party.png"},
                                                       {"productId", "hvr-strip-01"},
                                                       {"onlineStatus", true},
                                                       {"kvStorage", true},
                                                       {"nameUpgrade", false}}}});
    m_app->cloud().setProducts(QJsonObject{
        {"HVR-NO-PICTURE", QJsonObject{{"productId", "hvr-plain-09"}, {"productName", "Plain Lamp"}}}});
    const xcb_window_t window = startShown();
    QVERIFY(window != XCB_WINDOW_NONE);

    const QString plain = plugDevice(QStringLiteral("/dev/hidraw-home-3"), QStringLiteral("HVR-NO-PICTURE"));
    QVERIFY(m_app->waitForOutput("新设备已添加: Plain Lamp " + plain.toUtf8()));

    // Every attempt of both lookups answers 503 (three attempts each).
    QJsonArray unavailable;
    for (int i = 0; i < 6; ++i)
        unavailable.append(QJsonObject{{"status", 503}});
    m_app->cloud().control(kLookup, unavailable);
    const QString strip = plugDevice(QStringLiteral("/dev/hidraw-home-1"), kStrip);
    const QString fresh = plugDevice(QStringLiteral("/dev/hidraw-home-4"), QStringLiteral("HVR-NEW-FAILS"));
    QVERIFY(m_app->waitForOutput("缓存恢复上线: Kitchen strip"));
    QVERIFY(AppSession::waitFor([&] { return m_app->count("产品查询失败: ") == 2; }));
    QVERIFY(m_app->output().contains("产品查询失败: " + fresh.toUtf8()));
    QVERIFY(!m_app->output().contains("新设备已添加: Local Device"));
    pointerAway(window);
    VERIFY_SHOT(*m_app, window, "home-lookup-outcomes");

    // Unstored from the failure on: its going offline does not reach the file.
    QVERIFY(m_app->devices().unplug(strip));
    QVERIFY(m_app->waitForOutput("设备已移除，剩余 2"));
    QVERIFY(m_app->quit());
    QCOMPARE(stored(kStrip).value("onlineStatus").toBool(), true);
    QCOMPARE(stored(kStrip).value("name").toString(), QStringLiteral("Kitchen strip"));
    QVERIFY(!m_app->storedDevices(QStringLiteral("deviceList")).contains(QStringLiteral("HVR-NEW-FAILS")));
    QCOMPARE(stored(QStringLiteral("HVR-NO-PICTURE")).value("imageUrl").toString(),
             QStringLiteral("../assets/image/third-party.png"));
}

// With switch-on at start, a stored "switch" and a stored video sync, the card's creation powers the
// device on and the device receives its zone colours; with switch-off at exit, quitting powers off
// every device whose card was made then.
void HomeTest::switchOnAtStartAndOffAtExit()
{
    m_app->setSetting(QStringLiteral("platform/devices"),
                      QVariantMap{{"platform", QVariantMap{{"turnOnDev", true}, {"turnOffDev", true}}}});
    // Data point 21 takes three LEDs, fed from the zones 1, 5 and 9.
    const auto record = [](const QString &path, const QString &uuid, bool on) {
        return QVariantMap{{"usbPath", path},
                           {"uuid", uuid},
                           {"name", uuid},
                           {"kvStorage", true},
                           {"nameUpgrade", true},
                           {"switch", on},
                           {"gameVideoSync", "150003010509"}};
    };
    m_app->setSetting(QStringLiteral("deviceList/devices"),
                      QVariantMap{{kStrip, record("/dev/hidraw-home-1", kStrip, true)},
                                  {kBar, record("/dev/hidraw-home-2", kBar, false)}});
    const QString strip = plugDevice(QStringLiteral("/dev/hidraw-home-1"), kStrip);
    const QString bar = plugDevice(QStringLiteral("/dev/hidraw-home-2"), kBar);
    QVERIFY(startShown() != XCB_WINDOW_NONE);

    const auto has = [](const QList<DataPoint> &points, int id, int type, const QByteArray &value) {
        for (const DataPoint &point : points)
            if (point.id == id && point.type == type && point.value == value)
                return true;
        return false;
    };
    QVERIFY(AppSession::waitFor([&] { return has(dataPoints(strip), kPower, 1, QByteArray(1, '\1')); }));
    // Zone colours keep coming: raw data point 21, the LED count and three colours.
    QVERIFY(AppSession::waitFor([&] {
        int colours = 0;
        for (const DataPoint &point : dataPoints(strip))
            colours +=
                point.id == 0x15 && point.type == 0 && point.value.size() == 1 + 3 * 3 && point.value[0] == 3;
        return colours >= 5;
    }));
    // The bar's stored switch is off: neither power nor colours.
    const QList<DataPoint> barPoints = dataPoints(bar);
    QVERIFY(std::none_of(barPoints.begin(), barPoints.end(),
                         [](const DataPoint &p) { return p.id == kPower || p.id == 0x15; }));

    QVERIFY(m_app->quit());
    QVERIFY(has(dataPoints(strip), kPower, 1, QByteArray(1, '\0')));
    QVERIFY(has(dataPoints(bar), kPower, 1, QByteArray(1, '\0')));
}

void HomeTest::pictureSharpAtDoubleDensity_data()
{
    QTest::addColumn<bool>("small");
    QTest::addColumn<QPoint>("centre"); // of the picture, window coordinates at density 1
    QTest::addColumn<int>("side");
    QTest::newRow("large card") << false << QPoint(210, 222) << 150;
    QTest::newRow("small card") << true << QPoint(113, 203) << 100;
}

// On a screen of twice the density the cloud's picture of the product (a disc) is drawn from enough
// pixels: its edge rises from the panel's colour to the picture's within one screen pixel, where a
// picture made for density 1 and stretched shows a soft, stepped edge.
void HomeTest::pictureSharpAtDoubleDensity()
{
    QFETCH(bool, small);
    QFETCH(QPoint, centre);
    QFETCH(int, side);
    AppSession::Options options = AppSession::devicesAndCloud();
    options.screen = QSize(2560, 1600);
    m_app.reset();
    QString error;
    m_app = AppSession::create(options, &error);
    QVERIFY2(m_app, qPrintable(error));
    m_app->environment().insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    const QString strip = plugDevice(QStringLiteral("/dev/hidraw-home-1"), kStrip);
    QVERIFY(m_app->start());
    const xcb_window_t window = m_app->waitForWindow(AppSession::kMainWindowSize * 2);
    QVERIFY(window != XCB_WINDOW_NONE);
    QVERIFY(m_app->waitForOutput("新设备已添加: Halvarune Light Strip " + strip.toUtf8()));
    if (small)
        m_app->x().click(window, kSmallCardsButton * 2);
    m_app->x().movePointer(m_app->x().toRoot(window, QPoint(2340, 1380)));
    const QPoint middle = centre * 2;
    const QRgb panel = qRgb(0x1a, 0x1a, 0x27);
    QVERIFY(AppSession::waitFor([&] { return m_app->x().grab(window).pixel(middle) != panel; }));
    const QImage shot = m_app->shot(window, small ? QStringLiteral("home-dense-small-card")
                                                  : QStringLiteral("home-dense-large-card"));
    QVERIFY(!shot.isNull());
    // The picture's box is `side` screen pixels from its middle at density 2; the disc lies inside it.
    QCOMPARE(shot.pixel(middle - QPoint(side, 0)), panel);
    const int across = edgeRise(shot, middle - QPoint(side, 0), QPoint(1, 0));
    const int down = edgeRise(shot, middle - QPoint(0, side), QPoint(0, 1));
    QVERIFY2(across >= 0 && across <= 1, qPrintable(QString::number(across)));
    QVERIFY2(down >= 0 && down <= 1, qPrintable(QString::number(down)));
}

QTEST_MAIN(HomeTest)

#include "tst_e2e_home.moc"
