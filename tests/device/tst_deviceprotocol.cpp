/*
 * Tests the device protocol in three parts. The first builds host frames and data-point updates
 * and compares them with bytes worked out by hand, and checks the checksum and byte_to_int. The
 * second covers the receive path: reads are queued with protocol_receive_buff_input, then
 * protocol_service scans the queue, finds frames and emits one signal per product information,
 * data point or update message. The third hides valid frames in megabytes of noise. Protocol sets
 * the buffer sizes and pairs each input with a service call, as the read worker does. Recorder
 * turns every emission into a text line, so a whole scan can be compared as one list.
 */
#include "DeviceProtocol.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {

using Bytes = QByteArray;

// Expands a hex string into bytes, so expected frames can be written the way the tests print them.
Bytes hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds a frame as the device sends it: lead byte, 0x55 0xAA, version, command, a big-endian
// two-byte data length, the data, then the checksum of every byte before it. The default version
// is 0x03, while the host frames built below carry 0x00.
Bytes deviceFrame(uchar command, const Bytes &data, uchar version = 0x03, uchar lead = 0x00)
{
    Bytes f;
    f.append(char(lead)).append(char(0x55)).append(char(0xAA)).append(char(version)).append(char(command));
    f.append(char(data.size() >> 8)).append(char(data.size() & 0xFF));
    f.append(data);
    f.append(char(
        DeviceProtocol::get_check_sum(reinterpret_cast<const uchar *>(f.constData()), quint32(f.size()))));
    return f;
}

// The read worker's sizes: 1208-byte process buffer, 520-byte ring, 1208-byte send buffer.
struct Protocol : DeviceProtocol
{
    // Every test builds its own Protocol, so buffers and scan state never carry over between tests
    // or rows.
    Protocol() { protocol_init(1200, 512, 1200); }
    // Queues the bytes and scans at once. Under this pairing a frame must be emitted in the same
    // call that delivers its last byte.
    void feed(const Bytes &bytes)
    {
        protocol_receive_buff_input(reinterpret_cast<const uchar *>(bytes.constData()),
                                    quint32(bytes.size()));
        protocol_service();
    }
    // One read at a time, as the read worker hands them over.
    void feedReads(const QList<Bytes> &reads)
    {
        for (const Bytes &r : reads)
            feed(r);
    }
};

// Every emission as one readable line, in order.
struct Recorder
{
    // Lines are appended in emission order. Product information is written as its data in hex; a
    // data point as its id, type number and value in hex; an update start as its mode.
    explicit Recorder(DeviceProtocol &p)
    {
        QObject::connect(&p, &DeviceProtocol::product_info_handle,
                         [this](const QByteArray &b) { lines << "info " + b.toHex(); });
        QObject::connect(
            &p, &DeviceProtocol::dp_download_handle,
            [this](uchar dpid, DeviceProtocol::DPType t, const QByteArray &b) {
                lines << QStringLiteral("dp %1 %2 %3").arg(dpid).arg(int(t)).arg(QString(b.toHex()));
            });
        QObject::connect(&p, &DeviceProtocol::update_start,
                         [this](const uchar &mode) { lines << QStringLiteral("start %1").arg(mode); });
        QObject::connect(&p, &DeviceProtocol::update_trans, [this] { lines << QStringLiteral("trans"); });
    }
    QStringList lines;
};

} // namespace

