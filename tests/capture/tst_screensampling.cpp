// Where each zone sample that the display server composes lands on the screen: the plan handed to RENDER,
// checked with RENDER's own arithmetic rather than with one server's rounding. RENDER reads the source at
// the transformed centre of each destination pixel; with the nearest filter, a point on a pixel's edge may
// go to either neighbour (Xvfb's software takes one, a GPU server the other), so every sample has to land
// on the very centre of the screen pixel the zone colours read.

#include "ScreenGrabber.h"
#include "ZoneSamples.h"

#include <QTest>

namespace {

constexpr qint64 kOne = 65536; // 1.0 in 16.16 fixed point

struct Landing
{
    qint64 x = 0; // 16.16
    qint64 y = 0;
    qint64 w = 0;
};

// The source point that destination pixel `at` of a part's block reads: its centre, moved by the
// composite's source offset, through the picture's transform, as RENDER computes it (16.16 products
// summed at 32.32 and brought back to 16.16).
Landing landing(const ScreenGrabber::SamplingPart &part, QPoint at)
{
    const qint64 v[3] = {(part.source.x() + at.x() - part.block.x()) * kOne + kOne / 2,
                         (part.source.y() + at.y() - part.block.y()) * kOne + kOne / 2, kOne};
    qint64 out[3];
    for (int row = 0; row < 3; ++row) {
        qint64 sum = 0;
        for (int column = 0; column < 3; ++column)
            sum += qint64(part.transform[size_t(row * 3 + column)]) * v[column];
        out[row] = (sum + kOne / 2) >> 16;
    }
    return {out[0], out[1], out[2]};
}

} // namespace

class tst_ScreenSampling final : public QObject
{
    Q_OBJECT
private slots:
    void samplesLandOnPixelCentres_data();
    void samplesLandOnPixelCentres();
};

void tst_ScreenSampling::samplesLandOnPixelCentres_data()
{
    QTest::addColumn<QRect>("area");
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1080);
    QTest::newRow("1366 wide, uneven cells") << QRect(0, 0, 1366, 768);
    QTest::newRow("4k") << QRect(0, 0, 3840, 2160);
    QTest::newRow("cells a remainder of two") << QRect(0, 0, 1922, 1082);
    QTest::newRow("primary off the grid, uneven cells") << QRect(1283, 117, 1366, 768);
    QTest::newRow("primary at scale 2 beside another") << QRect(1280, 120, 3840, 2160);
    QTest::newRow("odd corner and size at scale 2") << QRect(2563, 241, 2732, 1538);
    QTest::newRow("every phase in one row of cells") << QRect(5, 3, 61, 29);
    QTest::newRow("smaller than a step") << QRect(7, 7, 5, 4);
    QTest::newRow("one pixel") << QRect(9, 14, 1, 1);
}

// Every sample of the zone colours' grid is composed exactly once, from the centre of its screen pixel:
// pixel x0 + 8i, y0 + 8j of its cell, counted from the area's corner.
void tst_ScreenSampling::samplesLandOnPixelCentres()
{
    QFETCH(QRect, area);
    const std::vector<ScreenGrabber::SamplingPart> parts = ScreenGrabber::samplingParts(area);
    const zonesamples::Layout layout = zonesamples::layout(area.size());
    qsizetype blockPixels = 0;
    for (const ScreenGrabber::SamplingPart &part : parts)
        blockPixels += qsizetype(part.block.width()) * part.block.height();
    QCOMPARE(blockPixels, qsizetype(layout.size.width()) * layout.size.height());

    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int j = 0; j < layout.rows[size_t(row)]; ++j)
                for (int i = 0; i < layout.columns[size_t(column)]; ++i) {
                    const QPoint at = layout.samplePixel(row, column, i, j);
                    const QPoint pixel = area.topLeft() + layout.screenPixel(row, column, i, j);
                    int composing = 0;
                    for (const ScreenGrabber::SamplingPart &part : parts) {
                        if (!part.block.contains(at))
                            continue;
                        ++composing;
                        const Landing l = landing(part, at);
                        if (l.w != kOne || l.x != pixel.x() * kOne + kOne / 2 ||
                            l.y != pixel.y() * kOne + kOne / 2)
                            QFAIL(qPrintable(
                                QStringLiteral("sample %1,%2 of zone %3 lands on %4,%5 (w %6), not on "
                                               "the centre of pixel %7,%8")
                                    .arg(i)
                                    .arg(j)
                                    .arg(row * 3 + column + 1)
                                    .arg(double(l.x) / kOne)
                                    .arg(double(l.y) / kOne)
                                    .arg(double(l.w) / kOne)
                                    .arg(pixel.x())
                                    .arg(pixel.y())));
                    }
                    QCOMPARE(composing, 1);
                }
}

QTEST_APPLESS_MAIN(tst_ScreenSampling)

#include "tst_screensampling.moc"
