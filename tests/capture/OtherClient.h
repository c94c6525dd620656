#pragma once

// Another client of the tests' X server (on DISPLAY), doing what any client may: showing windows and
// freeing resources, its own or another client's.

#include <QList>
#include <QRect>
#include <QRgba64>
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

    // The RENDER pictures that other connections of this process hold and that are drawn on a pixmap, not
    // a window (X-Resource extension).
    QList<quint32> picturesOnPixmapsOfThisProcess();
    // Whether the server took the request (any client may free any picture).
    bool freePicture(quint32 picture);

private:
    bool sync();

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_masks[3] = {};
};
