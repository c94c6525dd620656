#include "ScreenGrabber.h"

#include <QDebug>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QVideoFrameFormat>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::atomic<quint64> g_grabbedFrames{0};

int lowestBit(quint32 mask)
{
    int bit = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++bit;
    }
    return bit;
}

int bitCount(quint32 mask)
{
    int bits = 0;
    for (; mask; mask &= mask - 1)
        ++bits;
    return bits;
}

// How the server lays out the pixels of the root window, and how each becomes blue, green, red, x.
struct PixelLayout
{
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool msbFirst = false;
    quint32 mask[3] = {}; // red, green, blue
    int shift[3] = {};
    quint32 maximum[3] = {};

    bool isBgrx() const
    {
        return bitsPerPixel == 32 && !msbFirst && mask[0] == 0xff0000u && mask[1] == 0xff00u &&
               mask[2] == 0xffu;
    }

    int bytesPerLine(int width) const
    {
        const int bits = width * bitsPerPixel;
        return (bits + scanlinePad - 1) / scanlinePad * scanlinePad / 8;
    }

    void toBgrx(const uchar *src, int srcStride, uchar *dst, int dstStride, int width, int height) const
    {
        if (isBgrx()) {
            for (int y = 0; y < height; ++y)
                std::memcpy(dst + qsizetype(y) * dstStride, src + qsizetype(y) * srcStride,
                            size_t(width) * 4);
            return;
        }
        const int bytes = bitsPerPixel / 8;
        for (int y = 0; y < height; ++y) {
            const uchar *s = src + qsizetype(y) * srcStride;
            uchar *o = dst + qsizetype(y) * dstStride;
            for (int x = 0; x < width; ++x, s += bytes, o += 4) {
                quint32 pixel = 0;
                for (int b = 0; b < bytes; ++b)
                    pixel = msbFirst ? (pixel << 8) | s[b] : pixel | (quint32(s[b]) << (8 * b));
                uchar rgb[3];
                for (int c = 0; c < 3; ++c) {
                    const quint32 v = (pixel & mask[c]) >> shift[c];
                    rgb[c] = maximum[c] == 255 ? uchar(v) : uchar((v * 255 + maximum[c] / 2) / maximum[c]);
                }
                o[0] = rgb[2];
                o[1] = rgb[1];
                o[2] = rgb[0];
                o[3] = 0xff;
            }
        }
    }
};

// One connection to the X server with one shared-memory segment that every grab reuses.
class XDisplay
{
public:
    ~XDisplay() { close(); }

    bool isOpen() const { return m_conn != nullptr; }

    bool open(QString *error)
    {
        int screenNumber = 0;
        m_conn = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_conn)) {
            *error = QStringLiteral("cannot connect to the X server");
            close();
            return false;
        }
        const xcb_setup_t *setup = xcb_get_setup(m_conn);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            *error = QStringLiteral("no X screen %1").arg(screenNumber);
            close();
            return false;
        }
        const xcb_screen_t *screen = it.data;
        m_root = screen->root;
        m_rootRect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        if (!readLayout(setup, screen)) {
            *error = QStringLiteral("unsupported pixel layout of depth %1").arg(screen->root_depth);
            close();
            return false;
        }
        const xcb_query_extension_reply_t *shm = xcb_get_extension_data(m_conn, &xcb_shm_id);
        m_useShm = shm && shm->present;
        return true;
    }

    void close()
    {
        releaseSegment();
        if (m_conn)
            xcb_disconnect(m_conn);
        m_conn = nullptr;
    }

    QVideoFrame grab(const QRect &wanted, QString *error)
    {
        const QRect area = wanted.isValid() ? wanted & m_rootRect : m_rootRect;
        if (area.isEmpty()) {
            *error = QStringLiteral("screen area outside the display");
            return {};
        }
        const int stride = m_layout.bytesPerLine(area.width());
        const size_t size = size_t(stride) * size_t(area.height());

        const uchar *pixels = nullptr;
        xcb_get_image_reply_t *plain = nullptr;
        if (m_useShm && ensureSegment(size)) {
            xcb_generic_error_t *xerror = nullptr;
            xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
                m_conn,
                xcb_shm_get_image(m_conn, m_root, area.x(), area.y(), area.width(), area.height(), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                &xerror);
            const bool ok = reply && !xerror;
            std::free(reply);
            std::free(xerror);
            if (!ok)
                return failed(error, "the shared-memory grab failed");
            pixels = m_shmAddress;
        } else {
            xcb_generic_error_t *xerror = nullptr;
            plain = xcb_get_image_reply(m_conn,
                                        xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, area.x(),
                                                      area.y(), area.width(), area.height(), ~0u),
                                        &xerror);
            std::free(xerror);
            if (!plain || size_t(xcb_get_image_data_length(plain)) < size) {
                std::free(plain);
                return failed(error, "the grab failed");
            }
            pixels = xcb_get_image_data(plain);
        }

        QVideoFrame frame(QVideoFrameFormat(area.size(), QVideoFrameFormat::Format_BGRX8888));
        if (frame.map(QVideoFrame::WriteOnly)) {
            m_layout.toBgrx(pixels, stride, frame.bits(0), frame.bytesPerLine(0), area.width(),
                            area.height());
            frame.unmap();
        } else {
            frame = QVideoFrame();
            *error = QStringLiteral("no memory for a frame of %1x%2").arg(area.width()).arg(area.height());
        }
        std::free(plain);
        return frame;
    }

