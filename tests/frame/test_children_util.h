// Shared pieces of the child-table tests: the window layer set up once per test program
// (offscreen, private runtime folder), a host end of the link (a socket pair whose other
// end reads the frame's 64-byte blocks) and a frame window that hands the child messages
// to the routines under test.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "frame/children.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/window_env.h"

using namespace kvt;

namespace fc_test {

inline void ensure_init() {
    ASSERT_TRUE(qel_test::init_window_layer("frame_children_test"));
}

// One block the frame sent to the host.
struct Block {
    int win = -1;
    char code = 0;
    std::string data;
};

// The host's end of the link: the frame writes into k.link.sock, the test reads here.
class HostEnd {
public:
    explicit HostEnd(Kvt& k) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            k.link.sock = sv[0];
            k.link.conn_state = ST_CONNECTED;
            k.link.net_down = 0;
            frame_fd_ = sv[0];
            fd_ = sv[1];
        }
    }
    ~HostEnd() {
        if (fd_ >= 0) close(fd_);
        if (frame_fd_ >= 0) close(frame_fd_);
    }
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;

    bool readable(int ms = 0) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // The next block; nullopt when none arrives within ms (the loop keeps running).
    std::optional<Block> next(int ms = 3000) {
        if (!readable(0)) plat::win::run_modal_loop([&] { return readable(0); }, ms);
        if (!readable(0)) return std::nullopt;
        char buf[kBlockSize];
        size_t got = 0;
        while (got < sizeof buf) {
            if (!readable(2000)) return std::nullopt;
            ssize_t n = read(fd_, buf + got, sizeof buf - got);
            if (n <= 0) return std::nullopt;
            got += static_cast<size_t>(n);
        }
        Block b;
        if (buf[0] != 0x02) return b;
        b.win = (buf[1] - '0') * 10 + (buf[2] - '0');
        b.code = buf[3];
        int len = (buf[4] - '0') * 10 + (buf[5] - '0');
        if (len < 0 || len > kBlockData) len = 0;
        b.data.assign(buf + 6, static_cast<size_t>(len));
        return b;
    }

private:
    int fd_ = -1;
    int frame_fd_ = -1;
};

// The frame window of the tests: its procedure hands WM__NEWWIN_UP, WM__KEYIN and
// WM__WINSIZE to the routines under test, on the Kvt set in `current`.
inline Kvt*& current() {
    static Kvt* k = nullptr;
    return k;
}
inline plat::win::LRESULT frame_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w,
                                     plat::win::LPARAM l) {
    Kvt* k = current();
    if (k != nullptr) {
        if (m == common::WM__NEWWIN_UP) return on_newwin_up(*k, w, l);
        if (m == common::WM__KEYIN) {
            key_in_get(*k, h, w, l);
            return 0;
        }
        if (m == common::WM__WINSIZE) {
            set_win_size(*k, w, l);
            return 0;
        }
    }
    return plat::win::def_window_proc(h, m, w, l);
}
inline plat::win::HWND make_frame_window() {
    static bool registered = [] {
        plat::win::WNDCLASS wc;
        wc.class_name = "fc_test_frame";
        wc.proc = frame_proc;
        return plat::win::register_class(wc);
    }();
    EXPECT_TRUE(registered);
    return plat::win::create_window("fc_test_frame", "frame", plat::win::WS_OVERLAPPEDWINDOW, 10, 10,
                                    470, 420);
}

}  // namespace fc_test
