#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <memory>

// The settings file behind one DeviceKVStorage: what the settings layer can read of the storage's map,
// with whatever it could not, and whether writing it fails.
//
// It opens the file as soon as it exists, before the storage's settings object does, and keeps it open:
// a settings object that finds the file unparsable on opening would otherwise use no group at all and
// read and write the other storage's key. A file saved as UTF-16 or UTF-32 is rewritten as UTF-8 first,
// since the settings layer reads nothing of it otherwise.
class StorageFile : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)

public:
    explicit StorageFile(QObject *parent = nullptr);
    ~StorageFile() override;

    QString fileName() const { return m_fileName; }

    // The records stored under `group` as far as they can be read ("records": name -> record, every field
    // a value JSON can carry; a record that is not a map is kept as stored) and, per cause, a sentence
    // on what could not ("problems": cause -> text). Reads the file, writes nothing.
    Q_INVOKABLE QVariantMap load(const QString &group) const;

    // Empty while the file takes writes; else why not. Retries what earlier writes left pending.
    Q_INVOKABLE QString writeProblem() const;

    void classBegin() override {}
    void componentComplete() override;

signals:
    // Every object of the storage exists and is complete, but no completion handler has run yet.
    void completed();

private:
    QString convertEncoding();

    std::unique_ptr<QSettings> m_settings;
    QString m_fileName;
    QSettings::Status m_openStatus = QSettings::NoError;
    QString m_encodingProblem;
};
