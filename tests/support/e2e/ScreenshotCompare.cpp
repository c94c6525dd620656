/*
 * Implements compare as two passes over equal-sized images converted to RGB32. The first pass
 * measures each pixel outside the ignored rectangles against the other picture's 3x3
 * neighbourhood, adds up the mean and the differing count, tracks the longest horizontal or
 * vertical run of differing pixels, paints the diff image and records a 0/1 mask. The second pass
 * counts the mask in every kArea square through a summed-area table and marks the squares over the
 * limit. A second table over those marks then colours yellow each differing pixel that lies in a
 * marked square. The four limits together decide matches.
 */
#include "ScreenshotCompare.h"

#include <cstdlib>

namespace ScreenshotCompare {

namespace {

int channelDistance(QRgb a, QRgb b)
{
    // Alpha is ignored; (10,200,30) against (40,190,30) gives max(30,10,0) = 30.
    return qMax(std::abs(qRed(a) - qRed(b)),
                qMax(std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))));
}

// The smallest distance from `pixel` to the pixels of `image` around (x, y), itself included.
int nearestDistance(QRgb pixel, const QImage &image, int x, int y)
{
    // Starts at 255, the largest possible distance; the window is clipped at the borders, so a
    // corner pixel checks only four pixels.
    int best = 255;
    for (int ny = qMax(0, y - 1); ny <= qMin(image.height() - 1, y + 1); ++ny) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(ny));
        for (int nx = qMax(0, x - 1); nx <= qMin(image.width() - 1, x + 1); ++nx)
            best = qMin(best, channelDistance(pixel, row[nx]));
    }
    return best;
}

// Sums of a 0/1 mask over any rectangle in constant time (a summed-area table).
class AreaSums
{
public:
    // One extra row and column of zeros lets sum() use x = 0 or y = 0 without bounds checks; each
    // cell adds this row's running count to the cell above it.
    AreaSums(const QList<uchar> &mask, int width, int height)
        : m_stride(width + 1), m_sums(qsizetype(width + 1) * (height + 1), 0)
    {
        for (int y = 0; y < height; ++y) {
            int row = 0;
            for (int x = 0; x < width; ++x) {
                row += mask[qsizetype(y) * width + x];
                // Cell (x + 1, y + 1) holds the count of the mask rectangle from (0, 0) through
                // (x, y) inclusive.
                m_sums[index(x + 1, y + 1)] = m_sums[index(x + 1, y)] + row;
            }
        }
    }
    int sum(int x, int y, int w, int h) const
    {
        // Inclusion-exclusion: for an all-ones 2x2 mask, sum(1, 1, 1, 1) = 4 - 2 - 2 + 1 = 1.
        return m_sums[index(x + w, y + h)] - m_sums[index(x, y + h)] - m_sums[index(x + w, y)] +
               m_sums[index(x, y)];
    }

private:
    qsizetype index(int x, int y) const { return qsizetype(y) * m_stride + x; }

    int m_stride;
    QList<int> m_sums;
};

} // namespace

