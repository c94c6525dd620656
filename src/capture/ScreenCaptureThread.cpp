#include "ScreenCaptureThread.h"

#include "ScreenGrabber.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>

namespace {

// The mean colour of each cell of the 3 by 3 grid of blue-green-red-x pixels, over the pixels `step`
// apart in both directions from each cell's top-left corner.
QList<QColor> reduce(const uchar *bits, int width, int height, qsizetype bytesPerLine, int step)
{
    QList<QColor> colors;
    colors.reserve(9);
    const int cellWidth = width / 3;
    const int cellHeight = height / 3;
    const qsizetype pixelStride = qsizetype(step) * 4;
    for (int row = 0; row < 3; ++row) {
        const int y0 = row * cellHeight;
        const int y1 = row == 2 ? height : y0 + cellHeight;
        for (int column = 0; column < 3; ++column) {
            const int x0 = column * cellWidth;
            const int x1 = column == 2 ? width : x0 + cellWidth;
            quint64 red = 0;
            quint64 green = 0;
            quint64 blue = 0;
            quint64 samples = 0;
            for (int y = y0; y < y1; y += step) {
                const uchar *pixel = bits + qsizetype(y) * bytesPerLine + qsizetype(x0) * 4;
                for (int x = x0; x < x1; x += step, pixel += pixelStride) {
                    blue += pixel[0];
                    green += pixel[1];
                    red += pixel[2];
                    ++samples;
                }
            }
            if (samples > 0)
                colors.append(QColor(int(red / samples), int(green / samples), int(blue / samples)));
            else
                colors.append(QColor(0, 0, 0));
        }
    }
    return colors;
}

} // namespace

ScreenCaptureThread::ScreenCaptureThread(QObject *parent) : QThread(parent)
{
    m_capture.store(false);
    setObjectName(QStringLiteral("ScreenCaptureThread"));
    start(QThread::LowPriority);
}

ScreenCaptureThread::~ScreenCaptureThread()
{
    m_capture.store(false);
    quit();
    wait(2000);
}

void ScreenCaptureThread::startCapture()
{
    m_capture.store(true);
}

void ScreenCaptureThread::stopCapture()
{
    m_capture.store(false);
}

bool ScreenCaptureThread::getCaptureStatus() const
{
    return m_capture.load() && isRunning();
}

QList<QColor> ScreenCaptureThread::zoneColors(const uchar *bits, int width, int height, qsizetype bytesPerLine)
{
    return reduce(bits, width, height, bytesPerLine, ScreenFrame::kSampleStep);
}

bool ScreenCaptureThread::zoneColors(const ScreenFrame &frame, QList<QColor> *colors)
{
    if (!frame.isValid() || frame.bytesPerLine() < qsizetype(frame.width()) * 4)
        return false;
    // Zone samples are the very pixels the whole screen's reduction reads, laid out so that the same cut
    // of the image gives back each cell's: every one of them counts.
    const int step = frame.kind() == ScreenFrame::ZoneSamples ? 1 : ScreenFrame::kSampleStep;
    *colors = reduce(frame.bits(), frame.width(), frame.height(), frame.bytesPerLine(), step);
    return true;
}

void ScreenCaptureThread::run()
{
    // Marks a frame being reduced; frames that come meanwhile are dropped, not queued.
    std::atomic<bool> inProgress{false};
    ScreenGrabber capture;

    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qWarning("ScreenCaptureThread: No primary screen");
        return;
    }
    capture.setScreen(screen);
    capture.setFrameKind(ScreenFrame::ZoneSamples);

    connect(
        &capture, &ScreenGrabber::videoFrameChanged, &capture,
        [this, &inProgress](const ScreenFrame &frame) {
            if (!m_capture.load())
                return;
            if (inProgress.exchange(true))
                return;
            QList<QColor> colors;
            const bool reduced = zoneColors(frame, &colors);
            inProgress.store(false);
            if (reduced && m_capture.load())
                emit newColors(colors);
        },
        Qt::DirectConnection);

    // Runs here rather than on the creating thread: the grabber it switches lives here too.
    QTimer timer;
    timer.setInterval(80);
    connect(&timer, &QTimer::timeout, &capture, [this, &capture] {
        const bool wanted = m_capture.load();
        if (wanted != capture.isActive())
            capture.setActive(wanted);
    });
    timer.start();

    exec();

    capture.setActive(false);
    timer.stop();
    qDebug("ScreenCaptureThread 安全退出，永不卡死");
}
