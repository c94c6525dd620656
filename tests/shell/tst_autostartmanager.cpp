/*
 * Tests the autostart manager against a temporary XDG config folder. Each test starts with no
 * Halvarune.desktop entry. It then sets a mode, or writes a raw Exec command through
 * AutoStartEntry, and checks the stored command, the file text, the mode read back and how many
 * times modeChanged fired. The data-driven rows fix which stored commands read as Normal, Silent
 * or Disabled. The round-trip rows check that awkward characters survive a write and a read and
 * still give a file that desktop-file-validate passes silently. initTestCase has to run before any
 * manager exists, because the entry's folder comes from XDG_CONFIG_HOME and the application name.
 */
#include "AutoStartEntry.h"
#include "AutoStartManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class AutoStartManagerTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void normalWritesQuotedPathWithAutostart();
    void silentThenDisabled();
    void disabledWithoutEntryStillSignals();
    void unknownModeWritesNothing();
    void storedValueReadsAs_data();
    void storedValueReadsAs();
    void entryIsValidDesktopEntry();
    void commandsRoundTrip_data();
    void commandsRoundTrip();

private:
    // The entry every test checks; init deletes it so each test starts with no autostart entry at
    // all.
    static QString entryFile() { return AutoStartManager::appRegistryPath() + "/Halvarune.desktop"; }
    // The executable path wrapped in double quotes, which the tests expect as the first word of
    // every command the manager writes, e.g. /usr/bin/Halvarune becomes "/usr/bin/Halvarune".
    static QString quoted() { return '"' + AutoStartManager::currentExePath() + '"'; }
    static QByteArray fileText()
    {
        QFile f(entryFile());
        // A missing or unreadable file gives an empty array, so later contains() and startsWith()
        // checks fail instead of the test stopping.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_config;
};

void AutoStartManagerTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the first path lookup; the comparison below proves the redirect took hold, so no
    // test writes into the real autostart folder.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCoreApplication::setApplicationName("Halvarune");
    QCOMPARE(AutoStartManager::appRegistryPath(), m_config.path() + "/autostart");
}

void AutoStartManagerTest::init()
{
    QFile::remove(entryFile());
}

void AutoStartManagerTest::normalWritesQuotedPathWithAutostart()
{
    AutoStartManager manager;
    QSignalSpy spy(&manager, &AutoStartManager::modeChanged);
    manager.setMode(AutoStartManager::Normal);
    QCOMPARE(AutoStartEntry::read("Halvarune"), quoted() + " --autostart");
    // The newlines on both sides make this match a whole Exec line rather than text inside some
    // other key.
    QVERIFY(fileText().contains("\nExec=" + quoted().toUtf8() + " --autostart\n"));
    QCOMPARE(manager.mode(), AutoStartManager::Normal);
    QCOMPARE(manager.property("mode").toInt(), int(AutoStartManager::Normal));
    QCOMPARE(spy.count(), 1);
}

void AutoStartManagerTest::silentThenDisabled()
{
    AutoStartManager manager;
    QSignalSpy spy(&manager, &AutoStartManager::modeChanged);
    manager.setMode(AutoStartManager::Silent);
    QCOMPARE(AutoStartEntry::read("Halvarune"), quoted() + " --silent");
    QCOMPARE(manager.mode(), AutoStartManager::Silent);
    manager.setMode(AutoStartManager::Disabled);
    // Disabled is expected to delete the file, not to leave an entry with an empty command.
    QVERIFY(!QFile::exists(entryFile()));
    QCOMPARE(manager.mode(), AutoStartManager::Disabled);
    QCOMPARE(spy.count(), 2);
}

void AutoStartManagerTest::disabledWithoutEntryStillSignals()
{
    AutoStartManager manager;
    QSignalSpy spy(&manager, &AutoStartManager::modeChanged);
    manager.setMode(AutoStartManager::Disabled);
    QCOMPARE(manager.mode(), AutoStartManager::Disabled);
    // The signal is expected even though there was no entry to remove.
    QCOMPARE(spy.count(), 1);
}

