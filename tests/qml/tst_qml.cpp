// Qt Quick Test runner for the QuorilanSync module. Each run gets its own home and settings folder,
// INI as the default settings format (as the program's start-up sets it) and its own cloud stand-in,
// whose address reaches QML as the context property the shell provides in the program. The device
// manager's bus is the hidapi stand-in, whose devices tests script as `emulatedBus`. The runner
// starts itself again in a throw-away per-user area first: the plugin loader fixes the path of its
// fingerprint list while statics are initialised, before any code of the runner could move it.
#include "EmulatedBus.h"
#include "LanguageManager.h"
#include "QmlTypes.h"
#include "TestSandbox.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <memory>
#include <sys/file.h>

Q_IMPORT_QML_PLUGIN(QuorilanSyncPlugin)

namespace {

QMutex captureMutex;
QStringList captured;
QtMessageHandler previousHandler = nullptr;
bool capturing = false;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&captureMutex);
        captured.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Reached from QML as `testSupport`.
class TestSupport final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cloudBase READ cloudBase CONSTANT)

public:
    TestSupport(const QString &root, const QString &cloudBase) : m_root(root), m_cloudBase(cloudBase) {}

    ~TestSupport() override
    {
        if (m_lockHolder.state() != QProcess::NotRunning) {
            m_lockHolder.kill();
            m_lockHolder.waitForFinished(5000);
        }
    }

    QString cloudBase() const { return m_cloudBase; }

    // Points the user-scope INI path at a new, empty folder and answers where the settings file of
    // every settings object created from now on will be.
    Q_INVOKABLE QString freshSettingsFile()
    {
        const QString dir = QStringLiteral("%1/settings-%2").arg(m_root).arg(++m_settingsRuns);
        QDir().mkpath(dir);
        return settingsFileIn(dir);
    }

    // As freshSettingsFile, but the folder lies below a plain file, so it can be neither made nor written
    // (whoever runs the test, root included).
    Q_INVOKABLE QString unwritableSettingsFile()
    {
        const QString blocker = QStringLiteral("%1/blocker-%2").arg(m_root).arg(++m_settingsRuns);
        QFile file(blocker);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        m_blocker = blocker;
        return settingsFileIn(blocker + QLatin1String("/settings"));
    }

    // The settings file of the last unwritableSettingsFile() can be made and written from now on.
    Q_INVOKABLE bool unblockSettingsFolder() { return QFile::remove(m_blocker); }

    Q_INVOKABLE bool removeFile(const QString &path) { return QFile::remove(path); }

    // Leaves a lock file at `path` as QLockFile writes one, last modified `age` seconds ago, naming
    // `holder`: "thisProcess" (this runner, which holds no lock on it), "liveProcess" (a process of
    // this host that lives until the runner ends and never releases it) or "otherHost" (a process of
    // another machine, which cannot be checked from here). No file system lock is kept on it.
    // "empty" leaves the file empty, as a taker killed before it wrote itself into it does;
    // "emptyTaken" also keeps the file system lock on it that a live taker holds while it writes.
    Q_INVOKABLE bool placeLock(const QString &path, const QString &holder, int age)
    {
        if (holder.startsWith(QLatin1String("empty"))) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                !file.setFileTime(QDateTime::currentDateTime().addSecs(-age),
                                  QFileDevice::FileModificationTime))
                return false;
            if (holder == QLatin1String("empty"))
                return true;
            m_taker.close();
            m_taker.setFileName(path);
            return holder == QLatin1String("emptyTaken") && m_taker.open(QIODevice::ReadOnly) &&
                   ::flock(m_taker.handle(), LOCK_EX | LOCK_NB) == 0;
        }
        const QString probePath = QStringLiteral("%1/probe-%2.lock").arg(m_root).arg(++m_settingsRuns);
        QByteArray content;
        {
            QLockFile probe(probePath);
            if (!probe.lock())
                return false;
            QFile file(probePath);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            content = file.readAll();
        }
        QList<QByteArray> lines = content.split('\n');
        if (lines.size() < 5)
            return false;
        if (holder == QLatin1String("liveProcess")) {
            if (m_lockHolder.state() == QProcess::NotRunning) {
                m_lockHolder.start(QStringLiteral("sleep"), {QStringLiteral("3600")});
                if (!m_lockHolder.waitForStarted())
                    return false;
            }
            const QString exe = QStringLiteral("/proc/%1/exe").arg(m_lockHolder.processId());
            lines[0] = QByteArray::number(m_lockHolder.processId());
            lines[1] = QFileInfo(QFile::symLinkTarget(exe)).fileName().toUtf8();
        } else if (holder == QLatin1String("otherHost")) {
            lines[0] = "4242";
            lines[2] = QSysInfo::machineHostName().toUtf8() + "-elsewhere";
            lines[3] = QByteArray(lines[3].size(), 'e');
            lines[4] = QByteArray(lines[4].size(), 'b');
        } else if (holder != QLatin1String("thisProcess")) {
            return false;
        }
        content = lines.join('\n');
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) &&
               file.write(content) == content.size() &&
               file.setFileTime(QDateTime::currentDateTime().addSecs(-age),
                                QFileDevice::FileModificationTime);
    }

    Q_INVOKABLE bool makeFolder(const QString &path) const { return QDir().mkpath(path); }

    Q_INVOKABLE bool fileExists(const QString &path) const { return QFile::exists(path); }

    // The per-user application data folder as the program reads it; the plugin store lies below it.
    Q_INVOKABLE QString appDataFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }

    Q_INVOKABLE bool removeTree(const QString &path) { return QDir(path).removeRecursively(); }

    // Every file and folder below path, relative to it, sorted.
    Q_INVOKABLE QStringList treeOf(const QString &path) const
    {
        QStringList paths;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next().mid(path.size() + 1);
        paths.sort();
        return paths;
    }

    // Puts exactly these bytes into the file: each character of `latin1` is one byte, so a test can
    // write damaged or foreign-encoded content.
    Q_INVOKABLE bool writeFile(const QString &path, const QString &latin1) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               f.write(latin1.toLatin1()) == latin1.size();
    }

    Q_INVOKABLE QString readFile(const QString &path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // Stores `value` as the map of `group`, as the settings layer converts it: a test's way to put
    // values of types JSON has no word for (byte arrays, dates, rectangles) into the file.
    Q_INVOKABLE bool storeMap(const QString &path, const QString &group, const QVariant &value)
    {
        QSettings file(path, QSettings::IniFormat);
        file.beginGroup(group);
        file.setValue(QStringLiteral("devices"), value.metaType() == QMetaType::fromType<QJSValue>()
                                                     ? value.value<QJSValue>().toVariant()
                                                     : value);
        file.endGroup();
        file.sync();
        return file.status() == QSettings::NoError;
    }

    // The map an instance keeps in `group` of the settings file, as the file on disk holds it now
    // (undefined when it has no such value). Read from a copy: settings objects of one file share
    // changes not yet written, and those must not count.
    Q_INVOKABLE QVariant storedMap(const QString &path, const QString &group)
    {
        const QString copy = QStringLiteral("%1/disk-copy-%2.ini").arg(m_root).arg(++m_copies);
        if (!QFile::copy(path, copy))
            return {};
        QVariant value;
        {
            QSettings file(copy, QSettings::IniFormat);
            file.beginGroup(group);
            value = file.value(QStringLiteral("devices"));
        }
        QFile::remove(copy);
        return value;
    }

    // Creates the QML text as the root object of an engine of its own, reads its property `result`,
    // then destroys object and engine: one run of the program's QML, as far as storage is concerned.
    Q_INVOKABLE QVariant runInFreshEngine(const QString &qml)
    {
        auto engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(engine.get());
        component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/tst_fresh_engine.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            return QStringLiteral("ERROR: ") + component.errorString();
        QVariant result = object->property("result");
        if (result.metaType() == QMetaType::fromType<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        // Through JSON so that the caller's engine gets plain values, not objects of the dead engine.
        const QJsonDocument doc = QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("r"), result}});
        object.reset();
        engine.reset();
        return doc.object().value(QStringLiteral("r")).toVariant();
    }

    Q_INVOKABLE void startCapture()
    {
        QMutexLocker lock(&captureMutex);
        captured.clear();
        if (!capturing) {
            previousHandler = qInstallMessageHandler(captureHandler);
            capturing = true;
        }
    }

    Q_INVOKABLE QStringList stopCapture()
    {
        QMutexLocker lock(&captureMutex);
        if (capturing) {
            qInstallMessageHandler(previousHandler);
            capturing = false;
        }
        return captured;
    }

    // Installs the program's catalogue for `code` (none for the empty code) and has the engine
    // evaluate every translated text again, as a language switch of the program does; the language
    // manager (which finds no catalogue beside the runner) is left alone.
    Q_INVOKABLE bool translateWith(const QString &code)
    {
        QCoreApplication::removeTranslator(&m_translator);
        bool installed = true;
        if (!code.isEmpty()) {
            installed = m_translator.load(QStringLiteral(HALVARUNE_CATALOGUES "/%1.qm").arg(code)) &&
                        QCoreApplication::installTranslator(&m_translator);
        }
        if (m_engine)
            m_engine->retranslate();
        return installed;
    }

    void setEngine(QQmlEngine *engine) { m_engine = engine; }

    Q_INVOKABLE QStringList capturedMessages() const
    {
        QMutexLocker lock(&captureMutex);
        return captured;
    }

