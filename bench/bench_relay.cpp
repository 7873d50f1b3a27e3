// The relay's data path on loopback, beside stunnel relaying the same traffic in the same run.
//
//   frame side (this program, plain TCP) -> proxy_kvterm | stunnel (client mode) -> TLS ->
//   host side (this program: a small OpenSSL server, sink / source / echo)
//
// proxy_kvterm is started as the frame starts it (target "ssl://127.0.0.1=relay.test:P",
// "-r" report file, "-d" a folder with a sealed cert_velmorac.pem whose root signed the
// host's chain; certificates made by the openssl command), one relay per connection.
// stunnel runs once, in client mode, with the same root and the same name check. "Direct"
// is this program speaking TLS to the host itself: the ceiling of host and loopback.
//
//   BM_Tls/<path>/up|down   1 GB (QEL_BENCH_RELAY_MB) frame -> host or host -> frame;
//                           MB/s, and the relaying process's CPU seconds per GB
//   BM_RoundTrip/<path>     64-byte echo round trips; median and p99 in microseconds, and
//                           what the relay adds over Direct
//   BM_UdpGoodput/<loss>    the UDP mode (run_udp_mode in this process, as the tests run
//                           it) against qel_udphost through qel_impair dropping 0, 1 or 5
//                           per cent of datagrams both ways; goodput each way in KB/s
//
// Needs proxy_kvterm, qel_udphost and qel_impair built in the same build folder, the
// openssl command and stunnel4. QEL_BENCH_RELAY_BIN names another proxy_kvterm to measure.
// bench-libs: qel_relay qel_test_support
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/core/ca_bundle.h"
#include "relay/report.h"
#include "support/tls_fixture.h"
#include "relay/udp_mode.h"

namespace {

namespace fs = std::filesystem;
namespace cab = common::ca_bundle;
using relay_test::Child;
using Clock = std::chrono::steady_clock;

// QEL_BIN_DIR is a build-time macro; proxy_kvterm, qel_udphost and qel_impair are all looked up in
// this folder.
const std::string kBin = QEL_BIN_DIR;

// The relay program: the build's, or QEL_BENCH_RELAY_BIN (to compare two builds of it).
std::string relay_program() {
    // An unset variable and an empty one both fall back to the build's own proxy_kvterm, so
    // exporting it empty never tries to run an empty path.
    const char* p = std::getenv("QEL_BENCH_RELAY_BIN");
    return p && *p ? p : kBin + "/proxy_kvterm";
}

// Ends the whole process with status 2 rather than failing one benchmark: a missing program, port
// or certificate would make every later case fail the same way.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_relay: %s\n", what.c_str());
    std::exit(2);
}

// The value is in MiB and is shifted by 20. Unset, zero, negative or non-numeric input (atol gives
// 0) falls back to 1024, which is 1 GiB; for example QEL_BENCH_RELAY_MB=8 gives 8 << 20 =
// 8,388,608 bytes.
std::size_t transfer_bytes() {
    const char* mb = std::getenv("QEL_BENCH_RELAY_MB");
    long v = mb ? std::atol(mb) : 1024;
    return static_cast<std::size_t>(v > 0 ? v : 1024) << 20;
}

