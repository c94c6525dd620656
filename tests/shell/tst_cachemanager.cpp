/*
 * Tests the cache manager inside a temporary XDG data home. The organisation folder serves both as
 * the cache folder and, after SettingsLocation moves it there, as the folder for the INI settings
 * file. Tests make sparse files of chosen sizes under that folder and build a CacheManager. They
 * then compare its cacheSize text, which is already filled in after construction and is recounted
 * on every tick of a repeating child QTimer, each tick emitting cacheSizeChanged. Further tests
 * cover what clearCache removes and keeps, its result and signalling when a file cannot be
 * removed, and that symbolic links are not followed when counting. init wipes the data tree, so
 * tests share nothing but the environment set once in initTestCase.
 */
#include "CacheManager.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class CacheManagerTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cacheFolderIsOrganisationFolder();
    void settingsFileLiesInCacheFolder();
    void sizeText_data();
    void sizeText();
    void hiddenFilesAreNotCounted();
    void missingFolderReadsZero();
    void eachTickRecountsAndSignals();
    void clearCacheKeepsFingerprintList();
    void failedClearingKeepsOldSizeText();
    void linkBackIntoTreeEndsWalk();

private:
    static void makeFile(const QString &path, qint64 size)
    {
        // Parent folders are created first, so a test can name any nested path.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // QVERIFY here returns only from this helper, so a failed file creation is reported but
        // the calling test goes on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: large sizes cost no disk
    }
    QTemporaryDir m_home;
};

void CacheManagerTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Only the data home is redirected; the cache folder, the settings file and AppDataLocation
    // all land under m_home/data.
    qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toUtf8());
    QCoreApplication::setOrganizationName("Halvarune");
    QCoreApplication::setApplicationName("Halvarune");
    // The INI default has to be set before the settings location is placed, giving the
    // Halvarune.ini file that settingsFileLiesInCacheFolder expects.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    SettingsLocation::placeInOrganisationFolder();
}

void CacheManagerTest::init()
{
    // Removes the settings file and the fingerprint list too, so every count starts from nothing
    // and missingFolderReadsZero sees no folder.
    QDir(m_home.path() + "/data").removeRecursively();
}

void CacheManagerTest::cacheFolderIsOrganisationFolder()
{
    QCOMPARE(CacheManager::cacheFolder(), m_home.path() + "/data/Halvarune");
}

void CacheManagerTest::settingsFileLiesInCacheFolder()
{
    QSettings settings;
    settings.setValue("platform/devices", "x");
    settings.sync();
    QCOMPARE(settings.fileName(), CacheManager::cacheFolder() + "/Halvarune.ini");
    QVERIFY(QFile::exists(settings.fileName()));
}

void CacheManagerTest::sizeText_data()
{
    QTest::addColumn<QList<qint64>>("files");
    QTest::addColumn<QString>("text");
    // Below 1024 the text is whole bytes. From 1024 it is KB with one decimal, e.g. 1536 / 1024 =
    // "1.5 KB". 1048575 / 1024 = 1023.999 rounds to "1024.0 KB" without moving up to MB; MB starts
    // at exactly 1048576, and GB uses two decimals.
    QTest::newRow("empty folder") << QList<qint64>{} << "0 B";
    QTest::newRow("512 bytes") << QList<qint64>{512} << "512 B";
    QTest::newRow("1023 bytes") << QList<qint64>{1000, 23} << "1023 B";
    QTest::newRow("1024 bytes") << QList<qint64>{1024} << "1.0 KB";
    QTest::newRow("1536 bytes") << QList<qint64>{1536} << "1.5 KB";
    QTest::newRow("1048575 bytes") << QList<qint64>{1048575} << "1024.0 KB";
    QTest::newRow("1048576 bytes") << QList<qint64>{1048576} << "1.0 MB";
    QTest::newRow("1073741823 bytes") << QList<qint64>{1073741823} << "1024.0 MB";
    QTest::newRow("1073741824 bytes") << QList<qint64>{1073741824} << "1.00 GB";
    // 3221225472 + 2147483648 = 5368709120 bytes, past 32 bits, so the total must be summed in 64
    // bits to give "5.00 GB".
    QTest::newRow("beyond 32 bits") << QList<qint64>{3221225472LL, 2147483648LL} << "5.00 GB";
}

void CacheManagerTest::sizeText()
{
    QFETCH(QList<qint64>, files);
    QFETCH(QString, text);
    const QString root = CacheManager::cacheFolder();
    QDir().mkpath(root);
    for (int i = 0; i < files.size(); ++i)
        makeFile(root + (i % 2 ? "/Halvarune/panel/p/lib" : "/f") + QString::number(i), files.at(i));
    CacheManager manager;
    QCOMPARE(manager.cacheSize(), text);
}

void CacheManagerTest::hiddenFilesAreNotCounted()
{
    const QString root = CacheManager::cacheFolder();
    makeFile(root + "/.hidden", 5000);
    // A file inside a hidden folder is skipped as well, leaving only the 100-byte file counted.
    makeFile(root + "/.hiddendir/file", 5000);
    makeFile(root + "/seen", 100);
    CacheManager manager;
    QCOMPARE(manager.cacheSize(), "100 B");
}

