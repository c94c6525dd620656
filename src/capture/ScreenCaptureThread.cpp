#include "ScreenCaptureThread.h"

#include "ScreenGrabber.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QVideoFrame>

namespace {

// Byte positions of red, green and blue in the packed 4-byte formats; any other format is not read.
struct ChannelOffsets
{
    int red = -1;
    int green = -1;
    int blue = -1;
};

ChannelOffsets channelOffsets(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_BGRX8888:
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
        return {2, 1, 0};
    case QVideoFrameFormat::Format_RGBX8888:
    case QVideoFrameFormat::Format_RGBA8888:
        return {0, 1, 2};
    case QVideoFrameFormat::Format_XRGB8888:
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
        return {1, 2, 3};
    case QVideoFrameFormat::Format_XBGR8888:
    case QVideoFrameFormat::Format_ABGR8888:
        return {3, 2, 1};
    default:
        return {};
    }
}

// The mean colour of each cell of the 3 by 3 grid, over the pixels `step` apart in both directions from
// each cell's top-left corner.
QList<QColor> reduce(const uchar *bits, int width, int height, qsizetype bytesPerLine, ChannelOffsets offsets,
                     int step)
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
                    red += pixel[offsets.red];
                    green += pixel[offsets.green];
                    blue += pixel[offsets.blue];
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

QList<QColor> ScreenCaptureThread::zoneColors(const uchar *bits, int width, int height,
                                              qsizetype bytesPerLine, int redOffset, int greenOffset,
                                              int blueOffset)
{
    return reduce(bits, width, height, bytesPerLine, {redOffset, greenOffset, blueOffset},
                  ScreenFrame::kSampleStep);
}

bool ScreenCaptureThread::zoneColors(const ScreenFrame &frame, QList<QColor> *colors)
{
    if (!frame.isValid() || frame.bytesPerLine() < qsizetype(frame.width()) * 4)
        return false;
    // Zone samples are the very pixels the whole screen's reduction reads, laid out so that the same cut
    // of the image gives back each cell's: every one of them counts.
    const int step = frame.kind() == ScreenFrame::ZoneSamples ? 1 : ScreenFrame::kSampleStep;
    *colors = reduce(frame.bits(), frame.width(), frame.height(), frame.bytesPerLine(), {2, 1, 0}, step);
    return true;
}

bool ScreenCaptureThread::zoneColors(const QVideoFrame &frame, QList<QColor> *colors)
{
    const ChannelOffsets offsets = channelOffsets(frame.pixelFormat());
    if (offsets.red < 0 || frame.planeCount() != 1)
        return false;
    QVideoFrame copy(frame);
    if (!copy.isValid() || !copy.map(QVideoFrame::ReadOnly))
        return false;
    const uchar *bits = copy.bits(0);
    const int width = copy.width();
    const int height = copy.height();
    const qsizetype bytesPerLine = copy.bytesPerLine(0);
    // A buffer shorter than its rows claim is not read.
    const bool readable = bits && width >= 0 && height >= 0 && bytesPerLine >= qsizetype(width) * 4 &&
                          copy.mappedBytes(0) >= bytesPerLine * height;
    if (readable)
        *colors = reduce(bits, width, height, bytesPerLine, offsets, ScreenFrame::kSampleStep);
    copy.unmap();
    return readable;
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
