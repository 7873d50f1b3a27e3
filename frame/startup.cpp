// Frame start-up, the 100 ms tick, the paint and the end of the frame.
#include "frame/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/paths_logs.h"
#include "common/core/strfmt.h"
#include "common/text_helpers.h"
#include "frame/kvt.h"
#include "frame/colours.h"
#include "frame/filexfer.h"
#include "frame/gaiji.h"
#include "frame/menus.h"
#include "frame/leftovers.h"
#include "frame/tmpbuf.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/ui.h"
#include "plat/win/waits.h"

namespace kvt {

using plat::text::sj;
namespace ui = plat::ui;
namespace win = plat::win;

using common::fmt;
using common::fmt_sj;

namespace {

constexpr size_t kSettingsFileMax = 4095;
constexpr size_t kOptionHostMax = 99;
constexpr uint32_t kWarnStyle = ui::MB_SYSTEMMODAL | ui::MB_ICONWARNING;
constexpr uint32_t kErrorStyle = ui::MB_SYSTEMMODAL | ui::MB_ICONERROR;
constexpr uint32_t kInfoStyle = ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION;

// Steps 6 and 7 of start-up (and of -sysbase): SysDrv from the system directory, with the
// warnings when that fails. prefix starts the box texts ("" or the -sysbase note).
void take_system_drive(Kvt& k, const std::string& prefix) {
    std::string sysdir = plat::path::system_directory();
    if (sysdir.empty()) {
        ui::message_box(0,
                        prefix + fmt_sj("GetSystemDirectoryでシステムディレクトリの取得に失敗しました。\n"
                                        "継続すると処理に不具合が生じる場合があります。\nSysDrv[%s],SysDrvLen[%d]",
                                     k.opt.SysDrv.c_str(), 0),
                        sj("システムディレクトリ取得失敗"), kWarnStyle);
    }
    k.opt.SysDrv = common::GetPathParts(sysdir, common::kPartDrive);
    if (k.opt.SysDrv.empty()) {
        ui::message_box(0,
                        prefix + fmt_sj("GetFilePathInfoでシステムドライブの取得に失敗しました。\n"
                                        "継続するとftp転送処理に不具合が生じる場合があります。\nSysDrv[%s]",
                                     k.opt.SysDrv.c_str()),
                        sj("システムドライブ取得失敗"), kWarnStyle);
    }
}

// The value of -f= or -h=: the bytes up to a blank or a control byte, read as unsigned
// bytes (a CP932 lead byte of 0x80 or more is part of the value); nullopt when the value is
// longer than max bytes (never a shorter value: that would name another file or host).
std::optional<std::string> option_value(std::string_view s, size_t& i, size_t max) {
    const size_t start = i;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= ' ' || c == 0x7F) break;
        ++i;
    }
    if (i - start > max) return std::nullopt;
    return std::string(s.substr(start, i - start));
}

}  // namespace

std::string frame_help_text() {
    static const char* const lines[] = {
        "kvt.exe  : 端末メインプログラムヘルプ",
        "-sysbase : 基本ドライブをシステムドライブにする",
        "-datadump: 送信データの取得(kvcc.dmp)",
        "-sysprint: 暗号パスを表示する",
        "-excel   : エクセル実行可能設定 Vardo-Vモード時は自動的に設定される",
        "-f=      : 使用するkvtermファイルの指定",
        "-h=      : 接続するホストを指定",
        "-printerr: 特定処理でエラー表示ON",
        "-wrvx1   : Pコマンド情報,WM__NEWWIN_UP情報表示",
        "-wrvx2   : WN_COPYDATA,WM__LBUTTONDOWN,WM__LBUTTONDOWN_GPX,WN__BOT_ON_GPX,WM__EXIT_GPX情報表示",
        "-wrvx3   : msg_send関数のログを出力(\\qel\\kvtlog\\msg_send.txt)",
        "-wrvx4   : send_ex関数のログを出力(\\qel\\kvtlog\\send_ex.txt)",
        "-wrvx5   : msg_send関数のログ(\\qel\\kvtlog\\msg_send.txt)とsend_ex関数のログを出力(kvtlog\\send_ex.txt)",
        "-wrvx6   : delwin, f_autoexitの追跡用ログ(\\qel\\kvtlog\\delwin.txt)",
        "-wrvx7   : onSock, net_down_jobのログ,delwinの追跡も包括(\\qel\\kvtlog\\netdown.txt)",
        "-wrvx8   : 初期テストメッセージOFF, -wrvx7のエラー時のみログ出力するようにした版(\\qel\\kvtlog\\netdown.txt)",
        "-wrvx9   : login_host_name_only取得テスト(\\qel\\kvtlog\\dos_ftp_host.txt)",
        "-wrvxa   : -fコマンド指定ログ、端末情報送信ログを出力(\\qel\\kvtlog\\terminfo.log)",
        "-rvxlog  : RVX呼び出し設定ログ出力(\\qel\\kvtlog\\ombrelcall.txt)",
        "-nprint  : RVX,WRVXの呼び出し確認、及び子プロ動作確認",
        "-prtql   : QuillmarkIIの呼び出し確認用ログ出力(\\qel\\kvtlog\\qk2.txt)",
        "-debug   : 動作の流れなどをメッセージボックスで表示させる(時々によって内容に変化あり)",
        "-xp      : XP動作確認用だった(現在は未使用)",
        "-won     : 3Gメモリ警告を表示させる",
        "-?       : ヘルプ",
    };
    std::string t;
    for (const char* l : lines) t += sj(l) + "\n";
    return t;
}

