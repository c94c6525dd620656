// Zone reduction of synthetic frames, and the capture worker's life without a screen.

#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "ScreenZones.h"
#include "ZoneSamples.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <random>
#include <vector>

namespace {

// A blue-green-red-x image in plain memory.
struct Image
{
    int width;
    int height;
    // Pixels are four bytes each, so a row's pixels take width * 4 bytes; stride adds the optional
    // padding after them, and bytes holds stride * height bytes.
    qsizetype stride;
    std::vector<uchar> bytes;

    // Multiplying in qsizetype keeps width * 4 + padding out of int arithmetic. For example,
    // Image(30, 30, 64) gives a stride of 184 and 5520 zeroed bytes.
    Image(int w, int h, qsizetype padding = 0)
        : width(w), height(h), stride(qsizetype(w) * 4 + padding), bytes(size_t(stride * h), 0)
    {}
    // Pixel (x, y) starts at y * stride + x * 4 and is stored blue, green, red, then a filler
    // byte. With stride 184, pixel (2, 1) starts at byte 192.
    void set(int x, int y, int r, int g, int b)
    {
        uchar *p = &bytes[size_t(y * stride + qsizetype(x) * 4)];
        p[0] = uchar(b);
        p[1] = uchar(g);
        p[2] = uchar(r);
        p[3] = 0x5a; // never read
    }
    // Calls the raw-pointer overload of zoneColors with the image's own stride. This is the
    // reference that the ScreenFrame overload is compared against.
    QList<QColor> reduce() const
    {
        return ScreenCaptureThread::zoneColors(bytes.data(), width, height, stride);
    }
};

// Seeding from the size makes each size's bytes the same on every run while differing between
// sizes; 37 x 29 seeds 293032. Every byte is random, including each pixel's filler byte.
Image randomImage(int width, int height)
{
    Image image(width, height);
    std::mt19937 random(unsigned(width * 7919 + height));
    for (uchar &b : image.bytes)
        b = uchar(random());
    return image;
}

// A grabbed frame over a copy of the bytes.
ScreenFrame frameOf(std::vector<uchar> bytes, QSize size, qsizetype bytesPerLine, ScreenFrame::Kind kind)
{
    // The aliasing shared_ptr points at the vector's first byte but shares ownership of the whole
    // vector, so the bytes live as long as the frame and its copies. The vector is taken by value,
    // so the caller's image stays as it is.
    const auto owner = std::make_shared<std::vector<uchar>>(std::move(bytes));
    return ScreenFrame(std::shared_ptr<const uchar>(owner, owner->data()), size, bytesPerLine, kind);
}

// A failed reduction becomes an empty list, so a comparison against nine colours fails on the
// size.
QList<QColor> reduced(const ScreenFrame &frame)
{
    QList<QColor> colors;
    return ScreenCaptureThread::zoneColors(frame, &colors) ? colors : QList<QColor>{};
}

// The zone colours of a screen, from the whole screen and from its zone samples.
struct BothWays
{
    QList<QColor> whole;
    QList<QColor> samples;
};

// The second frame holds only what zonesamples::pick copies out, laid out as packed rows of
// layout.size at four bytes per pixel. It matches the whole-screen result only if pick takes
// exactly the pixels that the full reduction reads.
BothWays reduceBothWays(const Image &image)
{
    const QSize size(image.width, image.height);
    const zonesamples::Layout layout = zonesamples::layout(size);
    return {reduced(frameOf(image.bytes, size, image.stride, ScreenFrame::WholeScreen)),
            reduced(frameOf(zonesamples::pick(image.bytes.data(), size, image.stride), layout.size,
                            qsizetype(layout.size.width()) * 4, ScreenFrame::ZoneSamples))};
}

// Every 8th pixel of every 8th row of each cell, counted from the cell's own corner, is red; every other
// pixel is green. A reduction that reads only those pixels gives pure red in every zone.
Image gridImage(int width, int height)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, 0, 255, 0);
    // Zones are numbered 1 to 9 while cellOf takes 0 to 8. The grid restarts at each cell's
    // top-left, so uneven cell sizes do not shift it.
    for (int zone = 1; zone <= 9; ++zone) {
        const QRect c = screenzones::cellOf(QSize(width, height), zone - 1);
        for (int y = c.top(); y <= c.bottom(); y += 8)
            for (int x = c.left(); x <= c.right(); x += 8)
                image.set(x, y, 255, 0, 0);
    }
    return image;
}

} // namespace

