// The popup menus of the drawing window and their commands.
#include "forms/popups.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/core/strfmt.h"
#include "forms/bytepath.h"
#include "forms/keys.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/settings.h"
#include "forms/userfiles.h"
#include "forms/userfiles.h"
#include "forms/winstate.h"
#include "forms/zoom.h"
#include "plat/ui/menu.h"

namespace kvgp2 {

using namespace plat::win;
namespace ui = plat::ui;

namespace {

// Bounds every loop over a pSubStr row, so the ids 300+i, 1100+i, 200+i and 700+i each span 60
// values, matching the ranges menu_command decodes.
constexpr int kListItems = 60;  // items of a form list offered in a menu

// The UTF-8 literal is passed through sj before WriteErrorLog receives it.
void log(Kvgp2& k, const char* utf8, int level) { WriteErrorLog(k, sj(utf8), level); }

// Nothing is sent while f_hwnd is 0, so each command that notifies the frame does nothing without
// one.
void send_frame(Kvgp2& k, UINT msg, WPARAM wp, LPARAM lp) {
    if (k.st.f_hwnd) ops(k).send(k.st.f_hwnd, msg, wp, lp);
}

// Shows menu at a client point of the drawing window.
void show_at(Kvgp2& k, uint32_t menu, int x, int y, UINT flags) {
    POINT p{x, y};
    // The popup is tracked in screen coordinates, so the client point is mapped through schwnd
    // first; schwnd also receives the chosen command.
    ops(k).client_to_screen(k.st.schwnd, &p);
    ops(k).track_popup(menu, flags, p.x, p.y, k.st.schwnd);
}

void destroy(uint32_t& menu) {
    if (menu) ui::destroy_menu(menu);
    // Cleared, so a later destroy never meets a handle the layer gave to another menu.
    menu = 0;
}

// The End key of the field ("erase from the cursor on") before a bulk input.
void end_key(Kvgp2& k) { Onkeydown(k, k.st.sitahwnd, VK_END); }

// Applies zoom list entry d: its ratio goes into the current step of bairb and into the live muld
// and divd. The geometry and window are then rebuilt. An entry with a non-positive part, or muld
// 500, changes nothing.
void zoom_from_list(Kvgp2& k, int d) {
    const ZoomLabel& z = k.pMenuS[static_cast<std::size_t>(d)];
    if (z.muld <= 0 || z.divd <= 0 || z.muld == 500) return;
    log(k, "表示倍率変更がされた\n", 2);
    Zoom& zm = k.zm;
    // bai_no is clamped into 0..ZOOM_STEPS-1, so the write below stays inside bairb whatever step
    // is current.
    const std::size_t L = static_cast<std::size_t>(std::clamp<int>(zm.bai_no, 0, ZOOM_STEPS - 1));
    zm.bairb[L] = Ratio{static_cast<int16_t>(z.muld), static_cast<int16_t>(z.divd)};
    zm.muld = static_cast<int16_t>(z.muld);
    zm.divd = static_cast<int16_t>(z.divd);
    geometry_zoomed(k);
    if (k.set.logdebug == 3) {
        work_log(k, "qel\\work\\Bai.txt", common::fmt_sj("■win_no[%02d]: WM_COMMAND[倍率変更処理] : 添え字数 = Param(0x%x)", k.st.win_no, d));
        work_log(k, "qel\\work\\Bai.txt", common::fmt_sj("■win_no[%02d]:   pMenuS[%d].Zm.muld[%d], pMenuS[%d].Zm.divd[%d]", k.st.win_no, d,
                                                         z.muld, d, z.divd));
        // The logged percentage is muld / divd * 200, so a 1/2 entry logs as 100%.
        work_log(k, "qel\\work\\Bai.txt", common::fmt_sj("■win_no[%02d]:   設定値 %3.0f%%(%d/%d)", k.st.win_no,
                                                         static_cast<double>(z.muld) / z.divd * 200, z.muld, z.divd));
    }
    // The recompute flag is set before bai_merge and setNewWindow run with the new ratio.
    zm.recompute = 1;
    bai_merge(k);
    setNewWindow(k, 0, 0, 0, 0, 0, 0);
    fep_point_set(k, 1);
    fflush_crt(k, 1);
}

// Flags past_now[1..8] plus button 3000, which is shown while any flag is 1. d 0 sets flags 1..8;
// d 9 zeroes the whole array; any other d flips one flag. Example: all flags 0, d 3 sets f[3] and
// shows the button; d 3 again clears it and, with no flag left at 1, hides it.
void past_now(Kvgp2& k, int d) {
    auto& f = k.pp.past_now;
    if (d == 0) {
        for (int i = 1; i <= 8; ++i) f[static_cast<std::size_t>(i)] = 1;
        ops(k).show_button(3000, true);
        return;
    }
    if (d == 9) {
        f.fill(0);
        ops(k).show_button(3000, false);
        return;
    }
    uint8_t& v = f[static_cast<std::size_t>(d)];
    v = v ? 0 : 1;
    if (v) ops(k).show_button(3000, true);
    if (std::none_of(f.begin(), f.end(), [](uint8_t b) { return b == 1; })) ops(k).show_button(3000, false);
}

// Stores the held field text in the ten-slot ring numbers at next_number. Text already in the ring
// returns before the slot advances. Empty, all-space or over-20-character text is not stored, yet
// the slot still advances.
void copy_number(Kvgp2& k) {
    log(k, "数値枠内登録がされた\n", 2);
    PopupState& p = k.pp;
    // The wrap happens at the start of the next call: after storing at slot 9, next_number rests
    // at 10 until then.
    if (p.next_number > 9) p.next_number = 0;
    const std::string& t = k.in.held_text;
    if (std::find(p.numbers.begin(), p.numbers.end(), t) != p.numbers.end()) return;
    if (!t.empty() && t.size() <= 20 && t.find_first_not_of(' ') != std::string::npos)
        p.numbers[static_cast<std::size_t>(p.next_number)] = t;
    ++p.next_number;
}

}  // namespace

// Builds and shows a fresh settings popup on each call. Zoom items carry their pMenuS index as id,
// which menu_command treats as a zoom choice while it is at most 40. The list stops at the first
// entry with muld 500 or divd 0. The entry whose ratio equals the current step's ratio in bairb is
// checked. Registration items get ids 1000..1005 and the two information items 1050 and 1051.
void MySettingPopup(Kvgp2& k, LPARAM lp) {
    WriteFuncList(k, "MySettingPopup\n");
    const uint32_t zoom = ui::create_popup_menu(), reg = ui::create_popup_menu(), main = ui::create_popup_menu();
    const Ratio cur = k.zm.bairb[static_cast<std::size_t>(std::clamp<int>(k.zm.bai_no, 0, ZOOM_STEPS - 1))];
    for (int i = 0; i < ZOOM_LIST; ++i) {
        const ZoomLabel& z = k.pMenuS[static_cast<std::size_t>(i)];
        if (z.muld == 500 || z.divd == 0) break;
        const bool on = z.muld == cur.muld && z.divd == cur.divd;
        ui::append_menu(zoom, ui::MF_STRING | (on ? ui::MF_CHECKED : 0), static_cast<uintptr_t>(i), z.label);
    }
    const char* regs[] = {"表示倍率の登録", "ｳｨﾝﾄﾞｳｻｲｽﾞの登録", "ｳｨﾝﾄﾞｳ位置の登録", "ｽｸﾛｰﾙ位置の登録", "１ｳｨﾝﾄﾞｳ全登録",
                          "３ｳｨﾝﾄﾞｳ統一登録"};
    for (int i = 0; i < 6; ++i) ui::append_menu(reg, ui::MF_STRING, static_cast<uintptr_t>(1000 + i), sj(regs[i]));
    ui::append_menu(main, ui::MF_POPUP, reg, sj("帳票登録ﾒﾆｭｰ"));
    ui::append_menu(main, ui::MF_POPUP, zoom, sj("倍率変更ﾒﾆｭｰ"));
    ui::append_menu(main, ui::MF_STRING, 1050, sj("ｳｨﾝﾄﾞｳ情報(File)"));
    ui::append_menu(main, ui::MF_STRING, 1051, sj("ｳｨﾝﾄﾞｳ情報(Now)"));
    show_at(k, main, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), ui::TPM_LEFTALIGN | ui::TPM_TOPALIGN);
    ui::destroy_menu(main);  // with its two submenus
}

