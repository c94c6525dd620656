/*
 * Drives an external emulator process over a local socket and decodes the frames it reports back.
 * start launches the process, waits for its READY line and only then connects. command writes one
 * line and collects answer lines until one starts with ok or error, and the device helpers build
 * such lines and read the final answer line. frames turns each hex line of a frames answer into a
 * DeviceFrame, which lastNumber then searches for data points. stop tears down the socket, the
 * process and the socket file, and start calls it first, so a second start replaces the first
 * process.
 */
#include "DeviceEmulator.h"

#include "testservers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <csignal>

quint32 DataPoint::number() const
{
    // Big-endian over at most the first four bytes: value bytes 01 02 give 0x0102 = 258, an empty
    // value gives 0, and bytes past the fourth are ignored.
    quint32 result = 0;
    for (int i = 0; i < qMin(4, int(value.size())); ++i)
        result = result << 8 | uchar(value.at(i));
    return result;
}

QList<DataPoint> DeviceFrame::dataPoints() const
{
    QList<DataPoint> points;
    // Only the data-point commands carry units; any other frame yields an empty list.
    if (command != 0x06 && command != 0x07)
        return points;
    int at = 0;
    // Each unit is id, type, a 16-bit big-endian length, then the value; for data 01 02 00 01 05
    // this yields one point, id 1, type 2, value 05.
    while (at + 4 <= data.size()) {
        const int length = uchar(data.at(at + 2)) << 8 | uchar(data.at(at + 3));
        if (at + 4 + length > data.size())
            break;
        points.append({uchar(data.at(at)), uchar(data.at(at + 1)), data.mid(at + 4, length)});
        at += 4 + length;
    }
    return points;
}

DeviceFrame DeviceFrame::fromRaw(const QByteArray &raw)
{
    DeviceFrame frame;
    // Anything shorter than the eight header and checksum bytes gives a zeroed frame with command
    // 0.
    if (raw.size() < 8)
        return frame;
    // Byte 0 and the two marker bytes are skipped unchecked; the trailing sum byte is left out by
    // the size - 8 cap below.
    frame.version = uchar(raw.at(3));
    frame.command = uchar(raw.at(4));
    const int length = uchar(raw.at(5)) << 8 | uchar(raw.at(6));
    // The length is capped at what the raw bytes hold: a 10-byte raw frame that claims 5 data
    // bytes yields only 2.
    frame.data = raw.mid(7, qMin(length, int(raw.size()) - 8));
    return frame;
}

DeviceEmulator::~DeviceEmulator()
{
    stop();
}

bool DeviceEmulator::start(const QString &socketPath, QString *error)
{
    // Stopping first means a second start does not leave the previous process or its socket
    // behind.
    stop();
    m_socketPath = socketPath;
    // Merged channels put the READY line and any error output in one stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    testservers::endWithTest(m_process);
    m_process.start(QStringLiteral(HIDSIM_EMULATOR), {QStringLiteral("--socket"), socketPath});
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    // Output can arrive in pieces, so it reads until a newline, the 30 s deadline or the process
    // exiting; only the beginning of what was collected is then checked for "READY ".
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        out += m_process.readAll();
    }
    if (!out.startsWith("READY ")) {
        *error = QStringLiteral("device emulator did not start: ") + QString::fromLocal8Bit(out) +
                 m_process.errorString();
        return false;
    }
    // Connecting only after READY means the emulator's socket is already listening.
    m_socket.connectToServer(socketPath);
    if (!m_socket.waitForConnected(30000)) {
        *error = QStringLiteral("cannot reach the device emulator: ") + m_socket.errorString();
        return false;
    }
    return true;
}

bool DeviceEmulator::setStopped(bool stopped)
{
    // Signals the process id directly; false when the process is not running or the signal could
    // not be sent.
    return m_process.state() != QProcess::NotRunning &&
           ::kill(pid_t(m_process.processId()), stopped ? SIGSTOP : SIGCONT) == 0;
}

void DeviceEmulator::stop()
{
    // abort drops the connection at once, discarding unsent data.
    m_socket.abort();
    if (m_process.state() != QProcess::NotRunning) {
        // A stopped process holds SIGTERM pending, so it is continued first; otherwise the wait
        // would run out and force a kill.
        setStopped(false);
        m_process.terminate(); // the emulator removes its socket file on SIGTERM
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // Removes the socket file as well, for the case where the emulator had to be killed rather
    // than terminated.
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath);
}

