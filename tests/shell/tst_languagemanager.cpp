/*
 * Tests LanguageManager, which accepts only supported language codes, installs the matching .qm
 * catalogue from <app dir>/assets/i18n and, when given a QML engine, makes qsTr bindings
 * re-evaluate. Tests copy prebuilt probe catalogues into that folder under a code's name; probe_a
 * and probe_b translate "Hello" differently. They then switch codes and compare the translated
 * text, the current code and the languageChanged emissions. Resolving the system locale is tested
 * in a child run of this same binary with --resolve-system-language and the locale in its
 * environment, since a locale is fixed at process start. For that flag, main prints the locale
 * name and the chosen code instead of running the tests.
 */
#include "LanguageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

// Catalogues of the test lie in <binary dir>/catalogues (built); the manager reads <binary dir>/assets/i18n,
// which each test fills as it needs.
class LanguageManagerTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void systemLocaleChoosesCode_data();
    void systemLocaleChoosesCode();
    void switchInstallsCatalogueAndRetranslates();
    void sameCodeTwiceReloadsButSignalsOnce();
    void unsupportedCodeIsRefused_data();
    void unsupportedCodeIsRefused();
    void missingCatalogueStillChangesCode();
    void withoutEngineCatalogueIsInstalled();
    void followSystemToCurrentCodeEmitsNothing();

private:
    // The folder the manager reads catalogues from; init empties it so no catalogue from an
    // earlier test can be found.
    static QString i18nDir() { return QCoreApplication::applicationDirPath() + "/assets/i18n"; }
    static void placeCatalogue(const QString &built, const QString &code);
};

void LanguageManagerTest::placeCatalogue(const QString &built, const QString &code)
{
    QDir().mkpath(i18nDir());
    // Removed first because QFile::copy does not overwrite; sameCodeTwiceReloadsButSignalsOnce
    // relies on this to replace probe_a with probe_b under the same name.
    QFile::remove(LanguageManager::cataloguePath(code));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/catalogues/" + built + ".qm",
                        LanguageManager::cataloguePath(code)));
}

void LanguageManagerTest::init()
{
    QDir(i18nDir()).removeRecursively();
}

void LanguageManagerTest::systemLocaleChoosesCode_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    // An exact supported code is kept. Otherwise the first supported code of the same language is
    // chosen, so zh_HK gives zh_CN and not zh_TW. A language with no supported code falls back to
    // en_US.
    QTest::newRow("zh_HK takes the first zh code") << "zh_HK"
                                                   << "zh_CN";
    QTest::newRow("zh_TW exactly") << "zh_TW"
                                   << "zh_TW";
    QTest::newRow("zh_CN exactly") << "zh_CN"
                                   << "zh_CN";
    QTest::newRow("ar_EG takes ar_SA") << "ar_EG"
                                       << "ar_SA";
    QTest::newRow("ar_AE exactly") << "ar_AE"
                                   << "ar_AE";
    QTest::newRow("pt_BR takes pt_PT") << "pt_BR"
                                       << "pt_PT";
    QTest::newRow("en_GB takes en_US") << "en_GB"
                                       << "en_US";
    QTest::newRow("it_IT is not supported") << "it_IT"
                                            << "en_US";
    QTest::newRow("ja_JP exactly") << "ja_JP"
                                   << "ja_JP";
}

void LanguageManagerTest::systemLocaleChoosesCode()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    // The system locale is fixed when a process starts: resolve it in a child with that locale.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", locale + ".UTF-8");
    env.insert("LANG", locale + ".UTF-8");
    // Removed so an inherited value cannot change the result the child reports.
    env.remove("LANGUAGE");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--resolve-system-language"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // The child prints "<locale> <code>" without a newline; value() yields an empty string for a
    // missing word, so short output fails the comparison instead of indexing out of range.
    const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split(' ');
    QCOMPARE(out.value(0), locale);
    QCOMPARE(out.value(1), code);
}

void LanguageManagerTest::switchInstallsCatalogueAndRetranslates()
{
    placeCatalogue("probe_a", "zh_CN");
    QQmlApplicationEngine engine;
    LanguageManager manager(&engine);
    // qsTr in a file named Probe.qml uses the context "Probe", the same context the engine-less
    // tests pass to QCoreApplication::translate.
    engine.loadData("import QtQml\nQtObject { property string text: qsTr(\"Hello\") }",
                    QUrl("file:///probe/Probe.qml"));
    QCOMPARE(engine.rootObjects().size(), 1);
    QObject *probe = engine.rootObjects().first();
    // A first switch to en_US gives a known baseline; the spy is created afterwards so only the
    // zh_CN switch is counted.
    manager.switchLanguage("en_US");
    QCOMPARE(probe->property("text").toString(), "Hello");

    QSignalSpy spy(&manager, &LanguageManager::languageChanged);
    manager.switchLanguage("zh_CN");
    QCOMPARE(probe->property("text").toString(), "你好");
    QCOMPARE(manager.currentLanguage(), "zh_CN");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), "zh_CN");

    // Back to a code without a catalogue: the translator leaves, the source texts return.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("加载失败: " + LanguageManager::cataloguePath("en_US")));
    // The property setter is expected to behave like switchLanguage: the translator is removed and
    // the signal fires.
    manager.setCurrentLanguage("en_US");
    QCOMPARE(probe->property("text").toString(), "Hello");
    QCOMPARE(spy.count(), 2);
}

