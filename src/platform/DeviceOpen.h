#pragma once

#include <QString>

struct hid_device_;

namespace platform {

// Opens the device at device path `path` (what DevicePath::nodeToOpen resolves it to) with hidapi.
// A hidraw node named by its number is kept only when the device behind the open handle has these
// ids: the number passes to the next HID device once a light is gone, and a scan or a port look-up
// made a moment before cannot tell. Null when there is nothing of ours to open.
hid_device_ *openDevice(const QString &path, quint16 vendorId, quint16 productId);

} // namespace platform
