/*
 * Checks the device emulator through hidapi alone: a temporary folder holds the emulator's socket,
 * and each check that needs a device adds one, opens it by path and compares what the emulator
 * recorded or sent. One emulator is started in initTestCase and stopped in cleanupTestCase, so
 * devices added by earlier checks stay on its bus for later ones. listedPaths and write do
 * hidapi's enumeration and report writing for the checks. signalCutsReadShort watches its reading
 * thread's system call in /proc to place a signal and a frame at known points of a blocked read.
 */
#include "DeviceEmulator.h"
#include "hidsim.h"

#include <QTemporaryDir>
#include <QtTest>

#include <hidapi/hidapi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The harness's hold on the device emulator program: this process takes the program's place, its
// hidapi calls going to the emulator through the preloadable stand-in library.
class DeviceEmulatorTest final : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void deviceComesAndGoes();
    void framesComeBackDecoded_data();
    void framesComeBackDecoded();
    void frameFromDeviceIsRead();
    void signalCutsReadShort();
    void unknownDeviceIsRefused();

private:
    static QStringList listedPaths();
    // The system call a thread of this process waits in, -1 when it runs or has ended.
    static long syscallOf(pid_t thread);
    static void write(hid_device *device, const hidsim::Bytes &frame);

    QTemporaryDir m_folder;
    DeviceEmulator m_emulator;
    // Counts the rows of framesComeBackDecoded, so each row adds a device with its own uuid
    // (emu-frames-1, emu-frames-2, ...) to the shared emulator.
    int m_devices = 0;
};

void DeviceEmulatorTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString error;
    QVERIFY2(m_emulator.start(m_folder.filePath(QStringLiteral("bus.sock")), &error), qPrintable(error));
    // Read by the stand-in library at its first call.
    qputenv("HIDSIM_SOCKET", m_emulator.socketPath().toUtf8());
}

void DeviceEmulatorTest::cleanupTestCase()
{
    m_emulator.stop();
    // Stopping removes the socket file as well.
    QVERIFY(!QFile::exists(m_emulator.socketPath()));
}

QStringList DeviceEmulatorTest::listedPaths()
{
    QStringList paths;
    // Only devices with the emulator's vendor and product ids are listed; the paths are copied
    // into QStrings before the list is freed, as d->path points into it.
    hid_device_info *devices = hid_enumerate(hidsim::kVendorId, hidsim::kProductId);
    for (hid_device_info *d = devices; d; d = d->next)
        paths << QString::fromUtf8(d->path);
    hid_free_enumeration(devices);
    return paths;
}

// As the device link writes: report id 0, then the frame in zero-padded 64-byte pieces.
void DeviceEmulatorTest::write(hid_device *device, const hidsim::Bytes &frame)
{
    // Byte 0 of each 65-byte report is the report id 0 and bytes 1 to 64 a piece of the frame; a
    // 70-byte frame gives two reports, the second with bytes 64 to 69 and 58 zeros.
    for (size_t at = 0; at < frame.size(); at += 64) {
        hidsim::Bytes report(65, 0);
        std::copy(frame.begin() + long(at), frame.begin() + long(qMin(frame.size(), at + 64)),
                  report.begin() + 1);
        // A failing QCOMPARE returns from this helper only; the calling check goes on with the
        // failure recorded.
        QCOMPARE(hid_write(device, report.data(), report.size()), 65);
    }
}

void DeviceEmulatorTest::deviceComesAndGoes()
{
    const QString path =
        m_emulator.addDevice({{"uuid", "emu-1"}, {"pid", "p1"}, {"mcu_ver", "1.0"}, {"sub_ver", "1"}});
    QVERIFY(path.startsWith(QLatin1String("/dev/")));
    QVERIFY(listedPaths().contains(path));
    // openHandles counts the handles open on the path now, so the count rises with hid_open_path
    // and falls with hid_close.
    QCOMPARE(m_emulator.openHandles(path), 0);
    hid_device *device = hid_open_path(path.toUtf8().constData());
    QVERIFY(device);
    QCOMPARE(m_emulator.openHandles(path), 1);
    hid_close(device);
    QCOMPARE(m_emulator.openHandles(path), 0);

    // The device keeps its path across unplug and plug.
    QVERIFY(m_emulator.unplug(path));
    QVERIFY(!listedPaths().contains(path));
    QVERIFY(m_emulator.plug(path));
    QVERIFY(listedPaths().contains(path));
}

