#include "ScreenshotCompare.h"

#include <QPainter>

#include <cstdlib>

namespace ScreenshotCompare {

namespace {

int channelDistance(QRgb a, QRgb b)
{
    return qMax(std::abs(qRed(a) - qRed(b)),
                qMax(std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))));
}

// The smallest distance from `pixel` to the pixels of `image` around (x, y), itself included.
int nearestDistance(QRgb pixel, const QImage &image, int x, int y)
{
    int best = 255;
    for (int ny = qMax(0, y - 1); ny <= qMin(image.height() - 1, y + 1); ++ny) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(ny));
        for (int nx = qMax(0, x - 1); nx <= qMin(image.width() - 1, x + 1); ++nx)
            best = qMin(best, channelDistance(pixel, row[nx]));
    }
    return best;
}

} // namespace

Result compare(const QImage &actualImage, const QImage &referenceImage, const QList<QRect> &ignored)
{
    Result result;
    if (actualImage.size() != referenceImage.size()) {
        result.summary = QStringLiteral("size %1x%2, reference %3x%4")
                             .arg(actualImage.width())
                             .arg(actualImage.height())
                             .arg(referenceImage.width())
                             .arg(referenceImage.height());
        return result;
    }
    const QImage actual = actualImage.convertToFormat(QImage::Format_RGB32);
    const QImage reference = referenceImage.convertToFormat(QImage::Format_RGB32);
    const int width = actual.width();
    const int height = actual.height();
    const int tilesAcross = (width + kTile - 1) / kTile;
    QList<int> tileCounts(tilesAcross * ((height + kTile - 1) / kTile), 0);
    result.diff = QImage(actual.size(), QImage::Format_RGB32);

    QList<int> columnRuns(width, 0);
    int longestRun = 0;
    qint64 compared = 0;
    qint64 differing = 0;
    double distanceSum = 0;
    for (int y = 0; y < height; ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
        const QRgb *r = reinterpret_cast<const QRgb *>(reference.constScanLine(y));
        QRgb *d = reinterpret_cast<QRgb *>(result.diff.scanLine(y));
        int rowRun = 0;
        for (int x = 0; x < width; ++x) {
            const int grey = 80 + qGray(r[x]) * 100 / 255; // light enough to show a dark page
            d[x] = qRgb(grey, grey, grey);
            bool skip = false;
            for (const QRect &rect : ignored)
                skip = skip || rect.contains(x, y);
            if (skip) {
                rowRun = columnRuns[x] = 0;
                continue;
            }
            ++compared;
            int distance = channelDistance(a[x], r[x]);
            if (distance > 0)
                distance = qMax(nearestDistance(a[x], reference, x, y), nearestDistance(r[x], actual, x, y));
            distanceSum += distance;
            if (distance <= kChannelTolerance) {
                rowRun = columnRuns[x] = 0;
            } else {
                longestRun = qMax(longestRun, qMax(++rowRun, ++columnRuns[x]));
                ++differing;
                ++tileCounts[(y / kTile) * tilesAcross + x / kTile];
                d[x] = qRgb(255, 0, 0);
            }
        }
    }

    const double fraction = compared ? double(differing) / double(compared) : 0.0;
    const double mean = compared ? distanceSum / double(compared) : 0.0;
    int failingTiles = 0;
    QPainter painter(&result.diff);
    painter.setPen(Qt::yellow);
    for (int i = 0; i < tileCounts.size(); ++i) {
        if (tileCounts.at(i) <= kMaxTileDiffering)
            continue;
        ++failingTiles;
        painter.drawRect((i % tilesAcross) * kTile, (i / tilesAcross) * kTile, kTile - 1, kTile - 1);
    }
    painter.end();

    result.matches = fraction <= kMaxDifferingFraction && mean <= kMaxMeanDifference && failingTiles == 0 &&
                     longestRun < kRun;
    result.summary =
        QStringLiteral("%1 of %2 pixels differ (%3 %, at most %4 %); mean difference %5 (at most %6)")
            .arg(differing)
            .arg(compared)
            .arg(fraction * 100.0, 0, 'f', 3)
            .arg(kMaxDifferingFraction * 100.0)
            .arg(mean, 0, 'f', 3)
            .arg(kMaxMeanDifference) +
        QStringLiteral("; %1 tiles of %2x%2 with more than %3 differing pixels (none allowed); "
                       "longest straight line of differing pixels %4 (at most %5)")
            .arg(failingTiles)
            .arg(kTile)
            .arg(kMaxTileDiffering)
            .arg(longestRun)
            .arg(kRun - 1);
    return result;
}

} // namespace ScreenshotCompare
