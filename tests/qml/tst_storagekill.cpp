// The device storage killed with SIGKILL at random moments while it writes bursts of records, storing
// into a file that takes no writes, and meeting another writer's lock on the file. Every start reads,
// for each storage, exactly a map the writer had written, never a half-written one, and says nothing
// is wrong with it.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

constexpr int recordCount = 100;

// As the writer's recordOf.
QJsonObject recordOf(int generation, int index)
{
    return {{"name", QStringLiteral("Light %1").arg(index)},
            {"gen", generation},
            {"index", index},
            {"onlineStatus", (generation + index) % 2 == 0},
            {"note", QString((generation * 7 + index * 3) % 200, QLatin1Char('x'))},
            {"zones", QJsonArray{generation % 5, index % 7, (generation + index) % 11}}};
}

QString nameOf(int index)
{
    return QStringLiteral("rec%1").arg(index, 3, 10, QLatin1Char('0'));
}

// The record without its stamp, which must be one.
QJsonObject unstamped(QJsonObject record)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    if (!stamp.match(record.take(QStringLiteral("_lastUpdate")).toString()).hasMatch())
        return {{"stamp", "missing or malformed"}};
    return record;
}

// The generation whose map this is, -1 for the empty map, -2 for a map the writer never wrote.
int generationOfDevices(const QJsonObject &map)
{
    if (map.isEmpty())
        return -1;
    const int generation = map.value(nameOf(0)).toObject().value(QStringLiteral("gen")).toInt(-2);
    if (map.size() != recordCount)
        return -2;
    for (int i = 0; i < recordCount; ++i) {
        if (unstamped(map.value(nameOf(i)).toObject()) != recordOf(generation, i))
            return -2;
    }
    return generation;
}

int generationOfPreferences(const QJsonObject &map)
{
    if (map.isEmpty())
        return -1;
    const QJsonObject record = unstamped(map.value(QStringLiteral("platform")).toObject());
    const int generation = record.value(QStringLiteral("gen")).toInt(-2);
    return map.size() == 1 && record == QJsonObject{{"gen", generation}} ? generation : -2;
}

struct Writer
{
    QProcess process;
    QJsonObject loaded;
    int lastBurst = -1;
    int lastWrote = -1;
    QByteArray pending;

    void take(const QByteArray &bytes)
    {
        pending += bytes;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("LOADED "))
                loaded = QJsonDocument::fromJson(line.mid(7)).object();
            else if (line.startsWith("BURST "))
                lastBurst = line.mid(6).toInt();
            else if (line.startsWith("WROTE "))
                lastWrote = line.mid(6).toInt();
        }
    }

    bool start(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
        while (loaded.isEmpty() && process.waitForReadyRead(30000))
            take(process.readAllStandardOutput());
        return !loaded.isEmpty();
    }
};

// What QLockFile writes into a lock file for this process (its id on the first line).
QByteArray ownLockContent(const QString &scratch)
{
    QLockFile probe(scratch);
    if (!probe.lock())
        return {};
    QFile file(scratch);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts `content` into the file, last modified `age` seconds ago.
bool writeFile(const QString &path, const QByteArray &content, int age)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(content) == content.size() &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime);
}

QStringList storageWarnings(const QByteArray &standardError, const QString &name)
{
    QStringList found;
    const QString prefix = QStringLiteral("DeviceKVStorage \"%1\": ").arg(name);
    for (const QString &line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (line.contains(prefix))
            found.append(line);
    }
    return found;
}

} // namespace

