/*
 * Tests preloading of shared objects from a folder with DllLoader, and the header check done by
 * platform::binaryType. Each DllLoader test copies the PRELOAD_PROBE library into a numbered
 * folder of its own and calls preloadDir on it. It then checks three things: the dllLoaded and
 * dllLoadFailed emissions, the "[DllLoader]" lines captured by LogRecorder, and, through dlopen
 * with RTLD_NOLOAD, whether the dynamic linker still holds that copy. BinaryTypeTest writes
 * hand-made ELF headers, text and empty files, and compares the reported class. main runs both
 * test objects under one QCoreApplication.
 */
#include "BinaryType.h"
#include "DllLoader.h"
#include "PanelTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

#include <dlfcn.h>
#include <memory>

using namespace paneltest;

// Registering BinaryType lets it serve as a QTest data column and be read back with QFETCH in
// classifiesByTheImageHeader.
Q_DECLARE_METATYPE(platform::BinaryType)

namespace {

// The first bytes of an ELF image of the given class (1: 32-bit, 2: 64-bit), padded to a header.
QByteArray elfHeader(char elfClass)
{
    // The magic is split into two literals because "\x7fELF" would be read as one hex escape that
    // swallows the following E. The explicit length of 4 keeps exactly the four magic bytes.
    QByteArray header("\x7f"
                      "ELF",
                      4);
    // Byte 4 of an ELF identification is the class, so elfHeader('\x01') describes a 32-bit image
    // and elfHeader('\x02') a 64-bit one.
    header += elfClass;
    header += '\x01'; // little endian
    header += '\x01'; // version
    // The header is zero-padded to 64 bytes, the size of a 64-bit ELF header, so that only the
    // class byte differs between rows.
    header.resize(64, '\0');
    return header;
}

bool isLoaded(const QString &path)
{
    // With RTLD_NOLOAD, dlopen never loads anything. It returns a handle only when the object at
    // this path is already resident, which makes it a read-only presence check.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // only drops the reference RTLD_NOLOAD just took
    return handle != nullptr;
}

} // namespace

class DllLoaderTest final : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Each call to freshDir pre-increments this counter, so the folders under m_dir are named "1",
    // "2", "3" and so on, and no two tests share one.
    int m_copies = 0;

    // A fresh folder per test; every loadable file is a copy of its own, so "still loaded" means this test's
    // copy.
    QString freshDir()
    {
        const QString path = m_dir.filePath(QString::number(++m_copies));
        QDir().mkpath(path);
        return path;
    }
    QString addProbe(const QString &dir, const QString &name)
    {
        const QString path = dir + QLatin1Char('/') + name;
        // Returns an empty string when the copy fails. The later comparisons against signal
        // arguments then fail instead of passing silently.
        return copyFile(QStringLiteral(PRELOAD_PROBE), path) ? path : QString();
    }

