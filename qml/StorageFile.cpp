/*
 * Loads the records stored under a group's "devices" key in the default settings file and reports
 * every problem met on the way. The constructor first rewrites a UTF-16 or UTF-32 file as UTF-8,
 * then opens the settings and keeps their status. load reads the stored map. When the settings
 * layer returns nothing usable, load decodes the raw binary text entry by entry, then turns each
 * record's fields into values JSON can carry. It returns both the records and a map of problem
 * messages keyed by kind.
 */
#include "StorageFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <cmath>
#include <optional>

namespace {

// The settings layer puts this prefix before values it stores in binary form; readEntries, rawText
// and describe all key on it.
constexpr QLatin1StringView variantPrefix("@Variant(");

QString cannotWrite(const QString &fileName)
{
    return QStringLiteral("%1 cannot be written; changes are kept for this run only").arg(fileName);
}

// A value JSON carries as it is stays; anything else becomes what JSON makes of it (text or null) and
// sets `odd`.
QVariant plain(const QVariant &value, bool *odd)
{
    // Examples: 2.5 stays 2.5; a NaN double becomes null and sets `odd`; an unknown or null value
    // becomes null without setting `odd`.
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QVariant::fromValue(nullptr);
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::QString:
        return value;
    case QMetaType::Double:
    case QMetaType::Float:
        if (std::isfinite(value.toDouble()))
            return value.toDouble();
        *odd = true;
        return QVariant::fromValue(nullptr);
    // A hash becomes a map, and nested values go through plain recursively, so a bad value at any
    // depth sets `odd`.
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            *it = plain(*it, odd);
        return map;
    }
    case QMetaType::QVariantList:
    // A string list comes back as a list of strings, which the QString case keeps as they are.
    case QMetaType::QStringList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = plain(item, odd);
        return list;
    }
    case QMetaType::QDateTime:
        *odd = true;
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs); // as a JavaScript date's JSON
    default:
        *odd = true;
        return QJsonValue::fromVariant(value).toVariant();
    }
}

// isMap: the text began with a map header. complete: all `count` entries decoded. records: the
// entries that did decode.
struct Entries
{
    bool isMap = false;
    bool complete = false;
    QVariantMap records;
};

// The entries of a map in the settings layer's binary text, as many as decode: the settings layer itself
// drops the whole map at the first entry it cannot decode.
Entries readEntries(const QString &raw)
{
    Entries result;
    if (!raw.startsWith(variantPrefix))
        return result;
    // Only `count` entries are read, so bytes after them, such as the closing parenthesis, are
    // ignored.
    const QByteArray bytes = QStringView(raw).sliced(variantPrefix.size()).toLatin1();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0); // the version the settings layer writes these values in
    quint32 type = 0;
    quint32 count = 0;
    in >> type >> count;
    if (in.status() != QDataStream::Ok || type != QMetaType::QVariantMap)
        return result;
    result.isMap = true;
    // `count` comes from the file, so the loop ends at the first failed read. Example: count 5
    // with only 3 decodable entries gives isMap true, complete false and 3 records.
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        QVariant value;
        in >> name >> value;
        if (in.status() != QDataStream::Ok)
            return result;
        // A duplicate name overwrites the earlier entry.
        result.records.insert(name, value);
    }
    result.complete = true;
    return result;
}

