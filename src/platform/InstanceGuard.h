#pragma once

#include <QString>

class QLocalServer;

// What the single-instance guard needs beyond Qt's shared memory and local sockets on this platform.
namespace InstanceGuard {

// Frees the segment under `legacyKey` when no live process holds it any more (a holder that crashed
// leaves it behind here). Returns true when a stale segment was removed.
bool releaseStaleSegment(const QString &legacyKey);
// Lets only the current user connect to `server`; call before it listens.
void restrictToUser(QLocalServer &server);

} // namespace InstanceGuard