void AutoStartManagerTest::unknownModeWritesNothing()
{
    AutoStartManager manager;
    manager.setMode(AutoStartManager::Silent);
    // The spy is created after the Silent step so that it counts only the out-of-range call, which
    // must change neither the stored command nor emit anything.
    QSignalSpy spy(&manager, &AutoStartManager::modeChanged);
    manager.setMode(AutoStartManager::AutoStartMode(7));
    QCOMPARE(AutoStartEntry::read("Halvarune"), quoted() + " --silent");
    QCOMPARE(spy.count(), 0);
}

void AutoStartManagerTest::storedValueReadsAs_data()
{
    QTest::addColumn<QString>("value"); // "%q" stands for the quoted path of this executable
    QTest::addColumn<int>("mode");
    const QString exe = AutoStartManager::currentExePath();
    QTest::newRow("autostart form") << "%q --autostart" << int(AutoStartManager::Normal);
    QTest::newRow("silent form") << "%q --silent" << int(AutoStartManager::Silent);
    // Only the exact text "<quoted path> --silent" reads as Silent; anything else after the quoted
    // path of this executable, even one trailing blank, reads as Normal.
    QTest::newRow("trailing blank after silent") << "%q --silent " << int(AutoStartManager::Normal);
    QTest::newRow("silent followed by more") << "%q --silent --x" << int(AutoStartManager::Normal);
    QTest::newRow("quoted path alone") << "%q" << int(AutoStartManager::Normal);
    // The command must name this executable, quoted; an unquoted path or a copy elsewhere reads as
    // Disabled.
    QTest::newRow("path without quotes") << exe + " --silent" << int(AutoStartManager::Disabled);
    QTest::newRow("binary at another path")
        << "\"/opt/elsewhere/Halvarune\" --autostart" << int(AutoStartManager::Disabled);
    // -1 marks a row that the test body upper-cases whole, path included, and then expects to read
    // as Disabled.
    QTest::newRow("other letter case") << "%q --silent" << -1;
    QTest::newRow("path glued to argument") << "%q--silent" << int(AutoStartManager::Disabled);
}

void AutoStartManagerTest::storedValueReadsAs()
{
    QFETCH(QString, value);
    QFETCH(int, mode);
    QString stored = value;
    stored.replace("%q", quoted());
    if (mode == -1) {
        stored = stored.toUpper();
        mode = AutoStartManager::Disabled;
    }
    // Writing the raw command skips setMode; reading it back unchanged shows the stored value is
    // exactly what the fresh manager below will parse.
    QVERIFY(AutoStartEntry::write("Halvarune", stored));
    QCOMPARE(AutoStartEntry::read("Halvarune"), stored);
    AutoStartManager manager;
    QCOMPARE(int(manager.mode()), mode);
}

void AutoStartManagerTest::entryIsValidDesktopEntry()
{
    AutoStartManager manager;
    manager.setMode(AutoStartManager::Silent);
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // A missing validator fails the test instead of skipping it.
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing: scripts/setup installs it");
    QProcess check;
    check.start(validator, {entryFile()});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(check.exitCode(), 0);
    // Any output, even a warning, fails: the validator must accept the entry without comment.
    QCOMPARE(check.readAllStandardOutput() + check.readAllStandardError(), QByteArray());
    QVERIFY(fileText().startsWith("[Desktop Entry]\n"));
}

void AutoStartManagerTest::commandsRoundTrip_data()
{
    QTest::addColumn<QString>("command");
    // Blanks in the path, shell and desktop-entry special characters, and outer blanks must all
    // come back byte for byte.
    QTest::newRow("blanks in the path") << R"("/home/a b/Halvarune" --autostart)";
    QTest::newRow("dollar, percent, backquote, backslash") << R"("/x/$HOME/100%/`b`/c\d/Halvarune" --silent)";
    QTest::newRow("blanks at both ends") << R"(  "/x/Halvarune" --silent  )";
}

void AutoStartManagerTest::commandsRoundTrip()
{
    QFETCH(QString, command);
    QVERIFY(AutoStartEntry::write("Halvarune", command));
    QCOMPARE(AutoStartEntry::read("Halvarune"), command);
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing: scripts/setup installs it");
    QProcess check;
    check.start(validator, {entryFile()});
    QVERIFY(check.waitForFinished(30000));
    // The exit code is not compared here, only that the validator printed nothing.
    QCOMPARE(check.readAllStandardOutput() + check.readAllStandardError(), QByteArray());
}

QTEST_MAIN(AutoStartManagerTest)
#include "tst_autostartmanager.moc"
