// The emulated bus: devices that speak the device frame protocol, scripted through hidsim.h and
// reached through the hidapi functions (hidsim_hidapi.cpp) or the device emulator program.

#include "hidsim.h"
#include "hidsim_engine.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace hidsim {
namespace {

// A data point as a device stores it: type and raw value, keyed by id in Device::dataPoints.
struct DataPoint
{
    uint8_t type = 0;
    Bytes value;
};

// Each device has its own lock, as separate device nodes would: the readers and writers of one
// device never wait for another's. Lock order: the bus, then a device.
struct Device
{
    // Guards every field of this device and, in the engine functions, the input, stream and error
    // of its handles too.
    std::mutex mutex;
    std::string path;
    uint16_t vendorId = kVendorId;
    uint16_t productId = kProductId;
    std::string productJson;
    // When false, opens fail, enumeration skips the device and every handle is dead.
    bool present = true;
    bool listed = true;      // false: gone from enumeration while its handles keep working
    uint64_t generation = 1; // bumped on unplug: handles of an earlier plug stay dead
    bool silent = false;
    bool failReads = false;
    bool failWrites = false;
    bool failOpens = false;
    // Counts command 0x03 frames received.
    int resets = 0;
    // Reads that timed out with no input and returned 0.
    int emptyReads = 0;
    // Added by open() and removed by close(); the handle objects are deleted only by close().
    std::vector<hid_device *> handles;
    // Reports the device has sent that no handle has fetched yet. Like an interrupt endpoint, the
    // device holds them until the host reads; every handle open at that moment gets a copy.
    std::deque<Bytes> outbox;
    // Wakes the readers of this device only, so a busy device does not stir every read thread.
    std::condition_variable inputArrived;
    // Every well-formed frame from the host, in order of arrival, together with its raw bytes.
    std::vector<Frame> frames;
    // Every write that got past the checks in write(), including those dropped for their length.
    std::vector<Bytes> writes;
    // Writes whose length was not kOutputReportLength; the host saw them succeed.
    std::vector<Bytes> dropped;
    // The last value per id; being a map, a command 0x08 reply lists the ids in ascending order.
    std::map<uint8_t, DataPoint> dataPoints;
};

struct Bus
{
    std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices; // enumeration order = order of adding
    // Devices forgotten by reset(): kept, because handles still open point at them.
    std::vector<std::unique_ptr<Device>> forgotten;
    std::vector<Write> writeLog;
    // Open attempts per path, including failed ones and paths of no device.
    std::map<std::string, int> openCalls;
    // reset() leaves this alone, so generated paths keep counting up after a reset.
    int nextIndex = 0;
    // Atomic because write() reads it after releasing every lock.
    std::atomic<int> writeDelayMicros{0};
    int enumerations = 0;
    bool enumerateFails = false;
    // The error for calls that have no handle, such as a failed open.
    std::wstring globalError = L"hidsim: no error";
};

Bus &bus()
{
    static Bus *b = new Bus; // never destroyed: read threads may outlive static destruction
    return *b;
}

// Searches current devices only; forgotten ones are never found, so path-based calls do nothing
// for them.
Device *find(Bus &b, const std::string &path)
{
    for (auto &d : b.devices)
        if (d->path == path)
            return d.get();
    return nullptr;
}

Device *deviceOf(const hid_device *h)
{
    return static_cast<Device *>(h->device);
}

bool alive(const Device &d, const hid_device *h)
{
    // A handle opened at generation 1 is dead after a replug raises the generation to 2, even
    // though the device is present again.
    return d.present && d.generation == h->generation;
}

// A device that is never read holds at most this many reports, dropping the oldest.
constexpr size_t kOutboxLimit = 4096;

// Input to an absent device is discarded; once the outbox is full, the oldest report gives way to
// the new one.
void pushInput(Device &d, const Bytes &report)
{
    if (!d.present)
        return;
    if (d.outbox.size() >= kOutboxLimit)
        d.outbox.pop_front();
    d.outbox.push_back(report);
    d.inputArrived.notify_all();
}

// Runs under the device lock from read(): the outbox is copied to each handle of the current
// generation and then cleared, so a handle opened later does not see those reports.
void deliver(Device &d)
{
    if (d.outbox.empty())
        return;
    for (hid_device *h : d.handles)
        if (h->generation == d.generation)
            h->input.insert(h->input.end(), d.outbox.begin(), d.outbox.end());
    d.outbox.clear();
}

void unplugLocked(Device &d)
{
    // Raising the generation kills every open handle, clearing drops undelivered input, and the
    // notify wakes blocked readers so that they return a disconnect; listed is left unchanged.
    d.present = false;
    ++d.generation;
    d.outbox.clear();
    d.inputArrived.notify_all();
}

void pushAsReports(Device &d, const Bytes &bytes)
{
    // Splits into 64-byte reports with the last one zero-padded: 70 bytes become two reports, the
    // second holding 6 bytes and 58 zeros; no bytes, no reports.
    for (size_t at = 0; at < bytes.size(); at += 64) {
        Bytes report(64, 0);
        std::copy(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 64)),
                  report.begin());
        pushInput(d, report);
    }
}

