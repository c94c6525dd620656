#include "PanelPluginLoader.h"

#include "ArchiveUnpacker.h"
#include "LibrarySuffix.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

// Fixed while statics are initialised, before the start-up sets the organisation and application
// names: the list lies in the per-user data folder itself, outside the cache folder, and so
// survives a cache clear.
static const QString g_fingerprintFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                         QStringLiteral("/panel_fingerprints.txt");
static QSet<QString> g_loadedFingerprints;

namespace {

constexpr qint64 kHashChunk = 8 * 1024 * 1024;
const QString kMetaFile = QStringLiteral(".meta.json");
const QString kDefaultArchiveName = QStringLiteral("panel_plugin.zip");

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString archiveName(const QUrl &url)
{
    const QString name = url.fileName(QUrl::FullyDecoded);
    if (!name.isEmpty() && name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return name;
    return kDefaultArchiveName;
}

// SHA-256 of the plugin's smallest library: cheap to take on every cache check.
QString calculateFingerprint(const QString &dirPath)
{
    const QDir dir(dirPath);
    if (!dir.exists())
        return {};
    const QFileInfoList libraries = dir.entryInfoList({QString::fromLatin1(platform::kLibraryNameFilter)},
                                                      QDir::Files, QDir::Size | QDir::Reversed);
    if (libraries.isEmpty())
        return {};
    QFile file(libraries.first().absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kHashChunk, Qt::Uninitialized);
    while (!file.atEnd()) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        // Nothing read before the end means the end never comes (a read error, a file that shrank,
        // a size the file system cannot deliver): no fingerprint rather than a loop for ever.
        if (read <= 0)
            return {};
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

PanelPluginLoader::PanelPluginLoader() : DllLoader(nullptr)
{
    m_manager.setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));

    g_loadedFingerprints.clear();
    QFile file(g_fingerprintFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.isEmpty())
            break; // a read error: keep what was read
        const QString fingerprint = QString::fromUtf8(line).trimmed();
        if (!fingerprint.isEmpty())
            g_loadedFingerprints.insert(fingerprint);
    }
}

PanelPluginLoader::~PanelPluginLoader()
{
    // Replies die with the manager after this body; none of their last signals may reach the loader.
    const QList<QNetworkReply *> replies = m_manager.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
}

void PanelPluginLoader::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void PanelPluginLoader::setPluginSubDir(const QString &subDir)
{
    QString value = QDir::cleanPath(subDir);
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (value.startsWith(QLatin1String("panel/")))
        value.remove(0, 6);
    else if (value == QLatin1String("panel"))
        value.clear();
    value = value.trimmed();
    static const QRegularExpression edgeSlashes(QStringLiteral("^/+|/+$"));
    value.remove(edgeSlashes);

    const QString root = QDir::cleanPath(appDataFolder() + QStringLiteral("/panel"));
    // The plugin directory must lie strictly inside the plugin root: a forced update deletes it
    // recursively, and a plugin directory equal to the root would take every product's plugin along.
    // A value that still climbs after cleaning is refused even when it would come back inside.
    const bool climbs = value == QLatin1String("..") || value.startsWith(QLatin1String("../"));
    if (!value.isEmpty() &&
        (climbs || !QDir::cleanPath(root + QLatin1Char('/') + value).startsWith(root + QLatin1Char('/')))) {
        qWarning() << "pluginSubDir refused, not inside the plugin root:" << subDir;
        value.clear();
    }

    if (value == m_pluginSubDir)
        return;
    m_pluginSubDir = value;
    pluginRoot = root;
    if (value.isEmpty()) {
        pluginDir.clear(); // unset again: downloadPlugin refuses with "pluginSubDir not set"
    } else {
        pluginDir = pluginRoot + QLatin1Char('/') + value;
        QDir().mkpath(pluginDir);
    }
    emit pluginSubDirChanged();
}

void PanelPluginLoader::downloadPlugin(const QString &httpUrl, const QString &version)
{
    if (m_busy) {
        emit logMessage(QStringLiteral("Already downloading"));
        return;
    }
    if (pluginDir.isEmpty()) {
        emit errorOccurred(QStringLiteral("pluginSubDir not set"));
        return;
    }
    const QUrl url(httpUrl, QUrl::TolerantMode);
    if (!url.isValid() || !url.scheme().startsWith(QLatin1String("http"))) {
        emit errorOccurred(QStringLiteral("Invalid URL"));
        return;
    }

    // The newest request decides: one still in flight (the page cleared busy for a retry) is
    // cancelled, and its finish only releases it.
    if (QNetworkReply *replaced = std::exchange(currentReply, nullptr))
        replaced->abort();

    if (QFile::exists(pluginDir + QStringLiteral("/qmldir"))) {
        const QString lastUrl = loadLastUrl();
        const QString lastVersion = loadLastVersion();
        const QString fingerprint = calculateFingerprint(pluginDir);
        // Versions compare as plain strings, as the store has always compared them.
        const bool newerVersion = !version.isEmpty() && !lastVersion.isEmpty() && version > lastVersion;
        if (newerVersion || httpUrl != lastUrl) {
            emit logMessage(QStringLiteral("Force update: version or URL changed"));
            QDir(pluginDir).removeRecursively();
        } else if (!fingerprint.isEmpty() && g_loadedFingerprints.contains(fingerprint)) {
            emit logMessage(QStringLiteral("Cache hit → reuse instantly"));
            setPluginReady(true);
            setBusy(false);
            setProgress(1.0);
            return;
        }
    }

    const QString downloads = appDataFolder() + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    zipPath = downloads + QLatin1Char('/') + archiveName(url);

    emit logMessage(QStringLiteral("Downloading: ") + httpUrl +
                    (version.isEmpty() ? QString() : QStringLiteral(" (v") + version + QLatin1Char(')')));

    setBusy(true);
    setPluginReady(false);
    setProgress(0.0);

    QNetworkReply *reply = m_manager.get(QNetworkRequest(url));
    currentReply = reply;
    if (!version.isEmpty())
        reply->setProperty("requested_version", version);
    connect(reply, &QNetworkReply::finished, this, &PanelPluginLoader::onDownloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &PanelPluginLoader::onDownloadProgress);
}

