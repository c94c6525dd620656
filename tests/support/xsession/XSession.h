#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

// A private X server (Xvfb on a display number of its own) and a connection to look at the windows
// that programs open on it.
class XSession
{
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool start(QString *error);
    QString display() const { return m_display; }

    // Top-level windows whose owner process is `pid`, and of those the mapped ones.
    QList<xcb_window_t> windowsOf(qint64 pid);
    QList<xcb_window_t> viewableWindowsOf(qint64 pid);
    QRect geometry(xcb_window_t window);
    xcb_window_t inputFocus();
    // Mapped top-level windows, lowest first.
    QList<xcb_window_t> stackingOrder();
    QImage grab(xcb_window_t window);
    // Minimum and maximum size that the window asks the window manager for.
    bool sizeHints(xcb_window_t window, QSize *minimum, QSize *maximum);
    // Whether the window asks for no window-manager decorations (Motif hints).
    bool undecorated(xcb_window_t window);
    // A plain mapped window of our own, so that "raised" means something.
    xcb_window_t createCover(const QRect &rect);
    // What a window manager's close button sends.
    void requestClose(xcb_window_t window);
    // Claims the notification-area selection, as a panel with an XEmbed tray does, and embeds an icon
    // window into it the way such a tray does on a dock request.
    void becomeTrayOwner();
    void embedInTray(xcb_window_t icon);
    bool isViewable(xcb_window_t window);
    // A left click at (x, y) inside `window`.
    void click(xcb_window_t window, int x, int y);

private:
    xcb_atom_t atom(const char *name);

    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    xcb_window_t m_tray = 0;
};
