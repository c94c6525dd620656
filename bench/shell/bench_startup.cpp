#include "XSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>

// Start-up of the program to its first frame on screen, where its start-up time goes (from the marks
// it writes with HALVARUNE_STARTUP_TRACE), its resident memory once shown, and the time it takes to
// end when its window is closed and when it is sent SIGTERM, beside a minimal Qt Quick window of the
// same size (which writes the same marks) started and ended the same way in the same run.
namespace {

struct Sample
{
    double firstFrameMs = -1; // launch to the first frame on screen that shows the window's content
    double backgroundMs = -1; // launch to the first frame on screen, whatever it showed
    double residentMiB = -1;
    double exitMs = -1;              // from the request to end to the process's end
    QHash<QByteArray, double> marks; // the process's start-up marks, in ms from its launch
    // Share of the window that still changed between the frame counted as the first and the window
    // 1 s later: 0 when that frame showed all of the window's content.
    double changedPercent = -1;
};

// The phases of start-up between the marks, in order; the first one starts at the launch.
struct Phase
{
    const char *name;
    const char *from;
    const char *to;
};
const Phase phases[] = {
    {"loading (launch to qMain)", nullptr, "qMain"},
    {"application object", "qMain", "application"},
    {"engine, types, language", "application", "engine"},
    {"module load (Main, all in it)", "engine", "loaded"},
    {"first frame rendered", "loaded", "frame"},
};

// The clock of the marks.
double steadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QHash<QByteArray, double> readMarks(const QString &log, double launchMs)
{
    QHash<QByteArray, double> marks;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return marks;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 3 && fields.at(0) == "startup-trace")
            marks.insert(fields.at(1), fields.at(2).toDouble() - launchMs);
    }
    return marks;
}

const QSize windowSize(1180, 700);
// The rows watched for changes; the last one passes the background's bottom left corner.
const int probeRows[] = {32, 90, 180, 260, 340, 420, 500, 580, 690};

bool sameRows(const QList<QImage> &a, const QList<QImage> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).isNull() || a.at(i) != b.at(i))
            return false;
    }
    return true;
}

double changedPercent(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size())
        return 100;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            changed += qRgb(qRed(ra[x]), qGreen(ra[x]), qBlue(ra[x])) !=
                       qRgb(qRed(rb[x]), qGreen(rb[x]), qBlue(rb[x]));
    }
    return 100.0 * double(changed) / (double(a.width()) * a.height());
}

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

// How a start is set up: which program, how many stored device records, and the folder of caches that
// the process finds: a user's own, kept from earlier starts, or none (empty: a new one for the start).
struct Start
{
    QString program;
    int storedDevices = 0;
    QString cache;
};

