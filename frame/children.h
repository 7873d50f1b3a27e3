// The frame's child windows: the table `copro` of up to 30 child window programs (text
// window kvtw, form window kvgp2, type-3 program), their start for the host's 'N'
// command, their registration (WM__NEWWIN_UP), closing, Z order, the handle table 'H',
// host data to a child ('C'), keys from a child ('K'), and window sizes ('Q').
//
// Every routine runs on the frame's window thread and takes the program object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages.h"
#include "plat/base/process/process.h"
#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// Entry states.
inline constexpr int32_t CO_ST_FREE = 0;    // not in use
inline constexpr int32_t CO_ST_CREATE = 1;  // program started, window not yet reported
inline constexpr int32_t CO_ST_SETUP = 2;   // window registered by WM__NEWWIN_UP

// Child kinds as the host asks for them in 'N' (copron) and as kept in co_type.
inline constexpr int COPRON_TEXT = 1, COPRON_FORM = 2, COPRON_TYPE3 = 3;
inline constexpr int16_t CO_TYPE_TEXT = 0, CO_TYPE_FORM = 1, CO_TYPE_TYPE3 = 2;

// A child that has not reported its window this long after its start is ended, its entry
// freed and the host answered "99" (see child_start_check).
inline constexpr uint32_t kChildStartTimeoutMs = 30000;

// A message to a child window, sent and answered, or 0 when the child does not answer
// within kSendStallMs (a stopped child, one held in a wait of its own): the message stays on
// its way and the frame goes on with the host (later ones to a child that has not answered
// go out behind it without a wait). An ending signal gives the wait up at once.
plat::win::LRESULT send_to_child(plat::win::HWND h, plat::win::UINT msg, plat::win::WPARAM wParam,
                                 plat::win::LPARAM lParam);

struct CoproEntry {
    plat::win::HWND co_hwnd = 0;      // the child's main window (WM__NEWWIN_UP); 0 before
    int32_t st = CO_ST_FREE;          // CO_ST_*
    int32_t co_width = 0;             // 640 when taken, then as reported by WM__WINSIZE
    int32_t co_height = 0;            // 400 when taken, then as reported
    int32_t win_no = 0;               // entry index + 1; 0 in a free entry
    plat::win::HWND parent_hwnd = 0;  // WM__SETPARENT
    int32_t host_wno = 0;             // host window of the 'N' that asked; the reply goes there
    int16_t co_type = CO_TYPE_TEXT;   // CO_TYPE_*
    // The window manager took the child's window down with the frame at the frame's last
    // minimise (it iconifies a window with the windows kept above it): it brings it back
    // with the frame too, and the frame passes neither on to it.
    bool carried = false;
};

// What the frame keeps about a started child besides its table entry: the process (so a
// child that ends or hangs before it reports its window frees its entry) and when it was
// started. Cleared with the entry. The handle is shared: newwin keeps its own reference
// while it waits for the child's input idle, since handlers that run during that wait
// (a lost connection, a close) may clear the entry.
struct ChildStart {
    std::shared_ptr<plat::process::Process> process;
    uint64_t started_ms = 0;  // plat::clock::tick_count64 at the start
    // The window layer's count of connections it could not take, at the start: a later
    // failure means the child's report cannot arrive (plat::win::accept_failures).
    uint64_t accept_failures = 0;
};

struct ChildTable {
    std::array<CoproEntry, common::COPRO_MAX> copro{};
    std::array<ChildStart, common::COPRO_MAX> starts{};
    int next_start = 0;                     // where newwin starts looking for a free entry
    std::array<uint8_t, 4> login_sent{};    // login texts 0..3 sent (once per process)
    std::array<int32_t, common::HWND_ALL_SLOTS> hwnd_all{};  // the last 'H' table built
    // Test flag of the frame menu (command 1099): a child of this kind is not started;
    // its command line goes to the clipboard and a box instead. 0: off.
    int16_t test_flag = 0;
    // How long a started child may take to report its window.
    uint32_t start_timeout_ms = kChildStartTimeoutMs;
    // The Z order, topmost first, for next_top; unset: the desktop's stacking order of the
    // window layer (top_level_windows).
    std::function<std::vector<plat::win::HWND>()> z_order;
};

