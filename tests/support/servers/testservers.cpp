/*
 * Starts and stops the outside servers that tests run against: a headless X server and a
 * PulseAudio or PipeWire sound server, each run as child processes that are killed if the test
 * process dies. ChildProcess forks and executes a program with a merged environment and a log
 * file, and stops it with SIGTERM, then SIGKILL. XvfbServer and PulseServer hold ChildProcess
 * members. XvfbServer::start must come before setMonitors, which needs the display it found.
 * PulseServer::start builds the environment that the daemons, pactl and play share, keeps all
 * their files below one temporary folder, and exports PULSE_SERVER to this process.
 */
#include "testservers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// The process environment is copied from here into each child's environment.
extern char **environ;

namespace testservers {

namespace {

// Returns true only when a connect to the Unix socket succeeds. A path that leaves no room for the
// terminating zero in sun_path fails without trying.
bool canConnect(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const QString &program, const QStringList &arguments, const QStringList &environment,
                         const QString &logFile, int keepFd)
{
    // A running child is stopped first, so one ChildProcess holds at most one pid.
    stop();
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls run.
    QList<QByteArray> argStore{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argStore.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    QList<QByteArray> envStore;
    QStringList overridden;
    for (const QString &entry : environment)
        overridden.append(entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('='));
    for (char **e = environ; *e; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        bool replaced = false;
        for (const QString &prefix : overridden)
            replaced = replaced || entry.startsWith(prefix);
        if (!replaced)
            envStore.append(QByteArray(*e));
    }
    for (const QString &entry : environment)
        envStore.append(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Without a log file, the child's output goes to /dev/null.
    const QByteArray logPath = logFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logFile);
    // O_APPEND makes a restarted child add to its log. O_CLOEXEC closes these descriptors at exec,
    // while the dup2 copies on 0, 1 and 2 stay open because dup2 does not carry the flag over.
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // PR_SET_PDEATHSIG kills the child when its parent dies. If the parent died between fork
        // and prctl, the parent pid no longer matches, and the child exits with 126 instead of
        // running unattended.
        if (::getppid() != parent)
            ::_exit(126);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        // Clearing FD_CLOEXEC lets this one descriptor survive exec, such as the write end of the
        // Xvfb pipe.
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    // The parent closes its copies in both cases. A failed fork returns false with no pid kept.
    if (pid < 0)
        return false;
    m_pid = pid;
    return true;
}

bool ChildProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // A child that has already exited is reaped here, so m_pid becomes -1 and stop() has nothing
    // left to do.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // The loop makes 300 tries, 10 ms apart, so a child gets about 3 s to exit after SIGTERM.
    // After that, SIGKILL and a blocking wait ensure it is reaped.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        ::usleep(10000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void endWithTest(QProcess &process)
{
    const pid_t parent = ::getpid();
    // The modifier runs in the child between fork and exec, giving QProcess children the same
    // parent-death rule as ChildProcess.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the test ended before the line above took effect
            ::_exit(126);
    });
}

XvfbServer::XvfbServer(const QString &screen, const QStringList &extraArguments)
    : m_screen(screen), m_extraArguments(extraArguments)
{}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(QString *error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // With -displayfd, Xvfb picks a free display and writes its number to the descriptor given.
    // keepFd keeps that write end open across exec.
    QStringList arguments{QStringLiteral("-displayfd"),
                          QString::number(fds[1]),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          m_screen,
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          QStringLiteral("-noreset")};
    arguments += m_extraArguments;
    const bool started = m_process.start(QStringLiteral("Xvfb"), arguments, {}, {}, fds[1]);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        *error = QStringLiteral("cannot start Xvfb");
        return false;
    }
    // Xvfb writes its display number followed by a newline once it accepts clients.
    QByteArray number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Each poll waits up to 20 s. A timeout, a poll error or end of file ends the loop, and the
    // number check below then fails.
    while (!number.endsWith('\n') && ::poll(&pfd, 1, 20000) > 0) {
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, int(got));
    }
    ::close(fds[0]);
    bool ok = false;
    // For example, "5\n" gives display 5, and DISPLAY=":5" is set in this process for the test's
    // own clients.
    const int display = number.trimmed().toInt(&ok);
    if (!ok) {
        m_process.stop();
        *error = QStringLiteral("Xvfb did not report a display");
        return false;
    }
    m_display = QStringLiteral(":%1").arg(display);
    qputenv("DISPLAY", m_display.toLocal8Bit());
    return true;
}

