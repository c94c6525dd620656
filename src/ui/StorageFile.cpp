#include "StorageFile.h"

#include "FileLock.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJSValue>
#include <QJsonValue>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr QLatin1StringView variantPrefix("@Variant(");

// Why the file was left as it was, and what becomes of the changes: a write in a run is tried again
// by the storage's timer, the last one is not.
QString unwritten(const QString &why, bool last, bool lockBusy = false)
{
    if (last)
        return why + QStringLiteral("; the changes since the last write are lost");
    if (lockBusy)
        return why + QStringLiteral("; the changes stay in memory and are written once the lock goes");
    return why + QStringLiteral("; the changes stay in memory and are tried again until a write succeeds");
}

QString cannotWrite(const QString &fileName, bool last = false)
{
    return unwritten(QStringLiteral("%1 cannot be written").arg(fileName), last);
}

// Undefined and functions, which JSON leaves out of an object (and makes null in a list).
bool leftOutByJson(const QVariant &value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<QJSValue>();
}

// A value JSON carries as it is stays; anything else becomes what JSON makes of it (text or null) and
// sets `odd`.
QVariant plain(const QVariant &value, bool *odd)
{
    if (leftOutByJson(value))
        return QVariant::fromValue(nullptr);
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return value;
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
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end();) {
            if (leftOutByJson(*it)) {
                it = map.erase(it);
            } else {
                *it = plain(*it, odd);
                ++it;
            }
        }
        return map;
    }
    case QMetaType::QVariantList:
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
    const QByteArray bytes = QStringView(raw).sliced(variantPrefix.size()).toLatin1();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0); // the version the settings layer writes these values in
    quint32 type = 0;
    quint32 count = 0;
    in >> type >> count;
    if (in.status() != QDataStream::Ok || type != QMetaType::QVariantMap)
        return result;
    result.isMap = true;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        QVariant value;
        in >> name >> value;
        if (in.status() != QDataStream::Ok)
            return result;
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
    for (qsizetype at = text.indexOf(variantPrefix); at >= 0; at = text.indexOf(variantPrefix, from)) {
        qsizetype before = at - 1;
        while (before >= 0 && (text.at(before) == '"' || text.at(before) == ' ' || text.at(before) == '\t'))
            --before;
        marked += text.mid(from, at - from);
        if (before >= 0 && text.at(before) == '=')
            marked += '@';
        from = at;
        marked += text.mid(from, variantPrefix.size());
        from += variantPrefix.size();
    }
    marked += text.mid(from);

    QTemporaryFile copy;
    if (!copy.open() || copy.write(marked) != marked.size() || !copy.flush())
        return {};
    return QSettings(copy.fileName(), QSettings::IniFormat).value(key).toString();
}

QString describe(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("a value that cannot be decoded");
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.startsWith(variantPrefix))
            return QStringLiteral("a value that cannot be decoded");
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
    constexpr qsizetype shown = 10;
    QString text = names.mid(0, shown).join(QLatin1String(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

// Whether a decoded value may be what the settings layer left of a value it could not decode.
bool undecoded(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty();
    case QMetaType::QString:
        return value.toString().startsWith(variantPrefix);
    default:
        return false;
    }
}

bool samePlain(const QVariant &a, const QVariant &b)
{
    bool odd = false;
    return plain(a, &odd) == plain(b, &odd);
}

// What a settings file held when this process last wrote it; read again once it changed.
struct Written
{
    QVariantMap content;
    qint64 size = -1;
    QDateTime modified;
};

QHash<QString, Written> &lastWritten()
{
    static QHash<QString, Written> files;
    return files;
}

// Puts `bytes` in place of the file in one replace, or leaves the file as it was. Unbuffered and with
// every write checked: a save that failed part-way must not be put in place.
bool replaceWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size())
        return false; // not committed: the file stays as it was
    return file.commit();
}

// A write in a run waits for another writer's lock no longer than a moment of the GUI thread: a live
// writer's lock normally goes within milliseconds, and a longer wait is the caller's timer's. The last
// write of a storage (at exit) waits a little longer, as nothing will try it again.
constexpr int kLockWaitMs = 50;
constexpr int kLastLockWaitMs = 500;

