#include "InstanceGuard.h"

#include <QLocalServer>
#include <QSharedMemory>

namespace InstanceGuard {

bool releaseStaleSegment(const QString &legacyKey)
{
    // A System V segment outlives a process that died without detaching. Attaching and detaching
    // again removes it when nobody else is attached; a live holder stays attached, so its segment
    // survives this.
    QSharedMemory probe(legacyKey);
    if (!probe.attach())
        return false;
    probe.detach();
    QSharedMemory check(legacyKey);
    if (check.attach()) {
        check.detach();
        return false;
    }
    return true;
}

void restrictToUser(QLocalServer &server)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
}

} // namespace InstanceGuard