void LanguageManagerTest::sameCodeTwiceReloadsButSignalsOnce()
{
    placeCatalogue("probe_a", "zh_CN");
    QQmlApplicationEngine engine;
    LanguageManager manager(&engine);
    engine.loadData("import QtQml\nQtObject { property string text: qsTr(\"Hello\") }",
                    QUrl("file:///probe/Probe.qml"));
    QObject *probe = engine.rootObjects().first();
    manager.switchLanguage("en_US");
    QSignalSpy spy(&manager, &LanguageManager::languageChanged);
    manager.switchLanguage("zh_CN");
    QCOMPARE(probe->property("text").toString(), "你好");
    // The file changes on disk: the second switch reads it again and re-evaluates the texts.
    placeCatalogue("probe_b", "zh_CN");
    // Switching to the current code loads the file again and refreshes the bindings, but emits
    // nothing: the count stays at one.
    manager.switchLanguage("zh_CN");
    QCOMPARE(probe->property("text").toString(), "您好");
    QCOMPARE(spy.count(), 1);
}

void LanguageManagerTest::unsupportedCodeIsRefused_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("throughProperty");
    // Codes are not normalised: other letter case, a hyphen or an empty string are refused like an
    // unknown language, and so is a write through the property.
    QTest::newRow("other letter case") << "ZH_CN" << false;
    QTest::newRow("hyphen form") << "zh-CN" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("property write") << "it_IT" << true;
}

void LanguageManagerTest::unsupportedCodeIsRefused()
{
    QFETCH(QString, code);
    QFETCH(bool, throughProperty);
    placeCatalogue("probe_a", "zh_CN");
    // Without an engine the catalogue is still installed application-wide, which is why plain
    // QCoreApplication::translate sees it.
    LanguageManager manager(nullptr);
    manager.switchLanguage("zh_CN");
    QSignalSpy spy(&manager, &LanguageManager::languageChanged);
    QTest::ignoreMessage(QtWarningMsg, qPrintable("不支持的语言: " + code));
    if (throughProperty)
        QVERIFY(manager.setProperty("currentLanguage", code));
    else
        manager.switchLanguage(code);
    QCOMPARE(manager.currentLanguage(), "zh_CN");
    QCOMPARE(spy.count(), 0);
    // The earlier zh_CN catalogue stays installed after the refusal.
    QCOMPARE(QCoreApplication::translate("Probe", "Hello"), "你好");
}

void LanguageManagerTest::missingCatalogueStillChangesCode()
{
    placeCatalogue("probe_a", "zh_CN");
    LanguageManager manager(nullptr);
    manager.switchLanguage("zh_CN");
    QSignalSpy spy(&manager, &LanguageManager::languageChanged);
    QTest::ignoreMessage(QtWarningMsg, qPrintable("加载失败: " + LanguageManager::cataloguePath("ja_JP")));
    // ja_JP is supported but has no catalogue: the code still changes and the signal fires, while
    // texts fall back to their source.
    manager.switchLanguage("ja_JP");
    QCOMPARE(manager.currentLanguage(), "ja_JP");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), "ja_JP");
    QCOMPARE(QCoreApplication::translate("Probe", "Hello"), "Hello");
}

void LanguageManagerTest::withoutEngineCatalogueIsInstalled()
{
    placeCatalogue("probe_b", "zh_TW");
    LanguageManager manager(nullptr);
    manager.switchLanguage("zh_TW");
    QCOMPARE(QCoreApplication::translate("Probe", "Hello"), "您好");
    QCOMPARE(LanguageManager::cataloguePath("zh_TW"),
             QCoreApplication::applicationDirPath() + "/assets/i18n/zh_TW.qm");
}

void LanguageManagerTest::followSystemToCurrentCodeEmitsNothing()
{
    // This test process runs with an en_US system locale (set by the test's environment).
    QCOMPARE(LanguageManager::systemLocaleName(), "en_US");
    // Placed before construction, so the manager, following the en_US system locale on start,
    // installs this probe catalogue under en_US.
    placeCatalogue("probe_a", "en_US");
    LanguageManager manager(nullptr);
    QCOMPARE(manager.currentLanguage(), "en_US");
    QCOMPARE(QCoreApplication::translate("Probe", "Hello"), "你好");
    QSignalSpy spy(&manager, &LanguageManager::languageChanged);
    // Following the system when its code is already current emits nothing. After the ko_KR switch,
    // following it again emits a second signal that carries en_US.
    manager.followSystemLanguage();
    QCOMPARE(spy.count(), 0);
    manager.switchLanguage("ko_KR");
    manager.followSystemLanguage();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), "en_US");
}

int main(int argc, char *argv[])
{
    // Checked before any test machinery starts, so the child run prints only its one line.
    if (argc > 1 && qstrcmp(argv[1], "--resolve-system-language") == 0) {
        QCoreApplication app(argc, argv);
        LanguageManager manager(nullptr);
        std::printf("%s %s", qPrintable(LanguageManager::systemLocaleName()),
                    qPrintable(manager.currentLanguage()));
        return 0;
    }
    // Its own main, instead of QTEST_MAIN, so the flag above can be handled first.
    QCoreApplication app(argc, argv);
    LanguageManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagemanager.moc"
