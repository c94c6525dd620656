/*
 * Frames data for the device and unframes what it sends. On the send side, a builder writes the
 * data field into the send buffer through set_protocol_byte or set_protocol_buffer.
 * protocol_write_frame then adds the header and the sum and returns a copy, so one frame must be
 * finished before the next one is started. On the receive side, bytes enter the ring through the
 * receive_input calls. protocol_service moves them into the process buffer, finds frames whose sum
 * matches and passes each one to data_handle, which emits a signal per command or per data-point
 * unit. protocol_init must run first; until then the builders return empty arrays and input is
 * ignored.
 */
#include "DeviceProtocol.h"

#include <QDebug>
#include <QMetaType>

#include <cstring>

namespace {
// With N data bytes the sum sits at kOffData + N and the frame is N + 8 bytes long: a one-byte
// bool frame is 9 bytes, with its sum at position 8.
constexpr int kOffLead = 0;
constexpr int kOffHead1 = 1;
constexpr int kOffHead2 = 2;
constexpr int kOffVersion = 3;
constexpr int kOffCommand = 4;
constexpr int kOffLenHigh = 5;
constexpr int kOffLenLow = 6;
constexpr int kOffData = 7;
constexpr uchar kHead1 = 0x55;
constexpr uchar kHead2 = 0xAA;
// Only received frames with this version are accepted; an outgoing frame carries whatever version
// the caller passes, and every builder here passes 0.
constexpr uchar kVersionFromDevice = 0x03;
constexpr int kUnitHeader = 4;

// Registered during static initialisation so that DPType can travel through queued connections;
// the constructor's Q_UNUSED only marks the variable as used.
const int dpTypeMetaTypeId = qRegisterMetaType<DeviceProtocol::DPType>("DeviceProtocol::DPType");
} // namespace

DeviceProtocol::DeviceProtocol(QObject *parent) : QObject(parent)
{
    Q_UNUSED(dpTypeMetaTypeId);
    qDebug() << "DeviceProtocol";
}

DeviceProtocol::~DeviceProtocol()
{
    qDebug() << "~DeviceProtocol";
}

void DeviceProtocol::protocol_init(quint16 process_size, quint16 ring_size, quint16 send_size)
{
    // Sizes stay within 16 bits, as every count of this layer does.
    m_process_size = quint16(qMin(int(process_size) + kFrameOverhead, 0xFFFF));
    m_rx_size = quint16(qMin(int(ring_size) + kFrameOverhead, 0xFFFF));
    m_send_size = quint16(qMin(int(send_size) + kFrameOverhead, 0xFFFF));
    // The buffers start zeroed and replace any earlier ones, so calling this again also empties
    // the ring and the process buffer and loses any partial frame. A process_size of 1200 gives a
    // 1208-byte buffer, which holds a frame with 1200 data bytes.
    m_process_buf.reset(new uchar[m_process_size]());
    m_rx_buf.reset(new uchar[m_rx_size]());
    m_send_buf.reset(new uchar[m_send_size]());
    m_rx_in = m_rx_out = m_rx_count = 0;
    m_process_count = 0;
}

// ---- builders ---------------------------------------------------------------------------------

QByteArray DeviceProtocol::protocol_write_frame(uchar command, uchar version, quint16 length)
{
    // Expects the data field to be written at kOffData already. The check counts the whole frame,
    // so a 1208-byte send buffer takes at most 1200 data bytes.
    if (!m_send_buf || int(length) + kFrameOverhead > m_send_size) {
        qWarning() << "frame data too long, not sent:" << length << "bytes, at most"
                   << (m_send_size > kFrameOverhead ? m_send_size - kFrameOverhead : 0);
        return {};
    }
    uchar *f = m_send_buf.get();
    f[kOffLead] = 0x00;
    f[kOffHead1] = kHead1;
    f[kOffHead2] = kHead2;
    f[kOffVersion] = version;
    f[kOffCommand] = command;
    f[kOffLenHigh] = uchar(length >> 8);
    f[kOffLenLow] = uchar(length & 0xFF);
    // The sum covers every byte before it, including the lead byte and the header.
    f[kOffData + length] = get_check_sum(f, quint32(kOffData + length));
    // Returns a copy because the send buffer is reused by the next frame.
    return QByteArray(reinterpret_cast<const char *>(f), length + kFrameOverhead);
}

