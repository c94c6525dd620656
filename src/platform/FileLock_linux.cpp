#include "FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLock fileLockOn(const QString &path)
{
    // Read-only and shared: that is all a probe needs, also where flock is emulated by record locks.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileLock::Unchecked;
    FileLock state = FileLock::Free;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        state = errno == EWOULDBLOCK ? FileLock::Held : FileLock::Unchecked;
    ::close(fd); // also lets go of the probe's own lock
    return state;
}

} // namespace platform
