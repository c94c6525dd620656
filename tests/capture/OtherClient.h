#pragma once

// Another client of the tests' X server (on DISPLAY), doing what any client may: showing windows and
// freeing resources, its own or another client's.

#include <QList>
#include <QRect>
#include <QRgba64>
#include <QSize>
#include <QString>
#include <QtGlobal>

struct xcb_connection_t;

class OtherClient
{
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    bool isOpen() const { return m_connection != nullptr; }

    // The root visual's pixel value of a colour given at 16 bits a component: each component keeps as
    // many of its top bits as the visual has for it.
    quint32 pixelOf(QRgba64 color) const;
    // A window over everything else that the server itself fills with one pixel value, now and at every
    // exposure. Returns its id, 0 on failure.
    quint32 showPixel(const QRect &area, quint32 pixel);
    void destroyWindow(quint32 window);

    struct Resource
    {
        quint32 id = 0;
        // The server's name of its type: "PIXMAP", "PICTURE", ...
        QString type;
    };
    // The resources of each other connection of this process (X-Resource extension), in the order of their
    // ids: the order a client made them in, as XCB hands ids out.
    QList<QList<Resource>> resourcesOfThisProcess();
    // Whether the server took the request (any client may free any picture or pixmap).
    bool freePicture(quint32 picture);
    bool freePixmap(quint32 pixmap);

    // Changes the screen's size through RandR, as `xrandr --fb` does: where the output has a mode of that
    // size it shows it, else the output is switched off (Xvfb's one mode is its starting size, so a smaller
    // screen has no monitor, and it can grow no larger).
    bool setScreenSize(QSize size);
    // Tells every client that watches the root window that the screen has this size, with a ConfigureNotify
    // of this client's own (SendEvent), which the screen's size does not follow.
    bool tellScreenSize(QSize size);
    // While the server is held, it takes requests from this client alone; the others' wait.
    bool holdServer();
    bool releaseServer();

private:
    bool sync();

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_masks[3] = {};
};