private slots:
    void librariesAreLoadedWithSymbolsVisibleToLaterLibraries()
    {
        // dlsym with RTLD_DEFAULT searches only the program and libraries opened with global
        // visibility. The symbol must be absent before preloading and present afterwards, which
        // shows the probe was opened globally.
        QVERIFY(!dlsym(RTLD_DEFAULT, "halvarune_probe_answer"));
        const QString dir = freshDir();
        const QString probe = addProbe(dir, QStringLiteral("probe.so"));
        DllLoader loader;
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(dir);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), probe);
        auto answer = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "halvarune_probe_answer"));
        QVERIFY(answer);
        // The test relies on the probe's exported function returning 42.
        QCOMPARE(answer(), 42);
    }

    void missingDirectoryIsOneFailureWithoutSummary()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no/such/dir"));
        LogRecorder log;
        DllLoader loader;
        QSignalSpy failed(&loader, &DllLoader::dllLoadFailed);
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(missing);
        QCOMPARE(failed.count(), 1);
        // A missing folder produces one dllLoadFailed with the folder path and a fixed message,
        // plus a single log line and no "preload finished" summary.
        QCOMPARE(failed.at(0), (QVariantList{missing, QStringLiteral("Directory not exists")}));
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(log.lines(QStringLiteral("[DllLoader]")),
                 QStringList{QStringLiteral("[DllLoader] dir not exist: \"%1\"").arg(missing)});
    }

    void directoryWithoutLibrariesWritesOnlyTheSummary()
    {
        const QString dir = freshDir();
        QVERIFY(writeFile(dir + QStringLiteral("/readme.txt"), "not a library"));
        // A directory whose name ends in ".so" must be ignored just like the text file: no
        // failure, no load, only the summary line.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/folder.so")));
        LogRecorder log;
        DllLoader loader;
        QSignalSpy failed(&loader, &DllLoader::dllLoadFailed);
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(dir);
        QCOMPARE(failed.count() + loaded.count(), 0);
        QCOMPARE(log.lines(QStringLiteral("[DllLoader]")),
                 QStringList{QStringLiteral("[DllLoader] preload finished, total loaded: 0")});
    }

    void hostLibraryNamesAreSkippedSilently_data()
    {
        // Each row gives a file name for the probe copy and whether the loader is expected to load
        // it. Names that are skipped produce no failure signal and no log line of their own.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loads");
        QTest::newRow("Qt library") << "Qt6Core.so" << false;
        QTest::newRow("qt prefix, any case") << "QtHelper.so" << false;
        QTest::newRow("lib prefix") << "libpng16.so" << false;
        // The "lib" prefix filter ignores case, so "LIBFOO.so" is skipped as well.
        QTest::newRow("upper-case lib prefix") << "LIBFOO.so" << false;
        // Listed (the filter ignores case), but the platform's library-name test rejects the suffix.
        QTest::newRow("prefix with a name the platform does not call a library") << "LIBFOO.SO" << true;
        // The filter checks only the start of the name, so "qt" or "lib" in the middle does not
        // cause a skip.
        QTest::newRow("qt inside the name") << "myqt.so" << true;
        QTest::newRow("lib inside the name") << "mylib.so" << true;
        QTest::newRow("upper-case suffix") << "Probe.SO" << true;
    }
    void hostLibraryNamesAreSkippedSilently()
    {
        QFETCH(QString, name);
        QFETCH(bool, loads);
        const QString dir = freshDir();
        const QString path = addProbe(dir, name);
        LogRecorder log;
        DllLoader loader;
        QSignalSpy failed(&loader, &DllLoader::dllLoadFailed);
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(dir);
        QCOMPARE(failed.count(), 0);
        if (loads) {
            QCOMPARE(loaded.count(), 1);
            QCOMPARE(loaded.at(0).at(0).toString(), path);
            QCOMPARE(log.lines(QStringLiteral("[DllLoader]")),
                     (QStringList{QStringLiteral("[DllLoader] load OK: \"%1\"").arg(path),
                                  QStringLiteral("[DllLoader] preload finished, total loaded: 1")}));
            // The copy must still be resident after the loader object is gone from scope. A
            // skipped name must never have been opened.
            QVERIFY(isLoaded(path));
        } else {
            QCOMPARE(loaded.count(), 0);
            QCOMPARE(log.lines(QStringLiteral("[DllLoader]")),
                     QStringList{QStringLiteral("[DllLoader] preload finished, total loaded: 0")});
            QVERIFY(!isLoaded(path));
        }
    }

    void badFilesAreReportedAndTheRestStillLoads()
    {
        const QString dir = freshDir();
        const QString old32 = dir + QStringLiteral("/old32.so");
        const QString broken = dir + QStringLiteral("/broken.so");
        // A 32-bit ELF header is enough to be rejected by class before any load is attempted. The
        // expected message assumes the tests run as a 64-bit process.
        QVERIFY(writeFile(old32, elfHeader('\x01')));
        QVERIFY(writeFile(broken, "this is text, not a shared object\n"));
        const QString good = addProbe(dir, QStringLiteral("good.so"));

        LogRecorder log;
        DllLoader loader;
        QSignalSpy failed(&loader, &DllLoader::dllLoadFailed);
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(dir);

        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), good);
        QMap<QString, QString> failures;
        // The failures are collected into a map keyed by path so that the checks do not depend on
        // the order in which the files are visited.
        for (const QVariantList &args : failed)
            failures.insert(args.at(0).toString(), args.at(1).toString());
        QCOMPARE(failures.size(), 2);
        QCOMPARE(failures.value(old32), QStringLiteral("32-bit DLL in 64-bit process"));
        // The loader's own words for a file it cannot load.
        QLibrary reference(broken);
        QVERIFY(!reference.load());
        QCOMPARE(failures.value(broken), reference.errorString());
        QVERIFY(!failures.value(broken).isEmpty());

        const QStringList lines = log.lines(QStringLiteral("[DllLoader]"));
        QVERIFY(lines.contains(QStringLiteral("[DllLoader] skip 32-bit DLL: \"%1\"").arg(old32)));
        QVERIFY(lines.contains(
            QStringLiteral("[DllLoader] load failed: \"%1\" \"%2\"").arg(broken, reference.errorString())));
        QVERIFY(lines.contains(QStringLiteral("[DllLoader] load OK: \"%1\"").arg(good)));
        // Whatever the order of the other lines, the summary comes last and counts only the good
        // copy.
        QCOMPARE(lines.last(), QStringLiteral("[DllLoader] preload finished, total loaded: 1"));
    }

    void aSecondCallLoadsAgainAndDoublesTheCount()
    {
        const QString dir = freshDir();
        addProbe(dir, QStringLiteral("one.so"));
        addProbe(dir, QStringLiteral("two.so"));
        LogRecorder log;
        DllLoader loader;
        QSignalSpy loaded(&loader, &DllLoader::dllLoaded);
        loader.preloadDir(dir);
        loader.preloadDir(dir);
        // Two libraries preloaded twice give 4 emissions. The summaries read 2 and then 4, so the
        // running total is not reset between preloadDir calls.
        QCOMPARE(loaded.count(), 4);
        QCOMPARE(log.lines(QStringLiteral("[DllLoader] preload finished")),
                 (QStringList{QStringLiteral("[DllLoader] preload finished, total loaded: 2"),
                              QStringLiteral("[DllLoader] preload finished, total loaded: 4")}));
    }

    void clearingAndDestroyingNeverUnload()
    {
        const QString dir = freshDir();
        const QString probe = addProbe(dir, QStringLiteral("kept.so"));
        LogRecorder log;
        auto loader = std::make_unique<DllLoader>();
        QSignalSpy loaded(loader.get(), &DllLoader::dllLoaded);

        // Clearing before anything was loaded is allowed and logs a count of 0.
        loader->clearPreloadedDlls();
        loader->preloadDir(dir);
        // The clear logs one library and resets the total: the next preload reports "total loaded:
        // 1" again. Yet isLoaded shows the library stays resident.
        loader->clearPreloadedDlls();
        QVERIFY(isLoaded(probe));
        loader->preloadDir(dir);
        QCOMPARE(loaded.count(), 2);
        // Destroying the loader logs "Unloading 1 preloaded DLLs", and the probe is still resident
        // afterwards.
        loader.reset();
        QVERIFY(isLoaded(probe));

        const QStringList lines = log.lines(QStringLiteral("[DllLoader]"));
        QCOMPARE(
            lines,
            (QStringList{QStringLiteral("[DllLoader] Force unloading 0 preloaded DLLs (clearPreloadedDlls)"),
                         QStringLiteral("[DllLoader] load OK: \"%1\"").arg(probe),
                         QStringLiteral("[DllLoader] preload finished, total loaded: 1"),
                         QStringLiteral("[DllLoader] Force unloading 1 preloaded DLLs (clearPreloadedDlls)"),
                         QStringLiteral("[DllLoader] load OK: \"%1\"").arg(probe),
                         QStringLiteral("[DllLoader] preload finished, total loaded: 1"),
                         QStringLiteral("[DllLoader] Unloading 1 preloaded DLLs")}));
    }
};

