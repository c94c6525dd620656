/*
 * Tests PanelPluginLoader end to end against CloudSim, a local HTTP server that serves files from
 * a temporary folder and can be told to fail, redirect, compress, chunk or hang. downloadPlugin
 * fetches a zip and saves it under appDataFolder()/downloads, then unpacks it into
 * pluginRoot()/<product>. After that it writes .meta.json with the final address and version,
 * appends the library's SHA-256 to fingerprintFile(), and preloads the library so that a QML
 * engine resolves "import PanelPlugin 1.0". Page wraps one loader with a QSignalSpy per signal and
 * a list of every progress value. init wipes the stored state and resets the server before each
 * test, and cleanup restores PATH. The tests cover cache reuse, forced updates, archive naming,
 * error texts with the progress they leave behind, and transfers that are replaced or abandoned
 * mid-flight.
 */
#include "PanelPluginLoader.h"
#include "PanelTestSupport.h"
#include "cloudsim.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace paneltest;

namespace {

// SAMPLE_PRODUCT_ID names the top folder inside the sample archive and the loader's subfolder.
// kSecondProduct is the top folder of second.zip.
const QString kProduct = QStringLiteral(SAMPLE_PRODUCT_ID);
const QString kSecondProduct = QStringLiteral("hvr-bar-02");

void clearStore()
{
    // Removing the app data folder and the fingerprint list means no test can reuse an earlier
    // test's archive, metadata or trust list.
    QDir(appDataFolder()).removeRecursively();
    QFile::remove(fingerprintFile());
}

QString pluginDir()
{
    return pluginRoot() + QLatin1Char('/') + kProduct;
}

QString downloads()
{
    return appDataFolder() + QStringLiteral("/downloads");
}

QStringList texts(const QSignalSpy &spy)
{
    // Only the first argument of each emission is kept, which is the message text or path these
    // signals carry.
    QStringList list;
    for (const QVariantList &args : spy)
        list << args.at(0).toString();
    return list;
}

// A page's loader with everything it reports recorded.
struct Page
{
    // Members are initialised in declaration order, and loader is declared before the spies, so it
    // already exists when each spy attaches to it. The dllLoaded spy compiles against a
    // PanelPluginLoader, so the loader is a DllLoader.
    Page()
        : loader(std::make_unique<PanelPluginLoader>()), log(loader.get(), &PanelPluginLoader::logMessage),
          errors(loader.get(), &PanelPluginLoader::errorOccurred),
          ready(loader.get(), &PanelPluginLoader::pluginReadyChanged),
          loaded(loader.get(), &DllLoader::dllLoaded), busy(loader.get(), &PanelPluginLoader::busyChanged)
    {
        // The loader is passed as the context object, so the connection ends with it. progress()
        // is read at each emission, recording the value as it was then.
        QObject::connect(loader.get(), &PanelPluginLoader::progressChanged, loader.get(),
                         [this] { progress << loader->progress(); });
        // The product subfolder must be set before downloadPlugin, because it picks both
        // pluginDir() and the folder the archive's entries must sit under.
        loader->setPluginSubDir(kProduct);
    }
    bool waitUntilIdle()
    {
        // Spins the event loop for up to 30 seconds and returns false if the loader is still busy
        // then.
        return QTest::qWaitFor([this] { return !loader->busy(); }, 30000);
    }

    std::unique_ptr<PanelPluginLoader> loader;
    QSignalSpy log, errors, ready, loaded, busy;
    QList<double> progress;
};

// Stand-ins for the shared objects the host hands to a panel.
class DeviceManagerStub : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void dpBoolDataUpdated(const QString &path, int dpid, bool value)
    {
        // Records each call so a test can check exactly what the panel sent to the device.
        calls << QVariantList{path, dpid, value};
    }
    QList<QVariantList> calls;
};

class StorageStub : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QVariant get(const QString &uuid, const QString &key, const QVariant &fallback)
    {
        // Values are keyed "uuid/key". With devUUIDCFG "uuid-7", the panel's "switch" lands at
        // "uuid-7/switch".
        return values.value(uuid + QLatin1Char('/') + key, fallback);
    }
    Q_INVOKABLE bool set(const QString &uuid, const QString &key, const QVariant &value)
    {
        values.insert(uuid + QLatin1Char('/') + key, value);
        return true;
    }
    QVariantMap values;
};

