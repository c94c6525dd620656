/*
 * Gives the pointer's desktop position and the free area of the screen at a given point, falling
 * back to the closest screen when the point lies on none.
 */
#include "PointerPosition.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <limits>

PointerPosition::PointerPosition(QObject *parent) : QObject(parent) {}

QPoint PointerPosition::global() const
{
    return QCursor::pos();
}

QRect PointerPosition::availableArea(const QPoint &point) const
{
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen) {
        int nearest = std::numeric_limits<int>::max();
        for (QScreen *candidate : QGuiApplication::screens()) {
            const QRect area = candidate->geometry();
            // Clamping the point into a screen gives that screen's nearest point. For a screen
            // from 0,0 to 1919,1079 and the point 2000,500, the nearest point is 1919,500 and the
            // distance is 81.
            const QPoint inside(qBound(area.left(), point.x(), area.right()),
                                qBound(area.top(), point.y(), area.bottom()));
            const int distance = (inside - point).manhattanLength();
            if (distance < nearest) {
                nearest = distance;
                screen = candidate;
            }
        }
    }
    return screen ? screen->availableGeometry() : QRect();
}
