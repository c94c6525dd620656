// Screen capture for real, on a private Xvfb screen painted with nine known colours.
// HALVARUNE_TEST_SCREEN picks the Xvfb screen (default 1920x1080x24); at depth 16 the colours come back
// within the precision of 5 and 6-bit components, at depth 30 exactly. HALVARUNE_TEST_NO_SHM starts Xvfb
// without shared memory, HALVARUNE_TEST_NO_RENDER without RENDER. HALVARUNE_TEST_MONITORS lays monitors over
// the screen, comma-separated WxH+X+Y, the primary one marked with a leading '*'; the primary is painted with
// the nine colours, the others with another.

#include "AudioVideoSync.h"
#include "DeviceFrames.h"
#include "HIDControl.h"
#include "OtherClient.h"
#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "ScreenZones.h"
#include "ZoneSamples.h"
#include "testservers.h"

#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace screenzones;

// What the monitors other than the primary one show; any of it inside the primary's zones shows.
const QColor kElsewhere(255, 0, 128);

int g_tolerance = 0;
bool g_render = true;
// The primary monitor's area in device pixels when HALVARUNE_TEST_MONITORS lays them out.
QRect g_primaryArea;
int g_monitors = 0;

// Fills the 3 by 3 cells of an area of `size` with nine colours.
void paintZones(QPainter &painter, QSize size, const QList<QColor> &colors)
{
    for (int zone = 0; zone < 9; ++zone)
        painter.fillRect(cellOf(size, zone), colors.at(zone));
}

QImage zonePicture(QSize size, const QList<QColor> &colors)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    paintZones(painter, size, colors);
    return picture;
}

// Shows the nine colours over the 3 by 3 cells, or a picture pixel for pixel.
class ZoneWindow : public QRasterWindow
{
public:
    void setColors(const QList<QColor> &colors)
    {
        m_colors = colors;
        m_picture = QImage();
        update();
    }
    void setPicture(const QImage &picture)
    {
        m_picture = picture;
        m_picture.setDevicePixelRatio(devicePixelRatio());
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (!m_picture.isNull()) {
            painter.drawImage(0, 0, m_picture);
            return;
        }
        paintZones(painter, size(), m_colors);
    }

private:
    QList<QColor> m_colors = kZoneColors;
    QImage m_picture;
};

class SolidWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), kElsewhere); }
};

bool near(const QColor &a, const QColor &b)
{
    return screenzones::near(a, b, g_tolerance);
}

bool matchesZones(const QList<QColor> &colors, const QList<QColor> &expected = kZoneColors)
{
    return screenzones::matchesZones(colors, expected, g_tolerance);
}

const uchar *pixelOf(const ScreenFrame &frame, QPoint at)
{
    return frame.bits() + at.y() * frame.bytesPerLine() + at.x() * 4;
}

// Whether the whole-screen frame shows the picture, within the screen's precision.
bool shows(const ScreenFrame &frame, const QImage &picture)
{
    if (!frame.isValid() || frame.size() != picture.size())
        return false;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const uchar *p = pixelOf(frame, QPoint(x, y));
            if (!near(QColor(p[2], p[1], p[0]), QColor(line[x])))
                return false;
        }
    }
    return true;
}

// Every pixel different from its neighbours, so that a sample taken one pixel off shows.
QImage randomPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(size.width() * 7919 + size.height());
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return picture;
}

// The first frame of a grabber switched on for it: one grabbed after the call.
ScreenFrame grabOne(ScreenFrame::Kind kind)
{
    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(kind);
    QMutex mutex;
    ScreenFrame first;
    QObject::connect(
        &grabber, &ScreenGrabber::videoFrameChanged, &grabber,
        [&](const ScreenFrame &frame) {
            QMutexLocker lock(&mutex);
            if (!first.isValid())
                first = frame;
        },
        Qt::DirectConnection);
    grabber.setActive(true);
    // An invalid frame after the time-out fails the caller's checks.
    const bool grabbed = QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return first.isValid();
        },
        10000);
    grabber.setActive(false);
    QMutexLocker lock(&mutex);
    return grabbed ? first : ScreenFrame();
}

} // namespace