// Builds pMenu and keeps its handles in PopupState until DestroyPopups. It holds the group
// submenus, the other form windows (ids 400+w), the system menu (100), host list 0 (ids 200+i) and
// close all (800).
void MakePopup(Kvgp2& k) {
    WriteFuncList(k, "MakePopup\n");
    PopupState& p = k.pp;
    const FormTables& ft = k.ft;
    p.pMenu = ui::create_popup_menu();
    p.pMenu1 = ui::create_popup_menu();
    for (auto& m : p.pSMenuA) m = ui::create_popup_menu();
    ReadWindowInfo(k);
    // At most five groups are listed, one per pSMenuA submenu: pu_groups 3 gives groups 1 and 2,
    // and pu_groups 9 gives groups 1..5.
    const int groups = std::min(ft.pu_groups - 1, 5);
    for (int u = 1; u <= groups; ++u) {
        const std::size_t gu = static_cast<std::size_t>(u);
        if (!ft.pMainStr[gu].empty()) {
            // Only groups 1 and 2 get items; groups 3..5 appear as empty submenus under their
            // titles.
            if (u == 1 || u == 2) {
                for (int i = 0; i < kListItems; ++i) {
                    const std::string& t = ft.pSubStr[gu][static_cast<std::size_t>(i)];
                    if (t.empty()) continue;
                    // pu_marked_sub counts from 1, hence i + 1: the checked item is the one the
                    // marker points at.
                    const bool marked = ft.pu_marked_main == u && ft.pu_marked_sub == i + 1;
                    ui::append_menu(p.pSMenuA[gu - 1], ui::MF_STRING | (marked ? ui::MF_CHECKED : 0),
                                    static_cast<uintptr_t>((u == 1 ? 300 : 1100) + i), t);
                }
            }
            ui::append_menu(p.pMenu, ui::MF_POPUP, p.pSMenuA[gu - 1], ft.pMainStr[gu]);
        }
        // The separator is added for every group number, even one whose title is empty.
        ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    }
    // The other form windows of the group, by the window-state table.
    const int me = k.st.win_no;
    // rec returns this default record for any number outside the table, so following a parent's
    // pwNo never reads past wstate.
    const WState empty;
    auto rec = [&](int n) -> const WState& {
        return n >= 0 && n < static_cast<int>(WSTATE_RECORDS) ? k.wstate[static_cast<std::size_t>(n)] : empty;
    };
    const WState& o = rec(me);
    std::vector<int> cand;
    // Myself and windows with no handle in hwnd_all are skipped. A level 1 window is taken if it
    // shares my parent (me level 1), my parent's parent (me level 2), or always (any other level
    // of mine). A level 2 window is taken if it is my sibling with a different hw (me level 2),
    // otherwise if it is my child.
    for (int w = 0; w < static_cast<int>(WSTATE_RECORDS) && w < WIN_TABLE_SIZE; ++w) {
        if (w == me || k.bp.hwnd_all[static_cast<std::size_t>(w)] == 0) continue;
        const WState& r = rec(w);
        bool take = false;
        if (r.level == 1) {
            if (o.level == 1) take = r.pwNo == o.pwNo;
            else if (o.level == 2) take = r.pwNo == rec(o.pwNo).pwNo;
            else take = true;
        } else if (r.level == 2) {
            if (o.level == 2) take = r.hw != o.hw && r.pwNo == o.pwNo;
            else take = r.pwNo == me;
        }
        if (take) cand.push_back(w);
    }
    if (cand.empty()) {
        ui::append_menu(p.pMenu, ui::MF_STRING | ui::MF_GRAYED, 0, sj("(他帳票無し)"));
    } else {
        // listed stops a window from appearing twice, since one candidate can satisfy both loops
        // below.
        std::set<int> listed;
        auto item = [&](int w) {
            if (!listed.insert(w).second) return;
            ui::append_menu(p.pMenu, ui::MF_STRING, static_cast<uintptr_t>(w + 400), rec(w).title);
        };
        // Order of the list: my own children first, then each level 1 window directly followed by
        // the candidates whose parent it is.
        for (int w : cand)
            if (rec(w).level == 2 && rec(w).pwNo == me) item(w);
        for (int w : cand) {
            if (rec(w).level != 1) continue;
            item(w);
            for (int c : cand)
                if (rec(c).pwNo == w) item(c);
        }
    }
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    ui::append_menu(p.pMenu, ui::MF_STRING, 100, sj("システムメニュー"));
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    // Host list 0 gets its submenu and separator only when its title is not empty.
    if (!ft.pMainStr[0].empty()) {
        for (int i = 0; i < kListItems; ++i) {
            const std::string& t = ft.pSubStr[0][static_cast<std::size_t>(i)];
            if (!t.empty()) ui::append_menu(p.pMenu1, ui::MF_STRING, static_cast<uintptr_t>(200 + i), t);
        }
        ui::append_menu(p.pMenu, ui::MF_POPUP, p.pMenu1, ft.pMainStr[0]);
        ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    }
    ui::append_menu(p.pMenu, ui::MF_STRING, 800, sj("全帳票終了処理"));
}