bool XvfbServer::start()
{
    QString error;
    if (start(&error))
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return false;
}

void XvfbServer::stop()
{
    m_process.stop();
}

bool XvfbServer::setMonitors(const QString &layout, QString *error, QList<Monitor> *laid)
{
    // Entries take the form "[*]WxH+X+Y", separated by commas, with a star marking the primary
    // monitor, for example "*1920x1080+0+0,1280x1024+1920+0". Entry i becomes xrandr monitor
    // "monitor<i>".
    static const QRegularExpression pattern(QStringLiteral("^(\\*?)(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)$"));
    const QStringList entries = layout.split(QLatin1Char(','));
    for (int i = 0; i < entries.size(); ++i) {
        const QRegularExpressionMatch m = pattern.match(entries.at(i));
        if (!m.hasMatch()) {
            *error = QStringLiteral("bad monitor %1").arg(entries.at(i));
            return false;
        }
        // QRect takes x and y first, which are captures 4 and 5, then width and height, which are
        // captures 2 and 3.
        const Monitor monitor{
            QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
            !m.captured(1).isEmpty()};
        // For example, 1920 pixels * 254 / 960 gives 508 mm, which is 20 inches at 96 dots an
        // inch.
        const QRect &area = monitor.area;
        // Sizes in millimetres at 96 dots an inch.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(area.width())
                                     .arg(area.width() * 254 / 960)
                                     .arg(area.height())
                                     .arg(area.height() * 254 / 960)
                                     .arg(area.x())
                                     .arg(area.y());
        // The primary one holds the screen's output, so that it is the primary.
        const QString output = monitor.primary ? QStringLiteral("screen") : QStringLiteral("none");
        if (QProcess::execute(QStringLiteral("xrandr"),
                              {QStringLiteral("-display"), m_display, QStringLiteral("--setmonitor"),
                               QStringLiteral("monitor%1").arg(i), geometry, output}) != 0) {
            *error = QStringLiteral("xrandr --setmonitor failed");
            return false;
        }
        // The count keeps the highest index created, including monitors made before a later entry
        // fails, so that removeMonitors can delete all of them.
        m_monitors = qMax(m_monitors, i + 1);
        if (laid)
            laid->append(monitor);
    }
    // This runs once, after all monitors are set.
    if (QProcess::execute(QStringLiteral("xrandr"),
                          {QStringLiteral("-display"), m_display, QStringLiteral("--output"),
                           QStringLiteral("screen"), QStringLiteral("--primary")}) != 0) {
        *error = QStringLiteral("xrandr --primary failed");
        return false;
    }
    return true;
}

bool XvfbServer::removeMonitors(QString *error)
{
    // Deletion goes from the highest index down to monitor0. On a failure, m_monitors still counts
    // the monitors left, so a later call resumes from there.
    for (; m_monitors > 0; --m_monitors) {
        if (QProcess::execute(QStringLiteral("xrandr"),
                              {QStringLiteral("-display"), m_display, QStringLiteral("--delmonitor"),
                               QStringLiteral("monitor%1").arg(m_monitors - 1)}) != 0) {
            *error = QStringLiteral("xrandr --delmonitor failed");
            return false;
        }
    }
    return true;
}

