// The hidapi functions the program calls: served by the emulated bus of this process or, with
// HIDSIM_SOCKET set, by the device emulator program listening on that socket.

#include "hidsim_engine.h"
#include "hidsim_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hidsim;

// The variable is read once, on the first call, and kept in a function-local static, so later
// changes to the environment never move the process between the local bus and the emulator. An
// unset variable gives an empty path.
const std::string &socketPath()
{
    static const std::string path = [] {
        const char *s = std::getenv("HIDSIM_SOCKET");
        return std::string(s ? s : "");
    }();
    return path;
}

// Each exported function below chooses its backend here: a non-empty socket path sends the call to
// the emulator, and otherwise the engine of this process answers it.
bool remote()
{
    return !socketPath().empty();
}

// Each char becomes one wchar_t of the same value, so only ASCII text comes through unchanged.
std::wstring widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end()); // the stand-in's messages are ASCII
}

// This is what hid_error reports for a null handle on the remote path. It is thread_local so that
// a failure on one thread never overwrites another thread's message. Lost connections and the
// message of a failed open replace it.
thread_local std::wstring globalError = L"hidsim: no error";

// One connection per thread: a read waiting out its timeout on one thread holds up no other.
class Connection
{
public:
    // The connection closes when its thread ends, so the emulator sees the process's connections
    // go away one thread at a time.
    ~Connection() { disconnect(); }

    // Sends one request and returns the words of its answer after "ok"; false on "fail" (the words
    // after it in `answer`) or when the emulator cannot be reached. With `interrupted`, tells whether a
    // signal handled on this thread cut the wait for the answer short, as it cuts short the poll()
    // that hidapi waits for a report in; the answer is read all the same, to keep the channel in step.
    bool call(const std::string &request, std::vector<std::string> &answer, bool *interrupted = nullptr)
    {
        // The answer is cleared first so that a caller never sees the words of an earlier call
        // when this one fails before reading.
        answer.clear();
        // The connection is made lazily on the first call, and again after disconnect() dropped a
        // lost channel.
        if (m_channel.fd() < 0 && !connectToEmulator())
            return false;
        std::string line;
        const bool sent = m_channel.writeLine(request);
        if (sent && interrupted) {
            // A line that is already buffered means the answer came without any wait. Otherwise
            // poll() with no timeout blocks until the answer is readable, and only a poll that
            // failed with EINTR counts as cut.
            pollfd wait = {m_channel.fd(), POLLIN, 0};
            *interrupted = !m_channel.hasLine() && ::poll(&wait, 1, -1) < 0 && errno == EINTR;
        }
        // A failed send or read leaves request and answer out of step, so the channel is closed
        // and the next call connects afresh.
        if (!sent || !m_channel.readLine(line)) {
            disconnect();
            globalError = L"hidsim: lost the device emulator at " + widen(socketPath());
            return false;
        }
        // For example, "ok 5 0A0B" returns true with answer ["5", "0A0B"], and "fail 6E6F" returns
        // false with ["6E6F"]. An empty line returns false with an empty answer.
        std::vector<std::string> words = wire::split(line);
        const bool ok = !words.empty() && words[0] == "ok";
        if (!words.empty())
            words.erase(words.begin());
        answer = std::move(words);
        return ok;
    }

private:
    bool connectToEmulator()
    {
        // SOCK_CLOEXEC keeps the connection out of programs this process executes.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is value-initialised and at most size-1 bytes are copied, so sun_path always ends
        // in a zero byte.
        std::strncpy(addr.sun_path, socketPath().c_str(), sizeof addr.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            if (fd >= 0)
                ::close(fd);
            globalError = L"hidsim: no device emulator at " + widen(socketPath());
            return false;
        }
        m_channel.reset(fd);
        std::string line;
        // The emulator closes what a process left open once its last connection is gone.
        if (!m_channel.writeLine("hello " + std::to_string(::getpid())) || !m_channel.readLine(line)) {
            // Only the arrival of an answer line to hello is checked, not its words.
            disconnect();
            return false;
        }
        return true;
    }
    // reset(-1) marks the channel as unconnected, which call() tests before each request.
    void disconnect()
    {
        if (m_channel.fd() >= 0)
            ::close(m_channel.fd());
        m_channel.reset(-1);
    }

    wire::LineChannel m_channel;
};

Connection &connection()
{
    // Each thread gets its own Connection on its first call, and it is destroyed when that thread
    // exits.
    thread_local Connection c;
    return c;
}

// Each answer word has the form "vendor,product,hexpath", with vendor and product in decimal. For
// example, "1133,49734,<hex>" gives vendor 1133, product 49734 and the path decoded from the hex.
hid_device_info *remoteEnumerate(unsigned short vendor_id, unsigned short product_id)
{
    std::vector<std::string> answer;
    if (!connection().call("enumerate " + std::to_string(vendor_id) + " " + std::to_string(product_id),
                           answer))
        return nullptr;
    hid_device_info *head = nullptr;
    // tail points at the link to fill next, so the nodes keep the emulator's order without walking
    // the list.
    hid_device_info **tail = &head;
    for (const std::string &node : answer) {
        const size_t a = node.find(',');
        // When a is npos, this search also starts at npos, so b is npos and the word is skipped.
        const size_t b = node.find(',', a == std::string::npos ? a : a + 1);
        std::string path;
        if (a == std::string::npos || b == std::string::npos || !wire::fromHexText(node.substr(b + 1), path))
            continue;
        *tail = engine::newInfo(path, uint16_t(std::stoul(node.substr(0, a))),
                                uint16_t(std::stoul(node.substr(a + 1, b - a - 1))));
        tail = &(*tail)->next;
    }
    return head;
}