QByteArray DeviceProtocol::protocol_cmd_bool_update(uchar command, uchar value)
{
    // The single data byte is normalised to 0 or 1.
    set_protocol_byte(0, value ? 1 : 0);
    return protocol_write_frame(command, 0, 1);
}

QByteArray DeviceProtocol::protocol_cmd_raw_update(uchar command, const uchar *bytes, quint16 length)
{
    // Checked before copying, so nothing is written into the send buffer for a frame that will be
    // refused.
    if (int(length) + kFrameOverhead > m_send_size)
        return protocol_write_frame(command, 0, length); // refuses with the warning
    set_protocol_buffer(0, bytes, length);
    return protocol_write_frame(command, 0, length);
}

QByteArray DeviceProtocol::dp_unit_frame(uchar dpid, DPType type, const uchar *value, quint16 length)
{
    // The unit is dpid, type, a 16-bit big-endian value length, then the value. A four-byte value
    // gives 8 data bytes and a 16-byte frame.
    const int dataLength = kUnitHeader + int(length);
    if (dataLength + kFrameOverhead > m_send_size || dataLength > 0xFFFF) {
        qWarning() << "data point value too long, not sent: dpid" << dpid << "with" << length
                   << "bytes, at most" << (m_send_size - kFrameOverhead - kUnitHeader);
        return {};
    }
    quint16 offset = set_protocol_byte(0, dpid);
    offset = set_protocol_byte(offset, uchar(type));
    offset = set_protocol_byte(offset, uchar(length >> 8));
    offset = set_protocol_byte(offset, uchar(length & 0xFF));
    offset = set_protocol_buffer(offset, value, length);
    // After the last write, offset equals the unit's full length, which becomes the frame's data
    // length.
    return protocol_write_frame(CMD_DP_SEND, 0, offset);
}

QByteArray DeviceProtocol::protocol_dp_bool_update(uchar dpid, uchar value)
{
    const uchar v = value ? 1 : 0;
    return dp_unit_frame(dpid, DP_BOOL, &v, 1);
}

QByteArray DeviceProtocol::protocol_dp_value_update(uchar dpid, quint32 value)
{
    // Stored big-endian: 0x01020304 goes out as 01 02 03 04, the same order in which byte_to_int
    // reads it back.
    const uchar v[4] = {uchar(value >> 24), uchar(value >> 16), uchar(value >> 8), uchar(value)};
    return dp_unit_frame(dpid, DP_VALUE, v, 4);
}

QByteArray DeviceProtocol::protocol_dp_string_update(uchar dpid, const uchar *bytes, quint16 length)
{
    return dp_unit_frame(dpid, DP_STRING, bytes, length);
}

QByteArray DeviceProtocol::protocol_dp_enum_update(uchar dpid, uchar value)
{
    return dp_unit_frame(dpid, DP_ENUM, &value, 1);
}

QByteArray DeviceProtocol::protocol_dp_fault_update(uchar dpid, uchar value)
{
    return dp_unit_frame(dpid, DP_FAULT, &value, 1);
}

QByteArray DeviceProtocol::protocol_dp_raw_update(uchar dpid, const uchar *bytes, quint16 length)
{
    return dp_unit_frame(dpid, DP_RAW, bytes, length);
}

quint16 DeviceProtocol::set_protocol_byte(quint16 offset, uchar byte)
{
    // The last byte of the send buffer is kept for the checksum.
    if (m_send_buf && kOffData + int(offset) < m_send_size - 1)
        m_send_buf[kOffData + offset] = byte;
    // Returns offset + 1 even when the byte was not stored, so callers must check the size first,
    // as dp_unit_frame does.
    return quint16(offset + 1);
}

quint16 DeviceProtocol::set_protocol_buffer(quint16 offset, const uchar *bytes, quint16 length)
{
    // Copies nothing unless the whole run fits before the checksum byte; the returned offset still
    // advances by length.
    if (m_send_buf && length > 0 && bytes && kOffData + int(offset) + int(length) <= m_send_size - 1)
        std::memcpy(m_send_buf.get() + kOffData + offset, bytes, length);
    return quint16(offset + length);
}

