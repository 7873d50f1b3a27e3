// The windows a window manager manages on an X server, as a person sees them: each client
// window's title and the process that owns it (_NET_CLIENT_LIST, _NET_WM_NAME or WM_NAME,
// _NET_WM_PID on the root window and the clients, read with xcb). A test waits on them for a
// box or a question to be on screen, whatever program shows it.
#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xdisplay {

struct ClientWindow {
    std::string title;  // UTF-8
    pid_t pid = -1;     // -1 when the client does not tell
};

// The managed client windows of `display` (":N"); empty when the server cannot be reached.
inline std::vector<ClientWindow> client_windows(const std::string& display) {
    std::vector<ClientWindow> out;
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen_no);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return out;
    }
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    // A property's bytes; empty when it is not set.
    auto property = [&](xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        std::string bytes;
        if (prop == XCB_ATOM_NONE) return bytes;
        xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 16), nullptr);
        if (r) {
            const int n = xcb_get_property_value_length(r);
            if (n > 0) bytes.assign(static_cast<const char*>(xcb_get_property_value(r)), static_cast<size_t>(n));
        }
        std::free(r);
        return bytes;
    };
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) {
        const xcb_window_t root = it.data->root;
        const xcb_atom_t list = atom("_NET_CLIENT_LIST"), net_name = atom("_NET_WM_NAME"),
                         utf8 = atom("UTF8_STRING"), net_pid = atom("_NET_WM_PID");
        const std::string ids = property(root, list, XCB_ATOM_WINDOW);
        for (size_t off = 0; off + sizeof(xcb_window_t) <= ids.size(); off += sizeof(xcb_window_t)) {
            xcb_window_t w;
            std::memcpy(&w, ids.data() + off, sizeof w);
            ClientWindow cw;
            cw.title = property(w, net_name, utf8);
            if (cw.title.empty()) cw.title = property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            const std::string p = property(w, net_pid, XCB_ATOM_CARDINAL);
            if (p.size() >= 4) {
                uint32_t v;
                std::memcpy(&v, p.data(), 4);
                cw.pid = static_cast<pid_t>(v);
            }
            out.push_back(std::move(cw));
        }
    }
    xcb_disconnect(c);
    return out;
}

// The first managed window whose title starts with `title`, once one is there (at most ms).
inline std::optional<ClientWindow> wait_client_window(const std::string& display, const std::string& title, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (auto& w : client_windows(display))
            if (w.title.rfind(title, 0) == 0) return w;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace xdisplay
