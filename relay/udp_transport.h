// The datagram transport engine (ser_loop): carries a byte stream (the frame's connection)
// in numbered, acknowledged, encrypted PACKDATA datagrams with flow control, resends and
// keep-alive. The relay runs it in the client role; tools/udphost runs the same engine in
// the host role for tests.
//
// Numbering: the relay sends from 999 upward and expects the host's data from 100000.
// Each side advertises a ready number (next expected + 20); data goes out only below the
// peer's highest ready number, which counts only up to the number after the highest one
// sent plus 20 (no honest peer advertises more). Only a data datagram that is stored (in
// the window) or was delivered already is acknowledged. 32 queue entries (at most 30
// used), 22 window slots.
#pragma once

#include "relay/cipher.h"
#include "relay/udp_packet.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace relay {

enum class UdpRole { Host = 0, Client = 1 };

// The message IDs of the datagrams taken in lately. Every datagram is sealed with a fresh
// ID, so one that arrives again is a copy (replayed by a third party, or doubled by the
// network): it is refused before it can move the host address, raise the ready number or
// act ("END"). Fixed memory: two generations of kGeneration IDs (64-bit fingerprints in
// open-addressed tables); when the newer one is full, the older one is dropped, so the
// last kGeneration to 2 * kGeneration IDs are remembered. The tables come zeroed from the
// allocator (untouched pages cost nothing until used); the older one is made when the
// first generation ends.
class ReplayWindow {
public:
    static constexpr std::size_t kGeneration = 8192;
    ReplayWindow();
    // True when the ID is new (and remembers it); false when it was seen within the window.
    bool take(const unsigned char* id, std::size_t len);
    bool seen(const unsigned char* id, std::size_t len) const;

private:
    static constexpr std::size_t kSlots = 2 * kGeneration;  // load factor at most 1/2
    static std::uint64_t fingerprint(const unsigned char* id, std::size_t len);
    struct FreeTable {
        void operator()(std::uint64_t* t) const noexcept;
    };
    using Table = std::unique_ptr<std::uint64_t[], FreeTable>;
    static Table zeroed_table();
    static bool find(const Table& t, std::uint64_t f);
    Table newer_, older_;
    std::size_t newer_count_ = 0;
};

// How long a peer may stay without one valid datagram before it is given up: the bound of
// the relay's TLS mode for a host that gives no sign of life. While the link is quiet the
// engine asks for a sign ("RQ-ST") after every quiet wait (at most 30 s apart), so a live
// peer answers several times within it.
inline constexpr double kPeerSilentS = 150;
// How long data may wait in the queue without the peer acknowledging any of it (a peer that
// answers but takes nothing) before the peer is given up: the TLS mode's bound for a host
// that stops reading.
inline constexpr double kPeerTakesNothingS = 240;

// The command that ends a session without the stream's normal end: the sender gave up with
// bytes of its stream not acknowledged (or was stopped), so the receiver must not take what
// it got for the whole stream. Never answered.
inline constexpr const char* kAbortCommand = "ABORT";

struct TransportConfig {
    UdpRole role = UdpRole::Client;
    long long first_send_no = 999;
    long long first_expected_no = 100000;
    std::string id_send;    // written at offset 62 of every datagram sent (at most 15 chars)
    std::string id_expect;  // what offset 62 of a received datagram must hold
    // Protocol times, seconds. Tests shorten the long ones.
    double wait_empty_s = 30, wait_unsent_s = 2, wait_sent_once_s = 0.1, wait_sent_more_s = 1;
    double wait_long_s = 180;        // after more than 50 idle rounds
    double resend_once_s = 0.1, resend_more_s = 3;
    double ready_reset_s = 600;      // no valid datagram: peer ready number back to 0
    double idle_end_s = kPeerSilentS;  // no valid datagram: the peer is given up
    double takes_nothing_s = kPeerTakesNothingS;  // data queued, none acknowledged: the peer is given up
    double close_linger_s = 30;      // the stream closed: time to get every byte acknowledged
    int start_give_up = 600;         // start phase: try count that ends it (client)
    double start_wait_s = 1;         // start phase: wait for a datagram after each "START"
    int end_flush_ms = 10000;        // delivering stored data after "END" from the peer
    std::string trace_file;          // trace, used only when it exists ("" = none)
    // Readable when the engine is to stop at once (an ending signal): it tells the peer and
    // returns End::Stopped without reading the descriptor. -1 for none.
    int stop_fd = -1;
};

struct TransportResult {
    // PeerEnd: the peer's "END". TerminalClosed: the stream ended and every byte of it was
    // acknowledged ("END" went out). GaveUp: the stream closed and not every byte was
    // acknowledged within close_linger_s, or its input failed ("ABORT" went out, never
    // "END"). IdleTimeout: no valid datagram for idle_end_s, or data queued and none of it
    // acknowledged for takes_nothing_s ("ABORT" went out). PeerAbort: the peer's "ABORT".
    // Stopped: stop_fd became readable ("END" when every byte of the stream had been
    // acknowledged and none was left unread, else "ABORT").
    enum class End { PeerEnd, TerminalClosed, IdleTimeout, StartFailed, GaveUp, PeerAbort, Stopped, Error } end =
        End::Error;
    std::size_t bytes_to_peer = 0;      // terminal bytes queued for the peer
    std::size_t bytes_to_terminal = 0;  // bytes written to the terminal
    int errcrc_sent = 0, errid_sent = 0;
    int errcrc_received = 0, errid_received = 0;
    int replays_refused = 0;            // copies of datagrams already taken in
    int strangers_dropped = 0;          // datagrams from another machine, or from another port that failed a check
};

