#pragma once

// Shared by the panel tests: a throw-away per-user area for the whole process, archives made to
// order, a log recorder and the paths of the plugin store.

#include "TestSandbox.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace paneltest {

using testsandbox::runInSandbox;
using testsandbox::sandboxRoot;

// XDG_DATA_HOME of the sandbox: the per-user data folder the program starts with.
inline QString dataHome()
{
    return sandboxRoot() + QStringLiteral("/data");
}

// As the program's start-up: application names set, every request direct.
inline void setUpApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvarune"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvarune"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

template <typename Test> int runTest(int argc, char **argv)
{
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// main() of a panel test: the sandboxed run, the application set up as the program does it, then
// every test object in turn.
template <typename Application, typename... Tests> int runTests(int argc, char **argv)
{
    if (const int status = runInSandbox(argv); status >= 0)
        return status;
    Application app(argc, argv);
    setUpApplication();
    int status = 0;
    ((status |= runTest<Tests>(argc, argv)), ...);
    return status;
}

inline QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

inline QString pluginRoot()
{
    return appDataFolder() + QStringLiteral("/panel");
}

inline QString fingerprintFile()
{
    return dataHome() + QStringLiteral("/panel_fingerprints.txt");
}

inline QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Entries: {"name", "data"} or {"name", "file"} (a copy) for a file, {"name", "link"} for a symbolic link.
// compressed false: entries stored as they are.
inline bool makeZip(const QString &path, const QJsonArray &entries, bool compressed = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess python;
    QStringList arguments{QStringLiteral(MAKEZIP), path};
    if (!compressed)
        arguments << QStringLiteral("--store");
    python.start(QStringLiteral("python3"), arguments);
    python.write(QJsonDocument(entries).toJson());
    python.closeWriteChannel();
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

inline QJsonObject fileEntry(const QString &name, const QString &data)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("data"), data}};
}

inline QJsonObject copyEntry(const QString &name, const QString &sourcePath)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("file"), sourcePath}};
}

inline QJsonObject linkEntry(const QString &name, const QString &target)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("link"), target}};
}

// Every file and folder below root, as paths relative to it.
inline QStringList treeOf(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next().mid(root.size() + 1);
    paths.sort();
    return paths;
}

// Records the log lines written while it lives (they still reach the normal output).
class LogRecorder
{
public:
    LogRecorder() { s_previous = qInstallMessageHandler(&LogRecorder::handle), s_lines().clear(); }
    ~LogRecorder() { qInstallMessageHandler(s_previous); }
    QStringList lines(const QString &prefix = {}) const
    {
        QStringList matching;
        for (const QString &line : s_lines())
            if (line.startsWith(prefix))
                matching << line;
        return matching;
    }

private:
    static QStringList &s_lines()
    {
        static QStringList lines;
        return lines;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines() << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace paneltest
