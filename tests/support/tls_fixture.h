// Test helpers for the relay: child processes without a shell, certificates made with the
// openssl command, openssl s_server as the host, and the report file as the frame reads it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace relay_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process started with posix_spawnp from an argument vector. stdin can be a pipe
// we write to; stdout and stderr go to files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& out_file, bool stdin_pipe,
          const fs::path& cwd = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in[2] = {-1, -1};
        if (stdin_pipe) {
            if (::pipe2(in, O_CLOEXEC) != 0) return;
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string err = out_file.string() + ".err";
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (stdin_pipe) {
            ::close(in[0]);
            stdin_ = in[1];
        }
    }
    ~Child() {
        close_stdin();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool write_stdin(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t w = ::write(stdin_, bytes.data() + off, bytes.size() - off);
            if (w <= 0) return false;
            off += static_cast<std::size_t>(w);
        }
        return true;
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // Exit status once it ended within the time; nullopt otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (exited_) return code_;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return code_;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
    void terminate() {
        if (pid_ > 0 && !exited_) ::kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

// Runs a command to its end; its exit code (or -1).
inline int run(const std::vector<std::string>& argv, const fs::path& log) {
    Child c(argv, log, false);
    auto code = c.wait_exit(60s);
    return code ? *code : -1;
}

// A loopback port that was free a moment ago (bound and released). Another program may
// take it before the caller uses it: start a server on it only with start_owned_listener
// (which checks who listens), and never use it as a port "nobody listens on" (RefusedPort).
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A loopback TCP port on which nobody listens for as long as this object lives: a socket
// is bound to it (without SO_REUSEADDR or SO_REUSEPORT) and never listens. A connect to
// it is refused at once (the kernel answers with a reset: ECONNREFUSED), and no other
// program can bind or listen on the port meanwhile, nor get it as the local port of a
// connection. A port that was merely released (free_port) may be taken by another test's
// server a moment later, and then "nobody listens" is no longer true.
class RefusedPort {
public:
    RefusedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port_ = ntohs(sa.sin_port);
    }
    ~RefusedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return port_; }  // 0 when no port could be held

private:
    int fd_ = -1;
    int port_ = 0;
};

// Inodes of the IPv4 TCP sockets in LISTEN state whose local port is `port` (from
// /proc/net/tcp: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...").
inline std::vector<unsigned long> listening_inodes(int port) {
    std::vector<unsigned long> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        unsigned la = 0, lp = 0, ra = 0, rp = 0, st = 0, uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X %*x:%*x %*x:%*x %*x %u %*d %lu",
                        &la, &lp, &ra, &rp, &st, &uid, &inode) == 7 &&
            static_cast<int>(lp) == port && st == 0x0A)
            out.push_back(inode);
    }
    return out;
}

// True when the process holds a descriptor of the socket with this inode.
inline bool process_holds_socket(pid_t pid, unsigned long inode) {
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        if (fs::read_symlink(it->path(), ec).string() == want) return true;
        ec.clear();
    }
    return false;
}

// True once a socket listens on the port (read from /proc/net/tcp, so that no connection
// is spent on probing). Says nothing of whose socket it is: see start_owned_listener.
inline bool wait_listening(int port, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!listening_inodes(port).empty()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

inline int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes within the time (fewer when the peer closes or time runs out).
inline std::string read_n(int fd, std::size_t n, std::chrono::milliseconds limit) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

inline bool send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        off += static_cast<std::size_t>(w);
    }
    return true;
}

