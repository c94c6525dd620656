#pragma once

#include <QString>

namespace platform {

struct UnpackResult
{
    enum Status {
        Ok,
        TimedOut, // not finished within the limit, or the unpacking program did not start
        Failed,
    };
    Status status = Failed;
    // Failed: the unpacking program's own words on one line (bounded in length), or why the archive
    // was refused.
    QString error;
};

// Expands the zip archive into destination with its folder structure: files of the archive replace
// files of the same name, other files stay. Everything is unpacked into a fresh folder beside the
// destination first and then renamed into place, so a library the process has already loaded from
// the destination keeps its content. An archive with an entry that would land outside the
// destination is refused whole and nothing is moved.
UnpackResult unpackArchive(const QString &archivePath, const QString &destination, int timeoutMs);

} // namespace platform