void PanelPluginLoader::downloadPlugin(const QString &httpUrl)
{
    downloadPlugin(httpUrl, QString());
}

void PanelPluginLoader::onDownloadFinished()
{
    auto *finished = qobject_cast<QNetworkReply *>(sender());
    if (!finished)
        return;
    if (finished != currentReply) {
        finished->deleteLater();
        return;
    }
    QNetworkReply *reply = std::exchange(currentReply, nullptr);

    if (reply->error() != QNetworkReply::NoError) {
        emit errorOccurred(QStringLiteral("Download failed: ") + reply->errorString());
        setBusy(false);
        setProgress(0.0);
        reply->deleteLater();
        return;
    }

    const auto fail = [this, reply] {
        setBusy(false);
        reply->deleteLater();
    };

    QSaveFile archive(zipPath);
    if (!archive.open(QIODevice::WriteOnly)) {
        emit errorOccurred(QStringLiteral("Save failed"));
        return fail();
    }
    archive.write(reply->readAll());
    if (!archive.commit()) {
        emit errorOccurred(QStringLiteral("Commit failed"));
        return fail();
    }

    if (!unzipToRoot(zipPath, pluginRoot))
        return fail();

    if (!QFile::exists(pluginDir + QStringLiteral("/qmldir"))) {
        emit errorOccurred(QStringLiteral("qmldir not found"));
        return fail();
    }

    const QUrl finalUrl = reply->url();
    QString version = reply->property("requested_version").toString();
    if (version.isEmpty())
        version = QUrlQuery(finalUrl).queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded);
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    saveMeta(finalUrl.toString(), version);
    emit logMessage(QStringLiteral("Plugin loaded v") + version);
    setPluginReady(true);
    setBusy(false);
    setProgress(1.0);
    reply->deleteLater();
}

void PanelPluginLoader::onDownloadProgress(qint64 received, qint64 total)
{
    if (sender() != currentReply)
        return; // a replaced transfer changes nothing
    if (total <= 0)
        return;
    // The transfer alone never shows complete: 1.0 waits for the plugin to be ready. The ratio is
    // taken first, so a complete transfer shows exactly 0.99, and capped, so a body that outgrows
    // its announced size cannot show more.
    setProgress(0.99 * qMin(1.0, double(received) / double(total)));
}

void PanelPluginLoader::setProgress(double progress)
{
    const double clamped = progress > 0.0 ? qMin(progress, 1.0) : 0.0;
    if (qFuzzyCompare(m_progress, clamped))
        return;
    m_progress = clamped;
    emit progressChanged();
}

void PanelPluginLoader::setPluginReady(bool ready)
{
    if (ready == m_pluginReady)
        return;
    m_pluginReady = ready;
    if (!ready) {
        emit pluginReadyChanged(pluginDir);
        return;
    }

    preloadDir(pluginDir);

    const QString fingerprint = calculateFingerprint(pluginDir);
    if (!fingerprint.isEmpty() && !g_loadedFingerprints.contains(fingerprint)) {
        g_loadedFingerprints.insert(fingerprint);
        QFile file(g_fingerprintFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const QString &entry : std::as_const(g_loadedFingerprints)) {
                file.write(entry.toUtf8());
                file.write("\n");
            }
        }
    }
    emit pluginReadyChanged(pluginDir);
}

void PanelPluginLoader::saveMeta(const QString &url, const QString &version)
{
    QJsonObject meta;
    meta.insert(QStringLiteral("last_url"), url);
    meta.insert(QStringLiteral("last_version"), version.isEmpty() ? QStringLiteral("unknown") : version);
    QFile file(pluginDir + QLatin1Char('/') + kMetaFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(meta).toJson(QJsonDocument::Compact));
}

static QString metaMember(const QString &pluginDir, const QString &key)
{
    QFile file(pluginDir + QLatin1Char('/') + kMetaFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
}

QString PanelPluginLoader::loadLastUrl() const
{
    return metaMember(pluginDir, QStringLiteral("last_url"));
}

QString PanelPluginLoader::loadLastVersion() const
{
    return metaMember(pluginDir, QStringLiteral("last_version"));
}

bool PanelPluginLoader::unzipToRoot(const QString &archivePath, const QString &destDir)
{
    const platform::UnpackResult result = platform::unpackArchive(archivePath, destDir, kUnzipTimeoutMs);
    switch (result.status) {
    case platform::UnpackResult::Ok:
        return true;
    case platform::UnpackResult::TimedOut:
        emit errorOccurred(QStringLiteral("Unzip timeout"));
        return false;
    case platform::UnpackResult::Failed:
        break;
    }
    emit errorOccurred(QStringLiteral("Unzip failed: ") + result.error);
    return false;
}
