#include "AppSession.h"

#include "CatalogueFonts.h"
#include "ScreenshotCompare.h"
#include "testservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QSharedMemory>

#include <csignal>

namespace {

// A window counts as settled once two grabs this far apart agree over this long.
constexpr int kShotPollMs = 100;
// Example: with 100 ms polls, about five unchanged grabs in a row are needed. Any change starts
// the 500 ms count again, and kWait bounds the whole loop.
constexpr int kShotSettledMs = 500;

// Write mode is on only for the exact value "1". Any other value, or none, compares against the
// references.
bool writeMode()
{
    return qEnvironmentVariable("HALVARUNE_WRITE_SCREENSHOTS") == QLatin1String("1");
}

// A test "renames" with data tag "two devices" becomes "renames-two_devices". Each run of
// characters outside letters, digits, '_' and '-' turns into one underscore, so the result can
// serve as a file name.
QString currentTestName()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        name += QLatin1Char('-') + QString::fromLocal8Bit(QTest::currentDataTag());
    return name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("_"));
}

} // namespace

AppSession::AppSession() : AppSession(Options()) {}

// QTemporaryDir replaces the trailing XXXXXX with a unique part and creates the folder at once; it
// is removed when the object goes.
AppSession::AppSession(const Options &options)
    : m_options(options), m_home(QDir::tempPath() + QStringLiteral("/halvarune-e2e-XXXXXX")),
      m_x(options.screen)
{}

AppSession::~AppSession()
{
    // Reads what the program printed since the last read, so the failure report includes its final
    // lines.
    readOutput();
    if (QTest::currentTestFailed()) {
        const QString screen =
            shotFolder() + QStringLiteral("/failed-") + currentTestName() + QStringLiteral(".png");
        // The screen is saved only when m_x reports a display, the folder can be made and the
        // picture can be written.
        if (!m_x.display().isEmpty() && QDir().mkpath(shotFolder()) && m_x.grab(m_x.root()).save(screen))
            qInfo().noquote() << "screen at the failure:" << screen;
        if (m_options.devices)
            qInfo().noquote() << "emulated devices:\n" +
                                     m_devices.command(QStringLiteral("list")).join(QLatin1Char('\n'));
        // The current run joins the earlier ones here so that every run's output is printed,
        // numbered in start order.
        m_earlierOutput.append(m_output);
        for (int run = 0; run < m_earlierOutput.size(); ++run) {
            qInfo().noquote() << QStringLiteral("program output, run %1:\n").arg(run + 1) +
                                     QString::fromLocal8Bit(m_earlierOutput.at(run));
        }
    }
    kill();
    releaseInstanceSegment();
    m_devices.stop();
    m_cloud.stop();
}

bool AppSession::setUp(QString *error)
{
    if (!m_home.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + m_home.errorString();
        return false;
    }
    const QString root = m_home.path();
    // runtime becomes XDG_RUNTIME_DIR below, which must be readable by its owner only; the home
    // gets the same owner-only rights.
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *folder : {"config", "data", "cache", "runtime", "tmp"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Each step returns at the first failure, with error filled by the step (or below for the
    // cloud). Anything started earlier stays up until the destructor stops it.
    if (!m_x.start(error))
        return false;
    if (!m_options.monitors.isEmpty() && !m_x.setMonitors(m_options.monitors, error))
        return false;
    if (!m_options.workArea.isNull())
        m_x.setWorkArea(m_options.workArea);
    // With trayAt unset, the tray goes to the default place named in the header.
    if (m_options.tray) {
        if (m_options.trayAt)
            m_x.becomeTrayOwner(*m_options.trayAt);
        else
            m_x.becomeTrayOwner();
    }
    if (m_options.devices && !m_devices.start(root + QStringLiteral("/hidsim.sock"), error))
        return false;
    if (m_options.cloud &&
        !m_cloud.start({QStringLiteral(HALVARUNE_CLOUD_FILES), QStringLiteral(HALVARUNE_SAMPLE_PLUGIN_DIR)},
                       QStringLiteral(HALVARUNE_CLOUD_PRODUCTS))) {
        *error = QStringLiteral("the cloud stand-in did not start");
        return false;
    }

    QProcessEnvironment &env = m_environment;
    // Starts from the test's own environment, then drops variables that would change style,
    // scaling, language or display backend, or hand on a device socket. Runs then do not depend on
    // the desktop the tests are started from.
    env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"QT_QUICK_CONTROLS_STYLE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
          "WAYLAND_DISPLAY", "SESSION_MANAGER", "LANGUAGE", "HIDSIM_SOCKET"})
        env.remove(QString::fromLatin1(name));
    // DISPLAY, HOME, every XDG folder and TMPDIR point into this session, so settings and caches
    // of one test never reach another test or the user's own.
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    // A fixed locale keeps log lines and formatted texts the same on every machine.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // Nothing of the desktop the tests run from: no session bus (tray icon), no sound server.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:") + root + QStringLiteral("/no-sound-server"));
    // The program marks each window's first frame, which a screenshot waits for.
    env.insert(QStringLiteral("HALVARUNE_FRAME_TRACE"), QStringLiteral("1"));
    // The stand-in library always takes hidapi's place: without the emulator it is an empty bus, so a
    // device plugged into the test machine never shows up in a test.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HIDSIM_LIBRARY));
    // HIDSIM_SOCKET was removed above, so without devices the library never sees a socket from the
    // outer environment.
    if (m_options.devices)
        env.insert(QStringLiteral("HIDSIM_SOCKET"), m_devices.socketPath());
    // Never the real service: a closed local port when the stand-in is not asked for.
    env.insert(QStringLiteral("HALVARUNE_SERVICE_HOST"),
               m_options.cloud ? m_cloud.base() : QStringLiteral("http://127.0.0.1:9"));
    return true;
}

