/*
 * Keeps one read worker per open device path in m_devices and turns the scan's add and remove
 * reports into opening and dropping those workers. Each worker runs on its own thread and queues
 * its protocol signals back here. Here currentSender discards anything from a worker no longer
 * open for its path, and data-point reports become QVariant values with the path attached.
 * Outgoing frames are built with the path's worker and handed as HIDSend tasks to the global
 * thread pool.
 */
#include "HIDControl.h"

#include "HIDReceive.h"
#include "HIDSend.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>

namespace {
// protocol_init adds the 8-byte frame overhead to each size. That gives 1208-byte process and send
// buffers, which hold frames with up to 1200 data bytes, and a 520-byte ring.
constexpr quint16 kProcessSize = 1200;
constexpr quint16 kRingSize = 512;
constexpr quint16 kSendSize = 1200;

// Longer values cannot be framed; passing the true length (capped) lets the builder refuse them
// instead of a 16-bit count wrapping round to a short, wrong unit.
quint16 valueLength(const QByteArray &bytes)
{
    return quint16(qMin(bytes.size(), 0xFFFF));
}

const uchar *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uchar *>(bytes.constData());
}
} // namespace

HIDControl::HIDControl(QObject *parent)
{
    // HIDMonitor's constructor takes no parent, so the parent is set here.
    setParent(parent);
    qDebug() << "HIDControl";
    // This names HIDMonitor's signals, not HIDControl's own remove, which is never emitted. The
    // connections are direct because the base already delivers the scan's reports to this thread
    // queued.
    connect(this, &HIDMonitor::add, this, &HIDControl::hidInit, Qt::DirectConnection);
    connect(this, &HIDMonitor::remove, this, &HIDControl::hidDeinit, Qt::DirectConnection);
}

HIDControl::~HIDControl()
{
    qDebug() << "~HIDControl";
    // A read worker left running would keep its thread and its device handle for as long as the
    // device stays plugged in, and a later manager would open the device a second time.
    for (HIDReceive *worker : std::as_const(m_devices))
        worker->quiteThread();
    // Each stopped worker and its thread are freed later through releaseWhenFinished, or at
    // application exit.
    m_devices.clear();
}

void HIDControl::hidWriteData(const QString &path, const QByteArray &bytes)
{
    QThreadPool::globalInstance()->start(new HIDSend(path, bytes));
}

void HIDControl::hidInit(const QString &path)
{
    if (HIDReceive *worker = openWorker(path)) {
        qWarning() << "设备已存在：" << path;
        // A path that is already open only has its product info requested again, and the reply
        // leads to a new deviceArrived.
        send(path, worker->protocol_write_frame(DeviceProtocol::CMD_PRODUCT_INFO, 0, 0));
        return;
    }

    auto *thread = new QThread;
    auto *worker = new HIDReceive(path, kProcessSize, kRingSize, kSendSize);
    worker->moveToThread(thread);

    connect(thread, &QThread::started, worker, &HIDReceive::WorkTask);
    releaseWhenFinished(thread, worker);
    // Quit is called directly from the worker's thread so it does not depend on this thread's
    // event loop.
    connect(worker, &HIDReceive::finshed, thread, &QThread::quit, Qt::DirectConnection);
    // The worker's own end report reaches drop with the worker as sender.
    connect(worker, &HIDReceive::remove, this, &HIDControl::hidDeinit);
    connect(worker, &DeviceProtocol::update_start, this, &HIDControl::update_start, Qt::QueuedConnection);
    connect(worker, &DeviceProtocol::update_trans, this, &HIDControl::update_trans, Qt::QueuedConnection);
    connect(worker, &DeviceProtocol::dp_download_handle, this, &HIDControl::dp_download_handle,
            Qt::QueuedConnection);
    connect(worker, &DeviceProtocol::product_info_handle, this, &HIDControl::product_info_handle,
            Qt::QueuedConnection);

    thread->start(QThread::InheritPriority);
    m_devices.insert(path, worker);

    // The device's reply to this request arrives as product_info_handle and is reported as
    // deviceArrived.
    send(path, worker->protocol_write_frame(DeviceProtocol::CMD_PRODUCT_INFO, 0, 0));
    qDebug() << "hidInit"
             << "设备已接入";
}

void HIDControl::hidDeinit(const QString &path)
{
    // sender() is a HIDReceive only for a worker's own report. A scan removal comes through this
    // object's signal, gives null and drops the path unconditionally.
    drop(path, qobject_cast<HIDReceive *>(sender()));
}

void HIDControl::drop(const QString &path, HIDReceive *from)
{
    qDebug() << "hidDeinit" << path;
    const auto it = m_devices.find(path);
    if (it == m_devices.end())
        return;
    // A worker reporting its own end may be one that was already dropped; the path may since have
    // been opened again with a new worker, which must stay.
    if (from && it.value() != from)
        return;
    HIDReceive *worker = it.value();
    m_devices.erase(it);
    // This only asks the worker to stop; its thread is released once it has finished.
    worker->quiteThread();
    emit deviceRemoved(path);
    qDebug() << "设备已移除，剩余" << m_devices.size();
}

HIDReceive *HIDControl::currentSender() const
{
    auto *worker = qobject_cast<HIDReceive *>(sender());
    // A dropped worker may still have reports on their way; its device is no longer open here.
    if (!worker || m_devices.value(worker->path()) != worker)
        return nullptr;
    return worker;
}

