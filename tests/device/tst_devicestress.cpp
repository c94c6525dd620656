// Plug, unplug, reset and send in tight loops across many emulated devices, and destroy the manager
// while all of that is in flight. Meant for the sanitizer build: a worker reached after its release,
// a queued sender read after it was freed, or a leaked worker shows up there as a report.

#include "EmulatedBusHelpers.h"
#include "HIDControl.h"
#include "LogRecorder.h"
#include "hidsim.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <set>
#include <vector>

namespace {

// Follows each path through the manager's signals and notes every report that does not fit: a
// second removal, an arrival or data point for a path that is not open, an opening of an open path.
class Ledger final : public QObject
{
public:
    explicit Ledger(HIDControl *manager)
    {
        connect(manager, &HIDMonitor::add, this, [this](const QString &p) {
            if (open.value(p))
                violations << "opened while open: " + p;
            open[p] = true;
            ++opens;
        });
        connect(manager, &HIDControl::deviceRemoved, this, [this](const QString &p) {
            if (!open.value(p))
                violations << "removed while not open: " + p;
            open[p] = false;
            ++removals;
        });
        connect(manager, &HIDControl::deviceArrived, this, [this](const QString &p) {
            if (!open.value(p))
                violations << "arrived while not open: " + p;
            arrivedSinceOpen[p] = true;
            ++arrivals;
        });
        connect(manager, &HIDControl::deviceDataReceive, this, [this](const QString &p) {
            if (!open.value(p))
                violations << "data while not open: " + p;
            ++reports;
        });
    }
    int openCount() const
    {
        int n = 0;
        for (bool o : open)
            n += o ? 1 : 0;
        return n;
    }

    QHash<QString, bool> open;
    QHash<QString, bool> arrivedSinceOpen;
    QStringList violations;
    int opens = 0, removals = 0, arrivals = 0, reports = 0;
};

// Unplugs and plugs emulated devices, counting plug cycles: a device that left the bus and came back.
class PlugCycles
{
public:
    void unplug(const std::string &path)
    {
        hidsim::unplug(path);
        m_out.insert(path);
    }
    void unplug(const std::vector<std::string> &paths)
    {
        hidsim::unplug(paths);
        m_out.insert(paths.begin(), paths.end());
    }
    void plug(const std::string &path)
    {
        hidsim::plug(path);
        m_count += int(m_out.erase(path));
    }
    void replug(const std::string &path)
    {
        hidsim::replug(path);
        m_out.erase(path);
        ++m_count;
    }
    void reset() { m_out.clear(); }
    int count() const { return m_count; }

private:
    std::set<std::string> m_out;
    int m_count = 0;
};
PlugCycles bus;

struct Fleet
{
    explicit Fleet(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::string p = "/dev/stress-" + std::to_string(i);
            hidsim::addDevice(R"({"uuid":"stress-)" + std::to_string(i) + R"(","pid":"p"})", p);
            paths.push_back(p);
        }
    }
    const std::string &any(QRandomGenerator &rng) const { return paths[rng.bounded(int(paths.size()))]; }
    std::vector<std::string> paths;
};

// One of the GUI thread's operations, to a path that may or may not be open.
void sendSomething(HIDControl *m, const QString &path, QRandomGenerator &rng)
{
    switch (rng.bounded(6)) {
    case 0:
        m->dpBoolDataUpdated(path, 20, uchar(rng.bounded(2)));
        break;
    case 1:
        m->dpRawDataUpdated(path, 21, "0a0b0c0d0e0f1011121314151617181920212223242526");
        break;
    case 2:
        m->dpIntDataUpdated(path, 22, rng.generate());
        break;
    case 3:
        m->dpStringDataUpdated(path, 23, QString(rng.bounded(200), QChar(u'灯')));
        break;
    case 4:
        m->devStateQuery(path);
        break;
    default:
        m->dpEnumDataUpdated(path, 24, uchar(rng.bounded(256)));
        break;
    }
}

// Returns once the bus has been scanned twice, so a device unplugged before has been seen absent.
void waitForTwoScans()
{
    waitForScans(2, 5000);
}