namespace {

// The name of the null sink that both backends create and make the default output. play sends its
// samples there.
constexpr char kSinkName[] = "halvarune_test_sink";

// The session manager's own choice of what it starts: the default access rules without the desktop portal
// (no session bus), default devices and the linking policy, and no device monitors, so that no sound card,
// camera or bluetooth device of the machine is opened.
constexpr char kWirePlumberMain[] = R"(load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
)";

// Returns true only when the whole content is written. Empty content leaves an empty file, which
// replaces a packaged file of the same name.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A log that cannot be opened reads as empty text. The result only goes into error messages.
QString readLog(const QString &path)
{
    QFile log(path);
    log.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(log.readAll());
}

} // namespace

struct PulseServer::Private
{
    // Everything the servers create, including sockets, configuration, state, logs and the played
    // samples, lives below this folder.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pulse-XXXXXX")};
    ChildProcess daemon;
    ChildProcess pulse;          // PipeWire only: its pulse server
    ChildProcess sessionManager; // PipeWire only
    ChildProcess player;
    QStringList environment;

    // Both pulseaudio, through its socket= argument, and pipewire-pulse listen on this socket.
    QString socketPath() const { return dir.filePath(QStringLiteral("native")); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    bool waitForSocket(const QString &socket, ChildProcess &process);
    bool startPulseAudio(QString *error);
    bool startPipeWire(QString *error);
    // Runs pactl against the server; its output goes to `output` when given.
    bool pactl(const QStringList &arguments, QString *output = nullptr);
};

bool PulseServer::Private::waitForSocket(const QString &socket, ChildProcess &process)
{
    // The loop makes at most 300 tries, 50 ms apart, which is about 15 s. It gives up early once
    // the server process has exited.
    for (int i = 0; i < 300; ++i) {
        if (canConnect(socket))
            return true;
        if (!process.isRunning())
            return false;
        QThread::msleep(50);
    }
    return false;
}

bool PulseServer::Private::pactl(const QStringList &arguments, QString *output)
{
    QProcess process;
    endWithTest(process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first '=', and it overrides the value from the system
    // environment.
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    // pactl gets 10 s to finish. After that it is killed, and the call fails without reading its
    // output.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // The call succeeds only when pactl exits normally with code 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PulseServer::Private::startPulseAudio(QString *error)
{
    const QStringList arguments{
        QStringLiteral("-n"),
        QStringLiteral("--daemonize=no"),
        QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("--use-pid-file=false"),
        QStringLiteral("--disable-shm=true"),
        QStringLiteral("--realtime=false"),
        QStringLiteral("--high-priority=false"),
        QStringLiteral("--load=module-null-sink sink_name=") + QString::fromLatin1(kSinkName),
        // A source of its own that the server prefers as its default input over any monitor: a capture of
        // the default input instead of the output's monitor hears this 3 kHz tone, not what is played.
        QStringLiteral("--load=module-sine-source source_name=halvarune_test_input frequency=3000"),
        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socketPath(),
    };
    const QString log = path("pulseaudio.log");
    if (!daemon.start(QStringLiteral("pulseaudio"), arguments, environment, log)) {
        *error = QStringLiteral("cannot start pulseaudio");
        return false;
    }
    // Success means the socket accepts connections. Otherwise the error carries the daemon's log.
    if (waitForSocket(socketPath(), daemon))
        return true;
    *error = QStringLiteral("pulseaudio did not come up: ") + readLog(log);
    return false;
}

// PipeWire with its pulse server and session manager, where the machine's sound is PipeWire (whose
// pipewire-audio conflicts with pulseaudio). The sockets, configuration and state are the folder's.
bool PulseServer::Private::startPipeWire(QString *error)
{
    const QDir root(dir.path());
    // These folders lie below XDG_CONFIG_HOME as set in start().
    root.mkpath(QStringLiteral("config/wireplumber/main.lua.d"));
    root.mkpath(QStringLiteral("config/wireplumber/bluetooth.lua.d"));
    root.mkpath(QStringLiteral("config/pipewire/pipewire-pulse.conf.d"));
    // Files of the same name replace the packaged ones, which start the device monitors.
    // Without normalized channel mixing PipeWire (0.3.65) gives a mono capture of the stereo output
    // another level than PulseAudio does (through the audio library, silence); normalized, it is the mean
    // of the channels, as PulseAudio's.
    if (!writeFile(path("config/wireplumber/main.lua.d/90-enable-all.lua"), kWirePlumberMain) ||
        !writeFile(path("config/wireplumber/bluetooth.lua.d/90-enable-all.lua"), {}) ||
        !writeFile(path("config/pipewire/pipewire-pulse.conf.d/halvarune-test.conf"),
                   "stream.properties = { channelmix.normalize = true }\n")) {
        *error = QStringLiteral("cannot write the PipeWire configuration");
        return false;
    }
    const QStringList logs{path("pipewire.log"), path("pipewire-pulse.log"), path("wireplumber.log")};
    // The lambda adds all three logs to the message and always returns false, so a caller can
    // return its result directly.
    const auto failed = [&](const QString &what) {
        QString message = what;
        for (const QString &log : logs)
            message += QStringLiteral("\n%1:\n%2").arg(log, readLog(log));
        *error = message;
        return false;
    };
    if (!daemon.start(QStringLiteral("pipewire"), {}, environment, logs.at(0)))
        return failed(QStringLiteral("cannot start pipewire"));
    // The socket's name and folder follow PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE from start().
    if (!waitForSocket(path("run/pipewire-0"), daemon))
        return failed(QStringLiteral("pipewire did not come up"));
    if (!pulse.start(QStringLiteral("pipewire-pulse"), {}, environment, logs.at(1)) ||
        !sessionManager.start(QStringLiteral("wireplumber"), {}, environment, logs.at(2)))
        return failed(QStringLiteral("cannot start pipewire-pulse or wireplumber"));
    if (!waitForSocket(socketPath(), pulse))
        return failed(QStringLiteral("pipewire-pulse did not come up"));
    // A virtual source of its own as the default input: a capture of the default input instead of the
    // output's monitor hears silence, not what is played.
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=") + QString::fromLatin1(kSinkName)}) ||
        !pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("media.class=Audio/Source/Virtual"),
                QStringLiteral("sink_name=halvarune_test_input")}))
        return failed(QStringLiteral("pactl load-module module-null-sink failed"));
    // The defaults are kept by the session manager, which may not have come up yet.
    for (int i = 0; i < 150; ++i) {
        QString sink;
        QString source;
        // Both defaults are set again on every round, and only what get-default-* reports is
        // compared. The loop allows 150 rounds, 100 ms apart, which is about 15 s.
        pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(kSinkName)});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("halvarune_test_input")});
        if (pactl({QStringLiteral("get-default-sink")}, &sink) && sink == QString::fromLatin1(kSinkName) &&
            pactl({QStringLiteral("get-default-source")}, &source) &&
            source == QStringLiteral("halvarune_test_input"))
            return true;
        // The loop stops early once any of the three processes has exited.
        if (!daemon.isRunning() || !pulse.isRunning() || !sessionManager.isRunning())
            break;
        QThread::msleep(100);
    }
    return failed(QStringLiteral("the null sink did not become the default output"));
}

