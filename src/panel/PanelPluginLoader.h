/*
 * Declares the QML-facing plugin loader. Its four properties each notify through their own signal,
 * and downloadPlugin starts either the cache check or a download. The two private slots follow the
 * one network reply the loader tracks. Only busy can be written from outside; readiness and
 * progress change through private setters.
 */
#pragma once

#include "DllLoader.h"

#include <QNetworkAccessManager>
#include <QString>

class QNetworkReply;

// Obtains the panel plugin of one device model: reuses the unpacked plugin when nothing changed,
// otherwise downloads, unpacks and checks it; then preloads its libraries and reports it ready.
class PanelPluginLoader : public DllLoader
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool pluginReady READ pluginReady NOTIFY pluginReadyChanged)
    Q_PROPERTY(QString pluginSubDir READ pluginSubDir WRITE setPluginSubDir NOTIFY pluginSubDirChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
public:
    PanelPluginLoader();
    ~PanelPluginLoader() override;

    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    bool pluginReady() const { return m_pluginReady; }
    QString pluginSubDir() const { return m_pluginSubDir; }
    void setPluginSubDir(const QString &subDir);
    double progress() const { return m_progress; }

    // Does nothing while busy and fails while pluginSubDir is unset. A non-empty version greater
    // than the stored one, compared as plain strings, or a different URL forces a fresh download.
    Q_INVOKABLE void downloadPlugin(const QString &httpUrl, const QString &version);
    Q_INVOKABLE void downloadPlugin(const QString &httpUrl);

    // Unpacking waits this long before it gives up.
    static constexpr int kUnzipTimeoutMs = 60000;

signals:
    void busyChanged();
    void pluginReadyChanged(const QString &pluginDir);
    void pluginSubDirChanged();
    void progressChanged();
    void logMessage(const QString &msg);
    void errorOccurred(const QString &msg);

private slots:
    void onDownloadFinished();
    void onDownloadProgress(qint64 received, qint64 total);

private:
    void setProgress(double progress);
    void setPluginReady(bool ready);
    void saveMeta(const QString &url, const QString &version);
    QString loadLastUrl() const;
    QString loadLastVersion() const;
    bool unzipToRoot(const QString &zipPath, const QString &destDir);

    QNetworkAccessManager m_manager;
    // Only this reply may change state; any other finished reply is just deleted.
    QNetworkReply *currentReply = nullptr;
    QString zipPath;
    QString pluginRoot;
    // Empty until setPluginSubDir accepts a subdirectory strictly inside pluginRoot.
    QString pluginDir;
    bool m_busy = false;
    bool m_pluginReady = false;
    QString m_pluginSubDir;
    // Kept within 0 to 1; the transfer alone shows at most 0.99.
    double m_progress = 0.0;
};
