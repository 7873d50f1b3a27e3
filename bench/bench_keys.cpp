// The key round trip of the terminal frame through real processes, beside the bare loopback
// round trip of the same machine in the same run.
//
// BM_KeyRoundTrip: a temporary drive tree with the frame (kvt) and, as its text window
// program, the benchmark's key child (bench/keychild_main.cpp). The benchmark is the host
// (tools/testhost): it takes the frame's connection, opens one child window ('N'), and
// asks the child for a ping-pong of keys. For every key:
//
//   child  --WM__KEYIN-->  frame  --'K' block (64 bytes)-->  host
//   child  <--WM_COPYDATA 'C'--  frame  <--'L' block (1024 bytes) holding the key--  host
//
// The child times each key from before its WM__KEYIN to the arrival of the echo and writes
// the times to a file; the host side adds when its reader thread got the 'K' block, when its
// echo loop saw it and when the 'L' block was written. All times are CLOCK_MONOTONIC, which
// every process of the machine shares.
//
// BM_KeyBurst/n: the same with n keys at once: the child sends n WM__KEYIN back to back,
// the host echoes the last key once all n 'K' blocks are in. burst_p50_us/burst_p99_us:
// from the child's first key until the host's reader has the n-th block; spread_p99_us:
// from the first block to the n-th at the host. A frame socket that holds small writes
// back (Nagle's algorithm) shows here as the host's delayed acknowledgement, about 40 ms,
// in every burst.
//
// BM_BareLoopback: the same sizes over a TCP connection on 127.0.0.1 with TCP_NODELAY: 64
// bytes out, the echo answers with 1024 bytes (/0: an echo thread, /1: an echo process).
// That is the floor of any host link on this machine.
//
// Both run a warm-up of 500 round trips, then QEL_BENCH_KEYS (default 10000) measured ones,
// in one benchmark iteration whose time is the mean round trip. The counters hold the
// percentiles in microseconds; BM_KeyRoundTrip also gives what the suite adds over the bare
// loopback /0 (added_p50_us, added_p99_us; against /1: added_p50_proc_us, added_p99_proc_us)
// and goal_met: 1 when the round trip without the test host's own share (its reader thread
// handing the block to its echo loop, and its write), at p99, is under 500 us above the
// loopback's p99 (suite_p99_us, suite_added_p99_us). A table of
// the legs of the round trip goes to stderr.
//
// bench-libs: qel_testhost qel_test_support qel_plat_base
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "plat/base/process/process.h"
#include "support/test_support.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWarmup = 500;
constexpr double kGoalAddedP99Us = 500.0;

int key_count() {
    const char* s = std::getenv("QEL_BENCH_KEYS");
    long n = s ? std::atol(s) : 0;
    return n > 0 && n <= 1000000 ? static_cast<int>(n) : 10000;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- percentiles -----------------------------------------------------------------------------

struct Stats {
    double p50 = 0, p99 = 0, p999 = 0, max = 0, mean = 0;  // microseconds
    size_t n = 0;
};

// Nearest rank: the smallest sample with at least p of all samples at or below it.
double rank(const std::vector<double>& sorted, double p) {
    size_t r = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(r, 1, sorted.size()) - 1];
}

Stats stats_us(std::vector<double> ns) {
    Stats s;
    s.n = ns.size();
    if (ns.empty()) return s;
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns) sum += v;
    s.p50 = rank(ns, 0.50) / 1000.0;
    s.p99 = rank(ns, 0.99) / 1000.0;
    s.p999 = rank(ns, 0.999) / 1000.0;
    s.max = ns.back() / 1000.0;
    s.mean = sum / static_cast<double>(ns.size()) / 1000.0;
    return s;
}

void set_counters(benchmark::State& state, const Stats& s, const char* prefix = "") {
    std::string p = prefix;
    state.counters[p + "p50_us"] = s.p50;
    state.counters[p + "p99_us"] = s.p99;
    if (p.empty()) {
        state.counters["p999_us"] = s.p999;
        state.counters["max_us"] = s.max;
        state.counters["samples"] = static_cast<double>(s.n);
    }
}

// ---- the bare loopback round trip -------------------------------------------------------------

