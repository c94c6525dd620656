#pragma once

// What an emulated device received from the program, read back as data points.

#include "hidsim.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <string>

// The values of the raw data points `dpid` that the device received, in order.
inline QList<QByteArray> rawValues(const std::string &path, int dpid)
{
    QList<QByteArray> values;
    for (const hidsim::Frame &frame : hidsim::receivedFrames(path)) {
        if (frame.command != 0x06 || frame.data.size() < 4 || frame.data[0] != dpid || frame.data[1] != 0)
            continue;
        const size_t length = size_t(frame.data[2]) << 8 | frame.data[3];
        values << QByteArray(reinterpret_cast<const char *>(frame.data.data()) + 4,
                             int(std::min(length, frame.data.size() - 4)));
    }
    return values;
}

// Data-point commands the device received.
inline int sentFrames(const std::string &path)
{
    int n = 0;
    for (const hidsim::Frame &frame : hidsim::receivedFrames(path))
        n += frame.command == 0x06 ? 1 : 0;
    return n;
}
