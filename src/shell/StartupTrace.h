#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <cstdio>

// Marks of the way from process start to the first frame, for the start-up benchmark. Silent unless
// HALVARUNE_STARTUP_TRACE is set; each mark is the steady clock in milliseconds, which the benchmark
// reads in its own process to time the launch against.
namespace StartupTrace {

inline bool enabled()
{
    static const bool on = !qEnvironmentVariableIsEmpty("HALVARUNE_STARTUP_TRACE");
    return on;
}

inline void mark(const char *phase)
{
    if (!enabled())
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "startup-trace %s %.3f\n", phase,
                 std::chrono::duration<double, std::milli>(now).count());
    std::fflush(stderr);
}

} // namespace StartupTrace
