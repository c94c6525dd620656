/*
 * Runs tests against a private X server: start() starts m_server, connects to it with xcb and
 * requires the XTEST extension, and every other method uses that connection and its first screen,
 * so start() must succeed first. Queries find a program's top-level windows by their _NET_WM_PID
 * and read their geometry, hints, focus and pixels. The session can also act as parts of a
 * desktop, such as a work area, a tray owner or a covering window. Pointer and key input is faked
 * through XTEST, with a round trip and a short pause after each event.
 */
#include "XSession.h"

#include <QDeadlineTimer>
#include <QTest>

#include <xcb/xtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>

namespace {

// Long enough for a program's event loop to take one event before the next arrives, so that motion
// is not merged away; the order of events never depends on it.
constexpr int kInputPauseMs = 20;

// Size of the tray owner window; by default it sits in the bottom-right corner, at (1856, 1048) on
// a 1920x1080 screen.
constexpr QSize kTraySize(64, 32);

} // namespace

// The server's screen is always 24 bits deep: QSize(1280, 720) gives "1280x720x24".
XSession::XSession(const QSize &screen)
    : m_screenSize(screen), m_server(QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()))
{}

XSession::~XSession()
{
    // Set only once start() has connected; xcb_connect returns a connection object even when
    // connecting fails, and that object still has to be disconnected.
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XSession::start(QString *error)
{
    if (!m_server.start(error))
        return false;
    m_display = m_server.display();
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    // Only the first screen is used; every later request that names the root or a visual takes it
    // from here.
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // A null reply means the server has no XTEST, so no input could be faked; version 2.2 is what
    // the client asks for.
    xcb_test_get_version_reply_t *version =
        xcb_test_get_version_reply(m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr);
    const bool haveTest = version != nullptr;
    free(version);
    if (!haveTest) {
        *error = QStringLiteral("the X server has no XTEST extension");
        return false;
    }
    return true;
}

xcb_window_t XSession::root() const
{
    // XCB_WINDOW_NONE before start() has set m_screen.
    return m_screen ? m_screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t XSession::atom(const char *name)
{
    // The atom is created when it does not exist yet, so XCB_ATOM_NONE comes back only when the
    // request fails.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// Only direct children of the root are checked, in stacking order, so a window that was reparented
// into another window is not found.
QList<xcb_window_t> XSession::windowsOf(qint64 pid)
{
    QList<xcb_window_t> result;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    for (xcb_window_t window : stackingOrder()) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        // The property must be exactly one 32-bit CARDINAL (4 bytes), and the pid is compared
        // truncated to 32 bits.
        if (reply && xcb_get_property_value_length(reply) == 4 &&
            *static_cast<quint32 *>(xcb_get_property_value(reply)) == quint32(pid))
            result.append(window);
        free(reply);
    }
    return result;
}

QList<xcb_window_t> XSession::viewableWindowsOf(qint64 pid)
{
    QList<xcb_window_t> result;
    for (xcb_window_t window : windowsOf(pid)) {
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // Viewable means mapped with every ancestor mapped; a window that is merely mapped under
        // an unmapped parent is left out.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            result.append(window);
        free(attributes);
    }
    return result;
}

// The root's children from bottom to top, as the X server lists them; the list is empty when the
// query fails.
QList<xcb_window_t> XSession::stackingOrder()
{
    QList<xcb_window_t> result;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr);
    if (!tree)
        return result;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        result.append(children[i]);
    free(tree);
    return result;
}

QRect XSession::geometry(xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    QRect rect;
    // Position relative to the parent window; the result is an empty QRect when the window does
    // not exist.
    if (reply)
        rect = QRect(reply->x, reply->y, reply->width, reply->height);
    free(reply);
    return rect;
}

xcb_window_t XSession::inputFocus()
{
    xcb_get_input_focus_reply_t *reply =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    free(reply);
    return focus;
}

QImage XSession::grab(xcb_window_t window)
{
    // The whole window, in the window's own coordinates.
    return grab(window, QRect(QPoint(0, 0), geometry(window).size()));
}

QImage XSession::grab(xcb_window_t window, const QRect &area)
{
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, area.x(), area.y(),
                                          area.width(), area.height(), ~0u),
                            nullptr);
    if (!reply)
        return QImage();
    QImage image;
    // Depths 24 and 32 both come as 4 bytes per pixel and are read as RGB32; any other depth gives
    // a null image.
    if (reply->depth == 24 || reply->depth == 32) {
        const QImage view(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                          QImage::Format_RGB32);
        // The view points into the reply freed just below, so the pixels must be copied first.
        image = view.copy();
    }
    free(reply);
    return image;
}

