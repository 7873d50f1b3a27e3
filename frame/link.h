// Host link of the frame: framing of messages to the host, the receive path that reads
// the socket and hands its bytes to the block reader (frame/block_reader.h), link
// scrambling, flow control, the check register, the loss of the connection, and the
// connection state itself (connect, relay, cut).
//
// Everything runs on the frame's window thread. Modal loops (boxes, waits for started
// programs) dispatch further socket notifications and timer ticks, so OnSock can run
// nested inside its own dispatcher: all state below is shared by every nesting level.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/keepalive.h"
#include "common/messages.h"
#include "frame/block_reader.h"
#include "frame/filexfer.h"
#include "plat/base/net/lookup.h"
#include "plat/base/process/process.h"
#include "plat/win/waits.h"

namespace kvt {

struct Kvt;

// Sizes of the host link (the block sizes are in frame/block_reader.h).
constexpr int kBlockData = kBlockSize - 6;    // 58 data bytes
constexpr int kBlockDataL = kBlockSizeL - 6;  // 1018 data bytes
constexpr int kMaxSendLength = 507;   // longer lengths (code other than 'L') become 0
constexpr int kRecvBufSize = 100;     // one read from the socket
constexpr int kPutBufSize = 1024;     // file-put write pieces
constexpr int kBlocksPerNotification = 20;
constexpr int kReadOffTicks = 2;      // ticks without read notifications after 20 blocks
constexpr int kPollTicks = 20;        // a timer poll of the socket every 20 ticks
// A put's bytes are read in steps too: one notification takes at most this many of them,
// or what arrives within kPutStepMs, then the loop runs (paint, input, timers, an ending
// signal) and the next read notification goes on. A fast host must not hold the window
// thread for a whole file.
constexpr int kPutBytesPerStep = 64 * 1024;
constexpr uint64_t kPutStepMs = 50;
// The bound of a blocking wait for a peer that does not answer (a window's send, a window
// operation): a stopped child must not hold the frame's window thread for longer. The
// window layer's own, which the children's sends to the frame keep.
constexpr int kSendStallMs = plat::win::kWindowOpBoundMs;
// At the link's orderly end, how long its last bytes and its end may take to go out before
// the link is reset instead: a peer that has no room for them (a host that stopped
// reading, or the relay in front of one) would otherwise never see the end.
constexpr int kLinkEndOutMs = 500;
// The frame's sends never wait for the host: what the socket does not take at once waits
// in the frame's own send queue (LinkState::out) and goes out from the socket's writable
// notifications, with the window thread free meanwhile (paint, windows, menus, an ending
// signal). While it waits, the host's next blocks wait too (read and held, HostHold's way):
// a host that asks faster than it reads gets its answers in its own pace, and the queue
// holds no more than the answers to one block plus what the frame's windows send.
// The host is judged by every sign of life it gives while bytes wait for it in the socket
// (common::PeerWatch, looked at each timer tick), never by how often the socket says it
// has room:
// - a host whose machine gives no sign for common::kPeerSilentMs has vanished and is given
//   up, whatever waits;
// - a host whose machine answers is kept however slowly it reads while nothing of the
//   frame waits on it (the bytes wait in the frame's queue, or a get's file on the disk).
//   Only where the frame cannot go on without it (more than kSendQueueMax bytes of its
//   windows piled up behind the host) is one that takes nothing for
//   common::kPeerTakesNothingMs given up.
// Through the frame's own relay the frame sees only the relay, which judges the host's
// machine and closes the frame's connection when it gives the host up; what the relay
// takes from the frame is what its host takes, and the take-nothing rule above applies to
// it as to a host. The frame judges its relay by the relay's own life, never by what it
// takes (a relay that waits on a slow host takes nothing from the frame meanwhile): a relay
// process stopped for kRelayStoppedMs is given up and ended by the frame; one that ended
// closes the link.
constexpr size_t kSendQueueMax = 1u << 20;
constexpr int kRelayStoppedMs = common::kPeerSilentMs;
// The most one look at the host's socket adds to the time it has taken nothing: the timer
// ticks every 100 ms, so a longer gap is time in which the frame itself did not run
// (stopped, suspended, held in a call of its own), which never counts against the host.
constexpr uint64_t kTakeLookGapMaxMs = 1000;

// Connection states (conn_state).
constexpr int ST_START = 0, ST_NOTCONNECTED = 1, ST_CONNECTING = 2, ST_CONNECTED = 3;

// Menu commands of the connection.
constexpr int IDM_CONECTREQ = 1600;
constexpr int IDM_SELECTHOST = 3000;

// One direction of the link scrambling: a key block and its position.
struct ScrambleKey {
    std::vector<uint8_t> block;  // key length bytes (empty: no key)
    size_t pos = 0;              // starts at the block length
    uint8_t addend = 0;          // added to every byte of the block at each wrap
    // This direction is scrambled: receiving from the byte after the host's '?', sending
    // from the byte after the frame's '=' answer (which waits behind a running get).
    bool on = false;
};

// Per-pass addends of the two directions; the test host uses the same values.
constexpr uint8_t kSendAddend = 0x35;
constexpr uint8_t kRecvAddend = 0x53;

struct LinkState {
    // ---- socket and connection -----------------------------------------------------
    int sock = -1;               // connected socket, -1 when none
    int conn_state = ST_START;
    int conn_busy = 0;
    int sslmode = 0;
    uint16_t port = 0;
    std::string login_id;         // login ID of the host text ("" when none)
    std::string child_host_name;  // host name for the children's " -i" item
    std::string current_param;    // scrambling parameter text of the chosen host
    std::string key_file_path;    // key file of the last link key set-up
    std::string current_login;    // login of the last link key set-up; cleared by 'z'
    std::string check_text_path;  // "<SysDrv>\qel\kvnet\id_<login>.txt"
    int reconnect_flag = 0;       // Shift+left click; consumed by OnCut
    int poll_count = 0;           // ticks since the last timer poll
    std::string report_dir;       // private folder of the relay's report file (Windows path)
    // What the frame window shows of the connection (login, TLS mark, connect state, key
    // set-up), each text at its place in the client area; the paint draws them while a
    // connect runs or the link is up (link_status_shown), so a repaint keeps them.
    struct StatusText {
        int x = 0, y = 0;
        std::string text;
    };
    std::vector<StatusText> status;