void settle()
{
    QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
    QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 20000);
}

quint32 seedFor(const char *test)
{
    const quint32 seed = quint32(QDateTime::currentMSecsSinceEpoch());
    qInfo("%s: seed %u", test, seed);
    return seed;
}

} // namespace

class DeviceStressTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { LogRecorder::install(LogRecorder::Quiet); }
    void cleanupTestCase()
    {
        qInfo("plug cycles run: %d", bus.count());
        LogRecorder::uninstall();
    }
    void init()
    {
        hidsim::reset();
        bus.reset();
        m_cyclesBefore = bus.count();
        LogRecorder::clear();
    }
    void cleanup()
    {
        qInfo("plug cycles: %d", bus.count() - m_cyclesBefore);
        ledger.reset();
        manager.reset();
        hidsim::reset();
        settle();
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveScans(), 0, 5000);
    }

    void plugUnplugResetAndSendAcrossManyDevices()
    {
        QRandomGenerator rng(seedFor("plugUnplugResetAndSendAcrossManyDevices"));
        Fleet fleet(16);
        for (size_t i = 0; i < fleet.paths.size(); i += 4)
            hidsim::setSilent(fleet.paths[i], true); // given up after their silence, mid-loop
        start();

        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 8000) {
            QCoreApplication::processEvents();
            for (int k = 0; k < 4; ++k)
                sendSomething(manager.get(), q(fleet.any(rng)), rng);
            const int roll = rng.bounded(1000);
            const std::string &p = fleet.any(rng);
            if (roll < 15)
                bus.unplug(p);
            else if (roll < 35)
                bus.plug(p);
            else if (roll < 45)
                bus.replug(p);
            else if (roll < 60)
                manager->hid_reset(q(p), rng.bounded(2) == 1);
            else if (roll < 65)
                hidsim::setSilent(p, rng.bounded(2) == 1);
            else if (roll < 68)
                hidsim::setFailReads(p, rng.bounded(2) == 1);
            else if (roll < 90)
                hidsim::sendFrame(p, 0x07, {0x1E, 0x01, 0x00, 0x01, 0x01});
            if (t.elapsed() % 1000 == 0)
                for (const std::string &d : fleet.paths)
                    hidsim::clearRecords(d);
            QThread::usleep(300);
        }

        // Everything leaves: every open path is removed once, every worker ends and is released.
        bus.unplug(fleet.paths);
        QTRY_COMPARE_WITH_TIMEOUT(ledger->openCount(), 0, 10000);
        settle();
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
        QVERIFY(ledger->opens > int(fleet.paths.size()));
        QCOMPARE(ledger->removals, ledger->opens);

        // And the manager still works: every device comes back and answers.
        waitForTwoScans();
        for (const std::string &p : fleet.paths) {
            hidsim::setSilent(p, false);
            hidsim::setFailReads(p, false);
            bus.plug(p);
        }
        ledger->arrivedSinceOpen.clear();
        QTRY_COMPARE_WITH_TIMEOUT(ledger->arrivedSinceOpen.size(), int(fleet.paths.size()), 10000);
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
    }

    void silentDevicesGivenUpWhileTheGuiThreadSendsToThem()
    {
        QRandomGenerator rng(seedFor("silentDevicesGivenUpWhileTheGuiThreadSendsToThem"));
        Fleet fleet(12);
        for (const std::string &p : fleet.paths)
            hidsim::setSilent(p, true);
        start();
        QElapsedTimer t;
        t.start();
        // Each worker gives up about 3.5 s after the manager starts; the sends go on over that moment.
        while (ledger->removals < int(fleet.paths.size()) && t.elapsed() < 15000) {
            QCoreApplication::processEvents();
            for (const std::string &p : fleet.paths)
                sendSomething(manager.get(), q(p), rng);
            QThread::usleep(100);
        }
        QCOMPARE(ledger->removals, int(fleet.paths.size()));
        QCOMPARE(ledger->arrivals, 0);
        settle();
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
    }

    void resetFollowedAtOnceByUnplug()
    {
        QRandomGenerator rng(seedFor("resetFollowedAtOnceByUnplug"));
        Fleet fleet(8);
        start();
        for (int round = 0; round < 6; ++round) {
            // A device dropped by its reset comes back only once it has left the bus and returned.
            bus.unplug(fleet.paths);
            waitForTwoScans();
            ledger->arrivedSinceOpen.clear();
            for (const std::string &p : fleet.paths)
                bus.plug(p);
            QTRY_COMPARE_WITH_TIMEOUT(ledger->arrivedSinceOpen.size(), int(fleet.paths.size()), 10000);
            for (const std::string &p : fleet.paths) {
                manager->hid_reset(q(p), true);
                bus.unplug(p);
                sendSomething(manager.get(), q(p), rng);
            }
            QCOMPARE(ledger->openCount(), 0);
            // Back before or after the scan noticed, at random.
            QTest::qWait(rng.bounded(800));
            for (const std::string &p : fleet.paths)
                bus.plug(p);
            QTest::qWait(rng.bounded(800));
        }
        bus.unplug(fleet.paths);
        QTRY_COMPARE_WITH_TIMEOUT(ledger->openCount(), 0, 10000);
        settle();
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
        QCOMPARE(ledger->removals, ledger->opens);
    }

    void unplugWhileFramesAreQueued()
    {
        QRandomGenerator rng(seedFor("unplugWhileFramesAreQueued"));
        Fleet fleet(8);
        hidsim::setWriteDelayMicros(50); // keeps write tasks waiting for the write mutex
        start();
        for (int round = 0; round < 5; ++round) {
            ledger->arrivedSinceOpen.clear();
            QTRY_COMPARE_WITH_TIMEOUT(ledger->arrivedSinceOpen.size(), int(fleet.paths.size()), 10000);
            for (int k = 0; k < 40; ++k)
                for (const std::string &p : fleet.paths)
                    sendSomething(manager.get(), q(p), rng);
            bus.unplug(fleet.paths);
            QTRY_COMPARE_WITH_TIMEOUT(ledger->openCount(), 0, 10000);
            waitForTwoScans();
            for (const std::string &p : fleet.paths)
                bus.plug(p);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ledger->openCount(), int(fleet.paths.size()), 10000);
        QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
    }

    void managerDestroyedMidFlight()
    {
        QRandomGenerator rng(seedFor("managerDestroyedMidFlight"));
        Fleet fleet(8);
        for (int round = 0; round < 10; ++round) {
            start();
            QElapsedTimer t;
            t.start();
            const int lifetime = rng.bounded(1500);
            while (t.elapsed() < lifetime) {
                QCoreApplication::processEvents();
                for (int k = 0; k < 4; ++k)
                    sendSomething(manager.get(), q(fleet.any(rng)), rng);
                const int roll = rng.bounded(1000);
                if (roll < 10)
                    bus.replug(fleet.any(rng));
                else if (roll < 20)
                    manager->hid_reset(q(fleet.any(rng)), true);
                else if (roll < 30)
                    hidsim::sendFrame(fleet.any(rng), 0x07, {0x1E, 0x01, 0x00, 0x01, 0x01});
                QThread::usleep(300);
            }
            QVERIFY2(ledger->violations.isEmpty(), qPrintable(ledger->violations.join("\n")));
            ledger.reset();
            manager.reset(); // workers, scan and write tasks still running
        }
        // The devices stay plugged in; every worker ends and is released all the same.
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveScans(), 0, 10000);
        for (const std::string &p : fleet.paths)
            QCOMPARE(hidsim::openHandles(p), 0);
    }

private:
    void start()
    {
        manager = std::make_unique<HIDControl>();
        ledger = std::make_unique<Ledger>(manager.get());
    }

    std::unique_ptr<HIDControl> manager;
    std::unique_ptr<Ledger> ledger;
    int m_cyclesBefore = 0;
};

QTEST_GUILESS_MAIN(DeviceStressTest)
#include "tst_devicestress.moc"