hid_device *remoteOpen(const char *path)
{
    std::vector<std::string> answer;
    if (!path)
        return nullptr;
    // The path travels as hex so that blanks in it cannot split the request line.
    if (!connection().call("open " + wire::toHex(std::string(path)), answer)) {
        std::string message;
        // On failure, the first word is the hex-coded message. It becomes what hid_error(nullptr)
        // reports on this thread.
        if (!answer.empty() && wire::fromHexText(answer[0], message))
            globalError = widen(message);
        return nullptr;
    }
    auto *dev = new hid_device_;
    dev->path = path;
    // This is the emulator's number for the handle, and every later request about this handle
    // names it.
    dev->remoteId = answer.empty() ? 0 : std::stol(answer[0]);
    return dev;
}

int remoteWrite(hid_device *dev, const unsigned char *data, size_t length)
{
    std::vector<std::string> answer;
    // A null buffer fails with -1 without asking the emulator.
    if (!data ||
        !connection().call("write " + std::to_string(dev->remoteId) + " " + wire::toHex(data, length),
                           answer) ||
        answer.empty())
        return -1;
    return std::stoi(answer[0]);
}

int remoteRead(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    // The flag is cleared so that hid_error asks the emulator again, unless this read itself is
    // cut short.
    dev->interrupted = false;
    Bytes bytes;
    int n = 0;
    // A report held over from a cut read answers this read at once, without sending a request or
    // waiting.
    if (!dev->heldOver.empty()) {
        bytes.swap(dev->heldOver);
        n = int(bytes.size());
    } else {
        std::vector<std::string> answer;
        bool interrupted = false;
        if (!connection().call("read " + std::to_string(dev->remoteId) + " " + std::to_string(length) + " " +
                                   std::to_string(milliseconds),
                               answer, &interrupted) ||
            answer.empty())
            return -1;
        n = std::stoi(answer[0]);
        // Only a positive count carries hex bytes. A count of 0 (timeout) or a negative count
        // carries none.
        if (n > 0 && (answer.size() < 2 || !wire::fromHex(answer[1], bytes)))
            return -1;
        if (interrupted) {
            // As hidapi: the read fails with the error of the cut poll(); a report that came stays
            // for the next read.
            if (n > 0)
                dev->heldOver = bytes;
            dev->interrupted = true;
            dev->error = widen(std::strerror(EINTR));
            return -1;
        }
    }
    // At most `length` bytes are copied: a 64-byte report read into a 32-byte buffer returns 32. A
    // count of n <= 0 is returned as it is.
    const size_t copied = std::min(length, bytes.size());
    std::memcpy(data, bytes.data(), copied);
    return n > 0 ? int(copied) : n;
}

hid_device_info *remoteInfo(hid_device *dev)
{
    std::vector<std::string> answer;
    // The info is asked for once per handle and kept on it, so later calls return the same node
    // without a request.
    if (!dev->info) {
        if (!connection().call("info " + std::to_string(dev->remoteId), answer) || answer.size() < 2)
            return nullptr;
        dev->info =
            engine::newInfo(dev->path, uint16_t(std::stoul(answer[0])), uint16_t(std::stoul(answer[1])));
    }
    return dev->info;
}

// For a cut read, this returns the EINTR text held on the handle. If asking the emulator fails, it
// keeps the handle's last message, or copies the thread's message when there is none yet.
const wchar_t *remoteError(hid_device *dev)
{
    if (!dev)
        return globalError.c_str();
    if (dev->interrupted)
        return dev->error.c_str();
    std::vector<std::string> answer;
    std::string message;
    if (connection().call("error " + std::to_string(dev->remoteId), answer) && !answer.empty() &&
        wire::fromHexText(answer[0], message))
        dev->error = widen(message);
    else if (dev->error.empty())
        dev->error = globalError;
    return dev->error.c_str();
}

} // namespace

extern "C" {

// There is nothing to set up: connections open on first use.
int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    return remote() ? remoteEnumerate(vendor_id, product_id) : engine::enumerate(vendor_id, product_id);
}

// One function frees both kinds of list, since remote lists are also built from engine::newInfo.
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    engine::freeEnumeration(devs);
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    return remote() ? remoteOpen(path) : engine::open(path);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    return remote() ? remoteWrite(dev, data, length) : engine::write(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length,
                                                 int milliseconds)
{
    return remote() ? remoteRead(dev, data, length, milliseconds)
                    : engine::read(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    // A timeout of -1 waits with no limit.
    return hid_read_timeout(dev, data, length, -1);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (!dev)
        return;
    if (!remote()) {
        engine::close(dev);
        return;
    }
    std::vector<std::string> answer;
    // The answer to close is not checked: the handle is freed even when the emulator cannot be
    // reached.
    connection().call("close " + std::to_string(dev->remoteId), answer);
    delete dev;
}

const wchar_t HID_API_EXPORT_CALL *hid_error(hid_device *dev)
{
    return remote() ? remoteError(dev) : engine::error(dev);
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *dev)
{
    // A null handle gives null on both backends.
    if (!dev)
        return nullptr;
    return remote() ? remoteInfo(dev) : engine::deviceInfo(dev);
}

} // extern "C"