void DeviceEmulatorTest::framesComeBackDecoded_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<DataPoint>>("points");
    QTest::addColumn<quint32>("lastNumber"); // the last point's value read as a number
    QTest::newRow("product query") << 0x01 << QByteArray() << QList<DataPoint>() << 0u;
    // Each point is an id byte, a type byte, a two-byte length and the value: 03 01 0001 01 is
    // point 3 of type 1 with value 01, and 00000128 read as a number is 296.
    QTest::newRow("a bool and a value point")
        << 0x06
        << QByteArray::fromHex("0301000101"
                               "0702000400000128")
        << QList<DataPoint>{{3, 1, QByteArray::fromHex("01")}, {7, 2, QByteArray::fromHex("00000128")}}
        << 296u;
    // 15 00 0009 claims nine bytes where only one is left, so that unit is dropped and the ABC
    // point is the last, read as the number 0x414243.
    QTest::newRow("a raw point, then a unit that runs past the data")
        << 0x06
        << QByteArray::fromHex("14000003414243"
                               "1500000901")
        << QList<DataPoint>{{0x14, 0, QByteArray("ABC")}} << 0x414243u;
    QTest::newRow("state query") << 0x08 << QByteArray() << QList<DataPoint>() << 0u;
}

void DeviceEmulatorTest::framesComeBackDecoded()
{
    QFETCH(int, command);
    QFETCH(QByteArray, data);
    QFETCH(QList<DataPoint>, points);
    QFETCH(quint32, lastNumber);
    const QString path = m_emulator.addDevice({{"uuid", QStringLiteral("emu-frames-%1").arg(++m_devices)}});
    QVERIFY(!path.isEmpty());
    m_emulator.setSilent(path, true); // only what it receives matters here
    hid_device *device = hid_open_path(path.toUtf8().constData());
    QVERIFY(device);
    // Every row first writes the same 0x06 frame, so the device records two frames, and two of
    // them have command 0x06 when the row's command is 0x06.
    write(device, hidsim::buildFrame(0x06, hidsim::Bytes{0x01, 0x01, 0x00, 0x01, 0x00}));
    write(device, hidsim::buildFrame(uint8_t(command), hidsim::Bytes(data.begin(), data.end())));
    hid_close(device);

    const QList<DeviceFrame> all = m_emulator.frames(path);
    QCOMPARE(all.size(), 2);
    const QList<DeviceFrame> frames = m_emulator.frames(path, command);
    QCOMPARE(frames.size(), command == 0x06 ? 2 : 1);
    const DeviceFrame &frame = frames.last();
    QCOMPARE(frame.version, 0x03);
    QCOMPARE(frame.command, command);
    QCOMPARE(frame.data, data);
    const QList<DataPoint> decoded = frame.dataPoints();
    QCOMPARE(decoded.size(), points.size());
    for (int i = 0; i < points.size(); ++i) {
        QCOMPARE(decoded.at(i).id, points.at(i).id);
        QCOMPARE(decoded.at(i).type, points.at(i).type);
        QCOMPARE(decoded.at(i).value, points.at(i).value);
    }
    // A row without points expects 0.
    QCOMPARE(decoded.isEmpty() ? 0u : decoded.last().number(), lastNumber);

    QVERIFY(m_emulator.clearFrames(path));
    QVERIFY(m_emulator.frames(path).isEmpty());
}

void DeviceEmulatorTest::frameFromDeviceIsRead()
{
    const QString path = m_emulator.addDevice({{"uuid", "emu-send"}});
    hid_device *device = hid_open_path(path.toUtf8().constData());
    QVERIFY(device);
    // The frame comes back as one 64-byte report; only its first expected.size() bytes are
    // compared.
    QVERIFY(m_emulator.sendFrame(path, 0x07, QByteArray::fromHex("0501000101")));
    unsigned char report[64] = {};
    QCOMPARE(hid_read_timeout(device, report, sizeof report, 10000), 64);
    const hidsim::Bytes expected = hidsim::buildFrame(0x07, {0x05, 0x01, 0x00, 0x01, 0x01});
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(report), int(expected.size())),
             QByteArray(reinterpret_cast<const char *>(expected.data()), int(expected.size())));
    hid_close(device);
}