bool parse_options(Kvt& k, std::string_view s) {
    Options& o = k.opt;
    struct Wrvx {
        const char* opt;
        int state;
        const char* text;
        const char* caption;
    };
    static const Wrvx wrvx[] = {
        {"-wrvx1", 1, "WRVXモード実行", "WRVX MODE"},
        {"-wrvx2", 2, "WRVX 2 モード実行", "WRVX 2 MODE"},
        {"-wrvx3", 3, "WRVX 3 モード実行(msg_sendログ)", "WRVX 3 MODE"},
        {"-wrvx4", 4, "WRVX 4 モード実行(send_exログ)", "WRVX 4 MODE"},
        {"-wrvx5", 5, "WRVX 5 モード実行(msg_send and send_exログ)", "WRVX 5 MODE"},
        {"-wrvx6", 6, "WRVX 6 モード実行(delwin追跡ログ)", "WRVX 6 MODE"},
        {"-wrvx7", 7, "WRVX 7 モード実行(ネット切断処理追跡ログ)", "WRVX 7 MODE"},
        {"-wrvx8", 8, nullptr, nullptr},
        {"-wrvx9", 9,
         "WRVX 9 モード実行(dos_ftp使用ホスト名取得処理テスト)\nこのまま実行するとdos_ftpが正常に動作しません\n"
         "必ず通常モードに戻して下さい。",
         "WRVX 9 MODE"},
        {"-wrvxa", 10, "WRVX 10 モード実行(ホストへ送信する端末情報を表示します)", "WRVX 10 MODE"},
    };
    // A value too long for its field ends the program before anything is read or written.
    auto refuse_option = [&](const char* opt, size_t max) {
        ui::message_box(0, fmt_sj("%sの指定が長すぎます(%zuバイトまで)。\n端末を終了します。", opt, max),
                        sj("起動オプション異常"), kErrorStyle);
        o.option_refused = true;
        return false;
    };
    size_t i = 0;
    auto at = [&](std::string_view opt) {
        if (s.substr(i, opt.size()) == opt) {
            i += opt.size();
            return true;
        }
        return false;
    };
    while (i < s.size()) {
        signed char c = static_cast<signed char>(s[i]);
        if (c <= 0) break;  // a byte of 0x80 or more (or NUL) ends the scan
        if (c == '-') {
            if (at("-won")) o.mem_warning = 1;
            if (at("-woff")) o.mem_warning = 0;
            if (at("-datadump")) o.datadump = 1;
            if (at("-sysprint")) o.sysprint = 1;
            if (at("-sysbase")) {
                o.sysbase = 0;
                take_system_drive(k, sj("-sysbaseオプションにて、"));
            }
            if (at("-exceltest")) o.exceltest = 1;
            if (at("-excel")) {
                o.excelflg = 1;
                if (o.exceltest)
                    ui::message_box(0, fmt_sj("CSVファイル：エクセルモードチェック:%d", o.excelflg),
                                    sj("エクセル実行確認画面"), kInfoStyle);
            }
            if (at("-?")) {
                ui::message_box(0, frame_help_text(), "Option Help", ui::MB_OK);
                o.help_shown = true;
                return false;
            }
            if (at("-printerr")) o.printerr = 1;
            for (const Wrvx& w : wrvx) {
                if (at(w.opt)) {
                    o.debug_state = w.state;
                    if (w.text) ui::message_box(0, sj(w.text), w.caption, kErrorStyle);
                }
            }
            if (at("-rvxlog")) o.rvxlog = 1;
            if (at("-prtql")) o.prtql = 1;
            if (at("-nprint")) {
                o.nprint = 1;
                ui::message_box(0, "WRVX PRINT DEBUG MODE", sj("WRVXモード実行"), kErrorStyle);
            }
            if (at("-debug")) o.debug = 1;
            if (at("-xp")) o.xp = 1;
            if (at("-f=") || at("-F=")) {
                const std::optional<std::string> v = option_value(s, i, kSettingsFileMax);
                if (!v) return refuse_option("-f=", kSettingsFileMax);
                o.settings_file = *v;
            }
            if (at("-h=") || at("-H=")) {
                const std::optional<std::string> v = option_value(s, i, kOptionHostMax);
                if (!v) return refuse_option("-h=", kOptionHostMax);
                o.option_host = *v;
            }
        }
        if (i >= s.size()) break;
        if (static_cast<signed char>(s[i]) <= 0) break;
        ++i;
    }
    return true;
}

