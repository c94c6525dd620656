// The screen road as the program runs it, on private Xvfb screens (1080p, 4K, and 1080p at 16 bits, where
// the grabber converts; and 1080p on a server without RENDER, where whole screens stand in for the zone
// samples): CPU time a frame in this process and in the X server for the capture worker at its own
// cadence, beside the floors measured in the same run: the reduction's read pass, the conversion's
// widening pass (16-bit), a bare grab of the whole screen and a bare grab of the zone samples (the
// server's sampling and the small grab alone), both at the worker's cadence. Each screen runs in a child
// process of its own, as one application connects to one display.

#include "BenchTiming.h"
#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "ZoneSamples.h"
#include "testservers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kCadenceMs = ScreenGrabber::kDefaultFrameInterval;
constexpr int kMeasureMs = 6000;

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

Figures bareGrab(pid_t server, QScreen *screen, ScreenFrame::Kind kind, int ms)
{
    ScreenGrabber grabber;
    grabber.setScreen(screen);
    grabber.setFrameKind(kind);
    std::atomic<int> frames{0};
    QObject::connect(
        &grabber, &ScreenGrabber::videoFrameChanged, &grabber,
        [&](const ScreenFrame &frame) { frames += frame.kind() == kind ? 1 : 0; }, Qt::DirectConnection);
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

    explicit Widening(QSize size) : in(size_t(size.width()) * size_t(size.height())), out(in.size())
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = quint16(i * 2654435761u >> 16);
    }
    void operator()() { std::copy(in.cbegin(), in.cend(), out.begin()); }
};

// The floors of the program's work on one frame of `size` once every cadence: the reduction's read pass
// over the pixels it reads (one in 64 of a whole screen, all of the zone samples), and at 16 bits the
// widening pass of the conversion.
double coldFloorMs(QSize size, int step, bool converted)
{
    const std::vector<unsigned char> pixels = randomFrame(size.width(), size.height());
    double ms =
        coldMicrosPerCall(reductionFloor(pixels, size.width(), size.height(), step), kCadenceMs, 60) / 1000;
    if (converted) {
        Widening widen(size);
        ms += coldMicrosPerCall(std::ref(widen), kCadenceMs, 60) / 1000;
    }
    return ms;
}

void printRow(const char *what, double programMs, double serverMs = -1)
{
    std::printf("  %-64s %8.3f ms", what, programMs);
    if (serverMs >= 0)
        std::printf("  %8.3f ms", serverMs);
    std::printf("\n");
}

void printGrab(const char *what, const Figures &f)
{
    const QByteArray label = QByteArray(what) + " (" + QByteArray::number(f.fps, 'f', 1) + "/s)";
    printRow(label.constData(), f.programMs, f.serverMs);
}

int runScreen(int argc, char **argv, const QString &spec, bool render)
{
    testservers::XvfbServer xvfb(spec, render ? QStringList() : QStringList{"-extension", "RENDER"});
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

    const double wholeFloor = coldFloorMs(size, ScreenFrame::kSampleStep, converted);
    const double samplesFloor = coldFloorMs(zonesamples::layout(size).size, 1, converted);
    const Figures bareWhole = bareGrab(xvfb.pid(), screen, ScreenFrame::WholeScreen, kMeasureMs);
    const Figures bareSamples =
        render ? bareGrab(xvfb.pid(), screen, ScreenFrame::ZoneSamples, kMeasureMs) : Figures();
    const Figures capture = worker(xvfb.pid(), kMeasureMs);

    const QString title = spec + (render ? QString() : QStringLiteral(" without RENDER"));
    std::printf("\n%s, CPU time a frame %*s program    X server\n", qPrintable(title), 50 - int(title.size()),
                "");
    const char *work = converted ? "reduction + conversion" : "reduction";
    printRow(qPrintable(QStringLiteral("floor: %1, whole screen, every 33 ms").arg(work)), wholeFloor);
    if (render)
        printRow(qPrintable(QStringLiteral("floor: %1, zone samples, every 33 ms").arg(work)), samplesFloor);
    printGrab("floor: bare grab, whole screen, every 33 ms", bareWhole);
    if (render)
        printGrab("floor: bare grab, zone samples, every 33 ms", bareSamples);
    printGrab("capture worker at its own cadence", capture);
    const Figures &bare = render ? bareSamples : bareWhole;
    std::printf("    program: %.2fx the bare grab of the %s with its %s floor (goal: at most 2x)\n",
                capture.programMs / (bare.programMs + (render ? samplesFloor : wholeFloor)),
                render ? "zone samples" : "whole screen", work);
    std::printf("    X server: %.2fx the bare grab of the whole screen%s\n",
                capture.serverMs / bareWhole.serverMs, render ? " (goal at 24 bits: at most 0.2x)" : "");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--screen") == 0)
        return runScreen(argc, argv, QString::fromLatin1(argv[2]), std::strcmp(argv[3], "render") == 0);

    std::printf("Screen capture under Xvfb: %d s a figure, at the worker's cadence\n", kMeasureMs / 1000);
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    int status = 0;
    const std::pair<const char *, const char *> screens[] = {{"1920x1080x24", "render"},
                                                             {"3840x2160x24", "render"},
                                                             {"1920x1080x16", "render"},
                                                             {"1920x1080x24", "no-render"}};
    for (const auto &[spec, render] : screens) {
        std::fflush(stdout);
        status |= QProcess::execute(
            self, {QStringLiteral("--screen"), QString::fromLatin1(spec), QString::fromLatin1(render)});
    }
    return status;
}
