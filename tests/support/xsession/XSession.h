#pragma once

#include "testservers.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <X11/keysym.h>
#include <xcb/xcb.h>

// A private X server (Xvfb on a display number of its own, killed with the test process) and a
// connection to look at the windows that programs open on it and to give them input.
//
// Input goes through the XTEST extension: the server takes it for the core pointer and keyboard, so
// it reaches whichever window is under the pointer or holds the focus, with the enter, motion, grab
// and focus handling a user's input gets. Every input call returns once the server has processed
// the event, after a short pause in which this process's event loop runs, so that a program sees a
// press, each move and a release as separate events rather than one compressed motion.
class XSession
{
public:
    explicit XSession(const QSize &screen = QSize(1280, 800));
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    bool start(QString *error);
    QString display() const { return m_display; }
    // Lays RandR monitors over the screen (testservers::XvfbServer::setMonitors).
    bool setMonitors(const QString &layout, QString *error) { return m_server.setMonitors(layout, error); }
    // What a desktop announces as the area that its panels leave free for windows (_NET_WORKAREA).
    void setWorkArea(const QRect &area);
    xcb_window_t root() const;

    // Top-level windows whose owner process is `pid`, and of those the mapped ones.
    QList<xcb_window_t> windowsOf(qint64 pid);
    QList<xcb_window_t> viewableWindowsOf(qint64 pid);
    // Position relative to the parent (the screen for a top-level window) and size.
    QRect geometry(xcb_window_t window);
    // A point inside `window` in screen coordinates, wherever the window is nested.
    QPoint toRoot(xcb_window_t window, const QPoint &local);
    xcb_window_t inputFocus();
    // Mapped top-level windows, lowest first.
    QList<xcb_window_t> stackingOrder();
    QImage grab(xcb_window_t window);
    // Only `area` of the window, in its own coordinates: a small area is a cheap request to the server.
    QImage grab(xcb_window_t window, const QRect &area);
    // Minimum and maximum size that the window asks the window manager for.
    bool sizeHints(xcb_window_t window, QSize *minimum, QSize *maximum);
    // Whether the window asks for no window-manager decorations (Motif hints).
    bool undecorated(xcb_window_t window);
    // A plain mapped window of our own, so that "raised" means something.
    xcb_window_t createCover(const QRect &rect);
    // What a window manager's close button sends.
    void requestClose(xcb_window_t window);
    // Claims the notification-area selection, as a panel with an XEmbed tray does (its 64 x 32 tray
    // lies at the bottom right of the screen, or with its top left corner at `at`), and embeds an icon
    // window into it the way such a tray does on a dock request, 4 px in from the tray's top left.
    void becomeTrayOwner();
    void becomeTrayOwner(const QPoint &at);
    void embedInTray(xcb_window_t icon);
    // Waits for the icon window (22 x 22) of the program `pid`, docks it and waits until it is shown;
    // XCB_WINDOW_NONE when that does not happen within the time-out.
    xcb_window_t dockTrayIcon(qint64 pid, int timeout);
    bool isViewable(xcb_window_t window);

    // Pointer input at screen coordinates; buttons 1 (left), 2 (middle), 3 (right).
    void movePointer(const QPoint &position);
    QPoint pointer();
    void pressButton(int button);
    void releaseButton(int button);
    void click(const QPoint &position, int button = 1);
    void doubleClick(const QPoint &position, int button = 1);
    // Press at `from`, `steps` moves along the line to `to`, release there.
    void drag(const QPoint &from, const QPoint &to, int button = 1, int steps = 8);
    // The same inside a window, in its own coordinates.
    void click(xcb_window_t window, const QPoint &local, int button = 1);
    void doubleClick(xcb_window_t window, const QPoint &local, int button = 1);
    void drag(xcb_window_t window, const QPoint &from, const QPoint &to, int button = 1, int steps = 8);

    // Keyboard input by keysym (XK_Return, XK_Escape, XK_KP_Enter, XK_BackSpace, XK_a, XK_A, ...). A keysym
    // on a shifted level is sent with Shift held; one that the keymap lacks gets a spare key code mapped to
    // it first. Modifiers are held with pressKey().
    void pressKey(quint32 keysym);
    void releaseKey(quint32 keysym);
    void tapKey(quint32 keysym);
    // Each character as its key: '\n' as Return, any other Unicode character as its keysym.
    void typeText(const QString &text);

private:
    struct Key
    {
        xcb_keycode_t code = 0;
        bool shifted = false;
    };
    xcb_atom_t atom(const char *name);
    void sync();
    void fakeInput(uint8_t type, uint8_t detail, const QPoint &position = {});
    Key keyFor(quint32 keysym);
    void sendKey(uint8_t type, quint32 keysym);

    QSize m_screenSize;
    testservers::XvfbServer m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    xcb_window_t m_tray = 0;
    // Spare key codes taken for keysyms the keymap lacked, handed out in turn: a program that reads
    // the keymap late still finds the mapping of a key pressed a little earlier.
    QList<xcb_keycode_t> m_spareKeys;
    int m_nextSpare = 0;
};