Bytes unit(uint8_t dpid, const DataPoint &dp)
{
    // The same unit layout that answer() parses: id, type, 16-bit big-endian length, value.
    Bytes u{dpid, dp.type, uint8_t(dp.value.size() >> 8), uint8_t(dp.value.size() & 0xFF)};
    u.insert(u.end(), dp.value.begin(), dp.value.end());
    return u;
}

// What an emulated device does with one well-formed frame from the host.
void answer(Device &d, const Frame &f)
{
    // silent suppresses only the replies; resets and stored data points still change.
    switch (f.command) {
    // Replies to the product query with productJson as the data of a command 0x01 frame.
    case 0x01: {
        if (d.silent)
            return;
        const Bytes json(d.productJson.begin(), d.productJson.end());
        pushAsReports(d, buildFrame(0x01, json));
        return;
    }
    case 0x03:
        ++d.resets;
        return;
    // Each complete unit is stored, replacing an earlier one with the same id, and echoed; a unit
    // that runs past the data stops parsing, and nothing is sent when no unit was complete.
    case 0x06: {
        size_t at = 0;
        Bytes echo;
        while (at + 4 <= f.data.size()) {
            const size_t len = (size_t(f.data[at + 2]) << 8) | f.data[at + 3];
            if (at + 4 + len > f.data.size())
                break;
            DataPoint dp{f.data[at + 1],
                         Bytes(f.data.begin() + long(at + 4), f.data.begin() + long(at + 4 + len))};
            d.dataPoints[f.data[at]] = dp;
            const Bytes u = unit(f.data[at], dp);
            echo.insert(echo.end(), u.begin(), u.end());
            at += 4 + len;
        }
        if (!d.silent && !echo.empty())
            pushAsReports(d, buildFrame(0x07, echo));
        return;
    }
    // Sends every stored point in one 0x07 frame, with empty data when none is stored.
    case 0x08: {
        if (d.silent)
            return;
        Bytes all;
        for (const auto &[dpid, dp] : d.dataPoints) {
            const Bytes u = unit(dpid, dp);
            all.insert(all.end(), u.begin(), u.end());
        }
        pushAsReports(d, buildFrame(0x07, all));
        return;
    }
    default:
        return;
    }
}

// Reassembles frames from the host's report pieces; padding and noise between frames are skipped.
void absorb(Device &d, hid_device *h, const unsigned char *data, size_t length)
{
    // The stream belongs to the handle and grows across writes, so one frame may span many
    // reports.
    h->stream.insert(h->stream.end(), data, data + length);
    Bytes &s = h->stream;
    size_t at = 0;
    // Eight bytes is the smallest frame; the marker sits at at + 1 and at + 2, so at points to the
    // lead byte, whose value is not checked.
    while (s.size() - at >= 8) {
        if (s[at + 1] != 0x55 || s[at + 2] != 0xAA) {
            ++at;
            continue;
        }
        const size_t n = (size_t(s[at + 5]) << 8) | s[at + 6];
        // For an incomplete frame the bytes from at are kept until later writes complete it.
        if (s.size() - at < n + 8)
            break;
        // The byte sum modulo 256 from the lead through the data must equal the trailing byte; on
        // a mismatch one byte is skipped and the search resumes.
        uint8_t sum = 0;
        for (size_t i = 0; i < n + 7; ++i)
            sum = uint8_t(sum + s[at + i]);
        if (sum != s[at + n + 7]) {
            ++at;
            continue;
        }
        Frame f;
        f.version = s[at + 3];
        f.command = s[at + 4];
        f.data.assign(s.begin() + long(at + 7), s.begin() + long(at + 7 + n));
        f.raw.assign(s.begin() + long(at), s.begin() + long(at + n + 8));
        d.frames.push_back(f);
        answer(d, f);
        at += n + 8;
    }
    // Drops consumed and skipped bytes, keeping any unfinished tail for the next write.
    s.erase(s.begin(), s.begin() + long(at));
}

