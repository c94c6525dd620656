#pragma once

// Timing and floors shared by the capture benchmarks.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <random>
#include <thread>
#include <vector>

// Best of seven runs of `repeat` calls of `body`, in microseconds per call.
inline double microsPerCall(const std::function<void()> &body, int repeat)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int run = 0; run < 7; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < repeat; ++i)
            body();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / repeat);
    }
    return best;
}

// Mean thread CPU time of `body` after a pause before each call, in microseconds: what the same work costs
// when it comes once every `pauseMs`, as a frame does, with the caches gone cold in between.
inline double coldMicrosPerCall(const std::function<void()> &body, int pauseMs, int repeat)
{
    const auto threadSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    double total = 0;
    for (int i = 0; i < repeat; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const double t0 = threadSeconds();
        body();
        total += threadSeconds() - t0;
    }
    return total * 1e6 / repeat;
}

// Bytes of a frame of random pixels, 4 bytes each, rows `width * 4` apart.
inline std::vector<unsigned char> randomFrame(int width, int height)
{
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
    std::mt19937 random{unsigned(width)};
    for (unsigned char &b : pixels)
        b = static_cast<unsigned char>(random());
    return pixels;
}

// The floor of the zone reduction: one plain read pass over the same sampled bytes (every 8th pixel of
// every 8th row; every pixel of an image of zone samples, with a step of 1) with no per-zone bookkeeping.
inline std::function<void()> reductionFloor(const std::vector<unsigned char> &pixels, int width, int height,
                                            int step = 8)
{
    return [&pixels, width, height, step] {
        static volatile unsigned long long sink = 0;
        const size_t stride = size_t(width) * 4;
        unsigned long long sum = 0;
        for (int y = 0; y < height; y += step) {
            const unsigned char *line = pixels.data() + size_t(y) * stride;
            for (int x = 0; x < width; x += step)
                sum += line[4 * x] + line[4 * x + 1] + line[4 * x + 2];
        }
        sink = sink + sum;
    };
}
