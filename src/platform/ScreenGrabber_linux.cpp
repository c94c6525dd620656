#include "ScreenGrabber.h"

#include <QDebug>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QtEndian>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the X server may take to answer before the connection is given up (a stopped or hung server).
constexpr milliseconds kAnswerTimeout(3000);
// The pace of new attempts after a failure, rather than a spin on a missing display.
constexpr milliseconds kRetryPause(1000);
constexpr int kFrameSlots = ScreenGrabber::kFrameSlots;

std::atomic<quint64> g_grabbedFrames{0};

// Pixel memory that frames point into. A frame holds it until its last copy goes; the grabber writes into
// it only while no frame holds it.
class PixelMemory
{
public:
    PixelMemory() = default;
    PixelMemory(const PixelMemory &) = delete;
    PixelMemory &operator=(const PixelMemory &) = delete;
    virtual ~PixelMemory() = default;

    uchar *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool isHeld() const { return m_held.load(std::memory_order_acquire); }
    void hold() { m_held.store(true, std::memory_order_relaxed); }
    // Release ordering: every read of the frame is done before the grabber may write again.
    void release() { m_held.store(false, std::memory_order_release); }

protected:
    uchar *m_data = nullptr;
    size_t m_size = 0;

private:
    std::atomic<bool> m_held{false};
};

// A System V segment the X server writes grabs into. Marked for removal at once: it goes away with the
// last process attached, so neither a crash of ours nor one of the server's leaves it behind.
class SharedSegment final : public PixelMemory
{
public:
    explicit SharedSegment(size_t size)
    {
        m_id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (m_id < 0)
            return;
        void *address = shmat(m_id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(m_id, IPC_RMID, nullptr);
            m_id = -1;
            return;
        }
        m_data = static_cast<uchar *>(address);
        m_size = size;
    }
    // Until the server has attached it too, the segment stays unremoved: it needs the id.
    void markRemoved() { shmctl(m_id, IPC_RMID, nullptr); }
    ~SharedSegment() override
    {
        if (m_data)
            shmdt(m_data);
    }
    int id() const { return m_id; }
    xcb_shm_seg_t segment = 0;

private:
    int m_id = -1;
};

class HeapMemory final : public PixelMemory
{
public:
    explicit HeapMemory(size_t size) : m_bytes(new (std::nothrow) uchar[size])
    {
        m_data = m_bytes.get();
        m_size = m_data ? size : 0;
    }

private:
    std::unique_ptr<uchar[]> m_bytes;
};

// The pixels of a plain (not shared) grab, left where XCB read them.
class ReplyMemory final : public PixelMemory
{
public:
    explicit ReplyMemory(xcb_get_image_reply_t *reply) : m_reply(reply)
    {
        m_data = xcb_get_image_data(reply);
        m_size = size_t(xcb_get_image_data_length(reply));
    }
    ~ReplyMemory() override { std::free(m_reply); }

private:
    xcb_get_image_reply_t *m_reply;
};

// A frame over pixel memory; the memory is held until the frame's last copy goes.
ScreenFrame frameOver(const std::shared_ptr<PixelMemory> &memory, QSize size, int bytesPerLine,
                      ScreenFrame::Kind kind)
{
    memory->hold();
    std::shared_ptr<const uchar> bits(memory->data(), [memory](const uchar *) { memory->release(); });
    return ScreenFrame(std::move(bits), size, bytesPerLine, kind);
}

