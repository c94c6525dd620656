// Device link figures with emulated devices, each printed beside the bare operation it cannot beat,
// measured in the same run: plug to deviceArrived, data-point round trip, sustained sends, and the
// threads and memory an open device holds; and the look-up of the node to open for a device path.

#include "BenchStats.h"
#include "DevicePath.h"
#include "FakeSysfs.h"
#include "HIDControl.h"
#include "HIDMonitor.h"
#include "hidsim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <hidapi/hidapi.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from t0 to now on the steady clock.
double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Debug lines of the device link would drown the figures; only the worker count is kept.
std::atomic<int> liveReaders{0};
std::atomic<int> liveScans{0};
// Counts readers and scan threads from their exact construction and destruction debug lines, so
// later steps can wait for them to end; other debug lines are dropped, and warnings and worse
// still reach stderr.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message == QLatin1String("HIDReceive"))
        ++liveReaders;
    else if (message == QLatin1String("~HIDReceive"))
        --liveReaders;
    else if (message == QLatin1String("HIDThread"))
        ++liveScans;
    else if (message == QLatin1String("~HIDThread"))
        --liveScans;
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Returns the first number after name in /proc/self/status (a count for "Threads:", KiB for
// "VmRSS:"), or -1 if the file cannot be read or has no such line.
long statusField(const char *name)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// ---- floors ---------------------------------------------------------------------------------------

// One device query on one thread with nothing around it: enumerate, open, write the query, read the
// answer, close.
double bareStandInRoundTripMs(int rounds)
{
    // One emulated device with the given ids; the returned path is what unplug takes at the end.
    const std::string path = hidsim::addDevice(R"({"uuid":"floor"})", "/dev/floor", 0x1234, 0x0001);
    std::vector<double> times;
    unsigned char query[65] = {0x00, 0x00, 0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00};
    unsigned char in[64];
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        // Enumerates afresh each round, so the cost of finding the device is in the figure; the
        // first match is opened.
        hid_device_info *nodes = hid_enumerate(0x1234, 0x0001);
        hid_device *h = hid_open_path(nodes->path);
        hid_write(h, query, sizeof query);
        // Waits at most 1000 ms for the answer.
        hid_read_timeout(h, in, sizeof in, 1000);
        hid_close(h);
        hid_free_enumeration(nodes);
        times.push_back(msSince(t0));
    }
    hidsim::unplug(path);
    return stats(times).median;
}

// A data point sent and its echo read back, on one thread: open, write, close, read.
double bareStandInEchoMs(int rounds)
{
    const std::string path = hidsim::addDevice("{}", "/dev/floor-echo", 0x1234, 0x0001);
    // The reader stays open for every round; each round opens its own writer, so a round costs an
    // open, a write, a close and one read.
    hid_device *reader = hid_open_path(path.c_str());
    unsigned char frame[65] = {0x00, 0x00, 0x55, 0xAA, 0x00, 0x06, 0x00,
                               0x05, 0x14, 0x01, 0x00, 0x01, 0x01, 0x21};
    unsigned char in[64];
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        hid_device *w = hid_open_path(path.c_str());
        hid_write(w, frame, sizeof frame);
        hid_close(w);
        hid_read_timeout(reader, in, sizeof in, 1000);
        times.push_back(msSince(t0));
    }
    hid_close(reader);
    hidsim::unplug(path);
    return stats(times).median;
}

// A thread created, started, its started signal run on it, quit and joined.
double bareThreadMs(int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        // worker is declared before thread, so thread is destroyed first, after wait has joined
        // it.
        QObject worker;
        QThread thread;
        worker.moveToThread(&thread);
        // With a direct connection, quit runs on the new thread as soon as it starts, so wait
        // returns once the thread has come and gone.
        QObject::connect(
            &thread, &QThread::started, &worker, [&] { thread.quit(); }, Qt::DirectConnection);
        thread.start();
        thread.wait();
        times.push_back(msSince(t0));
    }
    return stats(times).median;
}