class BuilderTest final : public QObject
{
    Q_OBJECT
private slots:
    void workedExamples_data()
    {
        QTest::addColumn<Bytes>("built");
        QTest::addColumn<Bytes>("expected");
        Protocol p;
        // Checksum worked out: 0x00 + 0x55 + 0xAA + 0x00 + 0x01 + 0x00 + 0x00 = 0x100, whose low
        // byte is 0x00. The state query has 0x08 in place of 0x01 and so ends in 0x07.
        QTest::newRow("product information query")
            << p.protocol_write_frame(0x01, 0, 0) << hex("0055AA0001000000");
        QTest::newRow("state query") << p.protocol_write_frame(0x08, 0, 0) << hex("0055AA0008000007");
        // A data point unit is id, type, two-byte length and value, so data point 20 on is 14 01
        // 0001 01, five data bytes under command 0x06. Its checksum is 0xFF + 0x06 + 0x05 + 0x14 +
        // 0x01 + 0x01 + 0x01 = 0x121, low byte 0x21.
        QTest::newRow("data point 20 on") << p.protocol_dp_bool_update(20, 1)
                                          << hex("0055AA0006000514010001"
                                                 "0121");
        // Any non-zero bool goes out as 01, so this frame equals the one above.
        QTest::newRow("bool value 7 is sent as 1")
            << p.protocol_dp_bool_update(20, 7) << hex("0055AA00060005140100010121");
        QTest::newRow("reset") << p.protocol_cmd_bool_update(0x03, 1) << hex("0055AA000300010104");
        QTest::newRow("reset off") << p.protocol_cmd_bool_update(0x03, 0) << hex("0055AA000300010003");
        // Values go out as four big-endian bytes with type 02 and length 4.
        QTest::newRow("value big-endian")
            << p.protocol_dp_value_update(2, 0x01020304) << hex("0055AA0006000802020004010203041F");
        QTest::newRow("enum") << p.protocol_dp_enum_update(5, 0xFF) << hex("0055AA0006000505040001FF13");
        QTest::newRow("fault") << p.protocol_dp_fault_update(6, 3) << hex("0055AA00060005060500010319");
        // Strings use type 03 and are sent byte for byte; the length field holds only the two
        // given bytes.
        const uchar ab[] = {'a', 'b'};
        QTest::newRow("string") << p.protocol_dp_string_update(9, ab, 2)
                                << hex("0055AA00060006090300026162DC");
        const uchar raw[] = {0x0A, 0x0B};
        QTest::newRow("raw") << p.protocol_dp_raw_update(10, raw, 2) << hex("0055AA000600060A0000020A0B2C");
        // With no bytes, a raw unit is just its four-byte header, so the frame's length field is
        // 4.
        QTest::newRow("raw empty") << p.protocol_dp_raw_update(10, nullptr, 0)
                                   << hex("0055AA000600040A00000013");
        // A command with raw bytes carries them directly as the frame data, with no unit header.
        QTest::newRow("cmd raw") << p.protocol_cmd_raw_update(0x09, raw, 2) << hex("0055AA000900020A0B1F");
    }
    void workedExamples()
    {
        QFETCH(Bytes, built);
        QFETCH(Bytes, expected);
        QCOMPARE(built.toHex(' '), expected.toHex(' '));
    }

    // The sum is 0xFF + 0x03 + 0x07 + 0x05 + 0x14 + 0x01 + 0x01 + 0x01 = 0x125, so deviceFrame
    // must end this frame in 0x25.
    void reportExampleIsAValidDeviceFrame()
    {
        // The device's report of data point 20 = true, as the worked example gives it.
        QCOMPARE(deviceFrame(0x07, hex("1401000101")).toHex(), hex("0055AA030700051401000101"
                                                                   "25")
                                                                   .toHex());
    }

    // Each setter returns the next free data offset, first 1 and then 3. write_frame then wraps
    // those three data bytes, with checksum 0xFF + 0x0C + 0x03 + 0x11 + 0x22 + 0x33 = 0x174, low
    // byte 0x74.
    void frameAssembledWithSetters()
    {
        Protocol p;
        quint16 at = p.set_protocol_byte(0, 0x11);
        const uchar more[] = {0x22, 0x33};
        at = p.set_protocol_buffer(at, more, 2);
        QCOMPARE(at, quint16(3));
        QCOMPARE(p.protocol_write_frame(0x0C, 0, at).toHex(), hex("0055AA000C000311223374").toHex());
    }

    // A 1208-byte frame fills the send buffer. The short frame built next must be exactly eight
    // bytes, with nothing of the raw value left behind it.
    void sendBufferIsReusedWithoutLeftovers()
    {
        Protocol p;
        const Bytes big(1196, 'x');
        QCOMPARE(p.protocol_dp_raw_update(1, reinterpret_cast<const uchar *>(big.constData()), 1196).size(),
                 1208);
        QCOMPARE(p.protocol_write_frame(0x01, 0, 0).toHex(), hex("0055AA0001000000").toHex());
    }

