// Device paths on Linux: a light is named by where it is plugged in, read from a sysfs tree laid out
// as the kernel lays it out, and the name leads back to whichever hidraw node it has now.

#include "DevicePath.h"
#include "FakeSysfs.h"

#include <QtTest>

namespace {

constexpr quint16 kVendor = 0x8888;
constexpr quint16 kProduct = 0x171E;
const QString kIds = QStringLiteral("8888:171E");
const QString kPci = QStringLiteral("pci0000:00/0000:00:14.0");
const QString kPlatform = QStringLiteral("platform/xhci-hcd.1.auto");

QString nameOf(const FakeSysfs &sys, const QString &node)
{
    return DevicePath::ofNode(node.toUtf8(), kVendor, kProduct, sys.root());
}

QByteArray nodeFor(const FakeSysfs &sys, const QString &path)
{
    return DevicePath::nodeToOpen(path, kVendor, kProduct, sys.root());
}

} // namespace

class DevicePathTest final : public QObject
{
    Q_OBJECT
private:
    // One machine with every kind of node on it.
    FakeSysfs m_machine;
    // A tree per test for plugging and unplugging.
    std::unique_ptr<FakeSysfs> m_sys;

private slots:
    void initTestCase()
    {
        QVERIFY(m_machine.isValid());
        FakeSysfs &s = m_machine;
        QVERIFY(s.addController(kPci, QStringLiteral("pci")));
        QVERIFY(s.addController(kPlatform, QStringLiteral("platform")));
        QVERIFY(s.addNode(QStringLiteral("hidraw0"), FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 1)));
        QVERIFY(s.addNode(QStringLiteral("hidraw1"), FakeSysfs::usbHid(kPci, 1, "4.3", "1.0", kIds, 2)));
        QVERIFY(s.addNode(QStringLiteral("hidraw2"), FakeSysfs::usbHid(kPci, 1, "4.3", "1.1", kIds, 3)));
        QVERIFY(s.addNode(QStringLiteral("hidraw3"), FakeSysfs::usbHid(kPci, 1, "1.4.2", "1.0", kIds, 4)));
        QVERIFY(s.addNode(QStringLiteral("hidraw4"), FakeSysfs::usbHid(kPlatform, 3, "1", "1.0", kIds, 5)));
        QVERIFY(s.addNode(QStringLiteral("hidraw5"), FakeSysfs::usbHid(kPci, 1, "3", "1.0", "046D:C52B", 6)));
        QVERIFY(s.addNode(QStringLiteral("hidraw6"), kPci + "/usb1/1-10/1-10:1.0/bluetooth/hci0/hci0:256/" +
                                                         FakeSysfs::hid(0x0005, kIds, 7)));
        QVERIFY(s.addNode(QStringLiteral("hidraw7"),
                          "pci0000:00/0000:00:15.0/i2c_designware.0/i2c-1/i2c-ELAN0001:00/" +
                              FakeSysfs::hid(0x0018, kIds, 8)));
        QVERIFY(s.addNode(QStringLiteral("hidraw8"), "virtual/misc/uhid/" + FakeSysfs::hid(0x0003, kIds, 9)));
        // A controller whose bus cannot be read.
        QVERIFY(s.addNode(QStringLiteral("hidraw9"), FakeSysfs::usbHid("odd", 5, "1", "1.0", kIds, 10)));
    }
    void init()
    {
        m_sys = std::make_unique<FakeSysfs>();
        QVERIFY(m_sys->isValid());
        QVERIFY(m_sys->addController(kPci, QStringLiteral("pci")));
    }

    void namesANodeByWhereItIsPluggedIn_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("path");
        QTest::newRow("port of the controller") << "/dev/hidraw0"
                                                << "pci-0000:00:14.0-usb-0:2:1.0";
        QTest::newRow("behind a hub") << "/dev/hidraw1"
                                      << "pci-0000:00:14.0-usb-0:4.3:1.0";
        QTest::newRow("interface 1") << "/dev/hidraw2"
                                     << "pci-0000:00:14.0-usb-0:4.3:1.1";
        QTest::newRow("behind two hubs") << "/dev/hidraw3"
                                         << "pci-0000:00:14.0-usb-0:1.4.2:1.0";
        QTest::newRow("controller on the platform bus, bus 3") << "/dev/hidraw4"
                                                               << "platform-xhci-hcd.1.auto-usb-0:1:1.0";
        // A stand-in's path that happens to be a real node of other ids is not that node.
        QTest::newRow("stand-in named as a real node of other ids") << "/dev/hidraw5"
                                                                    << "/dev/hidraw5";
        QTest::newRow("bluetooth") << "/dev/hidraw6"
                                   << "/dev/hidraw6";
        QTest::newRow("I2C") << "/dev/hidraw7"
                             << "/dev/hidraw7";
        QTest::newRow("uhid, USB ids") << "/dev/hidraw8"
                                       << "/dev/hidraw8";
        QTest::newRow("controller of no bus") << "/dev/hidraw9"
                                              << "/dev/hidraw9";
        QTest::newRow("no such node") << "/dev/hidraw42"
                                      << "/dev/hidraw42";
        QTest::newRow("stand-in") << "/dev/hidsim0"
                                  << "/dev/hidsim0";
        QTest::newRow("stand-in named like a node") << "/dev/hidraw-home-1"
                                                    << "/dev/hidraw-home-1";
        QTest::newRow("outside /dev") << "hidraw0"
                                      << "hidraw0";
        QTest::newRow("climbing out of /dev") << "/dev/../class/hidraw/hidraw0"
                                              << "/dev/../class/hidraw/hidraw0";
        QTest::newRow("empty") << ""
                               << "";
    }
    void namesANodeByWhereItIsPluggedIn()
    {
        QFETCH(QString, node);
        QFETCH(QString, path);
        QCOMPARE(nameOf(m_machine, node), path);
        // A name that is neither a node path nor a port would be looked up in the working directory.
        const bool opensItself = node.startsWith(u'/');
        QCOMPARE(nodeFor(m_machine, path), opensItself ? node.toUtf8() : QByteArray());
    }

    void opensWhatIsPluggedInThere_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("node");
        QTest::newRow("port name") << "pci-0000:00:14.0-usb-0:4.3:1.1" << QByteArray("/dev/hidraw2");
        // A port with nothing of ours in it opens nothing.
        QTest::newRow("port of another product") << "pci-0000:00:14.0-usb-0:3:1.0" << QByteArray();
        QTest::newRow("empty port") << "pci-0000:00:14.0-usb-0:9:1.0" << QByteArray();
        QTest::newRow("other controller") << "pci-0000:00:14.1-usb-0:2:1.0" << QByteArray();
        QTest::newRow("other interface") << "pci-0000:00:14.0-usb-0:2:1.1" << QByteArray();
        QTest::newRow("port of a node of ours off USB") << "pci-0000:00:14.0-usb-0:10:1.0" << QByteArray();
        QTest::newRow("node path") << "/dev/hidraw5" << QByteArray("/dev/hidraw5");
        QTest::newRow("stand-in") << "/dev/hidsim-a" << QByteArray("/dev/hidsim-a");
        QTest::newRow("relative node name") << "hidraw0" << QByteArray();
        QTest::newRow("text") << "灯" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void opensWhatIsPluggedInThere()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, node);
        QCOMPARE(nodeFor(m_machine, path), node);
    }

    // A numbered node that sysfs shows gone, or as another device's, is not ours (the scan passes
    // it over); a stand-in's path is in no sysfs tree and is.
    void tellsNodesApartByTheSequenceNumberOfTheirDevice_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("path");
        QTest::addColumn<uint>("sequence");
        QTest::addColumn<bool>("ours");
        QTest::newRow("light on USB") << "/dev/hidraw0"
                                      << "pci-0000:00:14.0-usb-0:2:1.0" << 1u << true;
        QTest::newRow("light on the platform bus") << "/dev/hidraw4"
                                                   << "platform-xhci-hcd.1.auto-usb-0:1:1.0" << 5u << true;
        QTest::newRow("other ids") << "/dev/hidraw5"
                                   << "/dev/hidraw5" << 6u << false;
        QTest::newRow("bluetooth keeps its node path") << "/dev/hidraw6"
                                                       << "/dev/hidraw6" << 7u << true;
        QTest::newRow("I2C keeps its node path") << "/dev/hidraw7"
                                                 << "/dev/hidraw7" << 8u << true;
        QTest::newRow("uhid keeps its node path") << "/dev/hidraw8"
                                                  << "/dev/hidraw8" << 9u << true;
        QTest::newRow("controller of no bus keeps its node path") << "/dev/hidraw9"
                                                                  << "/dev/hidraw9" << 10u << true;
        QTest::newRow("no such node") << "/dev/hidraw42"
                                      << "/dev/hidraw42" << 0u << false;
        QTest::newRow("stand-in") << "/dev/hidsim0"
                                  << "/dev/hidsim0" << 0u << true;
        QTest::newRow("stand-in named like a node") << "/dev/hidraw-home-1"
                                                    << "/dev/hidraw-home-1" << 0u << true;
    }
    void tellsNodesApartByTheSequenceNumberOfTheirDevice()
    {
        QFETCH(QString, node);
        QFETCH(QString, path);
        QFETCH(uint, sequence);
        QFETCH(bool, ours);
        const DevicePath::Identity id =
            DevicePath::identify(node.toUtf8(), kVendor, kProduct, m_machine.root());
        QCOMPARE(id.path, path);
        QCOMPARE(id.sequence, sequence);
        QCOMPARE(id.ours, ours);
    }

    // A light that reset itself, or was pulled and put back, between two looks: same port, same node
    // number, but a new HID device in the kernel.
    void aLightBackInItsPortIsANewDevice()
    {
        FakeSysfs &s = *m_sys;
        QVERIFY(s.addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 0xFFFF)));
        const DevicePath::Identity before = DevicePath::identify("/dev/hidraw0", kVendor, kProduct, s.root());
        QCOMPARE(before.sequence, 0xFFFFu);

        // The kernel's count runs past four digits.
        QVERIFY(s.replaceNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 0x1000A)));
        const DevicePath::Identity after = DevicePath::identify("/dev/hidraw0", kVendor, kProduct, s.root());
        QCOMPARE(after.path, before.path);
        QCOMPARE(after.sequence, 0x1000Au);
        QVERIFY(!(after == before));
        QCOMPARE(nodeFor(s, after.path), QByteArray("/dev/hidraw0"));
    }

    // After a restart, or a mouse that came and went while the lights were out, the node numbers differ.
    void twoNodesSwappingNumbersKeepTheirPaths()
    {
        FakeSysfs &s = *m_sys;
        QVERIFY(s.addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 1)));
        QVERIFY(s.addNode("hidraw1", FakeSysfs::usbHid(kPci, 1, "3", "1.0", kIds, 2)));
        const QString a = nameOf(s, "/dev/hidraw0");
        const QString b = nameOf(s, "/dev/hidraw1");
        QCOMPARE(a, "pci-0000:00:14.0-usb-0:2:1.0");
        QCOMPARE(b, "pci-0000:00:14.0-usb-0:3:1.0");

        QVERIFY(s.removeNode("hidraw0"));
        QVERIFY(s.removeNode("hidraw1"));
        QVERIFY(s.addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "3", "1.0", kIds, 3)));
        QVERIFY(s.addNode("hidraw1", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 4)));
        QCOMPARE(nameOf(s, "/dev/hidraw1"), a);
        QCOMPARE(nameOf(s, "/dev/hidraw0"), b);
        QCOMPARE(nodeFor(s, a), QByteArray("/dev/hidraw1"));
        QCOMPARE(nodeFor(s, b), QByteArray("/dev/hidraw0"));
    }

    void aDeviceMovedToAnotherPortGetsAnotherPath()
    {
        FakeSysfs &s = *m_sys;
        QVERIFY(s.addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 1)));
        const QString before = nameOf(s, "/dev/hidraw0");

        QVERIFY(s.removeNode("hidraw0"));
        QVERIFY(s.addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "5.1", "1.0", kIds, 2)));
        const QString after = nameOf(s, "/dev/hidraw0");
        QCOMPARE(after, "pci-0000:00:14.0-usb-0:5.1:1.0");
        QCOMPARE(nodeFor(s, after), QByteArray("/dev/hidraw0"));
        // The old port is empty: its path opens nothing.
        QCOMPARE(nodeFor(s, before), QByteArray());
    }

    // Frames still queued for a light that was just pulled must not reach what is plugged in there next.
    void anotherProductInTheSamePortIsNotOpened()
    {
        FakeSysfs &s = *m_sys;
        QVERIFY(s.addNode("hidraw3", FakeSysfs::usbHid(kPci, 1, "2", "1.0", kIds, 1)));
        const QString light = nameOf(s, "/dev/hidraw3");
        QCOMPARE(nodeFor(s, light), QByteArray("/dev/hidraw3"));

        QVERIFY(s.removeNode("hidraw3"));
        QVERIFY(s.addNode("hidraw3", FakeSysfs::usbHid(kPci, 1, "2", "1.0", "046D:C52B", 2)));
        QCOMPARE(nodeFor(s, light), QByteArray());
    }

    void withoutHidrawInSysfsNodesKeepTheirPathsAndPortsOpenNothing()
    {
        FakeSysfs empty;
        QVERIFY(empty.isValid());
        QCOMPARE(nameOf(empty, "/dev/hidraw0"), "/dev/hidraw0");
        // Nothing shows the node gone: it is taken on trust.
        QVERIFY(DevicePath::identify("/dev/hidraw0", kVendor, kProduct, empty.root()).ours);
        QCOMPARE(nodeFor(empty, "pci-0000:00:14.0-usb-0:2:1.0"), QByteArray());
    }
};

QTEST_GUILESS_MAIN(DevicePathTest)
#include "tst_devicepath.moc"
