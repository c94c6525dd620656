// Zone reduction of 1080p and 4K frames beside its floor: one plain read pass over the same sampled
// bytes (every 8th pixel of every 8th row) with no per-zone bookkeeping.

#include "BenchTiming.h"
#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "ZoneSamples.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Each timed body adds a result here, so the reduction's output is always used.
volatile unsigned long long g_sink = 0;

// Times three reductions of one random frame: from the raw pointer, from a whole-screen
// ScreenFrame, and from that frame's zone samples, each beside its own read-pass floor.
void measure(int width, int height)
{
    const qsizetype stride = qsizetype(width) * 4;
    const std::vector<uchar> pixels = randomFrame(width, height);

    // The no-op deleter makes the frame borrow the bytes of pixels, which keeps ownership and
    // outlives the frame.
    const ScreenFrame frame(std::shared_ptr<const uchar>(pixels.data(), [](const uchar *) {}), QSize(width, height),
                            stride, ScreenFrame::WholeScreen);

    const double floor = microsPerCall(reductionFloor(pixels, width, height), 200);
    const double reduce = microsPerCall(
        [&] {
            const QList<QColor> c = ScreenCaptureThread::zoneColors(pixels.data(), width, height, stride);
            g_sink = g_sink + c.at(4).red();
        },
        200);
    // One list is reused across every call of the frame overloads.
    QList<QColor> colors;
    const double reduceFrame = microsPerCall(
        [&] {
            ScreenCaptureThread::zoneColors(frame, &colors);
            g_sink = g_sink + colors.at(4).red();
        },
        200);
    std::printf(
        "%4dx%-4d  zone reduction %8.1f us   of a whole-screen frame %8.1f us   floor (read pass) %8.1f us\n",
        width, height, reduce, reduceFrame, floor);

    // The same screen's zone samples, as the X server composes them.
    const QSize size(width, height);
    const QSize sampleSize = zonesamples::layout(size).size;
    // samples is tightly packed, so its rows lie 4 times its width apart, as the frame below
    // states.
    const std::vector<uchar> samples = zonesamples::pick(pixels.data(), size, stride);
    const ScreenFrame sampleFrame(std::shared_ptr<const uchar>(samples.data(), [](const uchar *) {}),
                                  sampleSize, qsizetype(sampleSize.width()) * 4, ScreenFrame::ZoneSamples);
    const double sampleFloor =
        microsPerCall(reductionFloor(samples, sampleSize.width(), sampleSize.height(), 1), 200);
    const double reduceSamples = microsPerCall(
        [&] {
            ScreenCaptureThread::zoneColors(sampleFrame, &colors);
            g_sink = g_sink + colors.at(4).red();
        },
        200);
    std::printf("%4dx%-4d  zone reduction of its %dx%d zone samples %8.1f us   floor (read pass) %8.1f us\n",
                width, height, sampleSize.width(), sampleSize.height(), reduceSamples, sampleFloor);
}

} // namespace

int main()
{
    std::printf("Zone reduction per frame (best of 7 runs of 200 frames)\n");
    // The same measures at 1080p and then at 4K.
    measure(1920, 1080);
    measure(3840, 2160);
    return 0;
}
