/*
 * Exercises platform::unpackArchive(archive, destination, limit in ms), which returns an
 * UnpackResult holding a status (Ok, Failed or TimedOut) and an error text. Archives are built to
 * order by makeZip, or written as raw bytes when a damaged download is needed. Cases the real
 * unzip cannot produce, such as hanging, crashing or printing chosen words, use a shell script
 * named unzip placed first on PATH. Each test gets a fresh temporary folder in init. PATH is saved
 * once in initTestCase and restored in cleanup, so a fake unzip never outlives its test.
 */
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
    // Replaced in every init. Resetting the unique_ptr deletes the previous test's folder along
    // with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Not created by init. The refusal test expects store and store/panel to exist after a refused
    // unpack, even though it took its snapshot before them.
    QString m_dest;
    QByteArray m_path;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A stand-in "unzip" first on the search path, for the cases the real one cannot show.
    void putFakeUnzipFirst(const QByteArray &script, const QByteArray &shell = "/bin/sh")
    {
        // The script gets a shebang line for the chosen shell and is made executable for its owner
        // only.
        const QString bin = path(QStringLiteral("bin"));
        QVERIFY(writeFile(bin + QStringLiteral("/unzip"), "#!" + shell + "\n" + script));
        QFile::setPermissions(bin + QStringLiteral("/unzip"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The fake bin comes first on PATH, and the original PATH follows it. The script's own
        // commands, such as sleep, grep and cat, still resolve that way.
        qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
    }

    // A zip archive of one uncompressed entry, so that its bytes can be damaged where wanted.
    static QByteArray storedZip(const QString &name, const QString &data)
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("good.zip"));
        // Passing false stores the entry uncompressed, so its data bytes appear literally in the
        // archive and can be found and damaged. On failure an empty array is returned, which would
        // make the broken-archive rows meaningless.
        if (!makeZip(zip, {fileEntry(name, data)}, false))
            return {};
        // The bytes are read before the local temporary folder and the archive inside it are
        // removed on return.
        return readFile(zip);
    }