// The values of a child's command line other than the window number, the record path and
// the host name (the frame's options and settings).
struct ChildLineOptions {
    bool sysbase = false;   // " u"
    bool datadump = false;  // " d"
    // text window only
    int plog = 0;           // " f" when 1
    long pwait = 10000;     // " p%ld"
    int auto_size = 0;      // " s%d"
    int linewidth = 0;      // " l%d"
    int m_kind = 0;         // " m%d"
    int pmap = 1;           // " a%d"
    double pmagi = 0.0;     // " x%f"
    int pdat = 0;           // " g" when 1
    int perr = 0;           // " e" when 1
    int printer_sel = 0;    // " c%d" when not 0
};

// The items of a child's command line (each starting with a blank), in their fixed order;
// the text-window items only when text_window is true.
std::string build_child_items(const ChildLineOptions& o, int win_no, std::string_view tmpbuf_file,
                              std::string_view child_host_name, bool text_window);
// The whole command line: "%s %s" (program, items) for kinds 1 and 2;
// "%s %s(HWND %d)(struct_size:%d)" for kind 3. Empty for any other kind.
std::string build_child_command(int copron, std::string_view program, std::string_view items,
                                plat::win::HWND frame_hwnd);

// ---- routines on the table (the frame's names) -------------------------------------------
// Starts a child of kind copron (1 text, 2 form, 3 type-3) for host window wno. The host
// gets 'N' with the window number once the child reports its window, or 'N' "99" when no
// entry is free, the program is missing or cannot start, or the kind is unknown.
void newwin(Kvt& k, int wno, int copron, int haikeichg);
// WM__NEWWIN_UP: registers the window of window number w (state 1 only), answers the
// host and sends the 'H' table. Returns 0 (the sender's result).
plat::win::LRESULT on_newwin_up(Kvt& k, plat::win::WPARAM w, plat::win::LPARAM h);
// Closes window win_no (0: none); sendf: tell the host with 'E'.
void delwin(Kvt& k, int win_no, int sendf);
// Activates the next visible child or frame window below (up 0) or the highest above
// (up non-zero) h in the Z order.
void next_top(Kvt& k, plat::win::HWND h, int up);
// Sends the 'H' table to every child with a window.
void send_hwnd_all(Kvt& k);
// Passes host bytes to window n as a 'C' transfer (DLE escapes removed).
void crt_data_send(Kvt& k, int n, const uint8_t* data, int length);
// WM__KEYIN.
void key_in_get(Kvt& k, plat::win::HWND frame, plat::win::WPARAM w, plat::win::LPARAM l);
// WM__WINSIZE.
void set_win_size(Kvt& k, plat::win::WPARAM w, plat::win::LPARAM l);
// 'Q': answers the host with window n's place and size. Returns msg_send's result.
int send_win_sizes(Kvt& k, int n);
// The frame's own message: the process of child entry wParam (0..29) has ended (lParam:
// its process id).
inline constexpr plat::win::UINT WM__CHILD_ENDED = 7792;
// WM__CHILD_ENDED: a child window whose process ended while its entry still names it (it
// was killed, crashed, or ended by a signal of its own) is treated as closed: its entry is
// cleared, the 'H' table sent and the host told with 'E' (delwin with flag 1). A child that
// had not reported its window yet is left to child_start_check.
void on_child_ended(Kvt& k, plat::win::WPARAM index, plat::win::LPARAM pid);
// Timer duty: frees entries whose child ended or did not report its window within
// start_timeout_ms, and answers their host window "99". Call from the frame's timer.
void child_start_check(Kvt& k);
// Clears entry index (0..29): a child still starting (state 1) is ended, since nobody
// would ever hear from it. Nobody is told.
void clear_child_entry(Kvt& k, int index);
// Clears every entry the same way (lost connection, frame end).
void clear_child_table(Kvt& k);

// The entry of window number n (1..30), or nullptr for any other n.
CoproEntry* child_entry(Kvt& k, int n);
// Removes DLE escapes: 0x10 is dropped and the next byte stored & 0x7F; stops at out_max.
// Returns the number of bytes stored.
int strip_dle(const uint8_t* data, int length, uint8_t* out, int out_max);
// The 'H' table of the current entries (slot i + 1 = co_hwnd of entry i in use).
std::array<int32_t, common::HWND_ALL_SLOTS> build_hwnd_all(const ChildTable& t);
// The Z-order walk of next_top over a given order (top first): returns the windows to
// activate (up 0: at most the first candidate below h; up non-zero: the highest above).
plat::win::HWND next_top_pick(const std::vector<plat::win::HWND>& z_top_first, plat::win::HWND h,
                              int up, const std::function<bool(plat::win::HWND)>& candidate);

}  // namespace kvt
