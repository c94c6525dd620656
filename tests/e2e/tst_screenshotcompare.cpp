/*
 * Checks ScreenshotCompare::compare against a synthetic page that looks like the program's own.
 * Each verdict_data row edits a copy of page() through a Change callback and says whether that
 * copy should still match the reference, optionally with rectangles left out of the comparison.
 * The rows pair differences that vary between machines and runs, such as faint noise, a few
 * scattered pixels, a one-pixel text shift or a cursor-sized line, with differences a user would
 * notice. diffImageMarksDifferences checks the diff image's colours and the summary text for one
 * dense square plus one stray pixel.
 */
#include "ScreenshotCompare.h"

#include <QPainter>
#include <QtTest>

#include <functional>

// What the screenshot comparison lets through (what differs between machines and runs) and what it
// catches (what a user would see).
class ScreenshotCompareTest final : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void diffImageMarksDifferences();

private:
    // Builds the reference fresh on each call. Its 400 x 300 size gives the 120000 pixels that
    // scatter and the summary text both count on.
    static QImage page();
};

using Change = std::function<void(QImage &)>;
constexpr QRgb kBackground = 0xff090b19;
// Registering the std::function type lets a whole edit be stored in a test data column and fetched
// with QFETCH.
Q_DECLARE_METATYPE(Change)

// A dark page with light text, as the program's pages look.
QImage ScreenshotCompareTest::page()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setPen(QColor(0xe0, 0xe4, 0xf0));
    for (int line = 0; line < 8; ++line)
        painter.drawText(QPoint(20, 30 + line * 30), QStringLiteral("Device %1 connected").arg(line));
    // The blue button spans x 300..359 and y 200..229. The moved-button, 12 x 12 and
    // ignored-rectangle rows all aim at it.
    painter.fillRect(QRect(300, 200, 60, 30), QColor(0x30, 0x80, 0xf0));
    // A rule one pixel high and 360 pixels long. Erasing it changes a single thin row and nothing
    // else.
    painter.fillRect(QRect(20, 280, 360, 1), QColor(0x40, 0x44, 0x60));
    // A "+" icon of thin strokes.
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1.5 px antialiased pen leaves partly covered pixels along each stroke, so the icon is
    // faint compared with a solid fill.
    painter.setPen(QPen(QColor(0xc0, 0xc4, 0xd0), 1.5));
    painter.drawLine(QPointF(373, 43), QPointF(387, 43));
    painter.drawLine(QPointF(380, 36), QPointF(380, 50));
    return image;
}

namespace {

// `count` distinct pixels spread over the image (7919 is prime to the 120000 pixels), each with its
// red channel moved by `delta`.
void scatter(QImage &image, int count, int delta)
{
    for (int i = 0; i < count; ++i) {
        // For i = 16: 16 * 7919 = 126704, and 126704 mod 120000 = 6704, which lands at x = 6704 %
        // 400 = 304, y = 16.
        const int at = int((qint64(i) * 7919) % (image.width() * image.height()));
        const QRgb p = image.pixel(at % image.width(), at / image.width());
        image.setPixel(at % image.width(), at / image.width(),
                       qRgb(qBound(0, qRed(p) + delta, 255), qGreen(p), qBlue(p)));
    }
}

} // namespace

