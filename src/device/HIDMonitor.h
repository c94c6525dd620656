#pragma once

#include "DevicePath.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>

class QThread;

// Bus-scan worker: runs on the scan thread and reports paths of our devices as they come and go.
class HIDThread : public QObject
{
    Q_OBJECT
public:
    HIDThread();
    ~HIDThread() override;

    // Stop request from the GUI thread; does not wait for the loop to end.
    void quiteThread();

    static constexpr int kScanIntervalMs = 500;
    static constexpr unsigned short kVendorId = 0x8888;
    static constexpr unsigned short kProductId = 0x171E;

signals:
    void finshed();
    void addHIDDevice(const QString &path);
    void removeHIDDevice(const QString &path);

public slots:
    void WorkTask();

private:
    void scan();

    QMutex m_mutex;
    QWaitCondition m_wait;
    std::atomic<bool> m_running{true};
    // Nodes in order of first sight, each path at most once; touched by the scan thread only.
    QList<DevicePath::Identity> m_known;
};

// Owns the bus scan and forwards its reports to the GUI thread as `add` and `remove`.
class HIDMonitor : public QObject
{
    Q_OBJECT
public:
    HIDMonitor();
    ~HIDMonitor() override;

signals:
    void add(const QString &path);
    void remove(const QString &path);

protected:
    // A worker and its thread are released on the GUI thread once the thread has finished, after every
    // signal the worker queued before that, so a queued signal's sender is still alive when it is
    // delivered. The thread object lives on the GUI thread, so this also works once the owner is gone.
    // Threads still running when the application object goes are waited for and released then.
    static void releaseWhenFinished(QThread *thread, QObject *worker);

private:
    HIDThread *m_worker;
};
