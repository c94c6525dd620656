/*
 * Tests the device manager (HIDControl) against an in-process emulated bus (hidsim). Some tests
 * also point DevicePath at a fake sysfs tree to check how ports and nodes are resolved. init
 * resets the bus and the log recorder. start() builds the manager and attaches spies to its
 * arrival, removal and data signals. cleanup destroys the manager, resets the bus and waits until
 * the thread pool, every read worker and the scan have ended before it restores the sysfs root.
 * Tests drive devices through hidsim, such as adding, unplugging, silencing and sending frames.
 * They then check the frames the device got, its open handles, counted log lines and the spied
 * signals. Other tests pin the meta-object layout the manager's peers connect to.
 */
#include "DevicePath.h"
#include "EmulatedBusHelpers.h"
#include "FakeSysfs.h"
#include "HIDControl.h"
#include "HIDReceive.h"
#include "LogRecorder.h"
#include "hidsim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

hidsim::Bytes fromHex(const char *hex)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the result can be shorter
    // than expected without any error.
    const QByteArray b = QByteArray::fromHex(hex);
    return hidsim::Bytes(b.begin(), b.end());
}

hidsim::Bytes unit(uchar dpid, uchar type, const QByteArray &value)
{
    // One data-point unit: data point id, type, a 16-bit big-endian length, then the value bytes.
    // For example, unit(30, 4, "\x80") gives 1E 04 00 01 80. A value longer than 65535 bytes would
    // wrap the length.
    hidsim::Bytes u{dpid, type, uchar(value.size() >> 8), uchar(value.size() & 0xFF)};
    for (char c : value)
        u.push_back(uchar(c));
    return u;
}

QStringList frameHex(const std::string &path)
{
    // Uppercase hex of each frame the device has received, in order, so it can be compared
    // directly with strings such as kQuery.
    QStringList out;
    for (const hidsim::Frame &f : hidsim::receivedFrames(path))
        out << QString::fromLatin1(toQt(f.raw).toHex().toUpper());
    return out;
}

// Blocks this thread (no events are delivered meanwhile) until the condition holds.
template <typename Condition> bool waitWithoutEvents(Condition condition, int timeoutMs = 5000)
{
    // Only sleeps in 2 ms steps, so signals queued to the test thread stay queued. Workers on
    // other threads go on while the manager cannot react.
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(2);
    }
    return true;
}

// The one frame a device receives before its arrival is reported, as
// presentDeviceArrivesWithItsProductTextUnchanged checks.
const char *const kQuery = "0055AA0001000000";

// A light in port 1 of a hub in port 2 of a PCI controller, whose node the emulated bus serves.
const QString kPci = QStringLiteral("pci0000:00/0000:00:14.0");
// The name under which the manager reports the light when sysfs is used, in place of the node
// path.
const QString kLightPort = QStringLiteral("pci-0000:00:14.0-usb-0:2.1:1.0");
// The node where hidsim serves the light. It is the same node that the fake sysfs tree maps to
// kLightPort.
const std::string kLightNode = "/dev/hidraw3";

QString lightDevice(int sequence)
{
    // The sequence number gives each kernel instance of the same port its own identity. Tests
    // replace sequence 7 with 8 to show the device as set up anew.
    return FakeSysfs::usbHid(kPci, 1, "2.1", "1.0", "8888:171E", sequence);
}

// The class's own meta-object members in their order, as "kind access signature".
QStringList ownMembers(const QMetaObject &mo)
{
    QStringList got;
    // Starting at methodOffset leaves out QObject's and any base class's members, so only members
    // declared by the class itself are listed.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        static const char *const kinds[] = {"method", "signal", "slot", "constructor"};
        static const char *const access[] = {"private", "protected", "public"};
        // The arrays are indexed by the enum values of QMetaMethod::MethodType and Access, which
        // run in the order the arrays list.
        got << QString("%1 %2 %3")
                   .arg(kinds[m.methodType()], access[m.access()], QString::fromLatin1(m.methodSignature()));
    }
    return got;
}

} // namespace