class tst_ScreenCapture final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void grabberDeliversTheScreen();
    void samplesAreTheScreensOwnPixels_data();
    void samplesAreTheScreensOwnPixels();
    void componentsGiveTheirTopEightBits_data();
    void componentsGiveTheirTopEightBits();
    void heldFrameKeepsItsPixels_data();
    void heldFrameKeepsItsPixels();
    void noGrabWhileEveryFrameIsHeld_data();
    void noGrabWhileEveryFrameIsHeld();
    void nothingIsGrabbedWhileNoDeviceWantsColours();
    void workerReportsTheNineColours();
    void coloursReachTheDevice();

private:
    std::unique_ptr<ZoneWindow> m_window;
    std::vector<std::unique_ptr<SolidWindow>> m_elsewhere;
};

void tst_ScreenCapture::initTestCase()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    if (g_monitors > 0) {
        // The layout under test, as the program sees it: the primary not at the origin.
        QCOMPARE(QGuiApplication::screens().size(), g_monitors);
        QCOMPARE(screen->geometry().topLeft(), g_primaryArea.topLeft());
        QCOMPARE(screen->geometry().size() * screen->devicePixelRatio(), g_primaryArea.size());
    }
    m_window = std::make_unique<ZoneWindow>();
    m_window->setFlags(Qt::FramelessWindowHint);
    m_window->setGeometry(screen->geometry());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (QScreen *other : QGuiApplication::screens()) {
        if (other == screen)
            continue;
        m_elsewhere.push_back(std::make_unique<SolidWindow>());
        m_elsewhere.back()->setFlags(Qt::FramelessWindowHint);
        m_elsewhere.back()->setGeometry(other->geometry());
        m_elsewhere.back()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_elsewhere.back().get()));
    }
}

void tst_ScreenCapture::cleanupTestCase()
{
    m_elsewhere.clear();
    m_window.reset();
}

void tst_ScreenCapture::grabberDeliversTheScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ScreenGrabber grabber;
    grabber.setScreen(screen);
    KeptFrames last(&grabber);
    const auto lastFrame = [&] { return last.get(); };
    const auto centres = [&](const ScreenFrame &frame) {
        QList<QColor> colors;
        if (!frame.isValid())
            return colors;
        for (int zone = 0; zone < 9; ++zone) {
            const int x = frame.width() / 6 + (zone % 3) * frame.width() / 3;
            const int y = frame.height() / 6 + (zone / 3) * frame.height() / 3;
            const uchar *p = pixelOf(frame, QPoint(x, y));
            colors << QColor(p[2], p[1], p[0]);
        }
        return colors;
    };

    QCOMPARE(grabber.frameKind(), ScreenFrame::WholeScreen);
    grabber.setActive(true);
    QVERIFY(grabber.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(matchesZones(centres(lastFrame())), 10000);
    const ScreenFrame frame = lastFrame();
    QCOMPARE(frame.kind(), ScreenFrame::WholeScreen);
    QCOMPARE(frame.size(), screen->geometry().size() * screen->devicePixelRatio());
    QVERIFY(frame.bytesPerLine() >= frame.width() * 4);

    // Switching off returns after the last grab.
    grabber.setActive(false);
    const quint64 grabbed = ScreenGrabber::grabbedFrames();
    QTest::qWait(300);
    QCOMPARE(ScreenGrabber::grabbedFrames(), grabbed);
}

// The zone samples are exactly the pixels of the whole screen that the zone colours read: the server's
// sampling is held to the tests' own picking of them out of a whole grab of the same screen, pixel for
// pixel. Without RENDER the whole screen serves, and the colours are the same.
void tst_ScreenCapture::samplesAreTheScreensOwnPixels_data()
{
    QTest::addColumn<bool>("random");
    QTest::newRow("nine zones") << false;
    QTest::newRow("random pixels") << true;
}

