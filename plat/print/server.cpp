// The one connection to the print server (see print_internal.h, ServerCall): every request
// of this layer goes on it, each wait on it bounded and ended by an ending signal, and
// nothing of the library runs before the files it reads by name by itself were judged.
#include <cups/cups.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/net/lookup.h"
#include "plat/base/process/process.h"
#include "plat/print/print.h"
#include "plat/print/print_internal.h"
#include "plat/print/tcp_data.h"

namespace plat::print {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait on the connection looks at the clock and at the ending signal.
constexpr double kTickSeconds = 0.1;
constexpr int kWatchTickMs = 50;
// A connect attempt; attempts repeat until the server bound, looking at the signal between.
constexpr int kConnectAttemptMs = 250;

struct Server {
    http_t* http = nullptr;
    int depth = 0;                     // ServerCalls open (one inside another)
    bool broken = false;               // a wait was given up: the connection's state is unknown
    std::atomic<bool> cleanup{false};  // the open call may still run after an ending signal
    std::atomic<Clock::rep> start{0};  // the open call's (or its current step's) start
    ServerTrouble trouble = ServerTrouble::none;              // of the last call
    std::atomic<ServerTrouble> gave_up{ServerTrouble::none};  // of the open call: why its wait ended
    Clock::time_point silent_at;                  // when the server was last found silent
    ServerTrouble silent = ServerTrouble::none;   // how (no answer, no answer to its name's lookup)
    std::string odd_file;
    std::string host;   // what the connection was made to
    int port = 0;
    std::string named;  // the server of the last connect tried
    int lookup_waited_ms = 0;  // how long its name's lookup was waited for
};

Server& server() {
    static Server s;
    return s;
}

void mark_start(Server& s) { s.start = Clock::now().time_since_epoch().count(); }
Clock::duration since_start(const Server& s) { return Clock::now() - Clock::time_point(Clock::duration(s.start.load())); }

// Why the open call's waits must end now (none: they go on): an ending signal (a cleanup
// call may still take kCleanupAfterSignalMs), or the call's bound, which counts from its
// start whatever arrives meanwhile.
ServerTrouble due(const Server& s) {
    const auto waited = since_start(s);
    if (plat::process::end_signal() != 0 &&
        (!s.cleanup || waited >= std::chrono::milliseconds(kCleanupAfterSignalMs)))
        return ServerTrouble::ending;
    if (waited >= std::chrono::milliseconds(kServerSilenceMs)) return ServerTrouble::not_answering;
    return ServerTrouble::none;
}

// The library's wait on the connection found nothing for a tick: 1 waits on, 0 gives up.
int keep_waiting(http_t*, void*) {
    Server& s = server();
    if (s.gave_up != ServerTrouble::none) return 0;
    const ServerTrouble why = due(s);
    if (why == ServerTrouble::none) return 1;
    ServerTrouble none = ServerTrouble::none;
    s.gave_up.compare_exchange_strong(none, why);
    return 0;
}


// The peer address of a socket (empty when none).
std::string peer_of(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || len == 0) return {};
    return std::string(reinterpret_cast<const char*>(&peer), std::min<size_t>(len, sizeof peer));
}