class tst_ZoneColors final : public QObject
{
    Q_OBJECT
private slots:
    void samplesOnlyTheGrid_data();
    void samplesOnlyTheGrid();
    void samplePositions_data();
    void samplePositions();
    void uniformRedFrame();
    void meanOfEachCell();
    void narrowFrame();
    void paddedRows();
    void zoneSamplesGiveTheScreensColours_data();
    void zoneSamplesGiveTheScreensColours();
    void zoneSamplesOfEverySmallScreen();
    void unreadableScreenFramesAreSkipped();
    void noPrimaryScreen();
};

void tst_ZoneColors::samplesOnlyTheGrid_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("full-hd") << 1920 << 1080;
    QTest::newRow("1366-wide") << 1366 << 768;
    QTest::newRow("4k") << 3840 << 2160;
    QTest::newRow("remainder-of-two") << 1922 << 1082;
    QTest::newRow("odd-small") << 37 << 29;
}

// Any green pixel the reduction reads would lift green above 0 and pull red below 255 in its zone.
// Exact red in all nine zones therefore shows that only grid pixels are read.
void tst_ZoneColors::samplesOnlyTheGrid()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const QList<QColor> colors = gridImage(width, height).reduce();
    QCOMPARE(colors.size(), 9);
    for (int zone = 1; zone <= 9; ++zone)
        QCOMPARE(colors.at(zone - 1), QColor(255, 0, 0));
}

// Clearing one grid pixel of an otherwise red grid shows which zone samples it: that zone's mean drops
// below 255, every other zone stays pure red.
void tst_ZoneColors::samplePositions_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<int>("zone");
    // Full HD splits into 640 x 360 cells. Zone 1's last sample is at 640 - 8 = 632 across and 360
    // - 8 = 352 down, and zone 9 begins at (1280, 720).
    QTest::newRow("full-hd zone 1 first sample") << 1920 << 1080 << QPoint(0, 0) << 1;
    QTest::newRow("full-hd zone 1 last sample") << 1920 << 1080 << QPoint(632, 352) << 1;
    QTest::newRow("full-hd zone 2 starts at 640") << 1920 << 1080 << QPoint(640, 0) << 2;
    QTest::newRow("full-hd zone 9 first sample") << 1920 << 1080 << QPoint(1280, 720) << 9;
    QTest::newRow("full-hd zone 9 last sample") << 1920 << 1080 << QPoint(1912, 1072) << 9;
    // 1366 does not divide by three, so the columns start at 0, 455 and 910. The last sample of
    // column two is at 455 + 56 * 8 = 903, and that of column three at 910 + 56 * 8 = 1358.
    QTest::newRow("1366 second column starts at 455") << 1366 << 768 << QPoint(455, 0) << 2;
    QTest::newRow("1366 second column last at 903") << 1366 << 768 << QPoint(903, 0) << 2;
    QTest::newRow("1366 third column starts at 910") << 1366 << 768 << QPoint(910, 0) << 3;
    QTest::newRow("1366 third column last at 1358") << 1366 << 768 << QPoint(1358, 0) << 3;
    // At 1922 x 1082 the two spare pixels each way belong to the last column and row. Column three
    // starts at 1280, and its sample at 1280 + 80 * 8 = 1920 lies in the spare columns; row three
    // reaches 720 + 45 * 8 = 1080 the same way.
    QTest::newRow("last column reaches the right edge") << 1922 << 1082 << QPoint(1920, 0) << 3;
    QTest::newRow("last row reaches the bottom edge") << 1922 << 1082 << QPoint(0, 1080) << 7;
}

