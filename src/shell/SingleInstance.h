#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;
class QSharedMemory;

// One instance per user: the first process holds a 1-byte shared-memory segment for its whole life
// and serves a local socket; a later process hands its arguments over that socket and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    bool isAlreadyRunning();
    void startListening();

    static QString sharedMemoryKey();
    static QString serverName();

signals:
    void newInstanceDetected(const QStringList &arguments);

private:
    void readHandOver();

    QSharedMemory *m_sharedMemory;
    QLocalServer *m_server = nullptr;
};

// Sends `arguments` to the running instance as one compact JSON array; true once connected.
bool sendArgumentsToRunningInstance(const QStringList &arguments);
