#include "relay/tls_relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/core/ca_bundle.h"
#include "common/core/keepalive.h"
#include "common/core/relay_exit.h"
#include "common/core/strfmt.h"
#include "plat/base/net/tcp_state.h"
#include "relay/bundle_check.h"
#include "relay/net.h"
#include "relay/pem_memory.h"
#include "relay/report.h"
#include "relay/tls_client.h"

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait of the relay loop before every step is tried again.
constexpr int kRelayPollMs = 5000;
// The most one record to the host carries (a full TLS record).
constexpr std::size_t kRecordBytes = 16384;
// At the session's end, how long the host's end (close_notify and FIN) may take to go out
// at least, before the connection is reset instead; after the frame's close, the rest of
// the drain bound if that is longer.
constexpr int kHostEndOutMs = 500;

void pause_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A bounded byte queue: reads stop while it is full, writes take from its front.
class Queue {
public:
    explicit Queue(std::size_t cap) : d_(cap) {}
    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    std::size_t space() const { return d_.size() - size(); }
    // Room at the back (compacting first when needed).
    char* back(std::size_t* room) {
        if (tail_ == d_.size() && head_ > 0) {
            std::memmove(d_.data(), d_.data() + head_, size());
            tail_ -= head_;
            head_ = 0;
        }
        *room = d_.size() - tail_;
        return d_.data() + tail_;
    }
    void commit(std::size_t n) { tail_ += n; }
    const char* front() const { return d_.data() + head_; }
    void consume(std::size_t n) {
        head_ += n;
        if (head_ == tail_) head_ = tail_ = 0;
    }

private:
    std::vector<char> d_;
    std::size_t head_ = 0, tail_ = 0;
};

enum class Io { progress, idle, want_read, want_write, closed };

// Hands the TLS session's close_notify to the kernel, waiting for room in the socket until
// `until`; whether it went whole.
bool tls_close_sent(SSL* ssl, int fd, Clock::time_point until) {
    for (;;) {
        const int r = SSL_shutdown(ssl);
        if (r >= 0) return true;
        if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_WRITE) return false;
        pollfd p{fd, POLLOUT, 0};
        const int left = remaining_ms(until);
        if (left <= 0) return false;
        if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
    }
}

