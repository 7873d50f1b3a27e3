/*
 * Runs a test host that listens on TCP, takes one connection at a time as a numbered session, and
 * records everything in one event list. A reader thread per connection turns the incoming bytes
 * into frame, get-reply and raw events, and the send methods add Sent events. All events go into
 * events_ under mu_ and wake waiters through cv_; the expect and absent methods scan that list
 * from cursor_. Sending also holds send_mu_, always taken before mu_. Scrambling starts with a '?'
 * sent in plain, answered by an '=' that switches the receive side.
 */
#include "tools/testhost/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "plat/base/fs/fs.h"

namespace testhost {

// A negative win and a zero letter match any frame, and an empty pattern matches any text; only
// then does glob_match decide, with literal passed through.
bool Match::matches(const FrameMsg& f) const {
    if (win >= 0 && f.win != win) return false;
    if (letter && f.letter != letter) return false;
    if (pattern.empty()) return true;
    return glob_match(pattern, f.text(), literal);
}

// With win 3 and letter 'T' the head is "03 T ", followed by the quoted pattern. With a negative
// win the head is built as "* T " and the formatted buffer is not used.
std::string Match::describe() const {
    char head[32];
    std::snprintf(head, sizeof head, "%s%02d %c ", win < 0 ? "*" : "", win < 0 ? 0 : win,
                  letter ? letter : '*');
    std::string s = win < 0 ? std::string("* ") + (letter ? letter : '*') + " " : head;
    return s + quote_bytes(pattern);
}

std::string format_event(const Event& e) {
    char head[48];
    std::snprintf(head, sizeof head, "%10.1f s%d ", e.ms, e.session);
    std::string s = head;
    char buf[64];
    switch (e.kind) {
    case Event::Connected: s += "connected"; break;
    case Event::Closed: s += "closed"; break;
    case Event::ScrambleAck: s += "recv-ack '=' (scrambling on)"; break;
    case Event::Frame:
        // A zero letter is printed as '?'.
        std::snprintf(buf, sizeof buf, "recv %02d %c len=%d ", e.frame.win, e.frame.letter ? e.frame.letter : '?',
                      e.frame.length);
        s += buf;
        s += quote_bytes(e.frame.text());
        break;
    case Event::Raw: s += "recv-raw " + quote_bytes(e.bytes); break;
    case Event::Get:
        // The check is printed as four hex digits, with "BAD" when check_ok is false.
        std::snprintf(buf, sizeof buf, "recv-get size=%zu check=%04x %s ", e.get.payload.size(), e.get.check,
                      e.get.check_ok ? "ok" : "BAD");
        s += buf;
        s += quote_bytes(e.get.payload);
        break;
    case Event::Sent: s += "send " + e.what; break;
    case Event::Note: s += "note " + e.bytes; break;
    }
    return s;
}

// Port 0 lets the kernel choose a port, which getsockname then reads into port_. Any failure
// closes the socket and throws.
Host::Host(uint16_t port, const std::string& log_path, const std::string& address)
    : t0_(std::chrono::steady_clock::now()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0) {
        // errno is saved before close can change it.
        std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // "/dev/stdout" writes to stdout without owning it, and an empty path leaves log_ null, so no
    // record is written.
    if (log_path == "/dev/stdout") {
        log_ = stdout;
    } else if (!log_path.empty()) {
        // Through the open gate: a regular file only, appended to.
        log_ = plat::fs::open_host_file(log_path, "ab");
        // Only a file opened here is marked as owned, so the destructor closes that file and never
        // stdout.
        own_log_ = log_ != nullptr;
        if (!log_) {
            ::close(listen_fd_);
            throw std::runtime_error("cannot write the record " + log_path);
        }
    }
}

// The same lock order as the other callers (send_mu_, then mu_) means no send is in progress while
// the connection is torn down.
Host::~Host() {
    {
        std::lock_guard<std::mutex> sl(send_mu_);
        std::unique_lock<std::mutex> lk(mu_);
        close_locked(lk);
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (own_log_) std::fclose(log_);
}

double Host::now_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
}

// Callers must hold mu_. Each line is flushed at once so the record keeps pace with the test, and
// notify_all wakes every wait_event.
void Host::add_event(Event e) {
    e.ms = now_ms();
    if (log_) {
        const std::string line = format_event(e) + '\n';
        std::fwrite(line.data(), 1, line.size(), log_);
        std::fflush(log_);
    }
    events_.push_back(std::move(e));
    cv_.notify_all();
}

void Host::note(const std::string& text) {
    std::lock_guard<std::mutex> lk(mu_);
    Event e;
    e.kind = Event::Note;
    e.session = session_;
    e.bytes = text;
    add_event(std::move(e));
}

// shutdown wakes the reader if it is blocked in recv, and closing_ stops it when it is holding or
// paced. mu_ is released for the join because the reader takes mu_ to emit its last events. The
// descriptor is closed only after the join, so the reader never reads from a reused descriptor
// number.
void Host::close_locked(std::unique_lock<std::mutex>& lk) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    std::thread t = std::move(reader_);
    int fd = fd_;
    closing_ = true;
    lk.unlock();
    if (t.joinable()) t.join();
    lk.lock();
    closing_ = false;
    ::close(fd);
    fd_ = -1;
    peer_closed_ = true;
}