// Up to kFrameSlots blocks of memory for frames; a slot is free while no frame holds its block.
class FrameSlots
{
public:
    // A free slot, or -1 while frames hold them all.
    int freeSlot()
    {
        for (size_t i = 0; i < m_blocks.size(); ++i)
            if (!m_blocks[i] || !m_blocks[i]->isHeld())
                return int(i);
        if (m_blocks.size() < size_t(kFrameSlots)) {
            m_blocks.emplace_back();
            return int(m_blocks.size() - 1);
        }
        return -1;
    }
    std::shared_ptr<PixelMemory> &operator[](int slot) { return m_blocks[size_t(slot)]; }
    // Frames still out keep their memory; the slots forget it.
    void clear() { m_blocks.clear(); }

private:
    std::vector<std::shared_ptr<PixelMemory>> m_blocks;
};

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
    // Each component value as its part of an output pixel (as stored, little-endian), and for 16-bit
    // pixels every pixel value at once: one look-up a pixel.
    quint32 part[3][256] = {};
    std::vector<quint32> whole;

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

    quint32 bgrx(quint32 pixel) const
    {
        return part[0][(pixel & mask[0]) >> shift[0]] | part[1][(pixel & mask[1]) >> shift[1]] |
               part[2][(pixel & mask[2]) >> shift[2]];
    }

    void prepare()
    {
        // Byte 2 red, 1 green, 0 blue; the x byte rides with blue.
        static constexpr int kByte[3] = {2, 1, 0};
        for (int c = 0; c < 3; ++c) {
            for (quint32 v = 0; v <= maximum[c]; ++v) {
                const quint32 value = maximum[c] == 255 ? v : (v * 255 + maximum[c] / 2) / maximum[c];
                part[c][v] = qToLittleEndian(quint32(value << (8 * kByte[c]) | (c == 2 ? 0xff000000u : 0)));
            }
        }
        whole.clear();
        if (bitsPerPixel == 16) {
            whole.resize(65536);
            for (quint32 pixel = 0; pixel < 65536; ++pixel)
                whole[pixel] = bgrx(pixel);
        }
    }

    void toBgrx(const uchar *src, int srcStride, uchar *dst, int dstStride, int width, int height) const
    {
        const int bytes = bitsPerPixel / 8;
        for (int y = 0; y < height; ++y) {
            const uchar *s = src + qsizetype(y) * srcStride;
            uchar *o = dst + qsizetype(y) * dstStride;
            if (bytes == 2) {
                for (int x = 0; x < width; ++x, s += 2, o += 4) {
                    const quint16 pixel =
                        msbFirst ? qFromBigEndian<quint16>(s) : qFromLittleEndian<quint16>(s);
                    std::memcpy(o, &whole[pixel], 4);
                }
                continue;
            }
            for (int x = 0; x < width; ++x, s += bytes, o += 4) {
                quint32 pixel = 0;
                for (int b = 0; b < bytes; ++b)
                    pixel = msbFirst ? (pixel << 8) | s[b] : pixel | (quint32(s[b]) << (8 * b));
                const quint32 out = bgrx(pixel);
                std::memcpy(o, &out, 4);
            }
        }
    }
};

// What the grabbing thread shares with the threads that switch it, and with the threads that connect for
// it (which may outlive it: a connection to a stopped server never returns).
struct Control
{
    std::mutex mutex;
    std::condition_variable wake;
    bool active = false;
    bool quit = false;
    bool busy = false;
    // The connection was shut down under the grabbing thread to end its wait.
    bool cutShort = false;
    // The open connection's socket, while there is one.
    int socket = -1;
    QRect area;
    int interval = ScreenGrabber::kDefaultFrameInterval;
    ScreenFrame::Kind kind = ScreenFrame::WholeScreen;

    bool wanted() const { return active && !quit; }
    // Called with the mutex held. Shutting the socket down ends any wait on the server at once, even one
    // deep inside XCB; the grabbing thread then closes the connection.
    void cutShortLocked()
    {
        if (socket >= 0) {
            ::shutdown(socket, SHUT_RDWR);
            cutShort = true;
        }
    }
};

// A write to a connection shut down under it must fail, not kill the process.
void blockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A connection being made on a thread of its own: xcb_connect cannot be bounded, so it is waited for
// with a time-out and, if the server never answers, left behind.
struct PendingConnection
{
    bool done = false; // guarded by Control::mutex, like the rest
    xcb_connection_t *connection = nullptr;
    int screenNumber = 0;
    bool shm = false;
    // The RENDER format of the root window's pixels; 0 where the server cannot sample the screen.
    xcb_render_pictformat_t rootFormat = 0;

    ~PendingConnection()
    {
        if (connection)
            xcb_disconnect(connection);
    }
};

const xcb_screen_t *screenOf(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// The RENDER format that describes the root window's pixels, or 0 where the server has no RENDER able to
// scale a picture (transforms and filters came with RENDER 0.6). Waits on the server without a bound.
xcb_render_pictformat_t rootPictFormat(xcb_connection_t *connection, int screenNumber)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_render_id);
    const xcb_screen_t *screen = screenOf(connection, screenNumber);
    if (!extension || !extension->present || !screen)
        return 0;
    const auto versionCookie = xcb_render_query_version(connection, 0, 11);
    const auto formatsCookie = xcb_render_query_pict_formats(connection);
    std::unique_ptr<xcb_render_query_version_reply_t, decltype(&std::free)> version(
        xcb_render_query_version_reply(connection, versionCookie, nullptr), &std::free);
    std::unique_ptr<xcb_render_query_pict_formats_reply_t, decltype(&std::free)> formats(
        xcb_render_query_pict_formats_reply(connection, formatsCookie, nullptr), &std::free);
    if (!version || !formats || (version->major_version == 0 && version->minor_version < 6))
        return 0;
    auto screens = xcb_render_query_pict_formats_screens_iterator(formats.get());
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_render_pictscreen_next(&screens);
    if (!screens.rem)
        return 0;
    for (auto depth = xcb_render_pictscreen_depths_iterator(screens.data); depth.rem;
         xcb_render_pictdepth_next(&depth)) {
        for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
             xcb_render_pictvisual_next(&visual)) {
            if (visual.data->visual == screen->root_visual)
                return visual.data->format;
        }
    }
    return 0;
}

