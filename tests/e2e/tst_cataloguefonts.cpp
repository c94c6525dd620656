#include "CatalogueFonts.h"

#include <QtTest>

// The font check that runs before any screenshot is compared. Run twice: with the machine's fonts,
// where it must find a font for every catalogue (else it fails naming the font to install), and with
// only Debian's DejaVu fonts, where it must name the font the Chinese texts lack.
class CatalogueFontsTest final : public QObject
{
    Q_OBJECT
private slots:
    void verdictFollowsTheInstalledFonts();
};

void CatalogueFontsTest::verdictFollowsTheInstalledFonts()
{
    const QString problem = CatalogueFonts::problem(QStringLiteral(HALVARUNE_CATALOGUES));
    if (qEnvironmentVariableIsSet("CATALOGUE_FONTS_LATIN_ONLY")) {
        QVERIFY2(problem.contains(QLatin1String("zh_CN.ts")), qPrintable(problem));
        QVERIFY2(problem.contains(QLatin1String("fonts-wqy-microhei")), qPrintable(problem));
    } else {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

QTEST_MAIN(CatalogueFontsTest)
#include "tst_cataloguefonts.moc"