    // 1196 value bytes plus the four-byte unit header make exactly 1200 data bytes, which with the
    // seven-byte header and the checksum fill 1208. One byte more is refused with an empty result.
    void longestFrames_data()
    {
        QTest::addColumn<int>("valueLength");
        QTest::addColumn<int>("frameLength");
        QTest::newRow("longest value") << 1196 << 1208;
        QTest::newRow("one byte too many") << 1197 << 0;
        QTest::newRow("far too long") << 5000 << 0;
    }
    void longestFrames()
    {
        QFETCH(int, valueLength);
        QFETCH(int, frameLength);
        Protocol p;
        const Bytes value(valueLength, char(0x5A));
        const auto *v = reinterpret_cast<const uchar *>(value.constData());
        // The raw builder and the string builder each warn once when they refuse, hence two
        // expected messages.
        if (frameLength == 0) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data point value too long, not sent"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data point value too long, not sent"));
        }
        const Bytes raw = p.protocol_dp_raw_update(3, v, quint16(qMin(valueLength, 0xFFFF)));
        const Bytes str = p.protocol_dp_string_update(3, v, quint16(qMin(valueLength, 0xFFFF)));
        QCOMPARE(raw.size(), frameLength);
        QCOMPARE(str.size(), frameLength);
        if (frameLength) {
            // Byte 8 is the unit's type: seven header bytes come first, then the data point id.
            QCOMPARE(uchar(raw[7 + 1]), uchar(DeviceProtocol::DP_RAW));
            // The last byte must be the checksum of the 1207 bytes before it.
            QCOMPARE(uchar(raw.back()),
                     DeviceProtocol::get_check_sum(reinterpret_cast<const uchar *>(raw.constData()), 1207));
        }
    }

    // 1200 is the largest data length the send buffer takes. 1201 or 2000 bytes give an empty
    // frame and a warning, while 1200 gives a 1208-byte frame.
    void writeFrameRefusesDataBeyondTheSendBuffer()
    {
        Protocol p;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("frame data too long"));
        QVERIFY(p.protocol_write_frame(0x02, 0, 1201).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("frame data too long"));
        const Bytes big(2000, 'y');
        QVERIFY(p.protocol_cmd_raw_update(0x02, reinterpret_cast<const uchar *>(big.constData()), 2000)
                    .isEmpty());
        QCOMPARE(p.protocol_write_frame(0x02, 0, 1200).size(), 1208);
    }

    // The checksum is the byte sum modulo 256. 0xFF + 0x02 = 0x101 gives 0x01; adding 0x80 + 0x80
    // makes 0x201, again 0x01. No bytes give 0.
    void checkSum()
    {
        const uchar bytes[] = {0xFF, 0x02, 0x80, 0x80};
        QCOMPARE(DeviceProtocol::get_check_sum(bytes, 0), uchar(0));
        QCOMPARE(DeviceProtocol::get_check_sum(bytes, 2), uchar(0x01));
        QCOMPARE(DeviceProtocol::get_check_sum(bytes, 4), uchar(0x01));
    }

    void checkSumOfLongRuns()
    {
        // Lengths around the word and fold boundaries against a plain byte-by-byte sum.
        QByteArray bytes(3000, 0);
        QRandomGenerator rng(7);
        for (char &c : bytes)
            c = char(rng.bounded(0, 256));
        std::fill(bytes.begin(), bytes.begin() + 1100, char(0xFF)); // long 0xFF runs stress the lane folding
        // Every length starts at the first byte, so each one is checked against a plain running
        // sum computed here.
        for (quint32 length : {1u, 7u, 8u, 9u, 63u, 64u, 1023u, 1024u, 1025u, 1207u, 2048u, 3000u}) {
            uchar expected = 0;
            for (quint32 i = 0; i < length; ++i)
                expected = uchar(expected + uchar(bytes[int(i)]));
            QCOMPARE(
                DeviceProtocol::get_check_sum(reinterpret_cast<const uchar *>(bytes.constData()), length),
                expected);
        }
    }

    // The expected values show byte_to_int reading at most the first four bytes, big-endian. So 00
    // 00 01 02 03 gives 0x102, two bytes give 0x0102 and none give 0.
    void byteToInt_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<quint32>("value");
        QTest::newRow("four bytes") << hex("01020304") << quint32(0x01020304);
        QTest::newRow("largest") << hex("FFFFFFFF") << quint32(0xFFFFFFFF);
        QTest::newRow("extra bytes ignored") << hex("0000010203") << quint32(0x102);
        QTest::newRow("two bytes read as a smaller number") << hex("0102") << quint32(0x0102);
        QTest::newRow("empty") << Bytes() << quint32(0);
    }
    void byteToInt()
    {
        QFETCH(Bytes, bytes);
        QFETCH(quint32, value);
        QCOMPARE(DeviceProtocol::byte_to_int(bytes), value);
    }
};