void tst_ScreenCapture::samplesAreTheScreensOwnPixels()
{
    QFETCH(bool, random);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    // The zones cut on the screen's own pixels, as the reduction cuts them.
    const QImage picture = random ? randomPicture(size) : zonePicture(size, kZoneColors);
    const auto restore = qScopeGuard([this] { m_window->setColors(kZoneColors); });
    m_window->setPicture(picture);
    QTRY_VERIFY_WITH_TIMEOUT(shows(grabOne(ScreenFrame::WholeScreen), picture), 10000);

    const ScreenFrame samples = grabOne(ScreenFrame::ZoneSamples);
    const ScreenFrame whole = grabOne(ScreenFrame::WholeScreen);
    QVERIFY(shows(whole, picture));
    QVERIFY(samples.isValid());
    if (!g_render) {
        QCOMPARE(samples.kind(), ScreenFrame::WholeScreen);
        QCOMPARE(zonesOf(samples), zonesOf(whole));
        return;
    }
    QCOMPARE(samples.kind(), ScreenFrame::ZoneSamples);
    const zonesamples::Layout layout = zonesamples::layout(whole.size());
    QCOMPARE(samples.size(), layout.size);
    QString mismatch;
    for (int zone = 0; zone < 9 && mismatch.isEmpty(); ++zone) {
        const int row = zone / 3;
        const int column = zone % 3;
        for (int j = 0; j < layout.rows[size_t(row)] && mismatch.isEmpty(); ++j)
            for (int i = 0; i < layout.columns[size_t(column)] && mismatch.isEmpty(); ++i) {
                const QPoint at = layout.screenPixel(row, column, i, j);
                if (std::memcmp(pixelOf(samples, layout.samplePixel(row, column, i, j)), pixelOf(whole, at),
                                3))
                    mismatch = QStringLiteral("sample %1,%2 of zone %3 is not pixel %4,%5")
                                   .arg(i)
                                   .arg(j)
                                   .arg(zone + 1)
                                   .arg(at.x())
                                   .arg(at.y());
            }
    }
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(zonesOf(samples), zonesOf(whole));
}

void tst_ScreenCapture::componentsGiveTheirTopEightBits_data()
{
    heldFrameKeepsItsPixels_data();
}

// Colours finer than 8 bits a component, as a 30-bit screen holds them, come back as the top 8 bits of
// each component; a screen of 8 bits holds just those, one of fewer the nearest it can.
void tst_ScreenCapture::componentsGiveTheirTopEightBits()
{
    QFETCH(int, kind);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area(screen->geometry().topLeft(), screen->geometry().size() * screen->devicePixelRatio());
    // 10-bit components 4k + 3 with k below 84: their top 8 bits are k, rounded to 8 bits they are k + 1.
    const auto wide = [](int k) { return quint16((4 * k + 3) << 6 | (4 * k + 3) >> 4); };
    QList<QRgba64> colors;
    QList<QColor> expected;
    for (int zone = 0; zone < 9; ++zone) {
        const int k[3] = {10 + 7 * zone, 80 - 5 * zone, 3 + 9 * zone};
        colors << QRgba64::fromRgba64(wide(k[0]), wide(k[1]), wide(k[2]), 0xffff);
        expected << QColor(k[0], k[1], k[2]);
    }
    OtherClient client;
    const ZoneWindows windows(client, area, colors);
    QVERIFY(windows.isShown());
    const ScreenFrame frame = grabOne(ScreenFrame::Kind(kind));
    QVERIFY2(matchesZones(zonesOf(frame), expected), qPrintable(describe(zonesOf(frame))));
}

void tst_ScreenCapture::heldFrameKeepsItsPixels_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("whole screen") << int(ScreenFrame::WholeScreen);
    QTest::newRow("zone samples") << int(ScreenFrame::ZoneSamples);
}

// A frame points into the memory the server wrote it into: the next grabs go elsewhere, and the memory
// stays good as long as the frame, even past the grabber.
void tst_ScreenCapture::heldFrameKeepsItsPixels()
{
    QFETCH(int, kind);
    ScreenFrame held;
    {
        ScreenGrabber grabber;
        grabber.setScreen(QGuiApplication::primaryScreen());
        grabber.setFrameKind(ScreenFrame::Kind(kind));
        KeptFrames last(&grabber);
        grabber.setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(matchesZones(zonesOf(last.get())), 10000);
        held = last.get();

        const QList<QColor> shifted = shiftedZoneColors();
        m_window->setColors(shifted);
        QTRY_VERIFY2_WITH_TIMEOUT(matchesZones(zonesOf(last.get()), shifted),
                                  qPrintable(describe(zonesOf(last.get()))), 10000);
        QVERIFY2(matchesZones(zonesOf(held)), qPrintable(describe(zonesOf(held))));

        // The screen as the other tests expect it.
        m_window->setColors(kZoneColors);
        QTRY_VERIFY_WITH_TIMEOUT(matchesZones(zonesOf(last.get())), 10000);
        grabber.setActive(false);
        last.clear();
    }
    QVERIFY2(matchesZones(zonesOf(held)), qPrintable(describe(zonesOf(held))));
    QCOMPARE(held.kind(), g_render ? ScreenFrame::Kind(kind) : ScreenFrame::WholeScreen);
}

