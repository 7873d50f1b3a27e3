// qel_udphost: the host's side of the relay's UDP mode, for tests and for trying the relay
// by hand. It serves one TLS control connection (question line, the relay's answer, the
// reply with UDP port, ID and eight key strings; a connection that fails the TLS handshake
// or closes before answering is dropped and the next one served), then runs the datagram transport in the
// host role: bytes read from stdin go to the relay's frame, bytes from the frame are
// written to stdout. When stdin ends, "END" goes out once everything is acknowledged.
//
//   qel_udphost --cert F --key F [--control-port P] [--ready-file F] [--id ID]
//               [--keys k1,...,k8] [--question TEXT] [--answer TEXT]
//               [--advertise-port-file F] [--log F] [--noise-lines N]
//               [--reply LINE] [--no-question] [--bad-id-once] [--corrupt-once]
//               [--hostile-ready N] [--beyond-window-once] [--address A.B.C.D]
//
// --address: the address both sockets are bound to (default 127.0.0.1).
// --ready-file gets "control=P udp=Q\n" once both sockets are bound (written atomically).
// --advertise-port-file: the UDP port named in the reply is read from this file when the
// reply is sent (an impairment proxy in front of the host). --log: every command the host
// receives, one per line, and "ANSWER <line>" for the relay's answer sentence.
// A peer that misbehaves, for the relay's tests: --hostile-ready N sends, when the first
// data datagram of the relay arrives, one datagram that passes every check but carries
// the ready number N ("RDY", logged "HOSTILE-READY N"); --beyond-window-once sends, once,
// a queued data datagram numbered at or above the relay's ready number, i.e. beyond the
// relay's window (logged "BEYOND-SENT n"). Data datagrams from the relay beyond this
// host's own window are logged "BEYOND-RECEIVED n".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "relay/cipher.h"
#include "relay/pem_memory.h"
#include "relay/udp_packet.h"
#include "relay/udp_transport.h"

namespace {

struct Args {
    std::string cert, key, ready_file, advertise_file, log_file, reply;
    int control_port = 0;
    std::string id = "QH7x";
    std::vector<std::string> keys = {"hk1-abcd", "hk2-efgh", "hk3-ijkl", "hk4-mnop",
                                     "rk1-qrst", "rk2-uvwx", "rk3-yzAB", "rk4-CDEF"};
    std::string question = "QEL-UDP-REQUEST";
    std::string answer = "QEL-UDP-CLIENT EDITION";
    int noise_lines = 2;
    bool no_question = false, bad_id_once = false, corrupt_once = false;
    long long hostile_ready = 0;  // 0: none
    bool beyond_window_once = false;
    in_addr address{htonl(INADDR_LOOPBACK)};  // where the control port and the UDP socket listen
};

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "qel_udphost: %s\n", what);
    std::exit(2);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string o = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("option needs a value");
            return argv[++i];
        };
        if (o == "--cert") a.cert = next();
        else if (o == "--key") a.key = next();
        else if (o == "--control-port") a.control_port = std::stoi(next());
        else if (o == "--ready-file") a.ready_file = next();
        else if (o == "--advertise-port-file") a.advertise_file = next();
        else if (o == "--log") a.log_file = next();
        else if (o == "--id") a.id = next();
        else if (o == "--keys") a.keys = split(next(), ',');
        else if (o == "--question") a.question = next();
        else if (o == "--answer") a.answer = next();
        else if (o == "--noise-lines") a.noise_lines = std::stoi(next());
        else if (o == "--reply") a.reply = next();
        else if (o == "--no-question") a.no_question = true;
        else if (o == "--bad-id-once") a.bad_id_once = true;
        else if (o == "--corrupt-once") a.corrupt_once = true;
        else if (o == "--hostile-ready") a.hostile_ready = std::stoll(next());
        else if (o == "--beyond-window-once") a.beyond_window_once = true;
        else if (o == "--address") {
            if (inet_pton(AF_INET, next().c_str(), &a.address) != 1) die("--address takes an IPv4 address");
        }
        else die(("unknown option " + o).c_str());
    }
    if (a.cert.empty() || a.key.empty()) die("--cert and --key are required");
    if (a.keys.size() != 8) die("--keys takes eight key strings");
    return a;
}

int bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
    return ntohs(sa.sin_port);
}

void write_atomically(const std::string& path, const std::string& text) { plat::fs::write_file_atomic(path, text); }

class Log {
public:
    explicit Log(const std::string& path) {
        if (!path.empty()) f_ = plat::fs::open_host_file(path, "ab");
    }
    ~Log() {
        if (f_) std::fclose(f_);
    }
    void line(const std::string& s) {
        if (!f_) return;
        std::fprintf(f_, "%s\n", s.c_str());
        std::fflush(f_);
    }

private:
    std::FILE* f_ = nullptr;
};

bool ssl_write_line(SSL* ssl, const std::string& line) {
    return SSL_write(ssl, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
}

// One line from the relay (blocking socket, 30 s at most per wait).
bool ssl_read_line(SSL* ssl, int fd, std::string& line) {
    line.clear();
    while (line.size() < 1000) {
        if (SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) return false;
        }
        char c;
        int n = SSL_read(ssl, &c, 1);
        if (n <= 0) return false;
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    Args a = parse(argc, argv);
    Log log(a.log_file);

    int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lst, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a.address;
    sa.sin_port = htons(static_cast<uint16_t>(a.control_port));
    if (bind(lst, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lst, 8) != 0)
        die("cannot listen on the control port");
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in ua{};
    ua.sin_family = AF_INET;
    ua.sin_addr = a.address;
    if (bind(udp, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0) die("cannot bind the UDP socket");
    if (!a.ready_file.empty())
        write_atomically(a.ready_file, "control=" + std::to_string(bound_port(lst)) +
                                           " udp=" + std::to_string(bound_port(udp)) + "\n");

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The certificate (with its chain) and the key, read through the gate and handed over
    // from memory.
    {
        const relay::PemFile cert = relay::read_pem_file(a.cert), key = relay::read_pem_file(a.key);
        std::vector<relay::X509Ptr> chain = cert.text ? relay::pem_certificates(*cert.text) : std::vector<relay::X509Ptr>{};
        relay::EvpPkeyPtr pkey = key.text ? relay::pem_private_key(*key.text) : nullptr;
        bool ok = !chain.empty() && pkey && SSL_CTX_use_certificate(ctx, chain[0].get()) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, pkey.get()) == 1;
        for (std::size_t i = 1; ok && i < chain.size(); ++i) ok = SSL_CTX_add1_chain_cert(ctx, chain[i].get()) == 1;
        if (!ok) die("cannot load the certificate or key");
    }

    // The control port is an ordinary loopback port: another program on the machine may
    // connect to it by mistake (a port it thinks closed, a probe). Such a connection is
    // dropped and the host waits for the next one: the session is the first connection
    // that completes the TLS handshake and answers the question (or, with --no-question,
    // the first that completes the handshake).
    int cfd = -1;
    SSL* ssl = nullptr;
    for (;;) {
        cfd = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0) die("accept failed");
        // A stray peer that connects and then says nothing must not hold the host for long
        // (the relay's hello follows its connect at once).
        timeval tv{10, 0};
        setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, cfd);
        auto drop = [&](const char* why) {
            std::fprintf(stderr, "qel_udphost: connection dropped: %s\n", why);
            ERR_print_errors_fp(stderr);
            SSL_free(ssl);
            ssl = nullptr;
            close(cfd);
            cfd = -1;
        };
        if (SSL_accept(ssl) != 1) {
            drop("TLS handshake failed");
            continue;
        }
        tv = timeval{0, 0};
        setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (a.no_question) break;
        for (int i = 0; i < a.noise_lines; ++i) ssl_write_line(ssl, "host banner line " + std::to_string(i) + "\r\n");
        ssl_write_line(ssl, "please identify: " + a.question + "\r\n");
        std::string answer;
        if (!ssl_read_line(ssl, cfd, answer)) {
            drop("no answer");
            continue;
        }
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        log.line("ANSWER " + answer);
        if (answer.rfind(a.answer, 0) != 0) die("the relay's answer has unexpected words");
        break;
    }

    if (a.no_question) {
        // Say nothing and keep the channel open until the relay gives up.
        char c;
        SSL_read(ssl, &c, 1);
        return 0;
    }

    int advertised = bound_port(udp);
    if (!a.advertise_file.empty()) {
        if (auto text = plat::fs::read_host_file(a.advertise_file, 64)) advertised = std::atoi(text->c_str());
    }
    std::string reply = a.reply;
    if (reply.empty()) {
        reply = "UDP:USE-A " + std::to_string(advertised) + " " + a.id;
        for (const auto& k : a.keys) reply += " " + k;
    }
    ssl_write_line(ssl, reply + "\n");

    // The relay decrypts with keys 1-4 and encrypts with 5-8; the host the other way.
    relay::PacketCipher send_cipher(relay::KeySet::from(a.keys[0], a.keys[1], a.keys[2], a.keys[3]));
    relay::PacketCipher recv_cipher(relay::KeySet::from(a.keys[4], a.keys[5], a.keys[6], a.keys[7]));
    if (!send_cipher.ok() || !recv_cipher.ok()) die("weak keys");

    relay::TransportConfig cfg;
    cfg.role = relay::UdpRole::Host;
    cfg.first_send_no = 100000;
    cfg.first_expected_no = 999;
    cfg.id_send = a.id.substr(0, 2);
    cfg.id_expect = a.id;
    sockaddr_in nobody{};
    relay::UdpTransport t(udp, nobody, 0, 1, recv_cipher, send_cipher, cfg);
    bool bad_id_done = !a.bad_id_once, corrupt_done = !a.corrupt_once;
    bool hostile_done = a.hostile_ready == 0, beyond_done = !a.beyond_window_once;
    int rdy_seen = 0;
    t.on_command = [&](const std::string& cmd) {
        log.line(cmd);
        if (cmd.rfind("D=", 0) == 0) {
            const long long n = std::atoll(cmd.c_str() + 2);
            if (n >= t.my_ready_no()) log.line("BEYOND-RECEIVED " + std::to_string(n));
            if (!hostile_done) {
                hostile_done = true;
                sockaddr_in peer = t.peer();
                auto wire = relay::seal_datagram(relay::command_record("RDY"), 0, a.hostile_ready, cfg.id_send, send_cipher);
                sendto(udp, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
                log.line("HOSTILE-READY " + std::to_string(a.hostile_ready));
            }
        }
        // The newest queued datagram lies beyond the relay's window: send it anyway, once.
        const long long newest = t.next_send_no() - 1;
        if (!beyond_done && t.peer_ready_no() > 0 && newest >= t.peer_ready_no() &&
            t.udp_data_send(std::numeric_limits<long long>::max(), newest) > 0) {
            beyond_done = true;
            log.line("BEYOND-SENT " + std::to_string(newest));
        }
        if (cmd.rfind("RDY", 0) != 0) return;
        ++rdy_seen;
        sockaddr_in peer = t.peer();
        // The relay discards whatever arrives within 1 ms of a bad datagram; keep the
        // bad ones apart (first and third "RDY", after a pause) so each gets its answer.
        if (rdy_seen != 1 && rdy_seen != 3) return;
        usleep(20000);
        if (!bad_id_done) {
            bad_id_done = true;
            auto wire = relay::seal_datagram(relay::command_record("RDY"), 0, 0, "ZZ", send_cipher);
            sendto(udp, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        } else if (!corrupt_done) {
            corrupt_done = true;
            auto wire = relay::seal_datagram(relay::command_record("RDY"), 0, 0, cfg.id_send, send_cipher);
            wire[40] ^= 0x5A;
            sendto(udp, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        }
    };
    relay::TransportResult r = t.ser_loop();
    std::fprintf(stderr, "qel_udphost: end %d, to relay %zu bytes, from relay %zu bytes, ERRCRC %d, ERRID %d\n",
                 static_cast<int>(r.end), r.bytes_to_peer, r.bytes_to_terminal, r.errcrc_received,
                 r.errid_received);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(cfd);
    SSL_CTX_free(ctx);
    close(udp);
    close(lst);
    // The relay gave up or was stopped with its stream incomplete: not a normal end.
    return r.end == relay::TransportResult::End::PeerAbort ? 3 : 0;
}
