// Grab plus zone reduction on a private 1920x1080 Xvfb screen: frames a second and CPU time per frame
// (this process and the X server), beside the floor of grabbing alone as fast as the server answers; then
// the capture worker at its own cadence, as the program runs it.

#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"
#include "testservers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QVideoFrame>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double childCpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the file (user and system time) are 12 and 13 after the command name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Figures
{
    double fps;
    double cpuMs;
    double serverCpuMs;
};

Figures measure(pid_t server, std::atomic<int> &frames, const std::function<void(bool)> &run, int ms = 3000)
{
    run(true);
    QTest::qWait(500); // settle
    const int f0 = frames.load();
    const double c0 = processCpuSeconds();
    const double s0 = childCpuSeconds(server);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(ms);
    const double seconds = double(timer.elapsed()) / 1000.0;
    const int n = frames.load() - f0;
    const double cpu = processCpuSeconds() - c0;
    const double serverCpu = childCpuSeconds(server) - s0;
    run(false);
    return {n / seconds, n ? cpu * 1000 / n : 0, n ? serverCpu * 1000 / n : 0};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s %7.1f frames/s   %6.2f ms CPU/frame here   %6.2f ms CPU/frame in Xvfb\n", what, f.fps,
                f.cpuMs, f.serverCpuMs);
}

} // namespace

int main(int argc, char **argv)
{
    testservers::XvfbServer xvfb(QStringLiteral("1920x1080x24"));
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    std::printf("Screen grab at 1920x1080 under Xvfb (3 s each)\n");

    {
        ScreenGrabber grabber;
        grabber.setScreen(screen);
        grabber.setFrameInterval(0);
        std::atomic<int> frames{0};
        QObject::connect(
            &grabber, &ScreenGrabber::videoFrameChanged, &grabber, [&](const QVideoFrame &) { ++frames; },
            Qt::DirectConnection);
        print("floor: grab only, back to back",
              measure(xvfb.pid(), frames, [&](bool on) { grabber.setActive(on); }));
    }
    {
        ScreenGrabber grabber;
        grabber.setScreen(screen);
        grabber.setFrameInterval(0);
        std::atomic<int> frames{0};
        QObject::connect(
            &grabber, &ScreenGrabber::videoFrameChanged, &grabber,
            [&](const QVideoFrame &frame) {
                QList<QColor> colors;
                if (ScreenCaptureThread::zoneColors(frame, &colors))
                    ++frames;
            },
            Qt::DirectConnection);
        print("grab + reduce, back to back",
              measure(xvfb.pid(), frames, [&](bool on) { grabber.setActive(on); }));
    }
    {
        ScreenCaptureThread worker(nullptr);
        std::atomic<int> frames{0};
        QObject::connect(
            &worker, &ScreenCaptureThread::newColors, &worker, [&](const QList<QColor> &) { ++frames; },
            Qt::DirectConnection);
        print("capture worker at its own cadence", measure(xvfb.pid(), frames, [&](bool on) {
                  on ? worker.startCapture() : worker.stopCapture();
              }));
    }
    return 0;
}