void tst_ScreenCapture::noGrabWhileEveryFrameIsHeld_data()
{
    heldFrameKeepsItsPixels_data();
}

// No grab is made for a frame there is no room for; grabbing goes on once a frame is let go.
void tst_ScreenCapture::noGrabWhileEveryFrameIsHeld()
{
    QFETCH(int, kind);
    QMutex mutex;
    QList<ScreenFrame> kept;
    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameInterval(10);
    grabber.setFrameKind(ScreenFrame::Kind(kind));
    connect(
        &grabber, &ScreenGrabber::videoFrameChanged, this,
        [&](const ScreenFrame &frame) {
            QMutexLocker lock(&mutex);
            kept.append(frame);
        },
        Qt::DirectConnection);
    const auto keptCount = [&] {
        QMutexLocker lock(&mutex);
        return kept.size();
    };
    const quint64 before = ScreenGrabber::grabbedFrames();
    grabber.setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(keptCount(), ScreenGrabber::kFrameSlots, 10000);
    QTest::qWait(500);
    QCOMPARE(keptCount(), ScreenGrabber::kFrameSlots);
    QCOMPARE(ScreenGrabber::grabbedFrames() - before, quint64(ScreenGrabber::kFrameSlots));
    for (const ScreenFrame &frame : std::as_const(kept))
        QVERIFY2(matchesZones(zonesOf(frame)), qPrintable(describe(zonesOf(frame))));

    {
        QMutexLocker lock(&mutex);
        kept.removeFirst();
    }
    QTRY_COMPARE_WITH_TIMEOUT(keptCount(), ScreenGrabber::kFrameSlots, 10000);
    QCOMPARE(ScreenGrabber::grabbedFrames() - before, quint64(ScreenGrabber::kFrameSlots + 1));
    grabber.setActive(false);
}

void tst_ScreenCapture::nothingIsGrabbedWhileNoDeviceWantsColours()
{
    ScreenCaptureThread worker(nullptr);
    QVERIFY(!worker.getCaptureStatus());
    const quint64 before = ScreenGrabber::grabbedFrames();
    QTest::qWait(500);
    QCOMPARE(ScreenGrabber::grabbedFrames(), before);
    QVERIFY(worker.isRunning());
    QTest::ignoreMessage(QtDebugMsg, "ScreenCaptureThread 安全退出，永不卡死");
}

void tst_ScreenCapture::workerReportsTheNineColours()
{
    // Queued to this thread, as the colours come from the grabbing thread; the receiver goes before the
    // list, so no set still queued at the end can reach it.
    QList<QList<QColor>> received;
    QObject receiver;
    auto worker = std::make_unique<ScreenCaptureThread>(nullptr);
    connect(worker.get(), &ScreenCaptureThread::newColors, &receiver,
            [&](const QList<QColor> &colors) { received.append(colors); });

    worker->startCapture();
    QVERIFY(worker->getCaptureStatus());
    QTRY_VERIFY2_WITH_TIMEOUT(
        !received.isEmpty() && matchesZones(received.last()),
        qPrintable(received.isEmpty() ? QStringLiteral("no colours") : describe(received.last())), 10000);
    for (const QList<QColor> &colors : std::as_const(received)) {
        QCOMPARE(colors.size(), 9);
        for (const QColor &c : colors)
            QCOMPARE(c.alpha(), 255);
    }

    // Capture is off within one 80 ms tick of the stop; a generous margin, then no more grabs.
    worker->stopCapture();
    QVERIFY(!worker->getCaptureStatus());
    QTest::qWait(400);
    const quint64 grabbed = ScreenGrabber::grabbedFrames();
    const qsizetype colourSets = received.size();
    QTest::qWait(500);
    QCOMPARE(ScreenGrabber::grabbedFrames(), grabbed);
    QCOMPARE(received.size(), colourSets);

    // And on again.
    worker->startCapture();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() > colourSets, 10000);

    QTest::ignoreMessage(QtDebugMsg, "ScreenCaptureThread 安全退出，永不卡死");
    worker.reset();
}

