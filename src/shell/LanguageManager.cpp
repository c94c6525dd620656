/*
 * Picks a translation catalogue from a fixed list of codes, loads it from beside the executable
 * into a single translator, and has the engine re-evaluate its bound texts; the constructor starts
 * from the system locale.
 */
#include "LanguageManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QQmlApplicationEngine>

LanguageManager::LanguageManager(QQmlApplicationEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_currentLanguage(QStringLiteral("en_US")),
      m_supportedLanguages({QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW"),
                            QStringLiteral("ja_JP"), QStringLiteral("ko_KR"), QStringLiteral("de_DE"),
                            QStringLiteral("fr_FR"), QStringLiteral("es_ES"), QStringLiteral("ru_RU"),
                            QStringLiteral("ar_SA"), QStringLiteral("pt_PT"), QStringLiteral("ar_AE")})
{
    // m_currentLanguage starts as en_US, so a system that resolves to en_US installs its catalogue
    // without emitting languageChanged.
    followSystemLanguage();
}

QString LanguageManager::currentLanguage() const
{
    return m_currentLanguage;
}

void LanguageManager::setCurrentLanguage(const QString &lang)
{
    switchLanguage(lang);
}

QString LanguageManager::systemLocaleName()
{
    return QLocale::system().name();
}

QString LanguageManager::cataloguePath(const QString &langCode)
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/assets/i18n/") + langCode +
           QLatin1String(".qm");
}

void LanguageManager::switchLanguage(const QString &langCode)
{
    if (!m_supportedLanguages.contains(langCode)) {
        qWarning().noquote() << "不支持的语言:" << langCode;
        return;
    }
    // Removed first so that a failed load leaves no catalogue installed, and texts fall back to
    // their source strings rather than to the previous language.
    QCoreApplication::removeTranslator(&m_translator);
    const QString path = cataloguePath(langCode);
    if (m_translator.load(path))
        QCoreApplication::installTranslator(&m_translator);
    else
        qWarning().noquote() << "加载失败:" << path;
    if (m_engine)
        m_engine->retranslate();
    // The code is recorded even when its catalogue failed to load.
    if (langCode != m_currentLanguage) {
        m_currentLanguage = langCode;
        emit languageChanged(langCode);
    }
}

void LanguageManager::followSystemLanguage()
{
    const QString name = systemLocaleName();
    if (m_supportedLanguages.contains(name)) {
        switchLanguage(name);
        return;
    }
    // With no exact match, the first listed code that shares the two-letter language wins, in list
    // order: zh_HK gives zh_CN, and ar_EG gives ar_SA.
    const QString prefix = name.left(2);
    for (const QString &code : qAsConst(m_supportedLanguages)) {
        if (code.startsWith(prefix)) {
            switchLanguage(code);
            return;
        }
    }
    switchLanguage(QStringLiteral("en_US"));
}
