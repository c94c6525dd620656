/*
 * Registers each readable font file in a folder, found by its extension, with Qt's font database
 * and gathers the family names they bring.
 */
#include "ApplicationFonts.h"

#include <QDir>
#include <QFontDatabase>

QStringList registerApplicationFonts(const QString &folder)
{
    const QStringList patterns{QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc"),
                               QStringLiteral("*.otc")};
    // Without QDir::CaseSensitive the patterns match "FONT.TTF" too.
    const QFileInfoList files =
        QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    QStringList families;
    for (const QFileInfo &file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        // A negative id marks a file Qt could not load as a font; it adds no family.
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    // Several files of one family, such as its bold and italic, each report the same name.
    families.removeDuplicates();
    return families;
}
