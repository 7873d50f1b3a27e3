// An X server of a test's own: Xvfb on a free display number with a screen of the asked
// size and, when asked, the openbox window manager on it, so the programs a test starts
// (QT_QPA_PLATFORM=xcb, DISPLAY=name()) get real windows with real frames and the window
// manager's timing. Both end with the object (or stop()). The server keeps its screen in a file
// (XWD format), read by screen() for the test's pictures. XClient is a connection of the
// test's own to that server: the window with the input focus, window properties (the
// transient-for owner, the process, the title, the window manager's state), map states,
// the menus a program shows, the stacking order and keys sent to the focused window as a
// person types them (link qel_test_x): the signs a test waits for, rather than a picture
// that stopped changing.
#pragma once

#include "plat/base/process/process.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xdisplay {

// The X keysyms of the keys the tests type (XClient::key).
namespace keysym {
constexpr uint32_t kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b, kSpace = 0x20, kDown = 0xff54;
}  // namespace keysym

namespace fs = std::filesystem;

class XDisplay {
public:
    XDisplay(int width, int height, bool window_manager) {
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        for (int n = 91; n < 160 && !server_; ++n) {
            const fs::path sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(sock) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            auto p = plat::process::start_host("/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", geometry,
                                                                 "-nolisten", "tcp", "-fbdir", dir_.path().string()});
            if (!p) return;
            // Ours once its lock file names it and its socket is there: another test may have
            // taken the number meanwhile (then this server ends on the lock).
            const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
            auto ours = [&] {
                const auto text = qel_test::read_file(lock);
                return text && std::atol(text->c_str()) == p->pid() && fs::exists(sock);
            };
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
            while (!ours() && p->wait(50) != plat::process::WAIT_OBJECT_0 && std::chrono::steady_clock::now() < end) {
            }
            if (ours() && p->wait(0) != plat::process::WAIT_OBJECT_0) {
                server_ = std::move(p);
                name_ = ":" + std::to_string(n);
            } else {
                end_process(p);  // the number was taken meanwhile, or the server failed
            }
        }
        if (!server_ || !window_manager) return;
        // openbox runs its start-up command once it manages the screen.
        const fs::path ready = dir_.path() / "wm-ready";
        {
            qel_test::ScopedEnv display("DISPLAY", name_);
            qel_test::ScopedEnv home("HOME", dir_.path().string());
            wm_ = plat::process::start_host("/usr/bin/openbox", {"--sm-disable", "--startup", "/usr/bin/touch " + ready.string()});
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
        while (wm_ && !fs::exists(ready) && wm_->wait(50) != plat::process::WAIT_OBJECT_0 &&
               std::chrono::steady_clock::now() < end) {
        }
        if (!wm_ || !fs::exists(ready)) end_process(wm_);
    }
    ~XDisplay() { stop(); }
    // Ends the window manager and the server (SIGTERM: the server removes its lock file and
    // socket).
    void stop() {
        end_process(wm_);
        end_process(server_);
    }
    // Ends (SIGKILL) and reaps every child of this process but the server and the window
    // manager, then those two (stop): a test's programs go first, while their X server
    // still runs.
    void stop_after_children() {
        for (int round = 0; round < 3; ++round)
            for (pid_t p : qel_test::own_children())
                if (!owns(p)) {
                    ::kill(p, SIGKILL);
                    ::waitpid(p, nullptr, 0);
                }
        stop();
    }
    // Whether pid is the server or the window manager.
    bool owns(pid_t pid) const { return (server_ && server_->pid() == pid) || (wm_ && wm_->pid() == pid); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool has_server() const { return server_.has_value(); }
    bool has_window_manager() const { return wm_.has_value(); }
    pid_t window_manager_pid() const { return wm_ ? wm_->pid() : 0; }
    const std::string& name() const { return name_; }

    // The screen as shown now.
    QImage screen() const {
        const auto bytes = qel_test::read_file(dir_.path() / "Xvfb_screen0");
        if (!bytes || bytes->size() < 100) return {};
        auto card = [&](size_t i) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes->data()) + 4 * i;
            return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
        };
        const uint32_t header = card(0), width = card(4), height = card(5), bpp = card(11), line = card(12),
                       colours = card(19);
        const uint64_t offset = uint64_t(header) + uint64_t(colours) * 12;
        if (bpp != 32 || width == 0 || height == 0 || line < width * 4 || offset + uint64_t(line) * height > bytes->size())
            return {};
        QImage img(reinterpret_cast<const uchar*>(bytes->data() + offset), int(width), int(height), int(line),
                   QImage::Format_RGB32);
        return img.copy();
    }
    bool save_png(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        const QImage img = screen();
        return !img.isNull() && img.save(QString::fromStdString(path.string()), "PNG");
    }

