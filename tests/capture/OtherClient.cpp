/*
 * Drives a second connection to the tests' X server. The constructor connects to the default
 * display, walks to the screen that connection names, and keeps its root window and the colour
 * masks of the root visual. If any of that fails, no connection is kept, and every method then
 * returns 0, false or an empty list. Requests whose effect the caller relies on are either checked
 * one by one with xcb_request_check or followed by sync(), a round trip whose reply comes only
 * after the server has handled everything sent before it.
 */
#include "OtherClient.h"

#include <QHash>
#include <QtAlgorithms>

#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// XCB replies and error structs are heap blocks the caller must free with std::free; this owner
// frees them when it goes out of scope.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null pointer stays a null owner, so `!reply(xcb_request_check(...))` reads as "no error came
// back".
template <typename T> Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

} // namespace

OtherClient::OtherClient()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from xcb_connect; a number past the last root leaves `it.rem` at 0,
    // and then no connection is kept.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = it.data->root;
    // Every depth's visuals are searched for the root visual; if none matches, the masks stay
    // zero.
    for (auto d = xcb_screen_allowed_depths_iterator(it.data); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == it.data->root_visual) {
                m_masks[0] = v.data->red_mask;
                m_masks[1] = v.data->green_mask;
                m_masks[2] = v.data->blue_mask;
            }
}

OtherClient::~OtherClient()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

quint32 OtherClient::pixelOf(QRgba64 color) const
{
    const quint16 components[3] = {color.red(), color.green(), color.blue()};
    quint32 pixel = 0;
    for (int c = 0; c < 3; ++c) {
        // Example: a red mask of 0xff0000 has 8 bits, so red 0xffff becomes 0xffff >> 8 = 0xff,
        // placed at the mask's 16 trailing zeros to give 0xff0000.
        const int bits = int(qPopulationCount(m_masks[c]));
        pixel |= quint32(components[c] >> (16 - bits)) << qCountTrailingZeroBits(m_masks[c]);
    }
    return pixel;
}

quint32 OtherClient::showPixel(const QRect &area, quint32 pixel)
{
    if (!m_connection || area.isEmpty())
        return 0;
    const xcb_window_t window = xcb_generate_id(m_connection);
    // Override-redirect: no window manager places it elsewhere.
    const quint32 values[] = {pixel, 1};
    // XCB takes the values in increasing order of their mask bits: the background pixel comes
    // first, then override-redirect.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, window);
    // The round trip makes sure the window is created and mapped before its id is handed out.
    return sync() ? window : 0;
}

void OtherClient::destroyWindow(quint32 window)
{
    if (!m_connection || !window)
        return;
    xcb_destroy_window(m_connection, window);
    // Without this round trip the window could still be on screen when the caller looks at the
    // screen next.
    sync();
}

QList<QList<OtherClient::Resource>> OtherClient::resourcesOfThisProcess()
{
    QList<QList<Resource>> clients;
    if (!m_connection)
        return clients;
    // Every client with its process id, where the server knows it.
    const xcb_res_client_id_spec_t everyClient{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const auto ids = reply(xcb_res_query_client_ids_reply(
        m_connection, xcb_res_query_client_ids(m_connection, 1, &everyClient), nullptr));
    if (!ids)
        return clients;
    // A client spec names a client by its resource id base, so comparing against this connection's
    // own base skips this OtherClient itself.
    const quint32 self = xcb_get_setup(m_connection)->resource_id_base;
    QHash<xcb_atom_t, QString> typeNames;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_value_t *id = it.data;
        // The lookup skips entries that carry no process id, that belong to another process, or
        // that are this connection.
        if (xcb_res_client_id_value_value_length(id) < 1 ||
            *xcb_res_client_id_value_value(id) != quint32(::getpid()) || id->spec.client == self)
            continue;
        // Any resource of any type (asking for one type answers nothing on Xvfb 21.1).
        const xcb_res_resource_id_spec_t everything{0, 0};
        const auto sizes = reply(xcb_res_query_resource_bytes_reply(
            m_connection, xcb_res_query_resource_bytes(m_connection, id->spec.client, 1, &everything),
            nullptr));
        if (!sizes)
            continue;
        QList<Resource> resources;
        for (auto size = xcb_res_query_resource_bytes_sizes_iterator(sizes.get()); size.rem;
             xcb_res_resource_size_value_next(&size)) {
            const xcb_res_resource_id_spec_t &spec = size.data->size.spec;
            // Type names are cached per atom. A failed lookup caches an empty name, so the server
            // is asked once per type.
            if (!typeNames.contains(spec.type)) {
                const auto name = reply(xcb_get_atom_name_reply(
                    m_connection, xcb_get_atom_name(m_connection, spec.type), nullptr));
                typeNames.insert(spec.type,
                                 name ? QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                            xcb_get_atom_name_name_length(name.get()))
                                      : QString());
            }
            resources.append({spec.resource, typeNames.value(spec.type)});
        }
        // The sort is by id, because the server's order of resources is not relied upon.
        std::sort(resources.begin(), resources.end(),
                  [](const Resource &a, const Resource &b) { return a.id < b.id; });
        clients.append(resources);
    }
    return clients;
}