// Builds the value popup: 998 copies the field's number, 900+i types held number i, and 999 clears
// the field.
void MakeValuePopup(Kvgp2& k) {
    WriteFuncList(k, "MakeValuePopup\n");
    PopupState& p = k.pp;
    p.pMenu = ui::create_popup_menu();
    ui::append_menu(p.pMenu, ui::MF_STRING, 998, sj("数値のコピー"));
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    for (int i = 0; i < HELD_NUMBERS; ++i) {
        const std::string& n = p.numbers[static_cast<std::size_t>(i)];
        if (n.empty()) continue;
        char buf[64];
        // %20s pads on the left, so the held numbers line up on the right; copy_number keeps each
        // at 20 characters or fewer, within buf.
        std::snprintf(buf, sizeof buf, "%20s", n.c_str());
        ui::append_menu(p.pMenu, ui::MF_STRING, static_cast<uintptr_t>(900 + i), buf);
    }
    if (!p.numbers[0].empty()) ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    ui::append_menu(p.pMenu, ui::MF_STRING, 999, sj("数値のクリア"));
}

// Rereads the string file on each call, then builds the string popup. Items 500+i type line i and
// 600+i delete it. 594 and 595 sort, 599 registers the field text, and 596..598 paste, copy and
// erase.
void MakeStringPopup(Kvgp2& k) {
    WriteFuncList(k, "MakeStringPopup\n");
    PopupState& p = k.pp;
    ReadStrFile(k);
    const auto& lines = k.uf.strings;  // the field kind's string list
    p.pMenu = ui::create_popup_menu();
    p.pMenu1 = ui::create_popup_menu();
    p.pMenu2 = ui::create_popup_menu();
    ui::append_menu(p.pMenu1, ui::MF_STRING, 595, sj("昇順"));
    ui::append_menu(p.pMenu1, ui::MF_STRING, 594, sj("降順"));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty()) ui::append_menu(p.pMenu2, ui::MF_STRING, 600 + i, lines[i]);
    // The "(No List)" placeholder depends only on the first line being empty or absent.
    if (lines.empty() || lines[0].empty()) ui::append_menu(p.pMenu2, ui::MF_STRING | ui::MF_GRAYED, 0, "(No List)");
    ui::append_menu(p.pMenu, ui::MF_STRING, 599, sj("選択リストへ登録"));
    ui::append_menu(p.pMenu, ui::MF_POPUP, p.pMenu1, sj("選択リストをソート"));
    ui::append_menu(p.pMenu, ui::MF_POPUP, p.pMenu2, sj("選択リストから削除"));
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty()) ui::append_menu(p.pMenu, ui::MF_STRING, 500 + i, lines[i]);
    if (lines.empty() || lines[0].empty()) ui::append_menu(p.pMenu, ui::MF_STRING | ui::MF_GRAYED, 1, "(No List)");
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    ui::append_menu(p.pMenu, ui::MF_STRING, 597, sj("コピー"));
    ui::append_menu(p.pMenu, ui::MF_STRING, 596, sj("貼り付け"));
    ui::append_menu(p.pMenu, ui::MF_SEPARATOR, 0);
    ui::append_menu(p.pMenu, ui::MF_STRING, 598, sj("ｶｰｿﾙ位置以降消去"));
}

