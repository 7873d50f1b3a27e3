/*
 * TCP helpers for the relay. net_link resolves a host to IPv4, connects within a timeout, turns on
 * keepalive and writes progress lines to the Report; it returns the socket or one of two codes.
 * set_server opens a listener by scanning ports downward. accept_wait hands out only connections
 * whose peer socket the kernel lists as owned by the same effective user, asking sock_diag over
 * netlink first and /proc/net/tcp second. The remaining functions support these: time left to a
 * deadline, blocking mode, address text, and opening a trace file only when it is a private
 * regular file of this user.
 */
#include "relay/net.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/core/keepalive.h"
#include "common/core/strfmt.h"
#include "relay/report.h"

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;

// sock_diag exact lookup of the TCP socket whose local end is `local` and remote end is
// `remote`.
std::optional<uid_t> diag_lookup(const sockaddr_in& local, const sockaddr_in& remote) {
    // If the netlink socket cannot be made there is no answer, and the caller falls back to
    // /proc/net/tcp.
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = 1;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are requested, so the lookup matches whatever state the peer socket is in.
    msg.req.idiag_states = ~0u;
    // sockaddr_in keeps port and address in network order, the same order inet_diag ids use, so
    // they are copied without conversion.
    msg.req.id.idiag_sport = local.sin_port;
    msg.req.id.idiag_dport = remote.sin_port;
    msg.req.id.idiag_src[0] = local.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
    // With no cookie, the kernel finds the socket by its four-part address alone.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> out;
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        pollfd p{nl, POLLIN, 0};
        alignas(nlmsghdr) char buf[8192];
        // Waits at most one second for the reply; with no reply, out stays empty.
        if (::poll(&p, 1, 1000) > 0) {
            ssize_t n = ::recv(nl, buf, sizeof buf, 0);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, n);
                 h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
                    if (d->id.idiag_sport == local.sin_port &&
                        d->id.idiag_dport == remote.sin_port &&
                        d->id.idiag_src[0] == local.sin_addr.s_addr &&
                        d->id.idiag_dst[0] == remote.sin_addr.s_addr) {
                        out = d->idiag_uid;
                    }
                    // The first diag message ends the scan whether or not it matches; an error or
                    // done message ends it as well.
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
            }
        }
    }
    ::close(nl);
    return out;
}

// /proc/net/tcp: "sl local rem st tx:rx tr:when retr uid timeout inode ...", addresses as
// the raw 32-bit value in hex, ports in host order.
std::optional<uid_t> proc_lookup(const sockaddr_in& local, const sockaddr_in& remote) {
    const auto table = plat::fs::read_host_file("/proc/net/tcp");
    if (!table) return std::nullopt;
    std::istringstream in(*table);
    std::string line;
    // The first line is the column header.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        unsigned la = 0, lp = 0, ra = 0, rp = 0, st = 0;
        unsigned long uid = 0;
        char rest[64];
        int sl = 0;
        // The three %63s fields, tx:rx, tr:when and retr, are read into one scratch buffer and
        // dropped, and the tenth conversion is the uid column. Lines that do not give all ten
        // conversions are skipped.
        if (std::sscanf(line.c_str(), " %d: %8X:%4X %8X:%4X %2X %63s %63s %63s %lu", &sl, &la,
                        &lp, &ra, &rp, &st, rest, rest, rest, &uid) != 10)
            continue;
        // Addresses are compared as the raw values the file prints. Ports there are in host order,
        // so ours are converted with ntohs.
        if (la == local.sin_addr.s_addr && lp == ntohs(local.sin_port) &&
            ra == remote.sin_addr.s_addr && rp == ntohs(remote.sin_port))
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

int remaining_ms(Clock::time_point deadline) {
    // Rounding up keeps a remainder under 1 ms from becoming 0, which would make poll return at
    // once; a passed deadline gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
    // Nonblocking, so connect returns at once with EINPROGRESS and poll can bound the wait.
    set_nonblocking(fd, true);
    int err = 0;
    if (::connect(fd, addr, len) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                const int pr = ::poll(&p, 1, remaining_ms(deadline));
                // On EINTR, poll is called again with the time left to the same deadline.
                if (pr < 0 && errno == EINTR) continue;
                if (pr == 0) {
                    err = ETIMEDOUT;
                } else if (pr < 0) {
                    err = errno;
                } else {
                    socklen_t l = sizeof err;
                    // SO_ERROR holds the outcome of the pending connect: 0 on success, otherwise
                    // its errno value.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
                }
                break;
            }
        }
    }
    // Blocking mode is restored only on success; on failure the socket stays nonblocking and the
    // caller closes it.
    if (err == 0) set_nonblocking(fd, false);
    return err;
}

std::optional<in_addr> resolve_ipv4(const std::string& host, plat::net::LookupEnd* end, int* waited_ms) {
    plat::net::NameLookup lookup(host, AF_INET);
    // The wait stops early once end_signal() returns nonzero.
    const plat::net::LookupEnd e =
        lookup.wait(plat::net::kLookupMs, [] { return plat::process::end_signal() != 0; });
    if (end) *end = e;
    if (waited_ms) *waited_ms = lookup.waited_ms();
    if (e != plat::net::LookupEnd::found) return std::nullopt;
    // Only the first address found is used.
    return reinterpret_cast<const sockaddr_in*>(&lookup.addresses().front().addr)->sin_addr;
}

