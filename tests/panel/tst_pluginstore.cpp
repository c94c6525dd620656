/*
 * Drives PanelPluginLoader through Qt Test to pin down two things: how it stores unpacked plugins
 * in per-product subdirectories, and how it chooses between reusing an installed plugin and
 * fetching a new archive. The helpers at the top build the disk state an earlier run would leave
 * behind: qmldir, a meta file with the last address and version, and a copied library. They also
 * append SHA-256 fingerprints to the list file the loader consults. SubDirTest checks how a
 * subdirectory value is normalised and that a value resolving to nothing or escaping the plugin
 * root leaves the loader unset. StoreTest covers address checks, cache hits, forced updates and
 * fingerprinting, and each slot starts from an emptied store.
 */
#include "PanelPluginLoader.h"
#include "PanelTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace paneltest;

namespace {

// Nothing listens there: a transfer that starts is never finished within a test.
const QString kAddress = QStringLiteral("http://127.0.0.1:9/files/PanelPlugin.zip");

// Removes the application data folder and the fingerprint list as two separate steps, since the
// test does not assume the list lives inside that folder. A fingerprint left over from an earlier
// slot would turn a download row into a cache hit.
void clearStore()
{
    QDir(appDataFolder()).removeRecursively();
    QFile::remove(fingerprintFile());
}

// Results of treeOf are compared in this form, relative to the data home. That lets the escape
// check in normalisation use plain prefix tests.
QString relativeToData(const QString &path)
{
    return QDir(dataHome()).relativeFilePath(path);
}

// An unpacked plugin as an earlier run left it: qmldir, meta file and one library.
QString installPlugin(const QString &subDir, const QString &url, const QString &version)
{
    // The subDir is appended after a plain slash and nothing here resolves dot segments or
    // backslashes, so callers pass an already clean name.
    const QString dir = pluginRoot() + QLatin1Char('/') + subDir;
    writeFile(dir + QStringLiteral("/qmldir"), "module PanelPlugin\n");
    // A null url skips the meta file entirely, which withoutMetaFileTheAddressCountsAsChanged
    // relies on. An empty but non-null url would still write one.
    if (!url.isNull()) {
        // The loader compares last_url and last_version with the address and version passed to
        // downloadPlugin to decide between a hit and a forced update.
        writeFile(dir + QStringLiteral("/.meta.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("last_url"), url},
                                            {QStringLiteral("last_version"), version}})
                      .toJson(QJsonDocument::Compact));
    }
    // The probe is the plugin's only library, so its hash is the value a list entry must match for
    // a cache hit.
    copyFile(QStringLiteral(PRELOAD_PROBE), dir + QStringLiteral("/panel.so"));
    return dir;
}

// Reads the current list and writes it back with the new entries added, so repeated calls
// accumulate. The separator follows every entry, including the last: {a, b} becomes "a\nb\n".
void recordFingerprints(const QStringList &fingerprints, const QByteArray &separator = "\n")
{
    QByteArray content;
    for (const QString &fingerprint : fingerprints)
        content += fingerprint.toUtf8() + separator;
    writeFile(fingerprintFile(), readFile(fingerprintFile()) + content);
}

// The plugin of product HV1 from kAddress, version 1.0, with its fingerprint in the list: a cache hit.
QString installTrustedPlugin()
{
    const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
    // This hashes the same file the loader fingerprints, because panel.so is the only library in
    // the folder.
    recordFingerprints({sha256Of(dir + QStringLiteral("/panel.so"))});
    return dir;
}

