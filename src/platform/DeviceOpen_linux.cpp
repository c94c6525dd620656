/*
 * Resolves a device path to a node and opens it with hidapi. A numbered hidraw node is kept only
 * after checking the ids of the device behind the open handle.
 */
#include "DeviceOpen.h"

#include "DevicePath.h"

#include <hidapi/hidapi.h>

namespace platform {

hid_device_ *openDevice(const QString &path, quint16 vendorId, quint16 productId)
{
    const QByteArray node = DevicePath::nodeToOpen(path, vendorId, productId);
    hid_device *handle = node.isEmpty() ? nullptr : hid_open_path(node.constData());
    if (!handle || !DevicePath::isNumberedNode(node))
        return handle;
    // Where hidapi cannot tell, sysfs decides as the scan does.
    const hid_device_info *info = hid_get_device_info(handle);
    // hidapi's own device info is preferred, and sysfs decides only when it has none; a mismatch
    // closes the handle.
    const bool ours = info ? info->vendor_id == vendorId && info->product_id == productId
                           : DevicePath::identify(node, vendorId, productId).ours;
    if (ours)
        return handle;
    hid_close(handle);
    return nullptr;
}

} // namespace platform