void take_host_selection(Kvt& k, win::HWND owner) {
    read_host_selection(k);
    if (host_count(k) >= 2 && k.opt.option_host.empty()) k.opt.chosen_host = select_host_dialog(k, owner);
}

void startup_settings(Kvt& k) {
    const std::string caption = sj("端末選択結果報告");
    auto report = [&](const char* text) {
        if (k.opt.debug == 1) ui::message_box(0, sj(text), caption, kInfoStyle);
    };
    const int read = read_term_settings(k);
    if (read != 0 && k.set.unreadable) {
        // There but unreadable: the read's box said so; the frame runs on its defaults and
        // leaves the file as it is (no fresh file, no host-name setter writing into it).
    } else if (read != 0) {
        report("kvterm.txtなし");
        write_term_settings(k, 0, 0);
        run_host_name_setter(k);
        read_term_settings(k);
        write_term_settings(k, 0, 0);
    } else if (k.set.host_name[0].empty()) {
        report("$hostの設定なし");
        write_term_settings(k, 0, 0);
        run_host_name_setter(k);
        read_term_settings(k);
    } else if (k.set.host_name[0] == FACTORY_HOST && k.opt.option_host.empty()) {
        report("kvterm.txt読み込み成功");
        if (k.opt.xp)
            ui::message_box(0, sj("XP_MODEで実行されました。"), sj("XP_MODE実行確認画面"), kInfoStyle);
        if (run_host_chooser(k) == 0) take_host_selection(k, 0);
    } else {
        report("強制ホスト接続処理ではない");
    }
}

bool start_preview_cleanup(Kvt& k) {
    const std::string program = k.opt.SysDrv + "\\qel\\QuillmarkII.exe";
    // Our programs carry no ".exe" on this system; either name counts.
    if (!plat::process::program_file(program)) return false;
    int r = plat::process::shell_execute("", program, "-delprv", "", plat::process::SW_SHOWNORMAL, 0);
    return r > 32;
}

bool frame_startup(Kvt& k, std::string_view cmdline) {
    Options& o = k.opt;
    // 1. The run-time locale stays the C locale: numbers are written with a point, as the
    //    settings file expects.
    // 2. Own path and edition.
    // The edition is the version of the program file that runs, wherever it was started
    // from; a path set beforehand (a test's stand-in program) is read instead.
    if (o.own_path.empty()) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        o.own_path = plat::path::module_file_name(ec ? "kvt" : exe.filename().string());
        o.edition = own_version_number();
    } else {
        o.edition = read_version_number(o.own_path);
    }
    // 3. Colours.
    set_default_colours(k, 1);
    // 4. The two temporary files.
    const std::string tmp(plat::path::without_trailing_separators(plat::path::temp_directory()));
    remove_frame_leftovers(tmp);  // what frames that ended without their clean-up left
    o.tmpbuf_file = make_held_temp_file(tmp, "kvt");
    if (o.tmpbuf_file.empty()) o.tmpbuf_error = plat::error::last_error();
    o.tmp2_file = make_held_temp_file(tmp, "kv2");
    if (!o.tmp2_file.empty()) {
        int fd = plat::fs::create_file(o.tmp2_file, true, plat::fs::Disposition::open_always);
        if (fd >= 0) ::close(fd);
    }
    // 5. The start-up record with its defaults.
    write_tmpbuf(k, 0);
    // 6, 7. System drive and the suite folder.
    take_system_drive(k, "");
    if (!o.SysDrv.empty()) plat::fs::create_directory(o.SysDrv + "\\qel");
    // 8. Current directory.
    std::string cur = plat::path::current_directory();
    o.DoingDrv = common::GetPathParts(cur, common::kPartDrive);
    o.SysDrv = o.DoingDrv;
    o.start_dir = std::string(plat::text::truncate_cp932(cur, 99));
    if (o.DoingDrv.empty())
        ui::message_box(0,
                        fmt_sj("起動ドライブ（DoingDrv）が空です。\n継続するとホスト側で、Iコマンド受信後の処理に"
                               "不具合が生じる場合があります。DoingDrv[%s]",
                            o.DoingDrv.c_str()),
                        sj("Iコマンド送信用情報の取得失敗"), kWarnStyle);
    // 9. Options.
    o.settings_file.clear();
    o.option_host.clear();
    if (!parse_options(k, cmdline)) return false;
    // 10.
    if (o.debug_state == 10 && !o.settings_file.empty()) {
        std::string t = sj("-f指定ファイル(") + o.settings_file + ")";
        frame_log(k, "terminfo.log", t);
        ui::message_box(0, t, sj("-f指定ファイルデバッグ用"), kErrorStyle);
    }
    // 11. Settings and host choice.
    startup_settings(k);
    // 12.
    k.set.WColor[1] = 0x46501E;
    // 13.
    start_preview_cleanup(k);
    return true;
}