// The stored text of `key`, undecoded. The settings layer hands out a value's text when it does not
// start with a prefix it decodes, so it reads a copy of the file with that prefix doubled.
QString rawText(const QString &fileName, const QString &key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    QByteArray marked;
    qsizetype from = 0;
    // A prefix preceded only by quotes, spaces or tabs after '=' starts a value and gets an extra
    // '@'. So devices="@Variant(... becomes devices="@@Variant(..., which the settings layer hands
    // back as text beginning with the prefix. A prefix found elsewhere is copied unchanged.
    for (qsizetype at = text.indexOf(variantPrefix); at >= 0; at = text.indexOf(variantPrefix, from)) {
        qsizetype before = at - 1;
        while (before >= 0 && (text.at(before) == '"' || text.at(before) == ' ' || text.at(before) == '\t'))
            --before;
        marked += text.mid(from, at - from);
        if (before >= 0 && text.at(before) == '=')
            marked += '@';
        // The prefix itself is copied next, and the search resumes after it, so the same
        // occurrence is not found again.
        from = at;
        marked += text.mid(from, variantPrefix.size());
        from += variantPrefix.size();
    }
    marked += text.mid(from);

    // A failed read or write returns empty text, which readEntries treats as not a map.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(marked) != marked.size() || !copy.flush())
        return {};
    return QSettings(copy.fileName(), QSettings::IniFormat).value(key).toString();
}

// A short phrase for the notMap message. Text that still starts with the prefix is binary text
// that did not decode as a map header.
QString describe(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("a value that cannot be decoded");
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.startsWith(variantPrefix))
            return QStringLiteral("a value that is cut short");
        // Up to 40 printable ASCII characters are quoted as they are. Example: "abc" gives the
        // text "abc"; 41 characters give "a text of 41 characters".
        static const QRegularExpression printable(QStringLiteral("^[ -~]{0,40}$"));
        if (printable.match(text).hasMatch())
            return QStringLiteral("the text \"%1\"").arg(text);
        return QStringLiteral("a text of %1 characters").arg(text.size());
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return QStringLiteral("a list");
    default:
        return QStringLiteral("a value of type %1").arg(QLatin1String(value.metaType().name()));
    }
}