void MakeSelectPopup(Kvgp2& k) {
    WriteFuncList(k, "MakeSelectPopup\n");
    PopupState& p = k.pp;
    const SelectList& sl = k.ft.select;
    p.pMenu = ui::create_popup_menu();
    // Placements 5 and 6 make owner-drawn items that carry their index i as item data; other
    // placements make plain string items.
    const bool owner_drawn = sl.placement == 5 || sl.placement == 6;
    // count is clamped to 0..SELECT_ITEMS, so a negative count gives the placeholder and a large
    // one no overrun.
    const int n = std::clamp(sl.count, 0, SELECT_ITEMS);
    for (int i = 0; i < n; ++i)
        ui::append_menu(p.pMenu, owner_drawn ? ui::MF_OWNERDRAW : ui::MF_STRING, static_cast<uintptr_t>(4000 + i),
                        sl.items[static_cast<std::size_t>(i)], static_cast<uintptr_t>(i));
    if (n == 0) ui::append_menu(p.pMenu, ui::MF_STRING | ui::MF_GRAYED, 1, "(No List)");
}

void ShowPopup(Kvgp2& k, LPARAM lp) {
    show_at(k, k.pp.pMenu, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), ui::TPM_LEFTALIGN | ui::TPM_TOPALIGN);
}

