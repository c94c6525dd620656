// Bytes a device sends, through the read worker's receive ring, frame scanner and data-point dispatch.
//
// Input: a mode byte, then the mode's script.
//   mode 0, raw stream: records [n][n bytes]; each is one read of n % 65 bytes (0: a read that timed
//           out). Anything goes: noise, split frames, bad sums, lengths past the buffers.
//   mode 1, planted frames: a 32-bit seed for the report sizes, a padding flag, then records
//           [kind][...]: kind even, product information [16-bit length][text]; kind odd, a data-point
//           report [unit count] then per unit [dpid][type][16-bit length][value]. The frames go out as
//           reads of 1 to 64 bytes (zero-padded to whole reports when the flag is set) and every one
//           must come out whole, in order.
//   mode 2, the byte layer alone, at any buffer sizes: three 16-bit sizes, then operations [op][...]
//           on the ring and the scanner, and frames built from the input.

#include "FuzzDevice.h"
#include "FuzzInput.h"
#include "HIDReceive.h"

#include <QCoreApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kPath = QStringLiteral("/dev/fuzz-receive");
constexpr quint16 kProcessSize = 1200; // as the device manager opens every device
constexpr quint16 kRingSize = 512;
constexpr quint16 kSendSize = 1200;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_devicereceive: %s\n", what);
    std::abort();
}

struct Received
{
    QList<QByteArray> productInfo;
    QList<QByteArray> units; // dpid, type, value as one unit again
};

void listen(DeviceProtocol &protocol, Received &received, int maxData)
{
    QObject::connect(&protocol, &DeviceProtocol::product_info_handle,
                     [&received, maxData](const QByteArray &b) {
                         if (b.size() > maxData)
                             fail("product information longer than a frame's data");
                         received.productInfo.append(b);
                     });
    QObject::connect(&protocol, &DeviceProtocol::dp_download_handle,
                     [&received, maxData](uchar dpid, DeviceProtocol::DPType type, const QByteArray &value) {
                         if (value.size() > maxData - 4)
                             fail("data-point value longer than a frame's data");
                         received.units.append(dataPointUnit(dpid, uchar(type), value));
                     });
}

// The read worker's own loop on this thread, over the given reads; it stops when they are used up.
Received readThroughWorker(const QList<QByteArray> &reads)
{
    Received received;
    fuzzdevice::plug(kPath, reads);
    HIDReceive worker(kPath, kProcessSize, kRingSize, kSendSize);
    listen(worker, received, DeviceProtocol::kMaxData);
    fuzzdevice::setOnDrained([&worker] { worker.quiteThread(); });
    worker.WorkTask();
    fuzzdevice::setOnDrained({});
    fuzzdevice::forget(kPath);
    return received;
}

void rawStream(FuzzInput &in)
{
    QList<QByteArray> reads;
    while (!in.atEnd())
        reads.append(in.bytes(in.byte() % 65));
    readThroughWorker(reads);
}

void plantedFrames(FuzzInput &in)
{
    ChunkSizes sizes(in.u32());
    const bool padded = in.byte() & 1;
    QByteArray stream;
    Received expected;
    while (!in.atEnd()) {
        QByteArray frame;
        if (in.byte() % 2 == 0) {
            const QByteArray text = in.bytes(in.u16() % (DeviceProtocol::kMaxData + 1));
            expected.productInfo.append(text);
            frame = deviceFrame(DeviceProtocol::CMD_PRODUCT_INFO, text);
        } else {
            QByteArray data;
            for (const DataPoint &dp : dataPointUnits(in, DeviceProtocol::kMaxData)) {
                expected.units.append(dataPointUnit(dp.dpid, dp.type, dp.value));
                data.append(expected.units.back());
            }
            frame = deviceFrame(DeviceProtocol::CMD_DP_REPORT, data);
        }
        stream.append(frame);
        if (padded && stream.size() % 64)
            stream.append(QByteArray(64 - stream.size() % 64, 0));
    }
    QList<QByteArray> reads;
    for (int at = 0; at < stream.size();) {
        const int n = qMin(sizes.next(64), int(stream.size()) - at);
        reads.append(stream.mid(at, n));
        at += n;
    }
    const Received received = readThroughWorker(reads);
    if (received.productInfo != expected.productInfo)
        fail("a well-formed product-information frame was lost or changed");
    if (received.units != expected.units)
        fail("a well-formed data-point unit was lost or changed");
}

// Every frame a builder hands out is whole: header, the length it states, a matching sum.
void checkBuilt(const QByteArray &frame, quint16 sendSize)
{
    if (frame.isEmpty())
        return;
    if (frame.size() < 8 || frame.size() > sendSize + 8)
        fail("built frame of impossible size");
    const int length = (uchar(frame[5]) << 8) | uchar(frame[6]);
    if (frame.size() != length + 8 || frame[1] != char(0x55) || frame[2] != char(0xAA))
        fail("built frame does not state its own length");
    uchar sum = 0;
    for (int i = 0; i < frame.size() - 1; ++i)
        sum = uchar(sum + uchar(frame[i]));
    if (sum != uchar(frame.back()))
        fail("built frame with a wrong sum");
}

void byteLayer(FuzzInput &in)
{
    DeviceProtocol protocol;
    const quint16 processSize = in.u16() % 1400;
    const quint16 ringSize = in.u16() % 1400;
    const quint16 sendSize = in.u16() % 1400;
    protocol.protocol_init(processSize, ringSize, sendSize);
    Received received;
    listen(protocol, received, processSize);
    while (!in.atEnd()) {
        switch (in.byte() % 8) {
        case 0: {
            const QByteArray bytes = in.bytes(in.u16() % 2048);
            protocol.protocol_receive_buff_input(reinterpret_cast<const uchar *>(bytes.constData()),
                                                 quint32(bytes.size()));
            break;
        }
        case 1:
            protocol.protocol_receive_input(in.byte());
            break;
        case 2:
            if (protocol.with_data_rxbuff())
                protocol.take_byte_rxbuff();
            break;
        case 3:
        case 4:
            protocol.protocol_service();
            break;
        case 5: {
            const QByteArray value = in.bytes(in.u16() % 1500);
            const auto *v = reinterpret_cast<const uchar *>(value.constData());
            const auto n = quint16(value.size());
            switch (in.byte() % 4) {
            case 0:
                checkBuilt(protocol.protocol_dp_raw_update(in.byte(), v, n), sendSize);
                break;
            case 1:
                checkBuilt(protocol.protocol_dp_string_update(in.byte(), v, n), sendSize);
                break;
            case 2:
                checkBuilt(protocol.protocol_cmd_raw_update(in.byte(), v, n), sendSize);
                break;
            default:
                checkBuilt(protocol.protocol_write_frame(in.byte(), in.byte(), in.u16()), sendSize);
                break;
            }
            break;
        }
        case 6:
            checkBuilt(protocol.protocol_dp_value_update(in.byte(), in.u32()), sendSize);
            break;
        default:
            checkBuilt(protocol.protocol_dp_bool_update(in.byte(), in.byte()), sendSize);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    printInputBytesAtExit();
    // The worker's debug lines would cost more than the work itself.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    switch (in.byte() % 3) {
    case 0:
        rawStream(in);
        break;
    case 1:
        plantedFrames(in);
        break;
    default:
        byteLayer(in);
        break;
    }
    return 0;
}