// A lock file with nothing in it names no process: its taker is writing itself into it, under the file
// system lock it took right after making the file, or died first. Without that lock it is left behind
// once it is older than the moment between making the file and locking it; where the file system lock
// cannot be checked, once it is older than a live taker takes to write itself into it.
constexpr qint64 kEmptyUnlockedLockAgeMs = 100;
constexpr qint64 kEmptyLockAgeMs = 1000;

// A lock whose holder cannot be checked from here counts as left behind once it is older than any write
// takes, even under I/O pressure.
constexpr qint64 kUncheckedLockAgeMs = 30000;

// Who a lock file names, as QLockFile writes it: process id, program name, host name, machine id and
// boot id, one a line.
struct LockHolder
{
    bool named = false;
    qint64 pid = 0;
    QString program;
    QString host;
    // The holder's process can be looked up here: as Qt tells the host, by the machine id where both
    // sides know one, else by the host name.
    bool onThisHost = false;
};

LockHolder holderOf(const QString &lockPath)
{
    LockHolder holder;
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return holder;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    bool ok = false;
    holder.pid = lines.value(0).toLongLong(&ok);
    if (!ok || holder.pid <= 0)
        return holder;
    holder.named = true;
    holder.program = QString::fromUtf8(lines.value(1));
    holder.host = QString::fromUtf8(lines.value(2));
    const QByteArray machine = lines.value(3);
    const QByteArray ownMachine = QSysInfo::machineUniqueId();
    holder.onThisHost = !machine.isEmpty() && !ownMachine.isEmpty()
                            ? machine == ownMachine
                            : holder.host.isEmpty() || holder.host == QSysInfo::machineHostName();
    return holder;
}

QString holderText(const LockHolder &holder)
{
    if (!holder.named)
        return QStringLiteral("a lock that names no process");
    return QStringLiteral("process %1 (%2) %3")
        .arg(holder.pid)
        .arg(holder.program, holder.onThisHost ? QStringLiteral("on this host")
                                               : QStringLiteral("on host %1").arg(holder.host));
}

// The settings locks this process holds now, by lock file; only the GUI thread writes, but nothing
// here relies on it.
QMutex heldMutex;
QHash<QString, int> &heldHere()
{
    static QHash<QString, int> held;
    return held;
}

bool holdsHere(const QString &lockPath)
{
    const QMutexLocker guard(&heldMutex);
    return heldHere().value(lockPath) > 0;
}

// Qt takes over a lock whose process is gone (or whose host has started again since). Beyond that, a
// lock left empty, one that names this very process while it holds none (its own unlock failed, or a
// sandbox gives the program the same process id at every start), and one whose holder cannot be
// checked (another host, or content that names no process) once it is older than any write takes.
bool leftBehind(const QString &lockPath)
{
    const QFileInfo info(lockPath);
    if (!info.exists())
        return false;
    const qint64 age = qAbs(info.lastModified().msecsTo(QDateTime::currentDateTime()));
    if (info.size() == 0) {
        switch (platform::fileLockOn(lockPath)) {
        case platform::FileLock::Held:
            return false;
        case platform::FileLock::Free:
            return age > kEmptyUnlockedLockAgeMs;
        case platform::FileLock::Unchecked:
            break;
        }
        return age > kEmptyLockAgeMs;
    }
    const LockHolder holder = holderOf(lockPath);
    if (!holder.named || !holder.onThisHost)
        return age > kUncheckedLockAgeMs;
    return holder.pid == QCoreApplication::applicationPid() && !holdsHere(lockPath);
}

enum class Lock { Taken, Busy, Failed };

// The settings layer's own lock on the file, waited for up to `waitMs`.
Lock takeLock(QLockFile &lock, const QString &lockPath, int waitMs)
{
    lock.setStaleLockTime(0);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (leftBehind(lockPath)) {
            // As Qt removes a stale lock: one remover at a time, and never a lock file that a live
            // holder keeps its own lock on.
            QLockFile remover(lockPath + QLatin1String(".rmlock"));
            if (remover.tryLock() && leftBehind(lockPath))
                lock.removeStaleLockFile();
        }
        if (lock.tryLock(int(std::clamp<qint64>(deadline.remainingTime(), 0, 10))))
            return Lock::Taken;
        if (lock.error() != QLockFile::LockFailedError)
            return Lock::Failed;
        if (deadline.hasExpired())
            return Lock::Busy;
    }
}

