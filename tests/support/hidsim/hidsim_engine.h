#pragma once

// Inside of the stand-in: the emulated bus behind the hidapi functions, used by the exported
// hidapi symbols in this process and by the device emulator program for the processes it serves.

#include "hidsim.h"

#include <hidapi/hidapi.h>

#include <cstdint>
#include <deque>
#include <string>

struct hid_device_
{
    ~hid_device_();

    std::string path;
    uint64_t generation = 0;
    std::deque<hidsim::Bytes> input;
    hidsim::Bytes stream; // host bytes not yet formed into a frame
    std::wstring error;
    void *device = nullptr; // the emulated device it was opened on
    long remoteId = 0;      // a handle of the device emulator program, when the bus is served there
    // Served there: what a read that a signal cut short was answered, for the next read; and whether
    // the error of the last read is that cut, which the emulator knows nothing of.
    hidsim::Bytes heldOver;
    bool interrupted = false;
    // What hid_get_device_info answered; like hidapi's, it lives as long as the handle.
    hid_device_info *info = nullptr;
};

namespace hidsim::engine {

hid_device_info *newInfo(const std::string &path, uint16_t vendorId, uint16_t productId);
hid_device_info *enumerate(unsigned short vendor_id, unsigned short product_id);
void freeEnumeration(hid_device_info *devs);
hid_device *open(const char *path);
int write(hid_device *dev, const unsigned char *data, size_t length);
int read(hid_device *dev, unsigned char *data, size_t length, int milliseconds);
void close(hid_device *dev);
const wchar_t *error(hid_device *dev);
hid_device_info *deviceInfo(hid_device *dev);

} // namespace hidsim::engine
