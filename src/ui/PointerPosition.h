#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QtQml/qqmlregistration.h>

// Where the pointer is on the screen now, and the room that screen has for a window. A pointer
// event's own position is relative to where its window was when the event was made; while the window
// is being moved, a few events later that can be a place the window has already left.
class PointerPosition : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PointerPosition(QObject *parent = nullptr);

    Q_INVOKABLE QPoint global() const;
    // The part of the screen at `point` (desktop coordinates) that panels leave free for windows; for
    // a point on no screen (a gap between monitors of different sizes), that of the nearest screen.
    Q_INVOKABLE QRect availableArea(const QPoint &point) const;
};
