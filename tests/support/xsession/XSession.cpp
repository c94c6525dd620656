#include "XSession.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>

XSession::~XSession()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool XSession::start(QString *error)
{
    // -displayfd: the server picks a free display number and prints it once it accepts clients.
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 20000) {
        if (m_server.state() == QProcess::NotRunning)
            break;
        m_server.waitForReadyRead(500);
        out += m_server.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        *error = QStringLiteral("Xvfb gave no display: ") +
                 QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    return true;
}

xcb_atom_t XSession::atom(const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

QList<xcb_window_t> XSession::windowsOf(qint64 pid)
{
    QList<xcb_window_t> result;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    for (xcb_window_t window : stackingOrder()) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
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
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            result.append(window);
        free(attributes);
    }
    return result;
}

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
    const QRect rect = geometry(window);
    xcb_get_image_reply_t *reply =
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, rect.width(),
                                          rect.height(), ~0u),
                            nullptr);
    if (!reply)
        return QImage();
    QImage image;
    if (reply->depth == 24 || reply->depth == 32) {
        const QImage view(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                          QImage::Format_RGB32);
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
    if (reply && xcb_get_property_value_length(reply) >= 3 * 4) {
        const quint32 *v = static_cast<const quint32 *>(xcb_get_property_value(reply));
        result = (v[0] & 2) && v[2] == 0; // MWM_HINTS_DECORATIONS set, no decorations
    }
    free(reply);
    return result;
}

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
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return window;
}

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

void XSession::becomeTrayOwner()
{
    m_tray = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_tray, m_screen->root, 1200, 0, 64, 32, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(m_connection, m_tray, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XSession::click(xcb_window_t window, int x, int y)
{
    const QRect rect = geometry(window);
    for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t event;
        memset(&event, 0, sizeof(event));
        event.response_type = type;
        event.detail = 1;
        event.root = m_screen->root;
        event.event = window;
        event.child = XCB_WINDOW_NONE;
        event.event_x = int16_t(x);
        event.event_y = int16_t(y);
        event.root_x = int16_t(rect.x() + x);
        event.root_y = int16_t(rect.y() + y);
        event.same_screen = 1;
        event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        const uint32_t mask =
            type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
        xcb_send_event(m_connection, 0, window, mask, reinterpret_cast<const char *>(&event));
    }
    xcb_flush(m_connection);
}

void XSession::embedInTray(xcb_window_t icon)
{
    xcb_reparent_window(m_connection, icon, m_tray, 4, 4);
    xcb_map_window(m_connection, m_tray);
    xcb_map_window(m_connection, icon);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool XSession::isViewable(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    return viewable;
}
