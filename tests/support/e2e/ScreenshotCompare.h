#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// Compares a fresh screenshot with its kept reference, tolerant of what differs between machines and
// runs (antialiasing and hinting of glyph edges, a stray pixel), strict about what a user would see
// (anything missing, moved or recoloured).
//
// The difference of two pixels is the largest difference of their channels (0..255). A pixel's
// difference is the smallest one to the other picture's pixels around the same place (3 x 3), taken
// both ways: content shifted by one pixel (other hinting, rounding) does not count, content missing
// or changed does. A pixel differs when its difference exceeds kChannelTolerance. The shots match
// when, outside the ignored rectangles,
//   - at most kMaxDifferingFraction of the pixels differ (scattered edge noise stays far below), and
//   - the mean difference over all pixels is at most kMaxMeanDifference (a slight colour change of a
//     large area stays below the per-pixel tolerance but not below this), and
//   - no square of kArea x kArea pixels, wherever it lies, holds more than kMaxAreaDiffering
//     differing pixels: what is left of noise is scattered (or a text cursor, one pixel wide), while
//     a changed or missing word or icon puts more into some square, and
//   - no kRun differing pixels lie in one straight row or column (a thin rule or border missing).
namespace ScreenshotCompare {

constexpr int kChannelTolerance = 32;
constexpr double kMaxDifferingFraction = 0.005;
constexpr double kMaxMeanDifference = 1.0;
constexpr int kArea = 16;
constexpr int kMaxAreaDiffering = 24;
constexpr int kRun = 24;

struct Result
{
    bool matches = false;
    QString summary; // the figures, and what failed
    // The reference in faint greys, differing pixels in red, those in a too dense square in yellow.
    QImage diff;
};

Result compare(const QImage &actual, const QImage &reference, const QList<QRect> &ignored = {});

} // namespace ScreenshotCompare
