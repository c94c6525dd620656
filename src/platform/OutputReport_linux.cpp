/*
 * Zero-pads short output reports up to the device's report length before handing them to hidapi.
 */
#include "OutputReport.h"

#include <hidapi/hidapi.h>

#include <cstring>
#include <vector>

namespace platform {

int writeOutputReport(hid_device_ *device, const unsigned char *report, size_t length, size_t reportLength)
{
    // A report already at full length or longer passes through untrimmed.
    if (length >= reportLength)
        return hid_write(device, report, length);
    std::vector<unsigned char> full(reportLength, 0);
    if (length > 0)
        std::memcpy(full.data(), report, length);
    return hid_write(device, full.data(), reportLength);
}

} // namespace platform
