// Host link framing: blocks to the host, the receive path, scrambling, flow control, the
// check register and the lost connection.
#include "frame/link.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

#include "frame/children.h"
#include "frame/filexfer.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "common/core/keepalive.h"
#include "common/messages.h"
#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/process/run_state.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace kvt {

namespace {

using plat::text::sj;
namespace ui = plat::ui;
namespace win = plat::win;

// Trace files of the debug modes.
bool trace_msg_send(const Kvt& k) {
    int m = k.opt.debug_state;
    return m == 3 || m == 5 || m == 7;
}
bool trace_send_ex(const Kvt& k) {
    int m = k.opt.debug_state;
    return m == 4 || m == 5 || m == 7;
}
bool trace_send_error(const Kvt& k) {
    int m = k.opt.debug_state;
    return m == 4 || m == 7 || m == 8;
}
bool trace_net(const Kvt& k) {
    int m = k.opt.debug_state;
    return m == 7 || m == 8;
}

// Data of a message as it may appear in a trace: key codes (typed keys and login texts)
// and the link set-up (login and check text) never appear in the clear.
std::string trace_data(char code, const void* data, int length) {
    if (code == 'K' || code == 'z') return "****";
    int n = std::clamp(length, 0, 58);
    std::string s(static_cast<const char*>(data), static_cast<size_t>(n));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = '.';
    return s;
}

void set_title(Kvt& k, const std::string& text_cp932) {
    if (k.opt.hwnd) win::set_window_text(k.opt.hwnd, text_cp932);
}

}  // namespace

// ---- framing ----------------------------------------------------------------------------

std::vector<uint8_t> frame_block(char code, int win, const void* data, int length) {
    // The header is formatted like "%c%02d%c%02d" into a buffer with room for the longest
    // header and the longest data (507 bytes); only the block size goes on the wire.
    std::array<char, kBlockSizeL + 64> buf{};
    if (code == 'L') {
        int n = std::clamp(length, 0, kBlockDataL);
        std::snprintf(buf.data(), buf.size(), "%c%02d%c%s", kLinkStx, win, 'L', "88");
        if (n > 0 && data) std::memcpy(buf.data() + 6, data, static_cast<size_t>(n));
        return std::vector<uint8_t>(buf.begin(), buf.begin() + kBlockSizeL);
    }
    if (length < 0 || length > kMaxSendLength) length = 0;
    std::snprintf(buf.data(), buf.size(), "%c%02d%c%02d", kLinkStx, win, code, length);
    if (length > 0 && data) std::memcpy(buf.data() + 6, data, static_cast<size_t>(length));
    return std::vector<uint8_t>(buf.begin(), buf.begin() + kBlockSize);
}

int msg_send(Kvt& k, char code, int win, const void* data, int length) {
    std::vector<uint8_t> block = frame_block(code, win, data, length);
    if (trace_msg_send(k)) {
        char head[96];
        std::snprintf(head, sizeof head, "msg_send(%c, win=%d, len=%d):", code, win, length);
        frame_log(k, k.opt.debug_state == 7 ? "netdown.txt" : "msg_send.txt",
                  std::string(head) + "[" + trace_data(code, data, length) + "]");
        if (k.opt.debug_state == 7) set_title(k, "");
    }
    return send_ex(k, k.link.sock, block.data(), static_cast<int>(block.size()), 0);
}

int msg_send(Kvt& k, char code, int win, std::string_view data) {
    return msg_send(k, code, win, data.data(), static_cast<int>(data.size()));
}

