/*
 * Tells 32-bit from 64-bit executables by the ELF identification bytes at the start of the file
 * alone.
 */
#include "BinaryType.h"

#include <QFile>

#include <elf.h>

namespace platform {

BinaryType binaryType(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return BinaryType::Unknown;
    const QByteArray ident = file.read(EI_NIDENT);
    // A file shorter than the identification block, or without the ELF magic, counts as Unknown.
    if (ident.size() < EI_NIDENT || !ident.startsWith(QByteArray(ELFMAG, SELFMAG)))
        return BinaryType::Unknown;
    switch (static_cast<unsigned char>(ident.at(EI_CLASS))) {
    case ELFCLASS32:
        return BinaryType::Image32;
    case ELFCLASS64:
        return BinaryType::Image64;
    default:
        return BinaryType::Unknown;
    }
}

} // namespace platform