    // ---- receive path -------------------------------------------------------------
    int net_down = 0;
    bool net_down_done = false;   // net_down_job ran (it runs once per process)
    std::array<uint8_t, kRecvBufSize> recv_buf{};
    int avail = 0;                // bytes of recv_buf not yet delivered
    int read_pos = 0;             // next byte of recv_buf
    // The block being assembled (cmd_buf, block_state, block_len, soh_count) and the
    // count of a running file put (put_remain: the 'F' command sets it).
    BlockReader blocks;
    int tick_seen = 0;
    int dspwait_f = 0;
    common::PeerWatch peer_watch;  // the host's signs of life while bytes wait for it (behind a relay: what it takes)
    int onsock_depth = 0;         // nesting level of OnSock (traces only)
    // While above 0 no host block is carried out (see HostHold). The socket is still read,
    // so a closed or failed link is seen at once; what it delivers meanwhile waits in
    // `held` (from `held_pos` on), in order, behind what recv_buf still holds.
    int hold_host = 0;
    std::vector<uint8_t> held;
    size_t held_pos = 0;
    bool held_full = false;       // the queue reached its bound: reading paused until the hold ends

    // ---- file put (the 'F' command hands the byte count to blocks.put_remain) --------
    int put_pos = 0;
    std::array<uint8_t, kPutBufSize> put_buf{};
    std::FILE* ftpput_path = nullptr;  // open file of the current put (nullptr: discard)
    FtpPutFile put_file;          // where that file lies and what it replaces (filexfer.h)
    int ftp_pause_count = 0;      // pieces of file gets since the last pause (runs on across gets)
    // The get whose file is going out (filexfer.h), holding the host's blocks meanwhile.
    // Whatever else the frame sends meanwhile (a window's keys, a menu choice, the '='
    // answer to the host's '?') waits in `deferred` (unscrambled, with its send_ex flag,
    // kDeferredScrambleAnswer for the '=') and goes out after the get's last byte
    // (send_deferred), in order.
    std::unique_ptr<FtpGetJob> get_job;
    std::vector<std::pair<std::vector<uint8_t>, int>> deferred;