wchar_t *copyWide(const std::wstring &s)
{
    // calloc zero-fills, so the terminator is already in place; freeEnumeration releases the
    // buffer with std::free.
    auto *out = static_cast<wchar_t *>(std::calloc(s.size() + 1, sizeof(wchar_t)));
    std::copy(s.begin(), s.end(), out);
    return out;
}

} // namespace

std::string addDevice(const std::string &productJson, const std::string &path, uint16_t vendorId,
                      uint16_t productId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Generated paths run /dev/hidsim0, /dev/hidsim1, and so on.
    const std::string result = path.empty() ? "/dev/hidsim" + std::to_string(b.nextIndex++) : path;
    // The existing device keeps its handles, records, ids and generation; nothing is bumped here.
    if (Device *old = find(b, result)) {
        // Same path again: a replug with new contents.
        std::lock_guard<std::mutex> device(old->mutex);
        old->productJson = productJson;
        old->present = true;
        old->listed = true;
        return result;
    }
    auto d = std::make_unique<Device>();
    d->path = result;
    d->vendorId = vendorId;
    d->productId = productId;
    d->productJson = productJson;
    b.devices.push_back(std::move(d));
    return result;
}

// Locks the bus, then the device, in the stated order; an unknown path makes the body a no-op.
#define HIDSIM_WITH_DEVICE(path, body)                                                                       \
    do {                                                                                                     \
        Bus &b = bus();                                                                                      \
        std::lock_guard<std::mutex> lock(b.mutex);                                                           \
        if (Device *d = find(b, path)) {                                                                     \
            std::lock_guard<std::mutex> device(d->mutex);                                                    \
            body;                                                                                            \
        }                                                                                                    \
    } while (0)

void unplug(const std::string &path)
{
    unplug(std::vector<std::string>{path});
}

// All paths go under one bus lock, so an enumeration sees either all of them gone or none.
void unplug(const std::vector<std::string> &paths)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (const std::string &path : paths)
        if (Device *d = find(b, path)) {
            std::lock_guard<std::mutex> device(d->mutex);
            unplugLocked(*d);
        }
}

void plug(const std::string &path)
{
    HIDSIM_WITH_DEVICE(path, d->present = true; d->listed = true);
}

void replug(const std::string &path)
{
    // Within one lock, so no caller sees the device absent: old handles die while new opens
    // succeed.
    HIDSIM_WITH_DEVICE(path, unplugLocked(*d); d->present = true; d->listed = true);
}

void setListed(const std::string &path, bool listed)
{
    HIDSIM_WITH_DEVICE(path, d->listed = listed);
}

void setEnumerateFails(bool fail)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.enumerateFails = fail;
}

// Devices move to forgotten rather than being destroyed, because open handles still point at them.
void reset()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (auto &d : b.devices) {
        std::lock_guard<std::mutex> device(d->mutex);
        // Handles still open stay valid objects; they only lose their device for good.
        unplugLocked(*d);
        d->frames.clear();
        d->writes.clear();
        d->dropped.clear();
        d->dataPoints.clear();
        // The moved-from unique_ptr left in devices is null; clear() below removes it.
        b.forgotten.push_back(std::move(d));
    }
    b.devices.clear();
    b.writeLog.clear();
    b.openCalls.clear();
    b.writeDelayMicros = 0;
    b.enumerateFails = false;
}

void setProductJson(const std::string &path, const std::string &json)
{
    HIDSIM_WITH_DEVICE(path, d->productJson = json);
}

void setSilent(const std::string &path, bool silent)
{
    HIDSIM_WITH_DEVICE(path, d->silent = silent);
}

void setFailReads(const std::string &path, bool fail)
{
    // Wakes blocked readers so that they fail at once instead of waiting out their timeout.
    HIDSIM_WITH_DEVICE(path, d->failReads = fail; d->inputArrived.notify_all());
}

void setFailWrites(const std::string &path, bool fail)
{
    HIDSIM_WITH_DEVICE(path, d->failWrites = fail);
}

void setFailOpens(const std::string &path, bool fail)
{
    HIDSIM_WITH_DEVICE(path, d->failOpens = fail);
}

void setWriteDelayMicros(int micros)
{
    bus().writeDelayMicros = micros;
}

void sendReport(const std::string &path, const Bytes &report)
{
    // Cut to 64 bytes; a shorter report is kept as it is, unpadded, unlike pushAsReports.
    HIDSIM_WITH_DEVICE(
        path,
        pushInput(*d, Bytes(report.begin(), report.begin() + long(std::min<size_t>(report.size(), 64)))));
}

