// The X server changes under a running capture, as other clients may change it: they resize the screen
// (RandR), they free the grabber's RENDER picture or its pixmap, they tell of a size of their own. Private
// Xvfb of 1366x768 at 24 bits, which can shrink and grow back; the zones are windows of another client,
// which the server fills itself.

#include "LogRecorder.h"
#include "OtherClient.h"
#include "ScreenGrabber.h"
#include "ScreenZones.h"
#include "ZoneSamples.h"
#include "testservers.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

using namespace screenzones;

const QSize kFullSize(1366, 768);
const QSize kSmallSize(800, 600);

testservers::XvfbServer *g_xvfb = nullptr;

// What the grabber samples with: of this process's connections, the one with a pixmap and pictures is the
// grabber's; the pixmap is the one its samples are composed into, and its first picture after the pixmap
// is the one made on it (the others are pictures of the screen).
struct Sampling
{
    quint32 pixmap = 0;
    quint32 target = 0;
};

Sampling samplingOf(OtherClient &client)
{
    for (const QList<OtherClient::Resource> &resources : client.resourcesOfThisProcess()) {
        Sampling sampling;
        for (const OtherClient::Resource &resource : resources) {
            if (!sampling.pixmap && resource.type == QLatin1String("PIXMAP"))
                sampling.pixmap = resource.id;
            if (sampling.pixmap && resource.type == QLatin1String("PICTURE"))
                return {sampling.pixmap, resource.id};
        }
    }
    return {};
}

enum class Freed { Picture, Pixmap };

} // namespace

Q_DECLARE_METATYPE(Freed)

class tst_ScreenChanges final : public QObject
{
    Q_OBJECT
private slots:
    void screenChangesSize_data();
    void screenChangesSize();
    void screenGrowsBackUnderTheMonitor();
    void sizeToldByAnotherClientIsNotTheScreens_data();
    void sizeToldByAnotherClientIsNotTheScreens();
    void renderFailureFallsBackToWholeScreens_data();
    void renderFailureFallsBackToWholeScreens();
};

void tst_ScreenChanges::screenChangesSize_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("kind");
    QTest::newRow("shrinks, zone samples") << kFullSize << kSmallSize << int(ScreenFrame::ZoneSamples);
    QTest::newRow("shrinks, whole screen") << kFullSize << kSmallSize << int(ScreenFrame::WholeScreen);
    QTest::newRow("grows, zone samples") << kSmallSize << kFullSize << int(ScreenFrame::ZoneSamples);
    QTest::newRow("grows, whole screen") << kSmallSize << kFullSize << int(ScreenFrame::WholeScreen);
}

// The screen changes size while the colours stream: from the first frame after the change, they follow the
// screen as it now is, cut into the cells of its new size, with nothing to say about it.
void tst_ScreenChanges::screenChangesSize()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(int, kind);
    OtherClient client;
    QVERIFY(client.setScreenSize(from));
    // The nine colours over the cells of the screen to come, another colour wherever else either screen
    // reaches: the old screen, or the old cells, give other colours.
    const quint32 elsewhere =
        client.showPixel(QRect(QPoint(), kFullSize), client.pixelOf(QColor(255, 0, 128).rgba64()));
    const auto destroy = qScopeGuard([&] { client.destroyWindow(elsewhere); });
    QVERIFY(elsewhere);
    const ZoneWindows zones(client, QRect(QPoint(), to), kZoneColors);
    QVERIFY(zones.isShown());
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(ScreenFrame::Kind(kind));
    KeptFrames frames(&grabber);
    const auto sizeOf = [kind](QSize screen) {
        return kind == ScreenFrame::ZoneSamples ? zonesamples::layout(screen).size : screen;
    };
    grabber.setActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(frames.get().size(), sizeOf(from), 10000);
    QVERIFY(!matchesZones(zonesOf(frames.get()), kZoneColors, 0));

    // The change comes while a grab is under way: held by this client, the server leaves the grab's
    // requests (made within a cadence of 33 ms) waiting until the screen has its new size. No event loop
    // runs meanwhile: Qt's own requests would wait too.
    QVERIFY(client.holdServer());
    QThread::msleep(300);
    frames.keep(KeptFrames::Every);
    QVERIFY(client.setScreenSize(to));
    QVERIFY(client.releaseServer());
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    grabber.setActive(false);
    for (const ScreenFrame &frame : frames.take()) {
        QCOMPARE(frame.kind(), ScreenFrame::Kind(kind));
        QCOMPARE(frame.size(), sizeOf(to));
        QVERIFY2(matchesZones(zonesOf(frame), kZoneColors, 0), qPrintable(describe(zonesOf(frame))));
    }
}