void AppSession::releaseInstanceSegment()
{
    // A program that was killed (as every one still running at the end of a test is) leaves its
    // single-instance segment behind, and the key file it is known by goes with this home. The key
    // comes from the file's inode, which the file system hands out again: a later run anywhere on the
    // machine could draw the same key and find the segment. The last one to detach removes it.
    const QDir tmp(m_home.path() + QStringLiteral("/tmp"));
    // Each matching file name, as its full path, is the native key of one segment. Attaching and
    // then detaching drops this process's hold on it.
    for (const QString &file : tmp.entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files)) {
        QSharedMemory segment;
        segment.setNativeKey(tmp.filePath(file));
        if (segment.attach())
            segment.detach();
    }
}

QString AppSession::home() const
{
    return m_home.path();
}

bool AppSession::start(const QStringList &arguments)
{
    // A second start while one runs is refused, so the handle to the running process is never
    // lost.
    if (isRunning()) {
        qWarning("AppSession: the program is running already");
        return false;
    }
    // The previous run's remaining output is read first so that it is archived whole. When that
    // run printed anything and devices are emulated, the emulator's device list is printed
    // alongside.
    readOutput();
    if (!m_output.isEmpty())
        if (m_options.devices)
            qInfo().noquote() << "emulated devices:\n" +
                                     m_devices.command(QStringLiteral("list")).join(QLatin1Char('\n'));
    m_earlierOutput.append(m_output);
    m_output.clear();
    m_process.setProcessEnvironment(m_environment);
    // Merged channels put standard error into the same stream that readAll() takes, which is what
    // output() promises.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    testservers::endWithTest(m_process);
    // Options::program replaces the built program when it is set.
    m_process.start(m_options.program.isEmpty() ? QStringLiteral(HALVARUNE_APP) : m_options.program,
                    arguments);
    if (!m_process.waitForStarted(kWait)) {
        qWarning().noquote() << "AppSession: cannot start the program:" << m_process.errorString();
        return false;
    }
    return true;
}

bool AppSession::quit(int timeout)
{
    if (!isRunning())
        return true;
    // If several windows have the main window's size, the last one listed is closed. With none
    // shown, SIGTERM goes to the process instead.
    xcb_window_t shown = XCB_WINDOW_NONE;
    for (xcb_window_t window : windows()) {
        if (m_x.geometry(window).size() == kMainWindowSize)
            shown = window;
    }
    if (shown != XCB_WINDOW_NONE)
        m_x.requestClose(shown);
    else
        sendSignal(SIGTERM);
    // A failed wait falls back to kill(), and false reports the slow exit.
    if (waitForExit(timeout))
        return true;
    qWarning("AppSession: the program did not end within %d ms; killed", timeout);
    kill();
    return false;
}

bool AppSession::restart(const QStringList &arguments)
{
    // quit()'s result is ignored: a program that had to be killed still allows a new start.
    quit();
    return start(arguments);
}