    // ---- send path ----------------------------------------------------------------
    int ThroughCommand = 0;
    // The send queue: bytes the socket has not taken yet, as they go on the wire (scrambled
    // already), in order, from out_pos on. While it holds any, the host's blocks are held
    // (host_blocks_held) and the socket's writable notifications drain it (send_queue_flush).
    std::vector<uint8_t> out;
    size_t out_pos = 0;

    // ---- the frame's own relay (an "ssl:" host) --------------------------------------
    // The relay process this connection goes through (none without a relay), judged by its
    // own life each timer tick: relay_stopped_ms counts the time it was seen stopped (each
    // look adds at most kTakeLookGapMaxMs), relay_look_ms is the time of the last look.
    std::optional<plat::process::Process> relay;
    uint64_t relay_stopped_ms = 0;
    uint64_t relay_look_ms = 0;
    // Whether the last look saw the relay stopped. The look that first sees it stopped
    // counts nothing of the gap before it (the relay may have run for most of it), so the
    // bound is never reached before the relay has been stopped that long.
    bool relay_was_stopped = false;

    // ---- scrambling ---------------------------------------------------------------
    int scramble_state = 0;       // 0 off, 1 armed, 2 on (the host's '?' came)
    ScrambleKey send_key{{}, 0, kSendAddend};
    ScrambleKey recv_key{{}, 0, kRecvAddend};

    // ---- check register -----------------------------------------------------------
    uint16_t crc = 0;

    // ---- host command state (dispatcher) -------------------------------------------
    std::array<char, 2000> popup_table{};  // 50 entries of 40 bytes
    int popup_count = 0;
    int start_menu_sent = 0;
    std::string refusal_text;     // at most 99 bytes
    // excelflg lives in Options (set by -excel and by the 'I' command).
    int FileIsCsv = 0;            // CSV display of puts (file transfer)
    std::string CsvFile;
    std::string SelectTemp;

