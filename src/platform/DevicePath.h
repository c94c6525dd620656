#pragma once

#include <QByteArray>
#include <QString>

// A device's path names where it is plugged in, as a Windows device path does. Linux's HID nodes
// (/dev/hidrawN) are numbered in order of appearance across every HID device, so a light would come
// back under another number after a restart or after a mouse came and went. A light on USB is named
// instead by its controller, port chain and configuration.interface, in the form of udev's ID_PATH
// (the names in /dev/input/by-path): "pci-0000:00:14.0-usb-0:2.3:1.0" is interface 0 of
// configuration 1 of the device in port 3 of a hub in port 2 of controller 0000:00:14.0.
// Both functions read the sysfs tree under `sysfsRoot`.
namespace DevicePath {

// The path of an enumerated node: its port name when sysfs shows it as a USB HID interface with
// these ids, else `nodePath` as it is (a node on bluetooth, I2C or uhid has no port; a stand-in's path
// is in no sysfs tree, and one that happens to match a real node of other ids is left alone).
QString ofNode(const QByteArray &nodePath, quint16 vendorId, quint16 productId,
               const QString &sysfsRoot = QStringLiteral("/sys"));

// What to open for a device path: the node now plugged in at that port when it has these ids, else
// the path as it is (a node path, a stand-in's path, or a port with nothing of ours in it, which
// then fails to open).
QByteArray nodeToOpen(const QString &path, quint16 vendorId, quint16 productId,
                      const QString &sysfsRoot = QStringLiteral("/sys"));

} // namespace DevicePath
