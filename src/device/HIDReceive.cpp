/*
 * Opens one device by its path on the worker thread, then reads input reports and passes each to
 * the protocol's receive buffer, servicing it after every report. The loop ends on a read error,
 * on a stop request from quiteThread, or on silence before the first report. Every way out emits
 * remove and then finshed, and the handle is closed whenever it was opened.
 */
#include "HIDReceive.h"

#include "DeviceOpen.h"
#include "HIDMonitor.h"

#include <QDebug>
#include <QThread>

#include <hidapi/hidapi.h>

HIDReceive::HIDReceive(const QString &path, quint16 process_size, quint16 ring_size, quint16 send_size)
    : m_path(path)
{
    qDebug() << "HIDReceive";
    protocol_init(process_size, ring_size, send_size);
}

HIDReceive::~HIDReceive()
{
    qDebug() << "~HIDReceive";
}

void HIDReceive::quiteThread()
{
    m_running.store(false);
}

void HIDReceive::WorkTask()
{
    // A device that cannot be opened is reported like one whose loop ended, so its owner drops the
    // path and the thread can finish.
    hid_device *handle = platform::openDevice(m_path, HIDThread::kVendorId, HIDThread::kProductId);
    if (!handle) {
        emit remove(m_path);
        emit finshed();
        return;
    }

    if (m_running.load()) {
        bool dataArrived = false;
        int emptyReads = 0;
        unsigned char report[64];
        for (;;) {
            const int n = hid_read_timeout(handle, report, sizeof report, kReadTimeoutMs);
            if (n < 0) {
                const wchar_t *err = hid_error(handle);
                qDebug() << "hid read error!!!" << n << (err ? QString::fromWCharArray(err) : QString());
                QThread::msleep(kReadErrorPauseMs);
                break;
            }
            // With kSilentReadsBeforeGivingUp at 30, the thirtieth empty read, about 3 s at 100 ms
            // each, ends the loop if nothing has arrived yet; after data has arrived, timeouts
            // only poll the stop flag.
            if (n == 0) {
                // Silence before the first answer means the device is not one of ours or is stuck.
                if (!dataArrived && ++emptyReads > kSilentReadsBeforeGivingUp - 1)
                    break;
                if (!m_running.load())
                    break;
                continue;
            }
            protocol_receive_buff_input(report, quint32(n));
            protocol_service();
            dataArrived = true;
            if (!m_running.load())
                break;
        }
    }

    emit remove(m_path);
    qDebug() << "WorkTask"
             << "QThread run end";
    hid_close(handle);
    emit finshed();
}
