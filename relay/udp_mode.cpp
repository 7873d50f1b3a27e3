#include "relay/udp_mode.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "common/core/relay_exit.h"
#include "common/core/strfmt.h"
#include "relay/bundle_check.h"
#include "relay/cipher.h"
#include "plat/base/text/text.h"
#include "relay/net.h"
#include "relay/options.h"
#include "relay/pem_memory.h"
#include "relay/report.h"
#include "relay/tls_client.h"
#include "relay/udp_transport.h"

namespace relay {

namespace {

constexpr std::size_t kLineBuffer = 300;   // the control channel's line buffer
constexpr std::size_t kReplyMax = 298;     // the reply line, at most
constexpr std::size_t kRecordSize = 64;
constexpr std::size_t kRecordTextMax = 57;

void pause_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Lines of the control channel. Bytes behind a line end stay for the next line, so a host
// that sends two lines in one record loses neither.
class LineReader {
public:
    LineReader(SSL* ssl, int timeout_ms) : ssl_(ssl), timeout_ms_(timeout_ms) {}

    enum class Status { Line, TooLong, Nothing };

    // sslreadln: one line (with its line end) of at most max bytes. A longer line is
    // TooLong (its first max bytes are consumed); Nothing when the wait ran out, the
    // host closed the channel or a read failed before any byte of the line.
    Status read_line(std::string& line, std::size_t max) {
        line.clear();
        for (;;) {
            std::size_t lf = pending_.find('\n');
            if (lf != std::string::npos && lf < max) {
                line = pending_.substr(0, lf + 1);
                pending_.erase(0, lf + 1);
                return Status::Line;
            }
            if (pending_.size() >= max) {
                line = pending_.substr(0, max);
                pending_.erase(0, max);
                return Status::TooLong;
            }
            char buf[kLineBuffer];
            int n = tls_read_wait(ssl_, buf, static_cast<int>(sizeof buf), timeout_ms_);
            if (n <= 0) {
                // Time-out, close or error ends the read like a time-out.
                line = pending_;
                pending_.clear();
                return line.empty() ? Status::Nothing : Status::Line;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    SSL* ssl_;
    int timeout_ms_;
    std::string pending_;
};

struct UdpRun {
    const UdpOptions& opt;
    Report& report;
    in_addr addr{};
    bool is_private = false;
    std::string ssl_host;
    int tcp_ss = -1;  // the frame's connection
    int listener = -1;
    std::string errmb;
};

// report_and_exit: the report line unchanged, a pause, exit code 1.
int report_and_exit(UdpRun& run, const std::string& text) {
    run.report.set(text);
    pause_ms(run.opt.timings.exit_pause_ms);
    return 1;
}

bool send_all(int fd, const char* data, std::size_t len, int timeout_ms) {
    std::size_t off = 0;
    while (off < len) {
        ssize_t n = ::send(fd, data + off, len - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// _erUDP: "E %s", the failure record to the frame when it is connected, a pause.
int er_udp(UdpRun& run, int code, const std::string& text) {
    run.report.set("E " + text);
    if (run.tcp_ss >= 0) {
        std::string rec = udp_failure_record(text);
        send_all(run.tcp_ss, rec.data(), rec.size(), 5000);
    }
    pause_ms(run.opt.timings.failure_pause_ms);
    return code;
}

// The ending signals, taken as a readable descriptor while the datagram transport runs: the
// transport then tells the host (its "END" when every byte is through, else "ABORT") before
// the relay ends, instead of leaving the host to wait. Outside the transport nothing
// changes: the mask is put back on leaving, and the signal taken is raised again then, so
// it ends the process as the relay's own set-up has it end.
class EndingSignals {
public:
    EndingSignals() {
        sigemptyset(&set_);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set_, s);
        if (pthread_sigmask(SIG_BLOCK, &set_, &old_) != 0) return;
        blocked_ = true;
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~EndingSignals() { release(); }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;
    int fd() const { return fd_; }
    // The signal that arrived (0: none).
    int taken() {
        signalfd_siginfo si{};
        if (fd_ >= 0 && ::read(fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) return static_cast<int>(si.ssi_signo);
        return 0;
    }
    // Puts the mask back; a signal taken is raised again.
    void release(int signo = 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (blocked_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        blocked_ = false;
        if (signo > 0) ::raise(signo);
    }

private:
    sigset_t set_{}, old_{};
    bool blocked_ = false;
    int fd_ = -1;
};

struct Channel {
    SslCtxPtr ctx;
    SslPtr ssl;
    int fd = -1;
    ~Channel() {
        ssl.reset();
        if (fd >= 0) ::close(fd);
    }
};

// udp_ssl_connect: the TLS control channel. Returns 0 with the channel open, or the exit
// code after a report.
int udp_ssl_connect(UdpRun& run, Channel& ch) {
    const UdpOptions& opt = run.opt;
    run.ssl_host = opt.ssl_host.empty() ? opt.host : opt.ssl_host;
    bool checks = true;
    if (!run.ssl_host.empty() && run.ssl_host[0] == '=') {
        if (!run.is_private) return report_and_exit(run, common::fmt_sj("E WANでは認証省略できません"));
        checks = false;
    }
    // The trust store is read once, before the connect, through the gate and bounded as the
    // bundle check of the TLS mode reads it: a FIFO, a device or a far too large file there
    // ends the run at once, and what was read is what the handshake is judged by.
    TrustBundle trust;
    if (checks) {
        trust.file = opt.ca_file;
        trust.pem = read_pem_file(opt.ca_file, kBundleReadMax).text;
        if (!trust.pem) return report_and_exit(run, trust_load_failure(trust.file));
    }
    int fd = net_link(opt.host, opt.control_port, 1, opt.timings.connect_timeout_ms, run.report, run.errmb);
    if (fd < 0) {
        pause_ms(opt.timings.connect_retry_pause_ms);
        fd = net_link(opt.host, opt.control_port, 2, opt.timings.connect_timeout_ms, run.report, run.errmb);
    }
    if (fd < 0) return report_and_exit(run, "E " + run.errmb + " ");
    ch.fd = fd;
    ch.ctx = make_client_context(checks ? &trust : nullptr, run.errmb);
    if (!ch.ctx) return report_and_exit(run, run.errmb);
    bool timed_out = false;
    ch.ssl = tls_handshake(ch.ctx.get(), fd, checks ? run.ssl_host : std::string(),
                           opt.timings.handshake_timeout_ms, &timed_out);
    // A failed handshake never counts as a channel, with or without the checks. A host
    // that never answered it is named, with the time it had.
    if (!ch.ssl)
        return report_and_exit(run, common::fmt_sj("E SSL を使うことが出来ません") +
                                        (timed_out ? '\n' + handshake_timeout_text(opt.host, opt.control_port,
                                                                                   opt.timings.handshake_timeout_ms)
                                                   : std::string()));
    if (!checks || opt.opt_nv == 1) return 0;
    X509* cert = SSL_get1_peer_certificate(ch.ssl.get());
    if (!cert) return report_and_exit(run, common::fmt_sj("E SSL を使うことが出来ません"));
    std::string cn;
    int name = cert_name_get(run.ssl_host, cn, cert, run.report);
    X509_free(cert);
    if (name != 0)
        return report_and_exit(run, common::fmt_sj("S この証明書は %s 用で %s には使えません", cn.c_str(),
                                                   run.ssl_host.c_str()));
    if (verify_ssl(ch.ssl.get(), run.errmb) != 0) return report_and_exit(run, "S " + run.errmb);
    return 0;
}

// pro_tx: handshake on the control channel, the UDP socket and the transport.
int pro_tx(UdpRun& run, Channel& ch) {
    const UdpOptions& opt = run.opt;
    LineReader reader(ch.ssl.get(), opt.timings.line_timeout_ms);
    std::string line;
    for (;;) {
        auto st = reader.read_line(line, kLineBuffer - 1);
        if (st == LineReader::Status::Nothing) return er_udp(run, 1, "No asner ssl");
        if (!opt.settings.udp_question.empty() && line.find(opt.settings.udp_question) != std::string::npos)
            break;
    }
    std::string answer = opt.settings.udp_answer + " " + std::to_string(kEditionNo) + " \n";
    if (!tls_write_all(ch.ssl.get(), answer.data(), answer.size(), opt.timings.line_timeout_ms))
        return er_udp(run, 1, "No asner 2 ssl");
    auto st = reader.read_line(line, kReplyMax);
    if (st == LineReader::Status::Nothing) return er_udp(run, 1, "No asner 2 ssl");
    UdpReply reply;
    if (st == LineReader::Status::TooLong || !parse_udp_reply(line, reply))
        return er_udp(run, 1, "No mutch protcol ssl");
    KeySet recv_keys = KeySet::from(reply.keys[0], reply.keys[1], reply.keys[2], reply.keys[3]);
    KeySet send_keys = KeySet::from(reply.keys[4], reply.keys[5], reply.keys[6], reply.keys[7]);
    PacketCipher recv_cipher(recv_keys), send_cipher(send_keys);
    // A key DES refuses (weak) must never let a datagram go out in clear: the reply is
    // as unusable as one not understood.
    if (!recv_cipher.ok() || !send_cipher.ok()) return er_udp(run, 1, "No mutch protcol ssl");

    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0) return er_udp(run, 1, "socket call err");
    sockaddr_in caddr{};
    caddr.sin_family = AF_INET;
    caddr.sin_addr = run.addr;
    caddr.sin_port = htons(static_cast<uint16_t>(reply.port));

    TransportConfig cfg;
    cfg.role = UdpRole::Client;
    cfg.first_send_no = 999;
    cfg.first_expected_no = 100000;
    cfg.id_send = reply.id;
    cfg.id_expect = reply.id.substr(0, 2);
    cfg.trace_file = opt.trace_file;
    int term = run.tcp_ss;
    // The transport owns and closes the frame's connection; this copy keeps it open for
    // the failure record when the transport gives up.
    run.tcp_ss = ::fcntl(term, F_DUPFD_CLOEXEC, 0);
    TransportResult res;
    int signo = 0;
    {
        EndingSignals ending;
        cfg.stop_fd = ending.fd();
        {
            UdpTransport transport(udp, caddr, term, term, recv_cipher, send_cipher, cfg);
            res = transport.ser_loop();
        }
        if (res.end == TransportResult::End::Stopped) signo = ending.taken();
        ::close(udp);
        if (signo > 0) {
            if (run.tcp_ss >= 0) ::close(run.tcp_ss);
            run.tcp_ss = -1;
        }
        ending.release(signo);
    }
    switch (res.end) {
        case TransportResult::End::PeerEnd:
        case TransportResult::End::TerminalClosed:
            return 0;
        case TransportResult::End::StartFailed:
            return 1;
        case TransportResult::End::IdleTimeout:
            return er_udp(run, 1, "UDP timeout");
        case TransportResult::End::GaveUp:
            return er_udp(run, 1, "UDP data not acknowledged");
        case TransportResult::End::PeerAbort:
            return er_udp(run, 1, "UDP abort from host");
        case TransportResult::End::Stopped:
        case TransportResult::End::Error:
            break;
    }
    return 1;
}

}  // namespace

std::string udp_failure_record(const std::string& cp932_text) {
    std::size_t len = 0;
    while (len < cp932_text.size() && len < kRecordTextMax) {
        unsigned char c = static_cast<unsigned char>(cp932_text[len]);
        std::size_t w = plat::text::is_lead_byte(c) && len + 1 < cp932_text.size() ? 2 : 1;
        if (len + w > kRecordTextMax) break;
        len += w;
    }
    std::string rec(kRecordSize, '\0');
    char head[8];
    std::snprintf(head, sizeof head, "%c%02d%c%02zu", 0x02, 99, 'b', len);
    std::memcpy(rec.data(), head, 6);
    std::memcpy(rec.data() + 6, cp932_text.data(), len);
    return rec;
}

bool parse_udp_reply(const std::string& line, UdpReply& out) {
    std::vector<std::string> words;
    std::string w;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!w.empty()) words.push_back(std::move(w));
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    if (words.size() < 11 || words[0] != "UDP:USE-A") return false;
    const std::string& p = words[1];
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    int port = std::stoi(p);
    if (port < 1 || port > 65535) return false;
    if (words[2].size() > kSenderField - 1) return false;
    // The sender field is zero-terminated on the wire: an ID holding a control byte could
    // never match, and every host datagram would be refused until the start gave up.
    for (unsigned char c : words[2])
        if (c < 0x20 || c == 0x7F) return false;
    out.port = port;
    out.id = words[2];
    for (int i = 0; i < 8; ++i) out.keys[i] = words[3 + i].substr(0, 8);
    return true;
}

int run_udp_mode(const UdpOptions& opt, Report& report) {
    std::signal(SIGPIPE, SIG_IGN);
    UdpRun run{opt, report, {}, false, {}, -1, -1, {}};
    report.set(common::fmt_sj("D  準備中"));
    plat::net::LookupEnd looked = plat::net::LookupEnd::pending;
    auto addr = resolve_ipv4(opt.host, &looked);
    if (!addr) {
        report.set("E " + lookup_failure_text(opt.host, looked));
        return common::relay_exit::kNameNotFound;
    }
    run.addr = *addr;
    run.is_private = is_private_address(*addr);
    report.set(common::fmt_sj("D 接続先: %s = %s (UDP)", opt.host.c_str(), ipv4_text(*addr).c_str()));

    Channel ch;
    if (int rc = udp_ssl_connect(run, ch); rc != 0) return rc;

    int port = 0;
    run.listener = set_server(opt.opt_t, &port, run.errmb);
    if (run.listener < 0) {
        er_udp(run, 0, "bind error");
        return 0;
    }
    report.set(common::fmt_sj("D 端末からの接続待ち(UDP) tcp:%d", port));
    report.set(common::fmt_sj("A:%d", port));
    run.tcp_ss = accept_wait(run.listener, opt.timings.accept_timeout_ms, opt.opt_t);
    report.release();
    report.set("D Run SSL");
    report.remove_file();

    int code = pro_tx(run, ch);
    if (run.tcp_ss >= 0) ::close(run.tcp_ss);
    ::close(run.listener);
    return code;
}

}  // namespace relay