void sendBytesAsReports(const std::string &path, const Bytes &bytes)
{
    HIDSIM_WITH_DEVICE(path, pushAsReports(*d, bytes));
}

void sendFrame(const std::string &path, uint8_t command, const Bytes &data, uint8_t version)
{
    sendBytesAsReports(path, buildFrame(command, data, version));
}

Bytes buildFrame(uint8_t command, const Bytes &data, uint8_t version, uint8_t lead)
{
    // The sum covers every byte before it, modulo 256, the check absorb applies; lead 0, version
    // 0, command 1 and no data sum to 0x100, giving 0x00.
    Bytes f{lead, 0x55, 0xAA, version, command, uint8_t(data.size() >> 8), uint8_t(data.size() & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : f)
        sum = uint8_t(sum + byte);
    f.push_back(sum);
    return f;
}

std::vector<Frame> receivedFrames(const std::string &path)
{
    std::vector<Frame> out;
    // Copied under the lock, so the caller gets a snapshot.
    HIDSIM_WITH_DEVICE(path, out = d->frames);
    return out;
}

std::vector<Bytes> writes(const std::string &path)
{
    std::vector<Bytes> out;
    HIDSIM_WITH_DEVICE(path, out = d->writes);
    return out;
}

std::vector<Bytes> droppedReports(const std::string &path)
{
    std::vector<Bytes> out;
    HIDSIM_WITH_DEVICE(path, out = d->dropped);
    return out;
}

std::vector<Write> writeLog()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.writeLog;
}

int openHandles(const std::string &path)
{
    int n = 0;
    HIDSIM_WITH_DEVICE(path, n = int(d->handles.size()));
    return n;
}

int pendingInput(const std::string &path)
{
    int n = 0;
    // Undelivered outbox reports plus every handle's unread ones.
    HIDSIM_WITH_DEVICE(path, n = int(d->outbox.size()); for (hid_device *h
                                                             : d->handles) n += int(h->input.size()));
    return n;
}

int openCalls(const std::string &path)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const auto it = b.openCalls.find(path);
    return it == b.openCalls.end() ? 0 : it->second;
}

int resetCount(const std::string &path)
{
    int n = 0;
    HIDSIM_WITH_DEVICE(path, n = d->resets);
    return n;
}

int emptyReads(const std::string &path)
{
    int n = 0;
    HIDSIM_WITH_DEVICE(path, n = d->emptyReads);
    return n;
}

void clearRecords(const std::string &path)
{
    HIDSIM_WITH_DEVICE(path, d->frames.clear(); d->writes.clear(); d->dropped.clear());
}

std::vector<DeviceState> devices()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::vector<DeviceState> out;
    for (const auto &d : b.devices) {
        std::lock_guard<std::mutex> device(d->mutex);
        DeviceState st;
        st.path = d->path;
        st.vendorId = d->vendorId;
        st.productId = d->productId;
        st.productJson = d->productJson;
        st.present = d->present;
        st.listed = d->listed;
        st.silent = d->silent;
        st.failReads = d->failReads;
        st.failWrites = d->failWrites;
        st.openHandles = int(d->handles.size());
        st.frames = int(d->frames.size());
        st.resets = d->resets;
        st.droppedReports = int(d->dropped.size());
        out.push_back(st);
    }
    return out;
}

int enumerations()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.enumerations;
}

} // namespace hidsim

hid_device_::~hid_device_()
{
    // Frees the info that deviceInfo cached; freeEnumeration does nothing for null.
    hidsim::engine::freeEnumeration(info);
}

