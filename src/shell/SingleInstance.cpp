/*
 * Decides at start-up whether this process is the first one. The first process holds a
 * shared-memory segment and serves a local socket named under the temporary folder. A later
 * process connects to that socket, writes its arguments as a JSON array and leaves, and the first
 * process emits those arguments as newInstanceDetected.
 */
#include "SingleInstance.h"

#include "InstanceGuard.h"

#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent), m_sharedMemory(new QSharedMemory(sharedMemoryKey(), this))
{}

SingleInstance::~SingleInstance()
{
    if (m_sharedMemory->isAttached())
        m_sharedMemory->detach();
    if (m_server)
        m_server->close();
}

QString SingleInstance::sharedMemoryKey()
{
    return QString::fromLatin1("Njhtbmnys_LusawrYsehredu_Yvz_4805");
}

QString SingleInstance::serverName()
{
    return QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1("Vsudrchyc_PSS_Gbplcl_3872");
}

bool SingleInstance::isAlreadyRunning()
{
    // Creating the segment succeeds only where no segment with this key exists; it stays attached
    // until the destructor detaches it.
    if (m_sharedMemory->create(1, QSharedMemory::ReadWrite))
        return false;
    if (m_sharedMemory->error() == QSharedMemory::AlreadyExists) {
        // A holder that crashed leaves its segment behind; only a live one means another instance.
        if (!InstanceGuard::releaseStaleSegment(sharedMemoryKey()))
            return true;
        return !m_sharedMemory->create(1, QSharedMemory::ReadWrite);
    }
    // On any other error, detach whatever is attached and try once more; a running instance is
    // reported only if that second create fails too.
    m_sharedMemory->detach();
    return !m_sharedMemory->create(1, QSharedMemory::ReadWrite);
}

void SingleInstance::startListening()
{
    m_server = new QLocalServer(this);
    const QString name = serverName();
    // Clears a socket file that an earlier server left behind, since listen would otherwise find
    // the name in use.
    QLocalServer::removeServer(name);
    InstanceGuard::restrictToUser(*m_server);
    if (!m_server->listen(name)) {
        qWarning().noquote() << "SingleInstance: 无法启动本地服务器" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readHandOver);
}

void SingleInstance::readHandOver()
{
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // Blocks the GUI thread for up to three seconds waiting for the sender's bytes; a client that
    // sends nothing is dropped without a signal.
    if (!socket->waitForReadyRead(3000)) {
        socket->deleteLater();
        return;
    }
    const QByteArray message = socket->readAll();
    QStringList arguments;
    // Empty, malformed or non-array data still emits, with no arguments; items that are not
    // strings become empty strings.
    if (!message.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(message, &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            const QJsonArray array = document.array();
            for (const QJsonValue &value : array)
                arguments.append(value.toString());
        }
    }
    emit newInstanceDetected(arguments);
    socket->deleteLater();
}

bool sendArgumentsToRunningInstance(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(2000))
        return false;
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    socket.write(message);
    socket.flush();
    socket.waitForBytesWritten(2000);
    return true;
}