    // A new connection: every member goes back to its first value but those named in the
    // function (what the connect under way has set up already, what outlives a connection,
    // and the counters of handlers that may be running). A member added later starts
    // fresh with each connection unless it is named there. Call it after ftp_put_end (no
    // put file open).
    void new_connection();
};

// ---- framing (sending) ------------------------------------------------------------------
// Frames one message (64-byte block; 1024 for 'L') and sends it. Result of send_ex.
int msg_send(Kvt& kvt, char code, int win, const void* data, int length);
int msg_send(Kvt& kvt, char code, int win, std::string_view data);
// The bytes msg_send puts on the wire for one message (64 or 1024 bytes, unscrambled).
std::vector<uint8_t> frame_block(char code, int win, const void* data, int length);
// Writes bytes to the socket, scrambled in place. flag 100: file bytes of a get that
// pass the ThroughCommand mode. Bytes written, 0 when dropped, -3 with the link down
// (a send error takes it down: net_down 2, the next read or timer poll runs the
// lost-connection handling). Never waits: what the socket does not take now waits in the
// send queue, and while a get's file goes out the bytes wait behind it in `deferred`
// (both counted as written).
int send_ex(Kvt& kvt, int sock, uint8_t* data, int count, int flag);
// The socket's writable notification: as much of the send queue as the socket takes now.
// True once the queue is empty (then what waited behind it goes on: a get's pump, the
// host's held blocks).
bool send_queue_flush(Kvt& kvt);
// Whether the host's blocks wait instead of being carried out: a hold (HostHold, a get)
// or bytes in the send queue.
bool host_blocks_held(const LinkState& link);
// Bytes of the frame waiting for the host in the frame itself: the send queue and what
// waits behind a get (not the get's file, which waits on the disk).
size_t frame_bytes_waiting(const LinkState& link);
// The deferred entry of the '=' answer (in place of a send_ex flag).
constexpr int kDeferredScrambleAnswer = -1;
// What waited behind a get goes out, in order (the get has ended): messages through
// send_ex, the '=' answer as scramble_answer sends it.
void send_deferred(Kvt& kvt);
// The answer to the host's '?' while the link key is armed: one plain '=', after which the
// frame's sends are scrambled. While a get runs it waits behind the get's last byte, and
// the get's bytes keep the form they had.
void scramble_answer(Kvt& kvt);
// The link's look at its peer's life (each timer tick): a host whose machine has been
// silent for its bound while bytes wait for it, or which has taken nothing for its bound
// while the frame cannot go on without it, or the frame's relay stopped for its bound, is
// given up (logged, net_down 2; a given-up relay is ended). True when it was.
bool link_life_check(Kvt& kvt);
// Lets the relay of the connection go (a cut, the frame's end): one that is stopped, and
// so can never see its connection close, is ended; a running one ends when it sees that.
void relay_let_go(LinkState& link);

// ---- receiving --------------------------------------------------------------------------
// Next received byte (0..255), or -1 when none is waiting or the link is down. Bytes left
// in recv_buf come first, then those queued during a hold, then the socket's.
int get_one(Kvt& kvt);
// Reads and dispatches host blocks (reason 0 notification, 1 timer poll, 2 poll while the
// link is down).
void OnSock(Kvt& kvt, int reason);
// The lost connection: the box, reconnect on request, children closed, frame ended.
void net_down_job(Kvt& kvt);
// The link's share of each 100 ms timer tick (flow control and the socket poll). The
// frame's timer calls it after timeup.
void link_timer_tick(Kvt& kvt);
// Holds the host's blocks while the frame waits with its message loop running (for a
// started child to come up, for the relay's report): paint, timers and sent messages go on,
// but no second host command runs in the middle of the first (a second 'N' would overwrite
// the start-up record the first child has not read yet). The link itself is still read:
// the bytes are queued in order and a closed or failed link is handled at once (which
// ends the children and with them the wait). When the last hold ends, the queued bytes
// are carried out through the message queue, before anything read later.
class HostHold {
public:
    explicit HostHold(Kvt& kvt);
    ~HostHold();
    HostHold(const HostHold&) = delete;
    HostHold& operator=(const HostHold&) = delete;

private:
    Kvt& k_;
};

// The socket's notifications as the link's state wants them: the close always; reads
// unless they are paused (after 20 blocks, or a full queue while blocks are held); writable
// while a get's bytes wait for the socket.
void link_select(Kvt& kvt);
// Ends one hold of the host's blocks (HostHold, or a get that ran): when it was the last,
// reading resumes and what waited is carried out through the message queue.
void host_hold_release(Kvt& kvt);

// Window procedure's handler of WM__SOCK (wParam socket, lParam event/error).
void on_sock_message(Kvt& kvt, uintptr_t wParam, intptr_t lParam);

// ---- check register (CRC-16/ARC, bytes exchanged) ---------------------------------------
uint16_t crc16_add(Kvt& kvt, uint8_t byte);
uint16_t crc16_take(Kvt& kvt);
// The same step over a plain register (for callers without a Kvt, e.g. the test host).
uint16_t crc16_step(uint16_t reg, uint8_t byte);

// ---- scrambling -------------------------------------------------------------------------
// Next byte of a direction's key stream (0 unless that direction is on).
uint8_t scramble_next(ScrambleKey& key);

// ---- dispatcher (frame/dispatch.cpp) -------------------------------------------------------
// Carries out the host message in blocks.cmd_buf (soh_count for a variable block). It takes a
// copy of the block and clears cmd_buf before it acts, so a block that a nested OnSock
// (inside a box of this command) starts assembling is never touched by this call.
void comd_ex(Kvt& kvt);
// The ten-character check text that the 'z' command derives from its first two numbers
// (the host side derives the same).
std::string derive_check_text(int32_t a, int32_t b);

// ---- connection (frame/connect.cpp) --------------------------------------------------------
// The host's name is looked up on a worker thread and the connect is non-blocking; the
// frame's loop runs meanwhile (paint, close, timers) and an ending signal or the frame's
// close ends the attempt at once, without a box. Each has its own bound: a lookup that
// has not answered within kLookupMs is a name not found, a connect not answered within
// kConnectMs a host that cannot be reached.
constexpr int kLookupMs = plat::net::kLookupMs;  // every program's lookup bound
constexpr int kConnectMs = 20000;
// The relay (proxy_kvterm) reports before and after each of its waits, the longest of which
// (its name lookup, its TLS handshake) take kLookupMs: a report that stands still longer
// than that and a margin is a relay that has stopped working, and the frame gives it up.
constexpr int kRelayQuietMs = kLookupMs + 10000;
void OnConect(Kvt& kvt, int id);
void select_host(Kvt& kvt, int id);
// Sets the connection's status text at (x, y) of the frame window (replacing the one
// there) and repaints the window at once, so the text is shown before the next step runs.
void show_link_status(Kvt& kvt, int x, int y, const std::string& text);
// Whether the window shows the connection's status (a connect runs or the link is up)
// rather than the start-up information.
bool link_status_shown(const LinkState& link);
// The relay's report file as the frame reads it: the text is up to the first NUL, at most
// 78 bytes; its first character is the kind ('A' ready, 'S' certificate question, 'E'
// error; anything else: not yet). The port of a ready report follows its first two
// characters: 1..65535, else 0.
std::string relay_report_text(std::string_view raw);
int relay_report_port(const std::string& text);
// Port of the relay (> 0) or -1.
int ssl_proxy_start(Kvt& kvt, const std::string& target, const std::string& login);
// Age of cert_velmorac.pem in the current folder in days, -1 failed check, -2 unreadable
// (also a FIFO, a device, a socket or a folder), -3 longer than what is read.
int check_cert_pem(std::string& message);
int make_child_host_name(Kvt& kvt, const std::string& host_text);
// The link key set-up's key file: the highest-numbered key file "ango_%04d" (1000..3999) in
// the Windows folder that opens, carries its own number and whose check register comes out
// 0; its number, with *path set to folder + "\\ango_%04d". 0 (path untouched) when none.
// The folder is listed once; names match ignoring case, as the file system opens them.
int find_link_key(Kvt& kvt, const std::string& folder, std::string* path);
int OnCut(Kvt& kvt);
// Whether the frame still has bytes for the peer of its own (a get under way, the send
// queue); they are dropped with the link at its end.
bool link_has_unsent(const LinkState& link);
// Closes the link's socket (-1 after). With `drop`, or when what the kernel holds for the
// peer (its end included) has not gone out within kLinkEndOutMs, the end goes out at once
// as a reset, not queued behind bytes the peer has made no room for, where a peer that
// reads nothing, or the frame's relay waiting on such a host, would never see it;
// otherwise the orderly end.
void close_link_socket(int& sock, bool drop);
// Removes what a relay start left behind (its private report folder) and lets the relay
// go (relay_let_go). For the frame's end.
void link_release(Kvt& kvt);

// The reconnect of net_down_job starts a new frame: this program's own file on the host,
// with this frame's arguments.
// The running program's file: the file name of its module path (opt.own_path, else
// "kvt.exe") in the program's own folder, also without ".exe" (our programs carry none on
// this system). Empty when no such file is there.
std::filesystem::path own_program_file(const Kvt& kvt);
// Starts `program` with the arguments of a command line (CP932, its first item is not
// used) shown normally; the new process reads that same line back as its own command line.
// nullopt with plat::error::last_error() set when it cannot start.
std::optional<plat::process::Process> start_frame_copy(const std::filesystem::path& program,
                                                       std::string_view command_line);

// Child-table helpers of the link (net-down handling).
int count_windows(Kvt& kvt);
void send_all_children(Kvt& kvt, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// The same as posts: for what the children answer nothing to (the frame's pointer moves,
// which a child's own move sent to the frame causes: a send there would hold the frame in
// a wait for every child at every move).
void post_all_children(Kvt& kvt, uint32_t msg, uintptr_t wParam, intptr_t lParam);

}  // namespace kvt