namespace hidsim::engine {

hid_device_info *newInfo(const std::string &path, uint16_t vendorId, uint16_t productId)
{
    // calloc leaves next null and zeroes the fields not set here.
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(path.c_str());
    info->vendor_id = vendorId;
    info->product_id = productId;
    info->serial_number = copyWide(L"");
    info->manufacturer_string = copyWide(L"hidsim");
    info->product_string = copyWide(L"emulated light");
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

hid_device_info *enumerate(unsigned short vendor_id, unsigned short product_id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Counted even when enumeration is made to fail.
    ++b.enumerations;
    if (b.enumerateFails)
        return nullptr;
    hid_device_info *head = nullptr;
    // tail always points at the last next pointer, so the list follows bus order.
    hid_device_info **tail = &head;
    for (auto &d : b.devices) {
        std::lock_guard<std::mutex> device(d->mutex);
        // A vendor or product id of 0 matches any device.
        if (!d->present || !d->listed || (vendor_id && d->vendorId != vendor_id) ||
            (product_id && d->productId != product_id))
            continue;
        hid_device_info *info = newInfo(d->path, d->vendorId, d->productId);
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void freeEnumeration(hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device *open(const char *path)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Counted before the lookup, so failed opens count too.
    if (path)
        ++b.openCalls[path];
    Device *d = path ? find(b, path) : nullptr;
    if (!d) {
        b.globalError = L"hidsim: no such device";
        return nullptr;
    }
    std::lock_guard<std::mutex> device(d->mutex);
    if (!d->present) {
        b.globalError = L"hidsim: no such device";
        return nullptr;
    }
    if (d->failOpens) {
        b.globalError = L"hidsim: permission denied";
        return nullptr;
    }
    auto *h = new hid_device_;
    h->path = d->path;
    h->device = d;
    // The handle remembers the generation it was opened in; alive() compares against it.
    h->generation = d->generation;
    d->handles.push_back(h);
    return h;
}

int write(hid_device *dev, const unsigned char *data, size_t length)
{
    Bus &b = bus();
    Device *d = deviceOf(dev);
    // Copied before locking; null data gives an empty report.
    const Bytes report(data, data + (data ? length : 0));
    {
        std::lock_guard<std::mutex> device(d->mutex);
        if (!alive(*d, dev) || d->failWrites || !data || length == 0) {
            dev->error = L"hidsim: write failed";
            return -1;
        }
        d->writes.push_back(report);
        // Only exactly kOutputReportLength-byte writes reach the device.
        if (length == kOutputReportLength) {
            // Byte 0 is the report id; the rest is the next piece of a frame.
            absorb(*d, dev, data + 1, length - 1);
        } else {
            // The host's write goes through; the device never sees the piece.
            d->dropped.push_back(report);
            std::fprintf(stderr, "hidsim: %s dropped an output report of %zu bytes (a report is %zu)\n",
                         d->path.c_str(), length, kOutputReportLength);
        }
    }
    {
        // The bus lock is taken only after the device lock was released, so the bus-then-device
        // order is never inverted.
        std::lock_guard<std::mutex> lock(b.mutex);
        b.writeLog.push_back({dev->path, report});
    }
    // The delay runs with no lock held, so a slow write does not block other threads.
    const int delay = b.writeDelayMicros;
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return int(length);
}

int read(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    Device *d = deviceOf(dev);
    std::unique_lock<std::mutex> lock(d->mutex);
    // Runs under the lock on each wake-up, so delivery happens lazily here; a dead handle or
    // failing reads end the wait at once.
    auto ready = [&] {
        if (!alive(*d, dev) || d->failReads)
            return true;
        deliver(*d);
        return !dev->input.empty();
    };
    // A negative timeout waits without limit; 0 checks once.
    if (milliseconds < 0)
        d->inputArrived.wait(lock, ready);
    else
        d->inputArrived.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    // Disconnection is reported before failReads.
    if (!alive(*d, dev)) {
        dev->error = L"hidsim: device disconnected";
        return -1;
    }
    if (d->failReads) {
        dev->error = L"hidsim: read failed";
        return -1;
    }
    if (dev->input.empty()) {
        ++d->emptyReads;
        return 0;
    }
    Bytes report = std::move(dev->input.front());
    dev->input.pop_front();
    // One report per call; a shorter buffer gets a truncated copy and the rest of that report is
    // lost.
    const size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return int(n);
}

void close(hid_device *dev)
{
    if (!dev)
        return;
    Device *d = deviceOf(dev);
    {
        std::lock_guard<std::mutex> device(d->mutex);
        auto &hs = d->handles;
        // Removed under the device lock, so deliver never writes into a deleted handle.
        hs.erase(std::remove(hs.begin(), hs.end(), dev), hs.end());
    }
    // Only the handle is freed; its Device stays in devices or forgotten.
    delete dev;
}

hid_device_info *deviceInfo(hid_device *dev)
{
    Device *d = deviceOf(dev);
    std::lock_guard<std::mutex> device(d->mutex);
    if (!alive(*d, dev)) {
        dev->error = L"hidsim: device disconnected";
        return nullptr;
    }
    // Built once per handle and reused; the handle's destructor frees it.
    if (!dev->info)
        dev->info = newInfo(d->path, d->vendorId, d->productId);
    return dev->info;
}

const wchar_t *error(hid_device *dev)
{
    if (dev) {
        std::lock_guard<std::mutex> device(deviceOf(dev)->mutex);
        // The pointer refers to the handle's own string and stays valid until that error changes
        // or the handle is closed.
        return dev->error.c_str();
    }
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.globalError.c_str();
}

} // namespace hidsim::engine
