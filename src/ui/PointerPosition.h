#pragma once

#include <QObject>
#include <QPoint>
#include <QtQml/qqmlregistration.h>

// Where the pointer is on the screen now. A pointer event's own position is relative to where its
// window was when the event was made; while the window is being moved, a few events later that can
// be a place the window has already left.
class PointerPosition : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PointerPosition(QObject *parent = nullptr);

    Q_INVOKABLE QPoint global() const;
};
