/*
 * Works out, before Qt starts, whether the chosen platform can reach a display server, by making a
 * real XCB connection or connecting to the Wayland socket. missing takes the platform and display
 * from the command line, falling back to the environment, and tries each named platform in turn.
 * Only when none is reached does it build the message, naming DISPLAY and WAYLAND_DISPLAY.
 */
#include "GraphicalSession.h"

#include <QByteArray>
#include <QList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace GraphicalSession {
namespace {

// The value of a Qt option such as -platform or -display (also written with two dashes), or null.
QByteArray option(int argc, char **argv, const char *name)
{
    // The loop stops one short of argc because the option needs a following value, so a trailing
    // "-platform" is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        // One or two leading dashes are both skipped, so "--display :1" matches just as "-display
        // :1" does.
        arg += arg[1] == '-' ? 2 : 1;
        if (std::strcmp(arg, name) == 0)
            return QByteArray(argv[i + 1]);
    }
    return {};
}

bool xReachable(const QByteArray &display)
{
    if (display.isEmpty())
        return false;
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    // The error flag, not the pointer, tells whether the connect worked, and the connection is
    // freed either way.
    const bool reachable = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return reachable;
}

bool waylandReachable(QByteArray name)
{
    // An empty name is tried as wayland-0. A relative name is looked for under XDG_RUNTIME_DIR,
    // and without that folder it counts as unreachable.
    if (name.isEmpty())
        name = "wayland-0";
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        name = runtime + '/' + name;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path that cannot fit in sun_path with its terminating zero is treated as unreachable
    // rather than truncated.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

QString shown(const QByteArray &variable)
{
    const QByteArray value = qgetenv(variable.constData());
    return QString::fromLatin1(variable) + '=' +
           (value.isEmpty() ? QStringLiteral("(unset)") : QString::fromLocal8Bit(value));
}

} // namespace

QString missing(int argc, char **argv)
{
    QByteArray platforms = option(argc, argv, "platform");
    if (platforms.isNull())
        platforms = qgetenv("QT_QPA_PLATFORM");
    QByteArray display = option(argc, argv, "display");
    if (display.isNull())
        display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");

    if (platforms.isEmpty()) {
        // Qt's own choice: X11, or Wayland where the session names one.
        if (xReachable(display) || (!wayland.isEmpty() && waylandReachable(wayland)))
            return {};
    } else {
        // Entries split on ';' are tried in order, with anything after ':' dropped. For example,
        // "wayland-egl:opt;xcb" tries Wayland first, then X11.
        for (const QByteArray &entry : platforms.split(';')) {
            const QByteArray name = entry.split(':').first();
            if (name == "xcb") {
                if (xReachable(display))
                    return {};
            } else if (name.startsWith("wayland")) {
                if (waylandReachable(wayland))
                    return {};
            } else {
                return {}; // offscreen, vnc, eglfs...: a platform that needs no display server of ours
            }
        }
    }
    return QStringLiteral(
               "Halvarune needs a graphical session, but no X11 or Wayland display could be reached "
               "(%1, %2).")
        .arg(shown("DISPLAY"), shown("WAYLAND_DISPLAY"));
}

} // namespace GraphicalSession