QStringList DeviceEmulator::command(const QString &line, int timeout)
{
    QStringList answer;
    // Even when not connected the answer holds one line, so callers can always read answer.last().
    if (m_socket.state() != QLocalSocket::ConnectedState) {
        answer << QStringLiteral("error the device emulator is not running");
        return answer;
    }
    // One command per newline-terminated UTF-8 line.
    m_socket.write(line.toUtf8() + '\n');
    m_socket.flush();
    const QDeadlineTimer deadline(timeout);
    // Lines before the final ok or error line are the payload, such as the hex frames. A wait that
    // gets no data on a disconnected socket ends the loop early, and both that and the deadline
    // fall through to an error line.
    while (!deadline.hasExpired()) {
        while (m_socket.canReadLine()) {
            answer << QString::fromUtf8(m_socket.readLine()).trimmed();
            if (answer.last().startsWith(QLatin1String("ok")) ||
                answer.last().startsWith(QLatin1String("error")))
                return answer;
        }
        if (!m_socket.waitForReadyRead(100) && m_socket.state() != QLocalSocket::ConnectedState)
            break;
    }
    answer << QStringLiteral("error no answer to: ") + line;
    return answer;
}

bool DeviceEmulator::run(const QString &line)
{
    const QStringList answer = command(line);
    // Logs the command and its whole answer when the last line is not ok.
    if (answer.last().startsWith(QLatin1String("ok")))
        return true;
    qWarning().noquote() << "device emulator:" << line << "->" << answer.join(QLatin1Char('\n'));
    return false;
}

QString DeviceEmulator::addDevice(const QJsonObject &product, const QString &path)
{
    // Compact JSON keeps the object on one line, which the newline-terminated protocol needs.
    const QString json = QString::fromUtf8(QJsonDocument(product).toJson(QJsonDocument::Compact));
    if (!path.isEmpty())
        return run(QStringLiteral("add-at %1 %2").arg(path, json)) ? path : QString();
    // Without a path the emulator picks one and answers "ok <path>"; the text after "ok " is
    // returned.
    const QStringList answer = command(QStringLiteral("add ") + json);
    return answer.last().startsWith(QLatin1String("ok ")) ? answer.last().mid(3) : QString();
}

bool DeviceEmulator::setSilent(const QString &path, bool silent)
{
    return run(
        QStringLiteral("silent %1 %2").arg(path, silent ? QStringLiteral("on") : QStringLiteral("off")));
}

bool DeviceEmulator::sendFrame(const QString &path, int command, const QByteArray &data)
{
    // The command byte is two lowercase hex digits, so 6 becomes "06"; data follows as hex only
    // when there is any.
    QString line = QStringLiteral("frame %1 %2").arg(path).arg(command, 2, 16, QLatin1Char('0'));
    if (!data.isEmpty())
        line += QLatin1Char(' ') + QString::fromLatin1(data.toHex());
    return run(line);
}

QList<DeviceFrame> DeviceEmulator::frames(const QString &path)
{
    QList<DeviceFrame> result;
    QStringList answer = command(QStringLiteral("frames ") + path);
    if (!answer.last().startsWith(QLatin1String("ok")))
        return result;
    // Drops the final ok line; each line before it is one raw frame in hex.
    answer.removeLast();
    for (const QString &hex : qAsConst(answer))
        result.append(DeviceFrame::fromRaw(QByteArray::fromHex(hex.toLatin1())));
    return result;
}

QList<DeviceFrame> DeviceEmulator::frames(const QString &path, int command)
{
    QList<DeviceFrame> all = frames(path);
    // Keeps only exact command matches; frames too short to parse carry command 0.
    all.removeIf([command](const DeviceFrame &frame) { return frame.command != command; });
    return all;
}

qint64 DeviceEmulator::lastNumber(const QString &path, int id, int type)
{
    qint64 last = -1;
    // Frames come oldest first, so the last matching point wins; -1 tells "no such point" apart
    // from a value of 0.
    for (const DeviceFrame &frame : frames(path, 0x06)) { // data points sent by the program
        for (const DataPoint &point : frame.dataPoints()) {
            if (point.id == id && point.type == type)
                last = qint64(point.number());
        }
    }
    return last;
}

int DeviceEmulator::openHandles(const QString &path)
{
    const QString last = command(QStringLiteral("handles ") + path).last();
    bool ok = false;
    // Only "ok <integer>" yields a count; any other answer yields -1.
    const int count = last.startsWith(QLatin1String("ok ")) ? last.mid(3).toInt(&ok) : -1;
    return ok ? count : -1;
}
