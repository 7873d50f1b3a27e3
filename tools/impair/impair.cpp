// qel_impair: a user-space impairment proxy for datagrams (this machine has no netem).
// A client sends to the proxy's port; the proxy forwards to the target and sends the
// target's answers back to the client (the source of the client's latest datagram). Both
// directions are impaired with seeded randomness, so a run is repeatable:
//
//   qel_impair --target HOST:PORT [--ready-file F] [--seed N]
//              [--drop P] [--dup P] [--reorder P] [--corrupt P] (probabilities 0..1)
//              [--rebind-every N] [--skip-first N] [--stats F]
//
// --reorder holds a datagram back until the next one of its direction has gone out (or
//   50 ms have passed). --corrupt flips one byte. --rebind-every N: after every N
//   datagrams towards the client the proxy sends from a new socket (a new source port);
//   the old sockets keep receiving. --skip-first N: the first N datagrams of each
//   direction pass unharmed (lets a start phase through). --ready-file gets "port=P\n".
//   --stats gets one line of counts at the end (SIGTERM ends the proxy).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "qel_impair: %s\n", what);
    std::exit(2);
}

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Dgram {
    std::vector<unsigned char> bytes;
    double held_at = 0;
};

struct Stats {
    long forwarded = 0, dropped = 0, duplicated = 0, reordered = 0, corrupted = 0, rebinds = 0;
};

class Impairer {
public:
    Impairer(std::uint64_t seed, double drop, double dup, double reorder, double corrupt, long skip)
        : rng_(seed), drop_(drop), dup_(dup), reorder_(reorder), corrupt_(corrupt), skip_(skip) {}

    // What to send now for one arriving datagram of a direction (0 or 1).
    std::vector<std::vector<unsigned char>> pass(int dir, std::vector<unsigned char> d, Stats& st) {
        std::vector<std::vector<unsigned char>> out;
        if (seen_[dir]++ < skip_) {
            out.push_back(std::move(d));
            flush_held(dir, out);
            return out;
        }
        if (chance(drop_)) {
            ++st.dropped;
            flush_held(dir, out);
            return out;
        }
        if (!d.empty() && chance(corrupt_)) {
            std::size_t at = static_cast<std::size_t>(rng_() % d.size());
            d[at] ^= static_cast<unsigned char>(1 + rng_() % 255);
            ++st.corrupted;
        }
        bool dup = chance(dup_);
        if (!held_[dir] && chance(reorder_)) {
            held_[dir] = Dgram{d, now_s()};
            ++st.reordered;
            if (dup) {
                out.push_back(d);
                ++st.duplicated;
            }
            return out;
        }
        out.push_back(d);
        if (dup) {
            out.push_back(d);
            ++st.duplicated;
        }
        flush_held(dir, out);
        return out;
    }

    // Held datagrams older than 50 ms go out.
    std::vector<unsigned char> expire(int dir) {
        if (held_[dir] && now_s() - held_[dir]->held_at > 0.05) {
            auto b = std::move(held_[dir]->bytes);
            held_[dir].reset();
            return b;
        }
        return {};
    }

private:
    bool chance(double p) { return p > 0 && static_cast<double>(rng_() >> 11) * 0x1.0p-53 < p; }
    void flush_held(int dir, std::vector<std::vector<unsigned char>>& out) {
        if (held_[dir]) {
            out.push_back(std::move(held_[dir]->bytes));
            held_[dir].reset();
        }
    }

    std::mt19937_64 rng_;
    double drop_, dup_, reorder_, corrupt_;
    long skip_;
    long seen_[2] = {0, 0};
    std::optional<Dgram> held_[2];
};

int udp_socket_loopback() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("cannot bind");
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string target, ready_file, stats_file;
    std::uint64_t seed = 1;
    double drop = 0, dup = 0, reorder = 0, corrupt = 0;
    long rebind_every = 0, skip = 0;
    for (int i = 1; i < argc; ++i) {
        std::string o = argv[i];
        if (i + 1 >= argc) die("option needs a value");
        std::string v = argv[++i];
        if (o == "--target") target = v;
        else if (o == "--ready-file") ready_file = v;
        else if (o == "--stats") stats_file = v;
        else if (o == "--seed") seed = std::stoull(v);
        else if (o == "--drop") drop = std::stod(v);
        else if (o == "--dup") dup = std::stod(v);
        else if (o == "--reorder") reorder = std::stod(v);
        else if (o == "--corrupt") corrupt = std::stod(v);
        else if (o == "--rebind-every") rebind_every = std::stol(v);
        else if (o == "--skip-first") skip = std::stol(v);
        else die(("unknown option " + o).c_str());
    }
    auto colon = target.rfind(':');
    if (colon == std::string::npos) die("--target HOST:PORT is required");
    sockaddr_in tgt{};
    tgt.sin_family = AF_INET;
    tgt.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &tgt.sin_addr) != 1) die("target must be an IPv4 address");

    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<int> client_socks = {udp_socket_loopback()};  // the last one sends
    int upstream = udp_socket_loopback();
    if (!ready_file.empty()) {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(client_socks[0], reinterpret_cast<sockaddr*>(&a), &l);
        plat::fs::write_file_atomic(ready_file, "port=" + std::to_string(ntohs(a.sin_port)) + "\n");
    }

    Impairer imp(seed, drop, dup, reorder, corrupt, skip);
    Stats st;
    sockaddr_in client{};
    bool have_client = false;
    long to_client = 0;
    auto send_client = [&](const std::vector<unsigned char>& b) {
        if (!have_client || b.empty()) return;
        sendto(client_socks.back(), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        ++st.forwarded;
        if (rebind_every > 0 && ++to_client % rebind_every == 0 && client_socks.size() < 64) {
            client_socks.push_back(udp_socket_loopback());
            ++st.rebinds;
        }
    };
    auto send_target = [&](const std::vector<unsigned char>& b) {
        if (b.empty()) return;
        sendto(upstream, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&tgt), sizeof tgt);
        ++st.forwarded;
    };

    while (!g_stop) {
        std::vector<pollfd> fds;
        for (int s : client_socks) fds.push_back({s, POLLIN, 0});
        fds.push_back({upstream, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), 10);
        send_target(imp.expire(0));
        send_client(imp.expire(1));
        if (r <= 0) continue;
        unsigned char buf[65536];
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) continue;
            std::vector<unsigned char> d(buf, buf + n);
            if (fds[i].fd == upstream) {
                if (from.sin_addr.s_addr != tgt.sin_addr.s_addr || from.sin_port != tgt.sin_port) continue;
                for (auto& b : imp.pass(1, std::move(d), st)) send_client(b);
            } else {
                client = from;
                have_client = true;
                for (auto& b : imp.pass(0, std::move(d), st)) send_target(b);
            }
        }
    }
    if (!stats_file.empty()) {
        plat::fs::write_file_atomic(stats_file, "forwarded=" + std::to_string(st.forwarded) +
                                                    " dropped=" + std::to_string(st.dropped) +
                                                    " duplicated=" + std::to_string(st.duplicated) +
                                                    " reordered=" + std::to_string(st.reordered) +
                                                    " corrupted=" + std::to_string(st.corrupted) +
                                                    " rebinds=" + std::to_string(st.rebinds) + "\n");
    }
    return 0;
}
