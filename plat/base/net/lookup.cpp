/*
 * Resolves a name without binding the caller to the resolver. The constructor answers numeric
 * addresses at once; otherwise a detached thread runs getaddrinfo and stores the result in a
 * Shared record under its mutex. The object and the thread each hold a shared_ptr to that record,
 * so whichever ends last frees it. wait() sleeps on the record's condition variable in short ticks
 * so it can also keep a bound and the caller's stop(). end(), waited_ms() and addresses() then
 * read what the wait or the resolver left.
 */
#include "plat/base/net/lookup.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace plat::net {

namespace {

// How often a wait looks at its caller's stop().
constexpr int kStopTickMs = 20;

// What the resolver's result says, given how long it took: EAI_AGAIN is both "no answer
// within the resolver's time-outs" and "the name server answered with a failure" (or its
// port was unreachable); only the time tells them apart, as no time-out of the resolver is
// shorter than kResolverShortestWaitMs.
LookupEnd end_of(int gai_error, int took_ms) {
    switch (gai_error) {
    case 0: return LookupEnd::found;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return LookupEnd::no_such_name;
    case EAI_FAIL: return LookupEnd::refused;  // a failure the name server cannot recover from
    // EAI_AGAIN after 300 ms is refused, because it came sooner than any resolver time-out; after
    // 5000 ms it is no_answer.
    case EAI_AGAIN: return took_ms < kResolverShortestWaitMs ? LookupEnd::refused : LookupEnd::no_answer;
    default: return LookupEnd::failed;
    }
}

int ms_since(std::chrono::steady_clock::time_point t0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The value is capped at 2^30 ms so the cast to int cannot overflow.
    return static_cast<int>(std::min<long long>(ms, 1LL << 30));
}

}  // namespace

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
int waited_s(int waited_ms) { return waited_ms <= 0 ? 0 : (waited_ms + 500) / 1000; }

// Every field is read and written under m. resolve sets done last, together with end, took_ms and
// addrs, and wakes the waiters.
struct NameLookup::Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LookupEnd end = LookupEnd::pending;
    int took_ms = 0;
    std::vector<Address> addrs;

    void resolve(const std::string& name, int family, int socktype, int flags) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = socktype;
        hints.ai_flags = flags;
        addrinfo* res = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
        const int took = ms_since(t0);
        std::vector<Address> found;
        for (const addrinfo* a = rc == 0 ? res : nullptr; a; a = a->ai_next) {
            // Entries longer than sockaddr_storage are skipped, so the memcpy cannot overrun
            // x.addr.
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            Address x;
            std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
            x.len = a->ai_addrlen;
            x.family = a->ai_family;
            x.socktype = a->ai_socktype;
            x.protocol = a->ai_protocol;
            found.push_back(x);
        }
        // Copying happens before the lock, so the lock is held only for the hand-over.
        if (res) ::freeaddrinfo(res);
        std::lock_guard<std::mutex> lock(m);
        addrs = std::move(found);
        // A success with no usable entry counts as no_such_name, so found always comes with at
        // least one address.
        end = rc == 0 ? (addrs.empty() ? LookupEnd::no_such_name : LookupEnd::found) : end_of(rc, took);
        took_ms = took;
        done = true;
        cv.notify_all();
    }
};

NameLookup::NameLookup(const std::string& name, int family, int socktype) : shared_(std::make_shared<Shared>()) {
    if (name.empty()) {
        shared_->done = true;
        shared_->end = LookupEnd::no_such_name;
        return;
    }
    // Numbers need no resolver: answered here and now.
    shared_->resolve(name, family, socktype, AI_NUMERICHOST);
    // With AI_NUMERICHOST, getaddrinfo accepts only numeric addresses and asks no name server. Any
    // other name fails here and goes on to the thread.
    if (shared_->end == LookupEnd::found) return;
    // The numeric attempt left done set and a failure end; both are reset so wait() blocks for the
    // real lookup. No worker exists yet.
    shared_->done = false;
    shared_->end = LookupEnd::pending;
    try {
        // The lambda holds its own shared_ptr and its own copy of name, so it may outlive this
        // object. If the thread cannot be started, the lookup ends as failed.
        std::thread([job = shared_, name, family, socktype] { job->resolve(name, family, socktype, 0); }).detach();
    } catch (const std::system_error&) {
        shared_->done = true;
        shared_->end = LookupEnd::failed;
    }
}

NameLookup::~NameLookup() = default;

bool NameLookup::done() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->done;
}

LookupEnd NameLookup::wait(int bound_ms, const std::function<bool()>& stop) {
    const auto begun = std::chrono::steady_clock::now();
    // A negative bound counts as 0: wait returns no_answer at once unless the answer is already
    // there.
    const auto until = begun + std::chrono::milliseconds(bound_ms < 0 ? 0 : bound_ms);
    std::unique_lock<std::mutex> lock(shared_->m);
    while (!shared_->done) {
        if (stop && stop()) {
            // The give-up is kept in this object only. The worker may still finish later, and a
            // later wait() that sees the answer clears it.
            given_up_ = LookupEnd::abandoned;
            given_up_after_ms_ = ms_since(begun);
            return given_up_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            given_up_ = LookupEnd::no_answer;
            given_up_after_ms_ = ms_since(begun);
            return given_up_;
        }
        shared_->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                       until - now, std::chrono::milliseconds(kStopTickMs)));
    }
    // Clearing the give-up makes end() and waited_ms() report the resolver's result.
    given_up_ = LookupEnd::pending;
    return shared_->end;
}

LookupEnd NameLookup::end() const {
    if (given_up_ != LookupEnd::pending) return given_up_;
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->end;
}

int NameLookup::waited_ms() const {
    // While pending, took_ms is still 0.
    if (given_up_ != LookupEnd::pending) return given_up_after_ms_;
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->took_ms;
}

std::vector<Address> NameLookup::addresses() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    // Any other end gives an empty list.
    return shared_->end == LookupEnd::found ? shared_->addrs : std::vector<Address>{};
}

std::string lookup_end_text(LookupEnd end, const std::string& name, int waited_ms) {
    switch (end) {
    case LookupEnd::found: return name + ": found";
    case LookupEnd::no_such_name: return name + ": no such name (the name server said so)";
    case LookupEnd::no_answer:
        return name + ": the name server did not answer (within " + std::to_string(waited_s(waited_ms)) + " s)";
    case LookupEnd::refused:
        return name + ": the name server answered at once that it cannot resolve the name (a failure or a "
                      "refusal of the name server, or no name server at its address)";
    case LookupEnd::abandoned: return name + ": the lookup was given up";
    case LookupEnd::pending: return name + ": no answer yet";
    case LookupEnd::failed: break;
    }
    // failed ends up here, as does any value the switch does not name.
    return name + ": the lookup failed";
}

}  // namespace plat::net