private:
    static void end_process(std::optional<plat::process::Process>& p) {
        if (!p) return;
        // SIGTERM first: the server removes its lock file and socket as it ends.
        if (p->wait(0) != plat::process::WAIT_OBJECT_0) {
            ::kill(p->pid(), SIGTERM);
            if (p->wait(5000) != plat::process::WAIT_OBJECT_0) p->terminate(9);
        }
        p->wait(5000);
        p.reset();
    }

    qel_test::TempDir dir_;
    std::string name_;
    std::optional<plat::process::Process> server_, wm_;
};

// The sanitizer options for programs that connect to the X server: the test run's, with
// strict string checks off. The keyboard map reader of the X client libraries calls strndup
// on counted strings without a NUL, which those checks take for an overflow in every
// program that starts on X (a fault of the system library, not of ours).
inline std::string asan_options_for_x() {
    const char* now = std::getenv("ASAN_OPTIONS");
    return std::string(now && *now ? std::string(now) + ":" : "") + "strict_string_checks=0";
}

// The programs a test starts from now on (for as long as `env` holds the settings) show
// their windows on this display: DISPLAY, the xcb platform and the sanitizer options for X.
inline void use_display(const XDisplay& x, std::vector<std::unique_ptr<qel_test::ScopedEnv>>& env) {
    env.emplace_back(std::make_unique<qel_test::ScopedEnv>("DISPLAY", x.name()));
    env.emplace_back(std::make_unique<qel_test::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
    env.emplace_back(std::make_unique<qel_test::ScopedEnv>("ASAN_OPTIONS", asan_options_for_x()));
}

// A window's whole rectangle as the window layer tells it (its frame included); empty for
// none.
inline QRect rect_of(plat::win::HWND h) {
    plat::win::RECT r{};
    if (!plat::win::get_window_rect(h, &r)) return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// "WxH at X,Y", for messages.
inline std::string text_of(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

// A connection of the test's own to an X server.
class XClient {
public:
    explicit XClient(const std::string& display) {
        int n = 0;
        c_ = xcb_connect(display.c_str(), &n);
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) root_ = it.data->root;
        min_code_ = setup->min_keycode;
        max_code_ = setup->max_keycode;
    }
    ~XClient() { xcb_disconnect(c_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return root_ != 0; }

    // The window with the input focus (0 for none).
    xcb_window_t focus() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t w = r && r->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? r->focus : 0;
        free(r);
        return w;
    }
    // A window's input focus changes as the X server reports them to this connection
    // (FocusIn and FocusOut, once watch_focus asked for them): a window that has the focus
    // only for a moment is seen too, which asking for the focus now and then can miss.
    struct FocusChange {
        xcb_window_t window;
        bool in;         // FocusIn, else FocusOut
        uint8_t detail;  // XCB_NOTIFY_DETAIL_*
    };
    void watch_focus(xcb_window_t w) {
        const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
        xcb_aux_sync();
    }
    // The changes reported since the last call, oldest first.
    std::vector<FocusChange> focus_changes() {
        std::vector<FocusChange> out;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(e);
                out.push_back({f->event, type == XCB_FOCUS_IN, f->detail});
            }
            free(e);
        }
        return out;
    }
    // A window for messages: its id, process and title.
    std::string describe(xcb_window_t w) {
        if (!w) return "no window";
        char id[32];
        std::snprintf(id, sizeof id, "0x%x", unsigned(w));
        return std::string(id) + " (process " + std::to_string(pid_of(w)) + ", \"" + text(w, "_NET_WM_NAME") + "\")";
    }
    // Whom a window is transient for (WM_TRANSIENT_FOR), for messages: as describe(), or
    // "nothing".
    std::string describe_owner(xcb_window_t w) {
        const std::vector<uint32_t> owner = cards(w, "WM_TRANSIENT_FOR");
        return owner.empty() ? std::string("nothing") : describe(owner[0]);
    }
    // The 32-bit items of a window's property (WM_TRANSIENT_FOR, _NET_WM_PID, ...).
    std::vector<uint32_t> cards(xcb_window_t w, const char* property) {
        std::vector<uint32_t> out;
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                         nullptr);
        if (r && r->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return out;
    }
    // Whether a window's property of atoms (_NET_WM_STATE, ...) holds the named one.
    bool has_atom(xcb_window_t w, const char* property, const char* name) {
        const auto v = cards(w, property);
        const xcb_atom_t a = atom(name);
        return a != XCB_ATOM_NONE && std::find(v.begin(), v.end(), a) != v.end();
    }
    // A text property (_NET_WM_NAME: UTF-8).
    std::string text(xcb_window_t w, const char* property) {
        std::string out;
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                         nullptr);
        if (r && r->format == 8)
            out.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
        free(r);
        return out;
    }
    // The process of a window (_NET_WM_PID; 0 when not told).
    pid_t pid_of(xcb_window_t w) {
        const auto v = cards(w, "_NET_WM_PID");
        return v.empty() ? 0 : pid_t(v[0]);
    }
    // Whether a window is on the screen as far as X goes: mapped, and every window that
    // holds it too (map state viewable).
    bool viewable(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool out = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return out;
    }
    // The state the window manager gives a client window (WM_STATE: 1 normal, 3 iconic; 0
    // when it has none, a window it does not hold).
    uint32_t wm_state(xcb_window_t w) {
        const auto v = cards(w, "WM_STATE");
        return v.empty() ? 0 : v[0];
    }
    // The menus process pid shows now, bottom first: its windows on the screen that the
    // window manager does not frame (override-redirect children of the root window) and
    // that name themselves a drop-down or pop-up menu (_NET_WM_WINDOW_TYPE), so a tool tip
    // is none.
    std::vector<xcb_window_t> menus_of(pid_t pid) {
        std::vector<xcb_window_t> out;
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!t) return out;
        const xcb_window_t* kids = xcb_query_tree_children(t);
        const int n = xcb_query_tree_children_length(t);
        for (int i = 0; i < n; ++i) {
            auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
            const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->override_redirect;
            free(a);
            if (shown && pid_of(kids[i]) == pid &&
                (has_atom(kids[i], "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
                 has_atom(kids[i], "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_POPUP_MENU")))
                out.push_back(kids[i]);
        }
        free(t);
        return out;
    }
    // The top-level windows of process pid shown now (mapped, with a title), as the window
    // manager framed them.
    std::vector<xcb_window_t> windows_of(pid_t pid) {
        std::vector<xcb_window_t> out;
        walk(root_, 0, pid, out);
        return out;
    }
    // The window of process pid with this title (_NET_WM_NAME; "" for any) that has the
    // input focus, once it has (at most ms); 0 when none got it in time. The window is
    // asked to be activated as a task bar asks (_NET_ACTIVE_WINDOW), so whether the window
    // manager gives a new window the focus by itself does not matter.
    xcb_window_t wait_focus(pid_t pid, const std::string& title_utf8, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int round = 0;
        do {
            const xcb_window_t f = focus();
            if (f && pid_of(f) == pid && (title_utf8.empty() || text(f, "_NET_WM_NAME") == title_utf8)) return f;
            if (round++ % 20 == 0)
                for (xcb_window_t w : windows_of(pid))
                    if (title_utf8.empty() || text(w, "_NET_WM_NAME") == title_utf8) activate(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }
    // Where a client window stands in the stacking order of the screen: the place among the
    // root window's children (bottom first) of the top-level window that holds it (the
    // window manager's frame around it); -1 when it is not on the screen.
    int stack_place(xcb_window_t w) {
        xcb_window_t top = w;
        for (int depth = 0; depth < 8; ++depth) {
            auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
            if (!t) return -1;
            const xcb_window_t parent = t->parent;
            free(t);
            if (parent == root_) break;
            if (parent == XCB_NONE) return -1;
            top = parent;
        }
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!t) return -1;
        const xcb_window_t* kids = xcb_query_tree_children(t);
        const int n = xcb_query_tree_children_length(t);
        int place = -1;
        for (int i = 0; i < n && place < 0; ++i)
            if (kids[i] == top) place = i;
        free(t);
        return place;
    }
    // Asks the window manager to move a window's frame to x, y of the screen, as a person's
    // drag does (_NET_MOVERESIZE_WINDOW from a pager).
    void move_frame(xcb_window_t w, int x, int y) {
        to_window_manager(w, "_NET_MOVERESIZE_WINDOW", {1 /* NorthWest */ | 1u << 8 | 1u << 9 | 2u << 12, uint32_t(x), uint32_t(y)});
    }
    // Asks the window manager to activate a window (source: a task bar or pager).
    void activate(xcb_window_t w) { to_window_manager(w, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME}); }
    // Presses and releases the key of an X keysym (0xff09 Tab, 0xff0d Return, 0xff1b
    // Escape, 0x20 space, 0x61 a ...) in the window with the input focus, with Shift held
    // when asked; false when the keyboard has no such key or nothing has the focus.
    bool key(uint32_t keysym, bool shift = false) {
        const xcb_keycode_t code = keycode(keysym);
        const xcb_window_t target = focus();
        if (!code || !target) return false;
        send_key(target, code, XCB_KEY_PRESS, shift ? XCB_MOD_MASK_SHIFT : 0);
        send_key(target, code, XCB_KEY_RELEASE, shift ? XCB_MOD_MASK_SHIFT : 0);
        xcb_aux_sync();
        return true;
    }
    // A key pressed with Alt held, as a person types Alt+F: Alt goes down, the key down and
    // up with Alt in the state, then Alt up; false as for key().
    bool alt_key(uint32_t keysym) {
        const xcb_keycode_t alt = keycode(0xffe9 /* Alt_L */), code = keycode(keysym);
        const xcb_window_t target = focus();
        if (!alt || !code || !target) return false;
        send_key(target, alt, XCB_KEY_PRESS, 0);
        send_key(target, code, XCB_KEY_PRESS, XCB_MOD_MASK_1);
        send_key(target, code, XCB_KEY_RELEASE, XCB_MOD_MASK_1);
        send_key(target, alt, XCB_KEY_RELEASE, XCB_MOD_MASK_1);
        xcb_aux_sync();
        return true;
    }
    // Where a window's area is on the screen (empty when it cannot be told).
    QRect geometry(xcb_window_t w) {
        QRect out;
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        if (g && t) out = QRect(t->dst_x, t->dst_y, g->width, g->height);
        free(g);
        free(t);
        return out;
    }
    // The window's whole area on the screen, the window manager's frame around it included
    // (the top-level window that holds it); empty when it cannot be told.
    QRect outer_geometry(xcb_window_t w) {
        xcb_window_t top = w;
        for (int depth = 0; depth < 8; ++depth) {
            auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
            if (!t) return {};
            const xcb_window_t parent = t->parent;
            free(t);
            if (parent == root_) break;
            if (parent == XCB_NONE) return {};
            top = parent;
        }
        return geometry(top);
    }
    // Where the pointer is on the screen (Xvfb draws it into the screen's pictures).
    QPoint pointer() {
        QPoint out;
        if (auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr)) {
            out = QPoint(r->root_x, r->root_y);
            free(r);
        }
        return out;
    }
    // Asks the window manager to maximise a window, as its title bar's button does.
    void maximize(xcb_window_t w) {
        // Add both states, asked by an application (a pager's button).
        to_window_manager(w, "_NET_WM_STATE", {1, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1});
    }
    // Asks the window manager to iconify a window, as its title bar's button does
    // (WM_CHANGE_STATE to IconicState); activate() brings it back.
    void iconify(xcb_window_t w) { to_window_manager(w, "WM_CHANGE_STATE", {3 /* IconicState */}); }
    // The keys of a text of ASCII letters, digits and blanks, one after the other.
    bool type(const std::string& ascii) {
        for (char ch : ascii) {
            const bool upper = ch >= 'A' && ch <= 'Z';
            if (!key(upper ? uint32_t(ch - 'A' + 'a') : uint32_t(static_cast<unsigned char>(ch)), upper)) return false;
        }
        return true;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(r);
        return a;
    }
    xcb_keycode_t keycode(uint32_t keysym) {
        const int count = max_code_ - min_code_ + 1;
        auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, min_code_, uint8_t(count)), nullptr);
        xcb_keycode_t found = 0;
        if (r) {
            const auto* syms = xcb_get_keyboard_mapping_keysyms(r);
            const int per = r->keysyms_per_keycode;
            for (int i = 0; i < count && !found; ++i)
                if (per > 0 && syms[i * per] == keysym) found = xcb_keycode_t(min_code_ + i);
        }
        free(r);
        return found;
    }
    void walk(xcb_window_t w, int depth, pid_t pid, std::vector<xcb_window_t>& out) {
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (!t) return;
        const xcb_window_t* kids = xcb_query_tree_children(t);
        const int n = xcb_query_tree_children_length(t);
        for (int i = 0; i < n; ++i) {
            auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable) continue;
            if (pid_of(kids[i]) == pid && !text(kids[i], "_NET_WM_NAME").empty())
                out.push_back(kids[i]);
            else if (depth < 2)
                walk(kids[i], depth + 1, pid, out);
        }
        free(t);
    }
    // A client message about window w to the window manager (through the root window).
    void to_window_manager(xcb_window_t w, const char* type, std::initializer_list<uint32_t> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atom(type);
        int i = 0;
        for (uint32_t d : data) ev.data.data32[i++] = d;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_aux_sync();
    }
    void send_key(xcb_window_t target, xcb_keycode_t code, uint8_t type, uint16_t state) {
        xcb_key_press_event_t ev{};
        ev.response_type = type;
        ev.detail = code;
        ev.time = XCB_CURRENT_TIME;
        ev.root = root_;
        ev.event = target;
        ev.child = XCB_NONE;
        ev.same_screen = 1;
        ev.state = state;
        xcb_send_event(c_, 0, target, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&ev));
    }
    // Waits until the server has handled what was sent.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_keycode_t min_code_ = 0, max_code_ = 0;
};

}  // namespace xdisplay