bool startConnecting(const std::shared_ptr<Control> &control,
                     const std::shared_ptr<PendingConnection> &pending)
{
    try {
        std::thread([control, pending] {
            blockBrokenPipe();
            int screenNumber = 0;
            xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
            bool shm = false;
            xcb_render_pictformat_t rootFormat = 0;
            if (!xcb_connection_has_error(connection)) {
                xcb_prefetch_extension_data(connection, &xcb_shm_id);
                xcb_prefetch_extension_data(connection, &xcb_render_id);
                const xcb_query_extension_reply_t *extension =
                    xcb_get_extension_data(connection, &xcb_shm_id);
                shm = extension && extension->present;
                rootFormat = rootPictFormat(connection, screenNumber);
            }
            {
                std::lock_guard<std::mutex> lock(control->mutex);
                pending->connection = connection;
                pending->screenNumber = screenNumber;
                pending->shm = shm;
                pending->rootFormat = rootFormat;
                pending->done = true;
            }
            control->wake.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

// The grab's outcome: a frame, nothing because frames still hold every slot, or a failure.
struct Grab
{
    ScreenFrame frame;
    bool held = false;
    QString error;
    // Nothing to grab: the area lies outside the screen.
    bool outside = false;
    // The server answered the read with an error: the drawable is gone.
    bool refused = false;
};

// Spans of samples along one side of the screen area, in the order of the cells: where each starts on the
// screen (from the area's edge), where its block starts in the sample image, and how many samples it has.
struct SampleSpan
{
    int start = 0;
    int block = 0;
    int count = 0;
};

// The cells along a side of `length` pixels are cut as the zone colours cut them: a third of it each, the
// last one taking the rest; each has a sample at 0, 8, 16, ... from its start. Where a third is a whole
// number of steps, the cells' samples continue one another's evenly, and a single span serves all three.
std::vector<SampleSpan> sampleSpans(int length)
{
    const int step = ScreenFrame::kSampleStep;
    const int cell = length / 3;
    const int along = (cell + step - 1) / step;
    const int last = (length - 2 * cell + step - 1) / step;
    if (cell % step == 0)
        return {{0, 0, 2 * along + last}};
    return {{0, 0, along}, {cell, along, along}, {2 * cell, 2 * along, last}};
}

// The scaling of a part's picture: its block's pixel i goes to the screen pixel 8i + phase, the phase being
// where the part starts within its 8 pixels. RENDER takes each pixel at its centre, so the centre i + 0.5
// has to land on the centre 8i + phase + 0.5 of that screen pixel, not on its edge 8i + phase.
std::array<qint32, 9> samplingTransform(int phaseX, int phaseY)
{
    const auto fixed = [](double value) { return qint32(std::lround(value * 65536)); };
    const double step = ScreenFrame::kSampleStep;
    const double centre = (ScreenFrame::kSampleStep - 1) / 2.0;
    return {fixed(step), 0, fixed(phaseX - centre), 0, fixed(step), fixed(phaseY - centre), 0, 0, fixed(1)};
}

xcb_render_transform_t renderTransform(const std::array<qint32, 9> &m)
{
    return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
}

// What the server needs to compose the zone samples of one screen area into a small pixmap: for each part
// of the grid whose samples lie evenly spaced (the whole screen, or cells and rows or columns of cells) a
// picture of the root window (windows on it included, as a grab includes them), scaled down by 8 with the
// nearest pixel, from which that part's blocks are composed.
struct Sampler
{
    struct Part
    {
        xcb_render_picture_t source = 0;
        ScreenGrabber::SamplingPart plan;
    };
    QRect area;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t target = 0;
    std::vector<Part> parts;
    QSize size;
};

// One connection to the X server, open while grabbing is wanted. Every wait on the server is bounded
// by kAnswerTimeout and ends at once when the connection is cut short.
class XDisplay
{
public:
    explicit XDisplay(std::shared_ptr<Control> control) : m_control(std::move(control)) {}
    ~XDisplay() { close(); }

    bool isOpen() const { return m_conn != nullptr; }

    void close()
    {
        if (m_conn) {
            {
                std::lock_guard<std::mutex> lock(m_control->mutex);
                m_control->socket = -1;
            }
            // No detach or free requests: the server lets go of a client's segments, pixmaps and pictures
            // when it disconnects.
            xcb_disconnect(m_conn);
            m_conn = nullptr;
        }
        m_sampler = Sampler();
        m_frames.clear();
        m_raw.reset();
        // A connection still being made is kept for the next attempt, so that a server that does not
        // answer has no more than one of them waiting on it.
        std::lock_guard<std::mutex> lock(m_control->mutex);
        if (m_pending && m_pending->done)
            m_pending.reset();
    }

    Grab grab(const QRect &wanted, ScreenFrame::Kind kind)
    {
        Grab result;
        if (!m_conn && !open(&result.error))
            return result;
        // With the area outside the screen nothing is asked of the server, and no answer brings its news
        // in: it is read here (no round trip), so that the screen's new size is seen, or the connection's
        // end.
        if (areaOf(wanted).isEmpty()) {
            takeEvents(true);
            if (xcb_connection_has_error(m_conn)) {
                failed(Answer::Lost, "screen area outside the display", &result.error);
                return result;
            }
        }
        const quint64 rootChanges = m_rootChanges;
        grabArea(wanted, kind, &result);
        // The screen changed size before the server made the grab (the news came while waiting on it): cut
        // to the screen as it was, or refused for lying past its edge, it is not the screen's. The next grab
        // takes the screen as it is.
        if (m_conn && m_rootChanges != rootChanges)
            return Grab();
        return result;
    }

private:
    enum class Answer { Given, Silent, Lost };

    QRect areaOf(const QRect &wanted) const { return wanted.isValid() ? wanted & m_rootRect : m_rootRect; }

    void grabArea(const QRect &wanted, ScreenFrame::Kind kind, Grab *result)
    {
        const QRect area = areaOf(wanted);
        if (area.isEmpty()) {
            result->error = QStringLiteral("screen area outside the display");
            result->outside = true;
            return;
        }
        const int slot = m_frames.freeSlot();
        if (slot < 0) {
            result->held = true;
            return;
        }
        if (kind == ScreenFrame::ZoneSamples && m_rootFormat) {
            grabSamples(area, slot, result);
            // Unless RENDER failed: then the whole screen, now and for the rest of the connection.
            if (m_rootFormat)
                return;
        }
        grabImage(m_root, area, ScreenFrame::WholeScreen, slot, result);
    }

    bool open(QString *error)
    {
        std::unique_lock<std::mutex> lock(m_control->mutex);
        if (!m_pending) {
            m_pending = std::make_shared<PendingConnection>();
            if (!startConnecting(m_control, m_pending)) {
                m_pending.reset();
                *error = QStringLiteral("cannot start a thread to connect to the X server");
                return false;
            }
        }
        const auto pending = m_pending;
        m_control->wake.wait_until(lock, Clock::now() + kAnswerTimeout,
                                   [&] { return pending->done || !m_control->wanted(); });
        if (!pending->done) {
            *error = m_control->wanted() ? QStringLiteral("the X server does not answer") : QString();
            return false;
        }
        m_pending.reset();
        xcb_connection_t *connection = std::exchange(pending->connection, nullptr);
        const int screenNumber = pending->screenNumber;
        m_useShm = pending->shm;
        m_rootFormat = pending->rootFormat;
        if (xcb_connection_has_error(connection)) {
            lock.unlock();
            xcb_disconnect(connection);
            *error = QStringLiteral("cannot connect to the X server");
            return false;
        }
        m_conn = connection;
        m_control->socket = xcb_get_file_descriptor(m_conn);
        lock.unlock();

        const xcb_screen_t *screen = screenOf(m_conn, screenNumber);
        if (!screen) {
            *error = QStringLiteral("no X screen %1").arg(screenNumber);
            close();
            return false;
        }
        m_root = screen->root;
        m_rootDepth = screen->root_depth;
        if (!readLayout(xcb_get_setup(m_conn), screen)) {
            *error = QStringLiteral("unsupported pixel layout of depth %1").arg(screen->root_depth);
            close();
            return false;
        }
        return watchRoot(error);
    }

    // The root window has the screen's size, which RandR may change at any time: its ConfigureNotify
    // events tell the new size. The size is asked for once they are selected, so that no change is missed.
    bool watchRoot(QString *error)
    {
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &structure);
        void *reply = nullptr;
        xcb_generic_error_t *xerror = nullptr;
        const Answer answer = await(xcb_get_geometry(m_conn, m_root).sequence, &reply, &xerror);
        const auto *geometry = static_cast<xcb_get_geometry_reply_t *>(reply);
        const bool known = answer == Answer::Given && geometry && !xerror;
        if (known)
            m_rootRect = QRect(0, 0, geometry->width, geometry->height);
        std::free(reply);
        std::free(xerror);
        if (!known) {
            failed(answer, "the screen's size is unknown", error);
            close();
        }
        return known;
    }

    // Takes what the server sent besides replies: the root window's new size, and the errors of requests
    // that nothing waits for (dropped). Only what XCB has read already, unless `read`.
    void takeEvents(bool read)
    {
        const auto next = read ? &xcb_poll_for_event : &xcb_poll_for_queued_event;
        while (xcb_generic_event_t *event = next(m_conn)) {
            // The server's own alone: any client may send one (SendEvent, the top bit set) telling any size.
            if (event->response_type == XCB_CONFIGURE_NOTIFY) {
                const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
                const QRect root(0, 0, configure->width, configure->height);
                if (configure->window == m_root && root != m_rootRect) {
                    m_rootRect = root;
                    ++m_rootChanges;
                }
            }
            std::free(event);
        }
    }

    // Waits for the reply (or error) to request `sequence`. XCB reads the socket only when asked, so
    // the wait is a poll on its descriptor; reading events drives XCB's reading without blocking.
    Answer await(unsigned int sequence, void **reply, xcb_generic_error_t **error)
    {
        *reply = nullptr;
        *error = nullptr;
        if (xcb_flush(m_conn) <= 0)
            return Answer::Lost;
        const auto deadline = Clock::now() + kAnswerTimeout;
        const int fd = xcb_get_file_descriptor(m_conn);
        for (;;) {
            takeEvents(true);
            if (xcb_poll_for_reply(m_conn, sequence, reply, error)) {
                // Events the server sent before this answer may have been read with it.
                takeEvents(false);
                return xcb_connection_has_error(m_conn) ? Answer::Lost : Answer::Given;
            }
            if (xcb_connection_has_error(m_conn))
                return Answer::Lost;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Answer::Silent;
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, int(left) + 1) < 0 && errno != EINTR)
                return Answer::Lost;
        }
    }

    // Records why a request came to nothing; a lost or silent connection is closed.
    void failed(Answer answer, const char *what, QString *error)
    {
        *error = QString::fromLatin1(what);
        if (answer == Answer::Silent)
            *error = QStringLiteral("the X server does not answer");
        else if (answer == Answer::Lost)
            *error += QStringLiteral(": the X connection is lost");
        if (answer != Answer::Given)
            close();
    }

    // The server composes the zone samples, and one grab takes them. A failure of RENDER's own clears
    // m_rootFormat, with nothing in `result`.
    void grabSamples(const QRect &area, int slot, Grab *result)
    {
        if (m_sampler.area != area && !prepareSampler(area, result))
            return;
        std::array<xcb_void_cookie_t, 9> composed{};
        size_t count = 0;
        for (const Sampler::Part &part : m_sampler.parts) {
            const QRect &block = part.plan.block;
            composed[count++] = xcb_render_composite_checked(
                m_conn, XCB_RENDER_PICT_OP_SRC, part.source, XCB_RENDER_PICTURE_NONE, m_sampler.target,
                int16_t(part.plan.source.x()), int16_t(part.plan.source.y()), 0, 0, int16_t(block.x()),
                int16_t(block.y()), uint16_t(block.width()), uint16_t(block.height()));
        }
        grabImage(m_sampler.pixmap, QRect(QPoint(), m_sampler.size), ScreenFrame::ZoneSamples, slot, result);
        if (!m_conn)
            return;
        bool allComposed = true;
        for (size_t i = 0; i < count; ++i)
            allComposed = wentThrough(composed[i]) && allComposed;
        // The pictures keep the pixmap for the composite, but once another client has freed it, its read
        // is refused: the sampling has failed as well.
        if (!allComposed || result->refused) {
            result->frame = ScreenFrame();
            result->error.clear();
            renderFailed();
        }
    }

    // Lays the cells' blocks out in the grid's order and makes the pixmap and pictures for `area`.
    bool prepareSampler(const QRect &area, Grab *result)
    {
        freeSampler();
        Sampler &sampler = m_sampler;
        sampler.area = area;
        QRect blocks;
        for (const ScreenGrabber::SamplingPart &plan : ScreenGrabber::samplingParts(area)) {
            sampler.parts.push_back({0, plan});
            blocks |= plan.block;
        }
        sampler.size = QSize(blocks.x() + blocks.width(), blocks.y() + blocks.height());

        std::vector<xcb_void_cookie_t> made;
        sampler.pixmap = xcb_generate_id(m_conn);
        made.push_back(xcb_create_pixmap_checked(m_conn, uint8_t(m_rootDepth), sampler.pixmap, m_root,
                                                 uint16_t(sampler.size.width()),
                                                 uint16_t(sampler.size.height())));
        sampler.target = xcb_generate_id(m_conn);
        made.push_back(xcb_render_create_picture_checked(m_conn, sampler.target, sampler.pixmap, m_rootFormat,
                                                         0, nullptr));
        static const char kNearest[] = "nearest";
        const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        for (Sampler::Part &part : sampler.parts) {
            part.source = xcb_generate_id(m_conn);
            made.push_back(xcb_render_create_picture_checked(
                m_conn, part.source, m_root, m_rootFormat, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors));
            made.push_back(xcb_render_set_picture_filter_checked(m_conn, part.source, sizeof kNearest - 1,
                                                                 kNearest, 0, nullptr));
            made.push_back(xcb_render_set_picture_transform_checked(m_conn, part.source,
                                                                    renderTransform(part.plan.transform)));
        }
        const Answer answer = sync();
        if (answer != Answer::Given) {
            failed(answer, "the screen sampling was not set up", &result->error);
            return false;
        }
        bool allMade = true;
        for (const xcb_void_cookie_t &cookie : made)
            allMade = wentThrough(cookie) && allMade;
        if (!allMade)
            renderFailed();
        return allMade;
    }

    void freeSampler()
    {
        if (m_conn && m_sampler.pixmap) {
            for (const Sampler::Part &part : m_sampler.parts)
                xcb_render_free_picture(m_conn, part.source);
            xcb_render_free_picture(m_conn, m_sampler.target);
            xcb_free_pixmap(m_conn, m_sampler.pixmap);
        }
        m_sampler = Sampler();
    }

    void renderFailed()
    {
        qWarning("ScreenGrabber: the X server could not sample the screen, grabbing it whole");
        freeSampler();
        m_rootFormat = 0;
    }

    // A request with a reply behind earlier ones tells when the server has dealt with them.
    Answer sync()
    {
        const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(m_conn);
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        const Answer answer = await(cookie.sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        return answer;
    }

    // Whether a checked request went through, once a later request has been answered.
    bool wentThrough(xcb_void_cookie_t cookie)
    {
        void *none = nullptr;
        xcb_generic_error_t *error = nullptr;
        xcb_poll_for_reply(m_conn, cookie.sequence, &none, &error);
        std::free(none);
        const bool ok = !error;
        std::free(error);
        return ok;
    }

    // The pixels of `rect` of a drawable of the root window's depth, into a frame of the given kind.
    void grabImage(xcb_drawable_t drawable, const QRect &rect, ScreenFrame::Kind kind, int slot, Grab *result)
    {
        if (m_useShm)
            grabShared(drawable, rect, kind, slot, result);
        // Without shared memory, or once the server refused it.
        if (!m_useShm && !result->frame.isValid() && result->error.isEmpty() && m_conn)
            grabPlain(drawable, rect, kind, slot, result);
    }

    void grabShared(xcb_drawable_t drawable, const QRect &rect, ScreenFrame::Kind kind, int slot,
                    Grab *result)
    {
        const int stride = m_layout.bytesPerLine(rect.width());
        const size_t size = size_t(stride) * size_t(rect.height());
        const bool direct = m_layout.isBgrx();
        // Pixels already in the frame format go straight into a frame's segment; others into one
        // segment of their own, converted from there into the frame's memory.
        std::shared_ptr<PixelMemory> target = direct ? m_frames[slot] : m_raw;
        if (!target || target->size() < size) {
            // The server lets go of a segment outgrown (the screen grew), while frames may still read it.
            if (const auto *outgrown = dynamic_cast<const SharedSegment *>(target.get()))
                xcb_shm_detach(m_conn, outgrown->segment);
            // A failed attach may close the connection, and the slots with it.
            target = attachSegment(size, result);
            if (!target)
                return;
            (direct ? m_frames[slot] : m_raw) = target;
        }
        const auto *segment = static_cast<SharedSegment *>(target.get());
        const xcb_shm_get_image_cookie_t cookie =
            xcb_shm_get_image(m_conn, drawable, rect.x(), rect.y(), rect.width(), rect.height(), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment->segment, 0);
        void *reply = nullptr;
        xcb_generic_error_t *xerror = nullptr;
        const Answer answer = await(cookie.sequence, &reply, &xerror);
        const bool ok = answer == Answer::Given && reply && !xerror;
        result->refused = answer == Answer::Given && xerror;
        std::free(reply);
        std::free(xerror);
        if (!ok)
            return failed(answer, "the shared-memory grab failed", &result->error);
        result->frame = direct ? frameOver(target, rect.size(), stride, kind)
                               : converted(target->data(), stride, rect.size(), kind, slot, result);
    }

    void grabPlain(xcb_drawable_t drawable, const QRect &rect, ScreenFrame::Kind kind, int slot, Grab *result)
    {
        const int stride = m_layout.bytesPerLine(rect.width());
        const size_t size = size_t(stride) * size_t(rect.height());
        const xcb_get_image_cookie_t cookie =
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, rect.x(), rect.y(), rect.width(),
                          rect.height(), ~0u);
        void *reply = nullptr;
        xcb_generic_error_t *xerror = nullptr;
        const Answer answer = await(cookie.sequence, &reply, &xerror);
        result->refused = answer == Answer::Given && xerror;
        std::free(xerror);
        auto *image = static_cast<xcb_get_image_reply_t *>(reply);
        if (answer != Answer::Given || !image || size_t(xcb_get_image_data_length(image)) < size) {
            std::free(image);
            return failed(answer, "the grab failed", &result->error);
        }
        auto pixels = std::make_shared<ReplyMemory>(image);
        if (m_layout.isBgrx()) {
            m_frames[slot] = pixels;
            result->frame = frameOver(pixels, rect.size(), stride, kind);
        } else {
            result->frame = converted(pixels->data(), stride, rect.size(), kind, slot, result);
        }
    }

    ScreenFrame converted(const uchar *pixels, int stride, QSize size, ScreenFrame::Kind kind, int slot,
                          Grab *result)
    {
        const int outStride = size.width() * 4;
        const size_t outSize = size_t(outStride) * size_t(size.height());
        std::shared_ptr<PixelMemory> &memory = m_frames[slot];
        if (!memory || memory->size() < outSize)
            memory = std::make_shared<HeapMemory>(outSize);
        if (!memory->data()) {
            memory.reset();
            result->error =
                QStringLiteral("no memory for a frame of %1x%2").arg(size.width()).arg(size.height());
            return {};
        }
        m_layout.toBgrx(pixels, stride, memory->data(), outStride, size.width(), size.height());
        return frameOver(memory, size, outStride, kind);
    }

    std::shared_ptr<PixelMemory> attachSegment(size_t size, Grab *result)
    {
        auto segment = std::make_shared<SharedSegment>(size);
        if (!segment->data())
            return noShm();
        segment->segment = xcb_generate_id(m_conn);
        const xcb_void_cookie_t attach =
            xcb_shm_attach_checked(m_conn, segment->segment, uint32_t(segment->id()), 0);
        const Answer answer = sync();
        segment->markRemoved();
        if (answer != Answer::Given) {
            failed(answer, "the shared-memory segment was not taken", &result->error);
            return nullptr;
        }
        if (!wentThrough(attach))
            return noShm();
        return segment;
    }

    std::shared_ptr<PixelMemory> noShm()
    {
        // A server that cannot share memory with us (another host, no permission) still answers plain grabs.
        qWarning("ScreenGrabber: no shared memory with the X server, grabbing without it");
        m_useShm = false;
        return nullptr;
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
            if (bits < 1)
                return false;
            // A component wider than 8 bits (a 30-bit screen's 10) is read by its top 8 bits alone.
            const int dropped = qMax(0, bits - 8);
            m_layout.shift[c] = lowestBit(masks[c]) + dropped;
            m_layout.mask[c] = masks[c] >> m_layout.shift[c] << m_layout.shift[c];
            m_layout.maximum[c] = (1u << (bits - dropped)) - 1;
        }
        if (!m_layout.isBgrx())
            m_layout.prepare();
        return true;
    }

    std::shared_ptr<Control> m_control;
    std::shared_ptr<PendingConnection> m_pending;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    QRect m_rootRect;
    // Counts the root window's changes of size.
    quint64 m_rootChanges = 0;
    PixelLayout m_layout;
    int m_rootDepth = 0;
    bool m_useShm = false;
    xcb_render_pictformat_t m_rootFormat = 0;
    Sampler m_sampler;
    FrameSlots m_frames;
    // The segment that pixels needing conversion land in; no frame ever holds it.
    std::shared_ptr<PixelMemory> m_raw;
};

