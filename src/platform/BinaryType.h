#pragma once

#include <QString>

namespace platform {

enum class BinaryType {
    Unknown, // not an image this platform can classify: load it like any other file
    Image32,
    Image64,
};

// Word size of the executable image at path, read from the file itself.
BinaryType binaryType(const QString &path);

} // namespace platform