namespace {

// The host has been silent, or has taken nothing while the frame cannot go on without it,
// for its bound: logged, the link counts as lost (net_down 2). Through the frame's own
// relay the socket's far end is the relay, on this machine: its kernel always answers, so
// only the take-nothing rule applies there (the relay takes from the frame as its host
// takes from it), and the relay itself is judged by its own life (relay_stopped).
bool host_stalled(Kvt& k) {
    LinkState& L = k.link;
    const bool relay = L.sslmode == 1;
    const common::PeerSigns signs = L.peer_watch.look(L.sock, plat::clock::tick_count64(), kTakeLookGapMaxMs);
    const bool frame_waits = frame_bytes_waiting(L) > kSendQueueMax;
    const uint64_t silent_bound = relay ? UINT64_MAX : static_cast<uint64_t>(common::kPeerSilentMs);
    const uint64_t idle_bound = frame_waits ? static_cast<uint64_t>(common::kPeerTakesNothingMs) : UINT64_MAX;
    if (!signs.gone(silent_bound, idle_bound)) return false;
    L.net_down = 2;
    char line[192];
    if (signs.silent_ms >= silent_bound)
        std::snprintf(line, sizeof line, "link:host's machine silent for %llu ms: net_down=2",
                      static_cast<unsigned long long>(signs.silent_ms));
    else
        std::snprintf(line, sizeof line, "link:host%s took nothing for %llu ms with %zu bytes waiting in the frame: net_down=2",
                      relay ? " (through the relay)" : "", static_cast<unsigned long long>(signs.idle_ms),
                      frame_bytes_waiting(L));
    frame_log(k, "netdown.txt", line);
    return true;
}

// The frame's relay stopped for its bound: logged, ended, and the link counts as lost.
bool relay_stopped(Kvt& k) {
    LinkState& L = k.link;
    if (!L.relay || !L.relay->valid()) return false;
    const uint64_t now = plat::clock::tick_count64();
    const uint64_t gap = L.relay_look_ms != 0 && now > L.relay_look_ms ? std::min(now - L.relay_look_ms, kTakeLookGapMaxMs) : 0;
    L.relay_look_ms = now;
    // An ended relay has closed its end of the link: the read sees that.
    if (plat::process::run_state(L.relay->pid()) != plat::process::RunState::stopped) {
        L.relay_stopped_ms = 0;
        L.relay_was_stopped = false;
        return false;
    }
    if (L.relay_was_stopped) L.relay_stopped_ms += gap;
    L.relay_was_stopped = true;
    if (L.relay_stopped_ms < static_cast<uint64_t>(kRelayStoppedMs)) return false;
    L.net_down = 2;
    char line[128];
    std::snprintf(line, sizeof line, "link:relay stopped for %llu ms, ended: net_down=2",
                  static_cast<unsigned long long>(L.relay_stopped_ms));
    frame_log(k, "netdown.txt", line);
    L.relay->terminate(1);
    return true;
}

// Declared here, defined with the hold below.
void host_hold_resume(Kvt& k);

// Hands the send queue's first bytes to the socket until it is empty or the socket is full.
// False when the link failed (net_down 2, logged in the send traces).
bool drain(Kvt& k) {
    LinkState& L = k.link;
    while (L.out_pos < L.out.size()) {
        const long n = win::sock_send(L.sock, L.out.data() + L.out_pos, L.out.size() - L.out_pos, 0);
        if (n > 0) {
            L.out_pos += static_cast<size_t>(n);
            continue;
        }
        const int err = win::wsa_get_last_error();
        if (n < 0 && err == win::WSAEWOULDBLOCK) return true;
        L.net_down = 2;
        if (trace_send_error(k)) {
            char line[96];
            std::snprintf(line, sizeof line, "send_ex():send error %d: net_down=2", err);
            frame_log(k, k.opt.debug_state == 4 ? "send_ex.txt" : "netdown.txt", line);
        }
        return false;
    }
    L.out.clear();
    L.out_pos = 0;
    return true;
}

// Queues count bytes as they stand (already scrambled where they must be) behind what
// waits and hands the socket what it takes now. Bytes written (taken or queued), or -3
// with the link down.
int write_out(Kvt& k, const uint8_t* data, int count) {
    LinkState& L = k.link;
    if (L.net_down != 0 || L.sock < 0) return -3;
    if (count <= 0) return 0;
    const bool was_empty = L.out_pos == L.out.size();
    L.out.insert(L.out.end(), data, data + count);
    if (!drain(k)) return -3;
    if (trace_send_ex(k)) {
        char line[96];
        std::snprintf(line, sizeof line, "send_ex():sent %d (%zu waiting)", count, L.out.size() - L.out_pos);
        frame_log(k, k.opt.debug_state == 7 ? "netdown.txt" : "send_ex.txt", line);
    }
    // Bytes left: the writable notifications go on with them, and the host's blocks wait.
    if (was_empty && L.out_pos < L.out.size()) link_select(k);
    return count;
}

}  // namespace

