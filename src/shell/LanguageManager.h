#pragma once

#include <QObject>
#include <QStringList>
#include <QTranslator>

class QQmlApplicationEngine;

// Chooses the translation catalogue, installs it and has the QML engine re-evaluate its texts.
class LanguageManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentLanguage READ currentLanguage WRITE setCurrentLanguage NOTIFY languageChanged)
public:
    explicit LanguageManager(QQmlApplicationEngine *engine, QObject *parent = nullptr);

    QString currentLanguage() const;
    Q_INVOKABLE void switchLanguage(const QString &langCode);
    Q_INVOKABLE void followSystemLanguage();

    // The system locale as "language_TERRITORY", the name that followSystemLanguage resolves.
    static QString systemLocaleName();
    // The catalogue file of a code, beside the executable.
    static QString cataloguePath(const QString &langCode);

public slots:
    void setCurrentLanguage(const QString &lang);

signals:
    void languageChanged(const QString &langCode);

private:
    QTranslator m_translator;
    QQmlApplicationEngine *m_engine;
    QString m_currentLanguage;
    QStringList m_supportedLanguages;
};