class ScannerTest final : public QObject
{
    Q_OBJECT
private slots:
    // Each row is a list of reads, handed over one at a time, and the lines Recorder must see, in
    // order.
    void scans_data()
    {
        QTest::addColumn<QList<Bytes>>("reads");
        QTest::addColumn<QStringList>("expected");

        // The product information line carries only the frame's data: the bytes after the
        // seven-byte header and before the checksum, hence mid(7, size - 8) below.
        const Bytes info = deviceFrame(0x01, R"({"uuid":"u1","pid":"p"})");
        const Bytes dp20 = hex("0055AA03070005140100010125");
        // Id 20, type 1 (bool), value 01.
        const QString dp20Line = "dp 20 1 01";

        QTest::newRow("one report frame") << QList<Bytes>{dp20} << QStringList{dp20Line};
        // Bytes before a frame's 0x55 0xAA and after its checksum are skipped.
        QTest::newRow("filler zeros around")
            << QList<Bytes>{Bytes(5, 0) + dp20 + Bytes(20, 0)} << QStringList{dp20Line};
        QTest::newRow("a whole report of zeros")
            << QList<Bytes>{Bytes(64, 0), dp20, Bytes(64, 0)} << QStringList{dp20Line};
        QTest::newRow("split over three reads")
            << QList<Bytes>{info.left(3), info.mid(3, 10), info.mid(13)}
            << QStringList{"info " + info.mid(7, info.size() - 8).toHex()};
        QTest::newRow("two frames in one read")
            << QList<Bytes>{dp20 + info}
            << QStringList{dp20Line, "info " + info.mid(7, info.size() - 8).toHex()};
        QTest::newRow("end of one, filler, start of next")
            << QList<Bytes>{info.left(10), info.mid(10) + Bytes(3, 0) + dp20.left(5), dp20.mid(5)}
            << QStringList{"info " + info.mid(7, info.size() - 8).toHex(), dp20Line};
        QTest::newRow("two units in one report")
            << QList<Bytes>{deviceFrame(0x07, hex("14010001011501000100"))}
            << QStringList{"dp 20 1 01", "dp 21 1 00"};
        // A unit with length 0 is emitted with an empty value.
        QTest::newRow("unit with empty value")
            << QList<Bytes>{deviceFrame(0x07, hex("16000000"))} << QStringList{"dp 22 0 "};
        QTest::newRow("report with no units") << QList<Bytes>{deviceFrame(0x07, Bytes())} << QStringList{};
        // A version 0x00 frame, as the host sends, produces nothing, yet the report behind it is
        // still found.
        QTest::newRow("version 0x00 skipped")
            << QList<Bytes>{deviceFrame(0x07, hex("1401000101"), 0x00), dp20} << QStringList{dp20Line};
        QTest::newRow("any lead byte")
            << QList<Bytes>{deviceFrame(0x07, hex("1401000101"), 0x03, 0x7E)} << QStringList{dp20Line};
        const Bytes leadFrame = deviceFrame(0x07, hex("1401000101"), 0x03, 0x7E);
        // The lead byte 0x7E ends one read and the 0x55 0xAA header arrives only in the next. The
        // header must still be matched across the read boundary.
        QTest::newRow("lead byte alone at the end of a read")
            << QList<Bytes>{Bytes(20, 0x11) + leadFrame.left(1), leadFrame.mid(1)} << QStringList{dp20Line};
        // Here the stream reads 55 7E 55 | AA. The lone 0x55 is not followed by 0xAA and must not
        // hide the real header two bytes later.
        QTest::newRow("lead byte after a lone 0x55")
            << QList<Bytes>{Bytes(20, 0x11) + hex("55") + leadFrame.left(2), leadFrame.mid(2)}
            << QStringList{dp20Line};
        // Command 0x04's first data byte is the update mode; command 0x05 is only reported as
        // having arrived.
        QTest::newRow("update start and trans")
            << QList<Bytes>{deviceFrame(0x04, hex("02")) + deviceFrame(0x05, hex("AABB"))}
            << QStringList{"start 2", "trans"};
        QTest::newRow("update start without data")
            << QList<Bytes>{deviceFrame(0x04, Bytes())} << QStringList{"start 0"};
        // Device frames with commands 0x03, 0x06 and 0x08, and the unknown 0x42, emit nothing, and
        // the report after them is still emitted.
        QTest::newRow("host commands ignored")
            << QList<Bytes>{deviceFrame(0x03, hex("01")) + deviceFrame(0x06, hex("1401000101")) +
                            deviceFrame(0x08, Bytes()) + deviceFrame(0x42, hex("00")) + dp20}
            << QStringList{dp20Line};
        // 0x04B1 is 1201, one more data byte than the buffer takes. The header is abandoned, and
        // the report after it must still be found.
        Bytes huge = hex("0055AA030704B1"); // claims 1201 data bytes
        QTest::newRow("length 1201 skipped, scan goes on")
            << QList<Bytes>{huge + Bytes(3, 0) + dp20} << QStringList{dp20Line};
        QTest::newRow("length 65535 skipped")
            << QList<Bytes>{hex("0055AA030FFFFF") + dp20} << QStringList{dp20Line};
        // 1200 data bytes make a 1208-byte frame, sent as 18 reads of 64 bytes and a last read of
        // 56.
        Bytes longest = deviceFrame(0x01, Bytes(1200, 'z'));
        QList<Bytes> pieces;
        for (int at = 0; at < longest.size(); at += 64)
            pieces << longest.mid(at, 64);
        QTest::newRow("longest frame in 64-byte reads")
            << pieces << QStringList{"info " + Bytes(1200, 'z').toHex()};
        // The last read ends a frame that fills the process buffer and carries a whole frame after it;
        // the device says nothing more, so that frame must not wait for a next read.
        QList<Bytes> filling;
        for (int at = 0; at < 1168; at += 64)
            filling << longest.mid(at, qMin(64, 1168 - at));
        // The last read holds the final 40 bytes of the long frame, the 13-byte report and 11
        // zeros: 64 bytes in all.
        filling << longest.mid(1168) + dp20 + Bytes(11, 0);
        QTest::newRow("frame behind one that filled the process buffer, same read")
            << filling << QStringList{"info " + Bytes(1200, 'z').toHex(), dp20Line};
        // A unit that claims more bytes than its frame carries is dropped with the rest of that frame.
        QTest::newRow("overrunning unit ends the frame")
            << QList<Bytes>{deviceFrame(0x07, hex("14010001011502000901") + hex("160100010F")), dp20}
            << QStringList{"dp 20 1 01", dp20Line};
        // After the first unit only two bytes remain, fewer than a unit's four-byte header, so
        // only the first unit is emitted.
        QTest::newRow("truncated unit header") << QList<Bytes>{deviceFrame(0x07, hex("1401000101"
                                                                                     "1501"))}
                                               << QStringList{"dp 20 1 01"};
        // An unknown type number is passed on unchanged.
        QTest::newRow("unknown type passed on")
            << QList<Bytes>{deviceFrame(0x07, hex("1409000101"))} << QStringList{"dp 20 9 01"};
    }
    // Each row starts from a fresh Protocol and Recorder.
    void scans()
    {
        QFETCH(QList<Bytes>, reads);
        QFETCH(QStringList, expected);
        Protocol p;
        Recorder r(p);
        p.feedReads(reads);
        QCOMPARE(r.lines, expected);
    }