// What one loader reported, in order.
struct Reports
{
    // The spies connect here, so a Reports only sees what is emitted after it is built. Several
    // tests build it after a first download on purpose, to count the second call alone. The loaded
    // spy listens to the base-class DllLoader signal.
    explicit Reports(PanelPluginLoader *loader)
        : log(loader, &PanelPluginLoader::logMessage), errors(loader, &PanelPluginLoader::errorOccurred),
          ready(loader, &PanelPluginLoader::pluginReadyChanged), loaded(loader, &DllLoader::dllLoaded),
          busy(loader, &PanelPluginLoader::busyChanged), progress(loader, &PanelPluginLoader::progressChanged)
    {}
    // Collects the first argument of each emission as text, in emission order. It is only usable
    // on spies whose signal carries an argument; busy and progress carry none and are only
    // counted.
    QStringList texts(QSignalSpy &spy) const
    {
        QStringList list;
        for (const QVariantList &args : spy)
            list << args.at(0).toString();
        return list;
    }
    QSignalSpy log, errors, ready, loaded, busy, progress;
};

} // namespace

// Checks how setPluginSubDir cleans a value, what it creates on disk, and how a value that
// resolves to nothing blocks later downloads.
class SubDirTest final : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every slot and before each data row, so each row starts with no plugin root and
    // no list.
    void init() { clearStore(); }

    // Each row pairs a raw value with the subdirectory expected to be stored, and an empty
    // expectation means the loader stays unset. Blanks are trimmed, backslashes act as separators,
    // a leading "panel/" store prefix is dropped, and dot segments are resolved: "a/../b" becomes
    // "b".
    void normalisation_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("subDir");
        QTest::newRow("store prefix dropped") << "panel/abc"
                                              << "abc";
        QTest::newRow("trailing slash") << "abc/"
                                        << "abc";
        QTest::newRow("between backslashes") << "\\abc\\"
                                             << "abc";
        QTest::newRow("between blanks") << " abc "
                                        << "abc";
        QTest::newRow("inner dot-dot resolved") << "a/../b"
                                                << "b";
        QTest::newRow("dot segment") << "./abc"
                                     << "abc";
        // The prefix is tested before leading slashes go. "/panel/x" fails the "panel/" test, then
        // loses its slash, so "panel" survives as an ordinary directory name.
        QTest::newRow("prefix test before leading slashes") << "/panel/x"
                                                            << "panel/x";
        QTest::newRow("prefix test is case-sensitive") << "Panel/x"
                                                       << "Panel/x";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("store name alone") << "panel"
                                          << "";
        QTest::newRow("store name with slash") << "panel/"
                                               << "";
        QTest::newRow("lone slash") << "/"
                                    << "";
        QTest::newRow("only blanks") << "   "
                                     << "";
        // Values that climb out of the plugin root or land on it yield empty rather than being
        // clamped. "a\\..\\..\\x" climbs one level above the root, and "a\\.." ends on the root
        // itself.
        QTest::newRow("leading dot-dot") << "../x"
                                         << "";
        QTest::newRow("dot-dot behind backslashes") << "..\\x"
                                                    << "";
        QTest::newRow("climbing out with backslashes") << "a\\..\\..\\x"
                                                       << "";
        QTest::newRow("back onto the plugin root") << "a\\.."
                                                   << "";
    }
    void normalisation()
    {
        QFETCH(QString, value);
        QFETCH(QString, subDir);
        // The data home must exist before the snapshot, so that the difference afterwards shows
        // only what setPluginSubDir created.
        QDir().mkpath(dataHome());
        const QStringList before = treeOf(dataHome());
        PanelPluginLoader loader;
        Reports reports(&loader);
        QSignalSpy changed(&loader, &PanelPluginLoader::pluginSubDirChanged);

        loader.setPluginSubDir(value);

        QCOMPARE(loader.pluginSubDir(), subDir);
        // pluginSubDirChanged fires only when the stored value changes. A fresh loader evidently
        // starts empty, since an empty result emits nothing.
        QCOMPARE(changed.count(), subDir.isEmpty() ? 0 : 1);
        QStringList created = treeOf(dataHome());
        // Removing every path from the snapshot leaves only the entries the set call created.
        for (const QString &path : before)
            created.removeOne(path);
        // An unset loader creates nothing, and downloadPlugin then refuses with a single error,
        // logs nothing and stays idle.
        if (subDir.isEmpty()) {
            QCOMPARE(created, QStringList());
            loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
            QCOMPARE(reports.texts(reports.errors), QStringList{QStringLiteral("pluginSubDir not set")});
            QCOMPARE(reports.log.count(), 0);
            QVERIFY(!loader.busy());
        } else {
            // A valid value creates its subdirectory immediately, at set time, not at the first
            // download.
            QVERIFY(QFileInfo(pluginRoot() + QLatin1Char('/') + subDir).isDir());
            const QString root = relativeToData(pluginRoot());
            // Each new entry must be the plugin root, something inside it, or one of its ancestors
            // made along the way. Any other path means the value escaped the root.
            for (const QString &path : std::as_const(created))
                QVERIFY2(path == root || path.startsWith(root + QLatin1Char('/')) ||
                             root.startsWith(path + QLatin1Char('/')),
                         qPrintable(path));
        }
    }

    // Values are compared after normalisation, so "abc" and "panel/abc/" are equal and the second
    // set emits nothing.
    void theSameValueTwiceSignalsOnce()
    {
        PanelPluginLoader loader;
        QSignalSpy changed(&loader, &PanelPluginLoader::pluginSubDirChanged);
        loader.setPluginSubDir(QStringLiteral("abc"));
        loader.setPluginSubDir(QStringLiteral("panel/abc/"));
        QCOMPARE(changed.count(), 1);
        loader.setPluginSubDir(QStringLiteral("def"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(loader.pluginSubDir(), QStringLiteral("def"));
    }

    // Such a value would make a forced update delete outside the product's folder, or every
    // product's plugin at once: the loader becomes unset instead.
    void aValueOutsideTheRootAfterAGoodOneUnsetsTheLoader_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("leading dot-dot") << "../x";
        QTest::newRow("store name alone") << "panel";
        QTest::newRow("empty") << "";
        QTest::newRow("climbing out with backslashes") << "abc\\..\\..\\x";
    }
    void aValueOutsideTheRootAfterAGoodOneUnsetsTheLoader()
    {
        QFETCH(QString, value);
        // A sibling product's plugin. If it survives, no forced update reached beyond the
        // product's own folder.
        const QString other = installPlugin(QStringLiteral("other"), kAddress, QStringLiteral("1.0"));
        PanelPluginLoader loader;
        Reports reports(&loader);
        QSignalSpy changed(&loader, &PanelPluginLoader::pluginSubDirChanged);
        loader.setPluginSubDir(QStringLiteral("abc"));
        // The snapshot is taken after "abc" was created, so the later comparison covers only what
        // the bad value and the refused download do.
        const QStringList before = treeOf(dataHome());

        loader.setPluginSubDir(value);
        // Going from "abc" to empty is a change, unlike on a fresh loader, so two signals are
        // counted.
        QCOMPARE(loader.pluginSubDir(), QString());
        QCOMPARE(changed.count(), 2);
        // A new address would force an update of whatever the directory is: nothing may go.
        loader.downloadPlugin(QStringLiteral("http://127.0.0.1:9/files/new.zip"), QStringLiteral("9.0"));
        QCOMPARE(reports.texts(reports.errors), QStringList{QStringLiteral("pluginSubDir not set")});
        // An identical tree means neither the bad value nor the refused download removed anything,
        // not even the folder "abc" created before.
        QCOMPARE(treeOf(dataHome()), before);
        QVERIFY(QFile::exists(other + QStringLiteral("/qmldir")));
    }
};