void AppSession::sendSignal(int signal)
{
    // The guard matters because processId() is 0 when no process runs, and kill(0, ...) would
    // signal the test's own process group.
    if (isRunning())
        ::kill(pid_t(m_process.processId()), signal);
}

void AppSession::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waiting lets the exit status settle, and readOutput() then collects the last lines.
    m_process.waitForFinished(kWait);
    readOutput();
}

bool AppSession::waitForExit(int timeout)
{
    // A program that has already ended counts as ended without waiting. Output is collected either
    // way.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeout);
    readOutput();
    return ended;
}

bool AppSession::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 AppSession::pid() const
{
    return m_process.processId();
}

int AppSession::exitCode() const
{
    return m_process.exitCode();
}

QProcess::ExitStatus AppSession::exitStatus() const
{
    return m_process.exitStatus();
}

void AppSession::readOutput()
{
    // A process that was never started or is already closed is not read.
    if (m_process.isOpen())
        m_output += m_process.readAll();
}

QByteArray AppSession::output()
{
    readOutput();
    return m_output;
}

bool AppSession::waitForOutput(const QByteArray &text, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    // Polls in 50 ms steps. A passed deadline or an ended program gets one last check, so text
    // printed just before the exit still counts.
    while (!output().contains(text)) {
        if (deadline.hasExpired() || !isRunning())
            return output().contains(text);
        m_process.waitForReadyRead(50);
    }
    return true;
}

int AppSession::count(const QByteArray &text)
{
    return int(output().count(text));
}

QList<xcb_window_t> AppSession::windows()
{
    // An ended run returns no windows, so its old pid is never looked up.
    return isRunning() ? m_x.viewableWindowsOf(pid()) : QList<xcb_window_t>();
}

xcb_window_t AppSession::waitForWindow(const QSize &size, int timeout)
{
    xcb_window_t found = XCB_WINDOW_NONE;
    waitFor(
        [&] {
            for (xcb_window_t window : windows()) {
                if (m_x.geometry(window).size() == size) {
                    found = window;
                    return true;
                }
            }
            // The wait also ends once the program has exited. A crash then returns XCB_WINDOW_NONE
            // at once instead of after the whole time-out.
            return !isRunning();
        },
        timeout);
    return found;
}

bool AppSession::waitUntilHidden(xcb_window_t window, int timeout)
{
    return waitFor([&] { return !m_x.isViewable(window); }, timeout);
}

QRect AppSession::geometry(xcb_window_t window)
{
    // The window's origin mapped to root coordinates gives the position; the size comes from its
    // own geometry.
    return QRect(m_x.toRoot(window, QPoint(0, 0)), m_x.geometry(window).size());
}

QString AppSession::settingsPath() const
{
    return m_home.path() + QStringLiteral("/data/Halvarune/Halvarune.ini");
}

QVariant AppSession::setting(const QString &key)
{
    // Read from a copy of its own each time: this process keeps a cache per settings file name.
    const QString copy = QStringLiteral("%1/settings-copy-%2.ini").arg(m_home.path()).arg(++m_settingsCopies);
    // Without a settings file this returns an invalid QVariant, the same as an absent key.
    if (!QFile::copy(settingsPath(), copy))
        return {};
    QVariant value;
    {
        // The inner scope closes the QSettings before its copy is removed.
        QSettings file(copy, QSettings::IniFormat);
        value = file.value(key);
    }
    QFile::remove(copy);
    return value;
}

void AppSession::setSetting(const QString &key, const QVariant &value)
{
    // Creates the folder below data first. sync() puts the value on disk before the program starts
    // and reads it.
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QSettings file(settingsPath(), QSettings::IniFormat);
    file.setValue(key, value);
    file.sync();
}

// Writes two values: the platform flags turnOnDev and turnOffDev, then the whole
// deviceList/devices map. Example: {"demo-1": "/p"} gives {"demo-1": {usbPath "/p", uuid "demo-1",
// kvStorage, nameUpgrade, switch all true}}.
void AppSession::storeSwitchedOnDevices(const QMap<QString, QString> &pathsByUuid)
{
    setSetting(QStringLiteral("platform/devices"),
               QVariantMap{{"platform", QVariantMap{{"turnOnDev", true}, {"turnOffDev", true}}}});
    QVariantMap records;
    for (auto it = pathsByUuid.cbegin(); it != pathsByUuid.cend(); ++it) {
        records.insert(it.key(), QVariantMap{{"usbPath", it.value()},
                                             {"uuid", it.key()},
                                             {"kvStorage", true},
                                             {"nameUpgrade", true},
                                             {"switch", true}});
    }
    setSetting(QStringLiteral("deviceList/devices"), records);
}

