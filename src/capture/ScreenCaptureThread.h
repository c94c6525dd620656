#pragma once

#include <QColor>
#include <QList>
#include <QThread>

#include <atomic>

class ScreenFrame;

// Screen-capture worker: a low-priority thread that grabs the primary screen while the capture flag is
// set and reduces every frame it takes to the mean colours of a 3 by 3 grid of zones (zone 1 top left,
// numbered row by row), sampling every 8th pixel of every 8th row of each zone.
class ScreenCaptureThread : public QThread
{
    Q_OBJECT
public:
    explicit ScreenCaptureThread(QObject *parent = nullptr);
    ~ScreenCaptureThread() override;

    void startCapture();
    void stopCapture();
    bool getCaptureStatus() const;

    // The nine zone colours of blue-green-red-x pixels (4 bytes each), rows bytesPerLine apart.
    static QList<QColor> zoneColors(const uchar *bits, int width, int height, qsizetype bytesPerLine);
    // The nine zone colours of a grabbed frame, the whole screen or its zone samples (each cell's samples
    // averaged). False, and nothing in `colors`, for a frame that is not valid or whose rows are shorter
    // than its width.
    static bool zoneColors(const ScreenFrame &frame, QList<QColor> *colors);

signals:
    void newColors(QList<QColor> colors);

protected:
    void run() override;

private:
    std::atomic<bool> m_capture{false};
};