win::HWND create_frame_window(Kvt& k, int show_state) {
    win::WNDCLASS wc;
    wc.class_name = "kvterm";
    wc.proc = WndProc;
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
    win::register_class(wc);  // a second frame object in one process reuses the class
    // The window carries k: its procedure reaches the object through the window alone.
    win::HWND h = win::create_window("kvterm", sj("ヴォルテン端末"), win::WS_OVERLAPPEDWINDOW, 10, 10,
                                     470, 420, 0, &k);
    if (!h) return 0;
    k.opt.hwnd = h;
    win::show_window(h, show_state);
    win::update_window(h);
    return h;
}

int WinMain(Kvt& k, std::string_view cmdline, int show_state) {
    // From here on an ending signal waits for the window, which closes the frame as its
    // close does (route_end_signals below).
    plat::process::catch_end_signals();
    // A child window that does not answer costs the frame its send bound, whether the frame
    // sends to it (send_to_child) or acts on its window (moves, raises, shows it).
    win::set_window_op_bound(kSendStallMs);
    if (!frame_startup(k, cmdline)) return k.opt.option_refused ? 1 : 0;
    if (!create_frame_window(k, show_state)) return 1;
    // A signal caught since the start (it waited for the window) comes now.
    win::route_end_signals(k.opt.hwnd, WM__END_SIGNAL);
    return win::run_message_loop();
}

void timeup(Kvt& k, win::HWND hwnd) {
    for (const auto& e : k.kids.copro)
        if (e.st == CO_ST_SETUP && e.co_hwnd) send_to_child(e.co_hwnd, common::WM__BLINK, 0, 0);
    if (k.opt.flag_1st_disp == 0) return;
    if (--k.opt.flag_1st_disp != 0) return;

    win::invalidate_rect(hwnd, nullptr, true);
    connect_chosen_host(k, k.opt.debug_state == 7 || k.opt.debug_state == 8);
}

void connect_chosen_host(Kvt& k, bool trace) {
    const auto& H = k.set.host_name;
    if (trace) {
        std::string t = "timeup():if(flag_1st_disp(0)==0):if(host_name[0][0](";
        if (!H[0].empty()) t += H[0][0];
        t += ")&&!host_name[1][0](";
        if (!H[1].empty()) t += H[1][0];
        t += ")):Call OnConect(IDM_CONECTREQ)";
        frame_log(k, "netdown.txt", t);
    }
    if (!H[0].empty() && H[1].empty()) OnConect(k, IDM_CONECTREQ);
    if (trace)
        frame_log(k, "netdown.txt",
                  "timeup():if(flag_1st_disp(0)==0):if(option_host(" + k.opt.option_host +
                      ")==):Call OnConect(IDM_CONECTREQ)");
    if (!k.opt.option_host.empty()) OnConect(k, IDM_CONECTREQ);
    // The host picked in the frame's own dialog (1601..1650 move it to the top).
    if (k.opt.chosen_host >= 0 && k.opt.chosen_host <= 50) {
        int id = IDM_CONECTREQ + k.opt.chosen_host;
        k.opt.chosen_host = -1;
        OnConect(k, id);
    }
}