int send_ex(Kvt& k, int sock, uint8_t* data, int count, int flag) {
    LinkState& L = k.link;
    if (L.get_job) {
        // A get's bytes are going out: this message follows its last byte.
        if (L.net_down != 0) return -3;
        if (count > 0) L.deferred.emplace_back(std::vector<uint8_t>(data, data + count), flag);
        return count > 0 ? count : 0;
    }
    if (L.ThroughCommand == 1) {
        if (k.set.through_command_log) {
            char line[128];
            char first[21] = {};
            if (data && count > 0) std::memcpy(first, data, static_cast<size_t>(std::min(count, 20)));
            for (char& c : first)
                if (c && static_cast<unsigned char>(c) < 0x20) c = '.';
            std::snprintf(line, sizeof line, "send_ex():flag=[%d]:ThroughCommand==1:[%10s]", flag, first);
            set_title(k, line);
            frame_log(k, "ThroughCommand.txt", line);
        }
        if (flag != 100) {
            char line[160];
            std::snprintf(line, sizeof line, "%ssend_ex():flag=[%d]:ThroughCommand==1:[%s]",
                          sj("■■■").c_str(), flag, sj("無視").c_str());
            set_title(k, line);
            return 0;
        }
        flag = 0;
    }
    (void)sock;  // the connection's socket: its send queue keeps the order of every send
    for (int i = 0; i < count; ++i) data[i] ^= scramble_next(L.send_key);
    return write_out(k, data, count);
}

bool send_queue_flush(Kvt& k) {
    LinkState& L = k.link;
    if (L.out_pos == L.out.size()) return true;
    if (L.net_down != 0 || L.sock < 0) return false;
    if (!drain(k)) {
        net_down_job(k);
        return false;
    }
    if (L.out_pos < L.out.size()) return false;
    // Empty: no more writable notifications unless a get waits for them; the host's
    // blocks held behind the queue go on.
    link_select(k);
    if (L.hold_host == 0) host_hold_resume(k);
    return true;
}

bool host_blocks_held(const LinkState& L) { return L.hold_host > 0 || L.out_pos < L.out.size(); }

size_t frame_bytes_waiting(const LinkState& L) {
    size_t n = L.out.size() - L.out_pos;
    for (const auto& d : L.deferred) n += d.first.size();
    return n;
}

void scramble_answer(Kvt& k) {
    LinkState& L = k.link;
    if (L.get_job) {
        // Behind the get's last byte, as every other send; the get's bytes keep their form.
        if (L.net_down == 0) L.deferred.emplace_back(std::vector<uint8_t>{'='}, kDeferredScrambleAnswer);
        return;
    }
    const uint8_t eq = '=';
    if (write_out(k, &eq, 1) == 1) L.send_key.on = true;
}

void send_deferred(Kvt& k) {
    LinkState& L = k.link;
    std::vector<std::pair<std::vector<uint8_t>, int>> waiting = std::move(L.deferred);
    L.deferred.clear();
    for (auto& [bytes, flag] : waiting) {
        if (L.net_down != 0) break;
        if (flag == kDeferredScrambleAnswer)
            scramble_answer(k);
        else
            send_ex(k, L.sock, bytes.data(), static_cast<int>(bytes.size()), flag);
    }
}

bool link_life_check(Kvt& k) {
    LinkState& L = k.link;
    if (L.sock < 0 || L.conn_state != ST_CONNECTED || L.net_down != 0) return false;
    // The relay is judged by its own life; what it takes tells of its host, not of it.
    if (L.sslmode == 1 && relay_stopped(k)) return true;
    return host_stalled(k);
}

void relay_let_go(LinkState& L) {
    if (L.relay && L.relay->valid() && plat::process::run_state(L.relay->pid()) == plat::process::RunState::stopped)
        L.relay->terminate(1);
    L.relay.reset();
    L.relay_stopped_ms = 0;
    L.relay_look_ms = 0;
    L.relay_was_stopped = false;
}

// ---- scrambling ---------------------------------------------------------------------------