QString listed(const QStringList &names)
{
    // Example: 13 names show the first ten, then " and 3 more".
    constexpr qsizetype shown = 10;
    QString text = names.mid(0, shown).join(QLatin1String(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

} // namespace

// The file name comes from the first settings object. If conversion returns a message, even a
// failure message, a fresh object is opened so it reads the file as it is after conversion. The
// status is taken only after that.
StorageFile::StorageFile(QObject *parent) : QObject(parent), m_settings(std::make_unique<QSettings>())
{
    m_fileName = m_settings->fileName();
    m_encodingProblem = convertEncoding();
    if (!m_encodingProblem.isEmpty())
        m_settings = std::make_unique<QSettings>(); // reads the file as it is now
    m_openStatus = m_settings->status();
}

StorageFile::~StorageFile() = default;

// The encoding, format, read and write problems come from construction time and are repeated on
// every call.
QVariantMap StorageFile::load(const QString &group) const
{
    QVariantMap problems;
    const QString where = QStringLiteral("%1 [%2]").arg(m_fileName, group);
    if (!m_encodingProblem.isEmpty())
        problems.insert(QStringLiteral("encoding"), m_encodingProblem);
    if (m_openStatus == QSettings::FormatError) {
        problems.insert(
            QStringLiteral("format"),
            QStringLiteral("%1 is not well-formed; its groups and keys were read as far as they go")
                .arg(m_fileName));
    } else if (m_openStatus == QSettings::AccessError) {
        problems.insert(QStringLiteral("read"),
                        QStringLiteral("%1 cannot be read; starting empty").arg(m_fileName));
    }
    if (!m_settings->isWritable())
        problems.insert(QStringLiteral("write"), cannotWrite(m_fileName));

    const QString key = group + QLatin1String("/devices");
    const QVariant stored = m_settings->value(key);
    QVariantMap records;
    // An empty map also takes the raw path. If that decodes nothing, no notMap problem is added,
    // because the stored value is a map.
    if (stored.metaType().id() == QMetaType::QVariantMap && !stored.toMap().isEmpty()) {
        records = stored.toMap();
    } else if (m_settings->contains(key)) {
        // Nothing usable came back: a value that is not a map, or a map the settings layer gave up on.
        const QString text = stored.toString();
        // Text the settings layer already handed back with the prefix is decoded as it is.
        // Otherwise the file's raw text for the key is fetched.
        const Entries entries = readEntries(text.startsWith(variantPrefix) ? text : rawText(m_fileName, key));
        if (entries.isMap) {
            records = entries.records;
            if (!entries.complete) {
                problems.insert(
                    QStringLiteral("damaged"),
                    QStringLiteral("the map stored in %1 is damaged; the %2 record(s) before the damage "
                                   "were read, the stored map stays until the next change replaces it")
                        .arg(where)
                        .arg(records.size()));
            }
        } else if (stored.metaType().id() != QMetaType::QVariantMap) {
            problems.insert(
                QStringLiteral("notMap"),
                QStringLiteral("the value stored in %1 is not a map but %2; starting empty, the value "
                               "stays until the next change replaces it")
                    .arg(where, describe(stored)));
        }
    }

    QStringList notRecords;
    QStringList oddFields;
    for (auto it = records.begin(); it != records.end(); ++it) {
        // A non-map entry is only named and not converted; it stays in `records` as stored.
        if (it->metaType().id() != QMetaType::QVariantMap) {
            notRecords.append(it.key());
            continue;
        }
        QVariantMap record = it->toMap();
        // Each field is converted on its own. Any field that sets `odd` is named as record.field.
        for (auto field = record.begin(); field != record.end(); ++field) {
            bool odd = false;
            *field = plain(*field, &odd);
            if (odd)
                oddFields.append(it.key() + QLatin1Char('.') + field.key());
        }
        *it = record;
    }
    if (!notRecords.isEmpty()) {
        problems.insert(QStringLiteral("records"),
                        QStringLiteral("%1 holds entries that are not records; they are left out and kept as "
                                       "stored: %2")
                            .arg(where, listed(notRecords)));
    }
    if (!oddFields.isEmpty()) {
        problems.insert(
            QStringLiteral("fields"),
            QStringLiteral("%1 holds fields of types JSON cannot carry; they read as JSON converts "
                           "them: %2")
                .arg(where, listed(oddFields)));
    }
    return {{QStringLiteral("records"), records}, {QStringLiteral("problems"), problems}};
}

QString StorageFile::writeProblem() const
{
    // Opening a settings object syncs the file: it retries whatever earlier writes left pending.
    const QSettings probe;
    // Only an access error counts; a format error is reported by load instead.
    return probe.status() == QSettings::AccessError ? cannotWrite(m_fileName) : QString();
}

void StorageFile::componentComplete()
{
    emit completed();
}

// A file saved as UTF-16 or UTF-32 (known by its byte order mark, or by its first group's bracket) is
// rewritten as UTF-8, whole and in one replace. Answers what was found, empty for a UTF-8 file.
QString StorageFile::convertEncoding()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    // The '[' lets the encoding be guessed from how the first group's bracket is encoded when
    // there is no byte order mark. No guess, or UTF-8, means no rewrite.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'[');
    if (!encoding || *encoding == QStringConverter::Utf8)
        return {};

    const QLatin1StringView name(QStringConverter::nameForEncoding(*encoding));
    QStringDecoder decoder(*encoding);
    // The whole file is decoded before anything is written, so a decoding error returns the
    // failure message and leaves the file untouched.
    const QByteArray text = QString(decoder(bytes)).toUtf8();
    // QSaveFile replaces the file only on commit, so a failed write also leaves the original in
    // place.
    QSaveFile out(m_fileName);
    if (decoder.hasError() || !out.open(QIODevice::WriteOnly) || out.write(text) != text.size() ||
        !out.commit()) {
        return QStringLiteral("%1 is %2 text, which the settings layer cannot read, and it could not be "
                              "rewritten as UTF-8; starting without it")
            .arg(m_fileName, name);
    }
    return QStringLiteral(
               "%1 was %2 text, which the settings layer cannot read; it has been rewritten as UTF-8")
        .arg(m_fileName, name);
}