// A "close" event is recorded only when there is a connection to close.
void Host::close() {
    std::lock_guard<std::mutex> sl(send_mu_);
    std::unique_lock<std::mutex> lk(mu_);
    if (fd_ >= 0) {
        Event e;
        e.kind = Event::Sent;
        e.session = session_;
        e.what = "close";
        add_event(std::move(e));
    }
    close_locked(lk);
}

// Any earlier connection is closed first. The method returns false on a poll timeout or a failed
// accept.
bool Host::accept(int timeout_ms) {
    {
        std::lock_guard<std::mutex> sl(send_mu_);
        std::unique_lock<std::mutex> lk(mu_);
        close_locked(lk);
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> sl(send_mu_);
    std::lock_guard<std::mutex> lk(mu_);
    fd_ = fd;
    peer_closed_ = false;
    ++session_;
    // Each session starts with fresh key streams and scrambling off.
    send_stream_ = KeyStream();
    recv_stream_ = KeyStream();
    send_scrambled_ = recv_scrambled_ = await_ack_ = false;
    received_ = 0;
    Event e;
    e.kind = Event::Connected;
    e.session = session_;
    add_event(std::move(e));
    // cursor_ is placed after the Connected event, so expectations see only this session's later
    // events.
    cursor_ = events_.size();
    // The reader gets the session number, so its events and its byte count stay apart from the
    // counts of a later session.
    reader_ = std::thread(&Host::reader, this, fd, session_);
    return true;
}

// Bytes of 0 turns pacing off. Otherwise each recv takes at most that many bytes and is followed
// by a sleep of interval_ms.
void Host::set_read_pace(size_t bytes, int interval_ms, int receive_buffer) {
    std::lock_guard<std::mutex> lk(mu_);
    pace_ms_ = interval_ms;
    pace_bytes_ = bytes;
    // Inherited by the connections accepted from now on: with a small buffer the frame's
    // bytes wait on its side instead of here.
    if (bytes > 0 && receive_buffer > 0 && fd_ < 0)
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
}

// While the hold is set, the reader checks it every 10 ms until the hold is lifted or a close
// begins.
void Host::hold_reading(bool hold) { hold_reading_ = hold; }

size_t Host::received() const {
    std::lock_guard<std::mutex> lk(mu_);
    return received_;
}

bool Host::connected() const {
    std::lock_guard<std::mutex> lk(mu_);
    return fd_ >= 0 && !peer_closed_;
}

int Host::session() const {
    std::lock_guard<std::mutex> lk(mu_);
    return session_;
}

// The reader runs until recv returns 0 or a non-EINTR error, or until a close begins. It then
// flushes any pending raw bytes and records Closed for its own session.
void Host::reader(int fd, int session) {
    FrameParser parser;
    std::vector<FrameParser::Out> outs;
    char buf[4096];
    // Moves what the parser completed into the events (mu_ held).
    auto emit = [&] {
        for (auto& o : outs) {
            Event e;
            e.session = session;
            e.kind = o.kind == FrameParser::Out::Frame ? Event::Frame
                     : o.kind == FrameParser::Out::Get ? Event::Get : Event::Raw;
            e.frame = std::move(o.frame);
            e.bytes = std::move(o.raw);
            e.get = std::move(o.get);
            add_event(std::move(e));
        }
        outs.clear();
    };
    for (;;) {
        while (hold_reading_ && !closing_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t pace = pace_bytes_;
        const int pace_ms = pace_ms_;
        // A close ends the reading at once: a paced reader would otherwise go on through
        // everything its receive buffer still holds (minutes at a few hundred bytes a second).
        ssize_t n = closing_ ? 0 : ::recv(fd, buf, pace > 0 ? std::min(pace, sizeof buf) : sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
        std::lock_guard<std::mutex> lk(mu_);
        // Only bytes of the current session are counted.
        if (n > 0 && session == session_) received_ += static_cast<size_t>(n);
        if (n <= 0) {
            parser.flush_raw(outs);
            emit();
            // peer_closed_ is set only for the current session, so an old reader cannot mark a
            // newer connection closed.
            if (session == session_) peer_closed_ = true;
            Event e;
            e.kind = Event::Closed;
            e.session = session;
            add_event(std::move(e));
            return;
        }
        // Byte by byte: the '=' answer switches the rest of this very chunk.
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            // The '=' counts as the answer only while an answer is awaited, receiving is still
            // plain, and the parser is between frames. That byte is consumed without being fed to
            // the parser, and the bytes after it in the same chunk are descrambled with a stream
            // keyed by frame_send_addend_.
            if (await_ack_ && !recv_scrambled_ && c == '=' && parser.idle()) {
                parser.flush_raw(outs);
                emit();
                await_ack_ = false;
                recv_scrambled_ = true;
                recv_stream_ = KeyStream(key_, frame_send_addend_);
                Event e;
                e.kind = Event::ScrambleAck;
                e.session = session;
                add_event(std::move(e));
                continue;
            }
            // Each byte is XORed with the next key stream byte.
            if (recv_scrambled_) c = static_cast<char>(static_cast<uint8_t>(c) ^ recv_stream_.next());
            parser.feed(std::string_view(&c, 1), outs);
        }
        // Flushing after each chunk makes raw bytes appear as an event without waiting for more
        // data.
        parser.flush_raw(outs);
        emit();
    }
}

// The event records the plain bytes, while the wire carries the scrambled ones. The send itself
// runs outside mu_, so the reader can keep emitting while it blocks. send_mu_ keeps the key stream
// order the same as the wire order. It returns false when there is no connection or a send fails.
bool Host::send_raw(std::string_view bytes, const std::string& what) {
    std::lock_guard<std::mutex> sl(send_mu_);
    std::string out(bytes);
    int fd;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (fd_ < 0) return false;
        fd = fd_;
        if (send_scrambled_) send_stream_.apply(out);
        Event e;
        e.kind = Event::Sent;
        e.session = session_;
        e.what = what;
        e.bytes = std::string(bytes);
        add_event(std::move(e));
    }
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Host::send_block(int win, char letter, std::string_view data, int length) {
    char head[48];
    // A negative length logs the data size instead.
    std::snprintf(head, sizeof head, "block %02d %c len=%d ", win, letter, length < 0 ? static_cast<int>(data.size()) : length);
    return send_raw(fixed_block(win, letter, data, length), head + quote_bytes(data));
}

bool Host::send_vblock(int win, char letter, std::string_view data, int length) {
    char head[48];
    std::snprintf(head, sizeof head, "vblock %02d %c len=%d ", win, letter, length < 0 ? static_cast<int>(data.size()) : length);
    return send_raw(variable_block(win, letter, data, length), head + quote_bytes(data));
}

// The key is used by later calls to scramble and by the next '=' answer.
void Host::set_key(std::string key_block) {
    std::lock_guard<std::mutex> sl(send_mu_);
    std::lock_guard<std::mutex> lk(mu_);
    key_ = std::move(key_block);
}

void Host::set_addends(uint8_t frame_send, uint8_t frame_recv) {
    std::lock_guard<std::mutex> sl(send_mu_);
    std::lock_guard<std::mutex> lk(mu_);
    frame_send_addend_ = frame_send;
    frame_recv_addend_ = frame_recv;
}

bool Host::scrambling() const {
    std::lock_guard<std::mutex> lk(mu_);
    return send_scrambled_;
}

// await_ack_ is set before the '?' goes out, so a quick '=' is not missed. The send stream is
// switched only after the '?' is sent, so the '?' itself travels in plain, and it is keyed by
// frame_recv_addend_, the addend for the frame's receiving side. The wait ends early if the
// session closes.
bool Host::scramble(int timeout_ms) {
    {
        std::lock_guard<std::mutex> sl(send_mu_);
        int fd;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (fd_ < 0) return false;
            fd = fd_;
            await_ack_ = true;
            Event e;
            e.kind = Event::Sent;
            e.session = session_;
            e.what = "scramble '?'";
            add_event(std::move(e));
        }
        char q = '?';
        if (::send(fd, &q, 1, MSG_NOSIGNAL) != 1) return false;
        std::lock_guard<std::mutex> lk(mu_);
        send_stream_ = KeyStream(key_, frame_recv_addend_);
        send_scrambled_ = true;
    }
    int s = session();
    return wait_event([&](const Event& e) { return e.session == s && e.kind == Event::ScrambleAck; }, timeout_ms,
                      true)
        .has_value();
}

// Scanning starts at cursor_ without moving it, and the index of the matching event is returned.
// With stop_on_close, a Closed event of the current session ends the wait. One last scan after the
// deadline catches events that arrived as it passed.
template <class F>
std::optional<size_t> Host::wait_event(F pred, int timeout_ms, bool stop_on_close) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lk(mu_);
    size_t scan = cursor_;
    for (;;) {
        for (; scan < events_.size(); ++scan) {
            if (pred(events_[scan])) return scan;
            if (stop_on_close && events_[scan].kind == Event::Closed && events_[scan].session == session_) {
                return std::nullopt;
            }
        }
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            for (; scan < events_.size(); ++scan)
                if (pred(events_[scan])) return scan;
            return std::nullopt;
        }
    }
}