uint8_t scramble_next(ScrambleKey& key) {
    if (!key.on || key.block.empty()) return 0;
    if (key.pos >= key.block.size()) {
        key.pos = 0;
        for (uint8_t& b : key.block) b = static_cast<uint8_t>(b + key.addend);
    }
    return key.block[key.pos++];
}

// ---- receiving ----------------------------------------------------------------------------

namespace {

// At most this many bytes are queued during a hold; past it reading pauses until the hold
// ends (the rest waits in the socket, and a close behind it is seen then).
constexpr size_t kHeldMax = 1u << 20;

// One read from the socket into buf, unscrambled in place (a '?' while scrambling is armed
// switches it on and is answered). Bytes read; 0 when none is waiting; -1 when the link is
// lost (net_down counted).
long recv_chunk(Kvt& k, uint8_t* buf, size_t cap) {
    LinkState& L = k.link;
    long n = win::sock_recv(L.sock, buf, cap, 0);
    if (n > 0) {
        for (long i = 0; i < n; ++i) {
            uint8_t& b = buf[i];
            if (L.scramble_state == 1 && b == '?') {
                // The host scrambles from its next byte on; the frame from the byte after
                // its answer.
                L.scramble_state = 2;
                L.recv_key.on = true;
                if (trace_net(k))
                    frame_log(k, "netdown.txt",
                              L.get_job ? "get_one():'?': scrambling on, the '=' answer waits behind the get"
                                        : "get_one():'?': scrambling on");
                scramble_answer(k);
            } else {
                b ^= scramble_next(L.recv_key);
            }
        }
        return n;
    }
    int err = n == 0 ? 0 : win::wsa_get_last_error();
    if (n != 0 && err == win::WSAEWOULDBLOCK) return 0;
    L.net_down += 1;
    if (trace_net(k)) {
        char line[96];
        std::snprintf(line, sizeof line, "get_one():recv=%ld error=%d net_down=%d", n, err, L.net_down);
        frame_log(k, "netdown.txt", line);
    }
    return -1;
}

// OnSock while host blocks are held: reads what waits into the queue, so that a closed or
// failed link is handled now, not after the wait.
void hold_read(Kvt& k, int reason) {
    LinkState& L = k.link;
    if (trace_net(k)) frame_log(k, "netdown.txt", "OnSock(" + std::to_string(reason) + "): held");
    if (L.net_down != 0) {
        net_down_job(k);
        return;
    }
    while (L.sock >= 0) {
        if (L.held.size() - L.held_pos >= kHeldMax) {
            L.held_full = true;
            link_select(k);
            return;
        }
        std::array<uint8_t, kRecvBufSize> buf;
        const long n = recv_chunk(k, buf.data(), buf.size());
        if (n == 0) return;
        if (n < 0) {
            net_down_job(k);
            return;
        }
        if (L.held_pos == L.held.size()) {
            L.held.clear();
            L.held_pos = 0;
        }
        L.held.insert(L.held.end(), buf.begin(), buf.begin() + n);
    }
}

}  // namespace

void LinkState::new_connection() {
    LinkState fresh;
    // Set up by the connect under way (OnConect before its socket connects).
    fresh.conn_state = conn_state;
    fresh.conn_busy = conn_busy;
    fresh.sslmode = sslmode;
    fresh.port = port;
    fresh.login_id = std::move(login_id);
    fresh.child_host_name = std::move(child_host_name);
    fresh.current_param = std::move(current_param);
    fresh.report_dir = std::move(report_dir);  // the relay this connect started
    fresh.relay = std::move(relay);
    fresh.status = std::move(status);          // the texts it has shown
    // The frame's, not a connection's.
    fresh.reconnect_flag = reconnect_flag;     // consumed by the next cut
    fresh.poll_count = poll_count;             // the timer's poll rhythm
    fresh.start_menu_sent = start_menu_sent;   // once per process
    fresh.ftp_pause_count = ftp_pause_count;   // runs on across gets
    fresh.put_file.failures = std::move(put_file.failures);  // boxes still to show
    fresh.put_file.showing = put_file.showing;
    // Counters of handlers that may be running below this call.
    fresh.onsock_depth = onsock_depth;
    fresh.hold_host = hold_host;
    fresh.tick_seen = tick_seen;
    *this = std::move(fresh);
}

