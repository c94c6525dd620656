// The screen road as the program runs it, on private Xvfb screens (1080p, 4K, and 1080p at 16 bits, where
// the grabber converts): CPU time a frame in this process and in the X server for the capture worker at
// its own cadence, beside the floors measured in the same run: the zone reduction's read pass, the
// conversion's widening pass (16-bit), and a bare grab, back to back and at the worker's cadence. Each
// screen runs in a child process of its own, as one application connects to one display.

#include "BenchTiming.h"
#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "testservers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QVideoFrame>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kCadenceMs = ScreenGrabber::kDefaultFrameInterval;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The scheduler's own run time of every thread of a process, in nanoseconds (clock ticks are too coarse
// for a server that works a millisecond at a time).
double serverCpuSeconds(pid_t pid)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            seconds += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

// Lets the event loop run, as the program's idle GUI thread does, rather than poll.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures
{
    double fps = 0;
    double programMs = 0;
    double serverMs = 0;
};

Figures measure(pid_t server, const std::atomic<int> &frames, const std::function<void(bool)> &run, int ms)
{
    run(true);
    idle(500); // settle
    const int f0 = frames.load();
    const double c0 = processCpuSeconds();
    const double s0 = serverCpuSeconds(server);
    const auto t0 = std::chrono::steady_clock::now();
    idle(ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int n = frames.load() - f0;
    const double program = processCpuSeconds() - c0;
    const double serverCpu = serverCpuSeconds(server) - s0;
    run(false);
    return {n / seconds, n ? program * 1000 / n : 0, n ? serverCpu * 1000 / n : 0};
}

Figures bareGrab(pid_t server, QScreen *screen, int interval, int ms)
{
    ScreenGrabber grabber;
    grabber.setScreen(screen);
    grabber.setFrameInterval(interval);
    std::atomic<int> frames{0};
    QObject::connect(
        &grabber, &ScreenGrabber::videoFrameChanged, &grabber, [&](const QVideoFrame &) { ++frames; },
        Qt::DirectConnection);
    return measure(
        server, frames, [&](bool on) { grabber.setActive(on); }, ms);
}

Figures worker(pid_t server, int ms)
{
    ScreenCaptureThread worker(nullptr);
    std::atomic<int> frames{0};
    QObject::connect(
        &worker, &ScreenCaptureThread::newColors, &worker, [&](const QList<QColor> &) { ++frames; },
        Qt::DirectConnection);
    return measure(
        server, frames, [&](bool on) { on ? worker.startCapture() : worker.stopCapture(); }, ms);
}

// The conversion's floor: one widening pass, each 16-bit pixel written out as 4 bytes, no colour work.
struct Widening
{
    std::vector<quint16> in;
    std::vector<quint32> out;

    Widening(int width, int height) : in(size_t(width) * size_t(height)), out(in.size())
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = quint16(i * 2654435761u >> 16);
    }
    void operator()() { std::copy(in.cbegin(), in.cend(), out.begin()); }
};

void printRow(const char *what, double programMs, double serverMs = -1)
{
    std::printf("  %-58s %8.3f ms", what, programMs);
    if (serverMs >= 0)
        std::printf("  %8.3f ms", serverMs);
    std::printf("\n");
}

void printGrab(const char *what, const Figures &f)
{
    const QByteArray label = QByteArray(what) + " (" + QByteArray::number(f.fps, 'f', 1) + " frames/s)";
    printRow(label.constData(), f.programMs, f.serverMs);
}

int runScreen(int argc, char **argv, const QString &spec)
{
    testservers::XvfbServer xvfb(spec);
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->size() * screen->devicePixelRatio();
    const bool converted = spec.endsWith(QLatin1String("x16"));

    // The floors of the work on a frame, warm (back to back) and cold (once a cadence).
    const std::vector<unsigned char> pixels = randomFrame(size.width(), size.height());
    const auto reduce = reductionFloor(pixels, size.width(), size.height());
    const double reduction = microsPerCall(reduce, 200) / 1000;
    const double reductionCold = coldMicrosPerCall(reduce, kCadenceMs, 60) / 1000;
    Widening widen(converted ? size.width() : 0, size.height());
    const double widening = converted ? microsPerCall(std::ref(widen), 50) / 1000 : 0;
    const double wideningCold = converted ? coldMicrosPerCall(std::ref(widen), kCadenceMs, 60) / 1000 : 0;
    // What touching a frame's bytes costs warm and cold, for the X server's figures.
    const size_t frameBytes = size_t(size.width()) * size_t(size.height()) * (converted ? 2 : 4);
    std::vector<char> from(frameBytes, 1);
    std::vector<char> to(frameBytes, 2);
    const auto copy = [&] { std::memcpy(to.data(), from.data(), frameBytes); };
    const double copyWarm = microsPerCall(copy, 20) / 1000;
    const double copyCold = coldMicrosPerCall(copy, kCadenceMs, 60) / 1000;

    const Figures backToBack = bareGrab(xvfb.pid(), screen, 0, 3000);
    const Figures atCadence = bareGrab(xvfb.pid(), screen, kCadenceMs, 4000);
    const Figures capture = worker(xvfb.pid(), 4000);

    std::printf("\n%s, CPU time a frame %*s program    X server\n", qPrintable(spec), 39 - int(spec.size()),
                "");
    printRow("floor: zone reduction, read pass over the samples (warm)", reduction);
    printRow("floor: the same read pass once every 33 ms (cold)", reductionCold);
    if (converted) {
        printRow("floor: conversion, widening pass over the frame (warm)", widening);
        printRow("floor: the same widening pass once every 33 ms (cold)", wideningCold);
    }
    printGrab("floor: bare grab, back to back", backToBack);
    printGrab("floor: bare grab, every 33 ms", atCadence);
    printGrab("capture worker at its own cadence", capture);
    std::printf("    program: %.1fx its warm floor, %.1fx its cold floor%s\n",
                capture.programMs / (reduction + widening),
                capture.programMs / (reductionCold + wideningCold),
                converted ? " (reduction + conversion)" : " (reduction)");
    std::printf("    X server: %.2fx the bare grab back to back, %.2fx the bare grab at the same cadence\n",
                capture.serverMs / backToBack.serverMs, capture.serverMs / atCadence.serverMs);
    std::printf("    a copy of the frame's %.1f MB here: %.3f ms warm, %.3f ms once every 33 ms\n",
                double(frameBytes) / 1e6, copyWarm, copyCold);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--screen") == 0)
        return runScreen(argc, argv, QString::fromLatin1(argv[2]));

    std::printf("Screen capture under Xvfb: 3 s back to back, 4 s at the cadence\n");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    int status = 0;
    for (const char *spec : {"1920x1080x24", "3840x2160x24", "1920x1080x16"}) {
        std::fflush(stdout);
        status |= QProcess::execute(self, {QStringLiteral("--screen"), QString::fromLatin1(spec)});
    }
    return status;
}