QString AppSession::shotFolder()
{
    return QStringLiteral(HALVARUNE_SCREENSHOT_OUTPUT);
}

QString AppSession::referenceFolder()
{
    return QStringLiteral(HALVARUNE_SCREENSHOT_REFERENCES);
}

QImage AppSession::shot(xcb_window_t window, const QString &name, const QList<QRect> &ignored)
{
    // The ignored rectangles are painted black on a copy, so an animation inside them never
    // restarts the settling count. The image saved and returned stays unpainted.
    const auto withoutIgnored = [&ignored](QImage image) {
        QPainter painter(&image);
        for (const QRect &rect : ignored)
            painter.fillRect(rect, Qt::black);
        return image;
    };
    // Until its first frame a new window shows what lay beneath it, which on a loaded machine can keep
    // still for longer than the settling time.
    const QByteArray frameMark = "frame-trace 0x" + QByteArray::number(window, 16) + '\n';
    if (!waitForOutput(frameMark)) {
        qWarning().noquote() << "AppSession: the window drew no frame for the shot" << name;
        return QImage();
    }
    QImage image = m_x.grab(window);
    QImage steady = withoutIgnored(image);
    QElapsedTimer settled;
    settled.start();
    const QDeadlineTimer deadline(kWait);
    // This deadline starts after the frame wait, so one shot can take up to twice kWait.
    while (settled.elapsed() < kShotSettledMs && !deadline.hasExpired()) {
        QTest::qWait(kShotPollMs);
        image = m_x.grab(window);
        QImage next = withoutIgnored(image);
        if (next != steady) {
            steady = next;
            settled.restart();
        }
    }
    if (deadline.hasExpired())
        qWarning().noquote() << "AppSession: window still changing when shot" << name;
    QDir().mkpath(shotFolder());
    // A null grab is returned but not saved.
    if (!image.isNull())
        image.save(shotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QString AppSession::compareShot(xcb_window_t window, const QString &name, const QList<QRect> &ignored)
{
    // The name becomes part of file names, so anything outside these characters is rejected before
    // any grab.
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(name).hasMatch())
        return QStringLiteral("screenshot name \"%1\": letters, digits, '-' and '_' only").arg(name);
    // Without the fonts the catalogues need, every shot with their texts differs: say why instead.
    static const QString fontProblem = CatalogueFonts::problem(QStringLiteral(HALVARUNE_CATALOGUES));
    if (!fontProblem.isEmpty())
        return QStringLiteral("screenshot \"%1\" not compared: %2").arg(name, fontProblem);
    const QImage image = shot(window, name, ignored);
    if (image.isNull())
        return QStringLiteral("screenshot \"%1\": the window drew no frame or could not be grabbed")
            .arg(name);
    const QString reference = referenceFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // In write mode nothing is compared: the fresh shot becomes the reference and the check
    // passes.
    if (writeMode()) {
        QDir().mkpath(referenceFolder());
        if (!image.save(reference))
            return QStringLiteral("cannot write ") + reference;
        qInfo().noquote() << "wrote" << reference;
        return {};
    }
    const QImage expected(reference);
    // A missing reference is a failure, never a silent pass.
    if (expected.isNull()) {
        return QStringLiteral("screenshot \"%1\" has no reference %2; run scripts/screenshots to write it, "
                              "then look at it before committing")
            .arg(name, reference);
    }
    const ScreenshotCompare::Result result = ScreenshotCompare::compare(image, expected, ignored);
    if (result.matches)
        return {};
    const QString base = shotFolder() + QLatin1Char('/') + name;
    // The differences picture is written only when the comparison produced one.
    if (!result.diff.isNull())
        result.diff.save(base + QStringLiteral(".diff.png"));
    return QStringLiteral(
               "screenshot \"%1\" differs from %2: %3. Fresh shot %4.png, differences %4.diff.png; "
               "if the change is intended, renew the references with scripts/screenshots")
        .arg(name, reference, result.summary, base);
}

// Checks before the first wait, so a condition that already holds costs nothing. After the
// deadline, one final check decides. QTest::qWait keeps events processed between checks.
bool AppSession::waitFor(const std::function<bool()> &condition, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QTest::qWait(50);
    }
    return true;
}