    // Fed one byte per call, the 13-byte report stays silent for its first twelve bytes. It is
    // emitted exactly once, with its id, type and value, when the checksum byte arrives.
    void frameIsDispatchedOnlyAfterItsLastByte()
    {
        Protocol p;
        QSignalSpy spy(&p, &DeviceProtocol::dp_download_handle);
        const Bytes dp20 = hex("0055AA03070005140100010125");
        for (int i = 0; i < dp20.size() - 1; ++i) {
            p.feed(dp20.mid(i, 1));
            QCOMPARE(spy.count(), 0);
        }
        p.feed(dp20.right(1));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<uchar>(), uchar(20));
        QCOMPARE(spy.at(0).at(1).value<DeviceProtocol::DPType>(), DeviceProtocol::DP_BOOL);
        QCOMPARE(spy.at(0).at(2).toByteArray(), hex("01"));
    }

    // The bad frame's checksum byte is 0x30 (48) where its bytes sum to 0x25 (37). It is logged at
    // debug level and dropped, while the frame right behind it, data point 21 off, is still
    // emitted.
    void badChecksumIsLoggedAndNextFrameFound()
    {
        Protocol p;
        Recorder r(p);
        Bytes bad = hex("0055AA03070005140100010125");
        bad[bad.size() - 1] = char(0x30);
        QTest::ignoreMessage(QtDebugMsg, "crc error (crc:37  but data:48)");
        p.feed(bad + hex("0055AA03070005150100010025"));
        QCOMPARE(r.lines, QStringList{"dp 21 1 00"});
    }

    // 517 zeros and three 0x11 bytes fill the 520-byte ring exactly, so the next input call finds
    // no room and its report is lost. The scan then finds no frame in the ring. Once service has
    // drained the ring, the same report fed again is emitted.
    void fullRingDropsTheRestOfTheCall()
    {
        Protocol p;
        Recorder r(p);
        const Bytes dp20 = hex("0055AA03070005140100010125");
        // 520 bytes fill the ring exactly; the frame that follows in the same call is dropped.
        Bytes call = Bytes(520 - 3, 0) + Bytes(3, 0x11);
        p.protocol_receive_buff_input(reinterpret_cast<const uchar *>(call.constData()),
                                      quint32(call.size()));
        p.protocol_receive_buff_input(reinterpret_cast<const uchar *>(dp20.constData()),
                                      quint32(dp20.size()));
        QVERIFY(p.with_data_rxbuff());
        p.protocol_service();
        QCOMPARE(r.lines, QStringList{});
        p.feed(dp20);
        QCOMPARE(r.lines, QStringList{"dp 20 1 01"});
    }

    // Each pass pushes and takes 37 bytes, which moves both ring positions 37 further. Full and
    // empty are therefore checked with the wrap at 15 different offsets. A take from the empty
    // ring returns 0, and a push to the full ring is dropped without disturbing the 520 bytes
    // already held.
    void ringFullAndEmptyAtEveryPosition()
    {
        Protocol p;
        for (int start = 0; start < 520; start += 37) {
            // Move both positions to `start`, then fill the ring completely.
            for (int i = 0; i < 37; ++i) {
                p.protocol_receive_input(uchar(i));
                QCOMPARE(p.take_byte_rxbuff(), uchar(i));
            }
            QVERIFY(!p.with_data_rxbuff());
            QCOMPARE(p.take_byte_rxbuff(), uchar(0));
            for (int i = 0; i < 520; ++i)
                p.protocol_receive_input(uchar(i + 1));
            QVERIFY(p.with_data_rxbuff());
            p.protocol_receive_input(0xEE); // dropped: the ring is full
            for (int i = 0; i < 520; ++i)
                QCOMPARE(p.take_byte_rxbuff(), uchar(i + 1));
            QVERIFY(!p.with_data_rxbuff());
        }
    }

    // 2208 bytes arrive in 64-byte feeds, the last one 32 bytes long. The two empty feeds run the
    // scan twice more, and exactly one product information line must result.
    void scannerNeverWaitsBeyondTheProcessBuffer()
    {
        // A frame of exactly 1208 bytes behind 1000 bytes of noise still completes.
        Protocol p;
        Recorder r(p);
        const Bytes longest = deviceFrame(0x01, Bytes(1200, 'q'));
        const Bytes all = Bytes(1000, 0x00) + longest;
        for (int at = 0; at < all.size(); at += 64)
            p.feed(all.mid(at, 64));
        p.feed(Bytes());
        p.feed(Bytes());
        QCOMPARE(r.lines.size(), 1);
    }
};

