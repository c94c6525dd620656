#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>

// One data point of a frame's data: id, type (0 raw, 1 bool, 2 value, 3 string, 4 enum, 5 fault),
// value bytes.
struct DataPoint
{
    int id = 0;
    int type = 0;
    QByteArray value;
    // The value as the big-endian number that bool, value and enum points carry.
    quint32 number() const;
};

// One frame a device received: lead byte, 0x55 0xAA, version, command, 16-bit length, data, sum.
struct DeviceFrame
{
    int version = 0;
    int command = 0;
    QByteArray data;
    // The units of a data-point frame (command 0x06 or 0x07); a unit that runs past the data ends it.
    QList<DataPoint> dataPoints() const;
    static DeviceFrame fromRaw(const QByteArray &raw);
};

// The device emulator program on a socket of its own: emulated devices that a program started with
// the stand-in library preloaded sees as plugged-in devices. Stopped (and its socket removed) by the
// destructor; dies with the test process in any case.
class DeviceEmulator
{
public:
    DeviceEmulator() = default;
    ~DeviceEmulator();
    DeviceEmulator(const DeviceEmulator &) = delete;
    DeviceEmulator &operator=(const DeviceEmulator &) = delete;

    bool start(const QString &socketPath, QString *error);
    void stop();
    QString socketPath() const { return m_socketPath; }
    // Stops the emulator program where it stands (SIGSTOP) or lets it go on: while it is stopped, every
    // call the program makes to a device waits, as on a bus that hangs. No command() meanwhile.
    bool setStopped(bool stopped);

    // One command as `hidsim-emulator --send help` lists them; the lines it answered, the last one
    // starting with "ok" or "error" (an "error" line of our own when the emulator does not answer).
    QStringList command(const QString &line, int timeout = 30000);
    // The command answered "ok".
    bool run(const QString &line);

    // Plugs in a new device answering the product query with this JSON ({"uuid", "pid", "mcu_ver",
    // "sub_ver"}), at `path` when one is given (a device whose record is stored under that path);
    // its path, or empty when the emulator refused.
    QString addDevice(const QJsonObject &product, const QString &path = QString());
    bool unplug(const QString &path) { return run(QStringLiteral("unplug ") + path); }
    bool plug(const QString &path) { return run(QStringLiteral("plug ") + path); }
    bool replug(const QString &path) { return run(QStringLiteral("replug ") + path); }
    bool setSilent(const QString &path, bool silent);
    // A frame from the device towards the program.
    bool sendFrame(const QString &path, int command, const QByteArray &data);
    // Every well-formed frame the device received so far, oldest first.
    QList<DeviceFrame> frames(const QString &path);
    QList<DeviceFrame> frames(const QString &path, int command);
    // The value, as a number, of the last data point `id` of `type` the device received; -1 before any.
    qint64 lastNumber(const QString &path, int id, int type);
    bool clearFrames(const QString &path) { return run(QStringLiteral("clear ") + path); }
    // Handles the program holds open on the device now (-1 when the emulator does not answer).
    int openHandles(const QString &path);

private:
    QProcess m_process;
    QLocalSocket m_socket;
    QString m_socketPath;
};