// A task handed to the global pool that posts back to the GUI thread.
Stats barePoolRoundTrip(int rounds)
{
    std::vector<double> times;
    QObject receiver;
    for (int i = 0; i < rounds; ++i) {
        // The queued lambda sets back on the GUI thread, which happens only while spinUntil
        // processes events.
        bool back = false;
        const auto t0 = Clock::now();
        QThreadPool::globalInstance()->start([&] {
            QMetaObject::invokeMethod(
                &receiver, [&] { back = true; }, Qt::QueuedConnection);
        });
        spinUntil([&] { return back; });
        times.push_back(msSince(t0));
    }
    return stats(times);
}

// Empty pool tasks that take one mutex in turn, as the write tasks take the write mutex; best of three.
double barePoolTasksPerSecond(int tasks)
{
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        // A new mutex and count each round; the tasks capture them by reference, and waitForDone
        // keeps them alive until every task is done.
        QMutex mutex;
        long done = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < tasks; ++i)
            QThreadPool::globalInstance()->start([&] {
                QMutexLocker lock(&mutex);
                ++done;
            });
        QThreadPool::globalInstance()->waitForDone();
        // Tasks per second from the first start until all are done; the best of the three rounds
        // is kept.
        best = std::max(best, tasks / (msSince(t0) / 1000.0));
    }
    return best;
}

double bareStandInWritesPerSecond(int writes)
{
    const std::string path = hidsim::addDevice("{}", "/dev/floor-writes", 0x1234, 0x0001);
    unsigned char frame[65] = {0x00, 0x00, 0x55, 0xAA, 0x00, 0x06, 0x00,
                               0x05, 0x14, 0x01, 0x00, 0x01, 0x01, 0x21};
    const auto t0 = Clock::now();
    for (int i = 0; i < writes; ++i) {
        hid_device *h = hid_open_path(path.c_str());
        hid_write(h, frame, sizeof frame);
        hid_close(h);
    }
    const double rate = writes / (msSince(t0) / 1000.0);
    hidsim::unplug(path);
    return rate;
}

// ---- the device link --------------------------------------------------------------------------------

struct Manager
{
    // hid is also an HIDMonitor, as the add connection and the cast in plugToArrival need; each
    // slot runs in hid's context and records a time or a count.
    Manager()
    {
        QObject::connect(&hid, &HIDControl::deviceArrived, &hid, [this](const QString &p) {
            arrivedAt[p] = Clock::now();
            ++arrivals;
        });
        QObject::connect(&hid, &HIDMonitor::add, &hid,
                         [this](const QString &p) { addedAt[p] = Clock::now(); });
        QObject::connect(&hid, &HIDControl::deviceRemoved, &hid, [this] { ++removals; });
        QObject::connect(&hid, &HIDControl::deviceDataReceive, &hid, [this] { ++reports; });
    }
    HIDControl hid;
    // Time of each path's add and deviceArrived; a path seen again overwrites its time.
    QHash<QString, Clock::time_point> addedAt, arrivedAt;
    int arrivals = 0, removals = 0, reports = 0;
};