bool read_exact(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The echo side: reads the 64 bytes, answers with the 1024, until the client closes.
void echo_loop(int fd, const std::string& down) {
    char in[testhost::kBlock];
    while (read_exact(fd, in, sizeof in) && write_all(fd, down.data(), down.size())) {
    }
}

// Round trips in nanoseconds (warm-up left out); empty with *why set on failure. The echo
// runs in a thread of this process, or (own_process) in a forked process: a switch between
// processes costs more than one between threads of a process (on a virtual machine often
// much more), and the suite's round trip switches between processes only.
std::vector<double> loopback_round_trips(int count, bool own_process, std::string* why) {
    // The same bytes as the frame's key and the host's echo.
    const std::string up = testhost::fixed_block(1, 'K', "41");
    const std::string down = testhost::fixed_block(1, 'L', "A");
    std::vector<double> out;
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        *why = std::string("loopback listener: ") + std::strerror(errno);
        if (ls >= 0) ::close(ls);
        return out;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *why = std::string("loopback connect: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::close(ls);
        return out;
    }
    int server = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(ls);
    if (server < 0) {
        *why = std::string("loopback accept: ") + std::strerror(errno);
        ::close(fd);
        return out;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo;
    pid_t pid = -1;
    if (own_process) {
        pid = ::fork();
        if (pid == 0) {
            ::close(fd);
            echo_loop(server, down);
            ::_exit(0);
        }
        ::close(server);
        if (pid < 0) {
            *why = std::string("fork: ") + std::strerror(errno);
            ::close(fd);
            return out;
        }
    } else {
        echo = std::thread([server, &down] {
            echo_loop(server, down);
            ::close(server);
        });
    }
    std::string in(down.size(), '\0');
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < kWarmup + count; ++i) {
        int64_t t0 = now_ns();
        if (!write_all(fd, up.data(), up.size()) || !read_exact(fd, in.data(), in.size()) || in != down) {
            *why = "loopback echo broke off";
            out.clear();
            break;
        }
        int64_t t1 = now_ns();
        if (i >= kWarmup) out.push_back(static_cast<double>(t1 - t0));
    }
    ::close(fd);  // the echo sees the end and stops
    if (echo.joinable()) echo.join();
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out;
}

// Measured once per run; the benchmarks of the suite report them too.
const Stats* loopback_stats(bool own_process, std::string* why) {
    static std::optional<Stats> stats[2];
    static std::string error[2];
    const int i = own_process ? 1 : 0;
    if (!stats[i] && error[i].empty()) {
        auto rtt = loopback_round_trips(key_count(), own_process, &error[i]);
        if (!rtt.empty()) stats[i] = stats_us(std::move(rtt));
    }
    *why = error[i];
    return stats[i] ? &*stats[i] : nullptr;
}

void BM_BareLoopback(benchmark::State& state) {
    std::string why;
    const Stats* s = loopback_stats(state.range(0) != 0, &why);
    if (!s) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) state.SetIterationTime(s->mean / 1e6);
    set_counters(state, *s);
}

// ---- the suite's key round trip ---------------------------------------------------------------

using qel_test::own_children;