class DeviceManagerTest final : public QObject
{
    Q_OBJECT
private slots:
    // The recorder is installed once for the whole run. The real sysfs root is saved so cleanup
    // can restore it after tests that use a fake tree.
    void initTestCase()
    {
        LogRecorder::install(LogRecorder::ForwardAll);
        systemSysfs = DevicePath::sysfsRoot();
    }
    void cleanupTestCase() { LogRecorder::uninstall(); }
    void init()
    {
        // Every test starts with an empty bus and an empty log, so log counts and frame lists
        // cover only that test.
        hidsim::reset();
        LogRecorder::clear();
    }
    void cleanup()
    {
        // The manager goes first so its workers start ending before their devices vanish from the
        // bus.
        manager.reset();
        hidsim::reset();
        // The write tasks run on the global pool. The counts from the recorder then show that read
        // workers and the scan were released on this thread, not merely stopped.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        // Every read worker and the scan have ended and been released on this thread.
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveScans(), 0, 5000);
        // The root is restored before the fake tree is deleted, so DevicePath never points at a
        // removed directory.
        DevicePath::setSysfsRoot(systemSysfs);
        sysfs.reset();
    }

    // Peers connect to HIDControl by signature, and QML sees these members, so their order, kinds
    // and access are fixed. The same holds for the first two methods of the base HIDMonitor.
    void interfaceKeepsItsOrder()
    {
        const QMetaObject &mo = HIDControl::staticMetaObject;
        const QStringList got = ownMembers(mo);
        const QStringList expected{
            "signal public remove(QString)",
            "signal public deviceArrived(QString,QString)",
            "signal public deviceRemoved(QString)",
            "signal public deviceDataReceive(QString,uchar,QVariant)",
            "slot private hidInit(QString)",
            "slot private hidDeinit(QString)",
            "slot private dp_download_handle(uchar,DeviceProtocol::DPType,QByteArray)",
            "slot private product_info_handle(QByteArray)",
            "slot private update_start(uchar)",
            "slot private update_trans()",
            "method public devStateQuery(QString)",
            "method public hid_reset(QString,bool)",
            "method public dpBoolDataUpdated(QString,uchar,uchar)",
            "method public dpIntDataUpdated(QString,uchar,uint)",
            "method public dpStringDataUpdated(QString,uchar,QString)",
            "method public dpEnumDataUpdated(QString,uchar,uchar)",
            "method public dpFaultDataUpdated(QString,uchar,uchar)",
            "method public dpRawDataUpdated(QString,uchar,QString)",
        };
        QCOMPARE(got, expected);
        // Equal counts mean the class declares no properties of its own.
        QCOMPARE(mo.propertyCount(), mo.propertyOffset());
        const QMetaObject &base = HIDMonitor::staticMetaObject;
        // The base's add and remove come first. Tests emit these directly to play the scan's part.
        QCOMPARE(base.method(base.methodOffset()).methodSignature(), QByteArray("add(QString)"));
        QCOMPARE(base.method(base.methodOffset() + 1).methodSignature(), QByteArray("remove(QString)"));
    }

    // Peers connect to these by name and in QML; the byte layer has signals only, the workers one slot.
    void linkClassesKeepTheirMembersInOrder_data()
    {
        QTest::addColumn<const QMetaObject *>("mo");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("byte layer")
            << &DeviceProtocol::staticMetaObject
            << QStringList{
                   "signal public dp_download_handle(uchar,DeviceProtocol::DPType,QByteArray)",
                   "signal public product_info_handle(QByteArray)",
                   "signal public update_start(uchar)",
                   "signal public update_trans()",
               };
        QTest::newRow("read worker") << &HIDReceive::staticMetaObject
                                     << QStringList{
                                            "signal public finshed()",
                                            "signal public remove(QString)",
                                            "slot public WorkTask()",
                                        };
        QTest::newRow("scan worker") << &HIDThread::staticMetaObject
                                     << QStringList{
                                            "signal public finshed()",
                                            "signal public addHIDDevice(QString)",
                                            "signal public removeHIDDevice(QString)",
                                            "slot public WorkTask()",
                                        };
        QTest::newRow("bus scan") << &HIDMonitor::staticMetaObject
                                  << QStringList{
                                         "signal public add(QString)",
                                         "signal public remove(QString)",
                                     };
    }
    // Each row lists a class's own members in order. None of these classes may declare a property
    // of its own.
    void linkClassesKeepTheirMembersInOrder()
    {
        QFETCH(const QMetaObject *, mo);
        QFETCH(QStringList, expected);
        QCOMPARE(ownMembers(*mo), expected);
        QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    }

    void presentDeviceArrivesWithItsProductTextUnchanged_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("product json")
            << QByteArray(R"({"uuid":"u-1","pid":"p7","mcu_ver":"1.2.0","sub_ver":"3"})");
        QTest::newRow("spacing and non-ASCII text kept as sent")
            << QByteArray("{ \"uuid\" : \"\xC3\xBC-2\",\n  \"name\": \"\xE7\x81\xAF\" }");
        QTest::newRow("longer than many reports")
            << (QByteArray(R"({"uuid":"long","pad":")") + QByteArray(1100, 'x') + "\"}");
        QTest::newRow("text that is not json") << QByteArray("not json at all");
    }
    // The product text must reach deviceArrived byte for byte. This covers spacing, UTF-8, text
    // longer than one report, and text that is not JSON at all. Before arrival, the device must
    // have received only the query.
    void presentDeviceArrivesWithItsProductTextUnchanged()
    {
        QFETCH(QByteArray, json);
        const std::string path = hidsim::addDevice(json.toStdString());
        QElapsedTimer timer;
        timer.start();
        start();
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000);
        const qint64 elapsed = timer.elapsed();
        // The arrival is expected no sooner than 450 ms and within 3 s of construction, so it
        // waits for the scan without hanging on it.
        QVERIFY2(elapsed >= 450 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QCOMPARE(arrived->at(0).at(0).toString(), q(path));
        QCOMPARE(arrived->at(0).at(1).toString(), QString::fromUtf8(json));
        QCOMPARE(frameHex(path), QStringList{kQuery});
        // Exactly one arrival log line, so a device seen by several scans is still taken in only
        // once.
        QCOMPARE(LogRecorder::count("hidInit 设备已接入"), 1);
    }

    void operationsPutTheirFrameOnTheWire_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("dpid");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("switch on: bool 20 true")
            << "bool" << 20 << QVariant(1) << QByteArray("0055AA00060005140100010121");
        // Any nonzero bool is sent as 1, so this row's frame equals the frame for 1.
        QTest::newRow("bool given 7 sends 1")
            << "bool" << 20 << QVariant(7) << QByteArray("0055AA00060005140100010121");
        QTest::newRow("switch off: bool 20 false")
            << "bool" << 20 << QVariant(0) << QByteArray("0055AA00060005140100010020");
        QTest::newRow("value big-endian")
            << "int" << 5 << QVariant(0x01020304u) << QByteArray("0055AA00060008050200040102030422");
        QTest::newRow("string as UTF-8") << "string" << 7 << QVariant(QString::fromUtf8("h\xC3\xA9"))
                                         << QByteArray("0055AA000600070703000368C3A9ED");
        QTest::newRow("enum byte as passed")
            << "enum" << 9 << QVariant(0xFF) << QByteArray("0055AA0006000509040001FF17");
        QTest::newRow("fault byte as passed")
            << "fault" << 10 << QVariant(3) << QByteArray("0055AA000600050A050001031D");
        QTest::newRow("raw hex text in mixed case")
            << "raw" << 21 << QVariant("0a0B") << QByteArray("0055AA00060006150000020A0B37");
        // Colons and spaces between hex digits are skipped, so three bytes are sent.
        QTest::newRow("raw hex text with separators")
            << "raw" << 21 << QVariant("0a:0b ff") << QByteArray("0055AA00060007150000030A0BFF38");
        QTest::newRow("raw empty text: empty unit")
            << "raw" << 21 << QVariant("") << QByteArray("0055AA00060004150000001E");
        // Text that yields no bytes sends a unit with an empty value rather than sending nothing.
        QTest::newRow("raw undecodable text: empty unit")
            << "raw" << 21 << QVariant("zz") << QByteArray("0055AA00060004150000001E");
        // The state query and the resets take no data point, so their rows give 0.
        QTest::newRow("state query") << "state" << 0 << QVariant() << QByteArray("0055AA0008000007");
        QTest::newRow("reset true") << "reset" << 0 << QVariant(true) << QByteArray("0055AA000300010104");
        QTest::newRow("reset false") << "reset" << 0 << QVariant(false) << QByteArray("0055AA000300010003");
    }
    // Each operation must leave exactly one write. That write is a 0 byte, then the frame, then
    // zeros up to 64 bytes of frame, which is 65 bytes in all. The device must also decode it as
    // that one frame.
    void operationsPutTheirFrameOnTheWire()
    {
        QFETCH(QString, op);
        QFETCH(int, dpid);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, frame);
        const std::string path = openOne();
        hidsim::clearRecords(path);
        perform(op, q(path), uchar(dpid), value);
        QTRY_COMPARE_WITH_TIMEOUT(hidsim::writes(path).size(), size_t(1), 3000);
        const QByteArray wire = QByteArray::fromHex(frame);
        QCOMPARE(toQt(hidsim::writes(path).at(0)), QByteArray(1, 0) + wire + QByteArray(64 - wire.size(), 0));
        QCOMPARE(frameHex(path), QStringList{QString::fromLatin1(frame)});
    }

    // hid_reset emits deviceRemoved synchronously, before any event is delivered. The worker's own
    // end later logs a second hidDeinit but must not emit a second removal. The device stays
    // listed, so the scan must not reopen it until it has been missing from at least one scan.
    void resetDropsAtOnceAndTheWorkersOwnEndOnlyLogs()
    {
        const std::string path = openOne();
        LogRecorder::clear();
        manager->hid_reset(q(path), true);
        QCOMPARE(removed->count(), 1); // before any event is delivered
        QCOMPARE(removed->at(0).at(0).toString(), q(path));
        QCOMPARE(LogRecorder::count("设备已移除，剩余 0"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 3000);
        QCOMPARE(LogRecorder::count("hidDeinit \"" + q(path) + "\""), 2);
        QCOMPARE(removed->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(hidsim::resetCount(path), 1, 3000);

        // Still on the bus, so not opened again until it has been absent from a scan.
        waitForScans(3);
        // LogRecorder was cleared after the first worker started, so any HIDReceive line here
        // would mean the device was reopened.
        QCOMPARE(LogRecorder::count("HIDReceive"), 0);
        hidsim::unplug(path);
        waitForScans(2);
        hidsim::plug(path);
        // After it was absent from a scan and came back, the same path arrives a second time.
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 2, 4000);
        QCOMPARE(removed->count(), 1);
    }

    void operationOnAPathNotOpenLogsAndSendsNothing_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("bool") << "bool";
        QTest::newRow("int") << "int";
        QTest::newRow("string") << "string";
        QTest::newRow("enum") << "enum";
        QTest::newRow("fault") << "fault";
        QTest::newRow("raw") << "raw";
        QTest::newRow("state query, with the map") << "state";
        QTest::newRow("reset") << "reset";
    }
    // The other device's vendor and product differ from those the manager opens. Every operation
    // on its path must log a warning and write to neither device.
    void operationOnAPathNotOpenLogsAndSendsNothing()
    {
        QFETCH(QString, op);
        const std::string open = openOne();
        // On the bus, but not one of ours, so never opened: a write would show up on it.
        const std::string other = hidsim::addDevice("{}", "/dev/not-opened", 0x1234, 0x0001);
        hidsim::clearRecords(open);
        // The state query's warning also prints the map of open devices, with the one opened path
        // as a HIDReceive entry. The other operations print only the path.
        const QString pattern =
            op == "state"
                ? QString(R"(^设备不已存在： QMap\(\("%1", HIDReceive.*\)\) "%2"$)")
                      .arg(QRegularExpression::escape(q(open)), QRegularExpression::escape(q(other)))
                : QString(R"(^设备不已存在： "%1"$)").arg(QRegularExpression::escape(q(other)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
        perform(op, q(other), 20, QVariant(1));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        QVERIFY(hidsim::writes(other).empty());
        QVERIFY(hidsim::writes(open).empty());
        QCOMPARE(removed->count(), 0);
    }

    void overlongValuesAreRefused_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("sent");
        // 1196 value bytes plus the 4 header bytes that unit() also builds give the 1200-byte data
        // this row checks.
        QTest::newRow("raw of 1196 bytes fits") << "raw" << QVariant(QString(1196 * 2, 'a')) << true;
        QTest::newRow("raw of 1197 bytes") << "raw" << QVariant(QString(1197 * 2, 'a')) << false;
        QTest::newRow("string of 1197 bytes") << "string" << QVariant(QString(1197, 'x')) << false;
        // A 16-bit count would wrap round to 4 bytes and send a short, wrong value.
        QTest::newRow("string of 65540 bytes") << "string" << QVariant(QString(65540, 'x')) << false;
    }
    // Values over the limit must log a warning and send no frame at all. A value that fits must
    // arrive whole.
    void overlongValuesAreRefused()
    {
        QFETCH(QString, op);
        QFETCH(QVariant, value);
        QFETCH(bool, sent);
        const std::string path = openOne();
        hidsim::clearRecords(path);
        if (!sent)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^data point value too long, not sent"));
        perform(op, q(path), 21, value);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        QCOMPARE(hidsim::receivedFrames(path).size(), size_t(sent ? 1 : 0));
        if (sent)
            QCOMPARE(hidsim::receivedFrames(path).at(0).data.size(), size_t(1200));
    }

    void reportedValuesArriveAsTheirTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("enum 0xFF is -1") << 4 << QByteArray::fromHex("FF") << QVariant(-1);
        QTest::newRow("enum 0x05 is 5") << 4 << QByteArray::fromHex("05") << QVariant(5);
        QTest::newRow("enum empty is 0") << 4 << QByteArray() << QVariant(0);
        QTest::newRow("fault 0x80 is -128") << 5 << QByteArray::fromHex("80") << QVariant(-128);
        QTest::newRow("raw 0A FF is 0aff") << 0 << QByteArray::fromHex("0AFF") << QVariant(QString("0aff"));
        QTest::newRow("raw empty is empty text") << 0 << QByteArray() << QVariant(QString(""));
        QTest::newRow("bool 02 is true") << 1 << QByteArray::fromHex("02") << QVariant(true);
        QTest::newRow("bool 00 is false") << 1 << QByteArray::fromHex("00") << QVariant(false);
        QTest::newRow("bool empty is false") << 1 << QByteArray() << QVariant(false);
        QTest::newRow("value big-endian") << 2 << QByteArray::fromHex("00000100") << QVariant(256u);
        QTest::newRow("value all ones") << 2 << QByteArray::fromHex("FFFFFFFF") << QVariant(4294967295u);
        QTest::newRow("string from UTF-8") << 3 << QByteArray("h\xC3\xA9llo \xE7\x81\xAF")
                                           << QVariant(QString::fromUtf8("h\xC3\xA9llo \xE7\x81\xAF"));
    }
    // Each row sends one unit for data point 30 in a 0x07 frame. Comparing metaType checks the C++
    // type as well as the value. Rows show that enum and fault bytes are signed, any nonzero bool
    // byte is true, and the 4-byte value is unsigned big-endian.
    void reportedValuesArriveAsTheirTypes()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        const std::string path = openOne();
        // Type codes follow the row names: 0 raw, 1 bool, 2 value, 3 string, 4 enum, 5 fault.
        hidsim::sendFrame(path, 0x07, unit(30, uchar(type), value));
        QTRY_COMPARE_WITH_TIMEOUT(data->count(), 1, 3000);
        const QList<QVariant> args = data->at(0);
        QCOMPARE(args.at(0).toString(), q(path));
        QCOMPARE(args.at(1).value<uchar>(), uchar(30));
        const QVariant got = args.at(2).value<QVariant>();
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got, expected);
    }

    // Units of type 6 and 0xFF are skipped using their length fields, including the 2-byte value
    // of the second unit, so the third unit is still read and delivered.
    void unitsOfUnknownTypeAreDropped()
    {
        const std::string path = openOne();
        hidsim::Bytes units = unit(1, 6, QByteArray::fromHex("01"));
        for (uchar b : unit(2, 0xFF, QByteArray::fromHex("0102")))
            units.push_back(b);
        for (uchar b : unit(3, 1, QByteArray::fromHex("01")))
            units.push_back(b);
        hidsim::sendFrame(path, 0x07, units);
        QTRY_COMPARE_WITH_TIMEOUT(data->count(), 1, 3000);
        // The wait gives any wrongly decoded unit time to show up as a second signal.
        QTest::qWait(200);
        QCOMPARE(data->count(), 1);
        QCOMPARE(data->at(0).at(1).value<uchar>(), uchar(3));
        QCOMPARE(data->at(0).at(2).value<QVariant>(), QVariant(true));
    }

    void unplugIsReportedExactlyOnce_data()
    {
        QTest::addColumn<bool>("workerFirst");
        QTest::newRow("read worker notices first") << true;
        QTest::newRow("scan notices first") << false;
    }
    // Whether the read worker hits the unplug first or the scan misses the device first, the path
    // must be removed exactly once and its handle closed. Only in the first case is a read error
    // logged.
    void unplugIsReportedExactlyOnce()
    {
        QFETCH(bool, workerFirst);
        const std::string path = openOne();
        LogRecorder::clear();
        if (workerFirst)
            hidsim::unplug(path);
        else
            hidsim::setListed(path, false); // gone from the bus while its handle still reads
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 3000);
        // Two more scans must pass without a second removal, whichever side reported first.
        waitForScans(2);
        QCOMPARE(removed->count(), 1);
        QCOMPARE(removed->at(0).at(0).toString(), q(path));
        QCOMPARE(LogRecorder::count("hidDeinit \"" + q(path) + "\""), 2);
        QCOMPARE(LogRecorder::countStartingWith("hid read error!!!"), workerFirst ? 1 : 0);
        QCOMPARE(hidsim::openHandles(path), 0);
    }

    // A device that never answers the query is dropped after at least 3 s and never arrives. It
    // stays dropped when it starts answering, so only one HIDReceive line appears. Only an unplug
    // and a replug bring it back.
    void silentDeviceIsDroppedWithoutArrivingAndStaysDropped()
    {
        const std::string path = hidsim::addDevice("{}");
        hidsim::setSilent(path, true);
        QElapsedTimer timer;
        timer.start();
        start();
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 10000);
        QVERIFY2(timer.elapsed() >= 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(arrived->count(), 0);
        hidsim::setSilent(path, false);
        waitForScans(3);
        QCOMPARE(LogRecorder::count("HIDReceive"), 1);
        hidsim::unplug(path);
        waitForScans(2);
        hidsim::plug(path);
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000);
    }

    // After a reset, the old worker's end report is queued while the test thread waits without
    // events. The scan then reports the device gone and back, and a new worker opens it.
    // Delivering the old report later must neither remove the new worker nor stop it from writing.
    void staleEndOfAnOldWorkerKeepsTheNewOne()
    {
        const std::string path = openOne();
        manager->hid_reset(q(path), true);
        QCOMPARE(removed->count(), 1);
        // The old worker ends and queues its report while no event is delivered here.
        QVERIFY(waitWithoutEvents(
            [&] { return hidsim::resetCount(path) == 1 && hidsim::openHandles(path) == 0; }));
        // Meanwhile the scan saw the device leave and come back: a new worker opens the path.
        emit static_cast<HIDMonitor *>(manager.get())->remove(q(path));
        emit manager->add(q(path));
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 2, 4000);
        QTest::qWait(200);
        QCOMPARE(removed->count(), 1);
        hidsim::clearRecords(path);
        manager->dpBoolDataUpdated(q(path), 20, 1);
        QTRY_COMPARE_WITH_TIMEOUT(frameHex(path), QStringList{"0055AA00060005140100010121"}, 3000);
        // Three hidDeinit lines: the reset, the old worker's end and the scan's removal report.
        // None of them emits a second deviceRemoved.
        QCOMPARE(LogRecorder::count("hidDeinit \"" + q(path) + "\""), 3);
    }

    // The silent device never answers by itself, so it stays unarrived until the test sends an
    // answer frame and a data point. The worker reads both, but the queued signals reach the
    // manager only after hid_reset has dropped it, and they must be discarded.
    void reportsOfADroppedWorkerAreNotDelivered()
    {
        const std::string path = hidsim::addDevice(R"({"uuid":"late"})");
        hidsim::setSilent(path, true);
        start();
        QTRY_COMPARE_WITH_TIMEOUT(frameHex(path), QStringList{kQuery}, 4000);
        QTRY_COMPARE(hidsim::openHandles(path), 1);
        // The worker reads the answer and a data point while no event is delivered here...
        hidsim::sendFrame(path, 0x01, fromHex("7B7D"));
        hidsim::sendFrame(path, 0x07, unit(20, 1, QByteArray::fromHex("01")));
        QVERIFY(waitWithoutEvents([&] { return hidsim::pendingInput(path) == 0; }));
        // Extra time for the worker to queue its signals after the bytes were read.
        QThread::msleep(200);
        // ...and the device is dropped before they are delivered.
        manager->hid_reset(q(path), true);
        QCOMPARE(removed->count(), 1);
        QTest::qWait(500);
        QCOMPARE(arrived->count(), 0);
        QCOMPARE(data->count(), 0);
    }

    // Reporting an already open path again logs a warning and sends the query again, which makes
    // the device arrive a second time. It does not start another read worker.
    void repeatedReportOfAnOpenPathAsksAgain()
    {
        const std::string path = openOne();
        hidsim::clearRecords(path);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("设备已存在： \"%1\"").arg(q(path))));
        emit manager->add(q(path));
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 2, 3000);
        QCOMPARE(frameHex(path), QStringList{kQuery});
        QCOMPARE(LogRecorder::count("HIDReceive"), 1);
    }

    // hidWriteData writes to any path, even one the manager never opened, and sends the bytes
    // unchanged behind a 0 byte, padded with zeros.
    void writeDataGoesOutUnchangedWithoutTheMap()
    {
        start();
        const std::string other = hidsim::addDevice("{}", "/dev/not-opened", 0x1234, 0x0001);
        const QByteArray bytes = QByteArray::fromHex("0102030455AA");
        manager->hidWriteData(q(other), bytes);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        QCOMPARE(hidsim::writes(other).size(), size_t(1));
        QCOMPARE(toQt(hidsim::writes(other).at(0)),
                 QByteArray(1, 0) + bytes + QByteArray(64 - bytes.size(), 0));
    }

    // As on a real machine: the scan names the node by its port, and the read worker and each write
    // task open the node now in that port.
    void aLightIsKnownByItsPortAndReadAndWrittenThere()
    {
        QVERIFY(useSysfsTree());
        const std::string node = hidsim::addDevice(R"({"uuid":"port"})", kLightNode);
        start();
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000);
        QCOMPARE(arrived->at(0).at(0).toString(), kLightPort);
        QCOMPARE(arrived->at(0).at(1).toString(), QString(R"({"uuid":"port"})"));
        hidsim::clearRecords(node);
        manager->dpBoolDataUpdated(kLightPort, 20, 1);
        QTRY_COMPARE_WITH_TIMEOUT(frameHex(node), QStringList{"0055AA00060005140100010121"}, 3000);
        // The light's echo of the data point comes back through the read worker.
        QTRY_COMPARE_WITH_TIMEOUT(data->count(), 1, 3000);
        QCOMPARE(data->at(0).at(0).toString(), kLightPort);
        QCOMPARE(data->at(0).at(2).value<QVariant>(), QVariant(true));
        // openCalls on the port name is 0, so the port name itself was never handed to open. Only
        // the node it maps to was opened.
        QCOMPARE(hidsim::openCalls(kLightPort.toStdString()), 0);
    }

    // A quick replug or a light that resets itself: gone and back between two scans, under the same
    // port and node, as a new HID device of the kernel. Its old handle is dead.
    void aLightBackInItsPortBetweenTwoScansArrivesAgain()
    {
        QVERIFY(useSysfsTree());
        const std::string node = hidsim::addDevice(R"({"uuid":"back"})", kLightNode);
        start();
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000);
        // replug keeps the node but kills the old handle. The fake tree gets a new sequence for
        // the same port, as a new kernel device would.
        hidsim::replug(node);
        QVERIFY(sysfs->replaceNode("hidraw3", lightDevice(8)));
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 2, 4000);
        QCOMPARE(arrived->at(1).at(0).toString(), kLightPort);
        QCOMPARE(removed->count(), 1);
        QCOMPARE(removed->at(0).at(0).toString(), kLightPort);
        // The new read worker opened the node again. Two further scans must bring no third arrival
        // or second removal.
        QTRY_COMPARE_WITH_TIMEOUT(hidsim::openHandles(node), 1, 3000);
        waitForScans(2);
        QCOMPARE(arrived->count(), 2);
        QCOMPARE(removed->count(), 1);
        QCOMPARE(LogRecorder::count("HIDReceive"), 2);
    }

    // A light this user may not open: tried once, not at every scan, and again once the kernel has
    // set it up anew.
    void aLightThatCannotBeOpenedIsTriedOncePerArrival()
    {
        QVERIFY(useSysfsTree());
        const std::string node = hidsim::addDevice(R"({"uuid":"locked"})", kLightNode);
        hidsim::setFailOpens(node, true);
        start();
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 4000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        const int opens = hidsim::openCalls(kLightNode);
        QVERIFY(opens > 0);
        waitForScans(3);
        QCOMPARE(hidsim::openCalls(kLightNode), opens);
        QCOMPARE(LogRecorder::count("HIDReceive"), 1);
        QCOMPARE(removed->count(), 1);
        QCOMPARE(arrived->count(), 0);

        hidsim::setFailOpens(node, false);
        QVERIFY(sysfs->replaceNode("hidraw3", lightDevice(8)));
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000);
        QCOMPARE(arrived->at(0).at(0).toString(), kLightPort);
    }

    // A name with no light of ours behind it any more (say, pulled after the scan saw it) would be
    // opened by hidapi in the working directory, where a file of that name crashes it and a FIFO
    // blocks the write mutex for good: the read worker and the write task fail before that.
    void aNameWithNothingOfOursBehindItOpensNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fifo");
        QTest::newRow("regular file named as an empty port") << "pci-0000:00:14.0-usb-0:9:1.0" << false;
        QTest::newRow("FIFO named as an empty port") << "pci-0000:00:14.0-usb-0:9:1.0" << true;
        QTest::newRow("FIFO named as a keyboard's port") << "pci-0000:00:14.0-usb-0:1:1.0" << true;
        QTest::newRow("regular file named as the light's node") << "hidraw3" << false;
    }
    void aNameWithNothingOfOursBehindItOpensNothing()
    {
        QFETCH(QString, path);
        QFETCH(bool, fifo);
        QVERIFY(useSysfsTree());
        // The working directory moves to a folder holding a file or FIFO named like the path. The
        // scope guard moves it back even when a QVERIFY returns early.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray file = QFile::encodeName(folder.filePath(path));
        if (fifo) {
            QCOMPARE(::mkfifo(file.constData(), 0600), 0);
        } else {
            QFile regular(QFile::decodeName(file));
            QVERIFY(regular.open(QIODevice::WriteOnly));
        }
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

        start();
        emit manager->add(path);
        // Both a read worker and a write task are started for the path. Each must give up without
        // opening anything, and the path is removed once.
        manager->hidWriteData(path, QByteArray::fromHex(kQuery));
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 3000);
        QCOMPARE(removed->at(0).at(0).toString(), path);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 3000);
        QCOMPARE(hidsim::openCalls(path.toStdString()), 0);
        // Nothing may be opened by an empty name either.
        QCOMPARE(hidsim::openCalls(""), 0);
        QCOMPARE(arrived->count(), 0);
    }

    // The scan reported a node (or the port look-up found one) and another device had its number by
    // the time the read worker and the product query's write task opened it: neither trusts it.
    void aNodeOfAnotherDeviceIsClosedUnwritten_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("sysfsReadable");
        QTest::newRow("node path, another vendor's device") << "/dev/hidraw5"
                                                            << "/dev/hidraw5" << 0x046D << 0xC52B << true;
        QTest::newRow("node path, another product of the vendor")
            << "/dev/hidraw5"
            << "/dev/hidraw5" << 0x8888 << 0x0001 << true;
        QTest::newRow("node path where sysfs cannot be read") << "/dev/hidraw5"
                                                              << "/dev/hidraw5" << 0x046D << 0xC52B << false;
        QTest::newRow("port whose node changed hands after the look-up")
            << kLightPort << q(kLightNode) << 0x046D << 0xC52B << true;
    }
    // A different device sits at the node the path resolves to. It differs in vendor, in product,
    // or is unverifiable because sysfs has no entry. The read worker and the write task may each
    // open it but must close it without writing, and the path is removed without arriving.
    void aNodeOfAnotherDeviceIsClosedUnwritten()
    {
        QFETCH(QString, path);
        QFETCH(QString, node);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(bool, sysfsReadable);
        if (sysfsReadable) {
            QVERIFY(useSysfsTree());
        } else {
            // An empty fake tree with no controller or node, so nothing about the node can be
            // looked up.
            sysfs = std::make_unique<FakeSysfs>();
            DevicePath::setSysfsRoot(sysfs->root());
        }
        const std::string other = hidsim::addDevice(R"({"uuid":"not-a-light"})", node.toStdString(),
                                                    quint16(vendor), quint16(product));
        start();
        emit manager->add(path);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(3000));
        QCOMPARE(hidsim::writes(other).size(), size_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(removed->count(), 1, 3000);
        QCOMPARE(removed->at(0).at(0).toString(), path);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 3000);
        // Opened by the read worker and by the write task, and closed by both.
        QCOMPARE(hidsim::openCalls(other), 2);
        QCOMPARE(hidsim::openHandles(other), 0);
        QCOMPARE(arrived->count(), 0);
    }

    // Commands 0x04 and 0x05 only produce update_start and update_trans log lines. They emit no
    // data and cause no removal.
    void updateCommandsAreOnlyLogged()
    {
        const std::string path = openOne();
        LogRecorder::clear();
        hidsim::sendFrame(path, 0x04, {0x02});
        hidsim::sendFrame(path, 0x05, {0x01, 0x02});
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::count("update_trans"), 1, 3000);
        QCOMPARE(LogRecorder::count("update_start"), 1);
        QCOMPARE(data->count(), 0);
        QCOMPARE(removed->count(), 0);
    }

    // Script code sees the public methods and signals. The private slots hidInit and hidDeinit are
    // absent, and so is hidWriteData. On unplug, scripts get deviceRemoved, while HIDControl's own
    // remove signal must not fire even after the scan's report.
    void scriptCallsReachTheDeviceAndTheHiddenRemoveStaysSilent()
    {
        const std::string path = openOne();
        hidsim::clearRecords(path);
        QJSEngine engine;
        // C++ ownership keeps the engine from deleting the manager, which the unique_ptr owns.
        QJSEngine::setObjectOwnership(manager.get(), QJSEngine::CppOwnership);
        engine.globalObject().setProperty("hid", engine.newQObject(manager.get()));
        engine.globalObject().setProperty("path", q(path));
        const QJSValue result = engine.evaluate(R"(
            var hiddenRemoves = 0, removedPath = "";
            hid.remove.connect(function (p) { hiddenRemoves++; });
            hid.deviceRemoved.connect(function (p) { removedPath = p; });
            hid.dpBoolDataUpdated(path, 20, true);
            [typeof hid.hidInit, typeof hid.hidDeinit, typeof hid.hidWriteData].join(","))");
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), QString("undefined,undefined,undefined"));
        QTRY_COMPARE_WITH_TIMEOUT(frameHex(path), QStringList{"0055AA00060005140100010121"}, 3000);
        hidsim::unplug(path);
        QTRY_COMPARE_WITH_TIMEOUT(engine.globalObject().property("removedPath").toString(), q(path), 3000);
        waitForScans(2); // the scan's own report of the removal has gone by as well
        QCOMPARE(engine.globalObject().property("hiddenRemoves").toInt(), 0);
    }

    // Destroying the manager while both devices stay plugged in must end every worker and close
    // every handle. ~HIDControl must be logged before ~HIDMonitor, as derived destructors run
    // before base ones.
    void destroyingTheManagerEndsItsWorkers()
    {
        const std::string a = hidsim::addDevice("{}");
        const std::string b = hidsim::addDevice("{}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 2, 4000);
        LogRecorder::clear();
        manager.reset();
        // The devices stay plugged in; their workers end anyway and release their handles.
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveReaders(), 0, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(LogRecorder::liveScans(), 0, 2000);
        QCOMPARE(hidsim::openHandles(a), 0);
        QCOMPARE(hidsim::openHandles(b), 0);
        const QStringList lines = LogRecorder::lines();
        QVERIFY(lines.indexOf("~HIDControl") >= 0);
        QVERIFY(lines.indexOf("~HIDControl") < lines.indexOf("~HIDMonitor"));
    }

    // The manager is destroyed right after construction. The 1200 ms wait is well past the 450 ms
    // before a first arrival is allowed, yet no worker may start and the device must get no frame.
    void managerDestroyedBeforeItsFirstScanOpensNothing()
    {
        const std::string path = hidsim::addDevice("{}");
        start();
        manager.reset();
        QTest::qWait(1200);
        QCOMPARE(LogRecorder::count("HIDReceive"), 0);
        QVERIFY(hidsim::receivedFrames(path).empty());
        QCOMPARE(LogRecorder::liveScans(), 0);
    }

private:
    void start()
    {
        // The spies are attached after construction, so any signal emitted inside the constructor
        // would not be counted.
        manager = std::make_unique<HIDControl>();
        arrived = std::make_unique<QSignalSpy>(manager.get(), &HIDControl::deviceArrived);
        removed = std::make_unique<QSignalSpy>(manager.get(), &HIDControl::deviceRemoved);
        data = std::make_unique<QSignalSpy>(manager.get(), &HIDControl::deviceDataReceive);
    }

    // A sysfs tree read in place of the machine's: a keyboard in port 1 of the controller and the
    // light, whose node /dev/hidraw3 the emulated bus serves once a test adds it there.
    bool useSysfsTree()
    {
        sysfs = std::make_unique<FakeSysfs>();
        // A keyboard (046D:C52B) in port 1 and the light (8888:171E) in port 2.1, both under one
        // controller. The keyboard's IDs reappear in the rows of another device's node. Any failed
        // step leaves the real root in place and returns false.
        if (!sysfs->isValid() || !sysfs->addController(kPci, "pci") ||
            !sysfs->addNode("hidraw0", FakeSysfs::usbHid(kPci, 1, "1", "1.0", "046D:C52B", 1)) ||
            !sysfs->addNode("hidraw3", lightDevice(7)))
            return false;
        DevicePath::setSysfsRoot(sysfs->root());
        return true;
    }

    // One device, opened by the manager and arrived.
    std::string openOne()
    {
        // A device with a JSON product text, waited for until it arrives, so callers start with
        // one open device and one arrival counted.
        const std::string path = hidsim::addDevice(R"({"uuid":"one"})");
        start();
        // QTRY_COMPARE returns from the enclosing function on failure. The void lambda gives it a
        // function it may return from inside this one, which returns a string.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(arrived->count(), 1, 4000); }();
        return path;
    }

    // Maps each operation name to the manager call it tests. Bool, enum and fault values are cut
    // to their low byte. The state query and reset ignore dpid, and reset takes value as a bool.
    void perform(const QString &op, const QString &path, uchar dpid, const QVariant &value)
    {
        if (op == "bool")
            manager->dpBoolDataUpdated(path, dpid, uchar(value.toUInt()));
        else if (op == "int")
            manager->dpIntDataUpdated(path, dpid, value.toUInt());
        else if (op == "string")
            manager->dpStringDataUpdated(path, dpid, value.toString());
        else if (op == "enum")
            manager->dpEnumDataUpdated(path, dpid, uchar(value.toUInt()));
        else if (op == "fault")
            manager->dpFaultDataUpdated(path, dpid, uchar(value.toUInt()));
        else if (op == "raw")
            manager->dpRawDataUpdated(path, dpid, value.toString());
        else if (op == "state")
            manager->devStateQuery(path);
        else if (op == "reset")
            manager->hid_reset(path, value.toBool());
        else
            QFAIL("unknown operation");
    }

    std::unique_ptr<QSignalSpy> arrived, removed, data;
    // Reset explicitly in cleanup and in tests that check what its destruction does.
    std::unique_ptr<HIDControl> manager;
    std::unique_ptr<FakeSysfs> sysfs;
    // The machine's sysfs root as DevicePath had it before any test replaced it.
    QString systemSysfs;
};

QTEST_GUILESS_MAIN(DeviceManagerTest)
#include "tst_hidcontrol.moc"