Result compare(const QImage &actualImage, const QImage &referenceImage, const QList<QRect> &ignored)
{
    Result result;
    // Pictures of different sizes are not compared: matches stays false and diff stays a null
    // image.
    if (actualImage.size() != referenceImage.size()) {
        result.summary = QStringLiteral("size %1x%2, reference %3x%4")
                             .arg(actualImage.width())
                             .arg(actualImage.height())
                             .arg(referenceImage.width())
                             .arg(referenceImage.height());
        return result;
    }
    // A single 32-bit format lets every scan line be read as an array of QRgb.
    const QImage actual = actualImage.convertToFormat(QImage::Format_RGB32);
    const QImage reference = referenceImage.convertToFormat(QImage::Format_RGB32);
    const int width = actual.width();
    const int height = actual.height();
    QList<uchar> differs(qsizetype(width) * height, 0);
    result.diff = QImage(actual.size(), QImage::Format_RGB32);

    // columnRuns[x] counts the differing pixels ending at the current row in column x, and rowRun
    // does the same along the row; an ignored or matching pixel resets both.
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
            // Maps the reference's grey level 0..255 into 80..180.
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
            // Only pixels that differ at all search a neighbourhood. Taking the larger of the two
            // directions catches content missing from either picture, while a one-pixel shift of
            // an edge finds an exact match nearby both ways and scores 0.
            if (distance > 0)
                distance = qMax(nearestDistance(a[x], reference, x, y), nearestDistance(r[x], actual, x, y));
            // The mean uses the neighbourhood distance, so shifted content adds nothing to it.
            distanceSum += distance;
            if (distance <= kChannelTolerance) {
                rowRun = columnRuns[x] = 0;
                continue;
            }
            // A run fails once it reaches kRun, which the summary reports as a maximum of kRun -
            // 1.
            longestRun = qMax(longestRun, qMax(++rowRun, ++columnRuns[x]));
            ++differing;
            differs[qsizetype(y) * width + x] = 1;
            d[x] = qRgb(255, 0, 0);
        }
    }

    // Every kArea x kArea square of the picture (clipped to it when the picture is smaller).
    const int areaWidth = qMin(kArea, width);
    // A picture smaller than kArea is checked as a single square the size of the picture.
    const int areaHeight = qMin(kArea, height);
    const AreaSums differingSums(differs, width, height);
    QList<uchar> dense(differs.size(), 0);
    int densest = 0;
    bool anyDense = false;
    // Visits the top-left corner of every whole square; dense marks the corners of squares over
    // the limit.
    for (int y = 0; y + areaHeight <= height; ++y) {
        for (int x = 0; x + areaWidth <= width; ++x) {
            const int count = differingSums.sum(x, y, areaWidth, areaHeight);
            densest = qMax(densest, count);
            if (count > kMaxAreaDiffering) {
                dense[qsizetype(y) * width + x] = 1;
                anyDense = true;
            }
        }
    }
    if (anyDense) {
        // A differing pixel inside a dense square: a square starting up to kArea - 1 above and left of it.
        const AreaSums denseSums(dense, width, height);
        // A pixel lies in the square cornered at (cx, cy) exactly when cx is in x - areaWidth + 1
        // .. x and cy likewise; with areaWidth 16, a pixel at x = 20 checks corners 5 to 20.
        for (int y = 0; y < height; ++y) {
            QRgb *d = reinterpret_cast<QRgb *>(result.diff.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int left = qMax(0, x - areaWidth + 1);
                const int top = qMax(0, y - areaHeight + 1);
                if (differs[qsizetype(y) * width + x] &&
                    denseSums.sum(left, top, x - left + 1, y - top + 1) > 0)
                    d[x] = qRgb(255, 255, 0);
            }
        }
    }

    // When every pixel is ignored, nothing is compared and both figures are 0, so the shots match.
    const double fraction = compared ? double(differing) / double(compared) : 0.0;
    const double mean = compared ? distanceSum / double(compared) : 0.0;
    result.matches =
        fraction <= kMaxDifferingFraction && mean <= kMaxMeanDifference && !anyDense && longestRun < kRun;
    result.summary =
        QStringLiteral("%1 of %2 pixels differ (%3 %, at most %4 %); mean difference %5 (at most %6)")
            .arg(differing)
            .arg(compared)
            .arg(fraction * 100.0, 0, 'f', 3)
            .arg(kMaxDifferingFraction * 100.0)
            .arg(mean, 0, 'f', 3)
            .arg(kMaxMeanDifference) +
        QStringLiteral("; at most %1 differing pixels in one %2x%2 square (%3 allowed); "
                       "longest straight line of differing pixels %4 (at most %5)")
            .arg(densest)
            .arg(kArea)
            .arg(kMaxAreaDiffering)
            .arg(longestRun)
            .arg(kRun - 1);
    return result;
}

} // namespace ScreenshotCompare