// Uses the steady clock, so changes to the wall clock during a run do not change the measured
// times.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU seconds (user + system) a process has used so far, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
    // The whole stat line is read at once. Field 2, the command name, sits in parentheses and may
    // itself hold spaces or ')', so the search is for the last ')'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close_paren = s.rfind(')');
    // A process that has gone, or a file that cannot be read, gives an empty string and so 0 CPU
    // seconds.
    if (close_paren == std::string::npos) return 0;
    // Skipping ") " starts the stream at field 3, which is what the counter below begins from.
    std::istringstream rest(s.substr(close_paren + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks. The loop stops after field 15, or
    // earlier if the line runs out.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    // Converts ticks to seconds; for example 250 ticks at 100 ticks a second is 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Turns off Nagle's algorithm, so small writes such as the 9-byte request and the 64-byte echo
// messages go out at once instead of being held back to be merged with later data.
void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- certificates, bundle, stunnel ------------------------------------------------------------

class World {
public:
    // A function-local static, made on first call and destroyed at program exit, which is also
    // when stunnel is stopped.
    static World& get() {
        static World w;
        return w;
    }
    const fs::path& dir() const { return dir_.path(); }
    const relay_test::Certs& certs() const { return certs_; }
    // The folder passed to proxy_kvterm as "-d"; the constructor writes the sealed bundle into it.
    fs::path relay_folder() const { return dir() / "relay"; }

    // stunnel in client mode, started on first use; its accept port. A port taken by
    // another program in the meantime makes stunnel end: then a new port is tried.
    int stunnel_port(int host_port) {
        // Once started, the same stunnel serves every later Stunnel connection, so host_port
        // matters only on the first call.
        if (stunnel_) return stunnel_port_;
        const std::string exe = fs::exists("/usr/bin/stunnel4") ? "/usr/bin/stunnel4" : "stunnel";
        // free_port only finds a port that is free at that moment, and it may be taken before
        // stunnel binds it, so up to three ports are tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            stunnel_port_ = relay_test::free_port();
            const fs::path conf = dir() / "stunnel.conf";
            // The config is rewritten on each attempt with the new accept port. foreground keeps
            // stunnel as the spawned child, so its pid is the one measured and terminated. client
            // = yes makes it accept plain TCP and speak TLS to the host, checking the same root
            // and the same name, relay.test, as the relay does.
            std::ofstream(conf) << "foreground = yes\npid =\ndebug = 3\noutput = "
                                << (dir() / "stunnel.log").string() << "\n"
                                << "[relay]\nclient = yes\naccept = 127.0.0.1:" << stunnel_port_
                                << "\nconnect = 127.0.0.1:" << host_port
                                << "\nCAfile = " << certs_.pem("root").string()
                                << "\nverifyChain = yes\ncheckHost = relay.test\nsni = relay.test\n";
            stunnel_ = std::make_unique<Child>(std::vector<std::string>{exe, conf.string()},
                                               dir() / "stunnel.out", false);
            // Three things must hold: stunnel was spawned, the port accepts within 10 s, and
            // stunnel is still running 200 ms later. A listening port alone could belong to
            // another program, and in that case stunnel exits.
            if (stunnel_->pid() > 0 &&
                relay_test::wait_listening(stunnel_port_, std::chrono::seconds(10)) &&
                !stunnel_->wait_exit(std::chrono::milliseconds(200)))
                return stunnel_port_;
            // Drops this attempt's Child before the next port is tried.
            stunnel_.reset();
        }
        // After three failed ports the run ends, pointing at stunnel's own log.
        die("stunnel did not start (Debian package stunnel4); see " + (dir() / "stunnel.log").string());
    }
    // -1 until stunnel has started. BM_Tls only reads CPU time for a pid greater than 0.
    pid_t stunnel_pid() const { return stunnel_ ? stunnel_->pid() : -1; }

private:
    // certs_ is built from dir_'s path. This works because dir_ is declared first and is therefore
    // constructed before certs_.
    World() : certs_(dir_.path() / "certs") {
        fs::create_directories(dir_.path() / "certs");
        fs::create_directories(relay_folder());
        if (!certs_.make()) die("openssl could not make the certificates");
        // The bundle as the relay checks it: the root behind comment lines, sealed, 5 days old.
        std::string body = "# root certificates of the benchmark host\n";
        for (int i = 0; i < 16; ++i)
            body += "# comment line " + std::to_string(i) + " of the bundle ---------------------------\n";
        // Appends the root's PEM text after the sixteen fixed comment lines.
        body += *qel_test::read_file(certs_.pem("root"));
        // The file name is cab::kBundleFileName, inside the folder given to the relay as "-d". The
        // timestamp is now minus 5 * 86400 = 432,000 seconds.
        std::ofstream(relay_folder() / std::string(cab::kBundleFileName), std::ios::binary)
            << cab::seal(body, cab::Constants{}, "2027/01/15",
                         static_cast<int64_t>(std::time(nullptr)) - 5 * 86400, "velmorac");
    }
    // Runs only at process exit, because World lives in a function-local static. It terminates
    // stunnel and waits up to 5 s for it.
    ~World() {
        if (stunnel_) {
            stunnel_->terminate();
            stunnel_->wait_exit(std::chrono::seconds(5));
        }
    }

    qel_test::TempDir dir_;
    relay_test::Certs certs_;
    // Null until stunnel_port succeeds, and it doubles as the "already started" flag.
    std::unique_ptr<Child> stunnel_;
    int stunnel_port_ = 0;
};

// ---- the host: a TLS server ---------------------------------------------------------------------

// Every connection begins with a 9-byte request: 'U' (sink: read n bytes, answer 'K'),
// 'D' (source: write n bytes) or 'E' (echo until the peer closes), then n as 8 bytes.
class Host {
public:
    // One host per process, made on first use. Its constructor calls World::get(), so the
    // certificates exist before they are loaded.
    static Host& get() {
        static Host h;
        return h;
    }
    int port() const { return port_; }
    // serve threads write cipher_ under m_. This returns the version and cipher of the most recent
    // connection that completed its handshake and sent a request.
    std::string last_cipher() {
        std::lock_guard<std::mutex> l(m_);
        return cipher_;
    }

private:
    Host() {
        const auto& c = World::get().certs();
        // A single server context is shared by every connection that serve handles.
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, c.pem("valid").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, c.key("valid").c_str(), SSL_FILETYPE_PEM) != 1)
            die("host: cannot load the certificate");
        // The intermediate travels with the leaf; the relay's bundle holds only the root.
        X509* inter = nullptr;
        // If the file cannot be opened, inter stays null and the check below ends the run.
        if (FILE* f = std::fopen(c.pem("inter").c_str(), "r")) {
            inter = PEM_read_X509(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
        // On success the context takes ownership of inter, so inter is not freed here.
        if (!inter || SSL_CTX_add_extra_chain_cert(ctx_, inter) != 1) die("host: chain");
        // A peer that closes TCP without a TLS close_notify is treated as a normal end of stream,
        // which is how the drain loop at the end of serve finishes.
        SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // 1 MiB of random bytes (seed 5), written again and again as the payload of every 'D'
        // request.
        pattern_ = relay_test::random_bytes(1 << 20, 5);

        lst_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(lst_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_port is left at 0, so the kernel picks a free port; getsockname reads it back below.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(lst_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lst_, 16) != 0)
            die("host: listen");
        socklen_t len = sizeof sa;
        ::getsockname(lst_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // The accept thread is detached and runs for the life of the process. Host is never
        // destroyed before exit, so the captured this stays valid.
        std::thread([this] { accept_loop(); }).detach();
    }

    void accept_loop() {
        for (;;) {
            int fd = ::accept4(lst_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // EINTR and ECONNABORTED are passing events. Any other error ends the loop, and
                // after that no new connection is served.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // One detached thread per connection; serve takes over fd and closes it.
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static bool read_full(SSL* s, char* p, std::size_t n) {
        while (n > 0) {
            // SSL_read takes an int length, so each call is capped at 1 MiB. Short reads advance
            // the pointer and loop, and r <= 0 covers both a close and an error.
            int r = SSL_read(s, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static bool write_full(SSL* s, const char* p, std::size_t n) {
        while (n > 0) {
            // Same capping and looping as read_full, for writes.
            int w = SSL_write(s, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    void serve(int fd) {
        no_delay(fd);
        SSL* s = SSL_new(ctx_);
        SSL_set_fd(s, fd);
        // Byte 0 is the kind and bytes 1–8 are n copied raw from memory, so both ends use this
        // machine's byte order; for example an upload of 1 GiB carries n = 1,073,741,824.
        char req[9];
        if (SSL_accept(s) == 1 && read_full(s, req, sizeof req)) {
            {
                std::lock_guard<std::mutex> l(m_);
                // Kept under the lock because each connection is served on its own thread.
                cipher_ = std::string(SSL_get_version(s)) + " " + SSL_get_cipher_name(s);
            }
            uint64_t n = 0;
            std::memcpy(&n, req + 1, 8);
            // A 256 KiB buffer, used by sink and echo.
            std::vector<char> buf(1 << 18);
            if (req[0] == 'U') {
                uint64_t got = 0;
                while (got < n) {
                    // Reads at most what is left of n. If the peer stops early, got stays below n
                    // and no 'K' is sent, so the frame side's recv_all fails and the run ends.
                    int r = SSL_read(s, buf.data(), static_cast<int>(std::min<uint64_t>(buf.size(), n - got)));
                    if (r <= 0) break;
                    got += static_cast<uint64_t>(r);
                }
                if (got == n) write_full(s, "K", 1);
            } else if (req[0] == 'D') {
                uint64_t sent = 0;
                while (sent < n) {
                    // The last piece is cut to what remains; for example n = 2.5 MiB is sent as 1,
                    // 1 and 0.5 MiB.
                    std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(pattern_.size(), n - sent));
                    if (!write_full(s, pattern_.data(), k)) break;
                    sent += k;
                }
            } else if (req[0] == 'E') {
                // Echo ignores n and runs until a read ends (the peer closed) or a write fails.
                for (;;) {
                    int r = SSL_read(s, buf.data(), static_cast<int>(buf.size()));
                    if (r <= 0 || !write_full(s, buf.data(), static_cast<std::size_t>(r))) break;
                }
            }
            // Wait for the peer to close (a source must not cut its last bytes off).
            char c;
            while (SSL_read(s, &c, 1) > 0) {
            }
        }
        SSL_free(s);
        ::close(fd);
        // Clears this thread's OpenSSL error queue once the connection is finished.
        ERR_clear_error();
    }

    SSL_CTX* ctx_ = nullptr;
    int lst_ = -1, port_ = 0;
    std::string pattern_;
    std::mutex m_;
    std::string cipher_;
};

// ---- the frame's side: one connection over one path ---------------------------------------------

enum class Path { Direct, Relay, Stunnel };
// Path values travel through benchmark args as ints, so the order Direct=0, Relay=1, Stunnel=2 is
// what tls_args and rtt_args encode.
const char* path_name(Path p) {
    return p == Path::Direct ? "direct" : p == Path::Relay ? "proxy_kvterm" : "stunnel";
}

class Conn {
public:
    // Only Direct sets ssl_ and speaks TLS itself. Relay and Stunnel connect with plain TCP to the
    // local relaying process, which does the TLS part onward, and send_all/recv_some then use the
    // raw socket.
    explicit Conn(Path path) : path_(path) {
        Host& host = Host::get();
        World& w = World::get();
        if (path == Path::Direct) {
            fd_ = relay_test::connect_loopback(host.port());
            ctx_ = SSL_CTX_new(TLS_client_method());
            // Direct checks the same root and the same name as proxy_kvterm and stunnel, so all
            // three paths do the same verification.
            SSL_CTX_load_verify_locations(ctx_, w.certs().pem("root").c_str(), nullptr);
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
            ssl_ = SSL_new(ctx_);
            SSL_set_tlsext_host_name(ssl_, "relay.test");
            SSL_set1_host(ssl_, "relay.test");
            SSL_set_fd(ssl_, fd_);
            if (SSL_connect(ssl_) != 1) die("direct: TLS handshake failed");
        } else if (path == Path::Relay) {
            // The old report is removed first, so wait_final_report cannot read one left by an
            // earlier connection.
            const fs::path report = w.dir() / "sl2bench.tmp";
            fs::remove(report);
            // A new proxy_kvterm process per Conn, started with the same arguments the frame uses.
            relay_ = std::make_unique<Child>(
                std::vector<std::string>{relay_program(),
                                         "ssl://127.0.0.1=relay.test:" + std::to_string(host.port()),
                                         "-r", report.string(), "-d", w.relay_folder().string()},
                w.dir() / "relay_out.txt", false);
            if (relay_->pid() <= 0) die("cannot start " + relay_program() + " (build proxy_kvterm)");
            // The report must start with 'A'. atoi reads the listening port from the third
            // character on and stops at the first non-digit.
            std::string rec = relay_test::wait_final_report(report, *relay_, std::chrono::seconds(20));
            if (rec.empty() || rec[0] != 'A') die("proxy_kvterm did not become ready: " + rec);
            fd_ = relay_test::connect_loopback(std::atoi(rec.c_str() + 2));
        } else {
            // The first Stunnel connection starts stunnel; later ones reuse it.
            fd_ = relay_test::connect_loopback(w.stunnel_port(host.port()));
        }
        if (fd_ < 0) die(std::string("cannot connect over ") + path_name(path));
        no_delay(fd_);
    }
    // The TLS session, then the context, then the socket are released. The relay is then given 20
    // s to end once the close reaches it.
    ~Conn() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
        if (relay_ && !relay_->wait_exit(std::chrono::seconds(20)))
            std::fprintf(stderr, "bench_relay: proxy_kvterm did not end after the close\n");
    }
    // The relaying process (0 for Direct).
    pid_t relay_pid() const {
        // For Stunnel this is the shared process. Connections run one at a time, so the CPU
        // difference BM_Tls takes around one transfer belongs to that transfer.
        return path_ == Path::Relay ? relay_->pid() : path_ == Path::Stunnel ? World::get().stunnel_pid() : 0;
    }

    void send_all(const char* p, std::size_t n) {
        while (n > 0) {
            // With MSG_NOSIGNAL, and SIGPIPE ignored in main, a closed peer gives an error return
            // instead of a signal. Any failure ends the run.
            ssize_t w = ssl_ ? SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)))
                             : ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w <= 0) die(std::string("send failed over ") + path_name(path_));
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    // Returns at least one byte. End of stream and errors end the run, so callers never see 0.
    std::size_t recv_some(char* p, std::size_t n) {
        ssize_t r = ssl_ ? SSL_read(ssl_, p, static_cast<int>(n)) : ::recv(fd_, p, n, 0);
        if (r <= 0) die(std::string("connection ended early over ") + path_name(path_));
        return static_cast<std::size_t>(r);
    }
    void recv_all(char* p, std::size_t n) {
        while (n > 0) {
            std::size_t r = recv_some(p, n);
            p += r;
            n -= r;
        }
    }
    // Writes the same 9-byte layout that Host::serve parses: the kind, then n in this machine's
    // byte order.
    void request(char what, uint64_t n) {
        char req[9];
        req[0] = what;
        std::memcpy(req + 1, &n, 8);
        send_all(req, sizeof req);
    }

private:
    Path path_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    // Null on the Relay and Stunnel paths, where the socket carries plain bytes.
    SSL* ssl_ = nullptr;
    // Set only for Relay; relay_pid dereferences it only on that path.
    std::unique_ptr<Child> relay_;
};

// ---- TLS throughput ------------------------------------------------------------------------------

void BM_Tls(benchmark::State& state) {
    // range(0) is the Path as an int and range(1) the direction, as tls_args registers them.
    const Path path = static_cast<Path>(state.range(0));
    const bool up = state.range(1) != 0;
    const std::size_t total = transfer_bytes();
    // One 256 KiB random chunk (seed 9), sent repeatedly for uploads.
    const std::string chunk = relay_test::random_bytes(256 << 10, 9);
    std::vector<char> buf(256 << 10);
    double cpu = 0, secs = 0;
    for (auto _ : state) {
        // A new connection each iteration, and for Relay a new process. Process start-up and
        // Direct's handshake happen before t0.
        Conn c(path);
        const pid_t pid = c.relay_pid();
        // CPU is read before and after the transfer, and the difference is added to cpu.
        const double cpu0 = pid > 0 ? cpu_seconds(pid) : 0;
        const auto t0 = Clock::now();
        if (up) {
            c.request('U', total);
            for (std::size_t sent = 0; sent < total;) {
                std::size_t k = std::min(chunk.size(), total - sent);
                c.send_all(chunk.data(), k);
                sent += k;
            }
            char k;
            // An upload counts as done only when the host's 'K' arrives, that is, after the host
            // has read every byte.
            c.recv_all(&k, 1);
            if (k != 'K') die("the host did not confirm the upload");
        } else {
            c.request('D', total);
            for (std::size_t got = 0; got < total;)
                got += c.recv_some(buf.data(), std::min(buf.size(), total - got));
        }
        const double t = seconds_since(t0);
        // With UseManualTime, this measured time is what each iteration reports.
        state.SetIterationTime(t);
        secs += t;
        if (pid > 0) cpu += cpu_seconds(pid) - cpu0;
    }
    // Decimal units; for example 1024 MiB × 3 iterations = 3,221,225,472 bytes, which is 3.22 GB,
    // and MB/s is likewise bytes / 1e6 / seconds.
    const double gb = static_cast<double>(total) * static_cast<double>(state.iterations()) / 1e9;
    state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
    state.counters["MB/s"] = static_cast<double>(total) * static_cast<double>(state.iterations()) / 1e6 / secs;
    // Direct has no relaying process, so there is no CPU figure for it.
    if (path != Path::Direct) state.counters["cpu_s/GB"] = cpu / gb;
    state.SetLabel(Host::get().last_cipher());
}

// ---- round-trip latency -------------------------------------------------------------------------

std::map<int, double> g_direct_median;  // message size -> Direct median (µs)

void BM_RoundTrip(benchmark::State& state) {
    const Path path = static_cast<Path>(state.range(0));
    const std::size_t size = static_cast<std::size_t>(state.range(1));
    // 20,000 timed round trips per iteration, each stored as one sample.
    const int rounds = 20000;
    const std::string msg = relay_test::random_bytes(size, 3);
    std::string back(size, '\0');
    std::vector<double> all;
    for (auto _ : state) {
        Conn c(path);
        // n is 0 because echo ignores it.
        c.request('E', 0);
        // A few round trips first: connection set-up and session tickets stay out.
        for (int i = 0; i < 50; ++i) {
            c.send_all(msg.data(), size);
            c.recv_all(back.data(), size);
        }
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const auto s = Clock::now();
            c.send_all(msg.data(), size);
            c.recv_all(back.data(), size);
            all.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
        }
        state.SetIterationTime(seconds_since(t0));
        // Only the reply of the last round is compared.
        if (back != msg) die("echo came back changed");
    }
    std::sort(all.begin(), all.end());
    // Percentiles are taken by index in the sorted samples; with 20,000 samples the median is
    // all[10000] and p99 is all[19800].
    const double median = all[all.size() / 2], p99 = all[all.size() * 99 / 100];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    if (path == Path::Direct) g_direct_median[static_cast<int>(size)] = median;
    else if (g_direct_median.count(static_cast<int>(size)))
        state.counters["added_us"] = median - g_direct_median[static_cast<int>(size)];
}

// ---- UDP mode goodput ----------------------------------------------------------------------------

struct UdpWorld {
    // Holds the key and certificate for the life of the process, because BM_UdpGoodput keeps its
    // UdpWorld static.
    qel_test::TempDir dir;
    UdpWorld() {
        // A self-signed P-256 certificate for localhost, valid 2 days. qel_udphost serves it, and
        // it is also the UDP mode's CA file. A non-zero exit status ends the run.
        if (relay_test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                             (dir.path() / "key.pem").string(), "-out", (dir.path() / "cert.pem").string(),
                             "-days", "2", "-subj", "/CN=localhost", "-addext",
                             "subjectAltName=DNS:localhost"},
                            dir.path() / "openssl.log") != 0)
            die("openssl could not make the UDP host certificate");
    }
};

// Polls every 5 ms until the file's content starts with prefix (rfind at position 0), then returns
// the whole content. Returns empty after ms milliseconds.
std::string wait_line(const fs::path& p, const std::string& prefix, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        auto t = qel_test::read_file(p);
        if (t && t->rfind(prefix, 0) == 0) return *t;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// Returns the integer right after the first match of key, or 0 if key is absent; for example text
// "a=7 b=12" with key "b=" gives 12.
int value_after(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

// The host's side: qel_udphost with its stdin and stdout on pipes.
struct UdpHost {
    pid_t pid = -1;
    int in = -1, out = -1;
    UdpHost(const std::vector<std::string>& args, const fs::path& err_file) {
        int pin[2], pout[2];
        // Close-on-exec keeps these pipe ends out of other children. The copies that dup2 makes
        // onto fds 0 and 1 in the spawned process do not carry the flag.
        if (::pipe2(pin, O_CLOEXEC) != 0 || ::pipe2(pout, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        // The child's stderr goes to err_file, truncated, with mode 0600.
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path, which is why callers prefix
        // kBin.
        if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pin[0]);
        ::close(pout[1]);
        in = pin[1];
        // The parent keeps only the write end of stdin and the read end of stdout. Closing in
        // later lets the host see end of input.
        out = pout[0];
    }
    // SIGKILL, then waitpid to reap the child.
    ~UdpHost() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Writes `bytes` to wfd while reading from rfd until as many arrived; seconds taken, or a
// negative value when the time limit ran out first.
double carry(int wfd, int rfd, const std::string& bytes, int limit_s) {
    ::fcntl(wfd, F_SETFL, ::fcntl(wfd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0, got = 0;
    std::string in;
    in.reserve(bytes.size());
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(limit_s);
    char buf[65536];
    while (got < bytes.size()) {
        if (Clock::now() > end) return -1;
        // poll ignores an entry whose fd is -1, so once everything is sent only the read side is
        // watched.
        pollfd p[2] = {{sent < bytes.size() ? wfd : -1, POLLOUT, 0}, {rfd, POLLIN, 0}};
        // The 100 ms timeout makes the time-limit check run at least that often.
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[0].revents & POLLOUT) {
            // At most 16 KiB per turn, so reads get their turn between writes.
            ssize_t w = ::write(wfd, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 16384));
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t r = ::read(rfd, buf, sizeof buf);
            // A read of 0 means the far end closed before all bytes arrived.
            if (r <= 0) return -1;
            in.append(buf, static_cast<std::size_t>(r));
            got += static_cast<std::size_t>(r);
        }
    }
    const double t = seconds_since(t0);
    // The whole received content must match what was sent, byte for byte.
    if (in != bytes) die("UDP mode: the bytes arrived changed");
    return t;
}

void BM_UdpGoodput(benchmark::State& state) {
    // Static, so the certificate is made once for all three loss rates.
    static UdpWorld world;
    const int permille = static_cast<int>(state.range(0));
    // range(1) is in KiB; 4096 gives 4 MiB each way.
    const std::size_t size = static_cast<std::size_t>(state.range(1)) << 10;
    // Different seeds give different upload and download contents.
    const std::string up = relay_test::random_bytes(size, 21), down = relay_test::random_bytes(size, 22);
    double up_s = 0, down_s = 0;
    std::string proxy_stats;
    for (auto _ : state) {
        qel_test::TempDir d;
        // A fresh folder and qel_udphost every iteration. The advertise-port file is written
        // below, once qel_impair's port is known.
        UdpHost host({kBin + "/qel_udphost", "--cert", (world.dir.path() / "cert.pem").string(), "--key",
                      (world.dir.path() / "key.pem").string(), "--ready-file", (d.path() / "host.ready").string(),
                      "--advertise-port-file", (d.path() / "proxy.port").string()},
                     d.path() / "host.err");
        // The ready file must begin "control="; its "udp=" value gives qel_impair its target.
        std::string ready = wait_line(d.path() / "host.ready", "control=", 10000);
        if (ready.empty()) die("qel_udphost did not start");
        char drop[32];
        // Per mille to a fraction with three decimals; for example 10 becomes "0.010" and 50
        // becomes "0.050".
        std::snprintf(drop, sizeof drop, "%.3f", permille / 1000.0);
        // The seed is 11 + permille, for example 61 at 50 per mille.
        Child proxy({kBin + "/qel_impair", "--target", "127.0.0.1:" + std::to_string(value_after(ready, "udp=")),
                     "--seed", std::to_string(11 + permille), "--drop", drop, "--ready-file",
                     (d.path() / "proxy.ready").string(), "--stats", (d.path() / "proxy.stats").string()},
                    d.path() / "proxy.out", false);
        std::string pr = wait_line(d.path() / "proxy.ready", "port=", 10000);
        if (pr.empty()) die("qel_impair did not start");
        // Written only after qel_impair reported its port.
        std::ofstream(d.path() / "proxy.port") << value_after(pr, "port=") << "\n";

        relay::UdpOptions o;
        o.host = "localhost";
        o.control_port = value_after(ready, "control=");
        o.ca_file = (world.dir.path() / "cert.pem").string();
        o.trace_file = (d.path() / "udp_trace_bup.txt").string();
        // Both pauses are set to 0 so that they add no time to the run.
        o.timings.exit_pause_ms = 0;
        o.timings.failure_pause_ms = 0;
        relay::Report report(d.path() / "status", d.path(), false);
        // Runs the UDP mode on another thread of this process. o and report are captured by
        // reference and live until done.get() below.
        auto done = std::async(std::launch::async, [&o, &report] { return relay::run_udp_mode(o, report); });
        // The listening port is read from the third character of the status record.
        std::string a = wait_line(d.path() / "status", "A:", 20000);
        if (a.empty()) die("UDP mode did not become ready");
        int frame = relay_test::connect_loopback(std::atoi(a.c_str() + 2));
        if (frame < 0) die("cannot connect to the UDP mode's listener");

        // Upload first, then download, one after the other; each is limited to 600 s.
        double u = carry(frame, host.out, up, 600);
        double dn = carry(host.in, frame, down, 600);
        if (u < 0 || dn < 0) die("UDP mode: the bytes did not arrive within 600 s");
        state.SetIterationTime(u + dn);
        up_s += u;
        down_s += dn;

        ::close(frame);
        // Closing the frame socket should end run_udp_mode, which gets up to 60 s. get() rethrows
        // anything it threw.
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) die("UDP mode did not end");
        done.get();
        ::close(host.in);
        // Marked closed so the UdpHost destructor does not close it again.
        host.in = -1;
        proxy.terminate();
        proxy.wait_exit(std::chrono::seconds(10));
        // Only the last iteration's qel_impair statistics are kept, for the label.
        proxy_stats = qel_test::read_file(d.path() / "proxy.stats").value_or("");
    }
    const double n = static_cast<double>(state.iterations());
    // Decimal KB; for example 4,194,304 bytes over 8 s gives about 524 KB/s.
    state.counters["up_KB/s"] = static_cast<double>(size) * n / 1e3 / up_s;
    state.counters["down_KB/s"] = static_cast<double>(size) * n / 1e3 / down_s;
    // Both directions are counted.
    state.SetBytesProcessed(static_cast<int64_t>(2 * size) * state.iterations());
    while (!proxy_stats.empty() && proxy_stats.back() == '\n') proxy_stats.pop_back();
    state.SetLabel(proxy_stats);
}

// Uploads are registered first, and within each direction Direct, Relay, then Stunnel.
void tls_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "up"});
    for (int up : {1, 0})
        for (Path p : {Path::Direct, Path::Relay, Path::Stunnel}) b->Args({static_cast<int>(p), up});
}
// Direct comes first for each size, so g_direct_median is filled before Relay and Stunnel need it.
void rtt_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "bytes"});
    for (int size : {64, 4096})
        for (Path p : {Path::Direct, Path::Relay, Path::Stunnel}) b->Args({static_cast<int>(p), size});
}

// A fixed 3 iterations of the full transfer, each timed by SetIterationTime.
BENCHMARK(BM_Tls)->Apply(tls_args)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// One iteration, which already holds 20,000 samples.
BENCHMARK(BM_RoundTrip)->Apply(rtt_args)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Loss in per mille; KB carried each way.
BENCHMARK(BM_UdpGoodput)
    ->ArgNames({"loss_permille", "KB"})
    ->Args({0, 4096})
    ->Args({10, 4096})
    ->Args({50, 4096})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// SIGPIPE is ignored before any benchmark runs, so writes to closed sockets or pipes, including
// those in host threads and in carry, return an error instead of killing the process.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
