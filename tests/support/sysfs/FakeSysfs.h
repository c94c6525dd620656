#pragma once

// A sysfs tree in a temporary folder, laid out as the kernel lays out hidraw nodes: the device
// folders nest as the devices hang from each other, class/hidraw/<node> links into them with a
// relative link, and a controller's "subsystem" links to its bus under bus/.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

class FakeSysfs
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }

    // The device folder (below devices/) of a HID device on USB: `ports` "2.3" is port 3 of a hub in
    // port 2 of bus `bus`'s root hub, `configInterface` "1.0" configuration 1, interface 0, `ids`
    // "8888:171E" vendor and product.
    static QString usbHid(const QString &controller, int bus, const QString &ports,
                          const QString &configInterface, const QString &ids, int sequence = 1)
    {
        const QString busText = QString::number(bus);
        QString folder = controller + QStringLiteral("/usb") + busText;
        QString chain;
        for (const QString &port : ports.split(u'.')) {
            chain += (chain.isEmpty() ? QString() : QStringLiteral(".")) + port;
            folder += u'/' + busText + u'-' + chain;
        }
        return folder + u'/' + busText + u'-' + chain + u':' + configInterface + u'/' +
               hid(0x0003, ids, sequence);
    }
    // The folder name of a HID device: "0003:8888:171E.0001".
    static QString hid(int bus, const QString &ids, int sequence)
    {
        return QStringLiteral("%1:%2.%3")
            .arg(bus, 4, 16, QLatin1Char('0'))
            .arg(ids)
            .arg(sequence, 4, 16, QLatin1Char('0'))
            .toUpper();
    }

    // Node `node` ("hidraw0") of the HID device folder `device` (below devices/).
    bool addNode(const QString &node, const QString &device)
    {
        const QString folder = QStringLiteral("devices/") + device + QStringLiteral("/hidraw/") + node;
        return QDir(root()).mkpath(folder) && QDir(root()).mkpath(QStringLiteral("class/hidraw")) &&
               link(QStringLiteral("../../") + folder, QStringLiteral("class/hidraw/") + node);
    }
    // Node `node` now belongs to the HID device folder `device` (a light replugged under the same
    // number). Swapped in one step: an emulated bus lists the node throughout, and a scan meanwhile
    // must not find it missing here.
    bool replaceNode(const QString &node, const QString &device)
    {
        const QString folder = QStringLiteral("devices/") + device + QStringLiteral("/hidraw/") + node;
        const QString fresh = QStringLiteral("class/hidraw/.") + node;
        return QDir(root()).mkpath(folder) && link(QStringLiteral("../../") + folder, fresh) &&
               ::rename(QFile::encodeName(root() + u'/' + fresh).constData(),
                        QFile::encodeName(root() + QStringLiteral("/class/hidraw/") + node).constData()) == 0;
    }
    bool removeNode(const QString &node)
    {
        return QFile::remove(root() + QStringLiteral("/class/hidraw/") + node);
    }
    // The controller folder `controller` (below devices/) belongs to bus `subsystem` ("pci").
    bool addController(const QString &controller, const QString &subsystem)
    {
        const QString folder = QStringLiteral("devices/") + controller;
        const QString up = QStringLiteral("../").repeated(int(folder.count(u'/')) + 1);
        return QDir(root()).mkpath(folder) && QDir(root()).mkpath(QStringLiteral("bus/") + subsystem) &&
               link(up + QStringLiteral("bus/") + subsystem, folder + QStringLiteral("/subsystem"));
    }

private:
    bool link(const QString &target, const QString &name)
    {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(root() + u'/' + name).constData()) == 0;
    }

    QTemporaryDir m_dir;
};
