#include "AppSession.h"
#include "BenchStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>

// A logout or `kill` (SIGTERM) while a device is switched on: how long until the device receives its
// switch-off, and until the program has ended; beside a minimal Qt Quick window ended by the same
// signal (the kernel's default action, no code of its own run).
namespace {

const QString kUuid = QStringLiteral("HVR-A1B2C3D4E5F60001");
const QString kPath = QStringLiteral("/dev/hidraw-bench-quit");

// The last power data point the device received: -1 before any.
qint64 lastPower(AppSession &app)
{
    return app.devices().lastNumber(kPath, 20, 1);
}

struct Sample
{
    double switchOffMs = -1;
    double exitMs = -1;
};

Sample quitProgram()
{
    Sample sample;
    AppSession app(AppSession::devicesAndCloud());
    QString error;
    if (!app.setUp(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return sample;
    }
    app.storeSwitchedOnDevice(kUuid, kPath);
    app.devices().addDevice({{"uuid", kUuid}, {"pid", "hvr-strip-01"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}},
                            kPath);
    if (!app.start() || !AppSession::waitFor([&] { return lastPower(app) == 1; }))
        return sample;
    QElapsedTimer timer;
    timer.start();
    app.sendSignal(SIGTERM);
    // Polled through the emulator's socket, a command a turn: about a millisecond of resolution.
    while (timer.elapsed() < 10000 && lastPower(app) != 0) {
    }
    if (lastPower(app) == 0)
        sample.switchOffMs = timer.nsecsElapsed() / 1e6;
    if (app.waitForExit(10000))
        sample.exitMs = timer.nsecsElapsed() / 1e6;
    return sample;
}

double quitFloor()
{
    AppSession::Options options;
    options.program = QStringLiteral(MINIMAL_WINDOW);
    AppSession app(options);
    QString error;
    if (!app.setUp(&error) || !app.start() || app.mainWindow() == XCB_WINDOW_NONE)
        return -1;
    QElapsedTimer timer;
    timer.start();
    app.sendSignal(SIGTERM);
    return app.waitForExit(10000) ? timer.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    std::vector<double> switchOff, exitTimes, floor;
    for (int i = 0; i < runs; ++i) {
        const Sample sample = quitProgram();
        if (sample.switchOffMs >= 0)
            switchOff.push_back(sample.switchOffMs);
        if (sample.exitMs >= 0)
            exitTimes.push_back(sample.exitMs);
        const double f = quitFloor();
        if (f >= 0)
            floor.push_back(f);
    }
    std::printf("SIGTERM with one device switched on (median and slowest of %d)\n", runs);
    std::printf("  to the switch-off frame on the device   %8.1f ms  %8.1f ms\n", stats(switchOff).median,
                stats(switchOff).max);
    std::printf("  to the program's end                    %8.1f ms  %8.1f ms\n", stats(exitTimes).median,
                stats(exitTimes).max);
    std::printf("  floor: minimal Quick window ended by it %8.1f ms  %8.1f ms\n", stats(floor).median,
                stats(floor).max);
    return 0;
}
