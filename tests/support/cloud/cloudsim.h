#pragma once

// Runs the local cloud stand-in (cloudsim.py) for one test: its own process on its own free port,
// stopped again when the object goes, also when the test fails.

#include "testservers.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class CloudSim
{
public:
    CloudSim() = default;
    CloudSim(const CloudSim &) = delete;
    CloudSim &operator=(const CloudSim &) = delete;
    ~CloudSim() { stop(); }

    // Serves the files below root on /files/; false when the service did not come up within 15 s.
    bool start(const QString &root) { return start(QStringList{root}); }
    // The same with files looked up in each root in turn and, when given, a product table file.
    bool start(const QStringList &roots, const QString &productsFile = {})
    {
        stop();
        QStringList arguments{QStringLiteral(HALVARUNE_CLOUDSIM), QStringLiteral("--port"),
                              QStringLiteral("0")};
        for (const QString &root : roots)
            arguments << QStringLiteral("--root") << root;
        if (!productsFile.isEmpty())
            arguments << QStringLiteral("--products") << productsFile;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments(arguments);
        testservers::endWithTest(m_process);
        m_process.start();
        if (!m_process.waitForStarted(15000))
            return false;
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_process.waitForReadyRead(15000))
                return false;
            line += m_process.readAllStandardOutput();
        }
        line = line.left(line.indexOf('\n')).trimmed();
        if (!line.startsWith("READY "))
            return false;
        m_base = QString::fromUtf8(line.mid(6));
        return true;
    }

    // Ends the service at once; transfers still open end with an error on the client side.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(15000);
        }
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    QString base() const { return m_base; }
    QString url(const QString &path) const { return m_base + path; }

    // Every request served so far (method, path, query, headers, body, time), oldest first.
    QJsonArray log() { return QJsonDocument::fromJson(call("GET", QStringLiteral("/__log"))).array(); }
    int requestCount(const QString &path)
    {
        int count = 0;
        for (const auto &entry : log())
            count += entry.toObject().value(QStringLiteral("path")).toString() == path ? 1 : 0;
        return count;
    }
    void reset() { call("POST", QStringLiteral("/__reset")); }
    // Replaces the product table: {"<uuid>": record, ...}; "{base}" in a record is this service's address.
    void setProducts(const QJsonObject &table)
    {
        call("POST", QStringLiteral("/__products"), QJsonDocument(table).toJson(QJsonDocument::Compact));
    }
    // The next requests to path (without query) get these answers in turn, e.g. {{"hang", 1}}.
    void control(const QString &path, const QJsonArray &answers)
    {
        call("POST", QStringLiteral("/__control"),
             QJsonDocument(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("answers"), answers}})
                 .toJson(QJsonDocument::Compact));
    }

private:
    QByteArray call(const QByteArray &verb, const QString &path, const QByteArray &body = {})
    {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        return answer;
    }

    QProcess m_process;
    QString m_base;
};