// Only red grid pixels and the one blackened pixel should be read, so green stays 0 everywhere.
// The blackened pixel's zone must lose some red, and every other zone must keep exactly 255.
void tst_ZoneColors::samplePositions()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QPoint, pixel);
    QFETCH(int, zone);
    Image image = gridImage(width, height);
    image.set(pixel.x(), pixel.y(), 0, 0, 0);
    const QList<QColor> colors = image.reduce();
    for (int z = 1; z <= 9; ++z) {
        const QColor c = colors.at(z - 1);
        QCOMPARE(c.green(), 0);
        if (z == zone)
            QVERIFY2(c.red() < 255, qPrintable(QStringLiteral("zone %1 did not sample the pixel").arg(z)));
        else
            QCOMPARE(c.red(), 255);
    }
}

// Goes through the ScreenFrame overload. Alpha must come back 255 although set leaves 0x5a in
// every pixel's fourth byte.
void tst_ZoneColors::uniformRedFrame()
{
    const Image image = [] {
        Image red(1920, 1080);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                red.set(x, y, 255, 0, 0);
        return red;
    }();
    const QList<QColor> colors =
        reduced(frameOf(image.bytes, QSize(1920, 1080), image.stride, ScreenFrame::WholeScreen));
    QCOMPARE(colors.size(), 9);
    for (const QColor &c : colors) {
        QCOMPARE(c, QColor(255, 0, 0));
        QCOMPARE(c.alpha(), 255);
    }
}

// Every cell except zone 5 is one flat colour, so its mean must equal that colour exactly; zone 9,
// for example, gives (180, 75, 9). In zone 5, (y / 8) % 2 flips every 8 rows, so consecutive
// sampled rows alternate. The first sampled row is 360, and 360 / 8 = 45 is odd, so that row has
// red 100.
void tst_ZoneColors::meanOfEachCell()
{
    // Each cell in a colour of its own; within zone 5 the sampled rows alternate between two greys.
    Image image(1920, 1080);
    for (int zone = 1; zone <= 9; ++zone) {
        const QRect c = screenzones::cellOf(QSize(1920, 1080), zone - 1);
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x) {
                if (zone == 5)
                    image.set(x, y, (y / 8) % 2 ? 100 : 51, 10, 0);
                else
                    image.set(x, y, zone * 20, 255 - zone * 20, zone);
            }
    }
    const QList<QColor> colors = image.reduce();
    for (int zone = 1; zone <= 9; ++zone) {
        if (zone == 5)
            QCOMPARE(colors.at(4), QColor(76, 10, 0)); // 45 sample rows: 23 of 100, 22 of 51 -> 3422 / 45
        else
            QCOMPARE(colors.at(zone - 1), QColor(zone * 20, 255 - zone * 20, zone));
    }
}

// As the expected colours show, a frame two pixels wide gives the first two columns of zones no
// pixels, and those zones come back black. The third column starts at x = 0 and samples every 8th
// pixel, so it reads only x = 0 and never the (1, 2, 3) at x = 1.
void tst_ZoneColors::narrowFrame()
{
    Image image(2, 30);
    for (int y = 0; y < 30; ++y) {
        image.set(0, y, 200, 100, 50);
        image.set(1, y, 1, 2, 3);
    }
    const QList<QColor> colors = image.reduce();
    for (int zone : {1, 2, 4, 5, 7, 8})
        QCOMPARE(colors.at(zone - 1), QColor(0, 0, 0));
    for (int zone : {3, 6, 9})
        QCOMPARE(colors.at(zone - 1), QColor(200, 100, 50));
}

