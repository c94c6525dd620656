/*
 * Tests HIDMonitor, which scans the bus about every half second and emits add and remove with a
 * device path. Devices come from hidsim; some tests also install a FakeSysfs tree through
 * DevicePath::setSysfsRoot, so paths and the check that a node still belongs to a matching device
 * come from that tree. Each test calls start() to build a monitor with spies and an ordered events
 * list, and cleanup destroys it, waits until LogRecorder counts no live scans, then restores the
 * system sysfs root. LogRecorder captures log lines to check the order of construction and
 * shutdown.
 */
#include "DevicePath.h"
#include "EmulatedBusHelpers.h"
#include "FakeSysfs.h"
#include "HIDMonitor.h"
#include "LogRecorder.h"
#include "hidsim.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Collects the first argument, the device path, of each emission the spy recorded, in emission
// order.
QStringList paths(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

// Returns just after a scan has happened, so the caller has most of a scan period to act.
void waitForScanBoundary()
{
    // hidsim::enumerations() counts bus enumerations, one per scan, so a rise means a scan just
    // ran.
    const int before = hidsim::enumerations();
    QTRY_VERIFY_WITH_TIMEOUT(hidsim::enumerations() > before, 3000);
}

} // namespace

class BusScanTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { LogRecorder::install(LogRecorder::ForwardAll); }
    void cleanupTestCase() { LogRecorder::uninstall(); }
    // Clears bus devices, enumeration counters and recorded log lines before each test.
    void init()
    {
        hidsim::reset();
        LogRecorder::clear();
    }
    void cleanup()
    {
        // Destroying the monitor first stops its scan loop; the sysfs root is restored only after
        // the scan thread is gone.
        monitor.reset();
        // The scan thread and its worker are released on this thread once the loop has ended.
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveScans(), 0, 5000);
        // Only tests that installed a FakeSysfs saved systemSysfs, so only they restore the root.
        if (sysfs) {
            DevicePath::setSysfsRoot(systemSysfs);
            sysfs.reset();
        }
    }

    void presentDeviceIsAddedAboutHalfASecondAfterStart()
    {
        const std::string path = hidsim::addDevice("{}");
        QElapsedTimer timer;
        timer.start();
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 1, 3000);
        const qint64 elapsed = timer.elapsed();
        // The first scan comes about half a second after start, so the add is expected between 450
        // ms and 2 s.
        QVERIFY2(elapsed >= 450 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(paths(*added), QStringList{q(path)});
        QCOMPARE(removed->count(), 0);
    }

    void unplugIsReportedWithinOneScan()
    {
        const std::string path = hidsim::addDevice("{}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 1, 3000);
        QElapsedTimer timer;
        timer.start();
        hidsim::unplug(path);
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 3000);
        QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(paths(*removed), QStringList{q(path)});
        QCOMPARE(added->count(), 1);
    }

    void replugBetweenTwoScansIsNeitherRemovedNorAdded()
    {
        const std::string path = hidsim::addDevice("{}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 1, 3000);
        waitForScanBoundary();
        hidsim::replug(path);
        // Replugged back onto the same path before the next scan, the device looks unchanged, and
        // three further scans report nothing.
        waitForScans(3);
        QCOMPARE(added->count(), 1);
        QCOMPARE(removed->count(), 0);
    }

    // Back in its port between two scans as a new HID device of the kernel (a quick replug, a reset):
    // reported gone and then back, once, and from then on as the newest device.
    void aLightBackWithANewSequenceNumberIsRemovedThenAdded()
    {
        const QString pci = QStringLiteral("pci0000:00/0000:00:14.0");
        const QString port = QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0");
        systemSysfs = DevicePath::sysfsRoot();
        sysfs = std::make_unique<FakeSysfs>();
        QVERIFY(sysfs->addController(pci, "pci"));
        // The last argument of usbHid is the kernel sequence number; changing it from 40 to 41
        // below makes the same port a new device.
        QVERIFY(sysfs->addNode("hidraw2", FakeSysfs::usbHid(pci, 1, "4", "1.0", "8888:171E", 40)));
        DevicePath::setSysfsRoot(sysfs->root());
        const std::string light = hidsim::addDevice("{}", "/dev/hidraw2");
        const std::string standIn = hidsim::addDevice("{}", "/dev/hidsim-beside");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 2, 3000);
        // A light in a sysfs-known USB port is reported by its port path, while the device absent
        // from sysfs keeps its /dev path.
        QCOMPARE(paths(*added), (QStringList{port, q(standIn)}));

        QVERIFY(sysfs->replaceNode("hidraw2", FakeSysfs::usbHid(pci, 1, "4", "1.0", "8888:171E", 41)));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, 3000);
        waitForScans(2);
        QCOMPARE(events, (QStringList{"add " + port, "add " + q(standIn), "remove " + port, "add " + port}));
        hidsim::unplug({light, standIn});
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 3000);
        // The light, re-added last, is now the newest, so it is removed before the other device.
        QCOMPARE(events.mid(4), (QStringList{"remove " + port, "remove " + q(standIn)}));
    }

    // hid_enumerate listed /dev/hidraw2 as a light of ours, but by the time the scan reads sysfs the
    // light is gone and the number may be another device's: the node is passed over until sysfs
    // shows a light of ours behind it again.
    void aNodeGoneOrTakenSinceTheEnumerationIsNotAdded_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("path");
        const QString pci = QStringLiteral("pci0000:00/0000:00:14.0");
        const QString light = FakeSysfs::usbHid(pci, 1, "4", "1.0", "8888:171E", 41);
        QTest::newRow("gone, then a light in port 4")
            << QString() << light << QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0");
        QTest::newRow("a receiver's, then a light in port 4")
            << FakeSysfs::usbHid(pci, 1, "4", "1.0", "046D:C52B", 40) << light
            << QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0");
        QTest::newRow("another product's of the vendor, then a light on bluetooth")
            << FakeSysfs::usbHid(pci, 1, "4", "1.0", "8888:0001", 40)
            << pci + "/usb1/1-10/1-10:1.0/bluetooth/hci0/hci0:256/" + FakeSysfs::hid(0x0005, "8888:171E", 41)
            << QStringLiteral("/dev/hidraw2");
    }
    void aNodeGoneOrTakenSinceTheEnumerationIsNotAdded()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, path);
        const QString pci = QStringLiteral("pci0000:00/0000:00:14.0");
        systemSysfs = DevicePath::sysfsRoot();
        sysfs = std::make_unique<FakeSysfs>();
        QVERIFY(sysfs->addController(pci, "pci"));
        // hidraw0 carries another id and must never be reported in any row.
        QVERIFY(sysfs->addNode("hidraw0", FakeSysfs::usbHid(pci, 1, "1", "1.0", "046D:C077", 1)));
        if (!before.isEmpty())
            QVERIFY(sysfs->addNode("hidraw2", before));
        DevicePath::setSysfsRoot(sysfs->root());
        hidsim::addDevice("{}", "/dev/hidraw2");
        start();
        // Three scans with the node gone or not a light must produce no events at all.
        waitForScans(3);
        QVERIFY2(events.isEmpty(), qPrintable(events.join(", ")));

        QVERIFY(before.isEmpty() ? sysfs->addNode("hidraw2", after) : sysfs->replaceNode("hidraw2", after));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 3000);
        waitForScans(2);
        // Exactly one add once sysfs shows a light behind the node, with a port path for USB and
        // the /dev path for Bluetooth.
        QCOMPARE(events, QStringList{"add " + path});
    }

    void threeDevicesAreAddedInOrderAndRemovedNewestFirst()
    {
        const std::string a = hidsim::addDevice("{}", "/dev/hidsim-a");
        const std::string c = hidsim::addDevice("{}", "/dev/hidsim-c");
        const std::string b = hidsim::addDevice("{}", "/dev/hidsim-b");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 3, 3000);
        // Additions follow the order the devices were put on the bus, not path order; removals
        // come newest first, the reverse.
        QCOMPARE(paths(*added), (QStringList{q(a), q(c), q(b)}));
        hidsim::unplug({a, c, b});
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 3, 3000);
        QCOMPARE(paths(*removed), (QStringList{q(b), q(c), q(a)}));
    }

    void additionsComeBeforeRemovalsWithinOneScan()
    {
        const std::string a = hidsim::addDevice("{}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 1, 3000);
        waitForScanBoundary();
        // Unplug and plug both happen before one scan, and that scan reports the addition before
        // the removal.
        hidsim::unplug(a);
        const std::string b = hidsim::addDevice("{}");
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 3000);
        QCOMPARE(events, (QStringList{"add " + q(a), "add " + q(b), "remove " + q(a)}));
    }

    void onlyOurVendorAndProductAreReported()
    {
        // Devices with a different vendor id or a different product id are never reported.
        hidsim::addDevice("{}", "/dev/other-vendor", 0x1234, hidsim::kProductId);
        hidsim::addDevice("{}", "/dev/other-product", hidsim::kVendorId, 0x0001);
        const std::string ours = hidsim::addDevice("{}", "/dev/ours");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 1, 3000);
        waitForScans(2);
        QCOMPARE(paths(*added), QStringList{q(ours)});
    }

    void scansEveryHalfSecond()
    {
        start();
        waitForScanBoundary();
        const int before = hidsim::enumerations();
        QTest::qWait(2600);
        const int scans = hidsim::enumerations() - before;
        // About five scans fit in 2.6 s; 3 to 6 is accepted so timing jitter does not fail the
        // test.
        QVERIFY2(scans >= 3 && scans <= 6, qPrintable(QString::number(scans)));
    }

    void failedEnumerationLooksLikeAnEmptyBus()
    {
        const std::string a = hidsim::addDevice("{}");
        const std::string b = hidsim::addDevice("{}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 2, 3000);
        hidsim::setEnumerateFails(true);
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 2, 3000);
        // A failed enumeration counts as an empty bus: both devices are removed, newest first,
        // then re-added in their original order once it succeeds again.
        QCOMPARE(paths(*removed), (QStringList{q(b), q(a)}));
        hidsim::setEnumerateFails(false);
        QTRY_COMPARE_WITH_TIMEOUT(added->count(), 4, 3000);
        QCOMPARE(paths(*added).mid(2), (QStringList{q(a), q(b)}));
    }

    void destroyingStopsTheScanAtOnceWhileItWaits()
    {
        start();
        QTRY_VERIFY(LogRecorder::count("WorkTask") == 1);
        // LogRecorder lines show construction order: monitor, then scan thread, then the loop
        // starting.
        QCOMPARE(LogRecorder::lines().mid(0, 3), (QStringList{"HIDMonitor", "HIDThread", "WorkTask"}));
        waitForScanBoundary();
        LogRecorder::clear();
        QElapsedTimer timer;
        timer.start();
        monitor.reset();
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::count("~HIDThread"), 1, 2000);
        // Destruction right after a scan must end the wait at once, well within 400 ms rather than
        // waiting out the scan period.
        QVERIFY2(timer.elapsed() < 400, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(LogRecorder::lines(),
                 (QStringList{"~HIDMonitor", "quiteThread", "WorkTask HIDThread run end", "~HIDThread"}));
    }

    void destroyedMonitorReportsNothingMore()
    {
        QObject probe;
        int reports = 0;
        start();
        // The probe is the receiver context, and the counter counts both signals.
        connect(monitor.get(), &HIDMonitor::add, &probe, [&] { ++reports; });
        connect(monitor.get(), &HIDMonitor::remove, &probe, [&] { ++reports; });
        waitForScanBoundary();
        hidsim::addDevice("{}");
        monitor.reset();
        const int scansBefore = hidsim::enumerations();
        QTest::qWait(1200);
        QCOMPARE(reports, 0);
        // The loop ended while waiting: no scan ran after the stop request.
        QCOMPARE(hidsim::enumerations(), scansBefore);
    }

private:
    // Replaces any previous monitor, spies and events; events records both signals in one list,
    // prefixed "add " or "remove ", so their relative order can be checked.
    void start()
    {
        monitor = std::make_unique<HIDMonitor>();
        added = std::make_unique<QSignalSpy>(monitor.get(), &HIDMonitor::add);
        removed = std::make_unique<QSignalSpy>(monitor.get(), &HIDMonitor::remove);
        events.clear();
        connect(monitor.get(), &HIDMonitor::add, this, [this](const QString &p) { events << "add " + p; });
        connect(monitor.get(), &HIDMonitor::remove, this,
                [this](const QString &p) { events << "remove " + p; });
    }

    std::unique_ptr<QSignalSpy> added, removed;
    std::unique_ptr<HIDMonitor> monitor;
    QStringList events;
    // Set only by tests that install a FakeSysfs; systemSysfs holds the root to restore in
    // cleanup.
    std::unique_ptr<FakeSysfs> sysfs;
    QString systemSysfs;
};

QTEST_GUILESS_MAIN(BusScanTest)
#include "tst_hidmonitor.moc"