// One frame in a temporary drive tree with a private runtime folder, connected to the host.
class FrameSession {
public:
    FrameSession() {
        static bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        (void)reaper;
        rt_ = tree_.root() / "rt";
        fs::create_directories(rt_);
        ::chmod(rt_.c_str(), 0700);
        qel_ = tree_.drive('C') / "qel";
        fs::create_directories(qel_);
        fs::copy_file(QEL_KVT, qel_ / "kvt.exe");
        fs::copy_file(QEL_BENCH_KEYCHILD, qel_ / "keychild.exe");
        out_ = tree_.root() / "keys.txt";
        env("QEL_RUNTIME_DIR", rt_.string());
        env("QT_QPA_PLATFORM", "offscreen");
        env("QEL_UI_LOG", (tree_.root() / "ui.log").string());
        env("QEL_UI_SCRIPT", (tree_.root() / "ui.txt").string());
        env("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string());
        env("QEL_BENCH_KEYCHILD_OUT", out_.string());
        env("ASAN_OPTIONS", "detect_leaks=0");  // the frame is ended by force
        tree_.write("ui.txt", "");
        // Two hosts that do not answer (so only -h= connects), the key child as the text
        // window program, no automatic end.
        tree_.write("C/qel/kvterm.txt",
                    "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                    "$winjob  =  C:\\qel\\keychild.exe\r\n$auto_exit = 0\r\n");
    }

    ~FrameSession() {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        host_.reset();
        for (int round = 0; round < 3; ++round)
            for (pid_t p : own_children()) {
                ::kill(p, SIGKILL);
                ::waitpid(p, nullptr, 0);
            }
    }

    // Starts the frame against a fresh host and takes its connection.
    bool connect(std::string* why) {
        t_host_ = now_ns();
        host_.emplace();
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        std::vector<std::string> args{"-h=127.0.0.1:" + std::to_string(host_->port())};
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt, "C:\\qel\\kvt.exe " + args[0]);
        if (!kvt_) return *why = "kvt did not start", false;
        if (!host_->accept(30000)) return *why = "the frame did not connect", false;
        return true;
    }

    // Opens one child window for host window 5; its window number, -1 on failure.
    int open_child(std::string* why) {
        testhost::Match m;
        m.win = 5;
        m.letter = 'N';
        host_->send_block(5, 'N', "0");
        auto r = host_->expect(m, 30000);
        int w = r ? std::atoi(r->text().c_str()) : -1;
        if (w < 1 || w > 30) {
            *why = r ? "the frame answered 'N' with " + r->text() : "no 'N' answer";
            return -1;
        }
        return w;
    }

    testhost::Host& host() { return *host_; }
    // CLOCK_MONOTONIC at the host's start: its events' times count from here (to within the
    // few microseconds the constructor takes before it reads the clock).
    int64_t host_epoch_ns() const { return t_host_; }
    const fs::path& out_file() const { return out_; }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }

private:
    void env(const char* name, const std::string& value) {
        env_.push_back(std::make_unique<qel_test::ScopedEnv>(name, value));
    }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_, out_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    std::optional<testhost::Host> host_;
    int64_t t_host_ = 0;
    std::optional<plat::process::Process> kvt_;
};

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The times of one measured key, CLOCK_MONOTONIC nanoseconds.
struct KeyTrip {
    int64_t key = 0;        // child: before WM__KEYIN (the first of a burst)
    int64_t first = 0;      // host: its reader thread took the first 'K' block of the burst
    int64_t returned = 0;   // child: WM__KEYIN returned
    int64_t reader = 0;     // host: its reader thread took the (last) 'K' block off the socket
    int64_t seen = 0;       // host: its echo loop had the 'K' block
    int64_t sent = 0;       // host: the 'L' block was written
    int64_t echo = 0;       // child: the echo arrived as WM_COPYDATA 'C'
};

// Runs the ping-pong (each turn `burst` keys at once, the last one echoed) and collects the
// times; false with *why on failure.
bool run_keys(FrameSession& session, int w, int count, int burst, std::vector<KeyTrip>* trips, std::string* why) {
    testhost::Host& host = session.host();
    const int total = kWarmup + count;
    int in_turn = 0;
    std::vector<std::pair<int64_t, int64_t>> host_times;  // seen, sent per key
    host_times.reserve(static_cast<size_t>(total));
    testhost::Match any;
    any.win = w;
    if (!host.send_block(w, 'L', "#RUN " + std::to_string(kWarmup) + " " + std::to_string(count) + " " +
                                     std::to_string(burst)))
        return *why = "the host lost the connection", false;
    std::string done;
    while (done.empty()) {
        auto f = host.expect(any, 10000);
        int64_t seen = now_ns();
        if (!f) {
            *why = "no frame from window " + std::to_string(w) + " within 10 s after " +
                   std::to_string(host_times.size()) + " keys";
            return false;
        }
        if (f->letter == 'L' && f->text().rfind("#DONE", 0) == 0) {
            done = f->text();
            break;
        }
        if (f->letter != 'K') continue;
        std::string t = f->text();
        int hi = t.size() == 2 ? hexval(t[0]) : -1, lo = t.size() == 2 ? hexval(t[1]) : -1;
        if (hi < 0 || lo < 0) return *why = "a 'K' block without a key: " + testhost::quote_bytes(t), false;
        if (++in_turn < burst) continue;
        in_turn = 0;
        if (!host.send_block(w, 'L', std::string(1, static_cast<char>(hi * 16 + lo))))
            return *why = "the host lost the connection", false;
        host_times.emplace_back(seen, now_ns());
    }
    long got = -1, wrong = -1;
    std::sscanf(done.c_str(), "#DONE %ld %ld", &got, &wrong);
    if (got != count) return *why = "the child reported " + done, false;
    if (wrong != 0) return *why = std::to_string(wrong) + " echoes came back wrong (" + done + ")", false;
    if (host_times.size() != static_cast<size_t>(total))
        return *why = "the host saw " + std::to_string(host_times.size()) + " keys, not " + std::to_string(total), false;

    // The reader thread's times of the 'K' blocks, in order.
    std::vector<int64_t> reader;
    for (const auto& e : host.events())
        if (e.kind == testhost::Event::Frame && e.session == host.session() && e.frame.win == w &&
            e.frame.letter == 'K')
            reader.push_back(session.host_epoch_ns() + static_cast<int64_t>(e.ms * 1e6));
    if (reader.size() != static_cast<size_t>(total) * static_cast<size_t>(burst))
        return *why = "the host's record misses keys", false;

    std::ifstream in(session.out_file());
    trips->clear();
    trips->reserve(static_cast<size_t>(count));
    size_t index;
    long long a, b, c;
    while (in >> index >> a >> b >> c) {
        if (index != trips->size() || c <= a) return *why = "the child's times are damaged", false;
        KeyTrip k;
        k.key = a;
        k.returned = b;
        k.echo = c;
        const size_t j = static_cast<size_t>(kWarmup) + index;
        const size_t last = (j + 1) * static_cast<size_t>(burst) - 1;
        if (last >= reader.size()) return *why = "the child's times are damaged", false;
        k.first = reader[j * static_cast<size_t>(burst)];
        k.reader = reader[last];
        k.seen = host_times[j].first;
        k.sent = host_times[j].second;
        trips->push_back(k);
    }
    if (trips->size() != static_cast<size_t>(count)) return *why = "the child wrote " + std::to_string(trips->size()) + " keys", false;
    return true;
}

