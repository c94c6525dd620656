#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace TerminationSignals {
namespace {

struct Taken
{
    int signal;
    const char *name;
};
const Taken taken[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// A quit still under way this long after its signal is taken to hang.
constexpr std::int64_t kHangingAfterMs = 5000;

// The signals held back: the three, less those the program was started with blocked or ignored.
sigset_t held;

// The first signal's number goes into this pipe; the event loop reads it.
int pipeEnds[2] = {-1, -1};

// Set once the event loop reads the pipe. Until then there is no orderly quit to ask for, and
// nothing has been switched on that a quit would switch off: a signal ends the program at once.
std::atomic<bool> quitReady{false};

// Whether the program set SIGPIPE's ignoring itself (and so gives child processes the default back).
bool pipeSignalIgnored = false;

std::int64_t monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The signal ends the program as if it had never been taken: on this thread, which takes it now.
void endAsByDefault(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
}

// For the rest of the run, on a thread of its own: the one place the signals are taken.
void takeSignals()
{
    ::pthread_setname_np(::pthread_self(), "quit signals");
    int first = 0;
    std::int64_t firstAt = 0;
    for (;;) {
        const int signal = ::sigwaitinfo(&held, nullptr);
        if (signal <= 0)
            continue;
        const std::int64_t now = monotonicMs();
        if (!quitReady.load(std::memory_order_acquire)) {
            endAsByDefault(signal);
        } else if (first == 0) {
            first = signal;
            firstAt = now;
            const unsigned char number = static_cast<unsigned char>(signal);
            [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
        } else if (signal == SIGINT || now - firstAt > kHangingAfterMs) {
            // Ctrl+C again, or a quit that hangs.
            endAsByDefault(signal);
        }
    }
}

const char *nameOf(int signal)
{
    for (const Taken &t : taken)
        if (t.signal == signal)
            return t.name;
    return "a signal";
}

} // namespace

void holdBack()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    sigemptyset(&held);
    for (const Taken &t : taken) {
        struct sigaction action = {};
        if (sigismember(&before, t.signal) ||
            (::sigaction(t.signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN))
            continue;
        sigaddset(&held, t.signal);
    }
    // A write to a pipe whose reader has gone (a log line on a closed terminal pipe) would end the
    // program on the spot, devices left on; the write's error is enough.
    struct sigaction pipeAction = {};
    if (::sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_DFL &&
        !sigismember(&before, SIGPIPE)) {
        pipeAction.sa_handler = SIG_IGN;
        pipeSignalIgnored = ::sigaction(SIGPIPE, &pipeAction, nullptr) == 0;
    }
    if (sigisemptyset(&held))
        return;
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
    // Threads of libraries fork helpers too (Qt's detached processes, D-Bus starting a session bus).
    ::pthread_atfork(nullptr, nullptr, releaseHeld);
    try {
        // Started from this thread, it holds the signals back too, as sigwaitinfo() wants. Taken from
        // now on: a start that hangs (a display that never answers) still ends on Ctrl+C.
        std::thread(takeSignals).detach();
    } catch (const std::system_error &error) {
        qWarning().noquote() << "termination signals not taken:" << error.what();
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        sigemptyset(&held);
    }
}

bool quitOnTermination()
{
    if (pipeEnds[0] >= 0)
        return true;
    if (sigisemptyset(&held))
        return false;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "termination signals end the program at once:" << std::strerror(errno);
        return false;
    }
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        if (::read(pipeEnds[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        qInfo().noquote() << "quit on" << nameOf(number);
        QCoreApplication::exit(0);
    });
    quitReady.store(true, std::memory_order_release);
    return true;
}

void releaseHeld()
{
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    if (pipeSignalIgnored) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    }
}

} // namespace TerminationSignals