bool XSession::sizeHints(xcb_window_t window, QSize *minimum, QSize *maximum)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr);
    bool ok = false;
    // WM_SIZE_HINTS words: flags, four unused words, minimum width and height at 5 and 6, and
    // maximum width and height at 7 and 8. The outputs are written whenever nine words are
    // present, even when false is returned, so both pointers must be valid.
    if (reply && xcb_get_property_value_length(reply) >= 9 * 4) {
        const quint32 *v = static_cast<const quint32 *>(xcb_get_property_value(reply));
        const quint32 flags = v[0];
        ok = (flags & 16) && (flags & 32); // PMinSize, PMaxSize
        *minimum = QSize(int(v[5]), int(v[6]));
        *maximum = QSize(int(v[7]), int(v[8]));
    }
    free(reply);
    return ok;
}

bool XSession::undecorated(xcb_window_t window)
{
    const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, motif, XCB_ATOM_ANY, 0, 5), nullptr);
    bool result = false;
    // Words of the Motif hints: flags, functions, decorations; the property is read whatever its
    // type.
    if (reply && xcb_get_property_value_length(reply) >= 3 * 4) {
        const quint32 *v = static_cast<const quint32 *>(xcb_get_property_value(reply));
        result = (v[0] & 2) && v[2] == 0; // MWM_HINTS_DECORATIONS set, no decorations
    }
    free(reply);
    return result;
}

// Maps a plain white window over `rect` and gives it the input focus, which reverts to
// PointerRoot.
xcb_window_t XSession::createCover(const QRect &rect)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const quint32 values[] = {m_screen->white_pixel};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, rect.x(), rect.y(),
                      rect.width(), rect.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(m_connection, window);
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // A round trip, so the window is there before the caller goes on.
    sync();
    return window;
}

// Asks the window's client to close it by the WM_DELETE_WINDOW protocol. With no event mask, the
// event goes to the client that created the window. Only a flush follows, so nothing waits for the
// message to be handled.
void XSession::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t event;
    memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

void XSession::setWorkArea(const QRect &area)
{
    const quint32 values[] = {quint32(area.x()), quint32(area.y()), quint32(area.width()),
                              quint32(area.height())};
    // One desktop's work area as x, y, width and height, replacing any value already there.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_screen->root, atom("_NET_WORKAREA"),
                        XCB_ATOM_CARDINAL, 32, 4, values);
    sync();
}

void XSession::becomeTrayOwner()
{
    becomeTrayOwner(
        QPoint(m_screenSize.width() - kTraySize.width(), m_screenSize.height() - kTraySize.height()));
}

