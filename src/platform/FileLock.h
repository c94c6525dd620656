#pragma once

#include <QString>

namespace platform {

enum class FileLock {
    Held,      // an open file keeps a file system lock on it
    Free,      // none does
    Unchecked, // cannot be told: the file cannot be opened, or its file system keeps no such locks
};

// Whether some open file, of this process or another, keeps a file system lock (flock) on the file at
// path. QLockFile's taker holds one on its lock file from the moment it makes it, before it writes itself
// into it, until it lets go or its process ends.
FileLock fileLockOn(const QString &path);

} // namespace platform