std::optional<FrameMsg> Host::expect(const Match& m, int timeout_ms) {
    int s = session();
    auto at = wait_event([&](const Event& e) { return e.session == s && e.kind == Event::Frame && m.matches(e.frame); },
                         timeout_ms, true);
    if (!at) return std::nullopt;
    std::lock_guard<std::mutex> lk(mu_);
    // Moving the cursor past the match also skips every earlier unmatched event in later
    // expectations.
    cursor_ = *at + 1;
    return events_[*at].frame;
}

// The cursor is not moved, and a close does not end the wait, so this waits the full ms unless a
// match arrives.
bool Host::absent(const Match& m, int ms) {
    int s = session();
    auto at = wait_event([&](const Event& e) { return e.session == s && e.kind == Event::Frame && m.matches(e.frame); },
                         ms, false);
    return !at.has_value();
}

std::optional<GetReply> Host::expect_get(int timeout_ms) {
    int s = session();
    auto at = wait_event([&](const Event& e) { return e.session == s && e.kind == Event::Get; }, timeout_ms, true);
    if (!at) return std::nullopt;
    std::lock_guard<std::mutex> lk(mu_);
    cursor_ = *at + 1;
    return events_[*at].get;
}

bool Host::expect_closed(int timeout_ms) {
    int s = session();
    return wait_event([&](const Event& e) { return e.session == s && e.kind == Event::Closed; }, timeout_ms, false)
        .has_value();
}

