#pragma once

#include <cstddef>

struct hid_device_;

namespace platform {

// Writes one output report (report number first) so that the device receives it at the full length
// of its reports, zero-filled after the bytes given. Windows' HID stack pads every output report to
// that length itself; hidraw sends exactly the bytes it is handed, and some firmware drops a short
// report. Returns what hidapi's write returns (negative on failure).
int writeOutputReport(hid_device_ *device, const unsigned char *report, size_t length, size_t reportLength);

} // namespace platform