class ScannerFuzzTest final : public QObject
{
    Q_OBJECT
private slots:
    // A fixed seed makes the stream and the read sizes the same on every run.
    void randomNoiseWithHiddenFrames()
    {
        QRandomGenerator rng(0x5EED1234);
        Protocol p;
        QList<Bytes> planted;
        QList<Bytes> found;
        connect(&p, &DeviceProtocol::product_info_handle, [&](const QByteArray &b) { found << b; });
        int dpUnits = 0;
        connect(&p, &DeviceProtocol::dp_download_handle,
                [&](uchar, DeviceProtocol::DPType, const QByteArray &) { ++dpUnits; });

        Bytes stream;
        stream.reserve(4 << 20);
        // Rounds are added until the stream passes 3 MiB. Each round is up to 299 noise bytes,
        // then either a frame with a wrong checksum or a planted product information frame.
        while (stream.size() < (3 << 20)) {
            // Noise of any byte values, sometimes with fake headers and broken frames mixed in.
            const int noise = int(rng.bounded(0, 300));
            for (int i = 0; i < noise; ++i) {
                // 3 picks in 100 are a fake 55 AA 03 header and 2 in 100 a lone 0x55; the rest are
                // any byte.
                const quint32 pick = rng.bounded(0, 100);
                if (pick < 3)
                    stream.append(hex("55AA03"));
                else if (pick < 5)
                    stream.append(char(0x55));
                else
                    stream.append(char(rng.bounded(0, 256)));
            }
            // One round in four ends in a frame whose checksum is one too high. Such a frame is
            // not planted, and the round ends there.
            if (rng.bounded(0, 4) == 0) {
                Bytes broken = deviceFrame(0x01, Bytes(int(rng.bounded(0, 50)), 'b'));
                broken[broken.size() - 1] = char(broken.back() + 1);
                stream.append(broken);
                continue;
            }
            Bytes data(int(rng.bounded(0, 1201)), 0);
            for (char &c : data)
                c = char(rng.bounded(0, 256));
            // The decimal index prefix makes every planted frame distinct. Cutting to 1200 keeps a
            // 1200-byte draw within the limit once the prefix is added.
            data.prepend(QByteArray::number(planted.size()));
            data.truncate(1200);
            planted << data;
            // Zero lead after noise keeps a noise 0x55 from being taken for the frame's own head.
            stream.append(Bytes(8, 0)).append(deviceFrame(0x01, data));
        }

        // A handler that does nothing swallows every message logged while the stream is fed, such
        // as the checksum errors of the broken frames.
        QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        for (int at = 0; at < stream.size();) {
            // Read sizes of 1 to 64 bytes come from the same seeded generator.
            const int n = int(rng.bounded(1, 65));
            p.feed(stream.mid(at, n));
            at += n;
        }
        // Forty empty feeds let the scan finish whatever is still queued in the ring.
        for (int i = 0; i < 40; ++i)
            p.feed(Bytes());
        qInstallMessageHandler(previous);

        // Every planted frame is found, in order; noise may only add frames of its own.
        int next = 0;
        // The planted frames must appear in found as an ordered subsequence. Fewer than five extra
        // frames may come from noise that happens to form a valid frame.
        for (const Bytes &f : found)
            if (next < planted.size() && f == planted[next])
                ++next;
        QCOMPARE(next, planted.size());
        QVERIFY2(found.size() - planted.size() < 5,
                 qPrintable(QString::number(found.size() - planted.size())));
        QVERIFY(planted.size() > 3000);
        Q_UNUSED(dpUnits);
    }
};

// The three test objects share one QCoreApplication. Each runs in its own scope and is destroyed
// before the next starts, and the exit status is non-zero if any run reports failures.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        BuilderTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ScannerTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ScannerFuzzTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_deviceprotocol.moc"