class StorageKillTest final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir->path());
        m_file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvarune"),
                           QStringLiteral("Halvarune"))
                     .fileName();
    }

    void killedWhileWriting()
    {
        constexpr int iterations = 40;
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        int lastBurst = -1;
        int lastWrote = -1;
        int killsWhileLocked = 0;
        for (int iteration = 0; iteration <= iterations; ++iteration) {
            Writer writer;
            QVERIFY2(writer.start(QStringLiteral(STORAGE_WRITER), {QStringLiteral("--dir"), m_dir->path()}),
                     writer.process.readAllStandardError().constData());
            const auto where = QStringLiteral("start %1 (seed %2), writer reported burst %3, wrote %4")
                                   .arg(iteration)
                                   .arg(seed)
                                   .arg(lastBurst)
                                   .arg(lastWrote);
            const int devices =
                generationOfDevices(writer.loaded.value(QStringLiteral("deviceList")).toObject());
            const int preferences =
                generationOfPreferences(writer.loaded.value(QStringLiteral("platform")).toObject());
            QVERIFY2(
                devices >= lastWrote && devices <= lastBurst,
                qPrintable(QStringLiteral("%1: device records of generation %2").arg(where).arg(devices)));
            QVERIFY2(
                preferences >= lastWrote && preferences <= lastBurst,
                qPrintable(QStringLiteral("%1: preferences of generation %2").arg(where).arg(preferences)));
            if (iteration == iterations) {
                writer.process.kill();
                writer.process.waitForFinished();
                break;
            }

            // Every other kill comes a few milliseconds after a burst began, when the storages are most
            // likely writing the file; the others at any moment.
            if (iteration % 2 == 0) {
                QTest::qWait(random.bounded(20, 400));
            } else {
                const int seen = writer.lastBurst;
                while (writer.lastBurst == seen && writer.process.waitForReadyRead(30000))
                    writer.take(writer.process.readAllStandardOutput());
                QThread::usleep(random.bounded(0, 30000));
            }
            writer.process.kill();
            QVERIFY(writer.process.waitForFinished(30000));
            writer.take(writer.process.readAllStandardOutput());
            const QByteArray errors = writer.process.readAllStandardError();
            QVERIFY2(storageWarnings(errors, QStringLiteral("deviceList")).isEmpty() &&
                         storageWarnings(errors, QStringLiteral("platform")).isEmpty(),
                     errors.constData());
            lastBurst = std::max(lastBurst, writer.lastBurst);
            lastWrote = std::max(lastWrote, writer.lastWrote);
            // The settings layer holds its lock file only while it writes the file.
            if (QFile::exists(m_file + QLatin1String(".lock")))
                ++killsWhileLocked;
        }
        QVERIFY2(lastWrote > 0, "the writer never finished a write before it was killed");
        const QStringList left = QDir(QFileInfo(m_file).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        qInfo("%d kills, %d of them while the settings file was being written; generations written: %d; "
              "files left in the settings folder: %s",
              iterations, killsWhileLocked, lastWrote, qPrintable(left.join(QLatin1String(", "))));
    }

    // Writes fail (the file may not grow past a few KB), as on a full disk or a folder taken read-only:
    // the storages show what the file holds, each warns once that it tries again and once, as it goes,
    // that the changes are lost, and the file keeps its content.
    void unwritableFileKeepsItsContent()
    {
        QProcess first;
        first.start(QStringLiteral(STORAGE_WRITER),
                    {QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--once"), QStringLiteral("3")});
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        Writer writer;
        // The shell's ulimit counts in blocks of 512 bytes; SIGXFSZ would end the writer at its first
        // write past the limit instead of failing the write.
        QVERIFY(writer.start(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""),
                              QStringLiteral(STORAGE_WRITER), QStringLiteral("--dir"), m_dir->path(),
                              QStringLiteral("--once"), QStringLiteral("4")}));
        QVERIFY(writer.process.waitForFinished(30000));
        QCOMPARE(writer.process.exitCode(), 0);
        QCOMPARE(generationOfDevices(writer.loaded.value(QStringLiteral("deviceList")).toObject()), 3);
        QCOMPARE(generationOfPreferences(writer.loaded.value(QStringLiteral("platform")).toObject()), 3);
        const QByteArray errors = writer.process.readAllStandardError();
        for (const QString &name : {QStringLiteral("deviceList"), QStringLiteral("platform")}) {
            const QStringList warnings = storageWarnings(errors, name);
            QCOMPARE(warnings.size(), 2);
            QVERIFY2(warnings.at(0).endsWith(m_file + QLatin1String(" cannot be written; the changes stay in "
                                                                    "memory and are tried again until a "
                                                                    "write succeeds")),
                     qPrintable(warnings.at(0)));
            QVERIFY2(warnings.at(1).endsWith(m_file +
                                             QLatin1String(" cannot be written; the changes since the last "
                                                           "write are lost")),
                     qPrintable(warnings.at(1)));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // Another writer's lock on the settings file, older than a write of two synced files takes even
    // under I/O pressure: the storages wait for it as long as its holder lives (they write once it is
    // released), and take it over when its process is gone or it was left empty.
    void lockOfAnotherWriter_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("keptWhileHeld");
        QTest::newRow("held by a live process") << "live" << true;
        // As on a file system that keeps no lock across machines: only the process named in it counts.
        QTest::newRow("held by a live process, not locked by the file system") << "named" << true;
        QTest::newRow("left by a process that is gone") << "gone" << false;
        QTest::newRow("left empty") << "empty" << false;
        QTest::newRow("left empty just now") << "emptyNow" << false;
    }

    void lockOfAnotherWriter()
    {
        QFETCH(QString, lock);
        QFETCH(bool, keptWhileHeld);
        const QString lockPath = m_file + QLatin1String(".lock");
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QLockFile held(lockPath);
        QByteArray content;
        if (lock == QLatin1String("live")) {
            QVERIFY(held.lock());
            QFile file(lockPath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-10),
                                     QFileDevice::FileModificationTime));
            content = file.readAll();
        } else if (lock == QLatin1String("named") || lock == QLatin1String("gone")) {
            content = ownLockContent(m_dir->filePath(QStringLiteral("probe.lock")));
            QVERIFY(!content.isEmpty());
            if (lock == QLatin1String("gone")) {
                QProcess ended;
                ended.start(QStringLiteral("true"), QStringList());
                QVERIFY(ended.waitForStarted());
                const QByteArray pid = QByteArray::number(ended.processId());
                QVERIFY(ended.waitForFinished());
                content = pid + content.mid(content.indexOf('\n'));
            }
            QVERIFY(writeFile(lockPath, content, 10));
        } else {
            QVERIFY(writeFile(lockPath, {}, lock == QLatin1String("empty") ? 10 : 0));
        }

        Writer writer;
        QVERIFY(writer.start(QStringLiteral(STORAGE_WRITER),
                             {QStringLiteral("--dir"), m_dir->path(), QStringLiteral("--once"),
                              QStringLiteral("4"), QStringLiteral("--wait"), QStringLiteral("30000")}));
        if (keptWhileHeld) {
            // The storages' write comes half a second after the burst, meets the lock and is tried again
            // until the lock goes.
            while (writer.lastBurst != 4 && writer.process.waitForReadyRead(30000))
                writer.take(writer.process.readAllStandardOutput());
            QTest::qWait(4000);
            QCOMPARE(writer.process.state(), QProcess::Running);
            QFile file(lockPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
            QVERIFY2(!QFile::exists(m_file), "written while another writer held the lock");
            if (lock == QLatin1String("live"))
                held.unlock();
            else
                QVERIFY(QFile::remove(lockPath));
        }
        QVERIFY(writer.process.waitForFinished(30000));
        QCOMPARE(writer.process.exitCode(), 0);
        QVERIFY(!QFile::exists(lockPath));

        // What the storages wrote, read as their next start reads it (before it writes on).
        Writer next;
        QVERIFY(next.start(QStringLiteral(STORAGE_WRITER), {QStringLiteral("--dir"), m_dir->path(),
                                                            QStringLiteral("--once"), QStringLiteral("5")}));
        next.process.kill();
        next.process.waitForFinished();
        QCOMPARE(generationOfDevices(next.loaded.value(QStringLiteral("deviceList")).toObject()), 4);
        QCOMPARE(generationOfPreferences(next.loaded.value(QStringLiteral("platform")).toObject()), 4);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

QTEST_GUILESS_MAIN(StorageKillTest)

#include "tst_storagekill.moc"
