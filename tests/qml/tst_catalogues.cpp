// Every translatable text of the QML module has a finished translation in every catalogue, so a page
// cannot ship a text that stays English (or empty) in Chinese.
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Entry
{
    QString translation;
    bool finished = false;
};

// (context, source) -> translation, as a .ts file holds them.
QHash<QPair<QString, QString>, Entry> readCatalogue(const QString &path, QString *error)
{
    QHash<QPair<QString, QString>, Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return entries;
    }
    QXmlStreamReader xml(&file);
    // context and source carry over between elements, so each translation is keyed by the latest
    // context name and message source read before it; this relies on the .ts order of a context's
    // name, then each message's source ahead of its translation.
    QString context, source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // Any type attribute on the translation element leaves the entry unfinished; only a
            // translation with no type counts as finished.
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            Entry entry;
            entry.translation = xml.readElementText();
            entry.finished = type.isEmpty();
            // A repeated (context, source) pair replaces the earlier entry.
            entries.insert({context, source}, entry);
        }
    }
    // On a parse error the entries read so far are still returned, and the error text tells the
    // caller not to trust them.
    if (xml.hasError())
        *error = xml.errorString();
    return entries;
}

} // namespace

class CataloguesTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyTextIsTranslated_data();
    void everyTextIsTranslated();

private:
    QTemporaryDir m_dir;
    QHash<QPair<QString, QString>, Entry> m_moduleTexts;
};

void CataloguesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Qt's own extractor reads the module, so the test sees exactly the texts the program translates.
    const QString extracted = m_dir.filePath(QStringLiteral("module.ts"));
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(HALVARUNE_SOURCE_DIR));
    lupdate.start(QStringLiteral(HALVARUNE_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("-extensions"), QStringLiteral("qml,js"), QStringLiteral("qml"),
                   QStringLiteral("-ts"), extracted});
    // A run that takes longer than 60 seconds fails the whole test case.
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());
    QString error;
    m_moduleTexts = readCatalogue(extracted, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An extraction that found nothing would make every catalogue pass, so one text the module is
    // known to have must be present.
    QVERIFY(m_moduleTexts.contains({QStringLiteral("Main"), QStringLiteral("Title")}));
}

void CataloguesTest::everyTextIsTranslated_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("English") << QStringLiteral("en_US");
    QTest::newRow("Chinese") << QStringLiteral("zh_CN");
}

void CataloguesTest::everyTextIsTranslated()
{
    QFETCH(QString, catalogue);
    QString error;
    const auto entries =
        readCatalogue(QStringLiteral(HALVARUNE_SOURCE_DIR "/assets/i18n/%1.ts").arg(catalogue), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList missing;
    for (auto it = m_moduleTexts.cbegin(); it != m_moduleTexts.cend(); ++it) {
        // A text the catalogue lacks yields a default Entry, which is unfinished, so it is
        // reported as missing too.
        const Entry entry = entries.value(it.key());
        // A finished but empty translation also counts as missing, since it would show an empty
        // text.
        if (!entry.finished || entry.translation.isEmpty())
            missing.append(it.key().first + QLatin1String("::") + it.key().second);
    }
    // Hash order varies from run to run; sorting keeps the failure message the same each time.
    missing.sort();
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("untranslated in %1 (scripts/catalogues, then translate): %2")
                            .arg(catalogue, missing.join(QLatin1String(", ")))));
}

QTEST_GUILESS_MAIN(CataloguesTest)
#include "tst_catalogues.moc"
