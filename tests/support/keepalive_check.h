// The keepalive options of a host connection (common/core/keepalive.h), read back from a
// socket: for the frame's and the relay's tests.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/core/keepalive.h"

namespace qel_test {

inline void expect_link_keepalive(int fd) {
    auto get = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0) << "option " << name;
        return v;
    };
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), common::kKeepIdleSeconds);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), common::kKeepIntervalSeconds);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), common::kKeepProbes);
    // No user time-out: the kernel would count it over a slow host's small window too.
    EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    // An idle connection's loss is noticed within about a minute: the idle time and every
    // probe. While bytes wait, the owner's own look: a silent machine within three minutes,
    // an application that takes nothing within four, and never before a live machine's
    // longest silence (window probes back off to one every 120 s).
    EXPECT_LE(common::kKeepIdleSeconds + common::kKeepIntervalSeconds * common::kKeepProbes, 60);
    EXPECT_GT(common::kPeerSilentMs, 120000);
    EXPECT_LE(common::kPeerSilentMs, 180000);
    EXPECT_GT(common::kPeerTakesNothingMs, common::kPeerSilentMs);
    EXPECT_LE(common::kPeerTakesNothingMs, 240000);
}

}  // namespace qel_test
