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

LookupEnd end_of(int gai_error) {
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
    case EAI_AGAIN:  // no answer within the resolver's own time-outs
    case EAI_FAIL:   // the name servers failed (refused, unreachable)
        return LookupEnd::no_answer;
    default: return LookupEnd::failed;
    }
}

}  // namespace

struct NameLookup::Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LookupEnd end = LookupEnd::pending;
    std::vector<Address> addrs;

    void resolve(const std::string& name, int family, int socktype, int flags) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = socktype;
        hints.ai_flags = flags;
        addrinfo* res = nullptr;
        const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
        std::vector<Address> found;
        for (const addrinfo* a = rc == 0 ? res : nullptr; a; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            Address x;
            std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
            x.len = a->ai_addrlen;
            x.family = a->ai_family;
            x.socktype = a->ai_socktype;
            x.protocol = a->ai_protocol;
            found.push_back(x);
        }
        if (res) ::freeaddrinfo(res);
        std::lock_guard<std::mutex> lock(m);
        addrs = std::move(found);
        end = rc == 0 ? (addrs.empty() ? LookupEnd::no_such_name : LookupEnd::found) : end_of(rc);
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
    if (shared_->end == LookupEnd::found) return;
    shared_->done = false;
    shared_->end = LookupEnd::pending;
    try {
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms < 0 ? 0 : bound_ms);
    std::unique_lock<std::mutex> lock(shared_->m);
    while (!shared_->done) {
        if (stop && stop()) {
            given_up_ = LookupEnd::abandoned;
            return given_up_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            given_up_ = LookupEnd::no_answer;
            return given_up_;
        }
        shared_->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                       until - now, std::chrono::milliseconds(kStopTickMs)));
    }
    given_up_ = LookupEnd::pending;
    return shared_->end;
}

LookupEnd NameLookup::end() const {
    if (given_up_ != LookupEnd::pending) return given_up_;
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->end;
}

std::vector<Address> NameLookup::addresses() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->end == LookupEnd::found ? shared_->addrs : std::vector<Address>{};
}

std::string lookup_end_text(LookupEnd end, const std::string& name, int bound_ms) {
    switch (end) {
    case LookupEnd::found: return name + ": found";
    case LookupEnd::no_such_name: return name + ": no such name (the name server said so)";
    case LookupEnd::no_answer:
        return name + ": the name server did not answer (within " + std::to_string(bound_ms / 1000) + " s)";
    case LookupEnd::abandoned: return name + ": the lookup was given up";
    case LookupEnd::pending: return name + ": no answer yet";
    case LookupEnd::failed: break;
    }
    return name + ": the lookup failed";
}

}  // namespace plat::net
