// Shared harness of the frame's link, dispatcher and connection tests: an offscreen window
// layer, recording windows (frame and children), loopback connections and host blocks.
#pragma once

#include "frame/children.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "host_block_bytes.h"
#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "win_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kvt;

namespace {

namespace win = plat::win;
using plat::text::sj;


// pump runs the modal loop with a condition that is never true, so it only handles messages for ms
// milliseconds; pump_until stops as soon as done returns true and returns what the loop returns.
inline void pump(int ms) { win::run_modal_loop([] { return false; }, ms); }
inline bool pump_until(const std::function<bool()>& done, int ms = 3000) { return win::run_modal_loop(done, ms); }

// ---- a recording window: the frame window and the children of the tests ----------------------
struct Rec {
    // For WM_COPYDATA, l holds the structure's dwData rather than the pointer, and data holds a
    // copy of the bytes.
    win::HWND hwnd;
    win::UINT msg;
    win::WPARAM w;
    win::LPARAM l;
    std::string data;  // WM_COPYDATA bytes
};
// Shared by every test that uses this window class; SetUp clears it, so each test sees only its
// own messages.
std::vector<Rec> g_recs;
// Set in SetUp and cleared in TearDown, so socket and timer messages that arrive outside a test
// are dropped instead of reaching a freed Kvt.
Kvt* g_test_kvt = nullptr;

// Socket events go to on_sock_message and the get's pause timer goes to ftp_get_resume; only
// WM_COPYDATA, WM_COMMAND, WM__EXIT and WM__REPAINT are recorded.
win::LRESULT rec_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
    if (m == common::WM__SOCK) {
        if (g_test_kvt) on_sock_message(*g_test_kvt, w, l);
        return 0;
    }
    if (m == win::WM_TIMER && w == kGetPauseTimer) {  // a get's pause ends
        // The timer is killed before the resume, so one pause leads to one ftp_get_resume call.
        win::kill_timer(h, kGetPauseTimer);
        if (g_test_kvt) ftp_get_resume(*g_test_kvt);
        return 0;
    }
    if (m == win::WM_COPYDATA) {
        auto* cd = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
        g_recs.push_back({h, m, w, static_cast<win::LPARAM>(cd->dwData),
                          std::string(static_cast<const char*>(cd->lpData), cd->cbData)});
        // Returning 1 tells the sender that the data was taken.
        return 1;
    }
    if (m == win::WM_COMMAND || m == common::WM__EXIT || m == common::WM__REPAINT) g_recs.push_back({h, m, w, l, {}});
    return win::def_window_proc(h, m, w, l);
}

win::HWND make_window() {
    static bool registered = false;
    // The class is registered once per process; if registration fails, the next call tries again.
    if (!registered) {
        win::WNDCLASS wc;
        wc.class_name = "fb_link_rec";
        wc.proc = rec_proc;
        registered = win::register_class(wc);
    }
    return win::create_window("fb_link_rec", "rec", win::WS_OVERLAPPED, 0, 0, 100, 100);
}

// ---- a loopback connection: frame side and host side -------------------------------------------
struct Loop {
    int frame = -1, host = -1;
    Loop() {
        // Port 0 (a{} leaves sin_port zero) lets the system pick a free port, and getsockname
        // reads it back so the connect reaches the same listener.
        int ls = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ls, 1);
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
        frame = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(frame, reinterpret_cast<sockaddr*>(&a), sizeof a);
        host = ::accept(ls, nullptr, nullptr);
        ::close(ls);
        ::fcntl(frame, F_SETFL, ::fcntl(frame, F_GETFL) | O_NONBLOCK);
    }
    ~Loop() {
        if (frame >= 0) win::sock_close(frame);
        if (host >= 0) ::close(host);
    }
    // write may accept only part of the bytes, so the loop continues from off; a failed write ends
    // the test through ASSERT_GT.
    void put(const std::string& bytes) const {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(host, bytes.data() + off, bytes.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    // Reads exactly n bytes from the host side (empty on time-out).
    std::string take(size_t n, int timeout_ms = 2000) const {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return {};
            pollfd p{host, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return {};
            char buf[4096];
            ssize_t r = ::read(host, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) return out;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // True only when nothing is readable for ms milliseconds; a closed frame side makes the host
    // readable, which gives false.
    bool host_quiet(int ms = 100) const {
        pollfd p{host, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }
};

// The table has 40-byte slots, and entry i starts at i * 40; it is read up to the first zero byte.
inline std::string popup_entry(const Kvt& k, int i) { return std::string(k.link.popup_table.data() + i * 40); }

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_recs.clear();
        // The Kvt is published to rec_proc before the link is set to the loop's frame socket and
        // marked connected.
        kvt = std::make_unique<Kvt>();
        g_test_kvt = kvt.get();
        kvt->link.sock = loop.frame;
        kvt->link.conn_state = ST_CONNECTED;
        ui_log = dir.path() / "ui.log";
        ui_script = dir.path() / "ui.script";
        // An empty script file is written before the environment points to it and reset_script
        // runs, so each test starts with no scripted answers.
        std::ofstream(ui_script).close();
        env_log = std::make_unique<qel_test::ScopedEnv>("QEL_UI_LOG", ui_log.string());
        env_script = std::make_unique<qel_test::ScopedEnv>("QEL_UI_SCRIPT", ui_script.string());
        plat::ui::reset_script();
    }
    void TearDown() override {
        g_test_kvt = nullptr;
        // Only the frame window is destroyed; windows made by add_child are not.
        if (kvt->opt.hwnd) win::destroy_window(kvt->opt.hwnd);
    }
    void script(const std::string& lines) {
        std::ofstream(ui_script) << lines;
        plat::ui::reset_script();
    }
    std::string ui_lines() { return qel_test::read_file(ui_log).value_or(""); }
    // A child of the test in state 2 whose window records what it gets.
    win::HWND add_child(int win_no) {
        win::HWND h = make_window();
        // Window numbers start at 1, so window 1 uses copro[0].
        CoproEntry& e = kvt->kids.copro[static_cast<size_t>(win_no - 1)];
        e.co_hwnd = h;
        e.st = CO_ST_SETUP;
        e.win_no = win_no;
        return h;
    }
    std::vector<Rec> copydata_to(win::HWND h) {
        std::vector<Rec> out;
        for (const Rec& r : g_recs)
            if (r.hwnd == h && r.msg == win::WM_COPYDATA) out.push_back(r);
        return out;
    }

    qel_test::TempDir dir;
    Loop loop;
    std::unique_ptr<Kvt> kvt;
    std::filesystem::path ui_log, ui_script;
    std::unique_ptr<qel_test::ScopedEnv> env_log, env_script;
};

}  // namespace