// Owns the tray selection of screen 0 with a window that stays unmapped until embedInTray() maps
// it; a second call replaces m_tray.
void XSession::becomeTrayOwner(const QPoint &at)
{
    m_tray = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_tray, m_screen->root, int16_t(at.x()),
                      int16_t(at.y()), uint16_t(kTraySize.width()), uint16_t(kTraySize.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(m_connection, m_tray, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    sync();
}

void XSession::embedInTray(xcb_window_t icon)
{
    // Needs becomeTrayOwner() first. At (4, 4), a 22x22 icon fits inside the 64x32 tray.
    xcb_reparent_window(m_connection, icon, m_tray, 4, 4);
    xcb_map_window(m_connection, m_tray);
    xcb_map_window(m_connection, icon);
    sync();
}

// Polls every 50 ms until `timeout` ms have passed, looking for a 22x22 top-level window of `pid`.
// Only the first match is docked. The method then waits for it to become viewable and returns
// XCB_WINDOW_NONE if it does not in time.
xcb_window_t XSession::dockTrayIcon(qint64 pid, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        for (xcb_window_t window : windowsOf(pid)) {
            if (geometry(window).size() != QSize(22, 22))
                continue;
            embedInTray(window);
            while (!deadline.hasExpired() && !isViewable(window))
                QTest::qWait(50);
            return isViewable(window) ? window : xcb_window_t(XCB_WINDOW_NONE);
        }
        QTest::qWait(50);
    }
    return XCB_WINDOW_NONE;
}

bool XSession::isViewable(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    return viewable;
}

QPoint XSession::toRoot(xcb_window_t window, const QPoint &local)
{
    xcb_translate_coordinates_reply_t *reply =
        xcb_translate_coordinates_reply(m_connection,
                                        xcb_translate_coordinates(m_connection, window, m_screen->root,
                                                                  int16_t(local.x()), int16_t(local.y())),
                                        nullptr);
    // Falls back to `local` unchanged when the translation fails; coordinates are sent as 16-bit
    // values.
    const QPoint result = reply ? QPoint(reply->dst_x, reply->dst_y) : local;
    free(reply);
    return result;
}

// A round trip: every request sent before has been processed once it returns.
void XSession::sync()
{
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XSession::fakeInput(uint8_t type, uint8_t detail, const QPoint &position)
{
    // `position` applies to motion events, which always move the pointer to that absolute root
    // position. The round trip and QTest::qWait also let the test's own event loop run before the
    // next event.
    xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, m_screen->root, int16_t(position.x()),
                        int16_t(position.y()), 0);
    sync();
    QTest::qWait(kInputPauseMs);
}

void XSession::movePointer(const QPoint &position)
{
    fakeInput(XCB_MOTION_NOTIFY, 0, position);
}

QPoint XSession::pointer()
{
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr);
    const QPoint result = reply ? QPoint(reply->root_x, reply->root_y) : QPoint();
    free(reply);
    return result;
}

void XSession::pressButton(int button)
{
    fakeInput(XCB_BUTTON_PRESS, uint8_t(button));
}

void XSession::releaseButton(int button)
{
    fakeInput(XCB_BUTTON_RELEASE, uint8_t(button));
}

void XSession::click(const QPoint &position, int button)
{
    // The pointer is moved first, so press and release both land at `position`.
    movePointer(position);
    pressButton(button);
    releaseButton(button);
}

void XSession::doubleClick(const QPoint &position, int button)
{
    // The second press and release come without any further move, so both clicks share one
    // position.
    click(position, button);
    pressButton(button);
    releaseButton(button);
}

void XSession::drag(const QPoint &from, const QPoint &to, int button, int steps)
{
    movePointer(from);
    pressButton(button);
    // A step count of zero or below becomes a single jump to `to`. With (0, 0) to (100, 40) and 4
    // steps, the pointer passes (25, 10), (50, 20) and (75, 30) and ends exactly at (100, 40), all
    // while the button is down.
    steps = qMax(1, steps);
    for (int i = 1; i <= steps; ++i)
        movePointer(from + (to - from) * i / steps);
    releaseButton(button);
}

void XSession::click(xcb_window_t window, const QPoint &local, int button)
{
    // The window-relative forms convert each point to root coordinates before any motion is sent.
    click(toRoot(window, local), button);
}