void HIDControl::dp_download_handle(uchar dpid, DeviceProtocol::DPType dp_type, const QByteArray &byte)
{
    HIDReceive *worker = currentSender();
    // The type comes from an unchecked byte, so values outside 0..5 are discarded.
    if (!worker || int(dp_type) > DeviceProtocol::DP_FAULT || int(dp_type) < 0)
        return;

    QVariant value;
    switch (dp_type) {
    case DeviceProtocol::DP_RAW:
        // Raw values become lower-case hex: the bytes 0x0A 0xFF give "0aff".
        value = QString::fromLatin1(byte.toHex());
        break;
    case DeviceProtocol::DP_BOOL:
        value = !byte.isEmpty() && byte.at(0) != 0;
        break;
    case DeviceProtocol::DP_VALUE:
        // Reads up to four bytes big-endian: {0x00, 0x01} gives 1.
        value = uint(DeviceProtocol::byte_to_int(byte));
        break;
    case DeviceProtocol::DP_STRING:
        value = QString::fromUtf8(byte);
        break;
    case DeviceProtocol::DP_ENUM:
    case DeviceProtocol::DP_FAULT:
        // The first byte is read as signed, so 0xFF gives -1; an empty value gives 0.
        value = byte.isEmpty() ? 0 : int(qint8(byte.at(0)));
        break;
    }
    emit deviceDataReceive(worker->path(), dpid, value);
}

void HIDControl::product_info_handle(const QByteArray &byte)
{
    if (HIDReceive *worker = currentSender())
        emit deviceArrived(worker->path(), QString::fromUtf8(byte));
}

void HIDControl::update_start(const uchar &mode)
{
    Q_UNUSED(mode);
    qDebug() << "update_start";
}

void HIDControl::update_trans()
{
    qDebug() << "update_trans";
}

void HIDControl::devStateQuery(const QString &path)
{
    HIDReceive *worker = openWorker(path);
    if (!worker) {
        qWarning() << "设备不已存在：" << m_devices << path;
        return;
    }
    send(path, worker->protocol_write_frame(DeviceProtocol::CMD_STATE_QUERY, 0, 0));
}

void HIDControl::hid_reset(const QString &path, bool state)
{
    HIDReceive *worker = openWorker(path);
    if (!worker) {
        qWarning() << "设备不已存在：" << path;
        return;
    }
    // The reset frame carries one data byte, 1 or 0. The path is then closed at once and
    // deviceRemoved is emitted, without waiting for the scan to report the device gone.
    send(path, worker->protocol_cmd_bool_update(DeviceProtocol::CMD_RESET, state ? 1 : 0));
    drop(path, nullptr);
}

void HIDControl::dpBoolDataUpdated(const QString &path, uchar dpid, uchar value)
{
    // The lambda captures by reference, which holds because sendBuilt calls it before returning.
    sendBuilt(path, [&](HIDReceive &worker) { return worker.protocol_dp_bool_update(dpid, value ? 1 : 0); });
}

void HIDControl::dpIntDataUpdated(const QString &path, uchar dpid, uint value)
{
    sendBuilt(path, [&](HIDReceive &worker) { return worker.protocol_dp_value_update(dpid, value); });
}

void HIDControl::dpStringDataUpdated(const QString &path, uchar dpid, const QString &value)
{
    sendBuilt(path, [&](HIDReceive &worker) {
        const QByteArray bytes = value.toUtf8();
        // The length counts UTF-8 bytes, not characters: a two-character CJK string is 6 bytes.
        return worker.protocol_dp_string_update(dpid, bytesOf(bytes), valueLength(bytes));
    });
}

void HIDControl::dpEnumDataUpdated(const QString &path, uchar dpid, uchar value)
{
    sendBuilt(path, [&](HIDReceive &worker) { return worker.protocol_dp_enum_update(dpid, value); });
}

void HIDControl::dpFaultDataUpdated(const QString &path, uchar dpid, uchar value)
{
    sendBuilt(path, [&](HIDReceive &worker) { return worker.protocol_dp_fault_update(dpid, value); });
}

void HIDControl::dpRawDataUpdated(const QString &path, uchar dpid, const QString &value)
{
    sendBuilt(path, [&](HIDReceive &worker) {
        // Characters that are not hexadecimal digits are skipped; nothing decodable gives an empty value.
        const QByteArray bytes = QByteArray::fromHex(value.toUtf8());
        return worker.protocol_dp_raw_update(dpid, bytesOf(bytes), valueLength(bytes));
    });
}

template <typename Build> void HIDControl::sendBuilt(const QString &path, Build build)
{
    if (HIDReceive *worker = openWorker(path))
        send(path, build(*worker));
    else
        qWarning() << "设备不已存在：" << path;
}

HIDReceive *HIDControl::openWorker(const QString &path) const
{
    // Gives nullptr for a path that is not open.
    return m_devices.value(path, nullptr);
}

void HIDControl::send(const QString &path, const QByteArray &frame)
{
    // A value too long to frame was refused (with a warning) by the builder.
    if (!frame.isEmpty())
        QThreadPool::globalInstance()->start(new HIDSend(path, frame));
}
