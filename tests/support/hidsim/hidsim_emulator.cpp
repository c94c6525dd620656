// Device emulator: serves emulated devices to programs that have the stand-in library preloaded
// (with HIDSIM_SOCKET naming this program's socket), and takes commands that add, unplug and script
// the devices and show what they received. See usage() for the commands.

#include "hidsim.h"
#include "hidsim_engine.h"
#include "hidsim_wire.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hidsim;

// main prints this text on a bad argument or --help, and the help command sends it back one line
// per answer line. Help cuts at each newline, so the text must end with one or its last line would
// be lost.
const char *const kUsage = R"(usage: hidsim-emulator [--socket PATH] [--stdin]
       hidsim-emulator [--socket PATH] --send COMMAND [--send COMMAND]...

Serves emulated devices (vendor 0x8888, product 0x171E) on the socket PATH (default: $HIDSIM_SOCKET)
to programs started with the stand-in library preloaded:
    LD_PRELOAD=/path/to/libhidsim.so HIDSIM_SOCKET=PATH program
Prints "READY PATH" once it listens. With --stdin it also reads commands from its standard input and
ends when that input ends; otherwise it runs until "quit", SIGINT or SIGTERM. --send passes commands
to a running emulator and prints its answers (exit status 1 when one failed).

Commands (one per line; each answer ends with a line "ok ..." or "error ..."):
    add JSON                       plug in a new device with this product JSON; answers its path
    add-at PATH JSON               the same under a path of your choice (again: replug, new JSON)
    unplug PATH | plug PATH | replug PATH
    json PATH JSON                 product JSON sent in answer to the product query
    silent PATH on|off             answer nothing (still records what arrives)
    fail-reads PATH on|off | fail-writes PATH on|off
    report PATH HEX                one input report (at most 64 bytes) from the device
    send PATH HEX                  bytes from the device, cut into zero-padded 64-byte reports
    frame PATH CMD [HEX]           a device frame (version 03) with command byte CMD and data HEX
    frames PATH                    every frame the device received, one hex line each
    writes PATH                    every output report written to it, one hex line each
    dropped PATH                   the output reports it dropped for not being 65 bytes long
    clear PATH                     forget the frames and writes recorded so far
    resets PATH | handles PATH     number of reset commands received / handles open now
    wait-frames PATH N [MS]        wait until the device has received N frames (default 5000 ms)
    wait-handles PATH N [MS]       wait until exactly N handles are open
    list                           one line per device
    help | quit
)";

// Set by main only once the listener is bound. shutDown removes the file only when this is
// non-empty, so --send mode and a failed start remove nothing.
std::string socketPath;

// Each exit of a serving emulator comes here: the quit command, the signal thread and the end of
// standard input.
[[noreturn]] void shutDown(int status)
{
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    // std::_Exit skips the flushing of stdio buffers, so answers printed by the stdin loop would
    // be lost without this flush.
    std::fflush(stdout);
    // Connection threads may be blocked in reads: leave without running destructors under them.
    std::_Exit(status);
}

// ---- handles opened for client processes ------------------------------------------------------

struct Handle
{
    // Owned by this Handle until closeHandle passes it to engine::close.
    hid_device *dev = nullptr;
    // The id given by the connection's hello. forgetClient closes every handle with this owner
    // once that id's last connection ends.
    long owner = 0; // client process id
    // Serializes write, read, info, error and close on one handle across connection threads, so
    // checking `closed` and using dev happen as one step.
    std::mutex use;
    // A shared_ptr taken by lookup can outlive the table entry. Every operation therefore checks
    // this under `use` and answers -1 or fail instead of touching a closed device.
    bool closed = false;
};