void FieldPopup(Kvgp2& k) {
    const int kind = k.in.input_kind;
    if (kind != 0 && kind != 1 && kind != 5) return;
    if (kind == 0) MakeStringPopup(k);
    else if (kind == 1) MakeValuePopup(k);
    else MakePopup(k);
    // At the field's lower left corner (the form's top left without a field).
    const RECT r = k.in.win_state != 0 ? frame_screen_rect(k) : RECT{};
    ShowPopup(k, MAKELPARAM(r.left, r.bottom));
    // Only the other-forms popup (kind 5) created the group submenus, so only then are they
    // destroyed too.
    DestroyPopups(k, kind == 5);
}

void ShowPopupScreen(Kvgp2& k, int x, int y, int bottom) {
    show_at(k, k.pp.pMenu, x, y, ui::TPM_LEFTALIGN | (bottom ? ui::TPM_BOTTOMALIGN : ui::TPM_TOPALIGN));
}

// destroy skips and zeroes each handle, so a menu that was never made, or was already destroyed,
// is passed over.
void DestroyPopups(Kvgp2& k, bool groups) {
    PopupState& p = k.pp;
    destroy(p.pMenu);
    destroy(p.pMenu1);
    destroy(p.pMenu2);
    if (groups)
        for (auto& m : p.pSMenuA) destroy(m);
}