// The end of the connection to the host, closed by the caller: the orderly end (the TLS
// session shut down, then the connection's FIN) when the host takes it, otherwise a reset.
// An end queued behind bytes the host has made no room for never reaches a host that
// stopped reading, for as long as this machine answers its window probes (the closed socket
// stays behind for minutes), and the host's session for this user would go on: so when
// bytes of the relay's queue are still undelivered, when the host's machine had gone
// silent, or when the kernel has not sent everything, the end included, by `until`, the
// socket is set to close with a reset (SO_LINGER {1, 0}), which goes out at once.
void end_host_link(SSL* ssl, int host_fd, bool session_open, bool undelivered, Clock::time_point until) {
    bool reset = undelivered;
    if (!reset && session_open) reset = !tls_close_sent(ssl, host_fd, until);
    if (!reset) {
        ::shutdown(host_fd, SHUT_WR);
        reset = !plat::net::queue_went_out(host_fd, remaining_ms(until));
    }
    if (reset) {
        const linger now{1, 0};
        ::setsockopt(host_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ERR_clear_error();
}

}  // namespace

RelayStats relay_loop(int terminal_fd, SSL* ssl, std::size_t buffer_size, int drain_timeout_ms) {
    RelayStats stats;
    const int host_fd = SSL_get_fd(ssl);
    // Keystrokes go out at once, not behind an unacknowledged segment whose acknowledgement
    // the other side may hold back (Nagle against delayed acknowledgements).
    const int one = 1;
    ::setsockopt(terminal_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(host_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One read takes what the host has sent, not a record header and then its body. Safe
    // with the loop below: the host is only waited for after SSL_read wanted more bytes.
    SSL_set_read_ahead(ssl, 1);
    Queue up(buffer_size);    // terminal -> host
    Queue down(buffer_size);  // host -> terminal
    bool term_open = true, host_open = true;
    bool host_gone = false;     // the host's machine gave no sign of life for its bound
    std::size_t write_len = 0;  // length of an SSL_write to repeat unchanged (0: none)

    // One step in each direction; each returns what it needs to go on.
    auto read_terminal = [&]() -> Io {
        std::size_t room = 0;
        char* p = up.back(&room);
        if (room == 0) return Io::idle;
        ssize_t n = ::recv(terminal_fd, p, room, 0);
        if (n > 0) {
            up.commit(static_cast<std::size_t>(n));
            return Io::progress;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::idle;
        return Io::closed;
    };
    auto write_host = [&]() -> Io {
        if (up.empty()) return Io::idle;
        if (write_len == 0) write_len = up.size() > kRecordBytes ? kRecordBytes : up.size();
        int n = SSL_write(ssl, up.front(), static_cast<int>(write_len));
        if (n > 0) {
            up.consume(static_cast<std::size_t>(n));
            stats.to_host += static_cast<std::size_t>(n);
            write_len = 0;
            return Io::progress;
        }
        int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ) return Io::want_read;
        if (err == SSL_ERROR_WANT_WRITE) return Io::want_write;
        ERR_clear_error();
        return Io::closed;
    };
    auto read_host = [&]() -> Io {
        std::size_t room = 0;
        char* p = down.back(&room);
        if (room == 0) return Io::idle;
        int n = SSL_read(ssl, p, room > 16384 ? 16384 : static_cast<int>(room));
        if (n > 0) {
            down.commit(static_cast<std::size_t>(n));
            return Io::progress;
        }
        int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ) return Io::want_read;
        if (err == SSL_ERROR_WANT_WRITE) return Io::want_write;
        ERR_clear_error();
        return Io::closed;  // close_notify, a dropped connection or an error
    };
    auto write_terminal = [&]() -> Io {
        if (down.empty()) return Io::idle;
        ssize_t n = ::send(terminal_fd, down.front(), down.size(), MSG_NOSIGNAL);
        if (n > 0) {
            down.consume(static_cast<std::size_t>(n));
            stats.to_terminal += static_cast<std::size_t>(n);
            return Io::progress;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Io::want_write;
        return Io::closed;
    };

    // The host judged by every sign of life it gives while bytes wait for it (its socket
    // has no user time-out, which would also cut a slow host that keeps acknowledging): a
    // host whose machine is silent for its bound has gone, and the session ends, which
    // closes the frame's connection. One whose machine answers is kept however slowly it
    // reads: the relay only passes bytes on and never has to go on without its host, and
    // the frame, which knows whether it can go on, judges that behind the relay. The loop
    // looks at least every kRelayPollMs.
    common::PeerWatch host_watch;
    const auto since_start = [t0 = Clock::now()] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    };

    while (term_open && host_open) {
        if (host_watch.look(host_fd, since_start(), kRelayPollMs + 1000)
                .gone(common::kPeerSilentMs, UINT64_MAX)) {
            host_open = false;
            host_gone = true;
            break;
        }
        bool progress = false;
        short host_events = 0, term_events = 0;

        Io r = read_terminal();
        if (r == Io::closed) term_open = false;
        progress |= r == Io::progress;

        // Everything queued goes to the host (record after record) before the next read,
        // so the next read from the frame can take a whole buffer at once.
        Io w;
        do {
            w = write_host();
            progress |= w == Io::progress;
        } while (w == Io::progress && !up.empty());
        if (w == Io::closed) host_open = false;
        if (w == Io::want_read) host_events |= POLLIN;
        if (w == Io::want_write) host_events |= POLLOUT;

        if (host_open) {
            // Take everything the host has sent, as far as there is room: records the TLS
            // layer already holds (decrypted or read ahead) and what the socket has.
            Io h;
            do {
                h = read_host();
                progress |= h == Io::progress;
            } while (h == Io::progress);
            if (h == Io::closed) host_open = false;
            if (h == Io::want_read) host_events |= POLLIN;
            if (h == Io::want_write) host_events |= POLLOUT;
        }

        Io t = write_terminal();
        if (t == Io::closed) term_open = false;
        progress |= t == Io::progress;
        if (t == Io::want_write) term_events |= POLLOUT;

        if (!term_open || !host_open) break;
        if (progress) continue;

        if (up.space() > 0) term_events |= POLLIN;
        // The frame's close is seen also while the queue to the host is full and nothing is
        // read from the frame: a host that reads nothing cannot keep the relay after it.
        term_events |= POLLRDHUP;
        // The host's side with nothing to wait for stays out of the wait, so its hang-up
        // cannot turn the wait into a busy loop while the frame's side holds everything up;
        // the frame's hang-up with its queue full ends the loop below.
        pollfd p[2] = {{term_events ? terminal_fd : -1, term_events, 0},
                       {host_events ? host_fd : -1, host_events, 0}};
        // One side becomes ready, or is closed (POLLHUP/POLLERR); at the latest after
        // kRelayPollMs every step is tried again, so a side that is not waited for (its
        // queue full) is still looked at, and its failure (a host gone, told by the
        // keepalive or the user time-out of its socket) ends the session.
        int pr = ::poll(p, 2, kRelayPollMs);
        if (pr < 0 && errno != EINTR) break;
        if (pr > 0 && (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) && up.space() == 0) {
            // The frame has closed the link; what is queued for the host goes out below.
            term_open = false;
            break;
        }
    }

    // Deliver what is buffered for the side that is still open, then end.
    const auto deadline = Clock::now() + std::chrono::milliseconds(drain_timeout_ms);
    auto left = [&] { return remaining_ms(deadline); };
    if (host_open && !term_open) {
        while (!up.empty() && left() > 0) {
            Io w = write_host();
            if (w == Io::closed) break;
            if (w == Io::progress) continue;
            pollfd p{host_fd, static_cast<short>(w == Io::want_read ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, left()) <= 0) break;
        }
    } else if (term_open && !host_open) {
        while (!down.empty() && left() > 0) {
            Io t = write_terminal();
            if (t == Io::closed) break;
            if (t == Io::progress) continue;
            pollfd p{terminal_fd, POLLOUT, 0};
            if (::poll(&p, 1, left()) <= 0) break;
        }
    }
    // The host's end goes out within what is left of the drain bound when the host was the
    // side still open, within kHostEndOutMs at least.
    const auto host_end_by = std::max(host_open && !term_open ? deadline : Clock::now(),
                                      Clock::now() + std::chrono::milliseconds(kHostEndOutMs));
    end_host_link(ssl, host_fd, host_open, host_gone || !up.empty(), host_end_by);
    return stats;
}

int exx(TlsRun& run, Report& report) {
    int listener = set_server(run.options.opt_t > 0, &run.pro_port, run.errmb);
    if (listener < 0) return -1;

    if (run.target.ssl_host.empty()) run.target.ssl_host = run.target.omq_host;
    const std::string& host = run.target.omq_host;
    const int port = run.target.omq_port;

    int fd = -1;
    if (run.opt_eql) {
        for (int attempt = 1;; ++attempt) {
            fd = net_link(host, port, attempt, run.timings.eql_connect_timeout_ms, report,
                          run.errmb);
            if (fd >= 0 || fd == kNetLinkFailed) break;
            if (std::time(nullptr) - run.start_time >= run.timings.eql_retry_window_s) break;
            pause_ms(run.timings.eql_retry_pause_ms);
        }
    } else {
        fd = net_link(host, port, 1, run.timings.connect_timeout_ms, report, run.errmb);
        if (fd == kNetLinkRetry) {
            pause_ms(run.timings.connect_retry_pause_ms);
            fd = net_link(host, port, 2, run.timings.connect_timeout_ms, report, run.errmb);
        }
    }
    if (fd < 0) {
        ::close(listener);
        report.set(common::fmt_sj("E %s ", run.errmb.c_str()));
        return -1;
    }

    const bool checks = run.opt_nv != 1;
    TrustBundle trust;
    if (checks) {
        trust.file = (std::filesystem::path(run.folder) / std::string(common::ca_bundle::kBundleFileName)).string();
        trust.pem = run.bundle_text ? run.bundle_text : read_pem_file(trust.file, kBundleReadMax).text;
    }
    SslCtxPtr ctx = make_client_context(checks ? &trust : nullptr, run.errmb);
    if (!ctx) {
        ::close(fd);
        ::close(listener);
        return -1;
    }
    bool timed_out = false;
    SslPtr ssl = tls_handshake(ctx.get(), fd, run.target.ssl_host, run.timings.handshake_timeout_ms, &timed_out);
    X509* peer = ssl ? SSL_get0_peer_certificate(ssl.get()) : nullptr;
    if (!peer) {
        run.errmb = common::fmt_sj(" SSL を使うことが出来ません");
        // A host that took the connection but never answered the handshake: say which
        // host, and that it did not answer in time.
        if (timed_out) run.errmb += '\n' + handshake_timeout_text(host, port, run.timings.handshake_timeout_ms);
        ssl.reset();
        ::close(fd);
        ::close(listener);
        return -1;
    }
    report.set(common::fmt_sj("D ＳＳＬ準備完了"));

    if (checks) {
        std::string cn;
        if (cert_name_get(run.target.ssl_host, cn, peer, report) != 0) {
            run.errmb = common::fmt_sj("error: この証明書は %s 用で %s には使えません", cn.c_str(),
                                       run.target.ssl_host.c_str());
            ssl.reset();
            ::close(fd);
            ::close(listener);
            return -2;
        }
        if (verify_ssl(ssl.get(), run.errmb) != 0) {
            ssl.reset();
            ::close(fd);
            ::close(listener);
            return -2;
        }
    }

    report.set(common::fmt_sj("D 端末からの接続待ち"));
    report.set(common::fmt_sj("A:%d", run.pro_port));

    int term = accept_wait(listener, run.timings.accept_timeout_ms, run.options.opt_t > 0);
    ::close(listener);
    report.release();
    report.set(common::fmt_sj("D Run"));
    report.remove_file();
    if (term >= 0) {
        set_nonblocking(term, true);
        relay_loop(term, ssl.get(), 65536, run.timings.drain_timeout_ms);
        ::close(term);
    }
    ssl.reset();
    ::close(fd);
    return 0;
}

int ex(TlsRun& run, Report& report) {
    run.opt_nv = run.options.opt_nv;
    report.set(common::fmt_sj("D  準備中"));
    plat::net::LookupEnd looked = plat::net::LookupEnd::pending;
    int waited = 0;
    std::optional<in_addr> addr = resolve_ipv4(run.target.omq_host, &looked, &waited);
    if (!addr) {
        report.set("E " + lookup_failure_text(run.target.omq_host, looked, waited));
        return common::relay_exit::kNameNotFound;
    }
    report.set(common::fmt_sj("D 接続先: %s = %s", run.target.omq_host.c_str(),
                              ipv4_text(*addr).c_str()));
    if (is_private_address(*addr) && run.target.ssl_host == "=") run.opt_eql = 1;

    if (run.opt_eql) {
        run.opt_nv = 1;
    } else {
        const auto constants = common::ca_bundle::load_constants(run.folder);
        int r = check_cert_file(run.folder, constants, static_cast<int64_t>(std::time(nullptr)),
                                report, run.errmb, &run.bundle_text);
        if (r < 0) {
            report.set(common::fmt_sj("E 有効な証明書 cert_velmorac.pem がありません %d", r));
            return r;
        }
        report.set(common::fmt_sj("D 有効な証明書 %d 日", r));
    }
    if (run.options.opt_ronly) {
        report.set(common::fmt_sj("S 完了"));
        return 0;
    }

    const bool checks = run.opt_nv != 1;
    int r = exx(run, report);
    if (r < 0) {
        if (r == -2 && checks)
            report.set(common::fmt_sj("S %s", run.errmb.c_str()));
        else
            report.set(common::fmt_sj("E %s", run.errmb.c_str()));
    }
    return r;
}

}  // namespace relay