uchar DeviceProtocol::get_check_sum(const uchar *bytes, quint32 length)
{
    // Eight bytes at a time in four 16-bit lanes; only the low byte of the total counts. A lane takes
    // at most 2 * 255 per step, so it is folded before it can carry into its neighbour.
    constexpr quint64 kLowBytes = 0x00FF00FF00FF00FFull;
    quint32 sum = 0;
    quint32 i = 0;
    while (length - i >= 8) {
        quint64 lanes = 0;
        // Capped at 128 steps because 128 × 510 = 65280, which stays below 65536 in a 16-bit lane.
        for (int step = 0; step < 128 && length - i >= 8; ++step, i += 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        // Which byte lands in which lane does not matter, since only the total modulo 256 is kept.
        sum += quint32(lanes & 0xFFFF) + quint32((lanes >> 16) & 0xFFFF) + quint32((lanes >> 32) & 0xFFFF) +
               quint32(lanes >> 48);
    }
    // Adds the last 0 to 7 bytes one at a time.
    for (; i < length; ++i)
        sum += bytes[i];
    return uchar(sum);
}

// ---- receive side -----------------------------------------------------------------------------

void DeviceProtocol::protocol_receive_input(uchar byte)
{
    // A byte that arrives while the ring is full is dropped, so unread data is never overwritten.
    if (!m_rx_buf || rx_full())
        return;
    m_rx_buf[m_rx_in] = byte;
    m_rx_in = quint16((m_rx_in + 1) % m_rx_size);
    ++m_rx_count;
}

void DeviceProtocol::protocol_receive_buff_input(const uchar *bytes, quint32 length)
{
    if (!m_rx_buf || !bytes)
        return;
    // Once the ring is full the rest of this call's bytes are dropped. Copied in at most two runs
    // (up to the end of the ring, then from its start).
    quint32 left = qMin<quint32>(length, quint32(m_rx_size - m_rx_count));
    while (left > 0) {
        const quint32 run = qMin<quint32>(left, quint32(m_rx_size - m_rx_in));
        std::memcpy(m_rx_buf.get() + m_rx_in, bytes, run);
        // Wraps to 0 when a run ends exactly at the end of the ring.
        m_rx_in = quint16(m_rx_in + run == m_rx_size ? 0 : m_rx_in + run);
        m_rx_count = quint16(m_rx_count + run);
        bytes += run;
        left -= run;
    }
}

bool DeviceProtocol::with_data_rxbuff() const
{
    return m_rx_count > 0;
}

uchar DeviceProtocol::take_byte_rxbuff()
{
    // An empty ring gives 0, the same as a zero byte; with_data_rxbuff tells the two apart.
    if (m_rx_count == 0)
        return 0;
    const uchar byte = m_rx_buf[m_rx_out];
    m_rx_out = quint16((m_rx_out + 1) % m_rx_size);
    --m_rx_count;
    return byte;
}

void DeviceProtocol::protocol_service()
{
    if (!m_process_buf)
        return;
    uchar *buf = m_process_buf.get();
    // Bytes that did not fit wait in the ring only for room; once a scan has made some, they are
    // scanned too. Otherwise a frame that came in the same read as the end of one that filled the
    // process buffer would wait for the device's next report, which may never come.
    for (;;) {
        // Fill: as many ring bytes as fit, in at most two runs.
        quint32 want = qMin<quint32>(quint32(m_process_size - m_process_count), m_rx_count);
        // The ring is emptied first, then runs until the process buffer is full.
        while (want > 0) {
            const quint32 run = qMin<quint32>(want, quint32(m_rx_size - m_rx_out));
            std::memcpy(buf + m_process_count, m_rx_buf.get() + m_rx_out, run);
            m_rx_out = quint16(m_rx_out + run == m_rx_size ? 0 : m_rx_out + run);
            m_rx_count = quint16(m_rx_count - run);
            m_process_count = quint16(m_process_count + run);
            want -= run;
        }

        // Fewer than 8 bytes cannot hold a frame, so they stay for the next call.
        if (m_process_count < kFrameOverhead)
            return;

        // offset is the start of the candidate frame. Its lead byte, f[0], is never tested.
        int offset = 0;
        while (int(m_process_count) - offset >= kFrameOverhead) {
            const uchar *f = buf + offset;
            if (f[kOffHead1] != kHead1) {
                // Jump to the position before the next 0x55: every position in between fails this same
                // test. Without one, only the last byte may still be the lead byte of a frame to come.
                const int from = offset + kOffHead1 + 1;
                const void *next = std::memchr(buf + from, kHead1, size_t(m_process_count - from));
                offset =
                    next ? int(static_cast<const uchar *>(next) - buf) - kOffHead1 : int(m_process_count) - 1;
                continue;
            }
            // Advancing by 1 makes the next 0x55 test fall on this byte, which may be 0x55.
            if (f[kOffHead2] != kHead2) {
                offset += 1;
                continue;
            }
            // Advancing by 2 skips the start whose 0x55 test would fall on the byte already known
            // to be 0xAA.
            if (f[kOffVersion] != kVersionFromDevice) {
                offset += 2;
                continue;
            }
            const int dataLength = (int(f[kOffLenHigh]) << 8) | f[kOffLenLow];
            const int frameLength = dataLength + kFrameOverhead;
            // A length the process buffer could never hold is treated as a false header. Waiting
            // for the rest of that frame would stall the scan for good.
            if (frameLength > m_process_size) {
                offset += 3;
                continue;
            }
            // An incomplete frame stays at the front of the buffer and is completed on a later
            // call.
            if (int(m_process_count) - offset < frameLength)
                break;
            const uchar sum = get_check_sum(f, quint32(frameLength - 1));
            const uchar received = f[frameLength - 1];
            if (sum != received) {
                qDebug().noquote()
                    << QStringLiteral("crc error (crc:%1  but data:%2)").arg(sum).arg(received);
                // Advancing by 3 skips the starts whose 0x55 test would fall on the 0xAA byte or
                // the version byte, neither of which is 0x55.
                offset += 3;
                continue;
            }
            // Handled in place, before the memmove below shifts the buffer.
            data_handle(quint16(offset));
            offset += frameLength;
        }

        // Whatever lies from offset onward, such as a partial frame or a trailing possible lead
        // byte, moves to the front.
        m_process_count = quint16(m_process_count - offset);
        if (offset > 0 && m_process_count > 0)
            std::memmove(buf, buf + offset, m_process_count);
        // If nothing was consumed, no room was made, so there is nothing more to fill from the
        // ring.
        if (offset == 0 || m_rx_count == 0)
            return;
    }
}

void DeviceProtocol::data_handle(quint16 offset)
{
    // The frame has passed the sum check and lies wholly within the process buffer, so reading
    // dataLength bytes from data stays inside it.
    const uchar *f = m_process_buf.get() + offset;
    const quint32 dataLength = (quint32(f[kOffLenHigh]) << 8) | f[kOffLenLow];
    const uchar *data = f + kOffData;
    switch (f[kOffCommand]) {
    case CMD_PRODUCT_INFO:
        emit product_info_handle(QByteArray(reinterpret_cast<const char *>(data), int(dataLength)));
        break;
    case CMD_UPDATE_START: {
        // A start frame without data reports mode 0 rather than a byte from beyond the frame.
        const uchar mode = dataLength > 0 ? data[0] : 0;
        emit update_start(mode);
        break;
    }
    case CMD_UPDATE_TRANS:
        emit update_trans();
        break;
    case CMD_DP_REPORT: {
        quint32 at = 0;
        // A report can carry several units back to back. Decoding stops at the first unit that
        // runs past the data.
        while (at < dataLength) {
            const quint32 used = data_point_handle(data + at, dataLength - at);
            if (used == 0)
                break;
            at += used;
        }
        break;
    }
    // Any other command, including the ones this side sends, is ignored.
    default:
        break;
    }
}

quint32 DeviceProtocol::data_point_handle(const uchar *unit, quint32 available)
{
    if (available < quint32(kUnitHeader))
        return 0;
    // The layout mirrors dp_unit_frame: dpid, type, a 16-bit big-endian length, then the value.
    // Because len is at most 65535, the sum below cannot overflow.
    const quint32 len = (quint32(unit[2]) << 8) | unit[3];
    if (kUnitHeader + len > available)
        return 0;
    // The type byte is cast without a check, so a receiver may get a value outside DPType.
    emit dp_download_handle(unit[0], DPType(unit[1]),
                            QByteArray(reinterpret_cast<const char *>(unit + kUnitHeader), int(len)));
    return kUnitHeader + len;
}

quint32 DeviceProtocol::byte_to_int(const QByteArray &bytes)
{
    quint32 value = 0;
    const int n = qMin<int>(bytes.size(), 4);
    // {0x01, 0x02} gives 0x0102, which is 258; any bytes past the fourth are ignored.
    for (int i = 0; i < n; ++i)
        value = (value << 8) | uchar(bytes[i]);
    return value;
}
