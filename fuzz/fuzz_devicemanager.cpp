// What reaches the device manager: product-information text and data-point reports from a device
// (through a real read worker on its own thread), and data-point values from the user interface and
// panel plugins, which it frames and writes to the device.
//
// Input: a 32-bit seed for the report sizes, then records [kind][...]:
//   0 product information [16-bit length][text]       device -> manager
//   1 data-point report [unit count][dpid][type][16-bit length][value]...
//   2 string value [dpid][16-bit length][text]          manager -> device
//   3 raw value as hex text [dpid][16-bit length][text]
//   4 number [dpid][32-bit value]
//   5 bool, enum or fault [which][dpid][value]
//   6 state query
//   7 reset [state]; the device is dropped, so later sends must write nothing
// Everything the device sends is checked against the manager's signals; every frame the manager
// writes is checked report by report against the value it was given.

#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "HIDControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWaitMs = 10000; // only a hang ever waits this long

std::atomic<int> workersAlive{0};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_devicemanager: %s\n", what);
    std::abort();
}

// What the manager reports for one unit: the value as a caller of the signal sees it.
QVariant reported(uchar type, const QByteArray &value)
{
    switch (type) {
    case 0:
        return QString::fromLatin1(value.toHex());
    case 1:
        return !value.isEmpty() && value[0] != 0;
    case 2: {
        uint number = 0;
        for (int i = 0; i < qMin<int>(value.size(), 4); ++i)
            number = (number << 8) | uchar(value[i]);
        return number;
    }
    case 3:
        return QString::fromUtf8(value);
    default:
        return value.isEmpty() ? 0 : int(qint8(value[0]));
    }
}

struct Event
{
    QString path;
    int dpid = -1; // -1: product information
    QVariant value;
    bool operator==(const Event &o) const
    {
        return path == o.path && dpid == o.dpid && value.metaType() == o.value.metaType() && value == o.value;
    }
};

HIDControl &manager()
{
    static HIDControl *control = new HIDControl; // lives for the whole run, as in the program
    return *control;
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
}

void waitUntil(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kWaitMs)
            fail(what);
        settle();
        QThread::yieldCurrentThread();
    }
}

// The frame carried by one write task's reports: each report 65 bytes, report number 0, the frame's
// pieces in order and zeros after its end.
QByteArray frameOf(const QList<QByteArray> &reports)
{
    QByteArray carried;
    for (const QByteArray &r : reports) {
        if (r.size() != 65)
            fail("an output report that is not 65 bytes long");
        if (r[0] != 0)
            fail("an output report with a report number other than 0");
        carried.append(r.mid(1));
    }
    if (carried.size() < 8)
        fail("a write task wrote less than a frame");
    const int length = (uchar(carried[5]) << 8) | uchar(carried[6]);
    if (carried.size() < length + 8 || carried.size() >= length + 8 + 64)
        fail("a frame cut into the wrong number of reports");
    if (carried.mid(length + 8).count(char(0)) != carried.size() - length - 8)
        fail("a report filled after its frame with something other than zeros");
    const QByteArray frame = carried.left(length + 8);
    uchar sum = 0;
    for (int i = 0; i < frame.size() - 1; ++i)
        sum = uchar(sum + uchar(frame[i]));
    if (sum != uchar(frame.back()) || frame[1] != char(0x55) || frame[2] != char(0xAA) || frame[3] != 0)
        fail("a frame with a bad header or sum");
    return frame;
}

