#pragma once

// What the screen tests paint and how they read it back: nine known colours over the 3 by 3 cells, and the
// zone colours of grabbed frames.

#include "OtherClient.h"
#include "ScreenCaptureThread.h"
#include "ScreenGrabber.h"

#include <QColor>
#include <QList>
#include <QMutex>
#include <QRect>
#include <QRgba64>
#include <QStringList>

#include <algorithm>

#include <cstdlib>
#include <utility>
#include <vector>

namespace screenzones {

inline const QList<QColor> kZoneColors = {
    QColor(200, 30, 30),   QColor(30, 200, 30),  QColor(30, 30, 200),
    QColor(220, 220, 40),  QColor(40, 220, 220), QColor(220, 40, 220),
    QColor(255, 255, 255), QColor(96, 96, 96),   QColor(250, 130, 10),
};

// The same nine, each moved one zone on: every zone changes.
inline QList<QColor> shiftedZoneColors()
{
    QList<QColor> colors = kZoneColors;
    colors.append(colors.takeFirst());
    return colors;
}

// The cell of zone `zone` (0 to 8) of an area of `size`, cut exactly as the reduction cuts a frame.
inline QRect cellOf(QSize size, int zone)
{
    const int w = size.width() / 3;
    const int h = size.height() / 3;
    const int column = zone % 3;
    const int row = zone / 3;
    const int x1 = column == 2 ? size.width() : (column + 1) * w;
    const int y1 = row == 2 ? size.height() : (row + 1) * h;
    return QRect(column * w, row * h, x1 - column * w, y1 - row * h);
}

inline bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline bool matchesZones(const QList<QColor> &colors, const QList<QColor> &expected, int tolerance)
{
    if (colors.size() != 9)
        return false;
    for (int i = 0; i < 9; ++i)
        if (!near(colors.at(i), expected.at(i), tolerance))
            return false;
    return true;
}

inline QList<QColor> zonesOf(const ScreenFrame &frame)
{
    QList<QColor> colors;
    ScreenCaptureThread::zoneColors(frame, &colors);
    return colors;
}

inline QString describe(const QList<QColor> &colors)
{
    QStringList names;
    for (const QColor &c : colors)
        names << c.name();
    return names.join(QLatin1Char(' '));
}

// Nine windows of another client over the cells of `area`, which the server itself fills with the colours
// (at 16 bits a component, each cut to the screen's precision); they go with the object.
class ZoneWindows
{
public:
    ZoneWindows(OtherClient &client, const QRect &area, const QList<QRgba64> &colors) : m_client(client)
    {
        for (int zone = 0; zone < 9; ++zone) {
            const QRect cell = cellOf(area.size(), zone).translated(area.topLeft());
            m_windows.push_back(m_client.showPixel(cell, m_client.pixelOf(colors.at(zone))));
        }
    }
    ZoneWindows(OtherClient &client, const QRect &area, const QList<QColor> &colors)
        : ZoneWindows(client, area, wide(colors))
    {}
    ~ZoneWindows()
    {
        for (quint32 window : m_windows)
            m_client.destroyWindow(window);
    }
    ZoneWindows(const ZoneWindows &) = delete;
    ZoneWindows &operator=(const ZoneWindows &) = delete;

    bool isShown() const { return std::find(m_windows.cbegin(), m_windows.cend(), 0u) == m_windows.cend(); }

private:
    static QList<QRgba64> wide(const QList<QColor> &colors)
    {
        QList<QRgba64> wide;
        for (const QColor &c : colors)
            wide << c.rgba64();
        return wide;
    }

    OtherClient &m_client;
    std::vector<quint32> m_windows;
};

// The frames a grabber delivers, kept as a consumer keeps them: the newest alone, or every one (which holds
// the grabber's frame slots until they are taken).
class KeptFrames
{
public:
    enum Keep { Newest, Every };

    explicit KeptFrames(ScreenGrabber *grabber, Keep keep = Newest) : m_keep(keep)
    {
        QObject::connect(
            grabber, &ScreenGrabber::videoFrameChanged, grabber,
            [this](const ScreenFrame &frame) {
                QMutexLocker lock(&m_mutex);
                if (m_keep == Newest)
                    m_frames.clear();
                m_frames.append(frame);
            },
            Qt::DirectConnection);
    }
    // Lets go of the frames kept so far, and keeps the next ones so.
    void keep(Keep keep)
    {
        QMutexLocker lock(&m_mutex);
        m_keep = keep;
        m_frames.clear();
    }
    ScreenFrame get()
    {
        QMutexLocker lock(&m_mutex);
        return m_frames.isEmpty() ? ScreenFrame() : m_frames.last();
    }
    qsizetype count()
    {
        QMutexLocker lock(&m_mutex);
        return m_frames.size();
    }
    QList<ScreenFrame> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_frames, {});
    }
    void clear() { take(); }

private:
    QMutex m_mutex;
    Keep m_keep;
    QList<ScreenFrame> m_frames;
};

} // namespace screenzones
