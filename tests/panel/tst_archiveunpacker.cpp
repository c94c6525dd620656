#include "ArchiveUnpacker.h"
#include "PanelTestSupport.h"
#include "TerminationSignals.h"

#include <QtTest>

#include <csignal>

using namespace paneltest;
using platform::UnpackResult;

class ArchiveUnpackerTest final : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dest;
    QByteArray m_path;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A stand-in "unzip" first on the search path, for the cases the real one cannot show.
    void putFakeUnzipFirst(const QByteArray &script, const QByteArray &shell = "/bin/sh")
    {
        const QString bin = path(QStringLiteral("bin"));
        QVERIFY(writeFile(bin + QStringLiteral("/unzip"), "#!" + shell + "\n" + script));
        QFile::setPermissions(bin + QStringLiteral("/unzip"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
    }

private slots:
    void initTestCase() { m_path = qgetenv("PATH"); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_dest = path(QStringLiteral("store/panel"));
    }
    void cleanup() { qputenv("PATH", m_path); }

    void unpacksWithTheFolderStructure()
    {
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(makeZip(zip, {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("module PanelPlugin\n")),
                              fileEntry(QStringLiteral("P1/sub/deep.so"), QStringLiteral("deep")),
                              fileEntry(QStringLiteral("P1/empty/"), QString())}));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.status, UnpackResult::Ok);
        QCOMPARE(treeOf(m_dest),
                 (QStringList{QStringLiteral("P1"), QStringLiteral("P1/empty"), QStringLiteral("P1/qmldir"),
                              QStringLiteral("P1/sub"), QStringLiteral("P1/sub/deep.so")}));
        QCOMPARE(readFile(m_dest + QStringLiteral("/P1/qmldir")), QByteArray("module PanelPlugin\n"));
        // The work folder beside the destination is gone again.
        QCOMPARE(treeOf(path(QStringLiteral("store"))).filter(QStringLiteral(".unpack")), QStringList());
    }

    void anEmptyArchiveUnpacksNothing()
    {
        QVERIFY(writeFile(m_dest + QStringLiteral("/P1/qmldir"), "kept"));
        const QString zip = path(QStringLiteral("empty.zip"));
        QVERIFY(makeZip(zip, {}));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.status, UnpackResult::Ok);
        QCOMPARE(treeOf(m_dest), (QStringList{QStringLiteral("P1"), QStringLiteral("P1/qmldir")}));
    }

    void archiveFilesReplaceOthersStay()
    {
        QVERIFY(writeFile(m_dest + QStringLiteral("/P1/qmldir"), "old qmldir"));
        QVERIFY(writeFile(m_dest + QStringLiteral("/P1/keep.txt"), "kept"));
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(makeZip(zip, {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("new qmldir"))}));
        QCOMPARE(platform::unpackArchive(zip, m_dest, 60000).status, UnpackResult::Ok);
        QCOMPARE(readFile(m_dest + QStringLiteral("/P1/qmldir")), QByteArray("new qmldir"));
        QCOMPARE(readFile(m_dest + QStringLiteral("/P1/keep.txt")), QByteArray("kept"));
    }

    // A library the process has mapped must not change under it: the new file takes the name, the
    // old content stays reachable through what is already open.
    void replacedFilesKeepTheirOldContentForOpenHolders()
    {
        const QString library = m_dest + QStringLiteral("/P1/plugin.so");
        QVERIFY(writeFile(library, QByteArray(4096, 'o')));
        QFile held(library);
        QVERIFY(held.open(QIODevice::ReadOnly));
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(makeZip(zip, {fileEntry(QStringLiteral("P1/plugin.so"), QString(4096, QLatin1Char('n')))}));
        QCOMPARE(platform::unpackArchive(zip, m_dest, 60000).status, UnpackResult::Ok);
        QCOMPARE(held.readAll(), QByteArray(4096, 'o'));
        QCOMPARE(readFile(library), QByteArray(4096, 'n'));
    }

    void entriesOutsideTheDestinationAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::newRow("climbing entry") << fileEntry(QStringLiteral("../evil.txt"), QStringLiteral("x"));
        QTest::newRow("climbing from inside")
            << fileEntry(QStringLiteral("P1/../../evil.txt"), QStringLiteral("x"));
        QTest::newRow("climbing with backslashes")
            << fileEntry(QStringLiteral("P1\\..\\..\\evil.txt"), QStringLiteral("x"));
        QTest::newRow("absolute entry") << fileEntry(QStringLiteral("/tmp/evil.txt"), QStringLiteral("x"));
        QTest::newRow("link climbing out")
            << linkEntry(QStringLiteral("P1/evil.so"), QStringLiteral("../../.."));
        QTest::newRow("link to an absolute path")
            << linkEntry(QStringLiteral("P1/evil.so"), QStringLiteral("/etc/passwd"));
    }
    void entriesOutsideTheDestinationAreRefused()
    {
        QFETCH(QJsonObject, entry);
        const QString zip = path(QStringLiteral("evil.zip"));
        QVERIFY(makeZip(
            zip, {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("module PanelPlugin\n")), entry}));
        const QStringList before = treeOf(m_dir->path());
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY2(result.error.startsWith(QStringLiteral("entry outside the destination: ")),
                 qPrintable(result.error));
        // Refused whole: nothing of the archive is put in place, nothing appears anywhere else.
        QCOMPARE(treeOf(m_dest), QStringList());
        QStringList expected = before + QStringList{QStringLiteral("store"), QStringLiteral("store/panel")};
        expected.sort();
        QCOMPARE(treeOf(m_dir->path()), expected);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.txt")));
    }

    void linksWithinTheArchiveAreKept()
    {
        const QString zip = path(QStringLiteral("links.zip"));
        QVERIFY(makeZip(zip, {fileEntry(QStringLiteral("P1/real.so"), QStringLiteral("real")),
                              linkEntry(QStringLiteral("P1/alias.so"), QStringLiteral("real.so"))}));
        QCOMPARE(platform::unpackArchive(zip, m_dest, 60000).status, UnpackResult::Ok);
        const QFileInfo alias(m_dest + QStringLiteral("/P1/alias.so"));
        QVERIFY(alias.isSymLink());
        QCOMPARE(readFile(alias.filePath()), QByteArray("real"));
    }

    void aBodyThatIsNotAnArchiveFailsWithUnzipsWords()
    {
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, QByteArray("this is not a zip archive\n").repeated(10)));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY2(result.error.contains(QStringLiteral("End-of-central-directory signature not found")),
                 qPrintable(result.error));
        QCOMPARE(treeOf(m_dest), QStringList());
    }

    void aMissingArchiveFails()
    {
        const UnpackResult result = platform::unpackArchive(path(QStringLiteral("gone.zip")), m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY(!result.error.isEmpty());
    }

    // unzip reads wildcards in an archive name; the name comes from a download address.
    void archiveNamesWithWildcardsAreTakenLiterally()
    {
        const QString zip = path(QStringLiteral("b*[1]?.zip"));
        QVERIFY(makeZip(zip, {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("right"))}));
        QVERIFY(makeZip(path(QStringLiteral("bx1y.zip")),
                        {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("wrong"))}));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.status, UnpackResult::Ok);
        QCOMPARE(readFile(m_dest + QStringLiteral("/P1/qmldir")), QByteArray("right"));
    }

    void anUnzipThatCannotStartCountsAsTimeOut()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("empty-bin"))));
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("empty-bin"))));
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        QCOMPARE(platform::unpackArchive(zip, m_dest, 60000).status, UnpackResult::TimedOut);
    }

    void anUnzipThatNeverEndsIsKilledAtTheLimit()
    {
        const QString pidFile = path(QStringLiteral("unzip.pid"));
        putFakeUnzipFirst("echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(platform::unpackArchive(zip, m_dest, 500).status, UnpackResult::TimedOut);
        QVERIFY(timer.elapsed() < 30000);
        const QByteArray pid = readFile(pidFile).trimmed();
        QVERIFY(!pid.isEmpty());
        QVERIFY2(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
                 "the unpacking process still runs");
    }

    // The program holds the quit signals back in every thread; unzip starts with them as the program
    // itself started, so a logout's SIGTERM ends it. (bash, unlike sh, keeps the signal mask it is given.)
    void unzipStartsWithTheQuitSignalsOpen()
    {
        const QString maskFile = path(QStringLiteral("unzip.sigblk"));
        putFakeUnzipFirst("grep SigBlk /proc/$$/status > '" + QFile::encodeName(maskFile) + "'\nexit 3\n",
                          "/bin/bash");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        TerminationSignals::holdBack(); // as the program's main() does, here on the test's thread
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        TerminationSignals::releaseHeld();
        QCOMPARE(result.status, UnpackResult::Failed);
        const QByteArray line = readFile(maskFile).trimmed();
        QVERIFY2(line.startsWith("SigBlk:"), line.constData());
        const quint64 blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            QVERIFY2(!(blocked & (quint64(1) << (signal - 1))), qPrintable(QString::number(signal)));
    }

    void unzipsErrorOutputIsTheFailureText()
    {
        putFakeUnzipFirst("echo 'disk on fire' >&2\nexit 3\n");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QCOMPARE(result.error, QStringLiteral("disk on fire\n"));
    }
};

int main(int argc, char **argv)
{
    return runTests<QCoreApplication, ArchiveUnpackerTest>(argc, argv);
}

#include "tst_archiveunpacker.moc"