void CacheManagerTest::missingFolderReadsZero()
{
    CacheManager manager;
    QCOMPARE(manager.cacheSize(), "0 B");
    // Reading the size must not create the folder.
    QVERIFY(!QDir(CacheManager::cacheFolder()).exists());
}

void CacheManagerTest::eachTickRecountsAndSignals()
{
    makeFile(CacheManager::cacheFolder() + "/a", 10);
    CacheManager manager;
    QCOMPARE(manager.cacheSize(), "10 B");
    // The manager's QTimer child is found and inspected: an 8-second, repeating, already running
    // timer.
    auto *timer = manager.findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 8000);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    // Shortened here so the test need not wait two real periods.
    timer->setInterval(20);
    QSignalSpy spy(&manager, &CacheManager::cacheSizeChanged);
    // At least two ticks must each emit, even though the text is unchanged between them.
    QTRY_VERIFY(spy.count() >= 2);
    QCOMPARE(manager.cacheSize(), "10 B"); // unchanged text, signalled all the same
    makeFile(CacheManager::cacheFolder() + "/b", 20);
    // A later tick picks up the new file: 10 + 20 = 30 B.
    QTRY_COMPARE(manager.cacheSize(), "30 B");
}

void CacheManagerTest::clearCacheKeepsFingerprintList()
{
    QSettings settings;
    settings.setValue("deviceList/devices", "records");
    settings.sync();
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    makeFile(appData + "/panel/1234/qmldir", 40);
    makeFile(appData + "/downloads/1234.zip", 60);
    // The fingerprint list lies in data/, one level above the cache folder data/Halvarune, and
    // must survive clearing.
    const QString fingerprints = m_home.path() + "/data/panel_fingerprints.txt";
    makeFile(fingerprints, 16);

    CacheManager manager;
    QVERIFY(manager.cacheSize() != "0 B");
    QSignalSpy spy(&manager, &CacheManager::cacheSizeChanged);
    QVERIFY(manager.clearCache());
    QCOMPARE(manager.cacheSize(), "0 B");
    // A successful clear emits exactly once and leaves "0 B" at once, without waiting for a tick.
    QCOMPARE(spy.count(), 1);
    QVERIFY(!QFile::exists(settings.fileName()));
    QVERIFY(!QFile::exists(appData + "/panel/1234/qmldir"));
    QVERIFY(!QFile::exists(appData + "/downloads/1234.zip"));
    QVERIFY(QDir(CacheManager::cacheFolder()).exists());
    QVERIFY(QFile::exists(fingerprints));
}

void CacheManagerTest::failedClearingKeepsOldSizeText()
{
    const QString root = CacheManager::cacheFolder();
    makeFile(root + "/gone", 100);
    makeFile(root + "/locked/kept", 20);
    // A file that cannot be removed: a folder without write permission, or for the superuser, whom
    // permissions do not stop, an immutable file.
    const bool superuser = geteuid() == 0;
    // The superuser locks the file itself with chattr; anyone else removes write permission from
    // its folder, so the entry cannot be unlinked.
    const QString target = superuser ? root + "/locked/kept" : root + "/locked";
    // Runs on every exit, including the skip, so the temporary home can still be deleted
    // afterwards.
    const auto unlock = qScopeGuard([&] {
        if (superuser)
            QProcess::execute("chattr", {"-i", target});
        else
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const bool locked = superuser ? QProcess::execute("chattr", {"+i", target}) == 0
                                  : QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
    if (!locked)
        QSKIP("this file system cannot make a file undeletable");

    CacheManager manager;
    // 100 + 20 = 120 bytes before the attempt.
    QCOMPARE(manager.cacheSize(), "120 B");
    QSignalSpy spy(&manager, &CacheManager::cacheSizeChanged);
    QVERIFY(!manager.clearCache());
    QCOMPARE(manager.cacheSize(), "120 B"); // the old text until the next count
    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFile::exists(root + "/gone")); // what was deleted stays deleted
    QVERIFY(QFile::exists(root + "/locked/kept"));
}

void CacheManagerTest::linkBackIntoTreeEndsWalk()
{
    const QString root = CacheManager::cacheFolder();
    makeFile(root + "/Halvarune/panel/a/file", 300);
    // One link points back to the cache folder itself, the other to a folder that is walked
    // anyway; the expected 300 bytes come only from the real file.
    QVERIFY(QFile::link(root, root + "/Halvarune/panel/a/loop"));
    QVERIFY(QFile::link(root + "/Halvarune", root + "/sibling"));
    // Every real folder once: the links add nothing.
    QCOMPARE(CacheManager::dirSize(root), qint64(300));
    CacheManager manager;
    QCOMPARE(manager.cacheSize(), "300 B");
    // Clearing removes the links, never what they lead to outside.
    QVERIFY(manager.clearCache());
    // The links are gone and nothing else remains counted.
    QCOMPARE(manager.cacheSize(), "0 B");
}

QTEST_MAIN(CacheManagerTest)
#include "tst_cachemanager.moc"