// Guards handles, connectionsOf and nextHandle. In this file it is never held together with a
// Handle's use mutex, so a read that blocks on a device for its timeout never stalls the table.
std::mutex tableMutex;
// Ids come from nextHandle, which only grows. A stale id from a closed handle therefore finds
// nothing, never another handle's device.
std::map<long, std::shared_ptr<Handle>> handles;
// Live connections per client id, raised by each hello. A process may hold several connections,
// and its handles stay open until its count drops to zero.
std::map<long, int> connectionsOf;
long nextHandle = 1;

// atol reads a non-numeric id as 0, which no handle has, so bad ids come back as nullptr.
std::shared_ptr<Handle> lookup(const std::string &id)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    const auto it = handles.find(std::atol(id.c_str()));
    return it == handles.end() ? nullptr : it->second;
}

// The closed flag makes a second call do nothing further, so engine::close runs at most once per
// handle.
void closeHandle(const std::shared_ptr<Handle> &h)
{
    std::lock_guard<std::mutex> use(h->use);
    if (!h->closed)
        engine::close(h->dev);
    h->closed = true;
}

// A client process whose last connection went away (ended or crashed) leaves nothing open.
void forgetClient(long pid)
{
    // Orphans are collected under tableMutex but closed after it is released, because closeHandle
    // waits on each handle's use mutex, which a read in progress may hold.
    std::vector<std::shared_ptr<Handle>> orphans;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        // With two connections from one process, the first to end drops the count from 2 to 1 and
        // returns. The second drops it to 0, which erases the entry and closes that process's
        // handles.
        if (--connectionsOf[pid] > 0)
            return;
        connectionsOf.erase(pid);
        for (auto it = handles.begin(); it != handles.end();) {
            if (it->second->owner == pid) {
                orphans.push_back(it->second);
                it = handles.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &h : orphans)
        closeHandle(h);
}

// hidapi calls of a client process; one answer line each.
bool hidapiCall(const std::vector<std::string> &w, long &client, std::string &answer)
{
    // A hidapi verb with an unexpected word count is not an error here. The function returns false
    // and serve passes the line to control, which answers it as a control command.
    const std::string &verb = w[0];
    // The word is the caller's process id. It becomes `client` for this connection, so later opens
    // are owned by it and serve calls forgetClient when the connection ends.
    if (verb == "hello" && w.size() == 2) {
        std::lock_guard<std::mutex> lock(tableMutex);
        client = std::atol(w[1].c_str());
        ++connectionsOf[client];
        answer = "ok";
    } else if (verb == "enumerate" && w.size() == 3) {
        // Answers "ok" followed by one vendor,product,path triple per device. The ids are in
        // decimal, so vendor 0x8888 goes out as 34952, and the path is hex so it cannot break word
        // splitting.
        hid_device_info *nodes = engine::enumerate((unsigned short)std::atoi(w[1].c_str()),
                                                   (unsigned short)std::atoi(w[2].c_str()));
        answer = "ok";
        for (hid_device_info *n = nodes; n; n = n->next)
            answer += " " + std::to_string(n->vendor_id) + "," + std::to_string(n->product_id) + "," +
                      wire::toHex(std::string(n->path ? n->path : ""));
        // The engine's list is freed once it has been turned into text; nothing of it outlives the
        // call.
        engine::freeEnumeration(nodes);
    } else if (verb == "open" && w.size() == 2) {
        std::string path;
        // The path arrives as hex. A malformed hex word fails the same way as a missing device.
        hid_device *dev = wire::fromHexText(w[1], path) ? engine::open(path.c_str()) : nullptr;
        if (!dev) {
            answer = "fail " + wire::toHex(std::string("hidsim: no such device"));
        } else {
            auto h = std::make_shared<Handle>();
            h->dev = dev;
            // Handles opened before any hello get owner 0 and are closed only by an explicit
            // close.
            h->owner = client;
            std::lock_guard<std::mutex> lock(tableMutex);
            // The id is taken under tableMutex, so opens on different connections get distinct
            // ids.
            const long id = nextHandle++;
            handles[id] = h;
            answer = "ok " + std::to_string(id);
        }
    } else if (verb == "write" && w.size() == 3) {
        Bytes data;
        const auto h = lookup(w[1]);
        // -1 covers an unknown handle, bad hex and a closed handle alike.
        int n = -1;
        if (h && wire::fromHex(w[2], data)) {
            std::lock_guard<std::mutex> use(h->use);
            n = h->closed ? -1 : engine::write(h->dev, data.data(), data.size());
        }
        answer = "ok " + std::to_string(n);
    } else if (verb == "read" && w.size() == 4) {
        const auto h = lookup(w[1]);
        // The requested length is capped at 4096 bytes, and strtoul gives 0 for a non-numeric
        // word. For example, "read 3 100000 50" reads at most 4096 bytes and passes 50 as the
        // timeout.
        const size_t length = std::min<size_t>(std::strtoul(w[2].c_str(), nullptr, 10), 4096);
        Bytes data(length);
        int n = -1;
        if (h) {
            std::lock_guard<std::mutex> use(h->use);
            n = h->closed ? -1 : engine::read(h->dev, data.data(), length, std::atoi(w[3].c_str()));
        }
        answer = "ok " + std::to_string(n);
        // Only a positive count carries data. A count of 0 or -1 is answered with the number
        // alone.
        if (n > 0)
            answer += " " + wire::toHex(data.data(), size_t(n));
    } else if (verb == "close" && w.size() == 2) {
        // The entry leaves the table under tableMutex and is closed outside it. An unknown id
        // still answers "ok".
        std::shared_ptr<Handle> h;
        {
            std::lock_guard<std::mutex> lock(tableMutex);
            const auto it = handles.find(std::atol(w[1].c_str()));
            if (it != handles.end()) {
                h = it->second;
                handles.erase(it);
            }
        }
        if (h)
            closeHandle(h);
        answer = "ok";
    } else if (verb == "info" && w.size() == 2) {
        const auto h = lookup(w[1]);
        const hid_device_info *info = nullptr;
        if (h) {
            std::lock_guard<std::mutex> use(h->use);
            info = h->closed ? nullptr : engine::deviceInfo(h->dev);
        }
        answer =
            info ? "ok " + std::to_string(info->vendor_id) + " " + std::to_string(info->product_id) : "fail";
    } else if (verb == "error" && w.size() == 2) {
        const auto h = lookup(w[1]);
        // This message stays for unknown or closed handles. The engine's wide text is narrowed one
        // character at a time, so ASCII passes unchanged, and hex keeps spaces from splitting the
        // answer.
        std::string message = "hidsim: no such handle";
        if (h) {
            std::lock_guard<std::mutex> use(h->use);
            if (!h->closed) {
                const std::wstring text = engine::error(h->dev);
                message.assign(text.begin(), text.end());
            }
        }
        answer = "ok " + wire::toHex(message);
    } else {
        return false;
    }
    return true;
}

// ---- control commands -----------------------------------------------------------------------------

bool known(const std::string &path)
{
    // Scans a fresh snapshot of every device added since the last reset, unplugged ones included,
    // so plug works on an unplugged path.
    for (const DeviceState &d : devices())
        if (d.path == path)
            return true;
    return false;
}

// Product information is a JSON object; anything else is a typo in the command, not a device.
bool jsonObject(const std::string &text, std::string &why)
{
    // The parser's message and byte offset go into why. Input such as "[1]" parses but is refused
    // as not a JSON object.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError)
        why = "not JSON (" + error.errorString().toStdString() + " at " + std::to_string(error.offset) + ")";
    else if (!document.isObject())
        why = "not a JSON object";
    else
        return true;
    return false;
}

// A whole non-negative decimal number; atoi would read "abc" as 0 and answer as if it had been meant.
bool count(const std::string &word, int &value)
{
    // At most 9 digits keeps atoi within int, since 999999999 is below 2147483647. Signs and
    // suffixes fail, so "-5" and "5ms" are both refused.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(word.c_str());
    return true;
}

// Any word it does not recognise, such as "yes", leaves value false and returns false, so the
// command falls through to "bad command".
bool onOff(const std::string &word, bool &value)
{
    value = word == "on" || word == "1" || word == "true";
    return value || word == "off" || word == "0" || word == "false";
}

// Polls every 5 ms. The condition is tested before the deadline, so a timeout of 0 still tests it
// once.
template <typename Condition> bool waitFor(Condition condition, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns the answer lines. The last line starts with "ok" or "error", which sendCommands uses to
// find where an answer ends; quit answers nothing.
std::vector<std::string> control(const std::string &line)
{
    const std::vector<std::string> w = wire::split(line);
    if (w.empty())
        return {"error empty command"};
    const std::string &verb = w[0];
    auto error = [](const std::string &why) { return std::vector<std::string>{"error " + why}; };

    if (verb == "help") {
        std::vector<std::string> out;
        std::string text = kUsage;
        // Each newline-terminated line of the usage text becomes one answer line.
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(text.substr(at, nl - at));
        out.push_back("ok");
        return out;
    }
    // Ends the whole emulator, whichever connection or standard input sent it.
    if (verb == "quit")
        shutDown(0);
    if (verb == "list") {
        std::vector<std::string> out;
        for (const DeviceState &d : devices()) {
            char ids[32];
            // Ids are printed as four lowercase hex digits, for example "8888:171e".
            std::snprintf(ids, sizeof ids, "%04x:%04x", d.vendorId, d.productId);
            out.push_back(d.path + " " + ids + (d.present ? " plugged" : " unplugged") +
                          (d.silent ? " silent" : "") + (d.failReads ? " fail-reads" : "") +
                          (d.failWrites ? " fail-writes" : "") + " handles=" + std::to_string(d.openHandles) +
                          " frames=" + std::to_string(d.frames) + " resets=" + std::to_string(d.resets) +
                          " dropped=" + std::to_string(d.droppedReports) + " json=" + d.productJson);
        }
        // The count is of device lines only, because it is taken before "ok" is added.
        out.push_back("ok " + std::to_string(out.size()));
        return out;
    }
    std::string why;
    if (verb == "add") {
        // The line is split again with a limit, and the JSON is taken from the last part rather
        // than from w.
        const auto parts = wire::split(line, 2);
        if (parts.size() < 2)
            return error("usage: add JSON");
        if (!jsonObject(parts[1], why))
            return error("product information " + why + ": " + parts[1]);
        return {"ok " + addDevice(parts[1])};
    }
    if (verb == "add-at") {
        const auto parts = wire::split(line, 3);
        if (parts.size() < 3)
            return error("usage: add-at PATH JSON");
        if (!jsonObject(parts[2], why))
            return error("product information " + why + ": " + parts[2]);
        // As the usage says, add-at on an existing path acts as a replug with the new JSON.
        return {"ok " + addDevice(parts[2], parts[1])};
    }

    // Everything else names an existing device.
    if (w.size() < 2)
        return error("usage: " + verb + " PATH ...");
    const std::string &path = w[1];
    // Every verb below needs a device added since the last reset, plugged or not.
    if (!known(path))
        return error("no such device: " + path);

    bool flag = false;
    Bytes bytes;
    // Word counts are exact. An extra word, a bad on/off value or bad hex leaves every branch
    // false and ends in "bad command".
    if (verb == "unplug" && w.size() == 2)
        unplug(path);
    else if (verb == "plug" && w.size() == 2)
        plug(path);
    else if (verb == "replug" && w.size() == 2)
        replug(path);
    else if (verb == "json") {
        // Re-split the same way as add-at, so the JSON keeps its spaces.
        const auto parts = wire::split(line, 3);
        if (parts.size() < 3)
            return error("usage: json PATH JSON");
        if (!jsonObject(parts[2], why))
            return error("product information " + why + ": " + parts[2]);
        setProductJson(path, parts[2]);
    } else if (verb == "silent" && w.size() == 3 && onOff(w[2], flag))
        setSilent(path, flag);
    else if (verb == "fail-reads" && w.size() == 3 && onOff(w[2], flag))
        setFailReads(path, flag);
    else if (verb == "fail-writes" && w.size() == 3 && onOff(w[2], flag))
        setFailWrites(path, flag);
    else if (verb == "report" && w.size() == 3 && wire::fromHex(w[2], bytes) && bytes.size() <= 64)
        sendReport(path, bytes);
    else if (verb == "send" && w.size() == 3 && wire::fromHex(w[2], bytes))
        sendBytesAsReports(path, bytes);
    else if (verb == "frame" && (w.size() == 3 || w.size() == 4)) {
        // CMD must decode to exactly one byte. For example, "frame /dev/hidsim0 1f 0102" sends
        // command 0x1f with data 01 02, and without HEX the data stays empty.
        Bytes command;
        if (!wire::fromHex(w[2], command) || command.size() != 1 ||
            (w.size() == 4 && !wire::fromHex(w[3], bytes)))
            return error("usage: frame PATH CMD [HEX], CMD one byte in hex");
        sendFrame(path, command[0], bytes);
    } else if (verb == "frames" && w.size() == 2) {
        std::vector<std::string> out;
        for (const Frame &f : receivedFrames(path))
            out.push_back(wire::toHex(f.raw));
        out.push_back("ok " + std::to_string(out.size()));
        return out;
    } else if ((verb == "writes" || verb == "dropped") && w.size() == 2) {
        std::vector<std::string> out;
        // writes and dropped share this loop; only the list they read differs.
        for (const Bytes &r : verb == "writes" ? writes(path) : droppedReports(path))
            out.push_back(wire::toHex(r));
        out.push_back("ok " + std::to_string(out.size()));
        return out;
    } else if (verb == "clear" && w.size() == 2)
        clearRecords(path);
    else if (verb == "resets" && w.size() == 2)
        return {"ok " + std::to_string(resetCount(path))};
    else if (verb == "handles" && w.size() == 2)
        return {"ok " + std::to_string(openHandles(path))};
    else if ((verb == "wait-frames" || verb == "wait-handles") && (w.size() == 3 || w.size() == 4)) {
        int n = 0;
        int ms = 5000;
        if (!count(w[2], n) || (w.size() == 4 && !count(w[3], ms)))
            return error("usage: " + verb + " PATH N [MS], N and MS whole numbers");
        // wait-frames waits for at least N frames, and wait-handles for exactly N handles, so it
        // can also wait for handles to drop to 0.
        const bool frames = verb == "wait-frames";
        int last = 0;
        const bool reached = waitFor(
            [&] {
                // Each poll fetches the whole frame list again. `last` reports the final value
                // seen in both outcomes, for example "error timeout with 2".
                last = frames ? int(receivedFrames(path).size()) : openHandles(path);
                return frames ? last >= n : last == n;
            },
            ms);
        return {reached ? "ok " + std::to_string(last) : "error timeout with " + std::to_string(last)};
    } else
        return error("bad command (try help): " + line);
    return {"ok"};
}

// ---- serving ----------------------------------------------------------------------------------------

void serve(int fd)
{
    // Runs on its own thread for each connection. A line that is a hidapi call gets one answer
    // line; anything else goes to control, so one connection can mix calls and commands.
    wire::LineChannel channel(fd);
    long client = 0;
    std::string line;
    while (channel.readLine(line)) {
        const std::vector<std::string> w = wire::split(line);
        std::string answer;
        bool ok = true;
        // After the first failed write, ok stays false and the remaining answer lines are not
        // written.
        if (!w.empty() && hidapiCall(w, client, answer))
            ok = channel.writeLine(answer);
        else
            for (const std::string &out : control(line))
                ok = ok && channel.writeLine(out);
        if (!ok)
            break;
    }
    ::close(fd);
    // Only connections that said hello were counted in connectionsOf, so only they are forgotten.
    if (client)
        forgetClient(client);
}

int listenOn(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path or longer is refused, because the terminating NUL needs room.
    if (fd < 0 || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "hidsim-emulator: bad socket path %s\n", path.c_str());
        return -1;
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str()); // a socket file left by an emulator that was killed
    // Up to 64 pending connections are queued before accept takes them.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        std::fprintf(stderr, "hidsim-emulator: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the commands one at a time and prints each answer until a line starting with "ok" or
// "error". Returns 1 if any answer was an error, and 2 if the emulator cannot be reached or a send
// fails.
int sendCommands(const std::string &path, const std::vector<std::string> &commands)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is not length-checked here. strncpy keeps at most sizeof sun_path - 1 bytes, and
    // the zeroed struct supplies the NUL.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "hidsim-emulator: no emulator at %s\n", path.c_str());
        return 2;
    }
    wire::LineChannel channel(fd);
    int status = 0;
    for (const std::string &command : commands) {
        if (!channel.writeLine(command))
            return 2;
        std::string line;
        while (channel.readLine(line)) {
            std::printf("%s\n", line.c_str());
            // rfind with position 0 works as a prefix test.
            if (line.rfind("ok", 0) == 0)
                break;
            if (line.rfind("error", 0) == 0) {
                status = 1;
                break;
            }
        }
    }
    ::close(fd);
    return status;
}

} // namespace