// Without the preloaded plugin library this source fails with "is not installed". After
// preloading, PanelPluginMain resolves without any import path.
const char kPanelSource[] = "import PanelPlugin 1.0\nPanelPluginMain {}\n";

} // namespace

class PluginDownloadTest final : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_served;
    CloudSim m_sim;
    // Holds PATH as the test started, so cleanup can undo the test that empties it.
    QByteArray m_path;

    QString url(const QString &path) const { return m_sim.url(path); }
    QByteArray sample() const { return readFile(QStringLiteral(SAMPLE_PLUGIN_ZIP)); }

    // A complete transfer ends at exactly 1.0, and every earlier value is at most 0.99 with 0.99
    // just before the end. For example, 0.3, 0.7, 0.99, 1.0 passes, while 0.3, 1.0 fails on the
    // 0.99 check.
    void checkProgressOfACompleteTransfer(const QList<double> &progress)
    {
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        for (qsizetype i = 0; i + 1 < progress.size(); ++i)
            QVERIFY2(progress.at(i) <= 0.99, qPrintable(QString::number(progress.at(i))));
        QVERIFY(progress.size() >= 2);
        QCOMPARE(progress.at(progress.size() - 2), 0.99);
    }

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        QVERIFY(m_served.isValid());
        const QString root = m_served.path();
        // The same sample archive is served under several names for archiveNameFollowsTheAddress.
        // One has an upper-case suffix, one a space, one a percent sign, and "get" has no zip
        // suffix at all.
        for (const QString &name :
             {QStringLiteral("PanelPlugin.zip"), QStringLiteral("Plugin.ZIP"),
              QStringLiteral("My Plugin.zip"), QStringLiteral("50%off.zip"), QStringLiteral("get")})
            QVERIFY(copyFile(QStringLiteral(SAMPLE_PLUGIN_ZIP), root + QLatin1Char('/') + name));
        // noqmldir.zip has the product's folder but no qmldir in it, so unpacking succeeds and the
        // qmldir check fails.
        QVERIFY(makeZip(root + QStringLiteral("/noqmldir.zip"),
                        {fileEntry(kProduct + QStringLiteral("/panel.so"), QStringLiteral("x"))}));
        QVERIFY(makeZip(root + QStringLiteral("/empty.zip"), {}));
        // Keeping only the first half drops the end of the zip, where the end-of-central-directory
        // record sits.
        QVERIFY(writeFile(root + QStringLiteral("/truncated.zip"), sample().left(sample().size() / 2)));
        // wrongtop.zip has a qmldir, but under a folder other than the product's.
        QVERIFY(makeZip(root + QStringLiteral("/wrongtop.zip"),
                        {fileEntry(QStringLiteral("OTHER/qmldir"), QStringLiteral("module PanelPlugin\n"))}));
        // evil.zip pairs a valid plugin folder with an entry whose path climbs out of the
        // destination through "..".
        QVERIFY(
            makeZip(root + QStringLiteral("/evil.zip"),
                    {fileEntry(kProduct + QStringLiteral("/qmldir"), QStringLiteral("module PanelPlugin\n")),
                     fileEntry(QStringLiteral("../evil.txt"), QStringLiteral("x"))}));
        // second.zip holds the same qmldir and library under kSecondProduct, for the side-by-side
        // test.
        QVERIFY(makeZip(
            root + QStringLiteral("/second.zip"),
            {copyEntry(kSecondProduct + QStringLiteral("/qmldir"), QStringLiteral(SAMPLE_PLUGIN_QMLDIR)),
             copyEntry(kSecondProduct + QStringLiteral("/panelplugin.so"),
                       QStringLiteral(SAMPLE_PLUGIN_LIB))}));
        // Stored uncompressed, so that a compressing server has something to do.
        QVERIFY(makeZip(
            root + QStringLiteral("/big.zip"),
            {copyEntry(kProduct + QStringLiteral("/qmldir"), QStringLiteral(SAMPLE_PLUGIN_QMLDIR)),
             copyEntry(kProduct + QStringLiteral("/panelplugin.so"), QStringLiteral(SAMPLE_PLUGIN_LIB)),
             fileEntry(kProduct + QStringLiteral("/padding.txt"), QString(2000000, QLatin1Char('x')))},
            false));
        // The server starts only after every served file exists.
        QVERIFY(m_sim.start(root));

        // Nothing provides the plugin's module before its library is preloaded.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kPanelSource, QUrl());
        // This check has to run before any test preloads the plugin, because the preloaded library
        // stays in the process for the rest of the run.
        QVERIFY(component.isError());
        QVERIFY2(component.errorString().contains(QStringLiteral("is not installed")),
                 qPrintable(component.errorString()));
    }
    void init()
    {
        clearStore();
        // Several tests stop the server to end a hanging reply, so it is restarted when it is not
        // running.
        if (m_sim.base().isEmpty() || !m_sim.running())
            QVERIFY(m_sim.start(m_served.path()));
        // Resets the server's per-test state. Request counts are compared from a fresh start in
        // each test.
        m_sim.reset();
    }
    // anUnzipThatCannotStartIsATimeout points PATH at an empty folder. Restoring it here keeps
    // later tests able to start the unzip program.
    void cleanup() { qputenv("PATH", m_path); }

    void firstDownloadInstallsAndTheNextPageReusesIt()
    {
        const QString address = url(QStringLiteral("/files/PanelPlugin.zip"));
        Page page;
        page.loader->downloadPlugin(address, QStringLiteral("1.0"));
        // busy is set as soon as downloadPlugin returns, before any network event is handled.
        QVERIFY(page.loader->busy());
        QVERIFY(page.waitUntilIdle());

        QCOMPARE(texts(page.errors), QStringList());
        QCOMPARE(texts(page.log), (QStringList{QStringLiteral("Downloading: %1 (v1.0)").arg(address),
                                               QStringLiteral("Plugin loaded v1.0")}));
        QVERIFY(page.loader->pluginReady());
        QCOMPARE(texts(page.ready), QStringList{pluginDir()});
        QCOMPARE(texts(page.loaded), QStringList{pluginDir() + QStringLiteral("/panelplugin.so")});
        // Two busyChanged emissions: on at the start and off at the end.
        QCOMPARE(page.busy.count(), 2);
        checkProgressOfACompleteTransfer(page.progress);

        QCOMPARE(readFile(downloads() + QStringLiteral("/PanelPlugin.zip")), sample());
        QCOMPARE(treeOf(pluginDir()),
                 (QStringList{QStringLiteral(".meta.json"), QStringLiteral("panelplugin.so"),
                              QStringLiteral("qmldir")}));
        // The metadata is compared byte for byte, so the key order and compact form are part of
        // what is checked.
        QCOMPARE(readFile(pluginDir() + QStringLiteral("/.meta.json")),
                 QStringLiteral("{\"last_url\":\"%1\",\"last_version\":\"1.0\"}").arg(address).toUtf8());
        // The fingerprint list holds one line per trusted library: its hex SHA-256 followed by a
        // newline.
        QCOMPARE(readFile(fingerprintFile()),
                 sha256Of(pluginDir() + QStringLiteral("/panelplugin.so")).toUtf8() + "\n");
        // The list is kept only at fingerprintFile(). No file of this name may appear in the app
        // data folder.
        QVERIFY(!QFile::exists(appDataFolder() + QStringLiteral("/panel_fingerprints.txt")));
        QCOMPARE(m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")), 1);

        // The host's engine now resolves the module with no import path of its own.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kPanelSource, QUrl());
        QObject language, sync;
        DeviceManagerStub hid;
        StorageStub storage;
        // These are the objects and strings the host passes to a panel, given here as initial
        // properties.
        std::unique_ptr<QObject> panel(component.createWithInitialProperties(
            {{QStringLiteral("languageCFG"), QVariant::fromValue<QObject *>(&language)},
             {QStringLiteral("kvStorageCFG"), QVariant::fromValue<QObject *>(&storage)},
             {QStringLiteral("syncCFG"), QVariant::fromValue<QObject *>(&sync)},
             {QStringLiteral("hidControlCFG"), QVariant::fromValue<QObject *>(&hid)},
             {QStringLiteral("usbPathCFG"), QStringLiteral("/dev/hidraw7")},
             {QStringLiteral("devUUIDCFG"), QStringLiteral("uuid-7")}}));
        QVERIFY2(panel, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<QQuickItem *>(panel.get()));
        QVERIFY(QByteArray(panel->metaObject()->className()).startsWith("PanelPluginMain"));
        QCOMPARE(panel->property("languageCFG").value<QObject *>(), &language);
        QCOMPARE(panel->property("kvStorageCFG").value<QObject *>(), &storage);
        QCOMPARE(panel->property("syncCFG").value<QObject *>(), &sync);
        QCOMPARE(panel->property("hidControlCFG").value<QObject *>(), &hid);
        QCOMPARE(panel->property("usbPathCFG").toString(), QStringLiteral("/dev/hidraw7"));
        QCOMPARE(panel->property("devUUIDCFG").toString(), QStringLiteral("uuid-7"));
        // The sample panel drives the device through what it was given.
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "toggle"));
        // toggle is expected to call dpBoolDataUpdated with the usbPathCFG path, dpid 20 and true,
        // and to store true under the device's "switch" key.
        QCOMPARE(hid.calls, (QList<QVariantList>{{QStringLiteral("/dev/hidraw7"), 20, true}}));
        QCOMPARE(storage.values.value(QStringLiteral("uuid-7/switch")), QVariant(true));

        // Another page for the same device: reused at once, without the network.
        Page next;
        next.loader->downloadPlugin(address, QStringLiteral("1.0"));
        // The cache hit is handled synchronously. The log is checked without waiting, and no
        // "Downloading" line appears.
        QCOMPARE(texts(next.log), QStringList{QStringLiteral("Cache hit → reuse instantly")});
        QVERIFY(next.loader->pluginReady());
        QCOMPARE(next.loader->progress(), 1.0);
        QVERIFY(!next.loader->busy());
        // Even on a cache hit the library is preloaded again, so dllLoaded fires for the installed
        // copy.
        QCOMPARE(texts(next.loaded), QStringList{pluginDir() + QStringLiteral("/panelplugin.so")});
        QCOMPARE(m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")), 1);
    }

    // Every product's plugin is the same module in its own copy of the library: preloading a second
    // one in the same run must not take the program down, and the module still resolves.
    void pluginsOfTwoProductsLiveSideBySide()
    {
        Page first;
        first.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip")), QStringLiteral("1.0"));
        QVERIFY(first.waitUntilIdle());
        QVERIFY(first.loader->pluginReady());
        Page second;
        // This overrides the kProduct subfolder set by Page's constructor, so the second install
        // goes to pluginRoot()/kSecondProduct.
        second.loader->setPluginSubDir(kSecondProduct);
        second.loader->downloadPlugin(url(QStringLiteral("/files/second.zip")), QStringLiteral("1.0"));
        QVERIFY(second.waitUntilIdle());
        QCOMPARE(texts(second.errors), QStringList());
        QCOMPARE(texts(second.loaded), QStringList{pluginRoot() + QLatin1Char('/') + kSecondProduct +
                                                   QStringLiteral("/panelplugin.so")});

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kPanelSource, QUrl());
        // The module must still resolve after two copies of the library have been preloaded.
        std::unique_ptr<QObject> panel(component.create());
        QVERIFY2(panel, qPrintable(component.errorString()));
    }

    void secondRequestAgainstTheStandIn_data()
    {
        // Each row installs once and then asks again with a second path and version. forced tells
        // whether the second request downloads again.
        QTest::addColumn<QString>("firstPath");
        QTest::addColumn<QString>("firstVersion");
        QTest::addColumn<QString>("secondPath");
        QTest::addColumn<QString>("secondVersion");
        QTest::addColumn<bool>("forced");
        const QString plain = QStringLiteral("/files/PanelPlugin.zip");
        const QString redirected = QStringLiteral("/moved?redirect={base}/files/PanelPlugin.zip");
        QTest::newRow("same address and version: cache hit") << plain << "1.9" << plain << "1.9" << false;
        // This row pins that "1.10" after "1.9" is treated as no update and reused from the cache.
        QTest::newRow("1.10 over 1.9: no update") << plain << "1.9" << plain << "1.10" << false;
        QTest::newRow("2.0 over 1.9: forced update") << plain << "1.9" << plain << "2.0" << true;
        QTest::newRow("changed address: forced update") << plain << "1.9" << plain + "?build=2"
                                                        << "1.9" << true;
        // The stored last_url is the address after the redirect, so a request to the redirecting
        // address never matches it and downloads every time.
        QTest::newRow("redirected address: downloads every time")
            << redirected << "1.9" << redirected << "1.9" << true;
    }
    void secondRequestAgainstTheStandIn()
    {
        QFETCH(QString, firstPath);
        QFETCH(QString, firstVersion);
        QFETCH(QString, secondPath);
        QFETCH(QString, secondVersion);
        QFETCH(bool, forced);
        {
            Page first;
            first.loader->downloadPlugin(url(firstPath), firstVersion);
            QVERIFY(first.waitUntilIdle());
            QVERIFY(first.loader->pluginReady());
        }
        // The stored address is where the archive finally came from.
        QCOMPARE(QJsonDocument::fromJson(readFile(pluginDir() + QStringLiteral("/.meta.json")))
                     .object()
                     .value(QStringLiteral("last_url"))
                     .toString(),
                 url(QStringLiteral("/files/PanelPlugin.zip")));
        // The baseline request count after the first install, so the second request can be judged
        // as served + 1 or served.
        const int served = m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip"));

        Page second;
        second.loader->downloadPlugin(url(secondPath), secondVersion);
        QVERIFY(second.waitUntilIdle());
        QCOMPARE(texts(second.errors), QStringList());
        QVERIFY(second.loader->pluginReady());
        if (forced) {
            // On a forced update the log reads the force line, then the download line, then
            // "Plugin loaded v" with the new version.
            QCOMPARE(texts(second.log).value(0), QStringLiteral("Force update: version or URL changed"));
            QCOMPARE(texts(second.log).value(2), QStringLiteral("Plugin loaded v") + secondVersion);
            QCOMPARE(m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")), served + 1);
        } else {
            QCOMPARE(texts(second.log), QStringList{QStringLiteral("Cache hit → reuse instantly")});
            QCOMPARE(m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")), served);
        }
    }

    void versionOfTheDownload_data()
    {
        // Each row gives the requested path and version, the address expected in .meta.json, and
        // the version that is logged and stored.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<QString>("stored");
        const QString plain = QStringLiteral("/files/PanelPlugin.zip");
        QTest::newRow("the asked version wins") << plain + "?v=3.1"
                                                << "2.0" << plain + "?v=3.1"
                                                << "2.0";
        // With an empty version, the "v" query item of the address is used, so "?v=3.1" stores
        // "3.1".
        QTest::newRow("else the address's v item") << plain + "?v=3.1"
                                                   << "" << plain + "?v=3.1"
                                                   << "3.1";
        // After a redirect, the "v" item is taken from the final address, which is also the one
        // stored.
        QTest::newRow("the v item of where a redirect ends")
            << "/moved?redirect={base}/files/PanelPlugin.zip?v=4.2"
            << "" << plain + "?v=4.2"
            << "4.2";
        // With no version and no "v" item, "unknown" is stored.
        QTest::newRow("else unknown") << plain << "" << plain << "unknown";
    }
    void versionOfTheDownload()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        QFETCH(QString, finalPath);
        QFETCH(QString, stored);
        Page page;
        page.loader->downloadPlugin(url(path), version);
        QVERIFY(page.waitUntilIdle());
        // Index 1 follows the "Downloading" line at index 0.
        QCOMPARE(texts(page.log).value(1), QStringLiteral("Plugin loaded v") + stored);
        const QJsonObject meta =
            QJsonDocument::fromJson(readFile(pluginDir() + QStringLiteral("/.meta.json"))).object();
        QCOMPARE(meta, (QJsonObject{{QStringLiteral("last_url"), url(finalPath)},
                                    {QStringLiteral("last_version"), stored}}));
    }

    void archiveNameFollowsTheAddress_data()
    {
        // The stored archive name comes from the last path segment, percent-decoded, without the
        // query. When that segment does not end in ".zip" in any case, "panel_plugin.zip" is used
        // instead.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored");
        QTest::newRow("zip name in any case") << "/files/Plugin.ZIP"
                                              << "Plugin.ZIP";
        QTest::newRow("zip name before a query") << "/files/Plugin.ZIP?x=1"
                                                 << "Plugin.ZIP";
        QTest::newRow("decoded name") << "/files/My%20Plugin.zip"
                                      << "My Plugin.zip";
        QTest::newRow("fully decoded name") << "/files/50%25off.zip"
                                            << "50%off.zip";
        QTest::newRow("path ending in get") << "/files/get"
                                            << "panel_plugin.zip";
        // The segment before the query is empty here, so the fallback name is used even though the
        // redirect ends at PanelPlugin.zip.
        QTest::newRow("path ending in a slash") << "/moved/?redirect={base}/files/PanelPlugin.zip"
                                                << "panel_plugin.zip";
    }
    void archiveNameFollowsTheAddress()
    {
        QFETCH(QString, path);
        QFETCH(QString, stored);
        Page page;
        page.loader->downloadPlugin(url(path), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(texts(page.errors), QStringList());
        QVERIFY(page.loader->pluginReady());
        // Exactly one file is kept in downloads, and it holds the served archive unchanged.
        QCOMPARE(treeOf(downloads()), QStringList{stored});
        QCOMPARE(readFile(downloads() + QLatin1Char('/') + stored), sample());
    }

    void failures_data()
    {
        // Each row gives the path, the error's start, a fragment it must contain, and the progress
        // left afterwards. Failures during the transfer leave 0.0, and failures after it leave
        // 0.99.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<double>("progress");
        QTest::newRow("missing file: download failed") << "/files/missing.zip"
                                                       << "Download failed: "
                                                       << "Not Found" << 0.0;
        QTest::newRow("server error: download failed") << "/files/PanelPlugin.zip?status=503"
                                                       << "Download failed: "
                                                       << "Service Unavailable" << 0.0;
        QTest::newRow("not a zip: unzip failed") << "/files/PanelPlugin.zip?notzip=1"
                                                 << "Unzip failed: "
                                                 << "End-of-central-directory signature not found" << 0.99;
        QTest::newRow("truncated zip: unzip failed")
            << "/files/truncated.zip"
            << "Unzip failed: "
            << "End-of-central-directory signature not found" << 0.99;
        QTest::newRow("no qmldir in the product's folder") << "/files/noqmldir.zip"
                                                           << "qmldir not found"
                                                           << "" << 0.99;
        QTest::newRow("empty archive: nothing unpacked") << "/files/empty.zip"
                                                         << "qmldir not found"
                                                         << "" << 0.99;
        QTest::newRow("qmldir under another folder") << "/files/wrongtop.zip"
                                                     << "qmldir not found"
                                                     << "" << 0.99;
        QTest::newRow("entry outside the plugin root")
            << "/files/evil.zip"
            << "Unzip failed: entry outside the destination: ../evil.txt"
            << "" << 0.99;
    }
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(QString, detail);
        QFETCH(double, progress);
        Page page;
        page.loader->downloadPlugin(url(path), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(page.errors.count(), 1);
        const QString text = texts(page.errors).first();
        // Both the start and the detail must match; the message is printed when the check fails.
        QVERIFY2(text.startsWith(error) && text.contains(detail), qPrintable(text));
        // One line, so that the log line carries all of it.
        QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
        QVERIFY(!page.loader->pluginReady());
        QCOMPARE(page.ready.count(), 0);
        QCOMPARE(page.loaded.count(), 0);
        QCOMPARE(page.loader->progress(), progress);
        QCOMPARE(texts(page.log).size(), 1); // only "Downloading: ..."
        // A failed install writes neither metadata nor a fingerprint, so a later request cannot
        // count it as a cache hit.
        QVERIFY(!QFile::exists(pluginDir() + QStringLiteral("/.meta.json")));
        QVERIFY(!QFile::exists(fingerprintFile()));
        // The escaping entry must not have been written next to the stored data.
        QVERIFY(!QFile::exists(appDataFolder() + QStringLiteral("/evil.txt")));
        if (error.startsWith(QLatin1String("Download failed")))
            QCOMPARE(treeOf(downloads()), QStringList());
        // No ".unpack" working folder may be left in the app data folder after any failure.
        QCOMPARE(treeOf(appDataFolder()).filter(QStringLiteral(".unpack")), QStringList());
    }

    void anUnzipThatCannotStartIsATimeout()
    {
        // PATH names a folder that does not exist, so the unzip program cannot be found. The
        // loader reports this as "Unzip timeout" and progress stays at 0.99.
        qputenv("PATH", QFile::encodeName(m_served.path() + QStringLiteral("/no-programs-here")));
        Page page;
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip")), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(texts(page.errors), QStringList{QStringLiteral("Unzip timeout")});
        QCOMPARE(page.loader->progress(), 0.99);
    }

    void archiveThatCannotBeSaved_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<bool>("folder");
        // Both rows put something in the way of saving: a file where the downloads folder belongs,
        // or a folder where the archive file belongs.
        QTest::newRow("downloads is a file") << "downloads" << false;
        QTest::newRow("archive name taken by a folder") << "downloads/PanelPlugin.zip/inside" << true;
    }
    void archiveThatCannotBeSaved()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, folder);
        const QString path = appDataFolder() + QLatin1Char('/') + blocker;
        // mkpath on ".../PanelPlugin.zip/inside" creates PanelPlugin.zip as a directory, so the
        // archive cannot be written at that path.
        QVERIFY(folder ? QDir().mkpath(path) : writeFile(path, "in the way"));
        Page page;
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip")), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(texts(page.errors), QStringList{QStringLiteral("Save failed")});
        QCOMPARE(page.loader->progress(), 0.99);
        QVERIFY(!page.loader->pluginReady());
    }

    // Qt tells the size of such a transfer only with its last report, when everything has arrived.
    void withoutAReportedSizeProgressMovesOnlyAtTheEnd()
    {
        Page page;
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip?chunked=1")),
                                    QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QVERIFY(page.loader->pluginReady());
        // With no size until the last report, exactly two values are recorded: 0.99 when the
        // transfer ends and 1.0 once the plugin is ready.
        QCOMPARE(page.progress.size(), 2);
        QCOMPARE(page.progress.at(0), 0.99);
        QCOMPARE(page.progress.at(1), 1.0);
    }

    // A server may compress the body on the way; what is stored is the archive itself.
    void aCompressedTransferStoresTheArchiveItself()
    {
        Page page;
        page.loader->downloadPlugin(url(QStringLiteral("/files/big.zip?gzip=1")), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(texts(page.errors), QStringList());
        QVERIFY(page.loader->pluginReady());
        // The stored file must equal the served big.zip byte for byte, not the compressed body
        // sent over the wire.
        QCOMPARE(readFile(downloads() + QStringLiteral("/big.zip")),
                 readFile(m_served.filePath(QStringLiteral("big.zip"))));
        checkProgressOfACompleteTransfer(page.progress);
    }

    void aServerThatNeverFinishesKeepsTheLoaderBusy()
    {
        const QString hanging = url(QStringLiteral("/files/PanelPlugin.zip?hang=1"));
        Page page;
        page.loader->downloadPlugin(hanging, QStringLiteral("1.0"));
        // After 1.5 seconds the hanging transfer must still be busy, with no error and progress
        // not past 0.99.
        QTest::qWait(1500);
        QVERIFY(page.loader->busy());
        QCOMPARE(page.errors.count(), 0);
        QVERIFY(page.loader->progress() <= 0.99);
        // A second request while busy only logs "Already downloading" and sends nothing, so the
        // request count stays at 1.
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip")), QStringLiteral("1.0"));
        QCOMPARE(texts(page.log).last(), QStringLiteral("Already downloading"));
        QCOMPARE(m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")), 1);

        m_sim.stop(); // the reply ends only now
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(page.errors.count(), 1);
        QVERIFY(texts(page.errors).first().startsWith(QStringLiteral("Download failed: ")));
        // A transfer that fails resets progress to 0.0.
        QCOMPARE(page.loader->progress(), 0.0);
    }

    // The page clears busy and asks again while the first transfer still runs: only the new one counts.
    void aRetryReplacesTheTransferInFlight()
    {
        const QString hanging = url(QStringLiteral("/files/PanelPlugin.zip?hang=1"));
        const QString good = url(QStringLiteral("/files/PanelPlugin.zip"));
        Page page;
        page.loader->downloadPlugin(hanging, QStringLiteral("1.0"));
        // The test waits until the hanging request has reached the server, so it really is in
        // flight when replaced.
        QVERIFY(QTest::qWaitFor(
            [&] { return m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")) == 1; }, 10000));
        // Clearing busy lets the next downloadPlugin start a new transfer instead of answering
        // "Already downloading".
        page.loader->setBusy(false);
        page.loader->downloadPlugin(good, QStringLiteral("1.0"));
        QVERIFY(page.loader->busy()); // the end of the replaced transfer did not touch the state
        QCOMPARE(page.errors.count(), 0);
        QVERIFY(page.waitUntilIdle());
        QCOMPARE(texts(page.errors), QStringList());
        QCOMPARE(texts(page.log), (QStringList{QStringLiteral("Downloading: %1 (v1.0)").arg(hanging),
                                               QStringLiteral("Downloading: %1 (v1.0)").arg(good),
                                               QStringLiteral("Plugin loaded v1.0")}));
        // pluginReadyChanged fires once, for the replacing transfer only.
        QCOMPARE(page.ready.count(), 1);
        QVERIFY(page.loader->pluginReady());
        QCOMPARE(QJsonDocument::fromJson(readFile(pluginDir() + QStringLiteral("/.meta.json")))
                     .object()
                     .value(QStringLiteral("last_url"))
                     .toString(),
                 good);
    }

    // A retry that finds the plugin reusable ends the transfer still in flight: its end cannot
    // report a failure over the panel that is already shown.
    void aRetryThatHitsTheCacheEndsTheTransferInFlight()
    {
        const QString address = url(QStringLiteral("/files/PanelPlugin.zip"));
        {
            Page installer;
            installer.loader->downloadPlugin(address, QStringLiteral("1.0"));
            QVERIFY(installer.waitUntilIdle());
        }
        // The list is kept so it can be restored later. Removing it leaves the installed plugin
        // untrusted, so the next request downloads.
        const QByteArray list = readFile(fingerprintFile());
        QVERIFY(QFile::remove(fingerprintFile()));
        Page page; // finds no fingerprint list: the installed plugin is not trusted, so it downloads
        // Makes the next request for the archive hang. The count then reaches 2: the install plus
        // this request.
        m_sim.control(QStringLiteral("/files/PanelPlugin.zip"), {QJsonObject{{QStringLiteral("hang"), 1}}});
        page.loader->downloadPlugin(address, QStringLiteral("1.0"));
        QVERIFY(QTest::qWaitFor(
            [&] { return m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")) == 2; }, 10000));
        QVERIFY(page.loader->busy());

        QVERIFY(writeFile(fingerprintFile(), list));
        Page other; // reads the list again, for every loader
        // Clearing busy lets the retry run. With the list back, the retry is a cache hit.
        page.loader->setBusy(false);
        page.loader->downloadPlugin(address, QStringLiteral("1.0"));
        QCOMPARE(texts(page.log).last(), QStringLiteral("Cache hit → reuse instantly"));
        QVERIFY(page.loader->pluginReady());

        m_sim.stop(); // a transfer still open would fail now
        QTest::qWait(500);
        QCOMPARE(texts(page.errors), QStringList());
        QVERIFY(!page.loader->busy());
        QVERIFY(page.loader->pluginReady());
        // The hit leaves the loader idle and ready at full progress even after the server is
        // stopped.
        QCOMPARE(page.loader->progress(), 1.0);
    }

    void theSameContentTwiceIsRecordedOnce()
    {
        Page page;
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip")), QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        // One install adds exactly one fingerprint line.
        QCOMPARE(readFile(fingerprintFile()).count('\n'), 1);
        // Gone from disk, the entry lives on in memory: installing the same library again finds it
        // there and leaves the file alone.
        QVERIFY(QFile::remove(fingerprintFile()));
        page.loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip?build=2")),
                                    QStringLiteral("1.0"));
        QVERIFY(page.waitUntilIdle());
        // The page's log spans both calls: the download line and "Plugin loaded" from the first,
        // then the force line at index 2.
        QCOMPARE(texts(page.log).value(2), QStringLiteral("Force update: version or URL changed"));
        QVERIFY(page.loader->pluginReady());
        // The library's hash is already known in memory, so nothing is written and the removed
        // file stays absent.
        QVERIFY(!QFile::exists(fingerprintFile()));
    }

    void aLoaderDestroyedMidTransferHandlesNoFinish()
    {
        // Held by pointer so the page and its loader can be destroyed while the reply is still
        // open.
        auto page = std::make_unique<Page>();
        page->loader->downloadPlugin(url(QStringLiteral("/files/PanelPlugin.zip?hang=1")),
                                     QStringLiteral("1.0"));
        QVERIFY(QTest::qWaitFor(
            [&] { return m_sim.requestCount(QStringLiteral("/files/PanelPlugin.zip")) == 1; }, 10000));
        // The loader is destroyed before the server ends the reply. Stopping the server afterwards
        // must not lead to an archive being saved.
        page.reset();
        m_sim.stop();
        QTest::qWait(300);
        QVERIFY(!QFile::exists(downloads() + QStringLiteral("/PanelPlugin.zip")));
    }
};

int main(int argc, char **argv)
{
    // Runs the test object under a QGuiApplication, which QML and Quick items need.
    return runTests<QGuiApplication, PluginDownloadTest>(argc, argv);
}

#include "tst_plugindownload.moc"