private slots:
    // Taken once, before any test has changed PATH, so cleanup always restores the value the
    // process started with.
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
        // The name ending in a slash is a folder entry. The expected tree shows it arrives as an
        // empty folder, P1/empty.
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
        // A file already in place before the unpack. An archive with no entries must leave it and
        // its folder exactly as they were.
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
        // keep.txt is not in the archive. The unpack overwrites only the names the archive carries
        // and leaves other files alone.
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
        // held was opened before the unpack, so it still reads the 4096 old bytes. A fresh open of
        // the same path reads the new ones.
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
        // "../../.." taken from P1 climbs above the destination, even though the link itself sits
        // inside it.
        QTest::newRow("link climbing out")
            << linkEntry(QStringLiteral("P1/evil.so"), QStringLiteral("../../.."));
        QTest::newRow("link to an absolute path")
            << linkEntry(QStringLiteral("P1/evil.so"), QStringLiteral("/etc/passwd"));
    }
    void entriesOutsideTheDestinationAreRefused()
    {
        QFETCH(QJsonObject, entry);
        const QString zip = path(QStringLiteral("evil.zip"));
        // One valid entry travels with the bad one, so the test shows the good entry is refused
        // too and not unpacked alone.
        QVERIFY(makeZip(
            zip, {fileEntry(QStringLiteral("P1/qmldir"), QStringLiteral("module PanelPlugin\n")), entry}));
        // Snapshot of the whole temporary folder, so anything written beside the destination would
        // show up as an extra path.
        const QStringList before = treeOf(m_dir->path());
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY2(result.error.startsWith(QStringLiteral("entry outside the destination: ")),
                 qPrintable(result.error));
        // Refused whole: nothing of the archive is put in place, nothing appears anywhere else.
        QCOMPARE(treeOf(m_dest), QStringList());
        // The only paths allowed to appear are the destination's own folders, store and
        // store/panel.
        QStringList expected = before + QStringList{QStringLiteral("store"), QStringLiteral("store/panel")};
        expected.sort();
        QCOMPARE(treeOf(m_dir->path()), expected);
        // Covers the absolute-entry row, whose path would otherwise land outside the temporary
        // folder.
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

    // What a user gets from a broken download: unzip's own words, on one line.
    void brokenArchivesFailWithUnzipsWords_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("words");
        // A stored archive whose entry name is not ASCII. The rows below cut it, punch a hole in
        // it or damage it.
        const QByteArray good =
            storedZip(QStringLiteral("P1/lib-\u706F\u5E26-\u00E9.so"), "hello hello hello");
        QTest::newRow("not a zip at all")
            << QByteArray("this is not a zip archive\n").repeated(10)
            << QStringList{QStringLiteral("End-of-central-directory signature not found. Either this file is "
                                          "not a zipfile")};
        QTest::newRow("truncated download")
            << good.left(good.size() / 2)
            << QStringList{QStringLiteral("End-of-central-directory signature not found")};
        QByteArray holed = good;
        // Removes 20 bytes at offset 40. unzip's message names exactly that count.
        holed.remove(40, 20);
        QTest::newRow("bytes missing in the middle")
            << holed << QStringList{QStringLiteral("missing 20 bytes in zipfile")};
        QByteArray damaged = good;
        // indexOf finds the first "hello" in the stored data. Changing one letter of it makes the
        // entry's checksum disagree, and unzip reports bad CRC for that name.
        damaged[damaged.indexOf("hello")] = 'J';
        QTest::newRow("damaged entry with a non-ASCII name")
            << damaged
            << QStringList{QStringLiteral("P1/lib-\u706F\u5E26-\u00E9.so"), QStringLiteral("bad CRC")};
    }
    void brokenArchivesFailWithUnzipsWords()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, words);
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, body));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        // Each expected phrase must appear. The error must also be a single line with no leading
        // or trailing whitespace, and nothing may be left in the destination.
        for (const QString &word : std::as_const(words))
            QVERIFY2(result.error.contains(word), qPrintable(result.error));
        QVERIFY2(!result.error.contains(QLatin1Char('\n')), qPrintable(result.error));
        QCOMPARE(result.error, result.error.trimmed());
        QCOMPARE(treeOf(m_dest), QStringList());
    }

    void aMissingArchiveFails()
    {
        // The archive never existed. The test asks only for a failure with some error text.
        const UnpackResult result = platform::unpackArchive(path(QStringLiteral("gone.zip")), m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY(!result.error.isEmpty());
    }

    // unzip reads wildcards in an archive name; the name comes from a download address.
    void archiveNamesWithWildcardsAreTakenLiterally()
    {
        // Read as a pattern, "b*[1]?.zip" matches bx1y.zip: b, then x for *, 1 for [1], y for ?.
        // That is why a second archive holding "wrong" lies beside it.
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
        // Only an empty folder is on PATH, so no unzip can be found or started. The test expects
        // that to be reported as TimedOut.
        qputenv("PATH", QFile::encodeName(path(QStringLiteral("empty-bin"))));
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        QCOMPARE(platform::unpackArchive(zip, m_dest, 60000).status, UnpackResult::TimedOut);
    }

    void anUnzipThatNeverEndsIsKilledAtTheLimit()
    {
        const QString pidFile = path(QStringLiteral("unzip.pid"));
        // The script writes its own pid and then execs sleep, so the sleeping process keeps that
        // pid. Checking /proc afterwards shows whether it was really killed.
        putFakeUnzipFirst("echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(platform::unpackArchive(zip, m_dest, 500).status, UnpackResult::TimedOut);
        // The limit is 500 ms, and sleep would run for 60 s. Returning well within 30 s shows the
        // limit was enforced.
        QVERIFY(timer.elapsed() < 30000);
        const QByteArray pid = readFile(pidFile).trimmed();
        QVERIFY(!pid.isEmpty());
        QVERIFY2(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
                 "the unpacking process still runs");
    }

    // The program holds the quit signals back in every thread and ignores SIGPIPE; unzip starts with
    // them as the program itself started, so a logout's SIGTERM ends it. (bash, unlike sh, keeps the
    // signal mask it is given.)
    void unzipStartsWithTheQuitSignalsOpen()
    {
        const QString maskFile = path(QStringLiteral("unzip.sigblk"));
        putFakeUnzipFirst("grep -E 'SigBlk|SigIgn' /proc/$$/status > '" + QFile::encodeName(maskFile) +
                              "'\nexit 3\n",
                          "/bin/bash");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        TerminationSignals::holdBack(); // as the program's main() does, here on the test's thread
        struct sigaction pipeAction = {};
        QCOMPARE(::sigaction(SIGPIPE, nullptr, &pipeAction), 0);
        // holdBack has left SIGPIPE ignored in the test process. This confirms the case really
        // checks that unzip does not inherit that setting.
        QVERIFY(pipeAction.sa_handler == SIG_IGN);
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        // Undone right after the unpack, so the held signals do not carry over into later tests in
        // the same process.
        TerminationSignals::releaseHeld();
        QCOMPARE(result.status, UnpackResult::Failed);
        const QList<QByteArray> lines = readFile(maskFile).trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("SigBlk:"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("SigIgn:"), lines[1].constData());
        // mid(7) skips "SigBlk:" and leaves a hex mask in which signal n is bit n - 1. On Linux
        // SIGTERM is 15, so it is bit 14, 0x4000.
        const quint64 blocked = lines[0].mid(7).trimmed().toULongLong(nullptr, 16);
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            QVERIFY2(!(blocked & (quint64(1) << (signal - 1))), qPrintable(QString::number(signal)));
        const quint64 ignored = lines[1].mid(7).trimmed().toULongLong(nullptr, 16);
        // SIGPIPE, 13 on Linux, is bit 12 (0x1000) of the ignored mask. It must be clear, so unzip
        // starts with SIGPIPE at its default.
        QVERIFY2(!(ignored & (quint64(1) << (SIGPIPE - 1))), lines[1].constData());
    }

    void unzipsWordsAreTheFailureText_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error");
        // The rows show how unzip's output becomes the error text. Standard error is preferred,
        // standard output is used only when standard error is empty, and whitespace runs shrink to
        // single spaces.
        QTest::newRow("error output")
            << QByteArray("echo 'disk on fire' >&2\nexit 3\n") << QStringLiteral("disk on fire");
        QTest::newRow("error output over several lines")
            << QByteArray("printf '\\n  disk on fire.  Either this\\n  or that\\t\\r\\n\\n' >&2\nexit 9\n")
            << QStringLiteral("disk on fire. Either this or that");
        QTest::newRow("error output wins over the listing")
            << QByteArray("echo 'P1/qmldir'\necho 'warning: odd' >&2\nexit 1\n")
            << QStringLiteral("warning: odd");
        QTest::newRow("words on standard output only")
            << QByteArray("echo 'caution:  nothing matched'\nexit 11\n")
            << QStringLiteral("caution: nothing matched");
        QTest::newRow("non-ASCII words")
            << QStringLiteral("echo '\u706F\u5E26\u00A0\u00E9 \U0001F600 failed' >&2\nexit 2\n").toUtf8()
            << QStringLiteral("\u706F\u5E26\u00A0\u00E9 \U0001F600 failed");
        // With no output at all, the text falls back to the exit code, here "unzip exit code 81".
        QTest::newRow("no words at all") << QByteArray("exit 81\n") << QStringLiteral("unzip exit code 81");
        // The script kills its own shell, so unzip ends by a signal and not with an exit code.
        QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << QStringLiteral("unzip crashed");
    }
    void unzipsWordsAreTheFailureText()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        putFakeUnzipFirst(script);
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QCOMPARE(result.error, error);
    }

    // An archive that makes unzip complain about every entry still gives a failure text of a
    // reasonable size, cut between two characters.
    void longWordsAreCutBetweenCharacters()
    {
        // The leading "x" puts each emoji's high surrogate at an odd index. Any cut to an even
        // length, 1024 for example, would end right after a high surrogate.
        const QString words = QStringLiteral("x") + QStringLiteral("\U0001F600").repeated(5000);
        QVERIFY(writeFile(path(QStringLiteral("words")), words.toUtf8()));
        putFakeUnzipFirst("cat '" + QFile::encodeName(path(QStringLiteral("words"))) + "' >&2\nexit 2\n");
        const QString zip = path(QStringLiteral("plugin.zip"));
        QVERIFY(writeFile(zip, "whatever"));
        const UnpackResult result = platform::unpackArchive(zip, m_dest, 60000);
        QCOMPARE(result.status, UnpackResult::Failed);
        QVERIFY2(result.error.size() <= 1024, qPrintable(QString::number(result.error.size())));
        // The text must be shortened to 200..1024 UTF-16 units and end in an ellipsis. What comes
        // before the ellipsis must be an exact prefix of the words and must not end in half of a
        // surrogate pair.
        QVERIFY(result.error.size() >= 200);
        QVERIFY(result.error.endsWith(QChar(0x2026)));
        QVERIFY(words.startsWith(result.error.chopped(1)));
        QCOMPARE(QString::fromUtf8(result.error.toUtf8()), result.error);
        QVERIFY(!result.error.chopped(1).back().isHighSurrogate());
    }
};

int main(int argc, char **argv)
{
    // Runs inside the sandbox. The status the sandbox reports is returned as it is, and only the
    // sandboxed run goes on to create the QCoreApplication and execute the tests.
    return runTests<QCoreApplication, ArchiveUnpackerTest>(argc, argv);
}

#include "tst_archiveunpacker.moc"
