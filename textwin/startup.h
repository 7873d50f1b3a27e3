// Text window start-up: the command line the frame gives, the start-up record `tmpbuf`,
// the geometry derived from its character size, the window class "kvin" and the window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvtw {

struct Kvtw;

// The record path of -T is copied into a buffer of this many bytes at most; a longer
// -L length is refused with the "overbuffer" box.
inline constexpr int TMPFILE_PATH_MAX = 150;
inline constexpr int HOST_NAME_MAX_TW = 100;   // -I: characters kept
inline constexpr int TMPLEN_DIGITS_MAX = 10;   // -L: digits read

struct KvtwStart {
    // Base of every suite path: drive letter, colon, backslash ("C:\").
    std::string base;
    std::string cmdline;  // the command line as given (CP932)

    // ---- command-line items ------------------------------------------------------------
    int32_t printer_sel = 0;    // C
    double pmagi = 0.0;         // X
    int32_t auto_size = 0;      // S
    bool plog = false;          // F
    bool perr = false;          // E
    bool pdat = false;          // G
    int32_t linewidth = 0;      // L
    int32_t pmap = 2;           // A
    int32_t pwait = 60000;      // P
    int32_t full_wno = 0;       // W (the title shows it whole)
    int32_t win_no = 0;         // W modulo 100
    int32_t m_kind = 0;         // M
    bool datadump = false;      // D
    bool sysdrive = false;      // an argument "u" / "U": base on the system drive
    std::string host;           // -I (CP932, at most 100 bytes)
    int32_t tmp_len = 0;        // -L
    std::string tmp_path;       // -T (CP932, at most TMPFILE_PATH_MAX bytes)

    // ---- start-up record fields ---------------------------------------------------------
    bool record_read = false;
    std::array<uint32_t, 10> wcolor{};  // COLORREF 0x00BBGGRR
    int32_t up_down_invf = 0;
    int32_t fep_auto_disf = 0;
    plat::win::HWND f_hwnd = 0;         // the frame window (0: none)
    int32_t char_size = 16;
    int32_t winpr_f = 0;
    std::array<int32_t, 3> fepposition{};  // kind, vertical offset, horizontal offset
    std::string font1;                     // face name (CP932)

    // ---- geometry -----------------------------------------------------------------------
    int32_t h = 16;      // cell height
    int32_t w = 8;       // cell width
    double s = 1.0;      // scale of the 640 x 400 base plane
    int32_t W = 656;     // start-up window width
    int32_t H = 408;     // start-up window height

    // ---- window -------------------------------------------------------------------------
    std::string title;              // "Z%04d :" of the full W value
    plat::win::HWND hwnd = 0;       // the text window
    int32_t nc_width = 0;           // window width minus client width (0..100)

    // Log paths under the base.
    std::string log_readwrite;   // qel\kvtw_kvt_readwrite.log
    std::string log_scroll;      // qel\kvtw_scroll.log
    std::string log_quillmark;   // qel\kvtw_quillmark.log
};

// Result of reading the command line.
enum class ParseResult {
    ok,           // go on (the record may or may not have been read)
    fail,         // start-up fails: WinMain returns -1
};

// The base from the arguments (split with the Windows rules): the drive of the current
// directory, or of the system directory when an argument is exactly "u" or "U".
void choose_base(Kvtw& k, std::string_view cmdline);

// Walks the command line (CP932) item by item, as step 5 of start-up; reads the record
// when -T names one. Boxes for the failures; fail where start-up must end.
ParseResult parse_command_line(Kvtw& k, std::string_view cmdline);

// Record fields and geometry from a decoded 456-byte record.
void take_record(Kvtw& k, const uint8_t* bytes, std::size_t size);
// Geometry from char_size (h, w, s, W, H).
void set_geometry(Kvtw& k, int32_t char_size);
// Falls back to size 16 when the window does not fit the screen (unless S is set).
void screen_fit(Kvtw& k, int screen_w, int screen_h);

// Registers "kvin" and creates the window (hidden until show); 0 on failure.
plat::win::HWND create_text_window(Kvtw& k, int show_state);

// The steps of the start-up that end it with a box when they raise an exception: the drive
// choice (text "argc=%d,cmdLine=%s", caption "システムドライブ指定取得処理で例外が発生しました。")
// and the walk over the items (text: the command line, caption
// "コマンドライン引数分析処理で例外が発生しました。"). run_start_step runs body; false after
// such an exception (WinMain then returns -1).
enum class StartStep { drive, items };
bool run_start_step(Kvtw& k, StartStep step, std::string_view full_cmdline, const std::function<void()>& body);

// With new_debug 8 the start-up writes the window number and title, the drive, folder,
// window handles and the font's face name to qel\work\kvtw_wchar_t.txt under the base.

// The whole program: start-up, window, loop. Returns the exit code or -1.
int WinMain(Kvtw& k, std::string_view cmdline, int show_state);

// The drive-tree paths under the base ("qel\kvtwterm.txt" -> "C:\qel\kvtwterm.txt").
std::string base_path(const Kvtw& k, std::string_view rel);

// External characters: reads the frame's pattern files (qel\gaiji.pat, qel\gaiji2.pat
// under the base) and registers their patterns with the drawing layer. Returns the number
// of patterns taken. Malformed records end the reading of that file.
int load_gaiji_patterns(const Kvtw& k);
int load_gaiji_file(std::string_view win_path);

}  // namespace kvtw