PulseServer::PulseServer() : d(new Private) {}

PulseServer::~PulseServer()
{
    stop();
}

QString PulseServer::sinkName() const
{
    return QString::fromLatin1(kSinkName);
}

QString PulseServer::serverAddress() const
{
    return QStringLiteral("unix:") + d->socketPath();
}

bool PulseServer::start(QString *error)
{
    // Nothing can run without the folder, since every path below is inside it.
    if (!d->dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir root(d->dir.path());
    for (const char *sub : {"run", "home", "state", "config"})
        root.mkpath(QString::fromLatin1(sub));
    // The runtime folder is made readable only by its owner.
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // pulseaudio is used whenever it is installed. PipeWire is used only when it is absent.
    const bool pulseAudio = !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
    // Everything the servers and their clients keep goes below the folder; no session bus, no autospawn.
    d->environment = QStringList{
        QStringLiteral("HOME=") + root.filePath(QStringLiteral("home")),
        QStringLiteral("XDG_RUNTIME_DIR=") + root.filePath(QStringLiteral("run")),
        QStringLiteral("PIPEWIRE_RUNTIME_DIR=") + root.filePath(QStringLiteral("run")),
        QStringLiteral("PIPEWIRE_REMOTE=pipewire-0"),
        // PulseAudio keeps its runtime files there; PipeWire's pulse server puts its socket there.
        QStringLiteral("PULSE_RUNTIME_PATH=") +
            (pulseAudio ? root.filePath(QStringLiteral("run")) : root.path()),
        QStringLiteral("PULSE_STATE_PATH=") + root.filePath(QStringLiteral("state")),
        QStringLiteral("XDG_STATE_HOME=") + root.filePath(QStringLiteral("state")),
        QStringLiteral("XDG_CONFIG_HOME=") + root.filePath(QStringLiteral("config")),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:"),
        QStringLiteral("DISPLAY="),
        QStringLiteral("PULSE_SERVER=") + serverAddress(),
    };
    if (!pulseAudio && QStandardPaths::findExecutable(QStringLiteral("pipewire-pulse")).isEmpty()) {
        *error = QStringLiteral("neither pulseaudio nor pipewire-pulse is installed (scripts/setup test)");
        return false;
    }
    // A failed start stops whatever had already started.
    if (!(pulseAudio ? d->startPulseAudio(error) : d->startPipeWire(error))) {
        stop();
        return false;
    }
    // This is exported only on success, so that sound clients in this test process reach this
    // server.
    qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
    return true;
}

void PulseServer::stop()
{
    // Clients stop first and the pipewire or pulseaudio daemon stops last, since the others
    // connect to it.
    d->player.stop();
    d->sessionManager.stop();
    d->pulse.stop();
    d->daemon.stop();
}

bool PulseServer::play(const QByteArray &float32Samples, int sampleRate, int channels, QString *error)
{
    // Each call overwrites the same file. ChildProcess::start stops an earlier pacat before the
    // new one starts.
    const QString file = d->dir.filePath(QStringLiteral("tone.raw"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(float32Samples) != float32Samples.size()) {
        *error = QStringLiteral("cannot write ") + file;
        return false;
    }
    out.close();
    const QStringList arguments{
        QStringLiteral("--playback"),
        QStringLiteral("--server=") + serverAddress(),
        QStringLiteral("--device=") + sinkName(),
        QStringLiteral("--format=float32le"),
        QStringLiteral("--rate=%1").arg(sampleRate),
        QStringLiteral("--channels=%1").arg(channels),
        file,
    };
    // pacat runs in the background. The call returns once it has started, not when playback ends.
    if (!d->player.start(QStringLiteral("pacat"), arguments, d->environment,
                         d->dir.filePath(QStringLiteral("pacat.log")))) {
        *error = QStringLiteral("cannot start pacat");
        return false;
    }
    return true;
}

void PulseServer::stopPlaying()
{
    d->player.stop();
}

QByteArray sineTone(double frequency, double amplitude, int sampleRate, int channels, double seconds)
{
    // The frame count is truncated. For example, 0.5 s at 48000 Hz gives 24000 frames. With 2
    // channels, that is 48000 floats, or 192000 bytes.
    const qsizetype frames = qsizetype(seconds * sampleRate);
    QByteArray bytes(frames * channels * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto *out = reinterpret_cast<float *>(bytes.data());
    for (qsizetype i = 0; i < frames; ++i) {
        const float value = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / sampleRate));
        // Every channel of a frame gets the same value, and the channels are stored interleaved.
        for (int c = 0; c < channels; ++c)
            *out++ = value;
    }
    return bytes;
}

} // namespace testservers