Sample measure(XSession &x, const Start &start, Ending ending = Ending::Close)
{
    Sample sample;
    QTemporaryDir home;
    if (start.storedDevices > 0)
        writeStoredDevices(home.path(), start.storedDevices);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", start.cache.isEmpty() ? home.path() + "/cache" : start.cache);
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("TMPDIR", home.path());
    env.insert("HALVARUNE_STARTUP_TRACE", "1");
    const QString log = home.filePath("stderr.log");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(log);
    const double launchMs = steadyMs();
    process.start(start.program, {});
    process.waitForStarted(10000);
    // The window is watched through a few full-width rows, a small request each, taken every
    // millisecond: a whole window that often would keep the X server, which also takes the program's
    // frames, busy. Each change of those rows is kept with a whole picture of the window. Once the
    // window has settled (1 s after its first frame), the first frame is the change after which the
    // rows no longer changed: the frame that shows the window's content, not an earlier one that shows
    // only part of it (a picture decoded in the background, say). The first frame whatever it shows is
    // the first one with the background colour near the bottom left corner, where no page draws.
    xcb_window_t shown = XCB_WINDOW_NONE;
    QList<QImage> lastRows;
    double changedMs = -1;
    QImage changed;
    while (steadyMs() - launchMs < 30000 &&
           (sample.backgroundMs < 0 || steadyMs() - launchMs < sample.backgroundMs + 1000)) {
        if (shown == XCB_WINDOW_NONE) {
            for (xcb_window_t window : x.viewableWindowsOf(process.processId())) {
                if (x.geometry(window).size() == windowSize)
                    shown = window;
            }
        }
        if (shown != XCB_WINDOW_NONE) {
            const double now = steadyMs() - launchMs;
            QList<QImage> rows;
            for (int y : probeRows)
                rows << x.grab(shown, QRect(0, y, windowSize.width(), 1));
            if (!sameRows(rows, lastRows)) {
                lastRows = rows;
                changedMs = now;
                changed = x.grab(shown);
            }
            if (sample.backgroundMs < 0 && !rows.constLast().isNull() &&
                rows.constLast().pixel(20, 0) == qRgb(0x09, 0x0b, 0x19))
                sample.backgroundMs = now;
        }
        QThread::msleep(1);
    }
    sample.residentMiB = residentMiB(process.processId());
    if (sample.backgroundMs >= 0) {
        sample.firstFrameMs = changedMs;
        sample.changedPercent = changedPercent(changed, x.grab(shown));
    }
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
    sample.marks = readMarks(log, launchMs);
    return sample;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

// Median length of a phase over the samples that have both its marks.
double phaseMedian(const QList<Sample> &samples, const Phase &phase)
{
    QList<double> lengths;
    for (const Sample &s : samples) {
        if ((phase.from && !s.marks.contains(phase.from)) || !s.marks.contains(phase.to))
            continue;
        lengths << s.marks.value(phase.to) - (phase.from ? s.marks.value(phase.from) : 0.0);
    }
    return median(lengths);
}

double fieldMedian(const QList<Sample> &samples, double Sample::*field)
{
    QList<double> values;
    for (const Sample &s : samples)
        values << s.*field;
    return median(values);
}

// A time on screen less the moment the process marked its first frame swapped.
double afterSwap(const QList<Sample> &samples, double Sample::*field)
{
    QList<double> values;
    for (const Sample &s : samples) {
        if (s.marks.contains("frame") && s.*field >= 0)
            values << s.*field - s.marks.value("frame");
    }
    return median(values);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    XSession x;
    QString error;
    if (!x.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const int manyDevices = 200;
    // A later start finds the caches that earlier starts left (the graphics driver's compiled shaders
    // above all, without which the software renderer compiles each one anew); the first start on a
    // machine finds none. Each kind of start has a cache folder of its own, filled by a start before
    // the measured ones.
    QTemporaryDir appCache, manyCache, floorCache;
    const Start appStart{QStringLiteral(HALVARUNE_APP), 0, appCache.path()};
    const Start manyStart{QStringLiteral(HALVARUNE_APP), manyDevices, manyCache.path()};
    const Start floorStart{QStringLiteral(MINIMAL_WINDOW), 0, floorCache.path()};
    const Start appFirst{appStart.program, 0, {}};
    const Start manyFirst{appStart.program, manyDevices, {}};
    const Start floorFirst{floorStart.program, 0, {}};
    for (const Start &start : {appStart, manyStart, floorStart})
        measure(x, start); // also warms the file cache
    QList<Sample> app, many, bare, appCold, manyCold, bareCold;
    QList<double> appTerm, floorTerm;
    for (int i = 0; i < runs; ++i) {
        app << measure(x, appStart);
        many << measure(x, manyStart);
        bare << measure(x, floorStart);
        appCold << measure(x, appFirst);
        manyCold << measure(x, manyFirst);
        bareCold << measure(x, floorFirst);
        appTerm << measure(x, appStart, Ending::Terminate).exitMs;
        floorTerm << measure(x, floorStart, Ending::Terminate).exitMs;
    }
    const auto row = [](const char *name, double a, double b, double c, const char *unit) {
        std::printf("  %-36s %9.1f %12.1f %9.1f %s\n", name, a, b, c, unit);
    };
    const auto header = [](const char *what, int n) {
        std::printf("%s (median of %d, Xvfb, software OpenGL)\n", what, n);
        std::printf("  %-36s %9s %12s %9s\n", "", "Halvarune", "200 devices", "floor");
    };
    const auto startup = [&](const char *what, const QList<Sample> &a, const QList<Sample> &m,
                             const QList<Sample> &f) {
        header(what, runs);
        row("launch to first frame with content", fieldMedian(a, &Sample::firstFrameMs),
            fieldMedian(m, &Sample::firstFrameMs), fieldMedian(f, &Sample::firstFrameMs), "ms");
        std::printf("  where it goes, each phase from the process's own marks:\n");
        for (const Phase &phase : phases)
            row(phase.name, phaseMedian(a, phase), phaseMedian(m, phase), phaseMedian(f, phase), "ms");
        row("first frame swapped to seen", afterSwap(a, &Sample::backgroundMs),
            afterSwap(m, &Sample::backgroundMs), afterSwap(f, &Sample::backgroundMs), "ms");
        row("first frame swapped to content seen", afterSwap(a, &Sample::firstFrameMs),
            afterSwap(m, &Sample::firstFrameMs), afterSwap(f, &Sample::firstFrameMs), "ms");
        row("window changed after content seen", fieldMedian(a, &Sample::changedPercent),
            fieldMedian(m, &Sample::changedPercent), fieldMedian(f, &Sample::changedPercent), "% pixels");
    };
    startup("later start: the caches of earlier starts in place", app, many, bare);
    startup("first start: no caches", appCold, manyCold, bareCold);
    std::printf("resident memory 1 s after the first frame (median of %d, later start)\n", runs);
    std::printf("  Halvarune                   %8.1f MiB\n", fieldMedian(app, &Sample::residentMiB));
    std::printf("  Halvarune, %d devices      %8.1f MiB\n", manyDevices,
                fieldMedian(many, &Sample::residentMiB));
    std::printf("  floor: minimal Quick window %8.1f MiB\n", fieldMedian(bare, &Sample::residentMiB));
    std::printf("resident memory 1 s after the first frame (median of %d, first start)\n", runs);
    std::printf("  Halvarune                   %8.1f MiB\n", fieldMedian(appCold, &Sample::residentMiB));
    std::printf("  floor: minimal Quick window %8.1f MiB\n", fieldMedian(bareCold, &Sample::residentMiB));
    std::printf("window closed to process ended (median of %d)\n", runs);
    std::printf("  Halvarune                   %8.1f ms\n", fieldMedian(app, &Sample::exitMs));
    std::printf("  floor: minimal Quick window %8.1f ms\n", fieldMedian(bare, &Sample::exitMs));
    // The floor takes SIGTERM's default action: the kernel ends it without running any of its code.
    std::printf("SIGTERM to process ended (median of %d)\n", runs);
    std::printf("  Halvarune (quits in order)  %8.1f ms\n", median(appTerm));
    std::printf("  floor: minimal Quick window %8.1f ms\n", median(floorTerm));
    return 0;
}