// The road of one screen frame: painted zones, grabbed, reduced, and sent to the device that asked.
void tst_ScreenCapture::coloursReachTheDevice()
{
    hidsim::reset();
    const std::string path = hidsim::addDevice(R"({"uuid":"screen"})", "/dev/hidsim-screen");
    HIDControl hid;
    QSignalSpy arrived(&hid, &HIDControl::deviceArrived);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 5000);
    QObject parent;
    auto *sync = new AudioVideoSync(&parent);
    QSignalSpy fps(sync, &AudioVideoSync::videoFPS);
    QList<quint64> grabbedAtFigure;
    connect(sync, &AudioVideoSync::videoFPS, &parent,
            [&grabbedAtFigure] { grabbedAtFigure.append(ScreenGrabber::grabbedFrames()); });

    // Colours flow before the device manager is handed over, but nothing is sent.
    sync->startCaptureVideo(QString::fromStdString(path), QStringLiteral("0a0003010509"));
    QTRY_VERIFY_WITH_TIMEOUT(fps.count() >= 2, 10000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    QCOMPARE(sentFrames(path), 0);
    // The rate itself is the benchmark's business; here the figure has to be the frames of its second: the
    // grabber's own count over the same span, give or take the few still on their way.
    const int figure = fps.at(1).at(0).toInt();
    const int grabbed = int(grabbedAtFigure.at(1) - grabbedAtFigure.at(0));
    QVERIFY2(qAbs(figure - grabbed) <= 3,
             qPrintable(QStringLiteral("figure %1, grabbed %2").arg(figure).arg(grabbed)));

    sync->hidInstance(&hid);
    const auto zonesOf = [](const QByteArray &value) {
        QList<QColor> colors;
        for (int led = 0; led + 1 < 4 && 1 + 3 * led + 2 < value.size(); ++led)
            colors << QColor(uchar(value.at(1 + 3 * led)), uchar(value.at(2 + 3 * led)),
                             uchar(value.at(3 + 3 * led)));
        return colors;
    };
    const auto received = [&] {
        const QList<QByteArray> values = rawValues(path, 10);
        if (values.isEmpty() || values.last().size() != 10 || values.last().at(0) != 3)
            return false;
        const QList<QColor> leds = zonesOf(values.last());
        return leds.size() == 3 && near(leds.at(0), kZoneColors.at(0)) &&
               near(leds.at(1), kZoneColors.at(4)) && near(leds.at(2), kZoneColors.at(8));
    };
    QTRY_VERIFY_WITH_TIMEOUT(received(), 10000);

    // Stopped: within a tick of the timer no more colours are sent.
    sync->stopCaptureVideo(QString::fromStdString(path));
    QTest::qWait(400);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    const int sent = sentFrames(path);
    QTest::qWait(500);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    QCOMPARE(sentFrames(path), sent);

    QTest::ignoreMessage(QtDebugMsg, "ScreenCaptureThread 安全退出，永不卡死");
    delete sync;
    hidsim::reset();
}

int main(int argc, char **argv)
{
    const QString screen = qEnvironmentVariable("HALVARUNE_TEST_SCREEN", QStringLiteral("1920x1080x24"));
    // At 16 bits the 5 and 6-bit components come back within their precision; at 30 bits, by the top 8
    // bits of each 10-bit component, exactly.
    g_tolerance = screen.endsWith(QLatin1String("x16")) ? 8 : 0;
    QStringList xvfbArguments;
    if (qEnvironmentVariableIsSet("HALVARUNE_TEST_NO_SHM"))
        xvfbArguments << QStringLiteral("-extension") << QStringLiteral("MIT-SHM");
    g_render = !qEnvironmentVariableIsSet("HALVARUNE_TEST_NO_RENDER");
    if (!g_render)
        xvfbArguments << QStringLiteral("-extension") << QStringLiteral("RENDER");
    testservers::XvfbServer xvfb(screen, xvfbArguments);
    QString error;
    const QString monitors = qEnvironmentVariable("HALVARUNE_TEST_MONITORS");
    QList<testservers::Monitor> laid;
    if (!xvfb.start(&error) || (!monitors.isEmpty() && !xvfb.setMonitors(monitors, &error, &laid))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_monitors = int(laid.size());
    for (const testservers::Monitor &monitor : laid) {
        if (monitor.primary)
            g_primaryArea = monitor.area;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    tst_ScreenCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screencapture.moc"