// True when the peer closes the connection within the time.
inline bool sees_close(int fd, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return true;
    }
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// Waits until the report file holds a record whose first byte is 'A', 'E' or 'S' (as the
// frame polls it); returns the 80 bytes, or "" when the relay ended or time ran out first.
// An 'E' or 'S' record is the relay's last word: the relay ends right after it, and the
// record is read again once it has (within 10 s), so a failure reported twice in a row
// (connect failures are) is compared by its final text, not by whichever write the poll
// happened to catch.
inline std::string wait_final_report(const fs::path& file, Child& relay,
                                     std::chrono::milliseconds limit) {
    auto is_final = [](const std::optional<std::string>& b) {
        return b && !b->empty() && ((*b)[0] == 'A' || (*b)[0] == 'E' || (*b)[0] == 'S');
    };
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto bytes = qel_test::read_file(file);
        if (is_final(bytes)) {
            if ((*bytes)[0] != 'A' && relay.wait_exit(10s)) {
                auto last = qel_test::read_file(file);
                if (is_final(last)) return *last;
            }
            return *bytes;
        }
        if (relay.wait_exit(0ms)) {
            bytes = qel_test::read_file(file);
            return bytes ? *bytes : std::string();
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// Starts a server program that listens on a loopback port named on its command line, and
// makes sure the listener on that port is the program's own: `make` gets a port that was
// free a moment ago and starts the program. Another test may take the port first; then
// the program cannot bind it (it ends, or never listens) or someone else's socket listens
// there, and the start is repeated on a new port. Returns the child (its port in *port)
// or nullptr after `attempts` failed starts. `limit` is each start's wait for the listener:
// wide, because a loaded machine may take seconds to start a program under the sanitizers.
template <class Make>
std::unique_ptr<Child> start_owned_listener(Make make, int* port, std::string* why,
                                            int attempts = 5,
                                            std::chrono::milliseconds limit = 30s) {
    for (int i = 0; i < attempts; ++i) {
        *port = free_port();
        std::unique_ptr<Child> c = make(*port);
        if (!c || c->pid() <= 0) {
            *why = "the server program could not be started";
            return nullptr;
        }
        auto end = std::chrono::steady_clock::now() + limit;
        bool ended = false;
        while (std::chrono::steady_clock::now() < end) {
            bool mine = false;
            for (unsigned long inode : listening_inodes(*port))
                mine = mine || process_holds_socket(c->pid(), inode);
            if (mine) return c;
            if (c->wait_exit(0ms)) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        *why += "start " + std::to_string(i + 1) + " on port " + std::to_string(*port) +
                (ended ? ": the server ended (port taken by another program?); "
                       : ": the server never listened on its port; ");
    }
    return nullptr;
}

// The test certificates, made once per test program with the openssl command.
//   root       bundle root CA          inter   intermediate CA (signed by root)
//   valid      relay.test, by inter    expired / future   the same, out of their dates
//   self       self-signed relay.test  other   a root that is not in the bundle
//   unknown    relay.test, by other    wild    SAN *.wild.test, CN wildcard-host, by inter
//   cnonly     CN cnonly.test, no SAN  sanfirst  CN other.test, SAN relay.test
//   local      CN localhost, SAN localhost and 127.0.0.1, by inter   localold  the same, expired
//   localother the same names, by other (a root the bundle does not hold)
class Certs {
public:
    explicit Certs(const fs::path& dir) : dir_(dir) {}
    fs::path dir() const { return dir_; }
    fs::path pem(const std::string& name) const { return dir_ / (name + ".pem"); }
    fs::path key(const std::string& name) const { return dir_ / (name + ".key"); }

    bool make() {
        return make_ca("root", "") && make_ca("inter", "root") && make_ca("other", "") &&
               make_leaf("valid", "inter", "relay.test", "DNS:relay.test", "") &&
               make_leaf("expired", "inter", "relay.test", "DNS:relay.test", "expired") &&
               make_leaf("future", "inter", "relay.test", "DNS:relay.test", "future") &&
               make_leaf("unknown", "other", "relay.test", "DNS:relay.test", "") &&
               make_leaf("wild", "inter", "wildcard-host", "DNS:*.wild.test", "") &&
               make_leaf("cnonly", "inter", "cnonly.test", "", "") &&
               make_leaf("sanfirst", "inter", "other.test", "DNS:relay.test", "") &&
               make_leaf("local", "inter", "localhost", "DNS:localhost,IP:127.0.0.1", "") &&
               make_leaf("localold", "inter", "localhost", "DNS:localhost,IP:127.0.0.1", "expired") &&
               make_leaf("localother", "other", "localhost", "DNS:localhost,IP:127.0.0.1", "") &&
               make_self("self", "relay.test");
    }

private:
    bool ok(const std::vector<std::string>& argv) {
        return run(argv, dir_ / "openssl.log") == 0;
    }
    std::vector<std::string> newkey(const std::string& name) {
        return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key(name).string()};
    }
    bool write_ca_db(const std::string& ca) {
        fs::create_directories(dir_ / (ca + ".db") / "new");
        std::ofstream(dir_ / (ca + ".db") / "index.txt") << "";
        std::ofstream(dir_ / (ca + ".db") / "serial") << "1000\n";
        std::ofstream cnf(dir_ / (ca + ".db") / "ca.cnf");
        const std::string db = (dir_ / (ca + ".db")).string();
        cnf << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << db << "/index.txt\nnew_certs_dir=" << db
            << "/new\nserial=" << db << "/serial\ndefault_md=sha256\npolicy=p\n"
            << "unique_subject=no\ndefault_days=365\n[p]\ncommonName=supplied\n";
        return true;
    }
    bool sign(const std::string& name, const std::string& ca, const std::string& ext,
              const std::string& when) {
        std::vector<std::string> a = {"openssl", "ca", "-batch", "-notext",
            "-config", (dir_ / (ca + ".db") / "ca.cnf").string(),
            "-cert", pem(ca).string(), "-keyfile", key(ca).string(),
            "-in", (dir_ / (name + ".csr")).string(), "-out", pem(name).string(),
            "-extfile", ext, "-extensions", "x"};
        if (when == "expired") {
            a.insert(a.end(), {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
        } else if (when == "future") {
            a.insert(a.end(), {"-startdate", "20400101000000Z", "-enddate", "20410101000000Z"});
        } else {
            a.insert(a.end(), {"-days", "365"});
        }
        return ok(a);
    }
    bool make_ca(const std::string& name, const std::string& issuer) {
        write_ca_db(name);
        const std::string ext = (dir_ / (name + ".ext")).string();
        std::ofstream(ext) << "[x]\nbasicConstraints=critical,CA:TRUE\n"
                              "keyUsage=critical,keyCertSign,cRLSign\n"
                              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
        if (issuer.empty()) {
            std::vector<std::string> a = {"openssl", "req", "-x509"};
            auto k = newkey(name);
            a.insert(a.end(), k.begin(), k.end());
            a.insert(a.end(), {"-out", pem(name).string(), "-days", "3650", "-subj",
                               "/CN=QEL test " + name, "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
            return ok(a);
        }
        std::vector<std::string> a = {"openssl", "req", "-new"};
        auto k = newkey(name);
        a.insert(a.end(), k.begin(), k.end());
        a.insert(a.end(), {"-out", (dir_ / (name + ".csr")).string(), "-subj",
                           "/CN=QEL test " + name});
        return ok(a) && sign(name, issuer, ext, "");
    }
    bool make_leaf(const std::string& name, const std::string& ca, const std::string& cn,
                   const std::string& san, const std::string& when) {
        const std::string ext = (dir_ / (name + ".ext")).string();
        {
            std::ofstream e(ext);
            e << "[x]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                 "extendedKeyUsage=serverAuth\nauthorityKeyIdentifier=keyid\n";
            if (!san.empty()) e << "subjectAltName=" << san << "\n";
        }
        std::vector<std::string> a = {"openssl", "req", "-new"};
        auto k = newkey(name);
        a.insert(a.end(), k.begin(), k.end());
        a.insert(a.end(), {"-out", (dir_ / (name + ".csr")).string(), "-subj", "/CN=" + cn});
        return ok(a) && sign(name, ca, ext, when);
    }
    bool make_self(const std::string& name, const std::string& cn) {
        std::vector<std::string> a = {"openssl", "req", "-x509"};
        auto k = newkey(name);
        a.insert(a.end(), k.begin(), k.end());
        a.insert(a.end(), {"-out", pem(name).string(), "-days", "365", "-subj", "/CN=" + cn,
                           "-addext", "subjectAltName=DNS:" + cn});
        return ok(a);
    }

    fs::path dir_;
};

}  // namespace relay_test