void XSession::doubleClick(xcb_window_t window, const QPoint &local, int button)
{
    doubleClick(toRoot(window, local), button);
}

void XSession::drag(xcb_window_t window, const QPoint &from, const QPoint &to, int button, int steps)
{
    drag(toRoot(window, from), toRoot(window, to), button, steps);
}

XSession::Key XSession::keyFor(quint32 keysym)
{
    // The whole keymap is read on each call, so a key remapped by an earlier call is found here
    // like any other.
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!reply)
        return {};
    const int perCode = reply->keysyms_per_keycode;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    Key key;
    // The unshifted level first: '<' has a key of its own and is also Shift+comma on some layouts.
    for (int level = 0; level < qMin(perCode, 2) && !key.code; ++level) {
        for (int i = 0; i < count; ++i) {
            if (syms[i * perCode + level] == keysym) {
                key = {xcb_keycode_t(first + i), level == 1};
                break;
            }
        }
    }
    // Keycodes with no keysym on any level are collected once, from the highest keycode down.
    if (m_spareKeys.isEmpty()) {
        for (int i = count - 1; i >= 0; --i) {
            const xcb_keysym_t *row = syms + i * perCode;
            if (std::all_of(row, row + perCode, [](xcb_keysym_t s) { return s == 0; }))
                m_spareKeys.append(xcb_keycode_t(first + i));
        }
    }
    free(reply);
    // A code of 0 means the keymap could not be read, or the keysym is missing and no spare key
    // exists.
    if (key.code || m_spareKeys.isEmpty())
        return key;
    // Not on the keymap: a spare key gets it on both levels, as a tool like xdotool does.
    key.code = m_spareKeys.at(m_nextSpare++ % m_spareKeys.size());
    QList<xcb_keysym_t> row(perCode, 0);
    row[0] = keysym;
    if (perCode > 1)
        row[1] = keysym;
    xcb_change_keyboard_mapping(m_connection, 1, key.code, uint8_t(perCode), row.constData());
    sync();
    return key;
}

void XSession::sendKey(uint8_t type, quint32 keysym)
{
    // A code of 0 means the key could not be found or remapped, so only a warning is given.
    const Key key = keyFor(keysym);
    if (!key.code) {
        qWarning("XSession: no key for keysym 0x%x", keysym);
        return;
    }
    // Shift may itself be missing from the keymap, in which case it takes a spare key too.
    const xcb_keycode_t shift = key.shifted ? keyFor(XK_Shift_L).code : 0;
    // Shift goes down before the key on press and comes up after it on release, so pressKey() on a
    // shifted symbol leaves Shift held until releaseKey().
    if (shift && type == XCB_KEY_PRESS)
        fakeInput(XCB_KEY_PRESS, shift);
    fakeInput(type, key.code);
    if (shift && type == XCB_KEY_RELEASE)
        fakeInput(XCB_KEY_RELEASE, shift);
}

void XSession::pressKey(quint32 keysym)
{
    sendKey(XCB_KEY_PRESS, keysym);
}

void XSession::releaseKey(quint32 keysym)
{
    sendKey(XCB_KEY_RELEASE, keysym);
}

void XSession::tapKey(quint32 keysym)
{
    pressKey(keysym);
    releaseKey(keysym);
}

void XSession::typeText(const QString &text)
{
    // Each character goes through keyFor(), so text with many characters missing from the keymap
    // cycles through the spare keys.
    for (const char32_t c : text.toUcs4()) {
        // Other characters map to the Unicode keysym range, including control characters besides
        // newline and tab; for example, U+20AC gives 0x010020AC, while 'é' (0xE9) stays 0xE9.
        quint32 keysym = 0x01000000 | c; // the Unicode keysym range
        if (c == '\n')
            keysym = XK_Return;
        else if (c == '\t')
            keysym = XK_Tab;
        else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
            keysym = c; // Latin-1 keysyms are their code points
        tapKey(keysym);
    }
}
