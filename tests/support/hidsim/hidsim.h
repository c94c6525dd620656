#pragma once

// Control side of the hidapi stand-in: tests (and the device emulator) create emulated devices,
// script them and read back what the program wrote to them. Every function is thread-safe.
//
// The library exports the hidapi functions. With HIDSIM_SOCKET set in its environment (for example
// when preloaded into the program), they are served by the device emulator program listening on
// that socket instead of the devices of this process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hidsim {

using Bytes = std::vector<uint8_t>;

struct Frame
{
    uint8_t version = 0;
    uint8_t command = 0;
    Bytes data;
    Bytes raw; // the whole frame, lead byte to checksum
};

struct Write
{
    std::string path;
    Bytes report; // exactly the bytes handed to hid_write (report id first)
};

constexpr uint16_t kVendorId = 0x8888;
constexpr uint16_t kProductId = 0x171E;
// Every output report a device takes: report number 0 and 64 bytes, as the device's descriptor says
// and as Windows always delivers it. A report of any other length is dropped, as some firmware does.
constexpr size_t kOutputReportLength = 65;

// Adds a plugged-in device; an empty path picks "/dev/hidsim<n>". Returns the path.
std::string addDevice(const std::string &productJson, const std::string &path = {},
                      uint16_t vendorId = kVendorId, uint16_t productId = kProductId);
// Unplug: gone from enumeration, open handles fail their reads and writes. Plug: back under its path.
// Reports the device sent are held until an open handle reads; every handle open then gets them.
void unplug(const std::string &path);
void unplug(const std::vector<std::string> &paths); // all at once, between two enumerations
void plug(const std::string &path);
// Unplugged and plugged back at once: same path, but every handle open before is dead.
void replug(const std::string &path);
// Unlisted: absent from enumeration while open handles keep working (the bus noticed first).
void setListed(const std::string &path, bool listed);
// hid_enumerate fails (returns no list) while set.
void setEnumerateFails(bool fail);
// Forgets every device and every record.
void reset();

void setProductJson(const std::string &path, const std::string &json);
// A silent device answers nothing; it still records what it receives.
void setSilent(const std::string &path, bool silent);
void setFailReads(const std::string &path, bool fail);
void setFailWrites(const std::string &path, bool fail);
// hid_open_path fails on the device, as on a node the user may not open.
void setFailOpens(const std::string &path, bool fail);
// Each hid_write sleeps this long (to widen race windows in tests).
void setWriteDelayMicros(int micros);

// Input towards the program: one read returns one report of at most 64 bytes.
void sendReport(const std::string &path, const Bytes &report);
// Cut into 64-byte reports, zero-padded like a real device's fixed-size reports.
void sendBytesAsReports(const std::string &path, const Bytes &bytes);
// A device frame (lead 0x00, version as given, default 0x03) sent as zero-padded reports.
void sendFrame(const std::string &path, uint8_t command, const Bytes &data, uint8_t version = 0x03);
Bytes buildFrame(uint8_t command, const Bytes &data, uint8_t version = 0x03, uint8_t lead = 0x00);

// What the device received: well-formed frames in order, and every raw write.
std::vector<Frame> receivedFrames(const std::string &path);
std::vector<Bytes> writes(const std::string &path);
// The writes the device dropped for their length (each also in writes()).
std::vector<Bytes> droppedReports(const std::string &path);
// Every hid_write to any device, in the order the writes happened.
std::vector<Write> writeLog();
int openHandles(const std::string &path);
// Calls of hid_open_path with exactly this path, whether a device is there or not.
int openCalls(const std::string &path);
// Reports sent by the device that no read has taken yet.
int pendingInput(const std::string &path);
int resetCount(const std::string &path);
// Reads on the device's handles that timed out with nothing to return.
int emptyReads(const std::string &path);
void clearRecords(const std::string &path);
struct DeviceState
{
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string productJson;
    bool present = false;
    bool listed = false;
    bool silent = false;
    bool failReads = false;
    bool failWrites = false;
    int openHandles = 0;
    int frames = 0;
    int resets = 0;
    int droppedReports = 0;
};
// Every device added since the last reset, in enumeration order.
std::vector<DeviceState> devices();

// Number of hid_enumerate calls so far.
int enumerations();

} // namespace hidsim
