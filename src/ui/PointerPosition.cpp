#include "PointerPosition.h"

#include <QCursor>

PointerPosition::PointerPosition(QObject *parent) : QObject(parent) {}

QPoint PointerPosition::global() const
{
    return QCursor::pos();
}
