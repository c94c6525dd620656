#pragma once

// Small helpers of the device tests that drive the emulated bus.

#include "hidsim.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <string>

inline QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

inline QByteArray toQt(const hidsim::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

// Returns once the bus has been scanned n more times (a scan period is 500 ms; the rest is margin).
inline void waitForScans(int n, int timeoutMs = 0)
{
    const int before = hidsim::enumerations();
    // One plain name: the macro pastes its time-out argument into expressions unparenthesised.
    const int timeout = timeoutMs > 0 ? timeoutMs : 1000 * (n + 2);
    QTRY_VERIFY_WITH_TIMEOUT(hidsim::enumerations() >= before + n, timeout);
}