// The screen's area in the root window's pixels. Qt keeps a screen's top-left corner in device pixels
// and scales only its size, so only the size goes back through the device pixel ratio.
QRect nativeArea(QScreen *screen)
{
    if (!screen)
        return {};
    const qreal dpr = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return QRect(g.topLeft(), QSize(qRound(g.width() * dpr), qRound(g.height() * dpr)));
}

} // namespace

struct ScreenGrabber::Private
{
    ScreenGrabber *q = nullptr;
    QPointer<QScreen> screen;
    QMetaObject::Connection screenMoved;
    std::shared_ptr<Control> control = std::make_shared<Control>();
    std::thread worker;

    void run();
};

void ScreenGrabber::Private::run()
{
    blockBrokenPipe();
    Control &c = *control;
    XDisplay display(control);
    bool warned = false;
    std::unique_lock<std::mutex> lock(c.mutex);
    while (!c.quit) {
        if (!c.active) {
            // Nothing is kept while nobody wants frames: no connection, no segments.
            if (display.isOpen()) {
                lock.unlock();
                display.close();
                lock.lock();
                continue;
            }
            c.cutShort = false;
            c.wake.wait(lock);
            continue;
        }
        const QRect wanted = c.area;
        const milliseconds pause(c.interval);
        const ScreenFrame::Kind kind = c.kind;
        c.busy = true;
        lock.unlock();

        const auto start = Clock::now();
        Grab grab = display.grab(wanted, kind);

        lock.lock();
        const bool stillWanted = c.wanted();
        const bool cutShort = std::exchange(c.cutShort, false);
        lock.unlock();
        if (cutShort)
            display.close();
        if (grab.frame.isValid()) {
            ++g_grabbedFrames;
            warned = false;
            if (stillWanted)
                emit q->videoFrameChanged(grab.frame);
        } else if (!grab.held && stillWanted && !cutShort && !warned && !grab.error.isEmpty()) {
            qWarning().noquote() << "ScreenGrabber:" << grab.error;
            warned = true;
        }
        grab.frame = ScreenFrame();

        lock.lock();
        c.busy = false;
        c.wake.notify_all();
        // An area outside the screen is looked at again at the cadence: that costs the server nothing, and
        // the colours come back as soon as the screen holds the area again.
        const bool retryLater = warned && !grab.outside;
        c.wake.wait_until(lock, start + (retryLater ? kRetryPause : pause), [&c] { return !c.wanted(); });
    }
    lock.unlock();
    display.close();
}

