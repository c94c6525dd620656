#pragma once

// The hidapi functions for the fuzz targets: devices that send a scripted list of input reports and
// keep every output report they are sent. No timing: a read past the end of a script waits only until
// the target wakes it (or its time-out runs out).

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace fuzzdevice {

// Plugs in a device under `path` that will send these reports, in order, one per read.
void plug(const QString &path, const QList<QByteArray> &reports);
void forget(const QString &path);
// Runs on the reading thread each time a read finds the script used up.
void setOnDrained(std::function<void()> callback);
// Waits until a read has found the script of `path` used up.
bool waitDrained(const QString &path, int timeoutMs);
// A read waiting past the end of the script returns at once, as every later one does.
void wake(const QString &path);
// The output reports of each opening of the device, in order: one write task's frame each.
QList<QList<QByteArray>> writesPerOpening(const QString &path);
bool waitClosed(const QString &path, int openings, int timeoutMs);

} // namespace fuzzdevice