class BinaryTypeTest final : public QObject
{
    Q_OBJECT
private:
    // Every row of classifiesByTheImageHeader overwrites the same image.so inside this folder.
    QTemporaryDir m_dir;

private slots:
    void classifiesByTheImageHeader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<platform::BinaryType>("expected");
        QTest::newRow("32-bit ELF") << elfHeader('\x01') << platform::BinaryType::Image32;
        QTest::newRow("64-bit ELF") << elfHeader('\x02') << platform::BinaryType::Image64;
        // A valid magic with class byte 0 is neither 32- nor 64-bit, so it is reported as Unknown.
        QTest::newRow("ELF of no class") << elfHeader('\x00') << platform::BinaryType::Unknown;
        QTest::newRow("text") << QByteArray("hello, this is text\n") << platform::BinaryType::Unknown;
        // Five bytes, the magic followed by a 32-bit class byte, are still Unknown. A file shorter
        // than a header is not classified from its class byte.
        QTest::newRow("cut-off header") << QByteArray("\x7f"
                                                      "ELF\x01")
                                        << platform::BinaryType::Unknown;
        QTest::newRow("empty file") << QByteArray() << platform::BinaryType::Unknown;
    }
    void classifiesByTheImageHeader()
    {
        QFETCH(QByteArray, content);
        QFETCH(platform::BinaryType, expected);
        const QString path = m_dir.filePath(QStringLiteral("image.so"));
        QVERIFY(writeFile(path, content));
        QCOMPARE(platform::binaryType(path), expected);
    }

    void realLibraryAndMissingFile()
    {
        // The probe is built for the running process, so its expected class follows the pointer
        // size: 8-byte pointers give Image64.
        QCOMPARE(platform::binaryType(QStringLiteral(PRELOAD_PROBE)),
                 sizeof(void *) == 8 ? platform::BinaryType::Image64 : platform::BinaryType::Image32);
        // A path that does not exist is reported as Unknown rather than failing.
        QCOMPARE(platform::binaryType(m_dir.filePath(QStringLiteral("missing.so"))),
                 platform::BinaryType::Unknown);
    }
};

int main(int argc, char **argv)
{
    // runTests creates a QCoreApplication and runs the two test objects in order.
    return runTests<QCoreApplication, DllLoaderTest, BinaryTypeTest>(argc, argv);
}

#include "tst_dllloader.moc"