ScreenGrabber::ScreenGrabber(QObject *parent) : QObject(parent), d(new Private)
{
    d->q = this;
    d->worker = std::thread([this] { d->run(); });
}

ScreenGrabber::~ScreenGrabber()
{
    {
        std::lock_guard<std::mutex> lock(d->control->mutex);
        d->control->quit = true;
        d->control->cutShortLocked();
    }
    d->control->wake.notify_all();
    d->worker.join();
}

void ScreenGrabber::setScreen(QScreen *screen)
{
    disconnect(d->screenMoved);
    if (screen) {
        // The screen is grabbed as it now is, where Qt tells of its new place and size. Direct: the area is
        // read on the screen's own thread, whichever thread this grabber belongs to.
        const std::shared_ptr<Control> control = d->control;
        d->screenMoved = connect(
            screen, &QScreen::geometryChanged, this,
            [control, screen] {
                const QRect area = nativeArea(screen);
                std::lock_guard<std::mutex> lock(control->mutex);
                control->area = area;
            },
            Qt::DirectConnection);
    }
    std::lock_guard<std::mutex> lock(d->control->mutex);
    d->screen = screen;
}

QScreen *ScreenGrabber::screen() const
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    return d->screen;
}

bool ScreenGrabber::isActive() const
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    return d->control->active;
}

