#pragma once

// Line protocol between the stand-in library and the device emulator program: one request line,
// one answer line for the hidapi calls; control commands answer with data lines and a final
// "ok ..." or "error ..." line. Bytes and paths travel as hexadecimal text.

#include "hidsim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace hidsim::wire {

inline std::string toHex(const uint8_t *data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

inline std::string toHex(const std::string &s)
{
    return toHex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

inline std::string toHex(const Bytes &b)
{
    return toHex(b.data(), b.size());
}

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool fromHex(const std::string &hex, Bytes &out)
{
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

inline bool fromHexText(const std::string &hex, std::string &out)
{
    Bytes b;
    if (!fromHex(hex, b))
        return false;
    out.assign(b.begin(), b.end());
    return true;
}

// Splits at blanks; with maxParts, the last part is the rest of the line as it stands.
inline std::vector<std::string> split(const std::string &line, size_t maxParts = 0)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= line.size())
            break;
        if (maxParts && parts.size() + 1 == maxParts) {
            size_t end = line.size();
            while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
                --end;
            parts.push_back(line.substr(at, end - at));
            break;
        }
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        parts.push_back(line.substr(at, end - at));
        at = end;
    }
    return parts;
}

// A stream socket (or pipe) read and written in lines.
class LineChannel
{
public:
    explicit LineChannel(int fd = -1) : m_fd(fd) {}
    int fd() const { return m_fd; }
    bool hasLine() const { return m_buffer.find('\n') != std::string::npos; }
    void reset(int fd)
    {
        m_fd = fd;
        m_buffer.clear();
    }

    bool readLine(std::string &line)
    {
        for (;;) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                m_buffer.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, size_t(n));
        }
    }

    bool writeLine(const std::string &line)
    {
        const std::string out = line + "\n";
        size_t done = 0;
        while (done < out.size()) {
            // MSG_NOSIGNAL: a peer that went away must not kill this process with SIGPIPE.
            ssize_t n = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK)
                n = ::write(m_fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int m_fd;
    std::string m_buffer;
};

} // namespace hidsim::wire
