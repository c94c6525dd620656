#pragma once

#include <QByteArray>
#include <QString>

// A device's path names where it is plugged in, as a Windows device path does. Linux's HID nodes
// (/dev/hidrawN) are numbered in order of appearance across every HID device, so a light would come
// back under another number after a restart or after a mouse came and went. A light on USB is named
// instead by its controller, port chain and configuration.interface, in the form of udev's ID_PATH
// (the names in /dev/input/by-path): "pci-0000:00:14.0-usb-0:2.3:1.0" is interface 0 of
// configuration 1 of the device in port 3 of a hub in port 2 of controller 0000:00:14.0.
// Every function reads the sysfs tree under `root`.
namespace DevicePath {

// "/sys" unless tests have pointed the device layer at a tree of their own.
QString sysfsRoot();
void setSysfsRoot(const QString &root);

// An enumerated node as the bus scan tells devices apart: its path (see ofNode) and the number the
// kernel gave the HID device behind it, the ".0007" of "0003:8888:171E.0007". Every HID device the
// kernel sets up gets a new number, so a light that left and came back between two scans is told
// from the one before under the same path. The number is 0 where sysfs does not show the node.
// `ours` is false where sysfs, readable, shows a numbered node gone or another device's: it changed
// hands after the enumeration listed it, and its number may be a keyboard's by now.
struct Identity
{
    QString path;
    quint32 sequence = 0;
    bool ours = true;

    bool operator==(const Identity &other) const { return sequence == other.sequence && path == other.path; }
};
Identity identify(const QByteArray &nodePath, quint16 vendorId, quint16 productId,
                  const QString &root = sysfsRoot());

// The path of an enumerated node: its port name when sysfs shows it as a USB HID interface with
// these ids, else `nodePath` as it is (a node on bluetooth, I2C or uhid has no port; a stand-in's path
// is in no sysfs tree, and one that happens to match a real node of other ids is left alone).
QString ofNode(const QByteArray &nodePath, quint16 vendorId, quint16 productId,
               const QString &root = sysfsRoot());

// Whether `nodePath` names a hidraw node by its number ("/dev/hidraw3"), a number the kernel hands
// on to the next HID device once this one is gone; a stand-in's path is no such node.
bool isNumberedNode(const QByteArray &nodePath);

// What to open for a device path: an absolute path (a node path, a stand-in's) as it is; for a port
// name, the node now plugged in at that port when it has these ids. Empty when there is nothing to
// open: anything else would be looked up against the working directory, where a file of that name
// crashes hidapi and a FIFO blocks its writer for good.
QByteArray nodeToOpen(const QString &path, quint16 vendorId, quint16 productId,
                      const QString &root = sysfsRoot());

} // namespace DevicePath