// Two measures: real plugs found by the scan, and the manager's own work from a reported path,
// each printed beside its floors.
void plugToArrival()
{
    Manager m;
    QRandomGenerator rng(7);
    std::vector<double> plugToAdd, plugToArrived;
    const int plugs = 20;
    for (int i = 0; i < plugs; ++i) {
        const QString path = QString("/dev/bench-plug-%1").arg(i);
        // Plug at a random moment of the scan period.
        spinUntil([] { return false; }, rng.bounded(500));
        const auto t0 = Clock::now();
        hidsim::addDevice(R"({"uuid":"bench"})", path.toStdString());
        // A device not seen within 5 s is reported and left out of the figures.
        if (!spinUntil([&] { return m.arrivedAt.contains(path); }, 5000)) {
            std::printf("  (device %d did not arrive)\n", i);
            continue;
        }
        plugToAdd.push_back(std::chrono::duration<double, std::milli>(m.addedAt[path] - t0).count());
        plugToArrived.push_back(std::chrono::duration<double, std::milli>(m.arrivedAt[path] - t0).count());
        const int removed = m.removals;
        hidsim::unplug(path.toStdString());
        // Waits for the removal so that plugs never overlap.
        spinUntil([&] { return m.removals > removed; });
    }

    // The manager's own part, many times over: a reported path to its product information.
    std::vector<double> addToArrived;
    // Devices with these ids are never reported by the scan, so add is emitted by hand and the
    // wait for the next scan is left out.
    for (int i = 0; i < 300; ++i) {
        const std::string path =
            hidsim::addDevice(R"({"uuid":"bench"})", "/dev/bench-open-" + std::to_string(i), 0x1234,
                              0x0001); // never reported by the scan itself
        const QString p = QString::fromStdString(path);
        const auto t0 = Clock::now();
        emit m.hid.add(p);
        if (!spinUntil([&] { return m.arrivedAt.contains(p); }, 5000))
            continue;
        addToArrived.push_back(std::chrono::duration<double, std::milli>(m.arrivedAt[p] - t0).count());
        // Emitted through HIDMonitor to release the device; the reader is then awaited so each
        // round starts with none.
        emit static_cast<HIDMonitor &>(m.hid).remove(p);
        hidsim::unplug(path);
        spinUntil([] { return liveReaders.load() == 0; });
    }

    const Stats a = stats(plugToAdd), b = stats(plugToArrived), c = stats(addToArrived);
    // Floors run after the manager's figures, with the same 300 rounds.
    const double floorStandIn = bareStandInRoundTripMs(300);
    const double floorThread = bareThreadMs(300);
    std::printf("plug -> deviceArrived (%zu plugs)        median %7.1f ms  p99 %7.1f ms   floor: the wait "
                "for the next "
                "scan, 0 to 500 ms (median 250 ms)\n",
                plugToArrived.size(), b.median, b.p99);
    std::printf("  plug -> scan reports the path          median %7.1f ms  p99 %7.1f ms\n", a.median, a.p99);
    std::printf("  reported path -> deviceArrived (%zu)  median %7.3f ms  p99 %7.3f ms   floor: bare thread "
                "start+join %.3f ms + bare stand-in enumerate/open/query/answer/close %.3f ms = %.3f ms\n",
                addToArrived.size(), c.median, c.p99, floorThread, floorStandIn, floorThread + floorStandIn);
}

// One device; each round sets data point 20 to 0 or 1 in turn and waits up to 2 s for a
// deviceDataReceive, timed from the call.
void dataPointRoundTrip()
{
    Manager m;
    const std::string path = hidsim::addDevice(R"({"uuid":"rt"})", "/dev/bench-rt");
    const QString p = QString::fromStdString(path);
    // Sends start only once the device has arrived.
    spinUntil([&] { return m.arrivals == 1; });
    std::vector<double> times;
    for (int i = 0; i < 3000; ++i) {
        const int before = m.reports;
        const auto t0 = Clock::now();
        m.hid.dpBoolDataUpdated(p, 20, uchar(i & 1));
        if (!spinUntil([&] { return m.reports > before; }, 2000))
            continue;
        times.push_back(msSince(t0));
        // Rounds 0, 500, 1000 and so on clear the device's hidsim records.
        if (i % 500 == 0)
            hidsim::clearRecords(path);
    }
    const Stats s = stats(times);
    const Stats pool = barePoolRoundTrip(3000);
    const double echo = bareStandInEchoMs(3000);
    std::printf(
        "data point round trip (%zu)             median %7.3f ms  p99 %7.3f ms   floor: bare pool task "
        "posting back median %.3f ms p99 %.3f ms + bare stand-in write/echo/read %.3f ms\n",
        times.size(), s.median, s.p99, pool.median, pool.p99, echo);
    hidsim::unplug(path);
    // Waits for the reader to end, so the next step starts without it.
    spinUntil([] { return liveReaders.load() == 0; });
}