private:
    QVideoFrame failed(QString *error, const char *what)
    {
        *error = QString::fromLatin1(what);
        if (xcb_connection_has_error(m_conn)) {
            *error += QStringLiteral(": the X connection is lost");
            close();
        }
        return {};
    }

    bool readLayout(const xcb_setup_t *setup, const xcb_screen_t *screen)
    {
        m_layout = PixelLayout();
        m_layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == screen->root_depth) {
                m_layout.bitsPerPixel = it.data->bits_per_pixel;
                m_layout.scanlinePad = it.data->scanline_pad;
            }
        }
        const xcb_visualtype_t *visual = nullptr;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual) {
                    visual = v.data;
                    break;
                }
            }
        }
        if (!visual || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                        visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
            return false;
        const int bpp = m_layout.bitsPerPixel;
        if ((bpp != 16 && bpp != 24 && bpp != 32) || m_layout.scanlinePad < 8)
            return false;
        const quint32 masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
        for (int c = 0; c < 3; ++c) {
            const int bits = bitCount(masks[c]);
            if (bits < 1 || bits > 8)
                return false;
            m_layout.mask[c] = masks[c];
            m_layout.shift[c] = lowestBit(masks[c]);
            m_layout.maximum[c] = (1u << bits) - 1;
        }
        return true;
    }

    bool ensureSegment(size_t size)
    {
        if (m_shmAddress && m_shmSize >= size)
            return true;
        releaseSegment();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return noShm();
        void *address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return noShm();
        }
        const xcb_shm_seg_t segment = xcb_generate_id(m_conn);
        xcb_generic_error_t *xerror =
            xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, segment, uint32_t(id), 0));
        // Marked for removal at once: the segment then goes away with the last process attached to it.
        shmctl(id, IPC_RMID, nullptr);
        if (xerror) {
            std::free(xerror);
            shmdt(address);
            return noShm();
        }
        m_segment = segment;
        m_shmAddress = static_cast<uchar *>(address);
        m_shmSize = size;
        return true;
    }

    bool noShm()
    {
        // A server that cannot share memory with us (another host, no permission) still answers plain grabs.
        qWarning("ScreenGrabber: no shared memory with the X server, grabbing without it");
        m_useShm = false;
        return false;
    }

    void releaseSegment()
    {
        if (!m_shmAddress)
            return;
        if (m_conn && !xcb_connection_has_error(m_conn)) {
            xcb_shm_detach(m_conn, m_segment);
            xcb_flush(m_conn);
        }
        shmdt(m_shmAddress);
        m_shmAddress = nullptr;
        m_shmSize = 0;
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    QRect m_rootRect;
    PixelLayout m_layout;
    bool m_useShm = false;
    xcb_shm_seg_t m_segment = 0;
    uchar *m_shmAddress = nullptr;
    size_t m_shmSize = 0;
};

QRect nativeArea(QScreen *screen)
{
    if (!screen)
        return {};
    const qreal dpr = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return QRect(qRound(g.x() * dpr), qRound(g.y() * dpr), qRound(g.width() * dpr), qRound(g.height() * dpr));
}

} // namespace

struct ScreenGrabber::Private
{
    ScreenGrabber *q = nullptr;
    QPointer<QScreen> screen;
    std::mutex mutex;
    std::condition_variable wake;
    bool active = false;
    bool quit = false;
    bool busy = false;
    QRect area;
    int interval = kDefaultFrameInterval;
    std::thread worker;

    void run();
};

void ScreenGrabber::Private::run()
{
    using namespace std::chrono;
    XDisplay display;
    bool warned = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit) {
        if (!active) {
            wake.wait(lock);
            continue;
        }
        const QRect wanted = area;
        const milliseconds pause(interval);
        busy = true;
        lock.unlock();

        const auto start = steady_clock::now();
        QString error;
        QVideoFrame frame;
        if (display.isOpen() || display.open(&error))
            frame = display.grab(wanted, &error);
        if (frame.isValid()) {
            ++g_grabbedFrames;
            warned = false;
            emit q->videoFrameChanged(frame);
        } else if (!warned) {
            qWarning().noquote() << "ScreenGrabber:" << error;
            warned = true;
        }
        frame = QVideoFrame();

        lock.lock();
        busy = false;
        wake.notify_all();
        // After a failure, try again at a slow pace rather than spin on a missing display.
        wake.wait_until(lock, start + (warned ? milliseconds(1000) : pause),
                        [this] { return quit || !active; });
    }
}

ScreenGrabber::ScreenGrabber(QObject *parent) : QObject(parent), d(new Private)
{
    d->q = this;
    d->worker = std::thread([this] { d->run(); });
}

ScreenGrabber::~ScreenGrabber()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->quit = true;
        d->wake.notify_all();
    }
    d->worker.join();
}

void ScreenGrabber::setScreen(QScreen *screen)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->screen = screen;
}

QScreen *ScreenGrabber::screen() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->screen;
}

bool ScreenGrabber::isActive() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->active;
}

void ScreenGrabber::setActive(bool active)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->active == active)
        return;
    if (active)
        d->area = nativeArea(d->screen);
    d->active = active;
    d->wake.notify_all();
    if (!active && std::this_thread::get_id() != d->worker.get_id())
        d->wake.wait(lock, [this] { return !d->busy; });
    lock.unlock();
    emit activeChanged(active);
}

void ScreenGrabber::setFrameInterval(int milliseconds)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->interval = qMax(0, milliseconds);
}

int ScreenGrabber::frameInterval() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->interval;
}

quint64 ScreenGrabber::grabbedFrames()
{
    return g_grabbedFrames.load();
}
