// The X server changes under a running capture, as other clients may change it: they free the grabber's
// RENDER picture. Private Xvfb of 1366x768 at 24 bits; the zones are windows of another client, which the
// server fills itself.

#include "OtherClient.h"
#include "ScreenGrabber.h"
#include "ScreenZones.h"
#include "testservers.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

using namespace screenzones;

const QSize kFullSize(1366, 768);

// The picture the grabber composes its samples into: of this process's connections, the one with a pixmap
// and pictures is the grabber's, and its first picture after the pixmap is the one made on it (the others
// are pictures of the screen).
quint32 targetPicture(OtherClient &client)
{
    for (const QList<OtherClient::Resource> &resources : client.resourcesOfThisProcess()) {
        bool pixmap = false;
        for (const OtherClient::Resource &resource : resources) {
            pixmap = pixmap || resource.type == QLatin1String("PIXMAP");
            if (pixmap && resource.type == QLatin1String("PICTURE"))
                return resource.id;
        }
    }
    return 0;
}

} // namespace

class tst_ScreenChanges final : public QObject
{
    Q_OBJECT
private slots:
    void renderFailureFallsBackToWholeScreens();
};

// Any client may free any resource, so the server can fail the grabber's sampling at any time: from then
// on the grabber grabs whole screens, says so once, and never delivers the samples of a failed composite.
void tst_ScreenChanges::renderFailureFallsBackToWholeScreens()
{
    const QRect screen(QPoint(), kFullSize);
    OtherClient client;
    QVERIFY(client.isOpen());
    const auto zones = std::make_unique<ZoneWindows>(client, screen, kZoneColors);
    QVERIFY(zones->isShown());

    ScreenGrabber grabber;
    grabber.setScreen(QGuiApplication::primaryScreen());
    grabber.setFrameKind(ScreenFrame::ZoneSamples);
    KeptFrames frames(&grabber, KeptFrames::Every);
    grabber.setActive(true);
    // Frames held in every slot stop the grabbing, so that nothing of the grabber's is on its way while
    // the picture goes and the screen changes.
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), ScreenGrabber::kFrameSlots, 10000);
    QList<ScreenFrame> held = frames.take();
    for (const ScreenFrame &frame : std::as_const(held)) {
        QCOMPARE(frame.kind(), ScreenFrame::ZoneSamples);
        QVERIFY2(matchesZones(zonesOf(frame), kZoneColors, 0), qPrintable(describe(zonesOf(frame))));
    }

    const quint32 target = targetPicture(client);
    QVERIFY(target);
    QVERIFY(client.freePicture(target));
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
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    tst_ScreenChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenchanges.moc"
