#include "DevicePath.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <dirent.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

namespace DevicePath {
namespace {

using std::string_view;

constexpr string_view kDevFolder = "/dev/";
constexpr string_view kUsbMark = "-usb-0:";
constexpr string_view kNodePrefix = "hidraw";

std::string classFolder(const QString &sysfsRoot)
{
    return QFile::encodeName(sysfsRoot).toStdString() + "/class/hidraw/";
}

// The target of link `path`, kept in `buffer`; empty when it is no link.
string_view readLink(const std::string &path, char (&buffer)[PATH_MAX])
{
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    return string_view(buffer, size_t(n));
}

// Takes the last component off `path` and returns it.
string_view takeLast(string_view &path)
{
    const size_t slash = path.rfind('/');
    const string_view last = slash == string_view::npos ? path : path.substr(slash + 1);
    path = slash == string_view::npos ? string_view() : path.substr(0, slash);
    return last;
}

bool isNumber(string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == string_view::npos;
}

// "hidraw3": a node the kernel named by its number.
bool isNumberedName(string_view node)
{
    return node.substr(0, kNodePrefix.size()) == kNodePrefix && isNumber(node.substr(kNodePrefix.size()));
}

// "2.3.1": numbers joined by dots, between minParts and maxParts of them.
bool isNumberChain(string_view text, int minParts, int maxParts)
{
    int parts = 0;
    for (;;) {
        const size_t dot = text.find('.');
        if (!isNumber(text.substr(0, dot)) || ++parts > maxParts)
            return false;
        if (dot == string_view::npos)
            return parts >= minParts;
        text.remove_prefix(dot + 1);
    }
}

// Upper-case hex of 1 to 8 digits, as the kernel prints its HID device names.
bool hexField(string_view text, quint32 &value)
{
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value * 16 + quint32(digit);
    }
    return true;
}

// A HID device folder as the kernel names it: "0003:8888:171E.0001" (bus, vendor, product, sequence;
// the sequence grows past four digits).
struct HidDevice
{
    quint32 bus = 0, vendor = 0, product = 0, sequence = 0;
};
bool parseHidDevice(string_view name, HidDevice &device)
{
    return name.size() > 15 && name[4] == ':' && name[9] == ':' && name[14] == '.' &&
           hexField(name.substr(0, 4), device.bus) && hexField(name.substr(5, 4), device.vendor) &&
           hexField(name.substr(10, 4), device.product) && hexField(name.substr(15), device.sequence);
}

// The port name of a USB HID interface from the part of its node's link above the HID device folder,
// e.g. ../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0 (controller, root hub of bus 1,
// hub in port 2, device in its port 3, interface 1.0); empty when the chain is not one.
std::string portName(const std::string &classDir, string_view rest)
{
    // USB interface "1-2.3:1.0" (bus 1, ports 2.3, configuration 1, interface 0) of device "1-2.3".
    const string_view interface = takeLast(rest);
    const size_t dash = interface.find('-');
    const size_t colon = interface.find(':');
    if (dash == string_view::npos || colon == string_view::npos || colon < dash)
        return {};
    const string_view bus = interface.substr(0, dash);
    const string_view ports = interface.substr(dash + 1, colon - dash - 1);
    const string_view configInterface = interface.substr(colon + 1);
    if (!isNumber(bus) || !isNumberChain(ports, 1, 7) || !isNumberChain(configInterface, 2, 2) ||
        takeLast(rest) != interface.substr(0, colon))
        return {};

    // Up through the hubs to the root hub; the controller is the device it hangs from. The bus number
    // is left out: it depends on the order in which the controllers were found.
    const std::string rootHub = "usb" + std::string(bus);
    string_view hub;
    do
        hub = takeLast(rest);
    while (hub != rootHub && !rest.empty());
    if (hub != rootHub)
        return {};
    const std::string controllerFolder = classDir + std::string(rest);
    const string_view controller = takeLast(rest);
    if (controller.empty() || controller == "." || controller == "..")
        return {};
    char subsystemLink[PATH_MAX];
    string_view subsystem = readLink(controllerFolder + "/subsystem", subsystemLink);
    const string_view kind = takeLast(subsystem);
    if (kind.empty())
        return {};
    std::string name;
    name.append(kind).append(1, '-').append(controller).append(kUsbMark).append(ports).append(1, ':');
    return name.append(configInterface);
}

// What sysfs says of hidraw node `node`: the port name when it is a USB HID interface with these ids
// (else empty), the sequence number of its HID device (else 0) and whether that device has these ids
// on any bus. The class folder's link for the node spells out the whole device chain, ending in
// .../0003:8888:171E.0001/hidraw/hidraw0.
struct NodeInfo
{
    std::string port;
    quint32 sequence = 0;
    bool ours = false;
};
NodeInfo readNode(const std::string &classDir, string_view node, quint16 vendorId, quint16 productId)
{
    NodeInfo info;
    char link[PATH_MAX];
    string_view rest = readLink(classDir + std::string(node), link);
    HidDevice device;
    if (takeLast(rest) != node || takeLast(rest) != "hidraw" || !parseHidDevice(takeLast(rest), device))
        return info;
    info.sequence = device.sequence;
    info.ours = device.vendor == vendorId && device.product == productId;
    if (device.bus == BUS_USB && info.ours)
        info.port = portName(classDir, rest);
    return info;
}

QMutex g_rootMutex;

QString &rootLocked()
{
    static QString root = QStringLiteral("/sys");
    return root;
}

} // namespace