// Lists host list 0 as ids 700+i, plus 799 to clear the button. (left, bottom) goes to track_popup
// without client-to-screen mapping.
void CallButtonSet(Kvgp2& k, int left, int, int, int bottom) {
    WriteFuncList(k, "CallButtonSet\n");
    const uint32_t m = ui::create_popup_menu();
    for (int i = 0; i < kListItems; ++i) {
        const std::string& t = k.ft.pSubStr[0][static_cast<std::size_t>(i)];
        if (!t.empty()) ui::append_menu(m, ui::MF_STRING, static_cast<uintptr_t>(700 + i), t);
    }
    ui::append_menu(m, ui::MF_STRING, 799, sj("（削除）"));
    ops(k).track_popup(m, ui::TPM_LEFTALIGN | ui::TPM_TOPALIGN, left, bottom, k.st.schwnd);
    ui::destroy_menu(m);
}

// Example: with the list "A", "B", "" and on, text "B" gives 2 and "C" gives -1 at the empty third
// entry.
int32_t FindSubStr(const Kvgp2& k, std::string_view text, int list) {
    if (list < 0 || list >= POPUP_GROUPS) return -1;
    const auto& g = k.ft.pSubStr[static_cast<std::size_t>(list)];
    for (int i = 0; i < POPUP_ITEMS; ++i) {
        const std::string& e = g[static_cast<std::size_t>(i)];
        if (e.empty()) return -1;
        if (e == text) return i + 1;
    }
    return -1;
}

// Sends call button j's form to the frame, if the button is in use and has text. lParam is
// recomputed from the text on each call. A text not found in list 0 leaves lParam below 1, logs
// the caption and sends nothing.
void child_window_call(Kvgp2& k, int j) {
    log(k, "子window呼出処理\n", 2);
    if (j < 0 || j >= CALL_BUTTONS) return;
    CallButton& b = k.uf.SetButton[static_cast<std::size_t>(j)];
    if (b.used != 1) return;
    log(k, "...子Window呼出ボタンに、呼び出すWindowがセットされている\n", 2);
    if (b.text.empty()) return;
    log(k, "....子Window呼出ボタンに、ボタンキャプションがセットされている\n", 2);
    b.lParam = FindSubStr(k, b.text, 0);
    if (b.lParam < 1) {
        WriteErrorLog(k, common::fmt_sj("【呼出帳票キャプション(%s)が帳票リストにありません】\n", b.text.c_str()), 2);
        return;
    }
    const std::string& entry = k.ft.pSubStr[0][static_cast<std::size_t>(b.lParam - 1)];
    log(k, ".....子Window呼出ボタンに、存在する帳票がセットされている\n", 2);
    WriteErrorLog(k, common::fmt_sj("【呼出帳票キャプション(%s)==ボタンキャプション(%s)】", b.text.c_str(), entry.c_str()), 2);
    WriteErrorLog(k, common::fmt_sj("↑SetButton[%d].text!=pSubStr[0][SetButton[%d].lParam(%d)-1]↑", j, j, b.lParam), 2);
    bool selection = false;
    // The match against SpButton only picks which log line is written; the call itself is the same
    // either way.
    for (const std::string& sp : k.uf.SpButton) {
        if (sp.empty()) continue;
        WriteErrorLog(k, common::fmt_sj("......【%s】==【%s】を比較しています。\n", b.text.c_str(), sp.c_str()), 2);
        if (sp == b.text) selection = true;
    }
    // A selection screen and a child window are called the same way (the two-screen
    // layout does not exist here).
    log(k, selection ? "選択画面ﾎﾞﾀﾝが押されました。W画面にはなりません\n" : "子ｳｨﾝﾄﾞｳ呼出ﾎﾞﾀﾝが押されました\n", 2);
    // The wParam is win_no offset by 0x5B00, the same offset menu_command sends for list 0 items
    // 200..259; lists 1 and 2 use 0x5C00 and 0x5D00.
    b.code = k.st.win_no + 0x5B00;
    log(k, "【ＧＰに呼び出す子ｳｨﾝﾄﾞｳ情報を送信しました】\n", 2);
    send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(b.code), b.lParam);
}

