// A scriptable stand-in for the host: listens on loopback, takes the frame's connections
// one after another, sends blocks and raw bytes, scrambles its link like the host does,
// and records everything it receives (decoded frames, raw bytes, file get replies).
//
// One background thread per connection reads the socket; every other call runs on the
// caller's thread. All calls may come from any thread.
#pragma once

#include "tools/testhost/wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testhost {

struct Event {
    enum Kind { Connected, Frame, Raw, Get, ScrambleAck, Closed, Sent, Note } kind = Note;
    int session = 0;      // 1 for the first connection, 2 for the next, ...
    double ms = 0;        // since the host started
    FrameMsg frame;       // Frame
    std::string bytes;    // Raw: the bytes; Sent: the bytes as written (before scrambling); Note: text
    std::string what;     // Sent: a short description
    GetReply get;         // Get
};

// Which frame an expectation waits for. win -1 and letter 0 match any; an empty pattern
// matches any data. The pattern is a glob over the frame's text (the data up to its first
// NUL); positions marked in `literal` are taken as they stand.
struct Match {
    int win = -1;
    char letter = 0;
    std::string pattern = "*";
    std::vector<bool> literal;
    bool matches(const FrameMsg& f) const;
    std::string describe() const;
};

// A frame of window win (-1: any) with command letter (0: any) whose data matches pattern.
inline Match frame(int win, char letter, std::string pattern = "*") {
    Match m;
    m.win = win;
    m.letter = letter;
    m.pattern = std::move(pattern);
    return m;
}

class Host {
public:
    // Listens on address:port (0: a free port). log_path: a record of every event, one
    // line each ("" for none). Throws std::runtime_error when it cannot listen.
    explicit Host(uint16_t port = 0, const std::string& log_path = {}, const std::string& address = "127.0.0.1");
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    uint16_t port() const { return port_; }

    // Waits for the next connection (closing the current one first). Scrambling starts
    // off in every connection; the expectation cursor moves to the new connection.
    bool accept(int timeout_ms);
    // A connection is open and the frame has not closed it.
    bool connected() const;
    int session() const;

    // ---- sending (false without a connection or when the write failed) -------------------
    bool send_raw(std::string_view bytes, const std::string& what = "raw");
    bool send_block(int win, char letter, std::string_view data, int length = -1);
    bool send_vblock(int win, char letter, std::string_view data, int length = -1);

    // ---- scrambling ---------------------------------------------------------------------
    // The key block the frame reads from its key file (the 'z' command's offset and length).
    void set_key(std::string key_block);
    void set_addends(uint8_t frame_send, uint8_t frame_recv);
    // Sends '?' and scrambles everything it sends from then on; the frame's bytes after
    // its '=' answer are unscrambled. Returns whether the '=' came within the time-out.
    bool scramble(int timeout_ms);
    bool scrambling() const;

    // Closes the current connection.
    void close();

    // ---- a slow reader ----------------------------------------------------------------------
    // Reads at most `bytes` every `interval_ms` (0 bytes: as fast as the frame sends), as a
    // host on a slow line does; takes effect at once, also in the middle of a connection.
    // A pace set before accept() also gives the connections accepted from then on a
    // receive buffer of `receive_buffer` bytes (0: the system's own, as an ordinary host).
    void set_read_pace(size_t bytes, int interval_ms, int receive_buffer = 4096);
    // Stops reading (true) until told again (false), as a host that no longer reads: what
    // the frame sends waits in the sockets. A close still ends the reading.
    void hold_reading(bool hold);
    // Bytes read from the frame in the current connection.
    size_t received() const;

    // ---- file transfer --------------------------------------------------------------------
    // A put: the 'F' block (count, blank, name; count 0 for "RM=" and "MKDIR=") to window
    // `win`, then the bytes raw. A variable block when the name does not fit a fixed one.
    bool put_file(int win, std::string_view name, std::string_view bytes);
    // The special puts with count 0.
    bool put_command(int win, std::string_view command);
    // A get: the 'f' block, then waits for the frame's echo and the raw reply. nullopt when
    // either does not come in time; the reply's check_ok tells whether the check value fit.
    std::optional<GetReply> get_file(int win, std::string_view name, int timeout_ms);

    // ---- receiving ------------------------------------------------------------------------
    // The next frame of the current connection (after the last expected one) that matches;
    // nullopt after the time-out or when the connection closed without one.
    std::optional<FrameMsg> expect(const Match& m, int timeout_ms);
    // True when no matching frame arrives within ms (frames already received after the
    // cursor count too). The cursor does not move.
    bool absent(const Match& m, int ms);
    // The next file get reply after the cursor.
    std::optional<GetReply> expect_get(int timeout_ms);
    // The frame closes the current connection within the time-out.
    bool expect_closed(int timeout_ms);

    std::vector<Event> events() const;
    // Frames of one session (0: all).
    std::vector<FrameMsg> frames(int session = 0) const;
    // Writes a note line into the record.
    void note(const std::string& text);

private:
    void reader(int fd, int session);
    void add_event(Event e);  // lock held
    void close_locked(std::unique_lock<std::mutex>& lk);
    double now_ms() const;
    template <class F>
    std::optional<size_t> wait_event(F pred, int timeout_ms, bool stop_on_close);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::chrono::steady_clock::time_point t0_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    size_t cursor_ = 0;
    int fd_ = -1;
    int session_ = 0;
    bool peer_closed_ = true;
    std::thread reader_;
    std::atomic<size_t> pace_bytes_{0};  // set_read_pace
    std::atomic<int> pace_ms_{0};
    std::atomic<bool> hold_reading_{false};
    std::atomic<bool> closing_{false};      // close_locked: a held reader ends
    size_t received_ = 0;     // bytes of the current connection

    std::mutex send_mu_;  // orders whole writes; taken before mu_ when both are needed
    std::string key_;
    uint8_t frame_send_addend_ = kFrameSendAddend;
    uint8_t frame_recv_addend_ = kFrameRecvAddend;
    KeyStream send_stream_;     // host -> frame, active after '?'
    bool send_scrambled_ = false;
    KeyStream recv_stream_;     // frame -> host, active after '='
    bool recv_scrambled_ = false;
    bool await_ack_ = false;

    std::FILE* log_ = nullptr;  // the record: stdout, or a file of its own
    bool own_log_ = false;
};

// One line of a folder listing as the frame sends it.
struct ListingEntry {
    std::string name;
    bool folder = false;
    long long mtime = 0;  // seconds since 1970 (files)
    long long size = 0;   // bytes (files)
};
// Splits a listing payload ("name\t<directory>\r\n", "name\tmtime\tsize\r\n"); false
// when a line has another form or the last line lacks its CR LF.
bool parse_listing(std::string_view payload, std::vector<ListingEntry>* out);

// One line of the record for an event.
std::string format_event(const Event& e);

}  // namespace testhost