class UdpTransport {
public:
    // udp_fd: a bound UDP socket (the engine makes it non-blocking). peer: the other side's
    // address, or nullopt-like (sin_port 0) for a host that waits to hear from the relay.
    // term_in/term_out: the byte stream (the same socket for the frame; may differ, e.g. a
    // pipe pair in the test host); -1 for none. The engine does not close the UDP socket;
    // it closes the terminal descriptors when the stream ends (close_terminal()).
    UdpTransport(int udp_fd, sockaddr_in peer, int term_in, int term_out,
                 const PacketCipher& recv_cipher, const PacketCipher& send_cipher,
                 TransportConfig config);
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // ser_loop: the start phase (client role) and the main loop, to the end.
    TransportResult ser_loop();

    // Single steps, for the engine's own tests.
    bool start_phase();
    // Handles one received datagram as the main loop does (false when nothing was read).
    bool receive_one();
    // Sends one command datagram.
    void udp_cmd_send(const std::string& command);
    // Sends the queue entries that are due, not acknowledged, below limit and (unless 0)
    // numbered number; returns how many went out.
    int udp_data_send(long long limit, long long number);
    // Queues terminal bytes (at most 1024) as the next data datagram.
    void queue_data(const unsigned char* data, std::size_t len);

    // State, for tests and tracing.
    long long expected_no() const { return expected_; }
    long long next_send_no() const { return next_send_; }
    long long peer_ready_no() const { return peer_ready_; }
    long long my_ready_no() const { return expected_ + 20; }
    std::size_t queued() const { return queue_.size(); }
    bool slot_filled(std::size_t k) const;
    sockaddr_in peer() const { return caddr_; }
    const TransportResult& result() const { return result_; }
    // Commands received in order (for the test host's log); bounded to the last 4096.
    const std::vector<std::string>& commands_received() const { return received_; }
    std::function<void(const std::string&)> on_command;  // called for each valid command

private:
    struct Entry {
        bool acked = false;
        long long number = 0;
        int sends = 0;
        double last_send = 0;  // 0: due now
        PackData record{};
        std::size_t data_len = 0;
    };

    void send_record(const PackData& rec, std::size_t data_len);
    void send_wire(const std::vector<unsigned char>& wire);
    int read_datagram(PackData& buf, sockaddr_in& from);
    bool from_peer(const sockaddr_in& from) const;
    void send_three(const char* command);
    bool stream_complete() const;
    void tell_peer_stopped();
    void give_up(const char* why, TransportResult::End end);  // trace, "ABORT", the stream closed
    double next_resend_at() const;
    double end_answer_wait() const;
    void handle_command(const Opened& o, const PackData& buf);
    void on_data(long long n, const PackData& buf, const Opened& o);
    void take_ready(long long ready);  // a valid datagram's ready number, bounded
    void on_ack(long long n);
    void on_nack(long long n);
    bool read_terminal();
    bool write_terminal();
    void flush_terminal(int timeout_ms);
    void close_terminal();
    int resend_due(double now);
    double wait_time() const;

    int udp_;
    sockaddr_in caddr_{};
    bool have_peer_ = false;
    int term_in_, term_out_;
    const PacketCipher& recv_;
    const PacketCipher& send_;
    TransportConfig cfg_;
    Trace trace_;

    std::vector<Entry> queue_;  // at most 32
    std::array<PackData, 22> slots_{};
    std::array<std::size_t, 22> slot_len_{};
    std::array<bool, 22> slot_full_{};
    std::size_t slot0_written_ = 0;
    long long expected_, next_send_, peer_ready_ = 0;
    long long sent_top_;  // one above the highest data number sent so far
    int idle_rounds_ = 0;
    double last_valid_;
    bool start_phase_active_ = false;
    bool end_requested_ = false;  // the terminal closed: "END" goes out once the queue is empty
    bool end_sent_ = false;
    int end_sends_ = 0;
    double end_sent_at_ = 0;
    bool input_failed_ = false;   // the stream's input ended with an error, not its end
    bool out_failed_ = false;     // writing to the stream failed: nothing more is written
    bool leave_ = false;
    bool stop_requested_ = false;  // stop_fd became readable in the start phase
    bool rdy_pending_ = false;    // host role: "RDY" waits until the peer is known
    double closed_at_ = 0;        // when the stream's close was first seen (0: not yet)
    double quiet_until_ = 0;      // the end of the current wait without an event
    int resent_in_wait_ = 0;      // datagrams resent since the last event
    double queue_moved_at_ = 0;   // when the queue last lost an acknowledged entry, or filled from empty
    bool valid_received_ = false; // the last receive_one() took in a valid datagram
    TransportResult result_;
    std::vector<std::string> received_;
    ReplayWindow replay_;
};

// Current time in seconds with microseconds as a fraction (monotonic).
double gtime();

}  // namespace relay