// Returns the best rate of frames written.
double sustainedSends(int devices, double poolFloor, double standInFloor)
{
    Manager m;
    std::vector<std::string> paths;
    for (int i = 0; i < devices; ++i)
        paths.push_back(hidsim::addDevice(R"({"uuid":"s"})", "/dev/bench-send-" + std::to_string(i)));
    // Sends start only after every device has arrived.
    spinUntil([&] { return m.arrivals == devices; });
    // A frame of nine zone colours, as the screen capture sends them.
    const QString colours = "09" + QString("ff8000").repeated(9);
    const int sends = 20000;
    double bestRate = 0, bestQueueUs = 0;
    size_t written = 0;
    int echoes = 0;
    // Best of three: the machine may be shared, and a slower round says nothing about the code.
    for (int round = 0; round < 3; ++round) {
        for (const std::string &p : paths)
            hidsim::clearRecords(p);
        const int reportsBefore = m.reports;
        const auto t0 = Clock::now();
        for (int i = 0; i < sends; ++i)
            m.hid.dpRawDataUpdated(QString::fromStdString(paths[size_t(i % devices)]), 21, colours);
        // Time the GUI thread spends handing off the sends, before any write has to finish.
        const double queueMs = msSince(t0);
        // The rate counts until every write task is done.
        QThreadPool::globalInstance()->waitForDone();
        const double rate = sends / (msSince(t0) / 1000.0);
        size_t frames = 0;
        for (const std::string &p : paths)
            frames += hidsim::receivedFrames(p).size();
        // Waits up to 5 s for as many echoes as frames written.
        spinUntil([&] { return m.reports - reportsBefore >= int(frames); }, 5000);
        // All figures come from the fastest round, kept together.
        if (rate > bestRate) {
            bestRate = rate;
            bestQueueUs = queueMs * 1000.0 / sends;
            written = frames;
            echoes = m.reports - reportsBefore;
        }
    }
    std::printf(
        "sustained sends to %d device%s         %8.0f frames/s written (%zu of %d; GUI thread %.2f us per "
        "send; %d echoes delivered)   floor: mutex-serialised pool tasks %.0f/s, stand-in "
        "open/write/close %.0f/s\n",
        devices, devices == 1 ? " " : "s", bestRate, written, sends, bestQueueUs, echoes, poolFloor,
        standInFloor);
    for (const std::string &p : paths)
        hidsim::unplug(p);
    spinUntil([] { return liveReaders.load() == 0; });
    return bestRate;
}

// Each write task looks up the node of its device's port in sysfs: here a tree of 16 hidraw nodes,
// two of them lights and the rest keyboards, mice and the like.
void portLookUp(double sendsPerSecond)
{
    // A fake sysfs tree whose root is passed to DevicePath for both the path and the look-up.
    FakeSysfs sys;
    const QString pci = QStringLiteral("pci0000:00/0000:00:14.0");
    sys.addController(pci, QStringLiteral("pci"));
    const int nodes = 16;
    QStringList lights;
    for (int i = 0; i < nodes; ++i) {
        // Nodes 5 and 11 are the lights.
        const bool light = i == 5 || i == 11;
        const QString node = QStringLiteral("hidraw%1").arg(i);
        // Ports run from 1.1 to 4.4, four nodes to each first number: node 5 is at 2.2 and node 11
        // at 3.4.
        sys.addNode(node, FakeSysfs::usbHid(pci, 1, QStringLiteral("%1.%2").arg(1 + i / 4).arg(1 + i % 4),
                                            "1.0", light ? "8888:171E" : "046D:C52B", i + 1));
        if (light)
            lights << DevicePath::ofNode("/dev/" + node.toUtf8(), 0x8888, 0x171E, sys.root());
    }
    const int rounds = 20000;
    std::vector<double> times, floors;
    const QByteArray classDir = QFile::encodeName(sys.root()) + "/class/hidraw/";
    for (int i = 0; i < rounds; ++i) {
        const QString &path = lights[i % lights.size()];
        auto t0 = Clock::now();
        const QByteArray node = DevicePath::nodeToOpen(path, 0x8888, 0x171E, sys.root());
        times.push_back(msSince(t0) * 1000.0);
        // A path that does not map to a hidraw node is reported but still timed.
        if (!node.startsWith("/dev/hidraw"))
            std::printf("  (%s did not resolve)\n", qPrintable(path));

        // Floor: list the class folder and read every node's link, nothing else.
        t0 = Clock::now();
        DIR *dir = ::opendir(classDir.constData());
        char target[4096];
        // Every entry not starting with '.' has its link read; the result is discarded.
        while (const dirent *e = ::readdir(dir))
            if (e->d_name[0] != '.')
                (void)!::readlink((classDir + e->d_name).constData(), target, sizeof target);
        ::closedir(dir);
        floors.push_back(msSince(t0) * 1000.0);
    }
    const Stats s = stats(times), f = stats(floors);
    std::printf(
        "device path -> node to open (%d nodes)   median %7.1f us  p99 %7.1f us   floor: list the class "
        "folder and read each node's link median %.1f us; one write task took %.1f us in the sustained "
        "sends above\n",
        nodes, s.median, s.p99, f.median, 1e6 / sendsPerSecond);
}

