#pragma once

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QTimer>

// Size and clearing of the program's per-user data: the organisation folder above the application
// data folder, which holds the settings file and the plugin store.
class CacheManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cacheSize READ cacheSize NOTIFY cacheSizeChanged)
public:
    explicit CacheManager(QObject *parent = nullptr)
        : QObject(parent), m_cacheSize(QStringLiteral("计算中..."))
    {
        updateCacheSize();
        m_timer.setInterval(8000);
        connect(&m_timer, &QTimer::timeout, this, &CacheManager::updateCacheSize);
        m_timer.start();
    }

    QString cacheSize() const { return m_cacheSize; }

    Q_INVOKABLE bool clearCache()
    {
        QDir dir(cacheFolder());
        if (dir.exists() && !dir.removeRecursively())
            return false;
        QDir().mkpath(cacheFolder());
        updateCacheSize();
        return true;
    }

    Q_INVOKABLE void refreshCacheSize() { updateCacheSize(); }

    void updateCacheSize()
    {
        const QString folder = cacheFolder();
        if (!QDir(folder).exists())
            m_cacheSize = QStringLiteral("0 B");
        else
            m_cacheSize = sizeText(dirSize(folder));
        emit cacheSizeChanged();
    }

    static qint64 dirSize(const QString &folder)
    {
        QSet<QString> visited;
        return dirSize(folder, visited);
    }

    // "<application data>/..", resolved by name: on this platform the file system would not resolve
    // ".." below a folder that does not exist yet, nor remove a path that ends in it.
    static QString cacheFolder()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return QDir::cleanPath(QDir(appData).absolutePath() + QLatin1String("/.."));
    }

    static QString sizeText(qint64 bytes)
    {
        if (bytes < 1024)
            return QStringLiteral("%1 B").arg(bytes);
        if (bytes < 1048576)
            return QString::number(bytes * (1.0 / 1024), 'f', 1) + QLatin1String(" KB");
        if (bytes < 1073741824)
            return QString::number(bytes * (1.0 / 1048576), 'f', 1) + QLatin1String(" MB");
        return QString::number(bytes * (1.0 / 1073741824), 'f', 2) + QLatin1String(" GB");
    }

signals:
    void cacheSizeChanged();

private:
    // Links are followed, but each real folder is counted once: a link back into its own tree would
    // otherwise make the walk endless.
    static qint64 dirSize(const QString &folder, QSet<QString> &visited)
    {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty() || visited.contains(real))
            return 0;
        visited.insert(real);
        const QDir dir(folder);
        qint64 total = 0;
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
        for (const QFileInfo &file : files)
            total += file.size();
        const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &sub : folders)
            total += dirSize(sub.absoluteFilePath(), visited);
        return total;
    }

    QString m_cacheSize;
    QTimer m_timer{this};
};