int get_one(Kvt& k) {
    LinkState& L = k.link;
    if (L.net_down != 0) {
        net_down_job(k);
        return -1;
    }
    if (L.avail <= 0 && L.held_pos < L.held.size()) {
        const uint8_t b = L.held[L.held_pos++];
        if (L.held_pos == L.held.size()) {
            L.held.clear();
            L.held_pos = 0;
        }
        return b;
    }
    if (L.avail <= 0) {
        long n = recv_chunk(k, L.recv_buf.data(), L.recv_buf.size());
        if (n < 0) {
            net_down_job(k);
            return -1;
        }
        L.avail = static_cast<int>(n);
        L.read_pos = 0;
    }
    if (L.avail <= 0) return -1;
    --L.avail;
    return L.recv_buf[static_cast<size_t>(L.read_pos++)];
}

namespace {

// Whether a step that has taken `put_bytes` of a put since `start` gives the loop its turn:
// its bound of bytes or time is reached, or an ending signal waits for the loop.
bool put_step_done(int put_bytes, uint64_t start) {
    return put_bytes >= kPutBytesPerStep || plat::clock::tick_count64() - start >= kPutStepMs ||
           plat::process::end_signal() != 0;
}

// The read goes on at the next notification: the socket's own while it holds bytes; bytes
// read off it already (the read buffer, the queue of a hold) are announced here.
void read_on_later(Kvt& k) {
    const LinkState& L = k.link;
    if ((L.avail > 0 || L.held_pos < L.held.size()) && k.opt.hwnd && L.sock >= 0)
        win::post_message(k.opt.hwnd, common::WM__SOCK, static_cast<win::WPARAM>(L.sock), win::FD_READ);
}

}  // namespace

HostHold::HostHold(Kvt& kvt) : k_(kvt) { ++k_.link.hold_host; }

HostHold::~HostHold() { host_hold_release(k_); }

void host_hold_release(Kvt& k) {
    LinkState& L = k.link;
    if (--L.hold_host > 0) return;
    // Bytes of the frame still waiting in the send queue hold the host's blocks on; its
    // drain resumes them.
    if (L.out_pos < L.out.size()) return;
    host_hold_resume(k);
}

namespace {

void host_hold_resume(Kvt& k) {
    LinkState& L = k.link;
    if (L.sock < 0) return;
    if (L.held_full) {
        L.held_full = false;
        link_select(k);
    }
    // What arrived meanwhile (the queue, and bytes still in the read buffer) is carried out
    // through the message queue, after the handler that held it has returned.
    read_on_later(k);
}

}  // namespace

void link_select(Kvt& k) {
    LinkState& L = k.link;
    if (L.sock < 0) return;
    long events = win::FD_CLOSE;
    if (!L.held_full && L.dspwait_f == 0) events |= win::FD_READ;
    if (L.get_job || L.out_pos < L.out.size()) events |= win::FD_WRITE;
    win::wsa_async_select(L.sock, k.opt.hwnd, common::WM__SOCK, events);
}

void OnSock(Kvt& k, int reason) {
    LinkState& L = k.link;
    if (host_blocks_held(L)) {
        hold_read(k, reason);
        return;
    }
    L.tick_seen = 0;
    int blocks = 0;
    ++L.onsock_depth;
    struct Depth {
        LinkState& L;
        ~Depth() { --L.onsock_depth; }
    } depth{L};
    if (trace_net(k) && k.opt.debug_state == 7) {
        char line[64];
        std::snprintf(line, sizeof line, "OnSock(%d) depth=%d", reason, L.onsock_depth);
        frame_log(k, "netdown.txt", line);
    }
    int put_bytes = 0;
    const uint64_t step_start = plat::clock::tick_count64();
    while (blocks < kBlocksPerNotification) {
        int b = get_one(k);
        if (L.net_down >= 1) {
            net_down_job(k);
            return;
        }
        if (b < 0) {
            ftp_csv_display_pending(k);
            return;
        }
        const uint8_t c = static_cast<uint8_t>(b);
        const BlockTaken got = L.blocks.take(std::span<const uint8_t>(&c, 1));
        switch (got.kind) {
        case BlockTaken::put:
            ftp_put_byte(k, c);  // raw file data: its own bound, not a block's
            if (++put_bytes % kPutBufSize == 0 && put_step_done(put_bytes, step_start)) {
                read_on_later(k);
                return;
            }
            break;
        case BlockTaken::block:
            ++blocks;
            comd_ex(k);
            // A get going out, or an answer the socket has not taken yet, holds the blocks
            // after it: they are read on when it is done.
            if (host_blocks_held(L)) return;
            break;
        case BlockTaken::dropped:
            frame_log(k, "netdown.txt", "OnSock(): variable block longer than cmd_buf dropped");
            break;
        case BlockTaken::more:
            break;
        }
    }
    if (blocks >= kBlocksPerNotification && L.tick_seen == 0 && L.sock >= 0) {
        L.dspwait_f = kReadOffTicks;
        link_select(k);
    }
}

