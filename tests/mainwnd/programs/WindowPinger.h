// Pings a window as a window manager does (_NET_WM_PING) and times the answers, which the GUI
// thread gives between its other work: how long the window would seem frozen to its user.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>

inline xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

// Pings the window as a window manager does and times the answers.
class WindowPinger
{
public:
    WindowPinger(const std::string& display, uint32_t window) : m_window(window)
    {
        m_c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_c) != 0)
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_protocols = Atom(m_c, "WM_PROTOCOLS");
        m_ping = Atom(m_c, "_NET_WM_PING");
        // The answer goes to the root window, to whoever listens for its changes.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        m_ok = true;
    }
    ~WindowPinger() { xcb_disconnect(m_c); }

    bool Ok() const { return m_ok; }

    // One round trip in milliseconds, or a negative number when no answer came in `limitMs`.
    double Ping(int limitMs)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_protocols;
        event.data.data32[0] = m_ping;
        event.data.data32[1] = ++m_serial;
        event.data.data32[2] = m_window;
        const auto sent = std::chrono::steady_clock::now();
        xcb_send_event(m_c, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
        const auto end = sent + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const bool answer = (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                                    reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == m_ping &&
                                    reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[1] == m_serial;
                free(e);
                if (answer)
                    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            }
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        return -1;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    uint32_t m_serial = 0;
    bool m_ok = false;
};