void print_legs(const std::vector<KeyTrip>& trips, const Stats& loop, const Stats& loop_proc) {
    struct Leg {
        const char* name;
        int64_t (*span)(const KeyTrip&);
    } legs[] = {
        {"round trip (child: key -> echo)", [](const KeyTrip& k) { return k.echo - k.key; }},
        {"  child -> frame WM__KEYIN returned", [](const KeyTrip& k) { return k.returned - k.key; }},
        {"  child key -> host reader has 'K'", [](const KeyTrip& k) { return k.reader - k.key; }},
        {"  test host: reader -> echo loop", [](const KeyTrip& k) { return k.seen - k.reader; }},
        {"  test host: echo loop -> 'L' written", [](const KeyTrip& k) { return k.sent - k.seen; }},
        {"  'L' written -> child has 'C'", [](const KeyTrip& k) { return k.echo - k.sent; }},
        {"round trip without the test host", [](const KeyTrip& k) { return (k.echo - k.key) - (k.sent - k.reader); }},
    };
    std::fprintf(stderr, "\nKey round trip over %zu keys, microseconds      p50      p99    p99.9      max\n",
                 trips.size());
    for (const auto& l : legs) {
        std::vector<double> v;
        v.reserve(trips.size());
        for (const auto& k : trips) v.push_back(static_cast<double>(l.span(k)));
        Stats s = stats_us(std::move(v));
        std::fprintf(stderr, "%-42s %8.1f %8.1f %8.1f %8.1f\n", l.name, s.p50, s.p99, s.p999, s.max);
    }
    std::fprintf(stderr, "%-42s %8.1f %8.1f %8.1f %8.1f\n", "bare loopback, echo thread", loop.p50, loop.p99,
                 loop.p999, loop.max);
    std::fprintf(stderr, "%-42s %8.1f %8.1f %8.1f %8.1f\n\n", "bare loopback, echo process", loop_proc.p50,
                 loop_proc.p99, loop_proc.p999, loop_proc.max);
}

