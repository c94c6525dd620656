#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QLibrary;

// Loads every native library of a directory into the process and keeps a handle to each. Handles
// never unload: a plugin's QML types live in these libraries and must outlive every page using them.
class DllLoader : public QObject
{
    Q_OBJECT
public:
    explicit DllLoader(QObject *parent = nullptr);
    ~DllLoader() override;

    Q_INVOKABLE void preloadDir(const QString &dirPath);
    Q_INVOKABLE void clearPreloadedDlls();

signals:
    void dllLoaded(const QString &filePath);
    void dllLoadFailed(const QString &filePath, const QString &error);

private:
    void dropHandles();

    QList<QLibrary *> m_libraries;
};