// Covers the checks downloadPlugin makes before starting, and its choice among cache hit, forced
// update and fresh download.
class StoreTest final : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearStore(); }
    // Puts XDG_DATA_HOME back after each slot, because one test points it elsewhere. init's
    // clearStore for the next slot then works on the normal folders.
    void cleanup() { qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome())); }

    // QML pages and plugins reach these by name; the order is the class's published shape.
    void membersAsQmlSeesThem()
    {
        // methodOffset skips inherited members, so each list holds only the methods the class
        // itself declares, in declaration order. That is why DllLoader's methods do not reappear
        // in PanelPluginLoader's list.
        const auto signatures = [](const QMetaObject &meta) {
            QStringList list;
            for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
                list << QString::fromLatin1(meta.method(i).methodSignature());
            return list;
        };
        QCOMPARE(signatures(DllLoader::staticMetaObject),
                 (QStringList{"dllLoaded(QString)", "dllLoadFailed(QString,QString)", "preloadDir(QString)",
                              "clearPreloadedDlls()"}));
        QCOMPARE(signatures(PanelPluginLoader::staticMetaObject),
                 (QStringList{"busyChanged()", "pluginReadyChanged(QString)", "pluginSubDirChanged()",
                              "progressChanged()", "logMessage(QString)", "errorOccurred(QString)",
                              "onDownloadFinished()", "onDownloadProgress(qlonglong,qlonglong)",
                              "downloadPlugin(QString,QString)", "downloadPlugin(QString)"}));
        const QMetaObject &meta = PanelPluginLoader::staticMetaObject;
        QStringList properties;
        // The suffix comes from isWritable. busy is writable, which lets a test put the loader
        // into the busy state through setBusy.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            properties << QString::fromLatin1(meta.property(i).name()) +
                              (meta.property(i).isWritable() ? QStringLiteral(" rw") : QStringLiteral(" r"));
        QCOMPARE(properties, (QStringList{"busy rw", "pluginReady r", "pluginSubDir rw", "progress r"}));
    }

    // A row with an error or a message is a refused call that must leave the loader untouched. A
    // row where both are empty is an accepted call, checked only by its first log line.
    void refusedCallsChangeNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp address") << "ftp://127.0.0.1/p.zip" << false << "Invalid URL"
                                     << "";
        QTest::newRow("no scheme") << "127.0.0.1/p.zip" << false << "Invalid URL"
                                   << "";
        QTest::newRow("plain words") << "not an address" << false << "Invalid URL"
                                     << "";
        QTest::newRow("empty") << "" << false << "Invalid URL"
                               << "";
        // Both columns are empty, so this row is accepted: the scheme is matched without regard to
        // case.
        QTest::newRow("upper-case scheme, read as http") << "HTTP://127.0.0.1:9/p.zip" << false << ""
                                                         << "";
        // The busy flag is set before the call. A second request while busy only logs a message
        // and reports no error.
        QTest::newRow("while busy") << kAddress << true << ""
                                    << "Already downloading";
    }
    void refusedCallsChangeNothing()
    {
        QFETCH(QString, address);
        QFETCH(bool, busy);
        QFETCH(QString, error);
        QFETCH(QString, message);
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("abc"));
        // setBusy runs before Reports exists, so its own busyChanged is not counted in the later
        // sum.
        loader.setBusy(busy);
        Reports reports(&loader);
        loader.downloadPlugin(address, QStringLiteral("1.0"));
        if (error.isEmpty() && message.isEmpty()) {
            // Schemes are case-insensitive; the message still carries the address as given.
            QCOMPARE(reports.texts(reports.log).value(0),
                     QStringLiteral("Downloading: ") + address + " (v1.0)");
            return;
        }
        QCOMPARE(reports.texts(reports.errors), error.isEmpty() ? QStringList() : QStringList{error});
        QCOMPARE(reports.texts(reports.log), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(loader.busy(), busy);
        QCOMPARE(loader.progress(), 0.0);
        // A refused call emits no busy, progress or ready change at all.
        QCOMPARE(reports.busy.count() + reports.progress.count() + reports.ready.count(), 0);
        // No downloads folder shows the call was refused before any file work began.
        QVERIFY(!QDir(appDataFolder() + QStringLiteral("/downloads")).exists());
    }

    // With no version given, the log line has no " (vX)" suffix. The transfer starts but cannot
    // finish during the test, so busy stays true.
    void anHttpsAddressIsAccepted()
    {
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("abc"));
        Reports reports(&loader);
        loader.downloadPlugin(QStringLiteral("https://127.0.0.1:9/files/p.zip"));
        QCOMPARE(reports.texts(reports.log),
                 QStringList{QStringLiteral("Downloading: https://127.0.0.1:9/files/p.zip")});
        QCOMPARE(reports.errors.count(), 0);
        QVERIFY(loader.busy());
    }

    // Versions are compared as plain strings, case-sensitively, and only when both sides are
    // non-empty, and only a newer requested version forces an update. "1.10" sorts below "1.9", so
    // it is a hit; "2.0" sorts above "1.9" and forces. "1.0-rc" sorts above "1.0-RC" because 'r'
    // comes after 'R'. A different address, even in the query string alone, also forces.
    void installedPluginIsReusedOrReplaced_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("unchanged: cache hit") << "1.0"
                                              << "1.0" << kAddress << true << "hit";
        QTest::newRow("1.10 over 1.9: string order, cache hit") << "1.9"
                                                                << "1.10" << kAddress << true << "hit";
        QTest::newRow("2.0 over 1.9: forced update") << "1.9"
                                                     << "2.0" << kAddress << true << "force";
        QTest::newRow("older version asked: cache hit") << "2.0"
                                                        << "1.0" << kAddress << true << "hit";
        QTest::newRow("no version asked: not compared") << "1.9"
                                                        << "" << kAddress << true << "hit";
        QTest::newRow("no version stored: not compared") << ""
                                                         << "1.0" << kAddress << true << "hit";
        QTest::newRow("stored unknown sorts after digits") << "unknown"
                                                           << "9.9" << kAddress << true << "hit";
        QTest::newRow("case counts in the comparison") << "1.0-RC"
                                                       << "1.0-rc" << kAddress << true << "force";
        QTest::newRow("changed query string: forced update")
            << "1.0"
            << "1.0" << kAddress + QStringLiteral("?v=1.0") << true << "force";
        // Without a recorded fingerprint the installed copy is not reused: a plain download starts
        // and the folder is left in place.
        QTest::newRow("fingerprint not recorded: downloads again")
            << "1.0"
            << "1.0" << kAddress << false << "download";
    }
    void installedPluginIsReusedOrReplaced()
    {
        QFETCH(QString, storedVersion);
        QFETCH(QString, version);
        QFETCH(QString, address);
        QFETCH(bool, recorded);
        QFETCH(QString, outcome);
        // The meta file always stores kAddress. The address column changes only what is passed to
        // downloadPlugin.
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, storedVersion);
        if (recorded)
            recordFingerprints({sha256Of(dir + QStringLiteral("/panel.so"))});

        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&loader);
        loader.downloadPlugin(address, version);

        // Built the way the loader logs it: the " (vX)" suffix appears only when a version was
        // given.
        const QString downloading = QStringLiteral("Downloading: ") + address +
                                    (version.isEmpty() ? QString() : QStringLiteral(" (v%1)").arg(version));
        QCOMPARE(reports.errors.count(), 0);
        // A hit emits ready with the folder and dllLoaded with its library path, sets progress
        // straight to 1.0 and never becomes busy.
        if (outcome == QLatin1String("hit")) {
            QCOMPARE(reports.texts(reports.log), QStringList{QStringLiteral("Cache hit → reuse instantly")});
            QVERIFY(loader.pluginReady());
            QCOMPARE(reports.texts(reports.ready), QStringList{dir});
            QCOMPARE(reports.texts(reports.loaded), QStringList{dir + QStringLiteral("/panel.so")});
            QVERIFY(!loader.busy());
            QCOMPARE(loader.progress(), 1.0);
        } else if (outcome == QLatin1String("force")) {
            QCOMPARE(reports.texts(reports.log),
                     (QStringList{QStringLiteral("Force update: version or URL changed"), downloading}));
            QVERIFY(!QFileInfo::exists(dir));
            QVERIFY(loader.busy());
            QVERIFY(!loader.pluginReady());
        } else {
            QCOMPARE(reports.texts(reports.log), QStringList{downloading});
            QVERIFY(QFile::exists(dir + QStringLiteral("/qmldir")));
            QVERIFY(loader.busy());
        }
    }

    // A second hit on an already ready loader logs the reuse but emits no ready, loaded or
    // progress signal, so the library is not loaded again.
    void aCacheHitOnAReadyLoaderPreloadsNothingAgain()
    {
        installTrustedPlugin();
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(loader.pluginReady());
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QCOMPARE(reports.texts(reports.log), QStringList{QStringLiteral("Cache hit → reuse instantly")});
        QCOMPARE(reports.ready.count() + reports.loaded.count() + reports.progress.count(), 0);
    }

    // The page shows the plugin only while it is ready: a replacement being fetched is not.
    void aDownloadOnAReadyLoaderMakesItNotReady()
    {
        // Ready turns false with one pluginReadyChanged carrying the folder, progress returns to 0
        // with one signal, and no library is loaded.
        const QString dir = installTrustedPlugin();
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(loader.pluginReady());
        QCOMPARE(loader.progress(), 1.0);
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("2.0"));
        QVERIFY(loader.busy());
        QVERIFY(!loader.pluginReady());
        QCOMPARE(reports.texts(reports.ready), QStringList{dir});
        QCOMPARE(loader.progress(), 0.0);
        QCOMPARE(reports.progress.count(), 1);
        QCOMPARE(reports.loaded.count(), 0);
    }

    // No meta file means there is no stored address to match, so even a recorded fingerprint ends
    // in a forced update.
    void withoutMetaFileTheAddressCountsAsChanged()
    {
        installPlugin(QStringLiteral("HV1"), QString(), QString());
        recordFingerprints({sha256Of(pluginRoot() + QStringLiteral("/HV1/panel.so"))});
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QCOMPARE(reports.texts(reports.log).value(0), QStringLiteral("Force update: version or URL changed"));
    }

    // Only the smallest library in the folder is hashed: panel.so is the probe, and a-big.so is
    // the probe with padding added. Only panel.so's hash can therefore give a hit.
    void theFingerprintIsTakenFromTheSmallestLibrary_data()
    {
        QTest::addColumn<bool>("smallRecorded");
        QTest::addColumn<bool>("bigRecorded");
        QTest::addColumn<bool>("hit");
        QTest::newRow("smallest recorded: cache hit") << true << false << true;
        QTest::newRow("only the larger one recorded: downloads again") << false << true << false;
        QTest::newRow("none recorded: downloads again") << false << false << false;
    }
    void theFingerprintIsTakenFromTheSmallestLibrary()
    {
        QFETCH(bool, smallRecorded);
        QFETCH(bool, bigRecorded);
        QFETCH(bool, hit);
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
        const QString big = dir + QStringLiteral("/a-big.so");
        // "a-big.so" sorts before "panel.so" by name, so picking the first file by name would give
        // a different result than picking the smallest.
        QVERIFY(writeFile(big, readFile(QStringLiteral(PRELOAD_PROBE)) + QByteArray(100000, 'x')));
        QStringList recorded;
        if (smallRecorded)
            recorded << sha256Of(dir + QStringLiteral("/panel.so"));
        if (bigRecorded)
            recorded << sha256Of(big);
        recordFingerprints(recorded);

        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QCOMPARE(loader.pluginReady(), hit);
        QCOMPARE(reports.texts(reports.log).value(0),
                 hit ? QStringLiteral("Cache hit → reuse instantly")
                     : QStringLiteral("Downloading: ") + kAddress + " (v1.0)");
    }

    void aPluginWithoutLibrariesIsNeverACacheHit()
    {
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
        const QString fingerprint = sha256Of(dir + QStringLiteral("/panel.so"));
        // After the rename no file counts as a library, so the recorded hash of the same bytes
        // still gives no hit, and the folder is kept for the download.
        QVERIFY(QFile::rename(dir + QStringLiteral("/panel.so"), dir + QStringLiteral("/panel.so.txt")));
        recordFingerprints({fingerprint});
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QCOMPARE(reports.texts(reports.log),
                 QStringList{QStringLiteral("Downloading: ") + kAddress + " (v1.0)"});
        QVERIFY(QFile::exists(dir + QStringLiteral("/qmldir")));
    }

    // A library file whose size promises more than a read ever delivers: hashing must end, and
    // without a fingerprint, even though the part that was readable is in the list.
    void hashingThatNeverReachesTheEndGivesNoFingerprint()
    {
        // A system file whose reported size is larger than what a read returns. Where that does
        // not hold, the slot is skipped.
        const QString source = QStringLiteral("/sys/devices/system/cpu/online");
        const QByteArray readable = readFile(source);
        if (readable.isEmpty() || QFileInfo(source).size() <= readable.size())
            QSKIP("needs a file whose stated size is larger than its content");
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
        QVERIFY(QFile::remove(dir + QStringLiteral("/panel.so")));
        // The library becomes a link to that file, and the list holds the hash of its readable
        // part. A loader that accepted a short read as the whole file would report a hit here.
        QVERIFY(QFile::link(source, dir + QStringLiteral("/panel.so")));
        recordFingerprints(
            {QString::fromLatin1(QCryptographicHash::hash(readable, QCryptographicHash::Sha256).toHex())});

        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&loader);
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QCOMPARE(reports.texts(reports.log),
                 QStringList{QStringLiteral("Downloading: ") + kAddress + " (v1.0)"});
    }

    void listLinesAreTrimmedAndBlankLinesSkipped()
    {
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
        // Carriage returns, blank lines, leading spaces and a trailing blank and tab around the
        // one entry must all be tolerated.
        writeFile(fingerprintFile(),
                  "\r\n\n   " + sha256Of(dir + QStringLiteral("/panel.so")).toUtf8() + " \t\r\n\n");
        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(loader.pluginReady());
    }

    void aDeletedListCountsFromTheNextLoaderOn()
    {
        installTrustedPlugin();
        PanelPluginLoader first;
        first.setPluginSubDir(QStringLiteral("HV1"));
        // first was built and given its subdirectory before the list was removed, and it still
        // hits. So its copy of the list was read no later than that point.
        QVERIFY(QFile::remove(fingerprintFile()));
        first.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(first.pluginReady()); // the list in memory still holds it

        // second is created after the removal, finds no list and has to download.
        PanelPluginLoader second;
        second.setPluginSubDir(QStringLiteral("HV1"));
        Reports reports(&second);
        second.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(!second.pluginReady());
        QCOMPARE(reports.texts(reports.log),
                 QStringList{QStringLiteral("Downloading: ") + kAddress + " (v1.0)"});
    }

    // The list's place was fixed when the program started, from the per-user data folder of that
    // moment without application names; the plugin store follows the names and the folder of now.
    void theListStaysWhereItWasWhenTheProgramStarted()
    {
        const QString moved = sandboxRoot() + QStringLiteral("/moved-data");
        qputenv("XDG_DATA_HOME", QFile::encodeName(moved));
        // The application data folder follows XDG_DATA_HOME as it is at call time.
        QCOMPARE(appDataFolder(), moved + QStringLiteral("/Halvarune/Halvarune"));
        const QString dir = installPlugin(QStringLiteral("HV1"), kAddress, QStringLiteral("1.0"));
        QVERIFY(dir.startsWith(moved));
        recordFingerprints({sha256Of(dir + QStringLiteral("/panel.so"))});
        // The list stays under the original data home even though the environment now points
        // elsewhere.
        QVERIFY(fingerprintFile().startsWith(dataHome() + QLatin1Char('/')));

        PanelPluginLoader loader;
        loader.setPluginSubDir(QStringLiteral("HV1"));
        loader.downloadPlugin(kAddress, QStringLiteral("1.0"));
        QVERIFY(loader.pluginReady());
        // No list was created in the moved folder, so the hit came from the list in its original
        // place.
        QVERIFY(!QFile::exists(moved + QStringLiteral("/panel_fingerprints.txt")));
        // The moved tree has to be removed here. clearStore runs after cleanup has restored the
        // environment, so it would never reach this tree.
        QDir(moved).removeRecursively();
    }
};

int main(int argc, char **argv)
{
    // Both test classes run through runTests with QCoreApplication given as the application type.
    return runTests<QCoreApplication, SubDirTest, StoreTest>(argc, argv);
}

#include "tst_pluginstore.moc"
