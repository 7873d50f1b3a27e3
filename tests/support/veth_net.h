// Two machines of the test's own on one Ethernet-sized link: the calling thread moves into
// a new network namespace (the near side, where the frame runs), a second namespace stands
// for the far machine (the host), and a veth pair with a 1500-byte MTU joins them
// (kNearAddress and kFarAddress, one /24). Processes started from the thread afterwards
// live on the near side; `on_far_side` runs code there (a listener made there stays there).
// `vanish` takes the far machine's interface down: from then on it answers nothing, and
// neither end is told. The destructor moves the thread back. Needs the right to create
// network namespaces (root); `why()` tells when it failed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace relay_test {

class VethLink {
public:
    static constexpr const char* kNearAddress = "10.57.0.2";
    static constexpr const char* kFarAddress = "10.57.0.1";
    static constexpr int kMtu = 1500;

    VethLink() { build(); }
    ~VethLink() {
        if (saved_ >= 0) {
            ::setns(saved_, CLONE_NEWNET);
            ::close(saved_);
        }
        for (int fd : {far_, near_, far_ctl_})
            if (fd >= 0) ::close(fd);
    }
    VethLink(const VethLink&) = delete;
    VethLink& operator=(const VethLink&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Runs fn with the calling thread on the far side, then brings it back.
    template <class F>
    void on_far_side(F&& fn) {
        if (::setns(far_, CLONE_NEWNET) != 0) return;
        fn();
        ::setns(near_, CLONE_NEWNET);
    }

    // The far machine vanishes: its interface goes down. False when it could not be changed.
    bool vanish() {
        ifreq ifr{};
        std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "qfar0");
        if (far_ctl_ < 0 || ::ioctl(far_ctl_, SIOCGIFFLAGS, &ifr) != 0) return false;
        ifr.ifr_flags &= ~IFF_UP;
        return ::ioctl(far_ctl_, SIOCSIFFLAGS, &ifr) == 0;
    }

private:
    bool build() {
        saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0) return fail("cannot open the own network namespace");
        // The far namespace: made by a thread of its own, held by its file.
        std::thread([this] {
            if (::unshare(CLONE_NEWNET) == 0) far_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        if (far_ < 0) return fail("no network namespace of our own for the far side");
        if (::unshare(CLONE_NEWNET) != 0) return fail("no network namespace of our own for the near side");
        near_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (near_ < 0) return fail("cannot open the near namespace");
        if (!make_pair("qnear0", "qfar0", far_)) return false;
        if (!set_up("lo", nullptr) || !set_up("qnear0", kNearAddress)) return false;
        if (::setns(far_, CLONE_NEWNET) != 0) return fail("cannot enter the far namespace");
        far_ctl_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool far_ok = set_up("lo", nullptr) && set_up("qfar0", kFarAddress);
        if (::setns(near_, CLONE_NEWNET) != 0) return fail("cannot return to the near namespace");
        if (far_ok && far_ctl_ < 0) return fail("no control socket on the far side");
        return far_ok;
    }

    bool fail(const std::string& what) {
        if (why_.empty()) why_ = what + ": " + std::strerror(errno);
        return false;
    }

    // A veth pair: `name` here, `peer` in the namespace of `peer_ns`.
    bool make_pair(const char* name, const char* peer, int peer_ns) {
        alignas(nlmsghdr) char buf[512] = {};
        auto* nh = reinterpret_cast<nlmsghdr*>(buf);
        nh->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        nh->nlmsg_type = RTM_NEWLINK;
        nh->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
        nh->nlmsg_seq = 1;
        reinterpret_cast<ifinfomsg*>(NLMSG_DATA(nh))->ifi_family = AF_UNSPEC;
        auto put = [&](unsigned short type, const void* data, size_t len) {
            auto* a = reinterpret_cast<rtattr*>(buf + NLMSG_ALIGN(nh->nlmsg_len));
            a->rta_type = type;
            a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
            if (len) std::memcpy(RTA_DATA(a), data, len);
            nh->nlmsg_len = NLMSG_ALIGN(nh->nlmsg_len) + RTA_ALIGN(a->rta_len);
            return a;
        };
        auto close_nest = [&](rtattr* a) {
            a->rta_len = static_cast<unsigned short>(buf + nh->nlmsg_len - reinterpret_cast<char*>(a));
        };
        put(IFLA_IFNAME, name, std::strlen(name) + 1);
        rtattr* info = put(IFLA_LINKINFO, nullptr, 0);
        put(IFLA_INFO_KIND, "veth", 5);
        rtattr* data = put(IFLA_INFO_DATA, nullptr, 0);
        rtattr* peer_info = put(VETH_INFO_PEER, nullptr, 0);
        nh->nlmsg_len += NLMSG_ALIGN(sizeof(ifinfomsg));  // the peer's ifinfomsg, all zero
        put(IFLA_IFNAME, peer, std::strlen(peer) + 1);
        const uint32_t ns = static_cast<uint32_t>(peer_ns);
        put(IFLA_NET_NS_FD, &ns, sizeof ns);
        close_nest(peer_info);
        close_nest(data);
        close_nest(info);

        int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (s < 0) {
            fail("no netlink socket");
            return false;
        }
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        bool done = ::sendto(s, buf, nh->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
                    static_cast<ssize_t>(nh->nlmsg_len);
        alignas(nlmsghdr) char reply[1024];
        const ssize_t n = done ? ::recv(s, reply, sizeof reply, 0) : -1;
        const auto* rh = reinterpret_cast<const nlmsghdr*>(reply);
        done = n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && rh->nlmsg_type == NLMSG_ERROR;
        if (done && reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(rh))->error != 0) {
            errno = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(rh))->error;
            done = false;
        }
        ::close(s);
        if (!done) fail("cannot make the veth pair");
        return done;
    }

    // The interface up (MTU kMtu unless loopback), with `address`/24 when given.
    bool set_up(const char* name, const char* address) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
        bool ok = s >= 0;
        if (ok && address) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
            sin->sin_family = AF_INET;
            ok = ::inet_pton(AF_INET, address, &sin->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &r) == 0;
            auto* mask = reinterpret_cast<sockaddr_in*>(&r.ifr_netmask);
            mask->sin_family = AF_INET;
            mask->sin_addr.s_addr = htonl(0xFFFFFF00u);
            ok = ok && ::ioctl(s, SIOCSIFNETMASK, &r) == 0;
            r.ifr_mtu = kMtu;
            ok = ok && ::ioctl(s, SIOCSIFMTU, &r) == 0;
        }
        ok = ok && ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
        r.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
        if (s >= 0) ::close(s);
        if (!ok) fail(std::string("cannot set up ") + name);
        return ok;
    }

    int saved_ = -1, far_ = -1, near_ = -1, far_ctl_ = -1;
    std::string why_;
};

}  // namespace relay_test
