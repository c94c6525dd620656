// A display server that stops answering (SIGSTOP on a private Xvfb) while the screen is being captured:
// the capture coordinator can still be destroyed at once, and capture picks up again once the server
// goes on. The application itself runs on the offscreen platform, so only the grabber talks to the server.

#include "AudioVideoSync.h"
#include "ScreenGrabber.h"
#include "testservers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString kDevice = QStringLiteral("/dev/hidsim-stall");
// Three LEDs fed by zones 1, 5 and 9.
const QString kConfig = QStringLiteral("0a0003010509");
const char *const kExitLog = "ScreenCaptureThread 安全退出，永不卡死";

// The process state letter of /proc/<pid>/stat: 'T' once a stop signal has taken effect.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end >= 0 && end + 2 < text.size() ? text.at(end + 2) : '?';
}

// A private server for one test; continued before it is stopped, so that it can end.
class Server
{
public:
    bool start()
    {
        QString error;
        if (!m_xvfb.start(&error)) {
            qWarning().noquote() << error;
            return false;
        }
        return true;
    }
    ~Server() { ::kill(m_xvfb.pid(), SIGCONT); }

    bool freeze()
    {
        ::kill(m_xvfb.pid(), SIGSTOP);
        return QTest::qWaitFor([this] { return processState(m_xvfb.pid()) == 'T'; }, 5000);
    }
    void thaw() { ::kill(m_xvfb.pid(), SIGCONT); }

private:
    testservers::XvfbServer m_xvfb{QStringLiteral("1280x720x24")};
};

bool grabsGoOn(int timeout = 10000)
{
    const quint64 before = ScreenGrabber::grabbedFrames();
    return QTest::qWaitFor([before] { return ScreenGrabber::grabbedFrames() > before + 2; }, timeout);
}

} // namespace

class tst_ScreenStall final : public QObject
{
    Q_OBJECT
private slots:
    void destroyWhileTheServerIsStopped_data();
    void destroyWhileTheServerIsStopped();
    void captureGoesOnWhenTheServerDoes();
};

void tst_ScreenStall::destroyWhileTheServerIsStopped_data()
{
    QTest::addColumn<bool>("grabbing");
    // A grab waits on the stopped server, or the connection to it is still being made.
    QTest::newRow("stopped while grabbing") << true;
    QTest::newRow("stopped before capture starts") << false;
}

void tst_ScreenStall::destroyWhileTheServerIsStopped()
{
    QFETCH(bool, grabbing);
    Server server;
    QVERIFY(server.start());
    QObject parent;
    auto *sync = new AudioVideoSync(&parent);
    if (grabbing) {
        sync->startCaptureVideo(kDevice, kConfig);
        QVERIFY(grabsGoOn());
    }
    QVERIFY(server.freeze());
    if (!grabbing)
        sync->startCaptureVideo(kDevice, kConfig);
    // Time for the capture thread's 80 ms switch to act and for a request to be left waiting.
    QTest::qWait(400);

    // The capture thread ends by itself, well within the 2000 ms the coordinator waits for it (past that
    // the thread object would be destroyed while running, which aborts the program).
    QTest::ignoreMessage(QtDebugMsg, kExitLog);
    QElapsedTimer clock;
    clock.start();
    delete sync;
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
}

// A wait on a server that does not answer is given up after a while (and said so once); capture comes
// back by itself when the server answers again.
void tst_ScreenStall::captureGoesOnWhenTheServerDoes()
{
    Server server;
    QVERIFY(server.start());
    QObject parent;
    auto *sync = new AudioVideoSync(&parent);
    QSignalSpy fps(sync, &AudioVideoSync::videoFPS);
    sync->startCaptureVideo(kDevice, kConfig);
    QVERIFY(grabsGoOn());

    QTest::ignoreMessage(QtWarningMsg, "ScreenGrabber: the X server does not answer");
    QVERIFY(server.freeze());
    const quint64 frozen = ScreenGrabber::grabbedFrames();
    QTest::qWait(5000);
    // At most the grab that was already answered when the server stopped.
    QVERIFY(ScreenGrabber::grabbedFrames() <= frozen + 1);

    server.thaw();
    QVERIFY(grabsGoOn(15000));
    const qsizetype figures = fps.count();
    QTRY_VERIFY_WITH_TIMEOUT(fps.count() > figures && fps.last().at(0).toInt() > 0, 10000);

    QTest::ignoreMessage(QtDebugMsg, kExitLog);
    delete sync;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tst_ScreenStall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenstall.moc"
