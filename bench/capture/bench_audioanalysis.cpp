// Analysis time of one captured block (volume, waveform, transform, bands) for 960 samples (10 ms of
// 48 kHz stereo) and 8192 samples, beside its floor: one read pass over the block plus filling the
// zero-padded transform buffer, the memory work no analysis of the block can skip.

#include "BenchTiming.h"
#include "AudioCaptureThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

volatile double g_sink = 0;

int transformPoints(int n)
{
    int size = 2048;
    while (size < 2 * n && size < 8192)
        size *= 2;
    return size;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AudioCaptureThread worker(nullptr);
    int emitted = 0;
    QObject::connect(
        &worker, &AudioCaptureThread::spectrumData, &worker, [&](const QList<qreal> &) { ++emitted; },
        Qt::DirectConnection);

    std::printf("processAudioData per block (best of 7 runs of 200 blocks); one block in ten is analysed\n");
    for (int n : {960, 8192}) {
        std::vector<float> block(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            block[size_t(i)] = float(0.3 * std::sin(0.13 * i) + 0.1 * std::sin(0.71 * i));
        const int points = transformPoints(n);
        const double analysis = microsPerCall([&] { worker.processAudioData(block.data(), n); }, 200);
        const double floor = microsPerCall(
            [&] {
                double sum = 0;
                for (float v : block)
                    sum += double(v) * v;
                std::vector<std::complex<double>> buffer(static_cast<size_t>(points));
                std::copy(block.begin(), block.begin() + std::min(n, points), buffer.begin());
                g_sink = g_sink + sum + buffer[size_t(points / 2)].real();
            },
            200);
        std::printf("n = %5d (%d-point transform)  analysis %8.1f us   floor (read + fill) %6.1f us\n", n,
                    points, analysis, floor);
    }
    return emitted > 0 ? 0 : 1;
}