// The library looks at its time-out callback only after a tick with nothing to read: a
// server that sends a byte now and then would hold a call for ever. The watch looks at the
// call's bound and at the ending signal every tick whatever arrives and, once either is
// due, shuts the connection down under the library, whose waits then end at once; it goes
// on doing so for the rest of the call, as the library may connect anew and ask again. A
// descriptor is shut down only while its peer is the print server the call connected to,
// so a number the library closed and the process reused for something else is left alone.
//
// One watch serves a connection for as long as it lives: armed for each call on it, idle
// between calls (a thread started and joined per request cost more than many a request).
class Watch {
public:
    explicit Watch(http_t* http) : http_(http) {
        peer_ = peer_of(http ? httpGetFd(http) : -1);
        if (peer_.empty()) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Watch() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    http_t* http() const { return http_; }
    // A new call on the connection: watched from now until disarm().
    void arm() {
        {
            std::lock_guard<std::mutex> lock(m_);
            armed_ = true;
            fired_ = false;
        }
        cv_.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(m_);
        armed_ = false;
    }

private:
    void run() {
        Server& s = server();
        std::unique_lock<std::mutex> lock(m_);
        while (!stop_) {
            if (!armed_) {
                cv_.wait(lock, [this] { return stop_ || armed_; });
                continue;
            }
            if (cv_.wait_for(lock, std::chrono::milliseconds(kWatchTickMs), [this] { return stop_ || !armed_; }))
                continue;
            ServerTrouble why = s.gave_up;
            if (why == ServerTrouble::none) why = due(s);
            if (why == ServerTrouble::none) continue;
            const int fd = httpGetFd(http_);
            if (!fired_) {
                fired_ = true;
                // Data came during the call: the server answers, too slowly to finish in time.
                if (why == ServerTrouble::not_answering && fd >= 0) {
                    const auto last = detail::since_last_data(fd);
                    if (last && *last < since_start(s)) why = ServerTrouble::too_slow;
                }
                ServerTrouble none = ServerTrouble::none;
                if (!s.gave_up.compare_exchange_strong(none, why) && none == ServerTrouble::not_answering &&
                    why == ServerTrouble::too_slow)
                    s.gave_up = why;
            }
            if (fd >= 0 && peer_of(fd) == peer_) ::shutdown(fd, SHUT_RDWR);
        }
    }

    http_t* http_;
    std::string peer_;
    bool armed_ = true;
    bool fired_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

std::unique_ptr<Watch>& watch() {
    static std::unique_ptr<Watch> w;
    return w;
}

void disconnect(Server& s) {
    watch().reset();  // its connection goes
    if (s.http) httpClose(s.http);
    s.http = nullptr;
    s.broken = false;
}

// The home the library takes its per-user files from: HOME, else the password file's.
std::string library_home() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The files the library reads by name by itself, where it will read them: the user's
// (lpoptions, client.conf under the home's .cups) and the server root's (CUPS_SERVERROOT,
// else /etc/cups). Each must be missing or a regular file within the settings bound,
// judged through the gate. A server named by a path (a local socket) must be missing or
// a socket.
bool library_files_sound(std::string* odd) {
    std::vector<std::string> files;
    if (const std::string home = library_home(); !home.empty()) {
        files.push_back(home + "/.cups/lpoptions");
        files.push_back(home + "/.cups/client.conf");
    }
    const char* root = std::getenv("CUPS_SERVERROOT");
    const std::string server_root = root ? root : "/etc/cups";
    files.push_back(server_root + "/lpoptions");
    files.push_back(server_root + "/client.conf");
    for (const std::string& path : files) {
        if (plat::fs::read_host_file_judged(path, plat::fs::kSettingsFileMax).found == plat::fs::Found::unreadable) {
            *odd = path;
            return false;
        }
    }
    const std::string named = cupsServer();
    struct stat st {};
    if (!named.empty() && named[0] == '/' && ::stat(named.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        *odd = named;
        return false;
    }
    return true;
}

void refuse(Server& s, ServerTrouble why) {
    s.trouble = why;
    switch (why) {
    case ServerTrouble::ending: detail::set_error(ERROR_PRINT_CANCELLED, "the program is ending"); break;
    case ServerTrouble::not_answering:
        detail::set_error(ERROR_TIMEOUT, "the print server did not answer for " +
                                             std::to_string(kServerSilenceMs / 1000) + " s");
        break;
    case ServerTrouble::too_slow:
        detail::set_error(ERROR_TIMEOUT, "the print server did not finish its answer within " +
                                             std::to_string(kServerSilenceMs / 1000) + " s");
        break;
    case ServerTrouble::user_file:
        detail::set_error(ERROR_OPEN_FAILED, "cannot read " + s.odd_file +
                                                 " (no regular file, or too large); the print server is not asked");
        break;
    case ServerTrouble::unreachable: detail::set_error(ERROR_NOT_READY, "cannot connect to the print server"); break;
    case ServerTrouble::refused:
        detail::set_error(ERROR_NOT_READY, "the print server " + s.named + " refused the connection");
        break;
    case ServerTrouble::no_such_server:
        detail::set_error(ERROR_NOT_READY, "the name server knows no print server " + s.named);
        break;
    case ServerTrouble::name_server_silent:
        detail::set_error(ERROR_TIMEOUT, "the name server did not answer for the print server " + s.named);
        break;
    case ServerTrouble::name_server_failed:
        detail::set_error(ERROR_NOT_READY, "the name server failed the lookup of the print server " + s.named);
        break;
    case ServerTrouble::none: break;
    }
}

// The addresses of the server's name as the library's list, each with the port; nullptr
// when there is none or the name is a local socket's path (the library needs no lookup
// for that). *why: the lookup's end when it found nothing.
http_addrlist_t* server_addresses(Server& s, const std::string& host, int port, ServerTrouble* why) {
    *why = ServerTrouble::none;
    s.lookup_waited_ms = 0;
    if (host.empty() || host[0] == '/') return nullptr;
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    plat::net::NameLookup lookup(name, AF_UNSPEC);
    const int bound = s.cleanup ? kCleanupAfterSignalMs : plat::net::kLookupMs;
    const plat::net::LookupEnd end = lookup.wait(bound, [&] { return plat::process::end_signal() != 0 && !s.cleanup; });
    s.lookup_waited_ms = lookup.waited_ms();
    switch (end) {
    case plat::net::LookupEnd::found: break;
    case plat::net::LookupEnd::abandoned: *why = ServerTrouble::ending; return nullptr;
    case plat::net::LookupEnd::no_answer:
        *why = s.cleanup && plat::process::end_signal() != 0 ? ServerTrouble::ending : ServerTrouble::name_server_silent;
        return nullptr;
    case plat::net::LookupEnd::no_such_name: *why = ServerTrouble::no_such_server; return nullptr;
    case plat::net::LookupEnd::refused: *why = ServerTrouble::name_server_failed; return nullptr;
    default: *why = ServerTrouble::unreachable; return nullptr;
    }
    http_addrlist_t* first = nullptr;
    http_addrlist_t** next = &first;
    for (const plat::net::Address& a : lookup.addresses()) {
        if ((a.family != AF_INET && a.family != AF_INET6) || a.len > sizeof(http_addr_t)) continue;
        auto* node = static_cast<http_addrlist_t*>(std::calloc(1, sizeof(http_addrlist_t)));
        if (!node) break;
        std::memcpy(&node->addr, &a.addr, a.len);
        if (a.family == AF_INET) node->addr.ipv4.sin_port = htons(static_cast<uint16_t>(port));
        else node->addr.ipv6.sin6_port = htons(static_cast<uint16_t>(port));
        *next = node;
        next = &node->next;
    }
    if (!first) *why = ServerTrouble::no_such_server;
    return first;
}

// Looks the server's name up on a worker the call can leave (its own bound, the ending
// signal), then connects to its addresses in short attempts, so an ending signal is seen
// between them; a server that takes no connection within the bound does not answer.
bool connect(Server& s) {
    const std::string host = cupsServer();
    const int port = ippPort();
    const http_encryption_t encryption = cupsEncryption();
    s.named = host;
    ServerTrouble why = ServerTrouble::none;
    http_addrlist_t* addrs = server_addresses(s, host, port, &why);
    if (why != ServerTrouble::none) {
        s.gave_up = why;
        return false;
    }
    const auto begun = Clock::now();
    for (;;) {
        if (plat::process::end_signal() != 0 && !s.cleanup) {
            s.gave_up = ServerTrouble::ending;
            break;
        }
        // The name stays the request's host; the addresses are the ones looked up here.
        s.http = httpConnect2(host.c_str(), port, addrs, AF_UNSPEC, encryption, 1, kConnectAttemptMs, nullptr);
        if (s.http) break;
        const auto spent = Clock::now() - begun;
        // Refused at once: no server takes connections there (or the way to it is closed).
        if (spent < std::chrono::milliseconds(kConnectAttemptMs)) {
            s.gave_up = ServerTrouble::refused;
            break;
        }
        if (spent >= std::chrono::milliseconds(kServerSilenceMs) ||
            (s.cleanup && spent >= std::chrono::milliseconds(kCleanupAfterSignalMs))) {
            s.gave_up = ServerTrouble::not_answering;
            break;
        }
    }
    if (addrs) httpAddrFreeList(addrs);
    if (!s.http) return false;
    s.host = host;
    s.port = port;
    httpSetTimeout(s.http, kTickSeconds, keep_waiting, nullptr);
    return true;
}

// A server found silent, or whose name's lookup was not answered, is not asked again
// until the bound has passed once more: the steps of one operation fail at once instead
// of each waiting the bound.
void note_silence(Server& s) {
    const ServerTrouble why = s.gave_up;
    if (why == ServerTrouble::not_answering || why == ServerTrouble::too_slow ||
        why == ServerTrouble::name_server_silent) {
        s.silent = why;
        s.silent_at = Clock::now();
    }
}

int silence_bound_ms(ServerTrouble why) {
    return why == ServerTrouble::name_server_silent ? plat::net::kLookupMs : kServerSilenceMs;
}

}  // namespace

namespace detail {

ServerCall::ServerCall(Kind kind) {
    Server& s = server();
    if (s.depth > 0) {
        // Inside another call: its connection, unless a wait of it was given up.
        ++s.depth;
        nested_ = true;
        mark_start(s);
        if (!s.broken && s.http)
            http_ = s.http;
        else
            refuse(s, s.gave_up != ServerTrouble::none ? s.gave_up.load() : ServerTrouble::unreachable);
        return;
    }
    s.gave_up = ServerTrouble::none;
    s.cleanup = kind == Kind::cleanup;
    if (plat::process::end_signal() != 0 && !s.cleanup) {
        refuse(s, ServerTrouble::ending);
        return;
    }
    if (s.silent != ServerTrouble::none &&
        Clock::now() - s.silent_at < std::chrono::milliseconds(silence_bound_ms(s.silent))) {
        refuse(s, s.silent);
        return;
    }
    s.silent = ServerTrouble::none;
    // Judged before every request: the files may have changed since the last one.
    if (!library_files_sound(&s.odd_file)) {
        refuse(s, ServerTrouble::user_file);
        return;
    }
    mark_start(s);
    // The server named now (CUPS_SERVER, cupsSetServer) may be another than the one
    // connected to.
    if (s.http && (s.host != cupsServer() || s.port != ippPort())) disconnect(s);
    if (!s.http && !connect(s)) {
        note_silence(s);
        refuse(s, s.gave_up);
        return;
    }
    // The call's bound counts from here, the lookup and the connect having had their own.
    mark_start(s);
    ++s.depth;
    http_ = s.http;
    if (watch() && watch()->http() == s.http)
        watch()->arm();
    else
        watch() = std::make_unique<Watch>(s.http);
}

ServerCall::~ServerCall() {
    Server& s = server();
    if (!http_ && !nested_) return;  // refused: nothing was opened
    if (--s.depth > 0) return;
    if (watch()) watch()->disarm();
    s.trouble = s.gave_up;
    if (s.gave_up != ServerTrouble::none || s.broken) {
        // What the library left half-way on the connection is unknown: the next call
        // starts on a new one.
        disconnect(s);
        note_silence(s);
    }
    s.cleanup = false;
}

void ServerCall::restart_clock() { mark_start(server()); }

bool ServerCall::given_up() const {
    const Server& s = server();
    if (s.gave_up != ServerTrouble::none) server().broken = true;
    return s.gave_up != ServerTrouble::none;
}

void ServerCall::set_error(int answered_code, const std::string& answered_text) const {
    Server& s = server();
    if (s.gave_up != ServerTrouble::none) {
        s.broken = true;
        refuse(s, s.gave_up);
        return;
    }
    detail::set_error(answered_code, answered_text.empty() ? cupsLastErrorString() : answered_text);
}

}  // namespace detail

ServerTrouble server_trouble() { return server().trouble; }
std::string server_trouble_file() { return server().trouble == ServerTrouble::user_file ? server().odd_file : std::string(); }
std::string server_trouble_server() { return server().named; }
int server_trouble_waited_ms() { return server().lookup_waited_ms; }

}  // namespace plat::print
