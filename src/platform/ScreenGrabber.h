#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <array>
#include <memory>
#include <vector>

class QScreen;

// One grabbed image: 4 bytes a pixel in blue, green, red, x order, rows bytesPerLine() apart. It keeps the
// memory it points into; the grabber does not grab into that memory again while any copy of the frame
// exists. Frames are the grabber's and its consumer's alone, so they need no video buffer of Qt's.
class ScreenFrame
{
public:
    // The zone colours sample every 8th pixel of every 8th row of each cell of the 3 by 3 grid.
    static constexpr int kSampleStep = 8;

    enum Kind {
        // The screen, pixel for pixel.
        WholeScreen,
        // Only the pixels the zone colours sample. The screen is cut into 3 by 3 cells (a third of each side,
        // the last column and row taking the rest); for each cell, its pixels x0, x0 + 8, ... of the rows
        // y0, y0 + 8, ..., counted from its top-left corner, make a block, and the blocks lie in the grid's
        // order. The image's own 3 by 3 cut then gives back each cell's block.
        ZoneSamples,
    };

    ScreenFrame() = default;
    ScreenFrame(std::shared_ptr<const uchar> bits, QSize size, qsizetype bytesPerLine, Kind kind)
        : m_bits(std::move(bits)), m_size(size), m_bytesPerLine(bytesPerLine), m_kind(kind)
    {}

    bool isValid() const { return m_bits && !m_size.isEmpty(); }
    const uchar *bits() const { return m_bits.get(); }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    qsizetype bytesPerLine() const { return m_bytesPerLine; }
    Kind kind() const { return m_kind; }

private:
    std::shared_ptr<const uchar> m_bits;
    QSize m_size;
    qsizetype m_bytesPerLine = 0;
    Kind m_kind = WholeScreen;
};

// Grabs one screen as frames, on a thread and a display connection of its own, at a steady cadence while it
// is active. It has the shape of the screen capture that the capture worker drives: a screen, an active
// switch and a frame signal. A frame points into the memory the display server wrote the pixels into.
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

    // The area of the screen is taken when the grabber is switched active, and follows the changes of place
    // and size that Qt reports for the screen from then on; it is grabbed as far as the display reaches,
    // whose own size the grabber follows (RandR may change it at any time).
    void setScreen(QScreen *screen);
    QScreen *screen() const;

    bool isActive() const;
    // Switching off returns once no grab is under way any more (unless called from a frame handler); a
    // grab waiting on a display server that does not answer is given up at once.
    void setActive(bool active);

    // Time from the start of one grab to the start of the next; 0 grabs as fast as the server answers.
    void setFrameInterval(int milliseconds);
    int frameInterval() const;

    // What the frames hold, whole screens by default. Zone samples are picked by the display server where
    // it can do so (RENDER); where it cannot, or once it has failed to, the frames hold the whole screen.
    void setFrameKind(ScreenFrame::Kind kind);
    ScreenFrame::Kind frameKind() const;

    // Frames grabbed by all grabbers of the process so far.
    static quint64 grabbedFrames();

    // How the display server is asked to compose the zone samples of a screen area (in the root window's
    // pixels): each part of the sample image is its block, filled from a picture of the screen scaled down
    // by the sample step with the nearest pixel, read from `source` on in that picture. The picture's
    // transform maps a point of it to a point of the screen: a 3 by 3 matrix, row by row, in 16.16 fixed
    // point, as RENDER takes it.
    struct SamplingPart
    {
        QRect block;
        QPoint source;
        std::array<qint32, 9> transform{};
    };
    static std::vector<SamplingPart> samplingParts(const QRect &area);

signals:
    void activeChanged(bool active);
    // Emitted on the grabber's own thread; a handler connected directly runs there.
    void videoFrameChanged(const ScreenFrame &frame);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
