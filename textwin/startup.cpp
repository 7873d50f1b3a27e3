// Text window start-up: command line, start-up record, geometry, settings, the window.
#include "textwin/startup.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/core/strfmt.h"
#include "common/host_numbers.h"
#include "common/paths_logs.h"
#include "common/messages.h"
#include "common/tmpbuf.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/msgbox.h"
#include "plat/win/waits.h"
#include "plat/win/win.h"
#include "textwin/kvtw.h"
#include "textwin/settings.h"

namespace kvtw {

using namespace plat::win;

namespace {

// atof over the value text (the item letters are followed by digits, never by a NUL).
double atof_view(std::string_view s) {
    // strtod needs a terminated string, so at most 64 bytes are copied; strtod stops at the first
    // byte that cannot continue a number, so a value "1.5W80" gives 1.5.
    std::string t(s.substr(0, 64));
    double d = std::strtod(t.c_str(), nullptr);
    // An overflowing value such as "1e999" (HUGE_VAL) or a NaN becomes 0.
    if (!std::isfinite(d)) d = 0.0;
    return d;
}

// The negated comparisons also send NaN to INT32_MIN; in range the value truncates toward zero
// (-7.9 gives -7, 3e9 gives INT32_MAX).
int32_t trunc32(double d) {
    if (!(d > -2147483648.0)) return INT32_MIN;
    if (!(d < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(d);
}

UINT box(const Kvtw& k, std::string_view text, std::string_view caption, UINT style = 0) {
    // The frame owns the box only once a start-up record has been read; earlier boxes have no
    // owner.
    HWND owner = k.st.record_read ? k.st.f_hwnd : 0;
    return static_cast<UINT>(plat::ui::message_box(owner, text, caption, style));
}

// new_debug 8: the start-up's window facts, one line each (the layout is ours).
void wchar_trace(const Kvtw& k, const std::string& line) {
    // Only new_debug 8 writes; each call appends one stamped line in text mode.
    if (k.set.new_debug != 8) return;
    common::AppendLogFile(base_path(k, "qel\\work\\kvtw_wchar_t.txt"), line, 1, 1, 0, "a+t");
}

// Widens a handle value for the %lld fields of the traces.
long long handle_value(uint64_t h) { return static_cast<long long>(h); }

void hostname_log(const Kvtw& k, std::string_view text) {
    // Only with kvt_readwrite 3; this path is fixed on drive C, whatever base choose_base picked.
    if (k.set.kvt_readwrite != 3) return;
    common::AppendLogFile("c:\\qel\\work\\kvtw_hostname.txt", text, 1, 1, 0, "a+t");
}

}  // namespace

std::string base_path(const Kvtw& k, std::string_view rel) {
    // Plain concatenation: base ends in a backslash, so rel starts without one ("C:\" +
    // "qel\gaiji.pat"). Before choose_base, base is empty and the result is relative.
    return k.st.base + std::string(rel);
}

void choose_base(Kvtw& k, std::string_view cmdline) {
    // Any argument that is exactly "u" or "U" selects the system directory's drive instead of the
    // current one.
    bool sys = false;
    for (const std::string& a : plat::process::split_command_line(cmdline))
        if (a == "u" || a == "U") sys = true;
    k.st.sysdrive = sys;
    std::string from = sys ? plat::path::system_directory() : plat::path::current_directory();
    const char* drive = common::GetPathParts(from, common::kPartDrive);
    std::string d = drive ? std::string(drive) : std::string();
    // Anything but a two-character "X:" drive falls back to "C:"; a system directory on D: gives
    // base "D:\".
    if (d.size() != 2 || d[1] != ':') d = "C:";
    k.st.base = d + "\\";
}

void set_geometry(Kvtw& k, int32_t char_size) {
    // The frame sends 16, 20, 24 or 32. A negative or huge size would make windows and masks
    // of absurd sizes: such a record is taken as size 16.
    if (char_size < 0 || char_size > 64) char_size = 16;
    KvtwStart& s = k.st;
    s.char_size = char_size;
    // Height is the size, width half, scale size/16: 16 gives 8 by 16, scale 1, window 656 x 408;
    // 24 gives 12 by 24, scale 1.5, 976 x 608.
    s.h = char_size;
    s.w = char_size / 2;
    s.s = char_size / 16.0;
    // Size 0 would give zero cells and scale 0; each is raised (h 1, w 1, scale 1, so 656 x 408).
    if (s.h == 0) s.h = 1;
    if (s.w == 0) s.w = 1;
    if (s.s == 0.0) s.s = 1.0;
    s.W = static_cast<int32_t>(640 * s.s + 16);
    s.H = static_cast<int32_t>(400 * s.s + 8);
}

void screen_fit(Kvtw& k, int screen_w, int screen_h) {
    // Only when auto_size is 0; as take_record calls this, only an S item placed before -t on the
    // command line can keep the larger geometry.
    if (k.st.auto_size != 0) return;
    // Without screen information (0) nothing is known to be too small.
    if ((screen_w > 0 && screen_w < k.st.W) || (screen_h > 0 && screen_h < k.st.H)) {
        // Either screen side smaller than the window drops to the 16-pixel geometry of
        // set_geometry(16).
        k.st.h = 16;
        k.st.w = 8;
        k.st.s = 1.0;
        k.st.W = 656;
        k.st.H = 408;
    }
}

void take_record(Kvtw& k, const uint8_t* bytes, std::size_t size) {
    common::Tmpbuf r;
    // A record that does not decode leaves every start-up value as it was and record_read false.
    if (!common::decode_tmpbuf(bytes, size, &r)) return;
    KvtwStart& s = k.st;
    for (int i = 0; i < 10; ++i) s.wcolor[i] = r.wcolor[i];
    s.up_down_invf = r.up_down_invf;
    s.fep_auto_disf = r.fep_auto_disf;
    // A frame handle of 0 or less is taken as no frame.
    s.f_hwnd = r.f_hwnd > 0 ? static_cast<HWND>(r.f_hwnd) : 0;
    s.winpr_f = r.winpr_f;
    s.record_read = true;
    // Geometry before screen_fit: the fit compares the screen with the W and H set here.
    set_geometry(k, r.char_size);
    screen_fit(k, get_system_metrics(SM_CXSCREEN), get_system_metrics(SM_CYSCREEN));
    // The kind as it is; the two offsets are geometry (common/host_numbers.h).
    s.fepposition = {r.fepposition[0], common::host_coord(r.fepposition[1]), common::host_coord(r.fepposition[2])};
    s.font1 = r.font1;
}

ParseResult parse_command_line(Kvtw& k, std::string_view cmd) {
    KvtwStart& s = k.st;
    std::size_t i = 0;
    auto at = [&](std::size_t j) -> unsigned char { return j < cmd.size() ? static_cast<unsigned char>(cmd[j]) : 0; };
    auto rest = [&](std::size_t j) { return j < cmd.size() ? cmd.substr(j) : std::string_view(); };
    // Scanning stops at the end, at a NUL or at the first byte with the high bit set; letters are
    // matched case-insensitively.
    while (i < cmd.size() && static_cast<signed char>(cmd[i]) > 0) {
        unsigned char c = at(i);
        unsigned char up = (c >= 'a' && c <= 'z') ? c - 32 : c;
        if (c == '-' && (at(i + 1) | 0x20) == 'i') {
            i += 2;
            // "-i" with nothing after it fails the start-up.
            if (i >= cmd.size() || at(i) == 0) {
                box(k, "", "HOST NAME ERROR");
                return ParseResult::fail;
            }
            // The first byte is taken whatever it is; more follow while above blank, up to
            // HOST_NAME_MAX_TW bytes.
            std::string host(1, cmd[i++]);
            while (i < cmd.size() && at(i) > 0x20 && host.size() < HOST_NAME_MAX_TW) host += cmd[i++];
            s.host = host;
            hostname_log(k, "pp=" + host);
            if (k.set.kvt_readwrite == 3) box(k, host, "HOST NAME");
            continue;
        }
        if (c == '-' && (at(i + 1) | 0x20) == 'l') {
            i += 2;
            std::string digits;
            while (i < cmd.size() && at(i) > 0x20 && digits.size() < TMPLEN_DIGITS_MAX) digits += cmd[i++];
            s.tmp_len = atol32(digits);
            char line[64];
            std::snprintf(line, sizeof line, "%s=%d", plat::text::sj("tmpfilenameの長さ").c_str(), s.tmp_len);
            hostname_log(k, line);
            continue;
        }
        if (c == '-' && (at(i + 1) | 0x20) == 't') {
            i += 2;
            std::size_t avail = cmd.size() - std::min(i, cmd.size());
            // A length under 10 is reported but does not end the start-up; the scan goes on after
            // the skipped path.
            if (s.tmp_len < 10) {
                box(k, plat::text::sj("tmpfilenameが正しく取得できませんでした(len=0)。"), "Tempfile NAME ERROR");
                // The path is still consumed, so its letters set no options: by its length,
                // or (no usable length) up to the next blank.
                if (s.tmp_len > 0) i += std::min<std::size_t>(s.tmp_len, avail);
                else while (i < cmd.size() && at(i) > 0x20) ++i;
                continue;
            }
            // Exactly "length" bytes of any value, but never past the end of the command line.
            std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(s.tmp_len), avail);
            // Too long a length is reported and its bytes skipped, without failing.
            if (s.tmp_len > TMPFILE_PATH_MAX) {
                box(k, plat::text::sj("tmpfilenameが正しく取得できませんでした(overbuffer)。"), "Tempfile NAME ERROR");
                i += want;
                continue;
            }
            s.tmp_path = std::string(cmd.substr(i, want));
            i += want;
            hostname_log(k, "pp=" + s.tmp_path);
            // Empty only when -t ends the command line.
            if (s.tmp_path.empty()) {
                box(k, "Tmpfile Name Error", "File Name Error");
                return ParseResult::fail;
            }
            int fd = plat::fs::create_file(s.tmp_path, false, plat::fs::Disposition::open_existing);
            if (fd < 0) {
                // An error without errno is reported as ENOENT.
                int e = errno ? errno : ENOENT;
                char text[400];
                std::snprintf(text, sizeof text, "File Open Error(%s:%d)", s.tmp_path.c_str(), e);
                box(k, text, "File Open Error");
                return ParseResult::fail;
            }
            common::TmpbufBytes buf{};
            std::size_t got = 0;
            // Reads until the buffer is full or read gives end of file or an error; a file of
            // fewer than TMPBUF_SIZE bytes fails the start-up.
            while (got < buf.size()) {
                ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            if (got < common::TMPBUF_SIZE) {
                box(k, "Tmpfile Read Error", "File Read Error");
                return ParseResult::fail;
            }
            take_record(k, buf.data(), buf.size());
            // Traces what follows the path on the command line.
            hostname_log(k, std::string(rest(i)));
            continue;
        }
        // The value starts right after the letter; as i then moves only one byte, the value's
        // digits are scanned as items and match no case.
        std::string_view val = rest(i + 1);
        switch (up) {
            // The printer number goes through trunc32, so "C2.7" selects 2.
            case 'C': s.printer_sel = trunc32(atof_view(val)); break;
            case 'X': s.pmagi = atof_view(val); break;
            case 'S': s.auto_size = atol32(val); break;
            case 'F': s.plog = true; break;
            case 'E': s.perr = true; break;
            case 'G': s.pdat = true; break;
            case 'L': s.linewidth = atol32(val); break;
            case 'A': s.pmap = atol32(val); break;
            case 'P': s.pwait = atol32(val); break;
            case 'W': s.full_wno = atol32(val); break;
            case 'M': s.m_kind = atol32(val); break;
            case 'D': s.datadump = true; break;
            default: break;
        }
        ++i;
    }
    // The window number is the last two digits: full_wno 1234 gives win_no 34 and the title "Z1234
    // :".
    s.win_no = s.full_wno % 100;
    char title[32];
    std::snprintf(title, sizeof title, "Z%04d :", s.full_wno);
    s.title = title;
    return ParseResult::ok;
}

int load_gaiji_file(std::string_view win_path) {
    auto data = plat::fs::read_file(win_path);
    // A missing or unreadable file adds 0 to the sum of load_gaiji_patterns.
    return data ? plat::gdi::register_external_char_file(*data) : 0;
}

int load_gaiji_patterns(const Kvtw& k) {
    return load_gaiji_file(base_path(k, "qel\\gaiji.pat")) + load_gaiji_file(base_path(k, "qel\\gaiji2.pat"));
}

HWND create_text_window(Kvtw& k, int show_state) {
    KvtwStart& s = k.st;
    // The brush and the class background share wcolor[0], the record's first colour (or the
    // default when no record was read).
    k.dc.class_brush = plat::gdi::create_solid_brush(s.wcolor[0]);
    WNDCLASS wc;
    wc.class_name = "kvin";
    wc.proc = WndProc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.unicode = true;  // WM_CHAR carries UTF-16 (the key routines convert)
    wc.background = s.wcolor[0];  // the class brush's colour: margins and added areas
    register_class(wc);
    // Caption, sizing border, maximize-box bit; no system menu, so no close button.
    uint32_t style = WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX;
    // The window carries k: its procedure reaches the object through the window alone.
    HWND hwnd = create_window("kvin", s.title, style, 10, 10, s.W, s.H, s.f_hwnd, &k);
    if (!hwnd) return 0;
    set_class_background(hwnd, s.wcolor[0]);  // also when the class was registered before
    s.hwnd = hwnd;
    show_window(hwnd, show_state);
    // The font is made from h and w as left by set_geometry and screen_fit.
    k.dc.font = plat::gdi::create_font(s.h, s.w, 0, 0, plat::gdi::FW_NORMAL, 0, 0, 0,
                                       plat::gdi::SHIFTJIS_CHARSET, 0, 0, 0,
                                       plat::gdi::FIXED_PITCH, s.font1);
    // The window and its font for the developer trace of new_debug 8.
    wchar_trace(k, common::fmt("CreateWindow : drive[%s], folder[%s], hwnd[%lld], f_hwnd[%lld], title[%s], size(%d,%d)",
                               s.base.c_str(), base_path(k, "qel").c_str(), handle_value(hwnd),
                               handle_value(s.f_hwnd), s.title.c_str(), s.W, s.H));
    wchar_trace(k, common::fmt("CreateFont : face[%s], height[%d], width[%d], font[%lld]", s.font1.c_str(), s.h,
                               s.w, static_cast<long long>(reinterpret_cast<intptr_t>(k.dc.font))));
    update_window(hwnd);
    RECT wr, cr;
    if (get_window_rect(hwnd, &wr) && get_client_rect(hwnd, &cr)) {
        int nc = (wr.right - wr.left) - (cr.right - cr.left);
        // Frame width outside 0..100 is taken as 0; when a rectangle cannot be read, nc_width
        // keeps its value.
        s.nc_width = (nc < 0 || nc > 100) ? 0 : nc;
    }
    return hwnd;
}

// The items after the program: the command line without its first item (Windows rules:
// quoted up to the closing quote, else up to the first blank or tab).
static std::string_view args_after_program(std::string_view line) {
    std::size_t i = 0;
    // A quoted program name ends at its closing quote ("\"C:\a b\kvin.exe\" -i h" leaves " -i h");
    // an unclosed quote leaves nothing.
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') ++i;
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    return line.substr(i);
}

bool run_start_step(Kvtw& k, StartStep step, std::string_view full_cmdline, const std::function<void()>& body) {
    // Any exception from the step is caught; its partial effects on k stay.
    try {
        body();
        return true;
    } catch (...) {
    }
    // The report has its own try: a failing box still returns false.
    try {
        if (step == StartStep::drive) {
            const auto args = plat::process::split_command_line(full_cmdline);
            std::string text = "argc=" + std::to_string(args.size()) + ",cmdLine=" + std::string(full_cmdline);
            box(k, text, plat::text::sj("システムドライブ指定取得処理で例外が発生しました。"));
        } else {
            box(k, full_cmdline, plat::text::sj("コマンドライン引数分析処理で例外が発生しました。"));
        }
    } catch (...) {
    }
    return false;
}

int WinMain(Kvtw& k, std::string_view full_cmdline, int show_state) {
    std::string_view cmdline = args_after_program(full_cmdline);
    k.st.cmdline = std::string(cmdline);
    // The base comes first: the settings path and every later file path are built on it.
    if (!run_start_step(k, StartStep::drive, full_cmdline, [&] { choose_base(k, full_cmdline); })) return -1;
    // Settings come before the items, as the parsing's traces and boxes test kvt_readwrite.
    read_kvtw_settings(k);
    if (k.set.kvt_readwrite == 3) {
        box(k, k.st.cmdline, "HOST NAME");
        for (const std::string& a : plat::process::split_command_line(full_cmdline)) box(k, a, "HOST NAME");
    }
    ParseResult parsed = ParseResult::fail;
    if (!run_start_step(k, StartStep::items, full_cmdline, [&] { parsed = parse_command_line(k, cmdline); }))
        return -1;
    // Covers the parse's own failures (host, temp file); an exception already returned above.
    if (parsed == ParseResult::fail) return -1;
    wchar_trace(k, common::fmt("win_no[%d], W[%d], title[%s]", static_cast<int>(k.st.win_no),
                               static_cast<int>(k.st.full_wno), k.st.title.c_str()));
    // The registration count is not checked; missing pattern files do not stop the start-up.
    load_gaiji_patterns(k);
    install_crt_hooks(k);

    k.st.log_readwrite = base_path(k, "qel\\kvtw_kvt_readwrite.log");
    k.st.log_scroll = base_path(k, "qel\\kvtw_scroll.log");
    k.st.log_quillmark = base_path(k, "qel\\kvtw_quillmark.log");
    HWND hwnd = create_text_window(k, show_state);
    if (!hwnd) return -1;
    // SIGTERM, SIGHUP, SIGINT, SIGQUIT end the window as the frame's close does, and so
    // does the end of the frame's process (killed, crashed): nobody is left to close it.
    route_end_signals(hwnd, common::WM__EXIT);
    // The watch is set only when there is a frame to watch.
    if (k.st.record_read && k.st.f_hwnd != 0) watch_process_end(k.st.f_hwnd, hwnd, common::WM__EXIT, 0);
    // Without a record or a frame the window is told to exit right away, yet the message loop
    // below still runs.
    if (!k.st.record_read || k.st.f_hwnd == 0) {
        std::string text = plat::text::sj("このプログラムは 親のＨＷＮＤがなく") +
                           plat::text::sj(" 実行できません\n") + k.st.cmdline;
        box(k, text, "kvin", plat::ui::MB_ICONERROR);
        send_message(hwnd, common::WM__EXIT, 0, 0);
    } else {
        // Announces the new window to the frame: its number in wParam, its handle in lParam.
        send_message(k.st.f_hwnd, common::WM__NEWWIN_UP, static_cast<WPARAM>(k.st.win_no), static_cast<LPARAM>(hwnd));
    }
    return run_message_loop();
}

}  // namespace kvtw
