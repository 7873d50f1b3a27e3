// The frame window procedure: the whole message table and the menu command table.
#include "frame/wndproc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/strfmt.h"
#include "common/quillmark.h"
#include "frame/kvt.h"
#include "frame/leftovers.h"
#include "frame/colours.h"
#include "frame/filexfer.h"
#include "frame/gaiji.h"
#include "frame/menus.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/ui.h"
#include "plat/win/win.h"
#include "plat/win/window_object.h"

namespace kvt {

using plat::text::sj;
namespace ui = plat::ui;
namespace win = plat::win;
using win::LPARAM;
using win::LRESULT;
using win::WPARAM;

using common::fmt;
using common::fmt_sj;

namespace {

// 'M' to a host window: the window number comes from a message's low byte (0..255); the
// host link carries two digits, so anything above 99 is not sent.
void send_m(Kvt& k, int win_no, const std::string& data) {
    if (win_no < 0 || win_no > 99) return;
    msg_send(k, 'M', win_no, data);
}

void title_trace(Kvt& k, win::HWND hwnd, const std::string& text) {
    if (k.opt.debug_state == 2) win::set_window_text(hwnd, text);
}

// The screen's size (the desktop's work area when the metrics are not known).
void take_screen_size(Kvt& k) {
    const int w = win::get_system_metrics(win::SM_CXSCREEN);
    const int h = win::get_system_metrics(win::SM_CYSCREEN);
    if (w > 0 && h > 0) {
        k.wnd.screen_w = w;
        k.wnd.screen_h = h;
        return;
    }
    win::RECT r{};
    if (plat::win::get_work_area(&r)) {
        k.wnd.screen_w = r.right - r.left;
        k.wnd.screen_h = r.bottom - r.top;
    }
}

// WM_CREATE: the menu bar of the template. The first paint brings it and the title up to
// date (first_display_info).
void on_create(win::HWND hwnd) {
    ui::HMENU bar = build_frame_menu();
    if (!ui::set_menu(hwnd, bar)) ui::destroy_menu(bar);
}

// WM_DESTROY: the menu bar goes with the window.
void drop_menu(win::HWND hwnd) {
    ui::HMENU bar = ui::get_menu(hwnd);
    if (!bar) return;
    ui::set_menu(hwnd, 0);
    ui::destroy_menu(bar);
}

// Only transitions are sent: a minimise always sends, but a restore or maximise sends only while
// the minimised flag is set, so maximising a normal window sends nothing to the children. Each
// text window gets the escape string of its kind, a form window the second one.
void on_size(Kvt& k, WPARAM wParam) {
    take_screen_size(k);
    auto send_all = [&](const char* normal, const char* form, bool restoring) {
        for (auto& e : k.kids.copro) {
            if (!e.co_hwnd) continue;
            // What the window manager already did for a window is not done again one
            // process away, where it would come after the user's next minimise or restore.
            if (!restoring) {
                // Worked case: a child already iconic at the frame's minimise is marked carried
                // and skipped; at restore the mark is cleared, and the child is sent the restore
                // string only if it is still iconic, since otherwise the window manager has
                // restored it already.
                e.carried = win::shown_iconic(e.co_hwnd);
                if (e.carried) continue;
            } else if (e.carried) {
                e.carried = false;
                if (!win::shown_iconic(e.co_hwnd)) continue;
            }
            const bool is_form = e.co_type == CO_TYPE_FORM;
            // On restore a hidden window that is not a form gets nothing.
            if (restoring && !is_form && !win::is_window_visible(e.co_hwnd)) continue;
            const char* t = is_form ? form : normal;
            // The trace skips the leading escape byte of the string so the log line stays
            // readable.
            if (k.opt.debug == 2) frame_log(k, "crt_data_send.txt", fmt("win(%d) %s", e.win_no, t + 1));
            crt_data_send(k, e.win_no, reinterpret_cast<const uint8_t*>(t), static_cast<int>(std::strlen(t)));
        }
    };
    if (wParam == win::SIZE_MINIMIZED) {
        k.wnd.minimized = 1;
        send_all("\033[101;0;0W", "\033[101;0;2W", false);
    } else if ((wParam == win::SIZE_RESTORED || wParam == win::SIZE_MAXIMIZED) && k.wnd.minimized) {
        k.wnd.minimized = 0;
        send_all("\033[101;1;1W", "\033[101;1;3W", true);
    }
}

void on_copydata(Kvt& k, win::HWND hwnd, LPARAM lParam) {
    frame_log(k, "ombrelmode.txt", "WM_COPYDATA");
    const auto* cd = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    if (!cd) return;
    // The command and the window number are both taken from dwData by the common helpers; only the
    // host data command is handled, and every other command is dropped here.
    const uint32_t cmd = common::cd_cmd(cd->dwData);
    const int winno = common::cd_winno(cd->dwData);
    if (cmd != common::CD_HOST_DATA_CMD) return;
    // Data from another program for the host: one 'L' block holds at most
    // CD_HOST_DATA_MAX bytes and the window number two digits. Anything else is refused
    // whole rather than sent cut.
    if (cd->cbData > common::CD_HOST_DATA_MAX || (cd->cbData > 0 && !cd->lpData) || winno > 99) return;
    msg_send(k, 'L', winno, cd->lpData, static_cast<int>(cd->cbData));
    if (k.opt.debug_state == 2) {
        // The title trace copies the data only up to its first NUL and cuts it to 200 bytes on a
        // CP932 character boundary, so a long or binary block cannot flood the title.
        std::string data(static_cast<const char*>(cd->lpData ? cd->lpData : ""), cd->cbData);
        data = std::string(plat::text::truncate_cp932(data.substr(0, data.find('\0')), 200));
        win::set_window_text(hwnd, fmt("WM_COPYDATA : cd_cmd(%u), cd_winno(%d), data(%s), data_cnt(%u)",
                                       cmd, winno, data.c_str(), cd->cbData));
    }
}

// Ctrl-A..Ctrl-D arrive as codes 1..4 and must come in that order. ctrl_seq counts each one: A, B,
// C give 1, 2, 3, and D matching 4 updates the menu in mode 2. A code out of order, say D right
// after A (count 2, code 4), resets the count and goes to the default procedure. Any other
// character is swallowed with 0.
LRESULT on_char(Kvt& k, win::HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const WPARAM code = wParam;
    if (code >= 1 && code <= 4) {
        ++k.wnd.ctrl_seq;
        // After a full sequence the count stays at 4, so the next Ctrl-A gives 5, which does not
        // match; the count resets and that key goes to the default procedure.
        if (k.wnd.ctrl_seq != static_cast<int16_t>(code)) {
            k.wnd.ctrl_seq = 0;
            return win::def_window_proc(hwnd, win::WM_CHAR, wParam, lParam);
        }
        if (code == 4) update_frame_menu(k, 2);
    }
    return 0;
}

// Shift+left click: cut, choose the host again and connect.
void choose_host_again(Kvt& k, win::HWND hwnd) {
    // The reconnect flag is set before the cut. Each later step runs only when the one before
    // returned 0, so a refused cut or a cancelled chooser leaves the current host in place.
    k.link.reconnect_flag = 1;
    if (OnCut(k) != 0) return;
    if (run_host_chooser(k) != 0) return;
    take_host_selection(k, hwnd);
    update_frame_menu(k, 0);
    connect_chosen_host(k, false);
}

void show_help(Kvt& k) {
    // The manual's page is the first line of this file under the suite drive. It is read up to 999
    // bytes; the rest of the file is not read.
    const std::string path = k.opt.SysDrv + "\\qel\\kvhelp\\torisetu.ini";
    FILE* f = plat::fs::open_file(path, "r+t");
    if (!f) {
        ui::message_box(0, sj("取り扱い説明書設定ファイルが存在しません(torisetu.inf)"), sj("取り扱い説明書呼出"),
                        ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
        return;
    }
    char line[1000] = {};
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
    // The page opens in the desktop's browser; the line is one argument.
    std::string page(line);
    while (!page.empty() && (page.back() == '\n' || page.back() == '\r')) page.pop_back();
    if (page.empty()) return;
    // With an empty verb and the page as the file, the shell opens the page with whatever program
    // the desktop associates with it.
    plat::process::shell_execute("", page, "", "", plat::process::SW_SHOWNORMAL);
}

void show_link_state(Kvt& k) {
    std::string t;
    // In scramble state 2 the box shows only the last five characters of the key file path.
    if (k.link.scramble_state == 2) {
        const std::string& p = k.link.key_file_path;
        std::string tail = p.size() > 5 ? p.substr(p.size() - 5) : p;
        t = fmt_sj("暗号接続番号\n%s\n", tail.c_str());
    }
    if (k.link.sslmode) t += sj("ＳＳＬ (p)");
    // The "unused" text appears only when neither the scramble nor SSL put anything into the box.
    if (t.empty()) t = sj("未使用");
    ui::message_box(0, t, sj("暗号方法"), ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
}

LRESULT on_command(Kvt& k, win::HWND hwnd, WPARAM wParam, LPARAM lParam) {
    // The range commands run before the switch and none of them matches a case, so they also reach
    // the tail below, with check_child_edges and the default procedure.
    const auto id = static_cast<long>(wParam);
    // Range commands, each tested on its own.
    if (id >= 3000 && id <= 3030) select_host(k, static_cast<int>(id));
    if (id >= 3100 && id <= 3120) choose_zoom_ratio(k, static_cast<int>(id));
    if (id >= 6000 && id <= 6180) OnChildMenu(k, static_cast<int>(id));
    if (id >= 1290 && id <= 1295) set_virtual_step(k, static_cast<int>(id));
    if (id >= 1600 && id <= 1650) OnConect(k, static_cast<int>(id));

    // Commands in the switch return early after an optional menu refresh and skip
    // check_child_edges; menu_update is false for the commands that change no menu state.
    bool single = true;
    bool menu_update = true;
    switch (id) {
        case 1001: OnCut(k); menu_update = false; break;
        case 1002: read_term_settings(k); menu_update = false; break;
        case 1003: write_term_settings(k, hwnd, 0); menu_update = false; break;
        case 1004:
            if (OnCut(k) < 0) return 0;
            frame_exit(k);
            menu_update = false;
            break;
        case 1005: show_environment(k); menu_update = false; break;
        case 1094: common::DoPellucid(hwnd, k.opt.SysDrv); menu_update = false; break;
        case 1095: common::DoQuillmarkSetting(hwnd, k.opt.SysDrv, 1); menu_update = false; break;
        case 1096: common::DoQuillmarkSetting(hwnd, k.opt.SysDrv, 0); menu_update = false; break;
        case 1097: run_zoom_dialog(k); menu_update = false; break;
        case 1098: save_gaiji(k); menu_update = false; break;
        case 1099: show_window_titles(k); menu_update = false; break;
        case 1216: k.set.size = 16; break;
        case 1220: k.set.size = 20; break;
        case 1224: k.set.size = 24; break;
        case 1232: k.set.size = 32; break;
        // 1400 and 1402 toggle bit 0 and bit 2 of UP_DOWN_f independently; 1401 flips FEPOMIT
        // between 0 and 1, and any other value becomes (v+1)%2.
        case 1400: k.set.UP_DOWN_f ^= 1; break;
        case 1401: k.set.FEPOMIT = (k.set.FEPOMIT + 1) % 2; break;
        case 1402: k.set.UP_DOWN_f ^= 4; break;
        case 1410: k.set.auto_start = sj("ＫＲ５３１６"); break;
        case 1411: k.set.auto_start = sj("財務メニュー"); break;
        case 1412: k.set.auto_start = sj("販売メニュー"); break;
        case 1413: k.set.auto_start.clear(); break;
        case 37828: k.set.printer_sel = 0; break;
        case 37829: k.set.printer_sel = 1; break;
        default: single = false;
    }
    if (single) {
        if (menu_update) update_frame_menu(k, 0);
        return win::def_window_proc(hwnd, win::WM_COMMAND, wParam, lParam);
    }

    if (id == 1100) {
        // The edition is kept times 100, so 1234 shows as V-12.34(B). The two handles compare the
        // window that received the message with the frame's stored handle.
        ui::message_box(0,
                        fmt("V-%d.%02d(B)\n[%u:%u]\n", k.opt.edition / 100, k.opt.edition % 100,
                            static_cast<unsigned>(hwnd), static_cast<unsigned>(k.opt.hwnd)),
                        sj("ヴォルテンズ端末"), ui::MB_SYSTEMMODAL | ui::MB_ICONINFORMATION);
    } else if (id == 37826) {
        show_help(k);
    } else if (id == 37827) {
        show_link_state(k);
    } else if (id >= 1700 && id <= 1750) {
        choose_colour(k, static_cast<int>(id));
    } else if (id >= 1304 && id <= 1306) {
        static const int pos[3][2] = {{-10, 5}, {0, 5}, {0, 0}};
        // Worked case: id 1305 gives i = 1, so fep_kind is 1, fep_v 0 and fep_h 5.
        const int i = static_cast<int>(id - 1304);
        k.set.fep_kind = i;
        k.set.fep_v = pos[i][0];
        k.set.fep_h = pos[i][1];
        update_frame_menu(k, 0);
    }
    // Reached by the range commands, the ids handled just above and any unknown id.
    check_child_edges(k);
    return win::def_window_proc(hwnd, win::WM_COMMAND, wParam, lParam);
}

}  // namespace

LRESULT frame_wndproc(Kvt& k, win::HWND hwnd, win::UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the low 16 bits pick the case, but def() passes the full message on. wlow, the low byte
    // of wParam, is the window number the children's messages carry.
    const win::UINT msg = message & 0xFFFF;
    auto def = [&] { return win::def_window_proc(hwnd, message, wParam, lParam); };
    const int wlow = static_cast<int>(wParam & 0xFF);

    switch (msg) {
        case win::WM_CREATE: on_create(hwnd); return def();
        case win::WM_DESTROY:
            // frame_exit does its work once, so a destroy that follows the exit command (1004)
            // does not close the link or remove the files a second time.
            frame_exit(k);
            drop_menu(hwnd);
            return 0;
        case win::WM_SIZE: on_size(k, wParam); return def();
        case win::WM_PAINT:
            paint_frame(k, hwnd);
            check_child_edges(k);
            return def();
        case win::WM_CLOSE:
            // A negative result from OnCut cancels the close: the message never reaches the
            // default procedure.
            if (OnCut(k) < 0) return 0;
            return def();
        case win::WM_COPYDATA: on_copydata(k, hwnd, lParam); return 0;
        case win::WM_NCMOUSEMOVE: scroll_virtual_screen(k); return 0;
        case win::WM_CHAR: return on_char(k, hwnd, wParam, lParam);
        case win::WM_SYSKEYDOWN:
            // Alt+F4 never reaches the default procedure, so it does not close the frame; closing
            // goes through the menu or WM_CLOSE, where the cut can refuse.
            if ((wParam & 0xFF) == static_cast<WPARAM>(win::VK_F4)) return 0;
            return def();
        case win::WM_COMMAND: return on_command(k, hwnd, wParam, lParam);
        case win::WM_SYSCOMMAND:
            // The frame takes the focus before the default minimise runs.
            if ((wParam & 0xFFF0) == win::SC_MINIMIZE) win::set_focus(hwnd);
            return def();
        case win::WM_TIMER:
            // The pause timer is killed before the resume, so it fires only once; every other
            // timer id is the 100 ms tick.
            if (wParam == kGetPauseTimer) {
                win::kill_timer(hwnd, kGetPauseTimer);
                ftp_get_resume(k);
                return 0;
            }
            on_timer_tick(k);
            return 0;
        case win::WM_MOUSEMOVE:
            scroll_virtual_screen(k);
            post_all_children(k, common::WM__FRAME_MOUSEMOVE, wParam, lParam);
            return def();
        case win::WM_LBUTTONDOWN:
            // The test is for exact equality, so Shift must be the only modifier held with the
            // left button; any other combination sends the click to window 99.
            if (wParam == (win::MK_LBUTTON | win::MK_SHIFT)) {
                choose_host_again(k, hwnd);
                return def();
            } else {
                // LOWORD is x and HIWORD is y: a click at (40,12) sends "0,2,40,12,0,1".
                std::string d = fmt("0,2,%d,%d,0,1", win::LOWORD(static_cast<uintptr_t>(lParam)),
                                    win::HIWORD(static_cast<uintptr_t>(lParam)));
                send_m(k, 99, d);
                title_trace(k, hwnd, "WM_LBUTTONDOWN : M(99) " + d);
                return 0;
            }
        case win::WM_RBUTTONDOWN: OnPopup(k, wParam, lParam); return 0;
        case win::WM_USER: return 0;
        default: break;
    }

    const auto l = static_cast<uintptr_t>(lParam);
    switch (msg) {
        case common::WM__SOCK: on_sock_message(k, wParam, lParam); return def();
        case common::WM__NEWWIN_UP: on_newwin_up(k, wParam, lParam); return def();
        case common::WM__KEYIN: key_in_get(k, hwnd, wParam, lParam); return def();
        case common::WM__WINSIZE: set_win_size(k, wParam, lParam); return def();
        case common::WM__CHILD_MOUSEMOVE: scroll_virtual_screen(k); return def();
        case common::WM__CLICK_CODE: send_m(k, wlow, fmt("%d,2,0,0,0,1", static_cast<int>(lParam))); return def();
        case common::WM__SETPARENT:
            // wParam picks the child entry; a number with no entry is ignored.
            if (CoproEntry* e = child_entry(k, static_cast<int>(wParam)))
                e->parent_hwnd = static_cast<win::HWND>(l);
            return def();
        case common::WM__NEXT_TOP:
            // A text window minimised itself. Where a window manager runs the activation, it
            // has handed it on already (and iconified the frame's family with the window):
            // activating the next window from here, one process later, would restore the
            // family the minimise took down.
            if (!win::window_manager_activates()) next_top(k, static_cast<win::HWND>(l), 0);
            return def();
        case common::WM__TOP_BOT:
            if (k.opt.debug == 3)
                frame_log(k, "kvt_104.txt",
                          fmt_sj("■WM__TOP_BOTメッセージを受信 : [104からの受信 : Onwindowtopbottom( %u, wPar[%d], "
                                 "lPar[%d] )を呼ぶ",
                              static_cast<unsigned>(hwnd), static_cast<int>(wParam), static_cast<int>(lParam)));
            Onwindowtopbottom(k, hwnd, wParam, lParam);
            return def();
        case common::WM__POS_X:
        case common::WM__POS_Y:
        case common::WM__CLOSEWIN:
        case common::WM__RESTOREWIN: move_child_window(k, hwnd, msg, wParam, lParam); return def();
        case common::WM__LBUTTONDOWN: {
            // Byte 1 of wParam goes in the first field and the low and high words of lParam are
            // the coordinates: wParam 0x0305 with lParam 0x000C0028 sends "3,2,40,12,0,1" to
            // window 5.
            std::string d = fmt("%ld,2,%ld,%ld,0,1", static_cast<long>((wParam >> 8) & 0xFF),
                                static_cast<long>(win::LOWORD(l)), static_cast<long>(win::HIWORD(l)));
            send_m(k, wlow, d);
            title_trace(k, hwnd, fmt("WM__LBUTTONDOWN : M(%d) ", wlow) + d);
            return def();
        }
        case common::WM__RBUTTONDOWN:
            // The high word of wParam and both coordinates are read as signed 16-bit values, so a
            // position left of or above the window stays negative: LOWORD 0xFFF6 gives -10.
            send_m(k, wlow,
                   fmt("%d,2,%d,%d,1,0", static_cast<int>(static_cast<int16_t>(wParam >> 16)),
                       static_cast<int>(static_cast<int16_t>(win::LOWORD(l))),
                       static_cast<int>(static_cast<int16_t>(win::HIWORD(l)))));
            return def();
        case common::WM__BREAK:
            // Window number checked against the same two-digit bound as send_m; larger numbers
            // send nothing.
            if (wParam <= 99) msg_send(k, 'K', static_cast<int>(wParam), std::string_view("03"));
            return def();
        case common::WM__LBUTTONDOWN_GPX: {
            // The two numbers come from bits 8..23 and the low byte of lParam: 0x012C05 gives 300
            // and 5.
            std::string d = fmt("CALL,%d,%ld,%ld", static_cast<int>((wParam >> 8) & 0xFF),
                                static_cast<long>((l >> 8) & 0xFFFF), static_cast<long>(l & 0xFF));
            send_m(k, wlow, d);
            title_trace(k, hwnd, fmt("WM__LBUTTONDOWN_GPX : M(%d) ", wlow) + d);
            return def();
        }
        case common::WM__BOT_ON_GPX: {
            // lParam goes first and byte 1 of wParam second, the reverse of the click messages.
            std::string d = fmt("FUNC,%d,%d", static_cast<int>(lParam), static_cast<int>((wParam >> 8) & 0xFF));
            send_m(k, wlow, d);
            title_trace(k, hwnd, fmt("WM__BOT_ON_GPX : M(%d) ", wlow) + d);
            return def();
        }
        case common::WM__EXIT_GPX:
            send_m(k, wlow, "X_CLOSE");
            title_trace(k, hwnd, fmt("WM__EXIT_GPX : M(%d) X_CLOSE", wlow));
            return def();
        case common::WM__EXIT_M_GPX:
            send_m(k, wlow, "M_CLOSE");
            title_trace(k, hwnd, fmt("WM__EXIT_M_GPX : M(%d) M_CLOSE", wlow));
            return def();
        case common::WM__LBUTTONDOWN2: {
            // Unlike WM__LBUTTONDOWN, the first field is fixed at 0, and wParam above its low byte
            // and lParam are used whole, not split into words.
            std::string d = fmt("%ld,2,%ld,%ld,0,1", 0L, static_cast<long>(wParam >> 8), static_cast<long>(lParam));
            send_m(k, wlow, d);
            title_trace(k, hwnd, fmt("WM__LBUTTONDOWN2 : M(%d) ", wlow) + d);
            return def();
        }
        // The popup, end and child-ended messages return 0 without the default procedure.
        case common::WM__POPUP: OnPopup(k, wParam, lParam); return 0;
        case WM__END_SIGNAL: on_end_signal(k, static_cast<int>(wParam)); return 0;
        case WM__CHILD_ENDED: on_child_ended(k, wParam, lParam); return 0;
        case common::WM__MENUCMD:
            // A child passes the ids 6000..6180 less 6000; anything else is no frame command.
            if (wParam <= 180) OnChildMenu(k, static_cast<int>(wParam) + 6000);
            return 0;
        default: return def();
    }
}

LRESULT WndProc(win::HWND hwnd, win::UINT msg, WPARAM wParam, LPARAM lParam) {
    // The Kvt bound to the window is looked up and frame_wndproc runs on it.
    return win::object_window_proc<Kvt, frame_wndproc>(hwnd, msg, wParam, lParam);
}

}  // namespace kvt
