#pragma once

// The emulated devices of the hidapi stand-in, reachable from QML tests as `emulatedBus`: the device
// manager that a test creates finds them on its bus scan.

#include "hidsim.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class EmulatedBus final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Plugs in a device that answers the product query with `productJson`; answers its path.
    Q_INVOKABLE QString addDevice(const QString &productJson, const QString &path = {})
    {
        return QString::fromStdString(hidsim::addDevice(productJson.toStdString(), path.toStdString()));
    }
    Q_INVOKABLE void unplug(const QString &path) { hidsim::unplug(path.toStdString()); }
    Q_INVOKABLE void plug(const QString &path) { hidsim::plug(path.toStdString()); }
    Q_INVOKABLE void setProductJson(const QString &path, const QString &json)
    {
        hidsim::setProductJson(path.toStdString(), json.toStdString());
    }
    Q_INVOKABLE void reset() { hidsim::reset(); }
    Q_INVOKABLE int enumerations() const { return hidsim::enumerations(); }

    // Every well-formed frame the device received, oldest first: {command, data} with data as hex text.
    Q_INVOKABLE QVariantList frames(const QString &path) const
    {
        QVariantList out;
        for (const hidsim::Frame &frame : hidsim::receivedFrames(path.toStdString())) {
            const QByteArray data(reinterpret_cast<const char *>(frame.data.data()), int(frame.data.size()));
            out.append(QVariantMap{{QStringLiteral("command"), int(frame.command)},
                                   {QStringLiteral("data"), QString::fromLatin1(data.toHex())}});
        }
        return out;
    }
    Q_INVOKABLE void clearFrames(const QString &path) { hidsim::clearRecords(path.toStdString()); }
};
