#pragma once

// Timing shared by the capture benchmarks.

#include <algorithm>
#include <chrono>
#include <functional>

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
