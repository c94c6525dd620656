#pragma once

#include <QObject>
#include <QVideoFrame>

#include <memory>

class QScreen;

// Grabs one screen as video frames in blue-green-red-x layout (4 bytes a pixel, plane 0), on a thread
// and a display connection of its own, at a steady cadence while it is active. It has the shape of the
// screen capture that the capture worker drives: a screen, an active switch and a frame signal.
// A frame points into the memory the display server wrote the pixels into; that memory is not grabbed
// into again while any copy of the frame exists.
// Nothing is kept open while the grabber is inactive, and no wait on the display server is unbounded.
class ScreenGrabber : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultFrameInterval = 33;
    // Frames consumers may hold at once; while they hold this many, no grab is made (it could only be
    // dropped), and grabbing goes on as soon as one is let go.
    static constexpr int kFrameSlots = 3;

    explicit ScreenGrabber(QObject *parent = nullptr);
    ~ScreenGrabber() override;

    // The area of the screen is taken when the grabber is switched active.
    void setScreen(QScreen *screen);
    QScreen *screen() const;

    bool isActive() const;
    // Switching off returns once no grab is under way any more (unless called from a frame handler); a
    // grab waiting on a display server that does not answer is given up at once.
    void setActive(bool active);

    // Time from the start of one grab to the start of the next; 0 grabs as fast as the server answers.
    void setFrameInterval(int milliseconds);
    int frameInterval() const;

    // Frames grabbed by all grabbers of the process so far.
    static quint64 grabbedFrames();

signals:
    void activeChanged(bool active);
    // Emitted on the grabber's own thread; a handler connected directly runs there.
    void videoFrameChanged(const QVideoFrame &frame);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