// A frame connected to the host with one key child window open: the child's window
// number, or -1 after the benchmark was skipped with the reason.
int open_session(benchmark::State& state, std::optional<FrameSession>* session) {
    std::string why;
    int w = -1;
    try {
        session->emplace();
        if ((*session)->connect(&why)) w = (*session)->open_child(&why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (w < 0) {
        if (*session) std::fprintf(stderr, "---- ui.log\n%s", (*session)->ui_log().c_str());
        state.SkipWithError(("set-up: " + why).c_str());
    }
    return w;
}

void BM_KeyRoundTrip(benchmark::State& state) {
    const int count = key_count();
    std::string why;
    const Stats* loop = loopback_stats(false, &why);
    const Stats* loop_proc = loop ? loopback_stats(true, &why) : nullptr;
    if (!loop || !loop_proc) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::optional<FrameSession> session;
    const int w = open_session(state, &session);
    if (w < 0) return;
    std::vector<KeyTrip> trips;
    bool ok = false;
    for (auto _ : state) {
        ok = run_keys(*session, w, count, 1, &trips, &why);
        if (!ok) {
            state.SkipWithError(why.c_str());
            break;
        }
        double sum = 0;
        for (const auto& k : trips) sum += static_cast<double>(k.echo - k.key);
        state.SetIterationTime(sum / static_cast<double>(trips.size()) / 1e9);
    }
    if (!ok) return;
    // The child's window closes as the host closes it; then the frame goes.
    session->host().send_block(w, 'E', "");
    std::vector<double> rtt;
    rtt.reserve(trips.size());
    for (const auto& k : trips) rtt.push_back(static_cast<double>(k.echo - k.key));
    Stats s = stats_us(std::move(rtt));
    set_counters(state, s);
    set_counters(state, *loop, "loop_");
    state.counters["added_p50_us"] = s.p50 - loop->p50;
    state.counters["added_p99_us"] = s.p99 - loop->p99;
    // The test host hands each 'K' block from its reader thread to its echo loop before it
    // answers; the loopback's echo answers at once. That hand-off is the test host's, not
    // the suite's: the goal is judged on the round trip without the host's share.
    std::vector<double> suite_ns;
    suite_ns.reserve(trips.size());
    for (const auto& k : trips) suite_ns.push_back(static_cast<double>((k.echo - k.key) - (k.sent - k.reader)));
    Stats suite = stats_us(std::move(suite_ns));
    state.counters["suite_p99_us"] = suite.p99;
    state.counters["suite_added_p99_us"] = suite.p99 - loop->p99;
    state.counters["goal_met"] = suite.p99 - loop->p99 < kGoalAddedP99Us ? 1 : 0;
    state.counters["added_p50_proc_us"] = s.p50 - loop_proc->p50;
    state.counters["added_p99_proc_us"] = s.p99 - loop_proc->p99;
    std::vector<double> host_ns;
    for (const auto& k : trips) host_ns.push_back(static_cast<double>(k.sent - k.reader));
    state.counters["testhost_p99_us"] = stats_us(std::move(host_ns)).p99;
    print_legs(trips, *loop, *loop_proc);
}

// Keys at once: state.range(0) keys per turn, at most 2000 turns.
void BM_KeyBurst(benchmark::State& state) {
    const int burst = static_cast<int>(state.range(0));
    const int count = std::min(key_count(), 2000);
    std::string why;
    std::optional<FrameSession> session;
    const int w = open_session(state, &session);
    if (w < 0) return;
    std::vector<KeyTrip> trips;
    bool ok = false;
    for (auto _ : state) {
        ok = run_keys(*session, w, count, burst, &trips, &why);
        if (!ok) {
            state.SkipWithError(why.c_str());
            break;
        }
        double sum = 0;
        for (const auto& k : trips) sum += static_cast<double>(k.reader - k.key);
        state.SetIterationTime(sum / static_cast<double>(trips.size()) / 1e9);
    }
    if (!ok) return;
    session->host().send_block(w, 'E', "");
    std::vector<double> arrival, spread, rtt;
    for (const auto& k : trips) {
        arrival.push_back(static_cast<double>(k.reader - k.key));
        spread.push_back(static_cast<double>(k.reader - k.first));
        rtt.push_back(static_cast<double>(k.echo - k.key));
    }
    const Stats a = stats_us(std::move(arrival)), s = stats_us(std::move(spread)), r = stats_us(std::move(rtt));
    state.counters["burst_p50_us"] = a.p50;
    state.counters["burst_p99_us"] = a.p99;
    state.counters["burst_max_us"] = a.max;
    state.counters["spread_p50_us"] = s.p50;
    state.counters["spread_p99_us"] = s.p99;
    state.counters["round_trip_p99_us"] = r.p99;
    state.counters["samples"] = static_cast<double>(a.n);
}

// Argument 0: the echo is a thread of this process; 1: a process of its own.
BENCHMARK(BM_BareLoopback)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyBurst)->Arg(2)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
