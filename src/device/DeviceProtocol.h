#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// Byte layer of the device link: builds outgoing frames in a send buffer, collects incoming bytes in a
// receive ring and scans them for frames in a process buffer. One instance per open device.
//
// Frame: lead byte, 0x55, 0xAA, version, command, length (16-bit big-endian), data, 8-bit sum.
class DeviceProtocol : public QObject
{
    Q_OBJECT
public:
    enum DPType : int {
        DP_RAW = 0,
        DP_BOOL = 1,
        DP_VALUE = 2,
        DP_STRING = 3,
        DP_ENUM = 4,
        DP_FAULT = 5,
    };
    Q_ENUM(DPType)

    enum Command : uchar {
        CMD_PRODUCT_INFO = 0x01,
        CMD_RESET = 0x03,
        CMD_UPDATE_START = 0x04,
        CMD_UPDATE_TRANS = 0x05,
        CMD_DP_SEND = 0x06,
        CMD_DP_REPORT = 0x07,
        CMD_STATE_QUERY = 0x08,
    };

    // Largest data field of any frame; a data-point value leaves room for the 4-byte unit header.
    static constexpr int kMaxData = 1200;
    static constexpr int kMaxDpValue = kMaxData - 4;
    static constexpr int kFrameOverhead = 8;

    explicit DeviceProtocol(QObject *parent = nullptr);
    ~DeviceProtocol() override;

    void protocol_init(quint16 process_size, quint16 ring_size, quint16 send_size);

    // Builders: each returns the whole frame (N + 8 bytes); an empty array when the data does not fit.
    QByteArray protocol_write_frame(uchar command, uchar version, quint16 length);
    QByteArray protocol_cmd_bool_update(uchar command, uchar value);
    QByteArray protocol_cmd_raw_update(uchar command, const uchar *bytes, quint16 length);
    QByteArray protocol_dp_bool_update(uchar dpid, uchar value);
    QByteArray protocol_dp_value_update(uchar dpid, quint32 value);
    QByteArray protocol_dp_string_update(uchar dpid, const uchar *bytes, quint16 length);
    QByteArray protocol_dp_enum_update(uchar dpid, uchar value);
    QByteArray protocol_dp_fault_update(uchar dpid, uchar value);
    QByteArray protocol_dp_raw_update(uchar dpid, const uchar *bytes, quint16 length);

    quint16 set_protocol_byte(quint16 offset, uchar byte);
    quint16 set_protocol_buffer(quint16 offset, const uchar *bytes, quint16 length);

    static uchar get_check_sum(const uchar *bytes, quint32 length);

    void protocol_receive_input(uchar byte);
    void protocol_receive_buff_input(const uchar *bytes, quint32 length);
    bool with_data_rxbuff() const;
    uchar take_byte_rxbuff();
    void protocol_service();

    // Reads up to the first four bytes as a big-endian number (fewer bytes give a smaller number).
    static quint32 byte_to_int(const QByteArray &bytes);

signals:
    void dp_download_handle(uchar dpid, DeviceProtocol::DPType dp_type, const QByteArray &byte);
    void product_info_handle(const QByteArray &byte);
    void update_start(const uchar &mode);
    void update_trans();

protected:
    void data_handle(quint16 offset);
    // Decodes one unit from at most `available` bytes; returns the bytes it took, or 0 when the unit
    // runs past them (it is then dropped along with the rest of its frame).
    quint32 data_point_handle(const uchar *unit, quint32 available);

private:
    QByteArray dp_unit_frame(uchar dpid, DPType type, const uchar *value, quint16 length);
    bool rx_full() const { return m_rx_count == m_rx_size; }

    std::unique_ptr<uchar[]> m_process_buf;
    std::unique_ptr<uchar[]> m_rx_buf;
    std::unique_ptr<uchar[]> m_send_buf;
    quint16 m_process_size = 0;
    quint16 m_rx_size = 0;
    quint16 m_send_size = 0;
    quint16 m_rx_in = 0;
    quint16 m_rx_out = 0;
    // Number of bytes in the ring: tells a full ring from an empty one when the two positions meet.
    quint16 m_rx_count = 0;
    quint16 m_process_count = 0;
};

Q_DECLARE_METATYPE(DeviceProtocol::DPType)
