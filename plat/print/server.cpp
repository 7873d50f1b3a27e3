// The one connection to the print server (see print_internal.h, ServerCall): every request
// of this layer goes on it, each wait on it bounded and ended by an ending signal, and
// nothing of the library runs before the user's own CUPS files were judged.
#include <cups/cups.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/process/process.h"
#include "plat/print/print.h"
#include "plat/print/print_internal.h"

namespace plat::print {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait on the connection looks at the clock and at the ending signal.
constexpr double kTickSeconds = 0.1;
// A connect attempt; attempts repeat until the server bound, looking at the signal between.
constexpr int kConnectAttemptMs = 250;

struct Server {
    http_t* http = nullptr;
    int depth = 0;              // ServerCalls open (one inside another)
    bool broken = false;        // a wait was given up: the connection's state is unknown
    bool cleanup = false;       // the open call may still run after an ending signal
    Clock::time_point start;    // the open call's (or its current step's) start
    ServerTrouble trouble = ServerTrouble::none;  // of the last call
    ServerTrouble gave_up = ServerTrouble::none;  // of the open call: why its wait ended
    Clock::time_point silent_at;                  // when the server was last found silent
    bool silent = false;
    std::string odd_file;
    std::string host;  // what the connection was made to
    int port = 0;
};

Server& server() {
    static Server s;
    return s;
}

// The library's wait on the connection found nothing for a tick: 1 waits on, 0 gives up.
int keep_waiting(http_t*, void*) {
    Server& s = server();
    const auto waited = Clock::now() - s.start;
    if (plat::process::end_signal() != 0 &&
        (!s.cleanup || waited >= std::chrono::milliseconds(kCleanupAfterSignalMs))) {
        s.gave_up = ServerTrouble::ending;
        return 0;
    }
    if (waited >= std::chrono::milliseconds(kServerSilenceMs)) {
        s.gave_up = ServerTrouble::not_answering;
        return 0;
    }
    return 1;
}

void disconnect(Server& s) {
    if (s.http) httpClose(s.http);
    s.http = nullptr;
    s.broken = false;
}

// The per-user files the library reads by name by itself: each must be missing or a
// regular file within the settings bound, judged through the gate.
bool user_files_sound(std::string* odd) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return true;
    for (const char* name : {"/.cups/lpoptions", "/.cups/client.conf"}) {
        const std::string path = std::string(home) + name;
        if (plat::fs::read_host_file_judged(path, plat::fs::kSettingsFileMax).found == plat::fs::Found::unreadable) {
            *odd = path;
            return false;
        }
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
    case ServerTrouble::user_file:
        detail::set_error(ERROR_OPEN_FAILED, "cannot read " + s.odd_file +
                                                 " (no regular file, or too large); the print server is not asked");
        break;
    case ServerTrouble::unreachable: detail::set_error(ERROR_NOT_READY, "cannot connect to the print server"); break;
    case ServerTrouble::none: break;
    }
}

// Connects in short attempts, so an ending signal is seen between them; a server that
// takes no connection within the bound does not answer.
bool connect(Server& s) {
    const char* host = cupsServer();
    const int port = ippPort();
    const http_encryption_t encryption = cupsEncryption();
    const auto begun = Clock::now();
    for (;;) {
        if (plat::process::end_signal() != 0 && !s.cleanup) {
            s.gave_up = ServerTrouble::ending;
            return false;
        }
        s.http = httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, kConnectAttemptMs, nullptr);
        if (s.http) break;
        const auto spent = Clock::now() - begun;
        // Refused at once (no server there) is told as before: the server cannot be reached.
        if (spent < std::chrono::milliseconds(kConnectAttemptMs)) {
            s.gave_up = ServerTrouble::unreachable;
            return false;
        }
        if (spent >= std::chrono::milliseconds(kServerSilenceMs) ||
            (s.cleanup && spent >= std::chrono::milliseconds(kCleanupAfterSignalMs))) {
            s.gave_up = ServerTrouble::not_answering;
            return false;
        }
    }
    s.host = host;
    s.port = port;
    httpSetTimeout(s.http, kTickSeconds, keep_waiting, nullptr);
    return true;
}

}  // namespace

namespace detail {

ServerCall::ServerCall(Kind kind) {
    Server& s = server();
    if (s.depth > 0) {
        // Inside another call: its connection, unless a wait of it was given up.
        ++s.depth;
        nested_ = true;
        s.start = Clock::now();
        if (!s.broken && s.http)
            http_ = s.http;
        else
            refuse(s, s.gave_up != ServerTrouble::none ? s.gave_up : ServerTrouble::unreachable);
        return;
    }
    s.gave_up = ServerTrouble::none;
    s.cleanup = kind == Kind::cleanup;
    if (plat::process::end_signal() != 0 && !s.cleanup) {
        refuse(s, ServerTrouble::ending);
        return;
    }
    // A server found silent is not asked again until the bound has passed once more: the
    // steps of one operation fail at once instead of each waiting the bound.
    if (s.silent && Clock::now() - s.silent_at < std::chrono::milliseconds(kServerSilenceMs)) {
        refuse(s, ServerTrouble::not_answering);
        return;
    }
    s.silent = false;
    if (!user_files_sound(&s.odd_file)) {
        refuse(s, ServerTrouble::user_file);
        return;
    }
    s.start = Clock::now();
    // The server named now (CUPS_SERVER, cupsSetServer) may be another than the one
    // connected to.
    if (s.http && (s.host != cupsServer() || s.port != ippPort())) disconnect(s);
    if (!s.http && !connect(s)) {
        if (s.gave_up == ServerTrouble::not_answering) {
            s.silent = true;
            s.silent_at = Clock::now();
        }
        refuse(s, s.gave_up);
        return;
    }
    ++s.depth;
    http_ = s.http;
}

ServerCall::~ServerCall() {
    Server& s = server();
    if (!http_ && !nested_) return;  // refused: nothing was opened
    if (--s.depth > 0) return;
    s.trouble = s.gave_up;
    if (s.gave_up != ServerTrouble::none || s.broken) {
        // What the library left half-way on the connection is unknown: the next call
        // starts on a new one.
        disconnect(s);
        if (s.gave_up == ServerTrouble::not_answering) {
            s.silent = true;
            s.silent_at = Clock::now();
        }
    }
    s.cleanup = false;
}

void ServerCall::restart_clock() { server().start = Clock::now(); }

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

}  // namespace plat::print