// Takes thread-count and resident-memory snapshots before the manager, with it and no device, with
// 32 devices open, and with 32 bare idle threads added; differences divided by 32 give the
// per-device and floor figures.
void threadsAndMemory()
{
    const int devices = 32;
    QThreadPool::globalInstance()->waitForDone();
    spinUntil([] { return liveReaders.load() == 0 && liveScans.load() == 0; });
    // The never-true condition makes this and the later waits fixed pauses.
    spinUntil([] { return false; }, 500); // threads of the pool and of earlier managers wind down
    const long threads0 = statusField("Threads:"), rss0 = statusField("VmRSS:");
    auto manager = std::make_unique<Manager>();
    spinUntil([] { return false; }, 300);
    const long threads1 = statusField("Threads:"), rss1 = statusField("VmRSS:");
    std::vector<std::string> paths;
    for (int i = 0; i < devices; ++i)
        paths.push_back(hidsim::addDevice(R"({"uuid":"m"})", "/dev/bench-mem-" + std::to_string(i)));
    spinUntil([&] { return manager->arrivals == devices; });
    QThreadPool::globalInstance()->waitForDone();
    spinUntil([] { return false; }, 300);
    const long threads2 = statusField("Threads:"), rss2 = statusField("VmRSS:");

    // Floor: the same number of bare threads, each idle in its event loop.
    std::vector<std::unique_ptr<QThread>> bare;
    for (int i = 0; i < devices; ++i) {
        bare.push_back(std::make_unique<QThread>());
        bare.back()->start();
    }
    spinUntil([] { return false; }, 300);
    // The bare threads stay running until this snapshot, then are quit and joined.
    const long threads3 = statusField("Threads:"), rss3 = statusField("VmRSS:");
    for (auto &t : bare) {
        t->quit();
        t->wait();
    }

    std::printf("manager with no device                  %ld thread(s), %ld KiB\n", threads1 - threads0,
                rss1 - rss0);
    std::printf(
        "per open device (%d open)               %.2f threads, %.1f KiB   floor: bare idle thread %.2f "
        "threads, %.1f KiB\n",
        devices, double(threads2 - threads1) / devices, double(rss2 - rss1) / devices,
        double(threads3 - threads2) / devices, double(rss3 - rss2) / devices);
    for (const std::string &p : paths)
        hidsim::unplug(p);
    spinUntil([] { return liveReaders.load() == 0; });
    manager.reset();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    QThreadPool::globalInstance()->setMaxThreadCount(200); // as the program sets it
    // Pool threads stay, so that their coming and going is not counted as a device's threads.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // The first field of /proc/loadavg is the one-minute load average.
    QFile load("/proc/loadavg");
    load.open(QIODevice::ReadOnly);
    std::printf("device link, emulated devices (hidsim in process), %d cores, load average %s\n",
                QThread::idealThreadCount(), load.readAll().split(' ').value(0).constData());
    plugToArrival();
    dataPointRoundTrip();
    // The floors are measured once and printed beside both send runs; the single-device rate feeds
    // the port look-up figure.
    const double poolFloor = barePoolTasksPerSecond(20000);
    const double standInFloor = bareStandInWritesPerSecond(20000);
    const double sendsPerSecond = sustainedSends(1, poolFloor, standInFloor);
    sustainedSends(8, poolFloor, standInFloor);
    portLookUp(sendsPerSecond);
    threadsAndMemory();
    return 0;
}