QByteArray hostFrame(uchar command, const QByteArray &data)
{
    QByteArray f = deviceFrame(command, data);
    f[3] = 0; // the host's frames carry version 0
    uchar sum = 0;
    for (int i = 0; i < f.size() - 1; ++i)
        sum = uchar(sum + uchar(f[i]));
    f[f.size() - 1] = char(sum);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    printInputBytesAtExit();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        // The worker's constructor and destructor lines tell when a device's worker is gone.
        if (message == QLatin1String("HIDReceive"))
            ++workersAlive;
        else if (message == QLatin1String("~HIDReceive"))
            --workersAlive;
    });
    // One pool thread: the tasks then write in the order they were started, which the check below
    // relies on; the program's 200 threads only wait for the one write mutex in turn.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    manager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int run = 0;
    const QString path = QStringLiteral("/dev/fuzz-manager-%1").arg(++run);
    FuzzInput in(data, size);
    ChunkSizes sizes(in.u32());

    // The device's side first: the whole script of what it sends, led by an answer to the product
    // query (a device that stays silent is given up after three seconds, in the middle of the sends).
    QByteArray stream = deviceFrame(DeviceProtocol::CMD_PRODUCT_INFO, "{}");
    QList<Event> expected{{path, -1, QStringLiteral("{}")}};
    struct Op
    {
        int kind;
        uchar which, dpid;
        QByteArray value;
        quint32 number;
    };
    QList<Op> ops;
    while (!in.atEnd()) {
        const int kind = in.byte() % 8;
        if (kind == 0) {
            const QByteArray text = in.bytes(in.u16() % (DeviceProtocol::kMaxData + 1));
            expected.append({path, -1, QString::fromUtf8(text)});
            stream.append(deviceFrame(DeviceProtocol::CMD_PRODUCT_INFO, text));
        } else if (kind == 1) {
            QByteArray frameData;
            for (const DataPoint &dp : dataPointUnits(in, DeviceProtocol::kMaxData)) {
                frameData.append(dataPointUnit(dp.dpid, dp.type, dp.value));
                if (dp.type <= DeviceProtocol::DP_FAULT)
                    expected.append({path, dp.dpid, reported(dp.type, dp.value)});
            }
            stream.append(deviceFrame(DeviceProtocol::CMD_DP_REPORT, frameData));
        } else {
            Op op{kind, 0, 0, {}, 0};
            if (kind == 2 || kind == 3) {
                op.dpid = in.byte();
                op.value = in.bytes(in.u16() % 1400);
            } else if (kind == 4) {
                op.dpid = in.byte();
                op.number = in.u32();
            } else if (kind == 5) {
                op.which = in.byte() % 3;
                op.dpid = in.byte();
                op.number = in.byte();
            } else if (kind == 7) {
                op.number = in.byte() & 1;
            }
            ops.append(op);
        }
    }
    QList<QByteArray> reports;
    for (int at = 0; at < stream.size();) {
        const int n = qMin(sizes.next(64), int(stream.size()) - at);
        reports.append(stream.mid(at, n));
        at += n;
    }

    fuzzdevice::plug(path, reports);
    QList<Event> events;
    HIDControl &control = manager();
    QObject context;
    QObject::connect(&control, &HIDControl::deviceArrived, &context,
                     [&events](const QString &p, const QString &cfg) {
                         events.append({p, -1, cfg});
                     });
    QObject::connect(&control, &HIDControl::deviceDataReceive, &context,
                     [&events](const QString &p, uchar dpid, const QVariant &v) {
                         events.append({p, dpid, v});
                     });

    // As the bus scan reports a new device; the manager opens it and asks for its product.
    HIDMonitor &bus = control;
    emit bus.add(path);
    if (!fuzzdevice::waitDrained(path, kWaitMs))
        fail("the read worker did not read the whole script");
    if (!QThreadPool::globalInstance()->waitForDone(kWaitMs))
        fail("the product query was not written");
    settle();
    if (events != expected)
        fail("what the device sent did not reach the manager's signals unchanged");

    // The user interface's side: each value framed and written by a write task of its own.
    QList<QByteArray> sent{hostFrame(DeviceProtocol::CMD_PRODUCT_INFO, {})};
    bool open = true;
    for (const Op &op : std::as_const(ops)) {
        QByteArray unitValue;
        uchar type = 0;
        switch (op.kind) {
        case 2: {
            const QString text = QString::fromUtf8(op.value);
            control.dpStringDataUpdated(path, op.dpid, text);
            unitValue = text.toUtf8();
            type = DeviceProtocol::DP_STRING;
            break;
        }
        case 3: {
            const QString text = QString::fromUtf8(op.value);
            control.dpRawDataUpdated(path, op.dpid, text);
            unitValue = QByteArray::fromHex(text.toUtf8());
            type = DeviceProtocol::DP_RAW;
            break;
        }
        case 4:
            control.dpIntDataUpdated(path, op.dpid, op.number);
            unitValue = QByteArray(1, char(op.number >> 24)) + char(op.number >> 16) + char(op.number >> 8) +
                        char(op.number);
            type = DeviceProtocol::DP_VALUE;
            break;
        case 5:
            if (op.which == 0) {
                control.dpBoolDataUpdated(path, op.dpid, uchar(op.number));
                unitValue = QByteArray(1, op.number ? 1 : 0);
                type = DeviceProtocol::DP_BOOL;
            } else if (op.which == 1) {
                control.dpEnumDataUpdated(path, op.dpid, uchar(op.number));
                unitValue = QByteArray(1, char(op.number));
                type = DeviceProtocol::DP_ENUM;
            } else {
                control.dpFaultDataUpdated(path, op.dpid, uchar(op.number));
                unitValue = QByteArray(1, char(op.number));
                type = DeviceProtocol::DP_FAULT;
            }
            break;
        case 6:
            control.devStateQuery(path);
            if (open)
                sent.append(hostFrame(DeviceProtocol::CMD_STATE_QUERY, {}));
            break;
        default:
            control.hid_reset(path, op.number);
            fuzzdevice::wake(path); // the dropped worker ends at its next read
            if (open)
                sent.append(hostFrame(DeviceProtocol::CMD_RESET, QByteArray(1, char(op.number))));
            open = false;
            break;
        }
        if (op.kind <= 5 && open && unitValue.size() <= DeviceProtocol::kMaxDpValue)
            sent.append(hostFrame(DeviceProtocol::CMD_DP_SEND, dataPointUnit(op.dpid, type, unitValue)));
    }

    // Dropped as the bus scan reports it gone; its worker ends and is released.
    emit bus.remove(path);
    fuzzdevice::wake(path);
    waitUntil([] { return workersAlive.load() == 0; }, "the read worker was not released");
    if (!QThreadPool::globalInstance()->waitForDone(kWaitMs))
        fail("a write task did not end");

    QList<QByteArray> written;
    for (const QList<QByteArray> &opening : fuzzdevice::writesPerOpening(path))
        if (!opening.isEmpty())
            written.append(frameOf(opening));
    if (written != sent)
        fail("the frames written are not the frames of the values given");
    fuzzdevice::forget(path);
    return 0;
}
