// The TLS test daemon (-d) and the self test (-self) of qel_ssl_telnet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/telnet/telnet.h"
#include "plat/base/fs/fs.h"
#include "relay/pem_memory.h"

extern char** environ;

namespace telnet {

namespace {

constexpr const char* kCertDef = "/usr/local/ssl/certs/cert.pem";
constexpr const char* kKeyDef = "/usr/local/ssl/certs/key.pem";
constexpr const char* kChainDef = "/usr/local/ssl/certs/chain.pem";
constexpr std::size_t kArgsMax = 50;
constexpr int kReadyMaxSeconds = 30;  // the longest wait for the self test's daemon
// Set by the self test for the daemon it starts: the self test's process id.
constexpr const char* kSelfTestParent = "QEL_SSL_SELF_TEST_PARENT";

// Whether process `pid` holds a listening TCP socket (IPv4) on `port`: its inode in
// /proc/net/tcp (state 0A) among the process's open sockets.
bool holds_listener(pid_t pid, int port) {
    std::vector<unsigned long> inodes;
    if (FILE* f = plat::fs::open_host_file("/proc/net/tcp", "rb")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            unsigned local_port = 0, state = 0;
            unsigned long inode = 0;
            // "  0: 00000000:8235 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0 0 12345 ..."
            if (std::sscanf(line, " %*d: %*8[0-9A-Fa-f]:%x %*8[0-9A-Fa-f]:%*x %x %*s %*s %*s %*s %*s %lu", &local_port,
                            &state, &inode) == 3 &&
                static_cast<int>(local_port) == port && state == 0x0A)
                inodes.push_back(inode);
        }
        std::fclose(f);
    }
    if (inodes.empty()) return false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        const std::string target = std::filesystem::read_symlink(it->path(), e2).string();
        for (unsigned long inode : inodes)
            if (!e2 && target == "socket:[" + std::to_string(inode) + "]") return true;
    }
    return false;
}

int errno_code() { return errno > 0 && errno < 256 ? errno : 1; }

bool readable(const char* file) { return ::access(file, R_OK) == 0; }

// The daemon's certificate, key and chain, each read once when it starts, through the gate
// (bounded; a FIFO, a device or a socket is never opened), and parsed there: OpenSSL never
// opens a name of its own, and every client is served with what was read then.
struct ServerFiles {
    relay::X509Ptr cert;
    relay::EvpPkeyPtr key;
    std::vector<relay::X509Ptr> chain;
    std::vector<std::string> problems;  // what keeps them from serving a handshake
};

// The text of the newest OpenSSL error (the queue cleared); empty when there is none.
std::string openssl_why() {
    char text[256] = "";
    if (unsigned long e = ERR_peek_last_error()) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Reads one of the daemon's files; on failure says so (the first line as the daemon always
// said it; a second line for a file of the wrong kind or size) and gives the exit code.
std::optional<std::string> read_server_file(const char* what, const char* file, int* code) {
    relay::PemFile f = relay::read_pem_file(file);
    if (f.text) return std::move(f.text);
    std::fprintf(stderr, "can't access %s='%s'  \r\n", what, file);
    if (f.odd || f.error == EFBIG)
        std::fprintf(stderr, " %s='%s' is %s \r\n", what, file,
                     f.odd ? "no regular file: a FIFO, a device or a socket is never read"
                           : ("larger than " + std::to_string(relay::kPemFileMax) + " bytes").c_str());
    *code = f.error > 0 && f.error < 256 ? f.error : 1;
    return std::nullopt;
}

// The objects of the files' texts, and what keeps them from serving a handshake: a
// certificate, key or chain that does not parse, a key that does not belong to the
// certificate.
ServerFiles parse_server_files(const char* cert, const std::string& cert_text, const char* key,
                               const std::string& key_text, const char* chain, const std::string* chain_text) {
    ServerFiles f;
    std::vector<relay::X509Ptr> certs = relay::pem_certificates(cert_text);
    if (certs.empty())
        f.problems.push_back(std::string(" cannot load cert='") + cert + "' (PEM certificate): " + openssl_why());
    else
        f.cert = std::move(certs.front());
    f.key = relay::pem_private_key(key_text);
    if (!f.key) {
        f.problems.push_back(std::string(" cannot load key='") + key + "' (PEM private key): " + openssl_why());
    } else if (f.cert && X509_check_private_key(f.cert.get(), f.key.get()) != 1) {
        // A key of another certificate ("key values mismatch").
        f.problems.push_back(std::string(" cannot load key='") + key + "' (PEM private key): " + openssl_why());
    }
    if (chain_text) {
        f.chain = relay::pem_certificates(*chain_text);
        if (f.chain.empty())
            f.problems.push_back(std::string(" cannot load chain='") + chain + "' (PEM certificates): " + openssl_why());
    }
    ERR_clear_error();
    return f;
}

// A server context with the certificate, the chain and the key.
SSL_CTX* server_context(const ServerFiles& files) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    // A client that closes its connection without a TLS close has still ended its data.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (files.cert) SSL_CTX_use_certificate(ctx, files.cert.get());
    for (const relay::X509Ptr& x : files.chain) {
        // The context takes its own reference of each chain certificate.
        X509_up_ref(x.get());
        if (SSL_CTX_add_extra_chain_cert(ctx, x.get()) != 1) X509_free(x.get());
    }
    if (files.key) SSL_CTX_use_PrivateKey(ctx, files.key.get());
    ERR_clear_error();
    return ctx;
}