// A lock takeLock took, counted as held here until it is released, whatever way the write ends.
class HeldLock
{
public:
    HeldLock(QLockFile &lock, const QString &path) : m_lock(lock), m_path(path)
    {
        const QMutexLocker guard(&heldMutex);
        ++heldHere()[m_path];
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    ~HeldLock()
    {
        m_lock.unlock();
        const QMutexLocker guard(&heldMutex);
        if (--heldHere()[m_path] <= 0)
            heldHere().remove(m_path);
    }

private:
    QLockFile &m_lock;
    const QString m_path;
};

} // namespace

StorageFile::StorageFile(QObject *parent) : QObject(parent)
{
    {
        // The settings layer tells whether a file parsed only to the first reader after it changed.
        const QSettings settings;
        m_fileName = settings.fileName();
        m_openStatus = settings.status();
    }
    removeLeftovers();
    m_encodingProblem = convertEncoding();
    if (!m_encodingProblem.isEmpty())
        m_openStatus = QSettings(m_fileName, QSettings::IniFormat).status();
}

QVariantMap StorageFile::load(const QString &group) const
{
    QVariantMap problems;
    const QString where = QStringLiteral("%1 [%2]").arg(m_fileName, group);
    if (!m_encodingProblem.isEmpty())
        problems.insert(QStringLiteral("encoding"), m_encodingProblem);
    const QSettings settings(m_fileName, QSettings::IniFormat);
    if (m_openStatus == QSettings::FormatError) {
        problems.insert(
            QStringLiteral("format"),
            QStringLiteral("%1 is not well-formed; its groups and keys were read as far as they go")
                .arg(m_fileName));
    } else if (m_openStatus == QSettings::AccessError) {
        problems.insert(QStringLiteral("read"),
                        QStringLiteral("%1 cannot be read; starting empty").arg(m_fileName));
    }
    if (!settings.isWritable())
        problems.insert(QStringLiteral("write"), cannotWrite(m_fileName));

    const QString key = group + QLatin1String("/devices");
    const QVariant stored = settings.value(key);
    QVariantMap records;
    if (stored.metaType().id() == QMetaType::QVariantMap && !stored.toMap().isEmpty()) {
        records = stored.toMap();
    } else if (settings.contains(key)) {
        // Nothing usable came back: a value that is not a map, or a map the settings layer gave up on.
        const QString text = stored.toString();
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
        if (it->metaType().id() != QMetaType::QVariantMap) {
            notRecords.append(it.key());
            continue;
        }
        QVariantMap record = it->toMap();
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

QVariantMap StorageFile::store(const QString &group, const QVariant &map, bool last) const
{
    const auto failed = [this, last] {
        return QVariantMap{{QStringLiteral("problem"), cannotWrite(m_fileName, last)},
                           {QStringLiteral("lockBusy"), false}};
    };
    const QFileInfo info(m_fileName);
    const QString lockPath = m_fileName + QLatin1String(".lock");
    QLockFile lock(lockPath);
    if (!QDir().mkpath(info.absolutePath()))
        return failed();
    switch (takeLock(lock, lockPath, last ? kLastLockWaitMs : kLockWaitMs)) {
    case Lock::Taken:
        break;
    case Lock::Busy: {
        const QString why =
            QStringLiteral("%1 is locked by %2").arg(m_fileName, holderText(holderOf(lockPath)));
        return {{QStringLiteral("problem"), unwritten(why, last, true)}, {QStringLiteral("lockBusy"), true}};
    }
    case Lock::Failed:
        return failed();
    }
    const HeldLock held(lock, lockPath);

    // What the file holds now, with this map in place of the group's. A value of another group that the
    // settings layer could not decode goes back as the text it was, for its storage to read what it can.
    const QString key = group + QLatin1String("/devices");
    Written &known = lastWritten()[m_fileName];
    QVariantMap content = known.content;
    if (known.size != info.size() || known.modified != info.lastModified()) {
        content.clear();
        const QSettings current(m_fileName, QSettings::IniFormat);
        if (current.status() == QSettings::AccessError)
            return failed();
        for (const QString &name : current.allKeys()) {
            if (name == key)
                continue;
            QVariant value = current.value(name);
            if (undecoded(value)) {
                const QString raw = value.metaType().id() == QMetaType::QString ? value.toString()
                                                                                : rawText(m_fileName, name);
                // An empty map is just that.
                const Entries entries = readEntries(raw);
                if (raw.startsWith(variantPrefix) && !(entries.complete && entries.records.isEmpty()))
                    value = raw;
            }
            content.insert(name, value);
        }
    }
    // As JSON leaves it: the map holds what writes put in it, and whatever a caller put into a record
    // it was handed.
    const QVariant given =
        map.metaType() == QMetaType::fromType<QJSValue>() ? map.value<QJSValue>().toVariant() : map;
    bool unreadable = false; // what a load reports; a store writes what it is given
    content.insert(key, plain(given, &unreadable));

    // The settings layer writes the new file as a scratch file beside the old one; read back from disk
    // (its time moved, so the settings layer does not answer from what it wrote), it must hold all of
    // the content before it replaces the old file.
    QTemporaryFile scratch(m_fileName + QLatin1String(".XXXXXX"));
    if (!scratch.open())
        return failed();
    scratch.close();
    {
        QSettings out(scratch.fileName(), QSettings::IniFormat);
        for (auto it = content.cbegin(); it != content.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError)
            return failed();
    }
    QFile written(scratch.fileName());
    if (!written.open(QIODevice::ReadWrite) ||
        !written.setFileTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QFileDevice::FileModificationTime))
        return failed();
    const QByteArray bytes = written.readAll();
    written.close();
    {
        const QSettings check(scratch.fileName(), QSettings::IniFormat);
        if (check.status() != QSettings::NoError || check.allKeys().size() != content.size())
            return failed();
        for (auto it = content.cbegin(); it != content.cend(); ++it) {
            if (!samePlain(check.value(it.key()), it.value()))
                return failed();
        }
    }
    if (!replaceWhole(m_fileName, bytes))
        return failed();
    const QFileInfo replaced(m_fileName);
    known = {content, replaced.size(), replaced.lastModified()};
    return {{QStringLiteral("problem"), QString()}, {QStringLiteral("lockBusy"), false}};
}

void StorageFile::componentComplete()
{
    emit completed();
}

// A file saved as UTF-16 or UTF-32 (known by its byte order mark, or by its first group's bracket) is
// rewritten as UTF-8, whole and in one replace. Answers what was found, empty for a UTF-8 file.
QString StorageFile::convertEncoding() const
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    file.close();
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'[');
    if (!encoding || *encoding == QStringConverter::Utf8)
        return {};

    const QLatin1StringView name(QStringConverter::nameForEncoding(*encoding));
    QStringDecoder decoder(*encoding);
    const QByteArray text = QString(decoder(bytes)).toUtf8();
    if (decoder.hasError() || !replaceWhole(m_fileName, text)) {
        return QStringLiteral("%1 is %2 text, which the settings layer cannot read, and it could not be "
                              "rewritten as UTF-8; starting without it")
            .arg(m_fileName, name);
    }
    return QStringLiteral(
               "%1 was %2 text, which the settings layer cannot read; it has been rewritten as UTF-8")
        .arg(m_fileName, name);
}

// Scratch and save files of writes that a killed program never finished, and their locks.
void StorageFile::removeLeftovers() const
{
    const QFileInfo info(m_fileName);
    const QRegularExpression leftover(QStringLiteral("^%1(\\.[A-Za-z0-9]{6})+(\\.lock)?$")
                                          .arg(QRegularExpression::escape(info.fileName())));
    QDir folder(info.absolutePath());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (leftover.match(name).hasMatch())
            folder.remove(name);
    }
}