// The screen shrinks away from under the primary monitor, which lies to the right of another one, and
// grows back: the colours stop with one warning, and come back without the capture being switched off and
// on, though nothing was asked of the server meanwhile.
void tst_ScreenChanges::screenGrowsBackUnderTheMonitor()
{
    const QRect monitor(1000, 0, 366, 768);
    QString error;
    QVERIFY2(g_xvfb->setMonitors(QStringLiteral("1000x768+0+0,*366x768+1000+0"), &error), qPrintable(error));
    const auto oneMonitor = qScopeGuard([] {
        QString error;
        QVERIFY2(g_xvfb->removeMonitors(&error), qPrintable(error));
        QVERIFY(QTest::qWaitFor(
            [] { return QGuiApplication::primaryScreen()->geometry() == QRect(QPoint(), kFullSize); }));
    });
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->geometry(), monitor, 10000);
    OtherClient client;
    const ZoneWindows zones(client, monitor, kZoneColors);
    QVERIFY(zones.isShown());
    const QString outside = QStringLiteral("ScreenGrabber: screen area outside the display");
    LogRecorder::install(LogRecorder::ForwardAll);
    const auto uninstall = qScopeGuard([] { LogRecorder::uninstall(); });
    QTest::ignoreMessage(QtWarningMsg, qPrintable(outside));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(ScreenFrame::ZoneSamples);
    KeptFrames frames(&grabber);
    grabber.setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(matchesZones(zonesOf(frames.get()), kZoneColors, 0), 10000);

    QVERIFY(client.setScreenSize(kSmallSize));
    QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::count(outside), 1, 10000);
    frames.keep(KeptFrames::Every);
    QVERIFY(client.setScreenSize(kFullSize));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    grabber.setActive(false);
    for (const ScreenFrame &frame : frames.take()) {
        QCOMPARE(frame.kind(), ScreenFrame::ZoneSamples);
        QCOMPARE(frame.size(), zonesamples::layout(monitor.size()).size);
        QVERIFY2(matchesZones(zonesOf(frame), kZoneColors, 0), qPrintable(describe(zonesOf(frame))));
    }
}

void tst_ScreenChanges::sizeToldByAnotherClientIsNotTheScreens_data()
{
    QTest::addColumn<QSize>("told");
    QTest::newRow("0x0") << QSize(0, 0);
    QTest::newRow("smaller") << kSmallSize;
}

// Any client may send the root window's watchers a ConfigureNotify of its own: the screen keeps its size,
// and the colours stay whole and right.
void tst_ScreenChanges::sizeToldByAnotherClientIsNotTheScreens()
{
    QFETCH(QSize, told);
    OtherClient client;
    QVERIFY(client.setScreenSize(kFullSize));
    const ZoneWindows zones(client, QRect(QPoint(), kFullSize), kZoneColors);
    QVERIFY(zones.isShown());

    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(ScreenFrame::ZoneSamples);
    KeptFrames frames(&grabber);
    grabber.setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(frames.get().isValid(), 10000);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // Of the frames from now on, no more than one was grabbed before the news came.
    QVERIFY(client.tellScreenSize(told));
    frames.keep(KeptFrames::Every);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    grabber.setActive(false);
    for (const ScreenFrame &frame : frames.take()) {
        QCOMPARE(frame.kind(), ScreenFrame::ZoneSamples);
        QCOMPARE(frame.size(), zonesamples::layout(kFullSize).size);
        QVERIFY2(matchesZones(zonesOf(frame), kZoneColors, 0), qPrintable(describe(zonesOf(frame))));
    }
}

void tst_ScreenChanges::renderFailureFallsBackToWholeScreens_data()
{
    QTest::addColumn<Freed>("freed");
    QTest::newRow("picture freed") << Freed::Picture;
    // The pictures keep the pixmap for the composite, but a read of it fails.
    QTest::newRow("pixmap freed") << Freed::Pixmap;
}

// Any client may free any resource, so the server can fail the grabber's sampling at any time: from then
// on the grabber grabs whole screens, says so once, and never delivers the samples of a failed composite.
void tst_ScreenChanges::renderFailureFallsBackToWholeScreens()
{
    QFETCH(Freed, freed);
    const QRect screen(QPoint(), kFullSize);
    OtherClient client;
    QVERIFY(client.setScreenSize(kFullSize));
    const auto zones = std::make_unique<ZoneWindows>(client, screen, kZoneColors);
    QVERIFY(zones->isShown());

    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(ScreenFrame::ZoneSamples);
    KeptFrames frames(&grabber, KeptFrames::Every);
    grabber.setActive(true);
    // Frames held in every slot stop the grabbing, so that nothing of the grabber's is on its way while
    // the picture or the pixmap goes and the screen changes.
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    QList<ScreenFrame> held = frames.take();
    for (const ScreenFrame &frame : std::as_const(held)) {
        QCOMPARE(frame.kind(), ScreenFrame::ZoneSamples);
        QVERIFY2(matchesZones(zonesOf(frame), kZoneColors, 0), qPrintable(describe(zonesOf(frame))));
    }

    const Sampling sampling = samplingOf(client);
    QVERIFY(sampling.pixmap && sampling.target);
    QVERIFY(freed == Freed::Picture ? client.freePicture(sampling.target)
                                    : client.freePixmap(sampling.pixmap));
    // The samples left in the grabber's pixmap are no longer the screen's.
    const QList<QColor> shifted = shiftedZoneColors();
    const auto shiftedZones = std::make_unique<ZoneWindows>(client, screen, shifted);
    QVERIFY(shiftedZones->isShown());

    QTest::ignoreMessage(QtWarningMsg,
                         "ScreenGrabber: the X server could not sample the screen, grabbing it whole");
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    grabber.setActive(false);
    for (const ScreenFrame &frame : frames.take()) {
        QCOMPARE(frame.kind(), ScreenFrame::WholeScreen);
        QCOMPARE(frame.size(), kFullSize);
        QVERIFY2(matchesZones(zonesOf(frame), shifted, 0), qPrintable(describe(zonesOf(frame))));
    }
}

int main(int argc, char **argv)
{
    testservers::XvfbServer xvfb(QStringLiteral("%1x%2x24").arg(kFullSize.width()).arg(kFullSize.height()));
    if (!xvfb.start())
        return 1;
    g_xvfb = &xvfb;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    tst_ScreenChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenchanges.moc"