std::vector<Event> Host::events() const {
    std::lock_guard<std::mutex> lk(mu_);
    return events_;
}

// Session 0 returns the frames of all sessions.
std::vector<FrameMsg> Host::frames(int session) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<FrameMsg> out;
    for (const auto& e : events_)
        if (e.kind == Event::Frame && (session == 0 || e.session == session)) out.push_back(e.frame);
    return out;
}

// The header is "<size> <name>", so 5 bytes named a.txt give "5 a.txt". A header that fits in
// kBlock - 6 goes as a fixed block, a longer one as a variable block with length 0. An empty file
// sends only the header.
bool Host::put_file(int win, std::string_view name, std::string_view bytes) {
    std::string data = std::to_string(bytes.size()) + " " + std::string(name);
    bool ok = data.size() <= kBlock - 6 ? send_block(win, 'F', data) : send_vblock(win, 'F', data, 0);
    if (!ok) return false;
    return bytes.empty() || send_raw(bytes, "put-bytes size=" + std::to_string(bytes.size()));
}

// A command is sent like a file header with size 0.
bool Host::put_command(int win, std::string_view command) {
    std::string data = "0 " + std::string(command);
    return data.size() <= kBlock - 6 ? send_block(win, 'F', data) : send_vblock(win, 'F', data, 0);
}

