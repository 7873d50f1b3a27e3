#include "relay/udp_transport.h"

#include "plat/base/hash/fnv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace relay {

namespace {

void make_nonblocking(int fd) {
    if (fd < 0) return;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int poll_ms(double seconds) {
    if (seconds <= 0) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms > 2000000000.0 ? 2000000000 : static_cast<int>(ms);
}

// The number behind "D=", "A=" or "N=" in a command word; false when none is there.
bool command_number(const std::string& cmd, long long& n) {
    if (cmd.size() < 3) return false;
    const char* p = cmd.c_str() + 2;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    n = v;
    return true;
}

constexpr std::size_t kQueueRoom = 32;    // entries the queue has room for
constexpr std::size_t kQueueReadMax = 30; // the terminal is read only below this
constexpr long long kWindow = 20;         // receive window (slots 0..19)

}  // namespace

void ReplayWindow::FreeTable::operator()(std::uint64_t* t) const noexcept { std::free(t); }

ReplayWindow::Table ReplayWindow::zeroed_table() {
    auto* t = static_cast<std::uint64_t*>(std::calloc(kSlots, sizeof(std::uint64_t)));
    if (!t) throw std::bad_alloc();
    return Table(t);
}

ReplayWindow::ReplayWindow() : newer_(zeroed_table()) {}

std::uint64_t ReplayWindow::fingerprint(const unsigned char* id, std::size_t len) {
    // FNV-1a over the whole field; 0 marks an empty slot, so it is moved to 1.
    const std::uint64_t h = plat::hash::fnv1a64(std::string_view(reinterpret_cast<const char*>(id), len));
    return h == 0 ? 1 : h;
}

bool ReplayWindow::find(const Table& t, std::uint64_t f) {
    if (!t) return false;
    for (std::size_t i = f % kSlots, n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (t[i] == f) return true;
        if (t[i] == 0) return false;
    }
    return false;
}

bool ReplayWindow::seen(const unsigned char* id, std::size_t len) const {
    std::uint64_t f = fingerprint(id, len);
    return find(newer_, f) || find(older_, f);
}

bool ReplayWindow::take(const unsigned char* id, std::size_t len) {
    if (seen(id, len)) return false;
    if (newer_count_ >= kGeneration) {
        // The older generation is dropped: its table, cleared, takes the new IDs.
        if (older_) std::memset(older_.get(), 0, kSlots * sizeof(std::uint64_t));
        else older_ = zeroed_table();
        older_.swap(newer_);
        newer_count_ = 0;
    }
    std::uint64_t f = fingerprint(id, len);
    std::size_t i = f % kSlots;
    while (newer_[i] != 0) i = (i + 1) % kSlots;
    newer_[i] = f;
    ++newer_count_;
    return true;
}

double gtime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

UdpTransport::UdpTransport(int udp_fd, sockaddr_in peer, int term_in, int term_out,
                           const PacketCipher& recv_cipher, const PacketCipher& send_cipher,
                           TransportConfig config)
    : udp_(udp_fd), caddr_(peer), term_in_(term_in), term_out_(term_out), recv_(recv_cipher),
      send_(send_cipher), cfg_(std::move(config)) {
    have_peer_ = caddr_.sin_port != 0;
    expected_ = cfg_.first_expected_no;
    next_send_ = cfg_.first_send_no;
    sent_top_ = cfg_.first_send_no;
    last_valid_ = gtime();
    make_nonblocking(udp_);
    make_nonblocking(term_in_);
    make_nonblocking(term_out_);
    if (!cfg_.trace_file.empty()) trace_.open_if_present(cfg_.trace_file);
    queue_.reserve(kQueueRoom);
}

UdpTransport::~UdpTransport() { close_terminal(); }

bool UdpTransport::slot_filled(std::size_t k) const { return k < slot_full_.size() && slot_full_[k]; }

void UdpTransport::send_wire(const std::vector<unsigned char>& wire) {
    if (!have_peer_ || wire.empty()) return;
    // A full socket buffer loses the datagram like the network would; the resend timers
    // repair it.
    ::sendto(udp_, wire.data(), wire.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&caddr_),
             sizeof caddr_);
}

void UdpTransport::send_record(const PackData& rec, std::size_t data_len) {
    long long ready = start_phase_active_ ? 0 : my_ready_no();
    send_wire(seal_datagram(rec, data_len, ready, cfg_.id_send, send_, &trace_));
}

