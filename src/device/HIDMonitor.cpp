#include "HIDMonitor.h"

#include "DevicePath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QList>
#include <QMutexLocker>
#include <QThread>

#include <hidapi/hidapi.h>

#include <algorithm>

namespace {

// Worker threads not yet released. Their release is queued to the GUI thread's event loop, which runs
// no more once the program is quitting; a thread still ending then would log into a logger that the
// process's own teardown has already taken down. The application object's destructor lets them end.
struct Unreleased
{
    QThread *thread;
    QObject *worker;
};
QMutex g_unreleasedMutex;
QList<Unreleased> g_unreleased;
bool g_releaseAtExit = false;
// A stop request is seen after at most one scan period and one scan, or one read time-out.
constexpr unsigned long kExitWaitMs = 2000;

void releaseAtExit()
{
    QList<Unreleased> left;
    {
        QMutexLocker lock(&g_unreleasedMutex);
        left.swap(g_unreleased);
        g_releaseAtExit = false;
    }
    for (const Unreleased &u : left) {
        // One that does not end in time is left to the process's end rather than freed under it.
        if (u.thread->wait(kExitWaitMs)) {
            delete u.worker;
            delete u.thread;
        }
    }
}

} // namespace

HIDThread::HIDThread()
{
    qDebug() << "HIDThread";
}

HIDThread::~HIDThread()
{
    qDebug() << "~HIDThread";
}

void HIDThread::quiteThread()
{
    qDebug() << "quiteThread";
    m_running.store(false);
    m_wait.wakeAll();
}

void HIDThread::WorkTask()
{
    qDebug() << "WorkTask";
    for (;;) {
        QMutexLocker lock(&m_mutex);
        m_wait.wait(&m_mutex, kScanIntervalMs);
        if (!m_running.load()) {
            lock.unlock();
            qDebug() << "WorkTask"
                     << "HIDThread run end";
            emit finshed();
            return;
        }
        scan();
    }
}

void HIDThread::scan()
{
    hid_device_info *nodes = hid_enumerate(kVendorId, kProductId);

    // Every node counts: a device with several interfaces is several paths, each opened on its own.
    QList<DevicePath::Identity> present;
    for (hid_device_info *node = nodes; node; node = node->next) {
        const DevicePath::Identity found =
            DevicePath::identify(QByteArray(node->path), node->vendor_id, node->product_id);
        // Gone or taken by another device since the enumeration: this scan does not see it.
        if (!found.ours)
            continue;
        present.append(found);
        if (m_known.contains(found))
            continue;
        // A known path with a new sequence number left and came back since the last scan (a quick
        // replug, a reset): its read worker's handle is dead, so it is dropped and opened anew.
        const auto same =
            std::find_if(m_known.begin(), m_known.end(),
                         [&found](const DevicePath::Identity &k) { return k.path == found.path; });
        if (same != m_known.end()) {
            m_known.erase(same);
            emit removeHIDDevice(found.path);
        }
        m_known.append(found);
        emit addHIDDevice(found.path);
    }
    // Newest first, so the GUI thread drops devices in the reverse order of their arrival.
    for (qsizetype i = m_known.size() - 1; i >= 0; --i) {
        if (!present.contains(m_known.at(i))) {
            const QString path = m_known.takeAt(i).path;
            emit removeHIDDevice(path);
        }
    }

    hid_free_enumeration(nodes);
}

HIDMonitor::HIDMonitor()
{
    qDebug() << "HIDMonitor";
    auto *thread = new QThread;
    m_worker = new HIDThread;
    m_worker->moveToThread(thread);

    connect(thread, &QThread::started, m_worker, &HIDThread::WorkTask);
    releaseWhenFinished(thread, m_worker);
    // Quit from the worker's own thread: a quit queued to the GUI thread would never run while the
    // GUI thread waits for this thread.
    connect(m_worker, &HIDThread::finshed, thread, &QThread::quit, Qt::DirectConnection);
    connect(m_worker, &HIDThread::addHIDDevice, this, &HIDMonitor::add, Qt::QueuedConnection);
    connect(m_worker, &HIDThread::removeHIDDevice, this, &HIDMonitor::remove, Qt::QueuedConnection);

    thread->start(QThread::InheritPriority);
}

HIDMonitor::~HIDMonitor()
{
    qDebug() << "~HIDMonitor";
    // The worker stays alive until its loop has seen this; reports it queues meanwhile die with us.
    m_worker->quiteThread();
}

void HIDMonitor::releaseWhenFinished(QThread *thread, QObject *worker)
{
    {
        QMutexLocker lock(&g_unreleasedMutex);
        g_unreleased.append({thread, worker});
        if (!g_releaseAtExit) {
            g_releaseAtExit = true;
            qAddPostRoutine(releaseAtExit);
        }
    }
    connect(
        thread, &QThread::finished, thread,
        [thread, worker] {
            {
                QMutexLocker lock(&g_unreleasedMutex);
                g_unreleased.removeIf([thread](const Unreleased &u) { return u.thread == thread; });
            }
            thread->wait();
            delete worker;
            delete thread;
        },
        Qt::QueuedConnection);
}
