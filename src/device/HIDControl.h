#pragma once

#include "DeviceProtocol.h"
#include "HIDMonitor.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

class HIDReceive;

// Device manager: opens every device the bus scan reports, each with its own read thread, reports
// what the devices say and sends them data points, state queries and resets. Lives on the GUI thread.
class HIDControl : public HIDMonitor
{
    Q_OBJECT
public:
    explicit HIDControl(QObject *parent = nullptr);
    ~HIDControl() override;

    // Hands the bytes unchanged to a write task for the path, open or not.
    void hidWriteData(const QString &path, const QByteArray &bytes);

signals:
    // Never emitted: hides the scan's `remove` from QML, where it would read as a device removal.
    void remove(const QString &path);
    void deviceArrived(const QString &path, const QString &cfg);
    void deviceRemoved(const QString &path);
    void deviceDataReceive(const QString &path, uchar dpid, const QVariant &value);

private slots:
    void hidInit(const QString &path);
    void hidDeinit(const QString &path);
    void dp_download_handle(uchar dpid, DeviceProtocol::DPType dp_type, const QByteArray &byte);
    void product_info_handle(const QByteArray &byte);
    void update_start(const uchar &mode);
    void update_trans();

public:
    Q_INVOKABLE void devStateQuery(const QString &path);
    Q_INVOKABLE void hid_reset(const QString &path, bool state);
    Q_INVOKABLE void dpBoolDataUpdated(const QString &path, uchar dpid, uchar value);
    Q_INVOKABLE void dpIntDataUpdated(const QString &path, uchar dpid, uint value);
    Q_INVOKABLE void dpStringDataUpdated(const QString &path, uchar dpid, const QString &value);
    Q_INVOKABLE void dpEnumDataUpdated(const QString &path, uchar dpid, uchar value);
    Q_INVOKABLE void dpFaultDataUpdated(const QString &path, uchar dpid, uchar value);
    Q_INVOKABLE void dpRawDataUpdated(const QString &path, uchar dpid, const QString &value);

private:
    // Drops the path; `from` is the worker whose own report asked for it, or null.
    void drop(const QString &path, HIDReceive *from);
    // The worker that sent the signal being delivered, if it is still the one open for its path.
    HIDReceive *currentSender() const;
    HIDReceive *openWorker(const QString &path) const;
    void send(const QString &path, const QByteArray &frame);
    // Builds a frame with the path's worker and sends it, or warns that the path is not open.
    template <typename Build> void sendBuilt(const QString &path, Build build);

    QMap<QString, HIDReceive *> m_devices;
};