std::string lookup_failure_text(const std::string& host, plat::net::LookupEnd end, int waited_ms) {
    switch (end) {
    case plat::net::LookupEnd::no_such_name: return common::fmt_sj("%s は存在しません", host.c_str());
    case plat::net::LookupEnd::no_answer:
        return common::fmt_sj("名前サーバーが %s の問い合わせに%d秒間応答しません", host.c_str(),
                              plat::net::waited_s(waited_ms));
    case plat::net::LookupEnd::refused:
        return common::fmt_sj("名前サーバーが %s を解決できないと応答しました", host.c_str());
    case plat::net::LookupEnd::abandoned: return common::fmt_sj("%s の問い合わせを終了の指示で止めました", host.c_str());
    default: return common::fmt_sj("%s の名前を調べられませんでした", host.c_str());
    }
}

std::string ipv4_text(in_addr a) {
    // s_addr is in network order, so the bytes in memory are the octets in written order: 0xC0
    // 0xA8 0x01 0x05 prints 192.168.1.5.
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return buf;
}

bool is_private_address(in_addr a) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    return (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

bool set_nonblocking(int fd, bool on) {
    // Reads and rewrites the file status flags, so the other flags are kept.
    int fl = ::fcntl(fd, F_GETFL, 0);
    if (fl < 0) return false;
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, fl) == 0;
}

int net_link(const std::string& host, int port, int attempt, int timeout_ms, Report& report,
             std::string& errmb) {
    report.set(common::fmt_sj("D  %s:%d へ接続中 (%d)  ", host.c_str(), port, attempt));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errmb = "netlink : cannot socket\n";
        return kNetLinkFailed;
    }
    plat::net::LookupEnd looked = plat::net::LookupEnd::pending;
    int waited = 0;
    // The socket is made before the lookup, so each failing path below has to close it.
    std::optional<in_addr> addr = resolve_ipv4(host, &looked, &waited);
    if (!addr) {
        ::close(fd);
        errmb = "netlink : " + lookup_failure_text(host, looked, waited) + "\n";
        // Socket and name failures return kNetLinkFailed, while a connect failure returns
        // kNetLinkRetry, so the caller can tell the two apart.
        return kNetLinkFailed;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = *addr;

    if (connect_within(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout_ms) != 0) {
        ::close(fd);
        errmb = common::fmt_sj(" %s:%d への接続は出来ません", host.c_str(), port);
        return kNetLinkRetry;
    }
    // A host that vanishes without closing ends the connection within about a minute.
    common::set_link_keepalive(fd);
    report.set(common::fmt_sj("D  %s:%d へ接続完了", host.c_str(), port));
    // On success the return value is the connected descriptor, in blocking mode.
    return fd;
}

int set_server(bool all_interfaces, int* port, std::string& errmb) {
    auto make_socket = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier run be bound again.
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        return fd;
    };
    int fd = make_socket();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Loopback only, unless all_interfaces asks for every interface.
    sa.sin_addr.s_addr = htonl(all_interfaces ? INADDR_ANY : INADDR_LOOPBACK);
    // Tries ports from 30000 down to 1024. A failed bind keeps the same unbound socket and moves
    // to the next lower port.
    for (int p = 30000; fd >= 0 && p >= 1024; --p) {
        sa.sin_port = htons(static_cast<uint16_t>(p));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) continue;
        if (::listen(fd, 5) == 0) {
            *port = p;
            return fd;
        }
        // With SO_REUSEADDR two programs starting at once (two relays) can both bind a
        // port that nobody listens on yet; only the first listen() wins. The loser goes
        // on to the next port with a new socket (a bound socket cannot be bound again).
        ::close(fd);
        fd = make_socket();
    }
    // Every port has been tried: the last socket is closed and -1 returned.
    if (fd >= 0) ::close(fd);
    errmb = "bind error";
    return -1;
}

std::optional<uid_t> loopback_peer_uid(int accepted_fd) {
    sockaddr_in ours{}, peer{};
    socklen_t l1 = sizeof ours, l2 = sizeof peer;
    // IPv4 only: another family, or a failed getsockname or getpeername, gives no answer.
    if (::getsockname(accepted_fd, reinterpret_cast<sockaddr*>(&ours), &l1) != 0 ||
        ::getpeername(accepted_fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0 ||
        ours.sin_family != AF_INET || peer.sin_family != AF_INET)
        return std::nullopt;
    // The peer's socket: its local end is our peer address, its remote end our address.
    if (auto uid = diag_lookup(peer, ours)) return uid;
    return proc_lookup(peer, ours);
}

int accept_wait(int listener, int timeout_ms, bool allow_remote) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const uid_t me = ::geteuid();
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        int pr = ::poll(&p, 1, remaining_ms(deadline));
        if (pr < 0 && errno == EINTR) continue;
        // A timeout or poll failure gives -1. The deadline covers the whole call, including time
        // spent on connections that were rejected.
        if (pr <= 0) return -1;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Transient accept errors retry against the same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return -1;
        }
        std::optional<uid_t> uid = loopback_peer_uid(fd);
        // A peer owned by this effective user is accepted. A peer whose owner cannot be found is
        // accepted only when allow_remote is set; all others are closed and the wait goes on.
        if ((uid && *uid == me) || (!uid && allow_remote)) return fd;
        ::close(fd);  // another user's program, or an owner that cannot be told
    }
}

int open_private_trace(const std::string& path) {
    // Without O_CREAT the trace file must already exist, and O_NOFOLLOW refuses a symbolic link.
    int fd = plat::fs::open_named_host(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st{};
    // The file is kept only when it is a regular file, owned by this effective user, with no read
    // bit for group or others (mask 0044).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0044) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace relay