// One client: its bytes are shown until it closes, fails or sends Ctrl-C.
void serve(SSL_CTX* ctx, int fd) {
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);  // a failed handshake shows as a failed read below
    for (;;) {
        unsigned char b;
        int n = SSL_read(ssl, &b, 1);
        if (n <= 0) {
            int e = SSL_get_error(ssl, n);
            if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) std::printf(" Eof \r\n");
            break;
        }
        if (b == 3) {
            std::printf(" ^C \r\n");
            break;
        }
        if (b >= 1 && b <= 31 && b != 10)
            std::printf("^%c", b + 96);
        else
            std::putchar(b);
        std::fflush(stdout);
    }
    std::fflush(stdout);
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace

int demon_ex() {
    const char* port = std::getenv("SSL_PORT");
    const char* cert = std::getenv("SSL_CERT");
    const char* key = std::getenv("SSL_KEY");
    const char* chain = std::getenv("SSL_CHAIN");
    if (!port) {
        std::fprintf(stderr, "Not fined port .  Use  export SSL_PORT= \r\n");
        return 1;
    }
    if (!cert) {
        std::fprintf(stderr, "Not fined cert .  Use  export SSL_CERT= \r\n");
        return 1;
    }
    if (!key) {
        std::fprintf(stderr, "Not fined key .  Use  export SSL_KEY= \r\n");
        return 1;
    }
    // Each file read once, here, before anything is listened to: one that cannot be read,
    // or is a FIFO, a device, a socket or far too large, ends the daemon with its reason.
    int code = 1;
    const std::optional<std::string> cert_text = read_server_file("cert", cert, &code);
    if (!cert_text) return code;
    const std::optional<std::string> key_text = read_server_file("key", key, &code);
    if (!key_text) return code;
    std::optional<std::string> chain_text;
    if (chain && !(chain_text = read_server_file("chain", chain, &code))) return code;
    const int port_no = port_number(port);
    if (port_no == 0) {
        std::fprintf(stderr, "SSL_PORT='%s' is not a port number (1..65535) \r\n", port);
        return 1;
    }
    std::printf(" demon port ...  %d \r\n", port_no);
    std::printf(" cert file  ...  %s \r\n", cert);
    std::printf(" key file   ...  %s \r\n", key);
    if (chain)
        std::printf(" chain file ...  %s \r\n", chain);
    else
        std::printf(" chain file ...  [ Not Use ]         no SSL_CHAIN \r\n");
    std::fflush(stdout);
    // The context is made anew for every client; a certificate or key that does not load
    // would make every handshake fail without a word, so it is said once here.
    const ServerFiles files =
        parse_server_files(cert, *cert_text, key, *key_text, chain, chain_text ? &*chain_text : nullptr);
    for (const std::string& problem : files.problems) std::fprintf(stderr, "%s\r\n", problem.c_str());
    std::fflush(stderr);
    std::signal(SIGPIPE, SIG_IGN);

    // The self test's daemon lives only as long as its self test: the kernel ends it when
    // the self test ends, however that ends (a signal, a crash); one whose self test ended
    // before this point ends at once. It keeps nothing worth a clean end, so SIGKILL, which
    // no handler can hold up. Its client connects to 127.0.0.1, so it serves the loopback
    // only; the daemon of "-d" is a test server for other machines and serves all of them.
    bool loopback_only = false;
    if (const char* parent = std::getenv(kSelfTestParent)) {
        char* end = nullptr;
        const long pid = std::strtol(parent, &end, 10);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || end == parent || *end != '\0' || pid <= 1 ||
            ::getppid() != static_cast<pid_t>(pid)) {
            std::fprintf(stderr, " self test daemon: its self test (%s) has ended \r\n", parent);
            return 1;
        }
        loopback_only = true;
    }

    int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lst < 0) {
        int e = errno_code();
        std::fprintf(stderr, " Socket call Error\n");
        return e;
    }
    int one = 1;
    ::setsockopt(lst, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port_no));
    if (::bind(lst, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int e = errno_code();
        std::fprintf(stderr, " bind error\n");
        return e;
    }
    if (::listen(lst, 55) != 0) {
        int e = errno_code();
        std::fprintf(stderr, " listen error\n");
        return e;
    }
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(lst, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
        char addr[32];
        std::snprintf(addr, sizeof addr, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        std::printf("\r\n=====  conect from %s \r\n", addr);
        std::fflush(stdout);
        if (SSL_CTX* ctx = server_context(files)) {
            serve(ctx, fd);
            SSL_CTX_free(ctx);
        }
        std::printf("=== close %s\r\n", addr);
        std::fflush(stdout);
        ::close(fd);
    }
}

int self_test(const Options& opt) {
    ::unsetenv("SSL_CHAIN");
    ::setenv("SSL_PORT", opt.self_port.c_str(), 1);
    ::setenv("SSL_CERT", kCertDef, 1);
    ::setenv("SSL_KEY", kKeyDef, 1);
    if (!opt.self_cert.empty() || !opt.self_key.empty()) {
        if (!opt.self_cert.empty()) ::setenv("SSL_CERT", opt.self_cert.c_str(), 1);
        if (!opt.self_key.empty()) ::setenv("SSL_KEY", opt.self_key.c_str(), 1);
        if (!opt.self_chain.empty()) ::setenv("SSL_CHAIN", opt.self_chain.c_str(), 1);
    } else if (readable(kChainDef)) {
        ::setenv("SSL_CHAIN", kChainDef, 1);
    }

    // The child's arguments: every self-test option becomes "-d". Only the options that
    // choose a trust store count as "-c" ("-cert=" and "-chain=" are the daemon's files):
    // without a store the verdict could never be "Good".
    std::vector<std::string> args;
    int trust = 0;
    for (const std::string& a : opt.args) {
        if (args.size() >= kArgsMax) break;
        if (a == "-self" || a.rfind("-self=", 0) == 0)
            args.push_back("-d");
        else
            args.push_back(a);
        if (is_trust_option(a)) ++trust;
    }
    if (trust == 0) {
        std::fputs(usage_text(" -self は -c が必要 ", " need -c if use -self").c_str(), stderr);
        return 1;
    }

    // The daemon knows it is this self test's (it ends with it, and listens on the loopback).
    ::setenv(kSelfTestParent, std::to_string(::getpid()).c_str(), 1);
    // The program itself (not whatever a PATH lookup finds) runs the daemon.
    std::vector<char*> argv;
    std::string self = "qel_ssl_telnet";
    argv.push_back(self.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    bool child_ended = false;
    int child_code = 1;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        child = -1;
        child_ended = true;  // it could not be run: as a child that ended with 1
    }
    // Whether the daemon has ended (its exit code kept).
    auto ended = [&]() {
        if (child_ended) return true;
        int st = 0;
        if (::waitpid(child, &st, WNOHANG) == child) {
            child_ended = true;
            child_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return child_ended;
    };

    // The daemon's start-up: the client runs as soon as the daemon itself listens on the
    // port (checked in /proc; a busy machine may need more than the customary 3 s, so up
    // to kReadyMaxSeconds). A daemon that ends meanwhile (its port is taken, its files are
    // missing) is seen at once, and nothing is connected to: whatever else answers on the
    // port is not the certificate under test.
    const auto start = std::chrono::steady_clock::now();
    bool listening = false;
    while (!ended() && !(listening = holds_listener(child, port_number(opt.self_port))) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(kReadyMaxSeconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ClientResult r;
    if (!child_ended && listening) r = job(opt, "127.0.0.1", opt.self_port, true);
    std::printf(" OWARI \n");
    std::fflush(stdout);
    // The verdict counts only when the daemon still runs after the client's check: only
    // then was it this test's own daemon that answered.
    // The daemon keeps nothing worth a clean end: SIGKILL, which neither a handler nor an
    // ignore it inherited (a shell's background job ignores SIGINT) can hold up.
    if (!ended()) {
        int st = 0;
        ::kill(child, SIGKILL);
        while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // Good only when the chain verified and the certificate names the host it serves.
    if (!child_ended && r.verify_result == 0 && r.code == 0) {
        std::printf("Good     %d \n", 0);
        return 0;
    }
    std::printf("NOT Good     %ld \n", r.verify_result != 0 ? r.verify_result : static_cast<long>(r.code));
    if (!child_ended && !listening) {
        std::fprintf(stderr, " self test: its daemon did not listen on port %s within %d s \n", opt.self_port.c_str(),
                     kReadyMaxSeconds);
        return 1;
    }
    if (child_ended) {
        std::printf("Error   #%d \n", child_code);
        std::fflush(stdout);
        std::fprintf(stderr,
                     " self test: its daemon on port %s has ended (exit code %d) and served nothing:"
                     " the port may be taken by another program, or the -cert=/-key= files cannot be read \n",
                     opt.self_port.c_str(), child_code);
        return child_code != 0 ? child_code : 1;
    }
    return 1;
}

}  // namespace telnet