bool OtherClient::freePicture(quint32 picture)
{
    if (!m_connection)
        return false;
    // The checked request returns an error, such as a bad picture id, instead of letting it arrive
    // later as an event.
    const auto error =
        reply(xcb_request_check(m_connection, xcb_render_free_picture_checked(m_connection, picture)));
    return !error;
}

bool OtherClient::freePixmap(quint32 pixmap)
{
    return m_connection &&
           !reply(xcb_request_check(m_connection, xcb_free_pixmap_checked(m_connection, pixmap)));
}

bool OtherClient::setScreenSize(QSize size)
{
    if (!m_connection)
        return false;
    const auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    // Only the first CRTC and the first output are used.
    if (!resources || resources->num_crtcs < 1 || resources->num_outputs < 1)
        return false;
    const xcb_randr_crtc_t crtc = *xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const xcb_randr_output_t output = *xcb_randr_get_screen_resources_current_outputs(resources.get());
    xcb_randr_mode_t mode = XCB_NONE;
    const xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    // If several modes have the size, the last one wins; if none has it, `mode` stays XCB_NONE.
    for (int i = 0; i < resources->num_modes; ++i)
        if (modes[i].width == size.width() && modes[i].height == size.height())
            mode = modes[i].id;
    // With XCB_NONE, no output is passed, which switches the CRTC off. The config timestamp comes
    // from the resources read above.
    const auto setCrtc = [&](xcb_randr_mode_t to) {
        const auto set = reply(xcb_randr_set_crtc_config_reply(
            m_connection,
            xcb_randr_set_crtc_config(m_connection, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0,
                                      to, XCB_RANDR_ROTATION_ROTATE_0, to ? 1 : 0, &output),
            nullptr));
        return set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    };
    // The monitor goes before the screen shrinks under it, and comes after the screen has room for it.
    if (!mode && !setCrtc(XCB_NONE))
        return false;
    // Millimetres at 96 dots an inch.
    const auto sized = reply(xcb_request_check(
        m_connection, xcb_randr_set_screen_size_checked(
                          m_connection, m_root, quint16(size.width()), quint16(size.height()),
                          quint32(size.width() * 254 / 960), quint32(size.height() * 254 / 960))));
    // The mode is set only after the resize succeeded. For 1024 pixels wide, the width in
    // millimetres is 1024 * 254 / 960 = 270 after integer division.
    return !sized && (!mode || setCrtc(mode));
}

bool OtherClient::tellScreenSize(QSize size)
{
    if (!m_connection)
        return false;
    // Zero-initialising leaves x, y, border width, sibling and override-redirect at 0.
    xcb_configure_notify_event_t configure{};
    configure.response_type = XCB_CONFIGURE_NOTIFY;
    configure.event = m_root;
    configure.window = m_root;
    configure.width = quint16(size.width());
    configure.height = quint16(size.height());
    // Events go out 32 bytes long, longer than this one.
    char event[32] = {};
    // xcb_send_event reads exactly 32 bytes from the buffer, so the smaller struct is copied into
    // a zeroed buffer of that size.
    std::memcpy(event, &configure, sizeof configure);
    // With propagate set to 0, the event goes only to clients that selected StructureNotify on the
    // root window itself.
    return !reply(
        xcb_request_check(m_connection, xcb_send_event_checked(m_connection, 0, m_root,
                                                               XCB_EVENT_MASK_STRUCTURE_NOTIFY, event)));
}

bool OtherClient::holdServer()
{
    // Because the grab is checked, a true result means the grab is already in effect.
    return m_connection && !reply(xcb_request_check(m_connection, xcb_grab_server_checked(m_connection)));
}

bool OtherClient::releaseServer()
{
    return m_connection && !reply(xcb_request_check(m_connection, xcb_ungrab_server_checked(m_connection)));
}

bool OtherClient::sync()
{
    // GetInputFocus serves only as a cheap round trip. A null reply means the request failed or
    // the connection broke.
    return reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)) !=
           nullptr;
}
