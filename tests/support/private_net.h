// A network of the test's own: the calling thread moves into a new network namespace
// whose loopback interface is up and also carries the given addresses (for example a
// private 192.168.x.x one), so a host "at" such an address is a server on this machine that
// nothing outside the namespace can reach. Threads and processes started from the thread
// afterwards live in it too. The destructor moves the thread back.
// Needs the right to create a network namespace (root); `why()` tells when it failed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace relay_test {

class PrivateNetwork {
public:
    explicit PrivateNetwork(const std::vector<std::string>& addresses) {
        saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0) {
            why_ = std::string("cannot open the own network namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace of our own (unshare: ") + std::strerror(errno) + ")";
            ::close(saved_);
            saved_ = -1;
            return;
        }
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
        bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        int n = 0;
        for (const auto& a : addresses) {
            ifreq r{};
            std::snprintf(r.ifr_name, sizeof r.ifr_name, "lo:%d", n++);
            auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
            sin->sin_family = AF_INET;
            ok = ok && ::inet_pton(AF_INET, a.c_str(), &sin->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &r) == 0;
            auto* mask = reinterpret_cast<sockaddr_in*>(&r.ifr_netmask);
            mask->sin_family = AF_INET;
            mask->sin_addr.s_addr = 0xFFFFFFFFu;
            ok = ok && ::ioctl(s, SIOCSIFNETMASK, &r) == 0;
        }
        if (!ok) why_ = std::string("cannot set up the loopback interface: ") + std::strerror(errno);
        if (s >= 0) ::close(s);
    }
    ~PrivateNetwork() {
        if (saved_ >= 0) {
            ::setns(saved_, CLONE_NEWNET);
            ::close(saved_);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Takes the loopback interface down: from now on every packet between the sockets of
    // this network is dropped, and neither end is told (a cable pulled, a host switched
    // off). False when the interface could not be changed.
    bool cut() {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
        bool done = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags &= ~IFF_UP;
        done = done && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        if (s >= 0) ::close(s);
        return done;
    }

    // Routes the addresses net/prefix into the loopback interface, which carries none of
    // them: a packet sent there is dropped (the namespace forwards nothing) and nobody
    // answers, so a connect to such an address waits for its own time-out (a host switched
    // off, a cable pulled on the way). False when the route could not be added.
    bool route_into_lo(const std::string& net, int prefix) {
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        dst->sin_family = AF_INET;
        auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(prefix <= 0 ? 0u : 0xFFFFFFFFu << (32 - prefix));
        char dev[] = "lo";
        rt.rt_dev = dev;
        rt.rt_flags = RTF_UP;
        if (::inet_pton(AF_INET, net.c_str(), &dst->sin_addr) != 1) return false;
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool done = s >= 0 && ::ioctl(s, SIOCADDRT, &rt) == 0;
        if (s >= 0) ::close(s);
        return done;
    }

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    int saved_ = -1;
    std::string why_;
};

// A UDP socket bound to 127.0.0.1:53 of the calling thread's network; -1 when it cannot be had.
inline int name_server_socket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A name server that never answers: a UDP socket on 127.0.0.1:53 of the calling thread's
// network (a PrivateNetwork's) that takes the queries and says nothing. A program sees it
// through a resolv.conf naming 127.0.0.1 put in place for it alone (qel_mount_ns_exec).
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = name_server_socket();
    }
    ~SilentNameServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Whether a query has arrived (it stays queued, unanswered).
    bool asked() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
};

// A name server that fails every query at once: a UDP socket on 127.0.0.1:53 of the calling
// thread's network whose thread answers each query with the given response code (2, server
// failure, by default: it cannot resolve the name; 5: the query is refused).
class FailingNameServer {
public:
    explicit FailingNameServer(int rcode = 2) : rcode_(rcode) {
        fd_ = name_server_socket();
        if (fd_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
    }
    ~FailingNameServer() {
        if (thread_.joinable()) {
            [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {stop_[0], stop_[1], fd_})
            if (fd >= 0) ::close(fd);
    }
    FailingNameServer(const FailingNameServer&) = delete;
    FailingNameServer& operator=(const FailingNameServer&) = delete;
    bool ok() const { return fd_ >= 0 && thread_.joinable(); }
    // How many queries it has answered.
    int answered() const { return answered_; }

private:
    void serve() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            unsigned char q[512];
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12) continue;
            // The query back as the answer: QR and RA set, the response code, no records.
            q[2] = static_cast<unsigned char>(0x80 | (q[2] & 0x01));
            q[3] = static_cast<unsigned char>(0x80 | (rcode_ & 0x0F));
            std::memset(q + 6, 0, 6);
            ::sendto(fd_, q, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            ++answered_;
        }
    }
    int rcode_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// The resolver settings of the failing name servers: resolv.conf names 127.0.0.1, with
// time-outs that would take minutes were a query not failed at once.
inline constexpr const char* kNoNameServerResolvConf = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

// Runs body(what, dns) for each way a name server fails a lookup at once: one on the
// loopback that answers every query with a server failure (dns), and nobody at the name
// server's address, so each query is refused (port unreachable; dns nullptr).
template <class F>
void with_failing_name_servers(F&& body) {
    {
        FailingNameServer dns;
        body("server failure", &dns);
    }
    body("no name server at its address", static_cast<const FailingNameServer*>(nullptr));
}

// The resolver settings that make a lookup wait long on the silent name server: without a
// bound of the program's own, one lookup takes about 150 s, past the readiness wait of a
// test however loaded the machine.
inline constexpr const char* kSilentResolvConf = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

}  // namespace relay_test
