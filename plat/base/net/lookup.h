// Name lookups a program can leave: the resolver runs on a worker thread of its own, and the
// caller waits for it with a bound and its own reason to stop (an ending signal, a close).
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::net {

// How long any program of the suite waits for a name server's answer.
constexpr int kLookupMs = 30000;

enum class LookupEnd {
    pending,        // the resolver has not answered yet
    found,          // at least one address
    no_such_name,   // the name server answered: the name (or an address of the family) does not exist
    no_answer,      // the name server did not answer (within the resolver's own time-outs, or our bound)
    refused,        // the name server (or the way to it) failed the lookup at once: it answered
                    // that it cannot resolve the name, refused the query, or is not there
    failed,         // any other failure (no thread, no memory, a bad name)
    abandoned,      // the caller stopped waiting (its stop() said so)
};

struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = 0;
    int socktype = 0;
    int protocol = 0;
};

// One lookup of `name` (addresses of `family`: AF_INET, AF_INET6 or AF_UNSPEC). An address
// written as numbers is answered at once, without the resolver or a thread. The worker
// shares only a record with this object (it holds its own copy of the name): a lookup left
// behind runs on to the resolver's own end without touching its caller, and never holds up
// the process's exit (the thread is detached).
class NameLookup {
public:
    NameLookup(const std::string& name, int family, int socktype = SOCK_STREAM);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Whether the resolver has answered (never blocks).
    bool done() const;
    // Waits until the resolver answers, bound_ms pass (no_answer) or stop() holds (looked at
    // every few milliseconds; abandoned). Returns the lookup's end.
    LookupEnd wait(int bound_ms, const std::function<bool()>& stop);
    // The end so far: pending until done(), then what the resolver said.
    LookupEnd end() const;
    // The addresses, in the resolver's order (after a found end).
    std::vector<Address> addresses() const;
    // How long the lookup was waited for until its end (the resolver's own time for its
    // answer, or the caller's bound), in ms; 0 while pending.
    int waited_ms() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    LookupEnd given_up_ = LookupEnd::pending;  // our own bound or stop
    int given_up_after_ms_ = 0;
};

// The shortest time a resolver waits for a name server before it gives up on it (a
// resolv.conf time-out of 0 still waits a second): a failure that comes sooner was an
// answer (a name server's failure or refusal, an unreachable port), not a silence.
inline constexpr int kResolverShortestWaitMs = 1000;

// The lookup's end in words for a log or a console message, naming the name; waited_ms is
// the time a no_answer end waited (NameLookup::waited_ms).
std::string lookup_end_text(LookupEnd end, const std::string& name, int waited_ms);
// Whole seconds of a wait for a message (rounded; 0 for none).
int waited_s(int waited_ms);

}  // namespace plat::net
