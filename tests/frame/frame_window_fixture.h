// Shared pieces of the tests that drive the frame window procedure in this process: child
// windows that record the host data ('C' transfers) they are given, and the host's end of
// the link (a socket pair whose other end the frame writes its 64-byte blocks into).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frame/kvt.h"
#include "common/messages.h"
#include "plat/win/win.h"

using namespace kvt;

namespace frame_test {

// Host data ('C' transfers) the children of the tests were given, in order.
inline std::vector<std::pair<plat::win::HWND, std::string>> g_child_data;

inline plat::win::LRESULT recording_child_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w,
                                               plat::win::LPARAM l) {
    if (m == plat::win::WM_COPYDATA) {
        auto* cd = reinterpret_cast<const plat::win::COPYDATASTRUCT*>(l);
        if (cd->dwData == common::CD_CRT_DATA)
            g_child_data.emplace_back(h, std::string(static_cast<const char*>(cd->lpData), cd->cbData));
        return 1;
    }
    return plat::win::def_window_proc(h, m, w, l);
}

// The window class of the recording children, registered on first use.
inline const char* recording_child_class() {
    static const bool registered = [] {
        plat::win::WNDCLASS wc;
        wc.class_name = "frametestchild";
        wc.proc = recording_child_proc;
        return plat::win::register_class(wc);
    }();
    EXPECT_TRUE(registered);
    return "frametestchild";
}

// The host's end of the link: attach() gives the frame the other end as its link socket;
// the frame owns and closes that one.
struct HostEnd {
    int fd = -1;

    HostEnd() = default;
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;
    ~HostEnd() {
        if (fd >= 0) ::close(fd);
    }

    void attach(Kvt& k) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        k.link.sock = sv[0];
        fd = sv[1];
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }

    // Everything the host received so far (reading until nothing comes for 50 ms).
    std::string received() {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) break;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// One 64-byte block as the frame sends it.
inline std::string host_block(int win_no, char code, const std::string& data) {
    char head[8];
    std::snprintf(head, sizeof head, "\x02%02d%c%02d", win_no, code, static_cast<int>(data.size()));
    std::string b = std::string(head, 6) + data;
    b.resize(64, '\0');
    return b;
}

}  // namespace frame_test
