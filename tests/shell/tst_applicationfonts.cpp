/*
 * Tests that registerApplicationFonts registers the font files of a folder and returns their
 * family names. Each data row builds an assets/font folder inside a temporary directory, either
 * from Debian font files or from bytes that are no font. It then compares the sorted result with
 * the expected families and checks that QFontDatabase lists each one. cleanup clears every
 * application font after each test function, so no row sees an earlier row's families.
 */
#include "ApplicationFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// Runs with a font configuration that knows no system font (CMake sets FONTCONFIG_FILE), so every
// family the application can use is one this folder registered.
class ApplicationFontsTest final : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void registersShippedFonts_data();
    void registersShippedFonts();
    void textsAskingForTheShippedFamilyGetIt();

private:
    static QString debianFont(const QString &name) { return QStringLiteral(DEBIAN_FONTS "/") + name; }
};

// Runs after every data row and every test function, so the check before registering in
// textsAskingForTheShippedFamilyGetIt can rely on no DejaVu family being known.
void ApplicationFontsTest::cleanup()
{
    QFontDatabase::removeAllApplicationFonts();
}

void ApplicationFontsTest::registersShippedFonts_data()
{
    // files: "<name in assets/font>=<Debian font file>", or "<name>=" for a file of bytes that are no font.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("families");
    // With no files the folder is never created, and an absent folder must yield an empty list.
    QTest::newRow("no font folder") << QStringList() << QStringList();
    QTest::newRow("one TrueType file")
        << QStringList{"Sans.ttf=DejaVuSans.ttf"} << QStringList{"DejaVu Sans"};
    // LICENSE.txt holds a real font's bytes, so leaving out "DejaVu Sans Mono" shows that files
    // are picked by suffix, not by content.
    QTest::newRow("every font file, other files passed over")
        << QStringList{"a.ttf=DejaVuSans.ttf", "b.ttf=DejaVuSerif.ttf", "LICENSE.txt=DejaVuSansMono.ttf"}
        << QStringList{"DejaVu Sans", "DejaVu Serif"};
    QTest::newRow("upper-case suffix")
        << QStringList{"SANS.TTF=DejaVuSans.ttf"} << QStringList{"DejaVu Sans"};
    QTest::newRow("a broken font file beside a good one")
        << QStringList{"broken.ttf=", "good.ttf=DejaVuSansMono.ttf"} << QStringList{"DejaVu Sans Mono"};
}

void ApplicationFontsTest::registersShippedFonts()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, families);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("assets/font");
    if (!files.isEmpty())
        QVERIFY(QDir().mkpath(folder));
    for (const QString &file : files) {
        const QString name = file.section('=', 0, 0), source = file.section('=', 1);
        if (source.isEmpty()) {
            QFile broken(folder + '/' + name);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // 4096 bytes of a single repeated value form no font, and registering the good file
            // beside it must still succeed.
            broken.write(QByteArray(4096, '\x5a'));
        } else {
            QVERIFY2(QFile::copy(debianFont(source), folder + '/' + name), qPrintable(debianFont(source)));
        }
    }

    QStringList registered = registerApplicationFonts(folder);
    // Sorted because this test does not check the order of registration; each row lists its
    // families already sorted.
    registered.sort();
    QCOMPARE(registered, families);
    for (const QString &family : families)
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family));
}

void ApplicationFontsTest::textsAskingForTheShippedFamilyGetIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("assets/font");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(debianFont("DejaVuSans.ttf"), folder + "/sans.ttf"));
    QVERIFY(QFile::copy(debianFont("DejaVuSerif.ttf"), folder + "/serif.ttf"));
    QVERIFY(!QFontDatabase::families().contains("DejaVu Serif"));
    registerApplicationFonts(folder);
    // QFontInfo reports the family the font actually resolved to, so a match shows the registered
    // file was chosen and not a substitute.
    for (const QString family : {"DejaVu Serif", "DejaVu Sans"})
        QCOMPARE(QFontInfo(QFont(family)).family(), family);
}

QTEST_MAIN(ApplicationFontsTest)
#include "tst_applicationfonts.moc"
