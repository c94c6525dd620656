/*
 * Stands in for the hidapi library with scripted devices, kept in one process-wide table keyed by
 * path and guarded by one mutex. A test plugs a path with a list of reports. Each open of that
 * path starts a new list of recorded writes, and reads hand out the script's reports in order.
 * Once the script runs out, a read marks the device drained and then either calls the drained
 * callback or waits to be woken. waitDrained and waitClosed block on the one condition variable
 * that reads, wake and hid_close signal.
 */
#include "FuzzDevice.h"

#include <hidapi/hidapi.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

// One open handle, which looks its device up by path on every call.
struct hid_device_
{
    QString path;
    // Index of this opening's list in the device's writes: the third open of a path gets 2.
    int opening = 0;
};

namespace fuzzdevice {
namespace {

// The script position is shared by all openings, since an open never resets it. drained and woken
// stay set once set.
struct Device
{
    QList<QByteArray> script;
    int nextReport = 0;
    bool drained = false;
    bool woken = false;
    int closed = 0;
    QList<QList<QByteArray>> writes;
};

std::mutex mutex;
std::condition_variable changed;
std::map<QString, std::unique_ptr<Device>> devices;
std::function<void()> onDrained;

Device *find(const QString &path)
{
    const auto it = devices.find(path);
    return it == devices.end() ? nullptr : it->second.get();
}

} // namespace

void plug(const QString &path, const QList<QByteArray> &reports)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto device = std::make_unique<Device>();
    device->script = reports;
    // Plugging a path again replaces its record, so its script position, writes, close count and
    // flags start over.
    devices[path] = std::move(device);
}

void forget(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Afterwards, reads and writes through any handle of that path return -1, while hid_close
    // still frees the handle.
    devices.erase(path);
}

void setOnDrained(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    // hid_read_timeout copies the callback under the lock and calls it after releasing the lock,
    // so the callback may call back into these functions.
    onDrained = std::move(callback);
}

bool waitDrained(const QString &path, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns the predicate's final value, so false means the timeout passed. An unplugged path
    // counts as not drained.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        Device *d = find(path);
        return d && d->drained;
    });
}

void wake(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (Device *d = find(path))
        d->woken = true;
    // Notifies even for an unknown path, which releases a read waiting past the end of the script.
    changed.notify_all();
}

QList<QList<QByteArray>> writesPerOpening(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device *d = find(path);
    return d ? d->writes : QList<QList<QByteArray>>();
}

bool waitClosed(const QString &path, int openings, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        Device *d = find(path);
        // closed counts closes over all openings, so openings is a total: 2 waits for the second
        // close.
        return d && d->closed >= openings;
    });
}

} // namespace fuzzdevice

using namespace fuzzdevice;

extern "C" {

int hid_init(void)
{
    return 0;
}

int hid_exit(void)
{
    return 0;
}

// The fuzz targets hand devices to the device manager themselves; the bus scan finds none.
struct hid_device_info *hid_enumerate(unsigned short, unsigned short)
{
    return nullptr;
}

void hid_free_enumeration(struct hid_device_info *) {}

hid_device *hid_open_path(const char *path)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device *d = path ? find(QString::fromUtf8(path)) : nullptr;
    if (!d)
        return nullptr;
    d->writes.append(QList<QByteArray>());
    return new hid_device_{QString::fromUtf8(path), int(d->writes.size()) - 1};
}

int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device *d = find(dev->path);
    if (!d || !data)
        return -1;
    // Recorded in the list of the opening the handle came from, which keeps each session's writes
    // apart.
    d->writes[dev->opening].append(QByteArray(reinterpret_cast<const char *>(data), int(length)));
    return int(length);
}

int hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    std::function<void()> callback;
    {
        std::unique_lock<std::mutex> lock(mutex);
        Device *d = find(dev->path);
        if (!d)
            return -1;
        if (d->nextReport < d->script.size()) {
            const QByteArray &report = d->script.at(d->nextReport++);
            // A report longer than the buffer is cut to length, and the copied size is returned.
            const size_t n = qMin(length, size_t(report.size()));
            std::memcpy(data, report.constData(), n);
            return int(n);
        }
        d->drained = true;
        changed.notify_all();
        callback = onDrained;
        // With no callback, the read blocks up to milliseconds (a negative value counts as 0)
        // unless woken. It returns 0 either way.
        if (!callback)
            changed.wait_for(lock, std::chrono::milliseconds(qMax(milliseconds, 0)),
                             [&] { return d->woken; });
    }
    if (callback)
        callback();
    return 0;
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    // Blocking reads are given a fixed 100 ms wait past the end of the script.
    return hid_read_timeout(dev, data, length, 100);
}

void hid_close(hid_device *dev)
{
    if (!dev)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Device *d = find(dev->path))
            ++d->closed;
        changed.notify_all();
    }
    delete dev;
}

const wchar_t *hid_error(hid_device *)
{
    return L"fuzz device";
}

// Every fuzz device is a light of ours.
struct hid_device_info *hid_get_device_info(hid_device *dev)
{
    static hid_device_info info = [] {
        hid_device_info ours{};
        ours.vendor_id = 0x8888;
        ours.product_id = 0x171E;
        return ours;
    }();
    // Every handle gets the same shared record, and a null handle gets null.
    return dev ? &info : nullptr;
}

} // extern "C"