void ScreenshotCompareTest::verdict_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QList<QRect>>("ignored");
    QTest::addColumn<bool>("matches");
    const QList<QRect> none;
    const auto erase = [](const QRect &area) {
        // Repaints the area in the background colour, so whatever was drawn there disappears.
        return Change([area](QImage &image) { QPainter(&image).fillRect(area, kBackground); });
    };
    QTest::newRow("identical") << Change([](QImage &) {}) << none << true;
    QTest::newRow("faint noise on a few percent of the pixels, below the channel tolerance")
        << Change([](QImage &image) { scatter(image, 5000, 20); }) << none << true;
    QTest::newRow("a few hundred stray pixels")
        << Change([](QImage &image) { scatter(image, 300, 200); }) << none << true;
    QTest::newRow("text one pixel to the right, as other hinting would put it") << Change([](QImage &image) {
        // Only columns 0..289 are copied, so the button at x 300 and the icon stay where they are.
        // Drawing the copy at x = 1 moves every text pixel one column to the right.
        const QImage text = image.copy(0, 0, 290, 300);
        QPainter(&image).drawImage(1, 0, text);
    }) << none << true;
    QTest::newRow("too many stray pixels")
        << Change([](QImage &image) { scatter(image, 1200, 200); }) << none << false;
    QTest::newRow("a line of text missing") << erase(QRect(0, 75, 300, 20)) << none << false;
    QTest::newRow("another word") << Change([](QImage &image) {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 95, 300, 20), kBackground);
        painter.setPen(QColor(0xe0, 0xe4, 0xf0));
        painter.drawText(QPoint(20, 30 + 3 * 30), QStringLiteral("Device 3 connecting"));
    }) << none << false;
    QTest::newRow("a text cursor blinked off") << Change([](QImage &image) {
        // Adds a 1 x 16 line in the text colour, so 16 pixels differ in one thin column. The row
        // expects that to still match.
        QPainter(&image).fillRect(QRect(200, 100, 1, 16), QColor(0xe0, 0xe4, 0xf0));
    }) << none << true;
    QTest::newRow("a one-pixel rule missing") << erase(QRect(20, 280, 360, 1)) << none << false;
    QTest::newRow("a thin-stroked icon missing") << erase(QRect(370, 33, 20, 20)) << none << false;
    // The square 333..344 x 213..224 lies inside the blue button, so 144 pixels turn to
    // background. That is fewer than the 300 scattered pixels that pass, but they sit together,
    // and the row expects a failure.
    QTest::newRow("a 12 x 12 icon missing") << erase(QRect(333, 213, 12, 12)) << none << false;
    QTest::newRow("the button moved by ten pixels") << Change([](QImage &image) {
        QPainter painter(&image);
        painter.fillRect(QRect(300, 200, 60, 30), kBackground);
        painter.fillRect(QRect(310, 200, 60, 30), QColor(0x30, 0x80, 0xf0));
    }) << none << false;
    QTest::newRow("background slightly lighter everywhere")
        << Change([](QImage &image) { image.fill(kBackground + 0x060606); }) << none << false;
    // The copy is 400 x 299, one row short of the reference.
    QTest::newRow("another size") << Change([](QImage &image) { image = image.copy(0, 0, 400, 299); }) << none
                                  << false;
    QTest::newRow("a change inside an ignored rectangle")
        << Change([](QImage &image) { QPainter(&image).fillRect(QRect(300, 200, 60, 30), Qt::red); })
        << QList<QRect>{QRect(295, 195, 70, 40)} << true;
}

void ScreenshotCompareTest::verdict()
{
    QFETCH(Change, change);
    QFETCH(QList<QRect>, ignored);
    QFETCH(bool, matches);
    const QImage reference = page();
    // The copy shares its pixels with the reference until change() writes to it, so the reference
    // stays untouched.
    QImage actual = reference;
    change(actual);
    const ScreenshotCompare::Result result = ScreenshotCompare::compare(actual, reference, ignored);
    QVERIFY2(result.matches == matches, qPrintable(result.summary));
}

void ScreenshotCompareTest::diffImageMarksDifferences()
{
    const QImage reference = page();
    QImage actual = reference;
    // A 16 x 16 white square is 256 differing pixels. With the stray pixel at (200, 250), the
    // total is the 257 the summary must report.
    QPainter(&actual).fillRect(QRect(40, 40, 16, 16), Qt::white);
    actual.setPixel(200, 250, qRgb(255, 255, 255));
    const ScreenshotCompare::Result result = ScreenshotCompare::compare(actual, reference);
    QVERIFY(!result.matches);
    QCOMPARE(result.diff.size(), reference.size());
    QCOMPARE(result.diff.pixel(45, 45), qRgb(255, 255, 0)); // in a dense square
    QCOMPARE(result.diff.pixel(200, 250), qRgb(255, 0, 0)); // a stray pixel
    const QRgb elsewhere = result.diff.pixel(200, 10);
    // Where nothing differs, the diff pixel must be grey, with equal red, green and blue.
    QVERIFY(qRed(elsewhere) == qGreen(elsewhere) && qGreen(elsewhere) == qBlue(elsewhere));
    QVERIFY2(result.summary.startsWith(QLatin1String("257 of 120000 pixels differ")),
             qPrintable(result.summary));
    QVERIFY2(result.summary.contains(QLatin1String("at most 256 differing pixels in one 16x16 square")),
             qPrintable(result.summary));
}

QTEST_MAIN(ScreenshotCompareTest)
#include "tst_screenshotcompare.moc"
