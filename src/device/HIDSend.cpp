#include "HIDSend.h"

#include "DeviceOpen.h"
#include "HIDMonitor.h"
#include "OutputReport.h"

#include <QMutexLocker>

#include <hidapi/hidapi.h>

#include <cstring>

QMutex *HIDSend::m_mutex = nullptr;

HIDSend::HIDSend(const QString &path, const QByteArray &data) : m_path(path), m_data(data)
{
    setAutoDelete(true);
    // Made once, thread-safely, and kept for the rest of the run.
    static QMutex *const writeMutex = new QMutex;
    m_mutex = writeMutex;
}

void HIDSend::run()
{
    QMutexLocker lock(m_mutex);
    if (m_data.isEmpty() || m_path.isEmpty())
        return;
    // Looked up under the mutex, right before opening: a node number freed meanwhile may already
    // belong to another device.
    hid_device *handle = platform::openDevice(m_path, HIDThread::kVendorId, HIDThread::kProductId);
    if (!handle)
        return;

    const int total = int(quint16(m_data.size()));
    unsigned char report[kReportSize];
    for (int at = 0; at < total; at += kPieceSize) {
        const int piece = qMin(kPieceSize, total - at);
        std::memset(report, 0, sizeof report);
        std::memcpy(report + 1, m_data.constData() + at, size_t(piece));
        const size_t length = at == 0 ? size_t(kReportSize) : size_t(piece + 1);
        if (platform::writeOutputReport(handle, report, length, kReportSize) < 0)
            break;
    }
    hid_close(handle);
}