QString sysfsRoot()
{
    QMutexLocker lock(&g_rootMutex);
    return rootLocked();
}

void setSysfsRoot(const QString &root)
{
    QMutexLocker lock(&g_rootMutex);
    rootLocked() = root;
}

Identity identify(const QByteArray &nodePath, quint16 vendorId, quint16 productId, const QString &root)
{
    const string_view path(nodePath.constData(), size_t(nodePath.size()));
    const string_view node = path.substr(std::min(path.size(), kDevFolder.size()));
    if (path.substr(0, kDevFolder.size()) != kDevFolder || node.empty() || node[0] == '.' ||
        node.find('/') != string_view::npos)
        return {QString::fromUtf8(nodePath), 0};
    const std::string classDir = classFolder(root);
    const NodeInfo info = readNode(classDir, node, vendorId, productId);
    Identity id{info.port.empty() ? QString::fromUtf8(nodePath) : QString::fromStdString(info.port),
                info.sequence};
    // Where the class folder cannot be read at all (some sandboxes), the node is taken on trust.
    id.ours = info.ours || !isNumberedName(node) || ::access(classDir.c_str(), R_OK | X_OK) != 0;
    return id;
}

QString ofNode(const QByteArray &nodePath, quint16 vendorId, quint16 productId, const QString &root)
{
    return identify(nodePath, vendorId, productId, root).path;
}

bool isNumberedNode(const QByteArray &nodePath)
{
    const string_view path(nodePath.constData(), size_t(nodePath.size()));
    return path.substr(0, kDevFolder.size()) == kDevFolder && isNumberedName(path.substr(kDevFolder.size()));
}

QByteArray nodeToOpen(const QString &path, quint16 vendorId, quint16 productId, const QString &root)
{
    const QByteArray name = path.toUtf8();
    if (name.startsWith('/'))
        return name;
    const string_view wanted(name.constData(), size_t(name.size()));
    // Every write opens its device, so anything that cannot be a port name costs no look-up.
    const size_t mark = wanted.find(kUsbMark);
    if (mark == 0 || mark == string_view::npos)
        return {};
    const std::string classDir = classFolder(root);
    DIR *dir = ::opendir(classDir.c_str());
    if (!dir)
        return {};
    QByteArray found;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' &&
            readNode(classDir, entry->d_name, vendorId, productId).port == wanted) {
            found = QByteArray(kDevFolder.data(), int(kDevFolder.size())) + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace DevicePath
