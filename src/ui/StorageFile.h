#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

// The settings file behind one DeviceKVStorage: the per-user INI file of the settings layer (QSettings,
// with the process's organisation and application names), one group per storage holding the key
// "devices".
//
// Reading is the settings layer's, plus what it gives up on: a map whose encoding breaks at some entry
// (the settings layer drops the whole map), and a file saved as UTF-16 or UTF-32 (rewritten as UTF-8).
// Writing leaves the file as it was or replaced whole: the settings layer's own save replaces the file
// even when writing the new one failed part-way (a full disk), so the new file is made by the settings
// layer as a scratch file, read back from disk, and only then put in place. Writers take turns by the
// settings layer's lock file, which is kept for as long as the process holding it lives; one whose
// holder is gone (also one naming this process while it holds none), or cannot be checked from this
// host and is older than any write takes, is taken over.
class StorageFile : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit StorageFile(QObject *parent = nullptr);

    // The records stored under `group` as far as they can be read ("records": name -> record, every field
    // a value JSON can carry; an entry that is not a map is kept as stored) and, per cause, a sentence
    // on what could not be read ("problems": cause -> text). Writes nothing.
    Q_INVOKABLE QVariantMap load(const QString &group) const;

    // Replaces the map of `group`, keeping everything else the file holds. Answers "problem": empty on
    // success, else why the file was left as it was and what becomes of the changes; "lockBusy": only
    // another writer's lock stood in the way. Waits for that lock a moment at most, a little longer
    // when `last` (the storage's final write, which nothing tries again).
    Q_INVOKABLE QVariantMap store(const QString &group, const QVariant &map, bool last = false) const;

    void classBegin() override {}
    void componentComplete() override;

signals:
    // Every object of the storage exists and is complete, and no completion handler has run yet.
    void completed();

private:
    QString convertEncoding() const;
    void removeLeftovers() const;

    QString m_fileName;
    QSettings::Status m_openStatus = QSettings::NoError;
    QString m_encodingProblem;
};