// The 'f' echo on the same window is awaited first, then the get reply. Each wait has its own
// timeout, so the call can take up to twice timeout_ms.
std::optional<GetReply> Host::get_file(int win, std::string_view name, int timeout_ms) {
    if (!send_block(win, 'f', name)) return std::nullopt;
    Match echo;
    echo.win = win;
    echo.letter = 'f';
    echo.pattern = "";
    if (!expect(echo, timeout_ms)) return std::nullopt;
    return expect_get(timeout_ms);
}

// Each line ends in CRLF and is "name\t<directory>" or "name\tmtime\tsize", so
// "a.txt\t100\t42\r\n" gives mtime 100 and size 42. A number with trailing characters, a missing
// tab, or text without a final CRLF returns false, leaving the entries parsed so far in out. An
// empty payload gives true with no entries.
bool parse_listing(std::string_view payload, std::vector<ListingEntry>* out) {
    out->clear();
    size_t pos = 0;
    while (pos < payload.size()) {
        size_t end = payload.find("\r\n", pos);
        if (end == std::string_view::npos) return false;
        std::string_view line = payload.substr(pos, end - pos);
        pos = end + 2;
        size_t t1 = line.find('\t');
        if (t1 == std::string_view::npos) return false;
        ListingEntry e;
        e.name = std::string(line.substr(0, t1));
        std::string_view rest = line.substr(t1 + 1);
        if (rest == "<directory>") {
            e.folder = true;
        } else {
            size_t t2 = rest.find('\t');
            if (t2 == std::string_view::npos) return false;
            try {
                size_t used = 0;
                std::string a(rest.substr(0, t2)), b(rest.substr(t2 + 1));
                e.mtime = std::stoll(a, &used);
                if (used != a.size()) return false;
                e.size = std::stoll(b, &used);
                if (used != b.size()) return false;
            } catch (const std::exception&) {
                return false;
            }
        }
        out->push_back(std::move(e));
    }
    return true;
}

}  // namespace testhost