void on_sock_message(Kvt& k, uintptr_t wParam, intptr_t lParam) {
    // A notification of a socket that is no longer ours (closed by a cut, or of an earlier
    // connection still in the queue) is not the host talking: reading it would take a
    // closed descriptor for a lost link.
    if (k.link.sock < 0 || static_cast<int>(wParam) != k.link.sock) return;
    if (k.link.conn_state != ST_CONNECTED) return;
    if (win::WSAGETSELECTEVENT(lParam) & win::FD_WRITE) {
        // What was sent first goes first: the send queue, then a get's file.
        if (send_queue_flush(k)) ftp_get_pump(k);
        return;
    }
    // While read notifications are off (after 20 blocks), a read notification that was
    // already queued before they were switched off waits for the timer like the rest.
    if (k.link.dspwait_f != 0 && (win::WSAGETSELECTEVENT(lParam) & win::FD_CLOSE) == 0) return;
    OnSock(k, 0);
}

void link_timer_tick(Kvt& k) {
    LinkState& L = k.link;
    ++L.tick_seen;
    if (L.dspwait_f != 0) {
        if (--L.dspwait_f == 0) link_select(k);
    }
    // A host that vanished, or takes nothing while the frame cannot go on without it, or a
    // stopped relay, is given up.
    if (link_life_check(k)) {
        if (L.get_job) frame_log(k, "netdown.txt", "ftp get: [" + L.get_job->name + "] cut: the link is given up");
        net_down_job(k);
        return;
    }
    ++L.poll_count;
    if (L.poll_count >= kPollTicks && L.conn_state == ST_CONNECTED) {
        L.poll_count = 0;
        if (L.dspwait_f == 0) OnSock(k, 1);
        if (L.net_down != 0) OnSock(k, 2);
    }
}

// ---- the lost connection ------------------------------------------------------------------

int count_windows(Kvt& k) {
    int n = 0;
    for (const CoproEntry& e : k.kids.copro)
        if (e.co_hwnd != 0) ++n;
    return n;
}

void send_all_children(Kvt& k, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    for (const CoproEntry& e : k.kids.copro)
        if (e.st == CO_ST_SETUP && e.co_hwnd != 0) send_to_child(e.co_hwnd, msg, wParam, lParam);
}

void post_all_children(Kvt& k, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    for (const CoproEntry& e : k.kids.copro)
        if (e.st == CO_ST_SETUP && e.co_hwnd != 0) win::post_message(e.co_hwnd, msg, wParam, lParam);
}

