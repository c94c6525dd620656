#pragma once

// Reading a fuzz input as a small script, and the device frames the scripts ask for. Kept apart from
// the code under test: the frames here are built without its builders or its checksum.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Bytes of all inputs of the run, printed beside libFuzzer's own figures when the run ends.
inline unsigned long long inputBytes = 0;

inline void printInputBytesAtExit()
{
    std::atexit([] { std::fprintf(stderr, "stat::input_bytes: %llu\n", inputBytes); });
}

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) { inputBytes += size; }

    bool atEnd() const { return m_at >= m_size; }
    // Zero once the input is used up, so every script has an end.
    uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }
    quint16 u16()
    {
        const quint16 high = byte();
        return quint16((high << 8) | byte());
    }
    quint32 u32()
    {
        const quint32 high = u16();
        return (high << 16) | u16();
    }
    // Up to n bytes: fewer when the input ends first.
    QByteArray bytes(size_t n)
    {
        const size_t take = n < m_size - m_at ? n : m_size - m_at;
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_at), int(take));
        m_at += take;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Report sizes that a seed picks: the same seed cuts the same stream the same way.
class ChunkSizes
{
public:
    explicit ChunkSizes(quint32 seed) : m_state(seed | 1u) {}
    // 1 to `most` bytes.
    int next(int most)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return 1 + int(m_state % quint32(most));
    }

private:
    quint32 m_state;
};

// A frame as a device sends it: lead 0x00, 55 AA, version 03, command, 16-bit length, data, sum.
inline QByteArray deviceFrame(uint8_t command, const QByteArray &data)
{
    QByteArray f;
    f.append(char(0x00)).append(char(0x55)).append(char(0xAA)).append(char(0x03)).append(char(command));
    f.append(char(data.size() >> 8)).append(char(data.size() & 0xFF)).append(data);
    uint8_t sum = 0;
    for (char c : std::as_const(f))
        sum = uint8_t(sum + uint8_t(c));
    return f.append(char(sum));
}

// A data-point unit: id, type, 16-bit length, value.
inline QByteArray dataPointUnit(uint8_t dpid, uint8_t type, const QByteArray &value)
{
    QByteArray u;
    u.append(char(dpid)).append(char(type)).append(char(value.size() >> 8)).append(char(value.size() & 0xFF));
    return u.append(value);
}

struct DataPoint
{
    uint8_t dpid;
    uint8_t type;
    QByteArray value;
};

// The units of one data-point report as a script gives them: [count % 8], then per unit [dpid][type]
// [16-bit length][value], each value cut to what still fits a frame of `maxData` data bytes.
inline QList<DataPoint> dataPointUnits(FuzzInput &in, int maxData)
{
    QList<DataPoint> units;
    int used = 0;
    for (int count = in.byte() % 8; count > 0; --count) {
        const uint8_t dpid = in.byte();
        const uint8_t type = in.byte();
        const int room = maxData - used - 4;
        if (room < 0)
            break;
        units.append({dpid, type, in.bytes(in.u16() % (room + 1))});
        used += 4 + int(units.back().value.size());
    }
    return units;
}
