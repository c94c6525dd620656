#include "XSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

// Start-up of the program to its first frame on screen, its resident memory once shown, and the time
// it takes to end when its window is closed and when it is sent SIGTERM, beside a minimal Qt Quick
// window of the same size started and ended the same way in the same run.
namespace {

struct Sample
{
    double firstFrameMs = -1;
    double residentMiB = -1;
    double exitMs = -1; // from the request to end to the process's end
};

// How a run is ended: as a user closes the window, or as a logout or `kill` ends it.
enum class Ending { Close, Terminate };

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// A settings file as a user with `count` known devices has it: one stored record per device.
void writeStoredDevices(const QString &home, int count)
{
    QVariantMap devices;
    for (int i = 0; i < count; ++i) {
        const QString uuid = QStringLiteral("HVR-%1").arg(100000 + i);
        devices.insert(uuid, QVariantMap{{"usbPath", QStringLiteral("/dev/hidraw%1").arg(i)},
                                         {"uuid", uuid},
                                         {"pid", "hvr-strip-01"},
                                         {"name", QStringLiteral("Light %1").arg(i)},
                                         {"imageUrl", "https://example.invalid/i.png"},
                                         {"productId", "hvr-strip-01"},
                                         {"model", "HLS-01"},
                                         {"firmware", "1.0.0"},
                                         {"panelVersion", "1.0.0"},
                                         {"panelUrl", "https://example.invalid/p.zip"},
                                         {"onlineStatus", false},
                                         {"kvStorage", true},
                                         {"nameUpgrade", true},
                                         {"mcu_ver", "1.0.3"},
                                         {"switch", true},
                                         {"gameVideoSync", "1400030105"},
                                         {"_lastUpdate", "2026-12-05T20:38:13.000Z"}});
    }
    QSettings settings(home + "/data/Halvarune/Halvarune.ini", QSettings::IniFormat);
    settings.setValue("deviceList/devices", devices);
}

Sample measure(XSession &x, const QString &program, Ending ending = Ending::Close, int storedDevices = 0)
{
    Sample sample;
    QTemporaryDir home;
    if (storedDevices > 0)
        writeStoredDevices(home.path(), storedDevices);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("TMPDIR", home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    process.waitForStarted(10000);
    // First frame: the window is mapped and shows the background colour near its bottom left corner,
    // where no page draws anything of its own.
    xcb_window_t shown = XCB_WINDOW_NONE;
    while (timer.elapsed() < 30000 && sample.firstFrameMs < 0) {
        for (xcb_window_t window : x.viewableWindowsOf(process.processId())) {
            if (x.geometry(window).size() != QSize(1180, 700))
                continue;
            const QImage image = x.grab(window);
            if (!image.isNull() && image.pixel(20, 690) == qRgb(0x09, 0x0b, 0x19)) {
                sample.firstFrameMs = timer.nsecsElapsed() / 1e6;
                shown = window;
            }
        }
        if (sample.firstFrameMs < 0)
            QThread::msleep(2);
    }
    QThread::msleep(1000); // settled
    sample.residentMiB = residentMiB(process.processId());
    // Either way the program ends normally and releases its instance guard.
    QElapsedTimer ended;
    ended.start();
    if (ending == Ending::Terminate)
        process.terminate();
    else if (shown != XCB_WINDOW_NONE)
        x.requestClose(shown);
    if (process.waitForFinished(10000)) {
        sample.exitMs = ended.nsecsElapsed() / 1e6;
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    return sample;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    XSession x;
    QString error;
    if (!x.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString program = QStringLiteral(HALVARUNE_APP);
    const QString floor = QStringLiteral(MINIMAL_WINDOW);
    const int manyDevices = 200;
    measure(x, program); // warm the file cache for both
    measure(x, floor);
    QList<double> appFrame, appRss, manyFrame, manyRss, floorFrame, floorRss, appClose, floorClose, appTerm,
        floorTerm;
    for (int i = 0; i < runs; ++i) {
        const Sample a = measure(x, program);
        const Sample m = measure(x, program, Ending::Close, manyDevices);
        const Sample f = measure(x, floor);
        appFrame << a.firstFrameMs;
        appRss << a.residentMiB;
        manyFrame << m.firstFrameMs;
        manyRss << m.residentMiB;
        appClose << a.exitMs;
        floorFrame << f.firstFrameMs;
        floorRss << f.residentMiB;
        floorClose << f.exitMs;
        appTerm << measure(x, program, Ending::Terminate).exitMs;
        floorTerm << measure(x, floor, Ending::Terminate).exitMs;
    }
    std::printf("start-up to first frame (median of %d, Xvfb)\n", runs);
    std::printf("  Halvarune                      %8.1f ms\n", median(appFrame));
    std::printf("  Halvarune, %d stored devices  %8.1f ms\n", manyDevices, median(manyFrame));
    std::printf("  floor: minimal Quick window    %8.1f ms\n", median(floorFrame));
    std::printf("resident memory 1 s after the first frame (median of %d)\n", runs);
    std::printf("  Halvarune                      %8.1f MiB\n", median(appRss));
    std::printf("  Halvarune, %d stored devices  %8.1f MiB\n", manyDevices, median(manyRss));
    std::printf("  floor: minimal Quick window    %8.1f MiB\n", median(floorRss));
    std::printf("window closed to process ended (median of %d)\n", runs);
    std::printf("  Halvarune                      %8.1f ms\n", median(appClose));
    std::printf("  floor: minimal Quick window    %8.1f ms\n", median(floorClose));
    // The floor takes SIGTERM's default action: the kernel ends it without running any of its code.
    std::printf("SIGTERM to process ended (median of %d)\n", runs);
    std::printf("  Halvarune (quits in order)     %8.1f ms\n", median(appTerm));
    std::printf("  floor: minimal Quick window    %8.1f ms\n", median(floorTerm));
    return 0;
}