void UdpTransport::udp_cmd_send(const std::string& command) { send_record(command_record(command), 0); }

int UdpTransport::udp_data_send(long long limit, long long number) {
    int sent = 0;
    double now = gtime();
    for (auto& e : queue_) {
        if (e.acked || e.last_send != 0 || e.number >= limit) continue;
        if (number != 0 && e.number != number) continue;
        send_record(e.record, e.data_len);
        e.last_send = now;
        ++e.sends;
        ++sent;
        sent_top_ = std::max(sent_top_, e.number + 1);
    }
    return sent;
}

void UdpTransport::queue_data(const unsigned char* data, std::size_t len) {
    if (len > kMaxTerminalRead || queue_.size() >= kQueueRoom) return;
    if (queue_.empty()) queue_moved_at_ = gtime();
    Entry e;
    e.number = next_send_++;
    e.record = command_record("D=" + std::to_string(e.number));
    std::memcpy(e.record.data() + kOffData, data, len);
    e.data_len = len;
    queue_.push_back(e);
    result_.bytes_to_peer += len;
}

int UdpTransport::read_datagram(PackData& buf, sockaddr_in& from) {
    buf.fill(0);
    socklen_t fl = sizeof from;
    std::memset(&from, 0, sizeof from);
    ssize_t n = ::recvfrom(udp_, buf.data(), kPackSize - 1, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return -1;
    if (from.sin_family != AF_INET) return -1;
    return static_cast<int>(n);
}

bool UdpTransport::from_peer(const sockaddr_in& from) const {
    return have_peer_ && from.sin_addr.s_addr == caddr_.sin_addr.s_addr && from.sin_port == caddr_.sin_port;
}

bool UdpTransport::start_phase() {
    start_phase_active_ = true;
    int tries = 0, got = 0;
    while (got < 2) {
        if (tries > cfg_.start_give_up) {
            start_phase_active_ = false;
            return false;
        }
        udp_cmd_send("START");
        // A round lasts its wait unless a valid datagram ends it: anything else that
        // arrives (a stranger's datagrams) neither shortens nor counts as the round.
        const double round_end = gtime() + cfg_.start_wait_s;
        bool heard = false;
        while (!heard) {
            pollfd p[2] = {{udp_, POLLIN, 0}, {cfg_.stop_fd, POLLIN, 0}};
            int r = ::poll(p, cfg_.stop_fd >= 0 ? 2 : 1, poll_ms(round_end - gtime()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            if (cfg_.stop_fd >= 0 && (p[1].revents & POLLIN)) {
                start_phase_active_ = false;
                stop_requested_ = true;
                return false;
            }
            PackData buf;
            sockaddr_in from{};
            int n = read_datagram(buf, from);
            if (n < 0) {
                if (p[0].revents & POLLERR) {  // an ICMP error queued on the socket: take it off
                    int err = 0;
                    socklen_t l = sizeof err;
                    getsockopt(udp_, SOL_SOCKET, SO_ERROR, &err, &l);
                }
                continue;
            }
            trace_.pr("R:", static_cast<std::size_t>(n), buf.data());
            // Only the host's machine is heard, and only a datagram that passes every
            // check counts and may move the host address.
            if (have_peer_ && from.sin_addr.s_addr != caddr_.sin_addr.s_addr) continue;
            Opened o;
            if (open_datagram(buf, static_cast<std::size_t>(n), recv_, cfg_.id_expect, o) != OpenResult::Ok)
                continue;
            if (!replay_.take(buf.data() + kOffMsgId, kMessageIdSize)) {
                ++result_.replays_refused;
                continue;
            }
            heard = true;
            ++got;
            caddr_ = from;
            have_peer_ = true;
            last_valid_ = gtime();
            take_ready(o.ready_no);
        }
        tries += heard ? 1 : 2;
    }
    start_phase_active_ = false;
    return true;
}

bool UdpTransport::receive_one() {
    valid_received_ = false;
    PackData buf;
    sockaddr_in from{};
    int n = read_datagram(buf, from);
    if (n < 0) return false;
    // Where a datagram comes from is looked at first. Once the host is known, one from
    // another machine is dropped unread. One from the host's machine but another port
    // counts only when it passes every check (the host moved its port); it is never
    // answered. Only the host's own address gets the protocol's answers to a damaged
    // datagram or a foreign ID. A bad datagram is dropped alone: what arrives after it is
    // read and judged on its own.
    if (have_peer_ && from.sin_addr.s_addr != caddr_.sin_addr.s_addr) {
        ++result_.strangers_dropped;
        return true;
    }
    const bool answer = from_peer(from) && cfg_.role == UdpRole::Client;
    PackData raw;
    if (trace_.active()) raw = buf;
    Opened o;
    OpenResult r = open_datagram(buf, static_cast<std::size_t>(n), recv_, cfg_.id_expect, o, &trace_);
    if (r == OpenResult::Damaged || r == OpenResult::Malformed) {
        if (trace_.active()) trace_.pr("Rcrcerr:", static_cast<std::size_t>(n), raw.data());
        if (answer) {
            udp_cmd_send("ERRCRC");
            ++result_.errcrc_sent;
        } else if (have_peer_ && !from_peer(from)) {
            ++result_.strangers_dropped;
        }
        return true;
    }
    if (r == OpenResult::ForeignId) {
        if (answer) {
            udp_cmd_send("ERRID");
            ++result_.errid_sent;
        } else if (have_peer_ && !from_peer(from)) {
            ++result_.strangers_dropped;
        }
        return true;
    }
    // A copy of a datagram already taken in is refused without an answer: it neither
    // counts as a sign of life nor moves the host address, and its command is not acted on.
    if (!replay_.take(buf.data() + kOffMsgId, kMessageIdSize)) {
        ++result_.replays_refused;
        return true;
    }
    valid_received_ = true;
    last_valid_ = gtime();
    take_ready(o.ready_no);
    caddr_ = from;
    bool was_known = have_peer_;
    have_peer_ = true;
    if (!was_known && rdy_pending_) {
        rdy_pending_ = false;
        udp_cmd_send("RDY");
    }
    handle_command(o, buf);
    return true;
}

void UdpTransport::take_ready(long long ready) {
    // The peer expects at most the number after the highest one sent, so its ready number
    // is at most that plus its window. A higher one (a peer that misbehaves, or a datagram
    // made to look valid) would let data go out beyond the peer's window, where it is
    // dropped: it counts only up to that bound.
    const long long bound = sent_top_ + kWindow;
    if (ready > peer_ready_) peer_ready_ = std::min(ready, bound);
}

void UdpTransport::handle_command(const Opened& o, const PackData& buf) {
    const std::string& c = o.command;
    if (received_.size() >= 4096) received_.erase(received_.begin(), received_.begin() + 1024);
    received_.push_back(c);
    if (on_command) on_command(c);
    long long n = 0;
    if (c == "START") {
        udp_cmd_send("START-OK");
    } else if (c.compare(0, 3, "RDY") == 0) {
    } else if (c.compare(0, 2, "D=") == 0) {
        if (command_number(c, n)) on_data(n, buf, o);
    } else if (c.compare(0, 2, "A=") == 0) {
        if (command_number(c, n)) on_ack(n);
    } else if (c.compare(0, 2, "N=") == 0) {
        if (command_number(c, n)) on_nack(n);
    } else if (c == "RQ-ST") {
        udp_cmd_send("RQ-RET");
    } else if (c == "TEST") {
        udp_cmd_send("NOP-TEST");
    } else if (c == "END") {
        udp_cmd_send("END");
        // Everything the peer sent before its "END" has been acknowledged, so it lies in
        // the window: deliver it before the stream closes.
        flush_terminal(cfg_.end_flush_ms);
        close_terminal();
        result_.end = TransportResult::End::PeerEnd;
        leave_ = true;
    } else if (c == kAbortCommand) {
        // The peer gave up: what it sent lies in order in the window and is delivered, but
        // the stream did not end as it should. Not answered.
        flush_terminal(cfg_.end_flush_ms);
        close_terminal();
        result_.end = TransportResult::End::PeerAbort;
        leave_ = true;
    } else if (c == "ERRCRC") {
        ++result_.errcrc_received;
    } else if (c == "ERRID") {
        ++result_.errid_received;
    }
}

void UdpTransport::on_data(long long n, const PackData& buf, const Opened& o) {
    if (n >= expected_ && n < expected_ + kWindow) {
        std::size_t k = static_cast<std::size_t>(n - expected_);
        if (!slot_full_[k]) {  // a repeat carries the same bytes; slot 0 may be half written
            slots_[k] = buf;
            slot_len_[k] = o.data_len;
            slot_full_[k] = true;
        }
        udp_cmd_send("A=" + std::to_string(n));
        if (!slot_full_[0]) udp_cmd_send("N=" + std::to_string(expected_));
    } else if (n < expected_) {
        // Delivered already: its acknowledgement was lost, so the peer sends it again.
        udp_cmd_send("A=" + std::to_string(n));
    }
    // Beyond the window: not stored, so not acknowledged either; an acknowledgement would
    // make the peer drop the bytes. It sends the datagram again once the window reaches it.
}

void UdpTransport::on_ack(long long n) {
    for (auto& e : queue_)
        if (e.number == n) e.acked = true;
    if (!queue_.empty() && !queue_.front().acked) {
        queue_.front().last_send = 0;
        udp_data_send(peer_ready_, queue_.front().number);
        return;
    }
    if (!queue_.empty() && queue_.front().acked) queue_moved_at_ = gtime();
    while (!queue_.empty() && queue_.front().acked) queue_.erase(queue_.begin());
    udp_data_send(peer_ready_, 0);
}

void UdpTransport::on_nack(long long n) {
    bool found = false;
    for (auto& e : queue_)
        if (e.number == n) {
            e.last_send = 0;
            found = true;
        }
    if (found) {
        udp_data_send(peer_ready_, n);
        return;
    }
    // Only a number that was sent and has left the queue (acknowledged) may be skipped
    // with an empty datagram; answering for a number not sent yet would make the peer
    // drop the real data later.
    if (n >= cfg_.first_send_no && n < next_send_) send_record(command_record("D=" + std::to_string(n)), 0);
}

bool UdpTransport::read_terminal() {
    unsigned char data[kMaxTerminalRead];
    ssize_t n = ::read(term_in_, data, sizeof data);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        // An error is no end of the stream: bytes may have been lost before it.
        if (n < 0) input_failed_ = true;
        if (term_in_ == term_out_) {
            close_terminal();
        } else {
            ::close(term_in_);
            term_in_ = -1;
        }
        end_requested_ = true;
        if (closed_at_ == 0) closed_at_ = gtime();
        return false;
    }
    trace_.pr("d: ", static_cast<std::size_t>(n), data);
    queue_data(data, static_cast<std::size_t>(n));
    udp_data_send(peer_ready_, 0);
    return true;
}

bool UdpTransport::write_terminal() {
    if (!slot_full_[0] || term_out_ < 0 || out_failed_) return false;
    std::size_t len = slot_len_[0];  // bounded to 1050 when the datagram was opened
    const unsigned char* data = slots_[0].data() + kOffData;
    if (slot0_written_ < len) {
        ssize_t n = ::send(term_out_, data + slot0_written_, len - slot0_written_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK) n = ::write(term_out_, data + slot0_written_, len - slot0_written_);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            // The stream's reader is gone. Its input (the same connection for the frame) is
            // still read to its end, so the close is judged by what it had sent.
            out_failed_ = true;
            if (closed_at_ == 0) closed_at_ = gtime();
            if (term_out_ != term_in_) {
                ::close(term_out_);
                term_out_ = -1;
            }
            return false;
        }
        slot0_written_ += static_cast<std::size_t>(n);
        result_.bytes_to_terminal += static_cast<std::size_t>(n);
        if (slot0_written_ < len) return true;
        trace_.pr("u: ", len, data);
        if (trace_.active()) {
            std::uint16_t stored = static_cast<std::uint16_t>(slots_[0][kOffDataCrc] | (slots_[0][kOffDataCrc + 1] << 8));
            std::uint16_t computed = crc16xx(len, data);
            if (stored != computed) {
                char tag[96];
                std::snprintf(tag, sizeof tag, "U CRC-error: %d %d len=%zu ", stored, computed, len);
                trace_.pr(tag, kPackSize, slots_[0].data());
            }
        }
    }
    for (std::size_t k = 0; k + 1 < 21; ++k) {
        slots_[k] = slots_[k + 1];
        slot_len_[k] = slot_len_[k + 1];
        slot_full_[k] = slot_full_[k + 1];
    }
    slots_[20].fill(0);
    slot_len_[20] = 0;
    slot_full_[20] = false;
    slot0_written_ = 0;
    ++expected_;
    udp_cmd_send("RDY");
    return true;
}

void UdpTransport::flush_terminal(int timeout_ms) {
    double until = gtime() + timeout_ms / 1000.0;
    while (slot_full_[0] && term_out_ >= 0 && !out_failed_) {
        double left = until - gtime();
        if (left <= 0) return;
        pollfd p{term_out_, POLLOUT, 0};
        if (::poll(&p, 1, poll_ms(left)) <= 0) continue;
        write_terminal();
    }
}

void UdpTransport::close_terminal() {
    if (term_in_ >= 0) ::close(term_in_);
    if (term_out_ >= 0 && term_out_ != term_in_) ::close(term_out_);
    term_in_ = term_out_ = -1;
}

int UdpTransport::resend_due(double now) {
    for (auto& e : queue_) {
        if (e.acked || e.last_send == 0) continue;
        if ((e.sends == 1 && now - e.last_send >= cfg_.resend_once_s) ||
            (e.sends > 1 && now - e.last_send >= cfg_.resend_more_s))
            e.last_send = 0;
    }
    return udp_data_send(peer_ready_, 0);
}

double UdpTransport::next_resend_at() const {
    // Entries that are due but wait for the peer's ready number have no time of their own:
    // a datagram from the peer moves them.
    double at = 1e300;
    for (const auto& e : queue_) {
        if (e.acked || e.last_send == 0 || e.number >= peer_ready_) continue;
        at = std::min(at, e.last_send + (e.sends == 1 ? cfg_.resend_once_s : cfg_.resend_more_s));
    }
    return at;
}

double UdpTransport::wait_time() const {
    if (idle_rounds_ > 50) return cfg_.wait_long_s;
    if (queue_.empty()) return cfg_.wait_empty_s;
    if (queue_.front().sends == 0) return cfg_.wait_unsent_s;
    if (queue_.front().sends == 1) return cfg_.wait_sent_once_s;
    return cfg_.wait_sent_more_s;
}

double UdpTransport::end_answer_wait() const { return std::min(cfg_.wait_unsent_s, cfg_.wait_empty_s); }

void UdpTransport::send_three(const char* command) {
    // Each copy is sealed with its own message ID, so none is refused as a replay; three
    // make a single lost datagram harmless.
    for (int i = 0; i < 3; ++i) udp_cmd_send(command);
}

bool UdpTransport::stream_complete() const {
    // Every byte the stream gave has been acknowledged, and none waits unread.
    if (!queue_.empty() || input_failed_) return false;
    if (term_in_ < 0) return true;
    int unread = 0;
    if (::ioctl(term_in_, FIONREAD, &unread) != 0) return false;
    return unread == 0;
}

void UdpTransport::give_up(const char* why, TransportResult::End end) {
    trace_.pr("E:", std::strlen(why), reinterpret_cast<const unsigned char*>(why));
    send_three(kAbortCommand);
    close_terminal();
    result_.end = end;
}

void UdpTransport::tell_peer_stopped() {
    // What already lies in order in the window reaches the stream if it takes it now.
    for (int i = 0; i < 22 && slot_full_[0]; ++i) {
        const long long before = expected_;
        if (!write_terminal() || expected_ == before) break;  // the stream takes no more now
    }
    send_three(stream_complete() ? "END" : kAbortCommand);
    close_terminal();
}

TransportResult UdpTransport::ser_loop() {
    if (cfg_.role == UdpRole::Client && !start_phase()) {
        if (stop_requested_) {
            tell_peer_stopped();
            result_.end = TransportResult::End::Stopped;
            return result_;
        }
        close_terminal();
        result_.end = TransportResult::End::StartFailed;
        return result_;
    }
    if (have_peer_) udp_cmd_send("RDY");
    else rdy_pending_ = true;
    const bool no_stream = term_in_ < 0;  // nothing to carry: leave at the first quiet wait
    quiet_until_ = gtime() + wait_time();
    while (!leave_) {
        double now = gtime();
        if (end_requested_ && queue_.empty() && !input_failed_) {
            // Every byte of the stream is acknowledged: "END", up to three times one short
            // wait apart (a lost "END" would leave the peer waiting), then the end.
            if (!end_sent_ || (end_sends_ < 3 && now - end_sent_at_ >= end_answer_wait())) {
                udp_cmd_send("END");
                end_sent_ = true;
                ++end_sends_;
                end_sent_at_ = now;
            } else if (now - end_sent_at_ >= end_answer_wait()) {
                result_.end = TransportResult::End::TerminalClosed;
                break;
            }
        } else if (closed_at_ != 0 && (input_failed_ || now - closed_at_ >= cfg_.close_linger_s)) {
            // The stream closed and not every byte of it reached the peer (or its input
            // failed): the peer must not take the session for complete, so no "END".
            give_up("UDP data not acknowledged", TransportResult::End::GaveUp);
            break;
        }
        // A peer silent for its bound, or one that answers but has taken none of the queued
        // data for its bound, is given up.
        if (now - last_valid_ >= cfg_.idle_end_s || (!queue_.empty() && now - queue_moved_at_ >= cfg_.takes_nothing_s)) {
            give_up("UDP timeout", TransportResult::End::IdleTimeout);
            break;
        }
        if (no_stream && !end_requested_ && now >= quiet_until_) {
            result_.end = TransportResult::End::TerminalClosed;
            break;
        }

        // Sends and resends run on their own times, whatever arrives meanwhile.
        if (!queue_.empty()) udp_data_send(peer_ready_, 0);
        resent_in_wait_ += resend_due(now);
        if (now >= quiet_until_) {
            // A wait ended without any event: ask for a sign of life unless something was
            // resent meanwhile.
            if (resent_in_wait_ == 0) udp_cmd_send("RQ-ST");
            if (now - last_valid_ > cfg_.ready_reset_s) peer_ready_ = 0;
            ++idle_rounds_;
            resent_in_wait_ = 0;
            quiet_until_ = now + wait_time();
        }

        double until = std::min(quiet_until_, next_resend_at());
        until = std::min(until, last_valid_ + cfg_.idle_end_s);
        if (!queue_.empty()) until = std::min(until, queue_moved_at_ + cfg_.takes_nothing_s);
        if (closed_at_ != 0 && !(end_requested_ && queue_.empty() && !input_failed_))
            until = std::min(until, closed_at_ + cfg_.close_linger_s);
        if (end_sent_) until = std::min(until, end_sent_at_ + end_answer_wait());

        pollfd fds[4];
        int nfds = 0;
        fds[nfds++] = {udp_, POLLIN, 0};
        int stop_idx = -1, in_idx = -1, out_idx = -1;
        if (cfg_.stop_fd >= 0) {
            stop_idx = nfds;
            fds[nfds++] = {cfg_.stop_fd, POLLIN, 0};
        }
        if (term_in_ >= 0) {
            // The stream is read while the queue has room; its close is looked for all the
            // time, so a close behind unread bytes starts the linger at once.
            short ev = static_cast<short>((queue_.size() < kQueueReadMax ? POLLIN : 0) | (closed_at_ == 0 ? POLLRDHUP : 0));
            if (ev != 0) {
                in_idx = nfds;
                fds[nfds++] = {term_in_, ev, 0};
            }
        }
        if (term_out_ >= 0 && !out_failed_ && slot_full_[0]) {
            out_idx = nfds;
            fds[nfds++] = {term_out_, POLLOUT, 0};
        }
        int r = ::poll(fds, static_cast<nfds_t>(nfds), poll_ms(until - gtime()));
        if (r <= 0) continue;
        if (stop_idx >= 0 && (fds[stop_idx].revents & POLLIN)) {
            tell_peer_stopped();
            result_.end = TransportResult::End::Stopped;
            break;
        }
        bool event = false;
        if (fds[0].revents & (POLLIN | POLLERR)) {
            if (!receive_one() && (fds[0].revents & POLLERR)) {
                // An ICMP error queued on the socket (port unreachable): take it off.
                int err = 0;
                socklen_t l = sizeof err;
                getsockopt(udp_, SOL_SOCKET, SO_ERROR, &err, &l);
            }
            event = valid_received_;
        }
        if (in_idx >= 0 && term_in_ >= 0 && fds[in_idx].revents != 0) {
            // The close is noted when it is seen, also behind bytes not read yet.
            if ((fds[in_idx].revents & (POLLRDHUP | POLLHUP | POLLERR)) && closed_at_ == 0) closed_at_ = gtime();
            if ((fds[in_idx].events & POLLIN) && (fds[in_idx].revents & (POLLIN | POLLHUP | POLLERR))) read_terminal();
            event = true;
        }
        if (out_idx >= 0 && term_out_ >= 0 && (fds[out_idx].revents & (POLLOUT | POLLHUP | POLLERR))) {
            write_terminal();
            event = true;
        }
        if (event) {
            idle_rounds_ = 0;
            resent_in_wait_ = 0;
            quiet_until_ = gtime() + wait_time();
        }
    }
    return result_;
}

}  // namespace relay