// The 64-byte padding makes the stride 184 instead of 120. The padding is filled with 255 first
// and set never touches it, so any read past width * 4 in a row would pull the means toward white.
void tst_ZoneColors::paddedRows()
{
    // Rows further apart than width x 4: the padding holds white that must not be read.
    Image image(30, 30, 64);
    std::fill(image.bytes.begin(), image.bytes.end(), uchar(255));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            image.set(x, y, 7, 8, 9);
    for (const QColor &c : image.reduce())
        QCOMPARE(c, QColor(7, 8, 9));
}

void tst_ZoneColors::zoneSamplesGiveTheScreensColours_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("full-hd") << 1920 << 1080;
    QTest::newRow("1366-wide, uneven cells") << 1366 << 768;
    QTest::newRow("4k") << 3840 << 2160;
    QTest::newRow("remainder-of-two") << 1922 << 1082;
    // 1921 = 3 * 640 + 1, so the last column is 641 wide and also samples x = 1920. That gives it
    // 81 samples per row against 80 in the other columns.
    QTest::newRow("last cell one sample more") << 1921 << 1081;
    QTest::newRow("odd-small") << 37 << 29;
    QTest::newRow("one pixel") << 1 << 1;
}

// Random pixels: the whole screen, its zone samples and the plain reduction give the same nine colours.
void tst_ZoneColors::zoneSamplesGiveTheScreensColours()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // With random bytes every pixel counts toward its zone's mean, so a sample taken from the
    // wrong place, or missed, shifts some zone's colour.
    const Image image = randomImage(width, height);
    const BothWays colors = reduceBothWays(image);
    // The frame overload must first agree with the raw-pointer overload before the zone samples
    // are compared with it.
    QCOMPARE(colors.whole, image.reduce());
    QCOMPARE(colors.samples, colors.whole);
    QCOMPARE(colors.samples.size(), 9);
}

void tst_ZoneColors::zoneSamplesOfEverySmallScreen()
{
    // The 1600 sizes from 1 x 1 to 40 x 40 include cells with no pixels, cells with a single
    // sample and cells with a spare row or column. The size goes into the message so that a
    // failing case can be identified.
    for (int width = 1; width <= 40; ++width) {
        for (int height = 1; height <= 40; ++height) {
            const BothWays colors = reduceBothWays(randomImage(width, height));
            QVERIFY2(colors.samples == colors.whole && colors.whole.size() == 9,
                     qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)));
        }
    }
}

void tst_ZoneColors::unreadableScreenFramesAreSkipped()
{
    // The list starts with a sentinel colour. Each failing call must return false and leave it
    // untouched, as the final comparison checks.
    QList<QColor> colors{QColor(1, 2, 3)};
    QVERIFY(!ScreenCaptureThread::zoneColors(ScreenFrame(), &colors));
    // Rows shorter than the frame is wide.
    const ScreenFrame shortRows =
        frameOf(std::vector<uchar>(64 * 48 * 4), QSize(64, 48), 63 * 4, ScreenFrame::WholeScreen);
    QVERIFY(!ScreenCaptureThread::zoneColors(shortRows, &colors));
    QCOMPARE(colors, QList<QColor>{QColor(1, 2, 3)});
}

void tst_ZoneColors::noPrimaryScreen()
{
    // No GUI application here, so no screen: the thread warns and ends at once.
    QTest::ignoreMessage(QtWarningMsg, "ScreenCaptureThread: No primary screen");
    // Under QTEST_GUILESS_MAIN there is no GUI application and so no screen. The wait bounds the
    // worker's end to five seconds, and neither startCapture nor stopCapture on the finished
    // worker may make it report capturing.
    ScreenCaptureThread worker(nullptr);
    QVERIFY(worker.wait(5000));
    QVERIFY(worker.isFinished());
    worker.startCapture();
    QVERIFY(!worker.getCaptureStatus());
    worker.stopCapture();
    QVERIFY(!worker.getCaptureStatus());
}

// Creates only a QCoreApplication, which is why the capture worker finds no primary screen.
QTEST_GUILESS_MAIN(tst_ZoneColors)
#include "tst_zonecolors.moc"
