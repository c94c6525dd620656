#pragma once

#include <QString>

// Whether the installed fonts draw every text of the program's translation catalogues. Without a font
// that has their glyphs, the program draws those texts as empty boxes and every screenshot of them
// differs from its reference; this says why, naming the font to install, before a picture is compared.
namespace CatalogueFonts {

// Empty when, for every catalogue (*.ts) in `folder`, one installed font family has a glyph for every
// character of its translations; else what is missing and which package provides it. Needs a
// QGuiApplication.
QString problem(const QString &folder);

} // namespace CatalogueFonts
