#pragma once

// Private display and sound servers for tests that run in parallel: each instance picks its own display
// number or socket, lives in its own temporary folder, and is stopped by its destructor (and killed with
// the test process if that dies first).

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

namespace testservers {

// A child process that dies with the test. Starts nothing until start().
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Runs `program` (looked up in PATH) with the extra environment entries ("NAME=value"); its output
    // goes to `logFile`. `keepFd` stays open in the child.
    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {},
               const QString &logFile = {}, int keepFd = -1);
    // SIGTERM, then SIGKILL after a grace period; reaps the child.
    void stop();
    bool isRunning();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Makes a QProcess child die with the test process (SIGKILL when the test ends without stopping it,
// crashed or killed on a time-out), so that no service outlives the test that started it.
void endWithTest(QProcess &process);

// One monitor of a screen: its area in pixels and whether it is the primary one.
struct Monitor
{
    QRect area;
    bool primary = false;
};

// Xvfb on a display number it picks itself; start() points DISPLAY at it.
class XvfbServer
{
public:
    // `screen` as Xvfb takes it: width x height x depth; `extraArguments` go to Xvfb as they are.
    explicit XvfbServer(const QString &screen = QStringLiteral("1920x1080x24"),
                        const QStringList &extraArguments = {});
    ~XvfbServer();

    bool start(QString *error);
    // The same, saying on the standard error output why the server did not start.
    bool start();
    void stop();
    // Lays RandR monitors over the running server's screen, as a desktop with several monitors has
    // them: `layout` is comma-separated WxH+X+Y, the primary one marked with a leading '*'. The monitors
    // laid are added to `laid` when it is given.
    bool setMonitors(const QString &layout, QString *error, QList<Monitor> *laid = nullptr);
    // Takes the monitors laid away again: the screen's output alone is its monitor.
    bool removeMonitors(QString *error);
    QString display() const { return m_display; }
    pid_t pid() const { return m_process.pid(); }

private:
    QString m_screen;
    QStringList m_extraArguments;
    QString m_display;
    // Monitors laid, named monitor0, monitor1, ...
    int m_monitors = 0;
    ChildProcess m_process;
};

// A PulseAudio server with one null sink (the default output), a source of its own (the default input) and
// a native socket in a temporary folder, running as whichever user runs the test (root included); start()
// points PULSE_SERVER at it. It is PulseAudio where that is installed, else PipeWire with its pulse server
// and session manager, whose default input is a silent virtual source instead of a 3 kHz tone.
class PulseServer
{
public:
    PulseServer();
    ~PulseServer();

    bool start(QString *error);
    void stop();
    QString serverAddress() const;
    QString sinkName() const;

    // Plays interleaved 32-bit float samples into the null sink until stopPlaying() (or the end of them).
    bool play(const QByteArray &float32Samples, int sampleRate, int channels, QString *error);
    void stopPlaying();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Interleaved 32-bit float sine samples: `seconds` long, same value on every channel.
QByteArray sineTone(double frequency, double amplitude, int sampleRate, int channels, double seconds);

} // namespace testservers