// A later --socket overrides HIDSIM_SOCKET. --help and -h print the usage and return 0; any other
// unknown argument returns 2.
int main(int argc, char **argv)
{
    const char *env = std::getenv("HIDSIM_SOCKET");
    std::string path = env ? env : "";
    bool readStdin = false;
    std::vector<std::string> sends;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            path = argv[++i];
        else if (arg == "--send" && i + 1 < argc)
            sends.push_back(argv[++i]);
        else if (arg == "--stdin")
            readStdin = true;
        else {
            std::fputs(kUsage, arg == "--help" || arg == "-h" ? stdout : stderr);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    if (path.empty()) {
        std::fputs("hidsim-emulator: no socket: give --socket PATH or set HIDSIM_SOCKET\n", stderr);
        return 2;
    }
    // In --send mode no server is started; the commands go to an emulator already listening on
    // path.
    if (!sends.empty())
        return sendCommands(path, sends);

    // Signals are taken by one thread, which removes the socket file on the way out.
    sigset_t stops;
    // The stop signals are blocked before any thread is created. Every later thread inherits the
    // mask, so only the sigwait thread receives them.
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = listenOn(path);
    if (listener < 0)
        return 1;
    // Set only once listening, so shutDown removes only a socket this process bound.
    socketPath = path;
    std::thread([stops] {
        int sig = 0;
        sigwait(&stops, &sig);
        shutDown(0);
    }).detach();
    // Each accepted connection gets its own detached thread, and failed accepts are retried.
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                std::thread(serve, fd).detach();
        }
    }).detach();

    // Printed only after listen has succeeded, so a client that sees it can connect. The flush
    // matters because stdout may be a fully buffered pipe.
    std::printf("READY %s\n", path.c_str());
    std::fflush(stdout);

    // Without --stdin the main thread sleeps for good, and only quit or a signal ends the
    // emulator.
    if (!readStdin) {
        for (;;)
            ::pause();
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines get no answer. Every other command is answered and flushed at once, so the
        // driving program sees it.
        if (wire::split(line).empty())
            continue;
        for (const std::string &out : control(line))
            std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    // The end of standard input ends the emulator.
    shutDown(0);
}
