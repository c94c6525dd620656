#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TerminationSignals {
namespace {

struct Taken
{
    int signal;
    const char *name;
};
const Taken taken[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// The handler only writes the signal's number into this pipe; the event loop reads it.
int pipeEnds[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

const char *nameOf(int signal)
{
    for (const Taken &t : taken)
        if (t.signal == signal)
            return t.name;
    return "a signal";
}

} // namespace

bool quitOnTermination()
{
    if (pipeEnds[0] >= 0)
        return true;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "termination signals not taken:" << std::strerror(errno);
        return false;
    }
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        unsigned char first = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            if (first == 0)
                first = number;
        }
        if (first == 0)
            return;
        // The first one quits; the quit is under way for any that follow.
        notifier->setEnabled(false);
        qInfo().noquote() << "quit on" << nameOf(first);
        QCoreApplication::exit(0);
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const Taken &t : taken) {
        struct sigaction before = {};
        if (::sigaction(t.signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(t.signal, &action, nullptr);
    }
    return true;
}

} // namespace TerminationSignals