void ScreenGrabber::setActive(bool active)
{
    Control &c = *d->control;
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.active == active)
        return;
    if (active)
        c.area = nativeArea(d->screen);
    c.active = active;
    // A grab waiting on a server that does not answer ends now rather than at its time-out.
    if (!active)
        c.cutShortLocked();
    c.wake.notify_all();
    if (!active && std::this_thread::get_id() != d->worker.get_id())
        c.wake.wait(lock, [&c] { return !c.busy; });
    lock.unlock();
    emit activeChanged(active);
}

void ScreenGrabber::setFrameInterval(int milliseconds)
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    d->control->interval = qMax(0, milliseconds);
}

int ScreenGrabber::frameInterval() const
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    return d->control->interval;
}

void ScreenGrabber::setFrameKind(ScreenFrame::Kind kind)
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    d->control->kind = kind;
}

ScreenFrame::Kind ScreenGrabber::frameKind() const
{
    std::lock_guard<std::mutex> lock(d->control->mutex);
    return d->control->kind;
}

std::vector<ScreenGrabber::SamplingPart> ScreenGrabber::samplingParts(const QRect &area)
{
    const int step = ScreenFrame::kSampleStep;
    const std::vector<SampleSpan> columns = sampleSpans(area.width());
    std::vector<SamplingPart> parts;
    for (const SampleSpan &row : sampleSpans(area.height())) {
        for (const SampleSpan &column : columns) {
            SamplingPart part;
            part.block = QRect(column.block, row.block, column.count, row.count);
            if (part.block.isEmpty())
                continue;
            const int x = area.x() + column.start;
            const int y = area.y() + row.start;
            part.source = QPoint(x / step, y / step);
            part.transform = samplingTransform(x % step, y % step);
            parts.push_back(part);
        }
    }
    return parts;
}

quint64 ScreenGrabber::grabbedFrames()
{
    return g_grabbedFrames.load();
}
