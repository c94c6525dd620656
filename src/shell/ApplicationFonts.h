#pragma once

#include <QString>
#include <QStringList>

// Registers every font file (TrueType or OpenType: .ttf, .otf, .ttc, .otc) in `folder` with the
// application, so texts asking for a shipped family by name find it; files that are no font, and a
// missing folder, are passed over, and the system's fonts serve. Returns the families registered.
QStringList registerApplicationFonts(const QString &folder);