long DeviceEmulatorTest::syscallOf(pid_t thread)
{
    // When the thread is blocked the file starts with the call's number; when it runs the first
    // word is not a number and -1 is returned.
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool number = false;
    const long call = file.readAll().split(' ').value(0).toLong(&number);
    return number ? call : -1;
}

// As hidapi's read waits for a report in poll(), which no handler's SA_RESTART restarts, a signal
// handled on the reading thread cuts the read short: it fails with the error of the cut, and a report
// that came meanwhile is the next read's.
void DeviceEmulatorTest::signalCutsReadShort()
{
    const QString path = m_emulator.addDevice({{"uuid", "emu-signal"}});
    hid_device *device = hid_open_path(path.toUtf8().constData());
    QVERIFY(device);
    // The handler asks for SA_RESTART, so the check shows that poll is cut short even then; the
    // old handler is kept and put back after the join.
    struct sigaction handler = {};
    handler.sa_handler = [](int) {};
    handler.sa_flags = SA_RESTART;
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGUSR1, &handler, &before), 0);

    // Atomic, as the main thread reads it while the reader thread sets it.
    std::atomic<pid_t> reader{0};
    int result = 0;
    std::thread thread([&] {
        reader = ::gettid();
        unsigned char report[64] = {};
        result = hid_read_timeout(device, report, sizeof report, 20000);
    });
    const auto waitsIn = [&](std::initializer_list<long> calls) {
        return QTest::qWaitFor(
            [&] { return reader != 0 && std::count(calls.begin(), calls.end(), syscallOf(reader)); }, 10000);
    };
    // Either call counts, as hidapi's poll may enter the kernel as either.
    const bool polling = waitsIn({SYS_poll, SYS_ppoll});
    ::pthread_kill(thread.native_handle(), SIGUSR1);
    // Cut short, it waits for the emulator's answer to the read all the same.
    const bool reading = polling && waitsIn({SYS_read});
    const bool sent = reading && m_emulator.sendFrame(path, 0x07, QByteArray::fromHex("0501000101"));
    // Whatever step failed, an empty frame still ends the thread's read, so the join below
    // returns.
    if (!sent)
        m_emulator.sendFrame(path, 0x07, {}); // ends the read in any case
    // Joined before any check, as a failing QVERIFY returns and would otherwise leave a joinable
    // std::thread to be destroyed, which ends the process.
    thread.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    QVERIFY(polling);
    QVERIFY(reading);
    QVERIFY(sent);
    QCOMPARE(result, -1);
    QCOMPARE(QString::fromWCharArray(hid_error(device)), QString::fromLocal8Bit(std::strerror(EINTR)));

    unsigned char report[64] = {};
    // A timeout of 0 suffices, since the frame sent during the cut read is already waiting.
    QCOMPARE(hid_read_timeout(device, report, sizeof report, 0), 64);
    const hidsim::Bytes expected = hidsim::buildFrame(0x07, {0x05, 0x01, 0x00, 0x01, 0x01});
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(report), int(expected.size())),
             QByteArray(reinterpret_cast<const char *>(expected.data()), int(expected.size())));
    hid_close(device);
}

void DeviceEmulatorTest::unknownDeviceIsRefused()
{
    // ignoreMessage also fails the check if the emulator does not give this warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unplug /dev/nothing")));
    QVERIFY(!m_emulator.unplug(QStringLiteral("/dev/nothing")));
    QVERIFY(m_emulator.frames(QStringLiteral("/dev/nothing")).isEmpty());
    // An unknown path gives -1, unlike the 0 of a known device with no handle open.
    QCOMPARE(m_emulator.openHandles(QStringLiteral("/dev/nothing")), -1);
    // command returns the emulator's reply lines; an unknown command ends with a line starting
    // "error".
    QVERIFY(
        m_emulator.command(QStringLiteral("no-such-command x")).last().startsWith(QLatin1String("error")));
}

QTEST_MAIN(DeviceEmulatorTest)
#include "tst_deviceemulator.moc"