void CallSystemMenu(Kvgp2& k) {
    WriteFuncList(k, "CallSystemMenu\n");
    send_frame(k, common::WM__POPUP, 1, k.st.win_no);
    ops(k).show_host_menu(k.st.schwnd);
}

// Decodes a chosen id by value and range. An id up to 40 is a zoom list index from MySettingPopup.
// Other ranges map back to the ids the popups above assigned, each item's index recovered by
// subtracting its base.
void menu_command(Kvgp2& k, unsigned id) {
    const int d = static_cast<int>(id);
    PopupState& p = k.pp;
    if (d <= 40) {
        zoom_from_list(k, d);
    } else if (id == 1051) {
        log(k, "ｳｨﾝﾄﾞｳ情報表示がされた（表示内容）\n", 2);
        printWindowInfoN(k);
    } else if (id == 1050) {
        log(k, "ｳｨﾝﾄﾞｳ情報表示がされた（ﾌｧｲﾙ内容）\n", 2);
        printWindowInfoF(k);
    } else if (id == 799) {
        log(k, "子ｳｨﾝﾄﾞｳ呼出リスト削除がされた\n", 2);
        // button_set minus 5 is the call button index; any value outside 0..CALL_BUTTONS-1 returns
        // without a change.
        const int j = p.button_set - 5;
        if (j < 0 || j >= CALL_BUTTONS) return;
        k.uf.SetButton[static_cast<std::size_t>(j)] = CallButton{};
        ops(k).set_button_text(2000 + j, "");
        WriteButtonSet(k);
    } else if (id >= 700 && id <= 759) {
        log(k, "子ｳｨﾝﾄﾞｳ呼出リストが呼ばれた\n", 2);
        const int j = p.button_set - 5;
        if (j < 0 || j >= CALL_BUTTONS) return;
        CallButton& b = k.uf.SetButton[static_cast<std::size_t>(j)];
        b.used = 1;
        // The stored lParam is the 1-based list position FindSubStr would return, and the text is
        // cut to 19 characters by fit.
        b.lParam = d - 700 + 1;
        b.code = k.st.win_no + 0x5B00;
        b.text = fit(k.ft.pSubStr[0][static_cast<std::size_t>(d - 700)], 19);
        ops(k).set_button_text(2000 + j, b.text);
        WriteButtonSet(k);
    } else if (id >= 200 && id <= 259) {
        log(k, "子ｳｨﾝﾄﾞｳ呼出がされた\n", 2);
        log(k, "【ＧＰに呼び出す子ｳｨﾝﾄﾞｳ情報を送信しました】\n", 2);
        send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(k.st.win_no + 0x5B00), d - 200 + 1);
    } else if (id >= 400 && id <= 499) {
        const int w = d - 400;
        if (w < WIN_TABLE_SIZE && k.bp.hwnd_all[static_cast<std::size_t>(w)] != 0)
            CallForegroundWindow(k, static_cast<HWND>(k.bp.hwnd_all[static_cast<std::size_t>(w)]));
    } else if (id >= 3000 && id <= 3009) {
        past_now(k, d - 3000);
    } else if (id >= 300 && id <= 359) {
        log(k, "FIRST LISTからｳｨﾝﾄﾞｳ呼出がされた\n", 2);
        log(k, "【ＧＰに呼び出す帳票の情報を送信します】\n", 2);
        WriteErrorLog(k, common::fmt_sj("【呼出情報:tmpbuf.f_hwnd=%d, wParam=%d, lParam=%d, wno=%d】\n", static_cast<int>(k.st.f_hwnd),
                                        k.st.win_no + 0x5C00, d - 300 + 1, k.st.win_no),
                      2);
        send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(k.st.win_no + 0x5C00), d - 300 + 1);
        log(k, "【ＧＰに呼び出す帳票の情報を送信しました】\n", 2);
    } else if (id >= 1100 && id <= 1159) {
        log(k, "SECOND LISTからｳｨﾝﾄﾞｳ呼出がされた\n", 2);
        log(k, "【ＧＰに呼び出す帳票の情報を送信しました】\n", 2);
        send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(k.st.win_no + 0x5D00), d - 1100 + 1);
    } else if (id >= 4000 && id <= 4099) {
        log(k, "SELECT LISTの何かが選択された\n", 2);
        k.in.select_mode = 0;
        // The item number is typed as digits and then Enter: id 4011 gives 12, sent as '1', '2',
        // 13.
        for (char c : std::to_string(d - 4000 + 1)) key_send(k, static_cast<uint8_t>(c));
        key_send(k, 13);
    } else if (id >= 900 && id <= 909) {
        log(k, "数値枠内一括入力がされた\n", 2);
        end_key(k);
        // Spaces and commas are dropped while typing, so a held " 1,234" is entered as 1234.
        for (char c : p.numbers[static_cast<std::size_t>(d - 900)])
            if (c != ' ' && c != ',') key_send(k, static_cast<uint8_t>(c));
    } else if (id == 998) {
        copy_number(k);
    } else if (id == 599) {
        log(k, "文字枠内一括ﾘｽﾄ登録がされた\n", 2);
        // Registration and sorting run only while string_count is below STRING_LINES_READ.
        if (k.uf.string_count < STRING_LINES_READ) WriteStringFile(k, 0);
    } else if (id == 595 || id == 594) {
        log(k, id == 595 ? "文字枠内昇順ソートがされた\n" : "文字枠内降順ソートがされた\n", 2);
        if (k.uf.string_count < STRING_LINES_READ) AllStringSort(k, id == 594 ? 1 : 0);
    } else if (id >= 500 && id <= 593) {
        log(k, "文字枠内一括入力がされた\n", 2);
        // An index at or past STRING_LIST is ignored before the field is erased.
        if (d - 500 >= STRING_LIST) return;
        end_key(k);
        for (char c : k.uf.strings[static_cast<std::size_t>(d - 500)]) keychar(k, static_cast<uint8_t>(c));
    } else if (id >= 600 && id <= 699) {
        log(k, "文字枠内一括入力リスト削除がされた\n", 2);
        if (d - 600 < STRING_LIST) DelStringFile(k, d - 600);
    } else if (id == 999 || id == 598) {
        end_key(k);
    } else if (id == 597) {
        // The held text is trimmed and cut to 99 characters by fit before it becomes the paste
        // text for 596.
        std::string t = k.in.held_text;
        buffTrimStr(t);
        p.copy = fit(t, 99);
    } else if (id == 596) {
        end_key(k);
        for (char c : p.copy) keychar(k, static_cast<uint8_t>(c));
    } else if (id == 800) {
        WriteErrorLog(k, sj("全帳票終了処理が選択されました\n"), 0);
        AllListClose(k);
        AllListClose(k);
        const int me = k.st.win_no;
        // Window number 0 is never closed here, and WM_CLOSE goes only to a handle known_window
        // accepts.
        if (me > 0 && me < static_cast<int>(WSTATE_RECORDS)) {
            const uint32_t hw = k.wstate[static_cast<std::size_t>(me)].hw;
            if (hw != 0 && known_window(k, hw)) ops(k).send(hw, WM_CLOSE, 0, 0);
        }
    } else if (id == 100) {
        CallSystemMenu(k);
    } else if (id >= 6000 && id <= 6180) {
        // Ids 6000..6180 go to the frame as WM__MENUCMD with 6000 taken off, so 6000 arrives as 0.
        send_frame(k, common::WM__MENUCMD, static_cast<WPARAM>(d - 6000), 0);
    }
}

}  // namespace kvgp2