void on_timer_tick(Kvt& k) {
    Settings& S = k.set;
    if (S.f_autoexit >= 1000 && !k.opt.exited) {
        ++S.f_autoexit;
        if (S.f_autoexit > 1003) {
            const int ds = k.opt.debug_state;
            if (ds >= 6 && ds <= 8)
                frame_log(k, ds == 6 ? "delwin.txt" : "netdown.txt",
                          fmt("WM_TIMER : f_autoexit(%d)", static_cast<int>(S.f_autoexit)));
            frame_exit(k);
        }
    }
    scroll_virtual_screen(k);
    timeup(k, k.opt.hwnd);
    link_timer_tick(k);
    child_start_check(k);
}

void paint_frame(Kvt& k, win::HWND hwnd) {
    namespace gdi = plat::gdi;
    if (!k.opt.hwnd) k.opt.hwnd = hwnd;
    gdi::PAINTSTRUCT ps{};
    const LinkState& L = k.link;
    const bool connected = L.conn_state == ST_CONNECTED;
    // The window keeps no class background: the paint fills it, in the colour of the
    // connection's state (entry 0 before the connection, entry 1 while connected). So every
    // repaint erases what the last one drew: the information box after its countdown.
    gdi::HBRUSH brush = gdi::create_solid_brush(k.set.WColor[connected ? 1 : 0]);
    gdi::HDC dc = gdi::begin_paint(hwnd, &ps);
    if (dc) {
        win::RECT r{0, 0, 1536, 1536};
        gdi::fill_rect(dc, &r, brush);
        auto text = [&](int x, int y, const std::string& s) {
            common::wTextOut(dc, x, y, s, static_cast<int>(s.size()), 1);
        };
        // The connection's texts, while a connect runs or the link is up (the information
        // box is not drawn then: the two never share the window).
        // A text that would run into the one left of it in its row (a long login ID before
        // the "ＳＳＬ" mark) moves right of it.
        if (link_status_shown(L)) {
            auto shown = L.status;
            if (L.conn_state == ST_CONNECTING &&
                std::none_of(shown.begin(), shown.end(), [](const auto& s) { return s.x == 20 && s.y == 60; }))
                shown.push_back({20, 60, sj("接続待ち(Connecting..)")});
            std::sort(shown.begin(), shown.end(),
                      [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
            int row = -1, row_end = 0;
            for (const auto& s : shown) {
                const int x = s.y == row ? std::max(s.x, row_end + 8) : s.x;
                text(x, s.y, s.text);
                gdi::SIZE size{};
                gdi::get_text_extent_point(dc, s.text, &size);
                row = s.y;
                row_end = x + size.cx;
            }
        }
        if (connected) {
            const int w = k.wnd.screen_w, h = k.wnd.screen_h;
            uint8_t& m = k.wnd.edge_marks;
            if (m & 1) text(40, h / 2, sj("←"));
            if (m & 2) text(w / 2, 80, sj("↑"));
            if (m & 4) text(w - 80, h / 2, sj("→"));
            if (m & 8) text(w / 2, h - 90, sj("↓"));
            m = static_cast<uint8_t>((m & 0x0F) | ((m & 0x0F) << 4));
        }
        gdi::end_paint(hwnd, &ps);
    }
    gdi::delete_object(brush);
    first_display_info(k, hwnd);
}

void frame_exit(Kvt& k) {
    // Reached from several paths (the close box, command 1004, the auto-exit countdown,
    // WM_DESTROY after them): the work is done once.
    if (k.opt.exited) return;
    k.opt.exited = true;
    LinkState& L = k.link;
    const bool drop = link_has_unsent(L);
    ftp_get_end(k);  // the rest of a get under way is not sent
    if (L.conn_state == ST_CONNECTED && L.sock >= 0) {
        win::wsa_async_select(L.sock, k.opt.hwnd, common::WM__SOCK, 0);
        close_link_socket(L.sock, drop);
        L.conn_state = ST_NOTCONNECTED;
    }
    // The private folder of the relay's report (C:\temp\sl2XXXXXX): the relay deleted
    // the report itself once the frame had connected; the folder goes with the frame.
    link_release(k);
    if (k.opt.timer_id) {
        win::kill_timer(k.opt.hwnd, k.opt.timer_id);
        k.opt.timer_id = 0;
    }
    remove_held_file(k.opt.tmpbuf_file);
    remove_held_file(k.opt.tmp2_file);
    win::post_quit_message(0);
}

}  // namespace kvt
