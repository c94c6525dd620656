/*
 * Checks, for each translation catalogue in a folder, whether some installed font family has a
 * glyph for every non-ASCII character its translations use. translatedCharacters parses one
 * catalogue's XML into the sorted, distinct code points above 0x7e found in its translation
 * elements. missingGlyphs tests such a list against one family's font metrics. problem runs both
 * over every catalogue and every family, keeps the smallest set of missing characters, and returns
 * a message for the first catalogue that no family fully covers, or an empty string when all are
 * covered.
 */
#include "CatalogueFonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>

namespace {

// The code points of a catalogue's translations that are not plain ASCII (every font has those).
QList<char32_t> translatedCharacters(const QString &fileName, QString *error)
{
    // An unreadable file sets *error and returns an empty list; the caller checks the error rather
    // than the list, because a catalogue with only ASCII translations also yields an empty list.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return {};
    }
    QSet<char32_t> seen;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // Only start elements named translation are read, and IncludeChildElements also collects
        // the text of any elements nested inside them.
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("translation"))
            continue;
        for (const char32_t c : xml.readElementText(QXmlStreamReader::IncludeChildElements).toUcs4()) {
            // 0x7e is '~', the last printable ASCII character, so anything above it counts; for
            // example "Größe" adds ö (0xf6) and ß (0xdf).
            if (c > 0x7e)
                seen.insert(c);
        }
    }
    // A parse error found after some translations were already read discards them and reports the
    // file as not a catalogue.
    if (xml.hasError()) {
        *error = QStringLiteral("%1 is not a catalogue: %2").arg(fileName, xml.errorString());
        return {};
    }
    QList<char32_t> characters(seen.begin(), seen.end());
    // QSet has no order; sorting keeps the list, and so the sample of missing characters in the
    // message, the same from run to run.
    std::sort(characters.begin(), characters.end());
    return characters;
}

QList<char32_t> missingGlyphs(const QString &family, const QList<char32_t> &characters)
{
    const QFontMetrics metrics{QFont(family)};
    QList<char32_t> missing;
    // Keeps the input order, so the missing list stays sorted as well.
    std::copy_if(characters.begin(), characters.end(), std::back_inserter(missing),
                 [&](char32_t c) { return !metrics.inFontUcs4(c); });
    return missing;
}

} // namespace

QString CatalogueFonts::problem(const QString &folder)
{
    // Only regular files matching *.ts, sorted by name, so the catalogue reported first is
    // deterministic; finding none counts as a problem rather than a pass.
    const QFileInfoList catalogues = QDir(folder).entryInfoList({QStringLiteral("*.ts")}, QDir::Files, QDir::Name);
    if (catalogues.isEmpty())
        return QStringLiteral("no translation catalogue in %1").arg(folder);
    const QStringList families = QFontDatabase::families();
    for (const QFileInfo &catalogue : catalogues) {
        QString error;
        const QList<char32_t> characters = translatedCharacters(catalogue.filePath(), &error);
        if (!error.isEmpty())
            return error;
        if (characters.isEmpty())
            continue;
        // Starts from "all missing" so that any family lacking fewer replaces it; with 40
        // characters, a family lacking 5 gives 5, and a later one lacking none gives an empty list
        // that ends the search early.
        QList<char32_t> fewest = characters;
        for (const QString &family : families) {
            const QList<char32_t> missing = missingGlyphs(family, characters);
            if (missing.size() < fewest.size())
                fewest = missing;
            if (fewest.isEmpty())
                break;
        }
        if (fewest.isEmpty())
            continue;
        // Reports the best family's gap, fewest.size() of characters.size(), with up to six of the
        // missing characters as a sample in code-point order.
        return QStringLiteral("no installed font has glyphs for every text of %1 (the best of %2 families lacks "
                              "%3 of its %4 characters, such as \"%5\"): the program draws them as empty boxes. "
                              "The font WenQuanYi Micro Hei covers them: install the Debian package "
                              "fonts-wqy-microhei (scripts/setup does)")
            .arg(catalogue.fileName())
            .arg(families.size())
            .arg(fewest.size())
            .arg(characters.size())
            .arg(QString::fromUcs4(fewest.constData(), std::min<qsizetype>(fewest.size(), 6)));
    }
    return {};
}