private:
    static QString settingsFileIn(const QString &dir)
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
        QSettings probe;
        return probe.fileName();
    }

    QString m_root;
    QString m_cloudBase;
    int m_settingsRuns = 0;
    QString m_blocker;
    int m_copies = 0;
    QProcess m_lockHolder;
    QFile m_taker; // holds the file system lock of an "emptyTaken" lock file while open
    QTranslator m_translator;
    QQmlEngine *m_engine = nullptr;
};

class Setup final : public QObject
{
    Q_OBJECT

public:
    Setup()
    {
        // Before the application object exists, so every path Qt derives from them is ours.
        const QString root = m_home.path();
        for (const char *sub : {"config", "data", "cache", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
        QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~Setup() override { stopCloud(); }

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Halvarune"));
        QCoreApplication::setApplicationName(QStringLiteral("Halvarune"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.8.5"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // As the program's start-up: every request direct.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        startCloud();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Qt 6.4 does not yet look below the resource root where the static module keeps its qmldir.
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_support) {
            m_support = std::make_unique<TestSupport>(m_home.path(), m_cloudBase);
            registerQmlTypes();
            // A language manager without an engine: it switches catalogues (none lie beside the runner)
            // and reports its language as the program's does.
            m_language = std::make_unique<LanguageManager>(nullptr);
        }
        m_support->setEngine(engine);
        // As the shell sets it from the first argument: the main window stays hidden in the tests.
        engine->rootContext()->setContextProperty(QStringLiteral("startMinimized"),
                                                  QStringLiteral("--silent"));
        engine->rootContext()->setContextProperty(QStringLiteral("Language"), m_language.get());
        engine->rootContext()->setContextProperty(QStringLiteral("serviceHostOverride"), m_cloudBase);
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), m_support.get());
        engine->rootContext()->setContextProperty(QStringLiteral("emulatedBus"), &m_bus);
    }

    void cleanupTestCase() { stopCloud(); }

private:
    void startCloud()
    {
        m_cloud = std::make_unique<QProcess>();
        m_cloud->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_cloud->start(QStringLiteral("python3"),
                       {QStringLiteral(HALVARUNE_CLOUDSIM), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--root"), m_home.path(), QStringLiteral("--root"),
                        QStringLiteral(HALVARUNE_CLOUD_FILES), QStringLiteral("--root"),
                        QStringLiteral(HALVARUNE_SAMPLE_PLUGIN_DIR), QStringLiteral("--products"),
                        QStringLiteral(HALVARUNE_CLOUD_PRODUCTS)});
        while (m_cloud->canReadLine() || m_cloud->waitForReadyRead(10000)) {
            if (!m_cloud->canReadLine())
                continue;
            const QByteArray line = m_cloud->readLine().trimmed();
            if (line.startsWith("READY ")) {
                m_cloudBase = QString::fromUtf8(line.mid(6));
                return;
            }
        }
        qFatal("the cloud stand-in did not start");
    }

    void stopCloud()
    {
        if (m_cloud && m_cloud->state() != QProcess::NotRunning) {
            m_cloud->kill();
            m_cloud->waitForFinished(5000);
        }
        m_cloud.reset();
    }

    QTemporaryDir m_home;
    QString m_cloudBase;
    std::unique_ptr<QProcess> m_cloud;
    std::unique_ptr<TestSupport> m_support;
    std::unique_ptr<LanguageManager> m_language;
    EmulatedBus m_bus;
};

int main(int argc, char **argv)
{
    if (const int status = testsandbox::runInSandbox(argv); status >= 0)
        return status;
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "quorilansync", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_qml.moc"