void net_down_job(Kvt& k) {
    LinkState& L = k.link;
    // A link the frame closed itself was not lost: the close, the cut or an ending signal,
    // run inside a wait of the handler that now finds its socket gone (a window's start
    // waits with the loop running), leaves nothing to tell and nobody to ask.
    if (k.opt.exited || (L.sock < 0 && L.conn_state == ST_NOTCONNECTED)) return;
    if (L.net_down_done) return;
    L.net_down_done = true;
    if (L.net_down == 0) L.net_down = 1;
    if (trace_net(k)) frame_log(k, "netdown.txt", "net_down_job()");
    L.out.clear();  // nothing more goes out on this link
    L.out_pos = 0;
    ftp_get_end(k);
    ftp_put_end(k);
    ftp_put_failures_on_lost_link(k);

    const std::string head = sj("ネットが切断されました。\n");
    if (count_windows(k) != 0) {
        std::string text = head +
                           sj("財務、税務処理を行っていた場合、データが保存されていない場合があります。\n") +
                           sj("ネットを接続しなおしますか？\n") + L.refusal_text;
        int answer = ui::message_box(k.opt.hwnd, text, "NET STATUS ERROR",
                                     ui::MB_SYSTEMMODAL | ui::MB_ICONERROR | ui::MB_YESNO);
        if (answer == ui::IDYES) {
            // A new frame with this frame's own command line, started directly (no shell).
            // The program is this program's own file: the line's first item may be a host
            // path (a frame started from a terminal) that no Windows path lookup resolves.
            std::string line = plat::process::command_line();
            std::optional<plat::process::Process> p;
            if (std::filesystem::path own = own_program_file(k); !own.empty()) {
                p = start_frame_copy(own, line);
            } else {
                plat::process::StartOptions so;
                so.show = plat::process::SW_SHOWNORMAL;
                p = plat::process::create_process(line, so);
            }
            if (p) {
                p->wait_input_idle(plat::process::INFINITE);
            } else {
                char msg[64];
                std::snprintf(msg, sizeof msg, "KVT.EXE ReConnect Error No=%u",
                              static_cast<unsigned>(plat::error::last_error()));
                ui::message_box(k.opt.hwnd, msg, "EXECUTE ERROR(message from kvt)", ui::MB_OK);
            }
        }
    } else {
        ui::message_box(k.opt.hwnd, head, "NET STATUS ERROR", ui::MB_SYSTEMMODAL | ui::MB_ICONERROR);
    }
    send_all_children(k, common::WM__EXIT, 0, 0);
    for (int i = 0; i < common::COPRO_MAX; ++i) clear_child_entry(k, i);
    if (k.opt.hwnd) win::send_message(k.opt.hwnd, win::WM_COMMAND, 1004, 0);
}

std::filesystem::path own_program_file(const Kvt& k) {
    const std::filesystem::path folder = plat::process::own_folder();
    if (folder.empty()) return {};
    const std::string module = k.opt.own_path.empty() ? plat::path::module_file_name("kvt") : k.opt.own_path;
    const plat::path::SplitPath parts = plat::path::split_path(module);
    if (parts.name.empty()) return {};
    // Our programs carry no ".exe" on this system: the platform's rule finds either file.
    auto file = plat::process::program_host_file(folder / plat::text::cp932_to_utf8(parts.name + parts.ext));
    return file ? *file : std::filesystem::path();
}

std::optional<plat::process::Process> start_frame_copy(const std::filesystem::path& program,
                                                       std::string_view command_line) {
    std::vector<std::string> items = plat::process::split_command_line(command_line);
    if (!items.empty()) items.erase(items.begin());
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    return plat::process::start_program(program, items, so, command_line);
}

// ---- check register -------------------------------------------------------------------------

namespace {

// The reflected CRC-16/ARC step (polynomial 0xA001) of each byte value, one byte at a time
// instead of one bit: crc' = (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF].
constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        uint16_t c = static_cast<uint16_t>(v);
        for (int i = 0; i < 8; ++i) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[v] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

}  // namespace

uint16_t crc16_step(uint16_t reg, uint8_t byte) {
    // The register keeps the CRC with its bytes exchanged: the CRC's low byte, which the
    // step combines with the data byte, is the register's high byte, and the CRC shifted
    // right by 8 is the register's low byte.
    const uint16_t t = kCrcTable[static_cast<uint8_t>((reg >> 8) ^ byte)];
    const uint16_t crc = static_cast<uint16_t>((reg & 0xFF) ^ t);
    return static_cast<uint16_t>((crc >> 8) | (crc << 8));
}

uint16_t crc16_add(Kvt& k, uint8_t byte) {
    k.link.crc = crc16_step(k.link.crc, byte);
    return k.link.crc;
}

uint16_t crc16_take(Kvt& k) {
    uint16_t v = k.link.crc;
    k.link.crc = 0;
    return v;
}

}  // namespace kvt
