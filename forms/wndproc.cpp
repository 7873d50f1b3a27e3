// The window procedure of the form window's three windows and the program start.
#include "forms/wndproc.h"

#include <cstdio>

#include "common/core/strfmt.h"
#include "common/program_starts.h"
#include "common/text_helpers.h"
#include "forms/application.h"
#include "forms/bytepath.h"
#include "forms/copies.h"
#include "forms/efile.h"
#include "forms/formcmd.h"
#include "forms/keys.h"
#include "forms/kvgp2.h"
#include "forms/mouse.h"
#include "forms/msgs.h"
#include "forms/popups.h"
#include "forms/paint.h"
#include "forms/settings.h"
#include "forms/testmenu.h"
#include "forms/startup.h"
#include "forms/userfiles.h"
#include "forms/winops.h"
#include "forms/winstate.h"
#include "forms/zoom.h"
#include "plat/base/clock/clock.h"
#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/controls.h"
#include "plat/ui/menu.h"
#include "plat/ui/msgbox.h"
#include "plat/win/waits.h"
#include "plat/win/window_object.h"

namespace kvgp2 {

using namespace plat::win;

namespace {

// A shorthand for WriteErrorLog: the literal is passed through sj first, and the level is handed
// on unchanged.
void log(Kvgp2& k, const char* utf8, int level) { WriteErrorLog(k, sj(utf8), level); }

// Moves the form to zoom step L. The own record is first stored as "Show" through SetWindowInfo,
// which does nothing while FileNo is 0 or less. Then the ratio muld/divd is taken from bairb[L],
// the geometry, window and input point are rebuilt, and the screen position is set again only
// while nu_state is 0. L is not checked here. Callers keep it inside bairb by testing step_ok, or
// by stepping down only from bai_no > 0.
void zoom_apply(Kvgp2& k, int L) {
    SetWindowInfo(k, "Show");
    Zoom& z = k.zm;
    z.bai_no = static_cast<int16_t>(L);
    z.muld = z.bairb[static_cast<std::size_t>(L)].muld;
    z.divd = z.bairb[static_cast<std::size_t>(L)].divd;
    z.recompute = 1;
    bai_merge(k);
    setNewWindow(k, 0, 0, 0, 0, 0, 0);
    fep_point_set(k, 1);
    if (k.in.nu_state == 0) {
        RECT r = frame_screen_rect_raw(k);
        SetScreenPosotion(k, r.left, r.top, r.right, r.bottom);
    }
    fflush_crt(k, 1);
}

// Stores the ratio of `step` as the old ratio. The zoom buttons call this before zoom_apply. For
// the buttons 1700 and 1701 this is the step being left: at bai_no 3, pressing 1701 stores
// bairb[3] and then moves to step 4. For 1500 (from step 0 or less), 1501 and 1600 to 1602 it is
// the step being entered.
void set_old(Kvgp2& k, int step) {
    const Ratio& r = k.zm.bairb[static_cast<std::size_t>(step)];
    k.zm.old_muld = r.muld;
    k.zm.old_divd = r.divd;
}

// Called from form_wndproc for every WM_ACTIVATE of any of the three windows. main_proc calls it
// again when the main window becomes active, so that activation is logged twice.
void activation_line(Kvgp2& k) {
    WriteErrorLog(k, common::fmt_sj("ＡＣＴＩＶＥになりました : WM_ACTIVATE: hwnd(%d) : FileNo(%d)\n", static_cast<int>(k.st.sitahwnd),
                                    k.ft.FileNo),
                  2);
}

// Paints the main window light grey. While debug_count is above 0, a banner is drawn 45 pixels
// above the bottom of the update area, prefixed with the handle in brackets when debug bit 256 is
// set. The banner font is made, selected and deleted within each paint.
void main_paint(Kvgp2& k, HWND hwnd) {
    using namespace plat::gdi;
    PAINTSTRUCT ps;
    HDC dc = begin_paint(hwnd, &ps);
    if (!dc) return;
    fill_rect(dc, &ps.rcPaint, static_cast<HBRUSH>(get_stock_object(LTGRAY_BRUSH)));
    if (k.set.debug_count > 0) {
        HFONT f = create_font(20, 20, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH, k.st.font1);
        HFONT old = select_object(dc, f);
        set_bk_color(dc, 0x0000FF);
        set_text_color(dc, 0xFFFFFF);
        std::string text = sj("デバッグモードで実行されています");
        if (k.set.debug & 256) text = '[' + std::to_string(k.st.sitahwnd) + ']' + text;
        common::wTextOut(dc, 0, ps.rcPaint.bottom - 45, text, 0, common::kTextOutBytes);
        select_object(dc, old);
        delete_object(f);
    }
    end_paint(hwnd, &ps);
}

// The first paint of the drawing window gives the buttons their fonts and texts: the
// special buttons, the zoom step buttons, the zoom buttons, the call buttons (with their
// registered texts) and the "▼" buttons of their lists. The fifth pair is never shown.
void first_paint_buttons(Kvgp2& k) {
    using namespace plat::gdi;
    // Each font slot is replaced, deleting the previous font. The last slot is taller and narrower
    // (14 by 4) than the others (12 by 6). Slots 0 to 4 go to the special buttons, the buttons
    // 1700 to 1702, the buttons 1600 to 1602, the call buttons and their "▼" buttons, in that
    // order.
    log(k, "【WM_PAINT:schwnd:ボタン描画】\n", 3);
    for (std::size_t i = 0; i < k.st.hfont.size(); ++i) {
        if (k.st.hfont[i]) delete_object(static_cast<HFONT>(k.st.hfont[i]));
        const bool last = i == k.st.hfont.size() - 1;
        k.st.hfont[i] = create_font(last ? 14 : 12, last ? 4 : 6, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0,
                                    sj("標準ゴシック"));
    }
    // A button whose creation failed has no entry in `buttons` and is skipped. WM_SETFONT is sent
    // with redraw 1.
    auto set_font = [&](int id, std::size_t font) {
        auto it = k.st.buttons.find(id);
        if (it != k.st.buttons.end())
            send_message(it->second, WM_SETFONT, reinterpret_cast<WPARAM>(k.st.hfont[font]), 1);
    };
    for (int i = 0; i < 20; ++i) set_font(1000 + i, 0);
    for (int j = 0; j < 3; ++j) set_font(1700 + j, 1);
    for (int j = 0; j < 3; ++j) set_font(1600 + j, 2);
    // Only ids 2000 to 2003 get a font and a registered text, and likewise only 2005 to 2008
    // below. This is the "fifth pair" left as created.
    for (int j = 0; j < 4; ++j) {
        set_font(2000 + j, 3);
        ops(k).set_button_text(2000 + j, k.uf.SetButton[static_cast<std::size_t>(j)].text);
    }
    for (int j = 0; j < 4; ++j) set_font(2005 + j, 4);
    // In order for 1600, 1601 and 1602. button_command turns 1600+s into zoom step s, so the
    // labels follow steps 0, 1 and 2.
    const char* zoom_texts[3] = {"拡大表示", "標準表示", "縮小表示"};
    for (int j = 0; j < 3; ++j) ops(k).set_button_text(1600 + j, sj(zoom_texts[j]));
    for (int j = 0; j < 4; ++j) ops(k).set_button_text(2005 + j, sj("▼"));
}

// The background is filled with palette[0] only when the paint asks for erasing. The brush is
// deleted before scpaint_2 draws the form inside the update rectangle.
void draw_paint(Kvgp2& k, HWND hwnd) {
    using namespace plat::gdi;
    PAINTSTRUCT ps;
    HDC dc = begin_paint(hwnd, &ps);
    if (!dc) return;
    HBRUSH b = create_solid_brush(k.st.palette[0]);
    if (ps.fErase) fill_rect(dc, &ps.rcPaint, b);
    delete_object(b);
    scpaint_2(k, dc, ps.rcPaint);
    end_paint(hwnd, &ps);
}

// Paints the small child window newhwnd. The background is palette[20] while curpos is below 2000
// and palette[21] from 2000 on. held_text is drawn at the origin in palette[22] over the same
// background colour.
void frame_window_paint(Kvgp2& k, HWND hwnd) {
    using namespace plat::gdi;
    PAINTSTRUCT ps;
    HDC dc = begin_paint(hwnd, &ps);
    if (!dc) return;
    const uint32_t c = k.st.palette[k.in.curpos < 2000 ? 20 : 21];
    HBRUSH b = create_solid_brush(c);
    fill_rect(dc, &ps.rcPaint, b);
    HFONT f = create_font(16, 8, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH, k.st.font1);
    HFONT old = select_object(dc, f);
    set_bk_color(dc, c);
    set_text_color(dc, k.st.palette[22]);
    common::wTextOut(dc, 0, 0, k.in.held_text, 0, common::kTextOutBytes);
    select_object(dc, old);
    delete_object(f);
    end_paint(hwnd, &ps);
    delete_object(b);
}

// lp carries the client width in its low word and the height in its high word. The size is kept in
// laid_w/laid_h so that main_proc can recognise a restore to the same size. The drawing window
// starts at y 23 and loses 46 pixels of height, plus 25 more under the debug banner. For example,
// hh 500 with debug gives 500-23-23-25 = 429, clamped at 0.
void main_size(Kvgp2& k, LPARAM lp) {
    const int ww = LOWORD(static_cast<uintptr_t>(lp)), hh = HIWORD(static_cast<uintptr_t>(lp));
    k.st.laid_w = ww;
    k.st.laid_h = hh;
    int h2 = hh - 23 - 23 - (k.set.debug_count > 0 ? 25 : 0);
    if (k.set.wm_size == 1) {
        work_log(k, "qel\\wmsize.log", common::fmt_sj("■win_no[%02d]:WM_SIZE:ww(%d),hh(%d),hh2(%d)", k.st.win_no, ww, hh, h2));
        work_log(k, "qel\\wmsize.log", common::fmt_sj("            :SetWindowPos:x(%d),y(%d),w(%d),h(%d)", 0, 23, ww, h2));
    }
    set_window_pos(k.st.schwnd, 0, 0, 23, ww, std::max(0, h2), SWP_NOZORDER);
    for (int i = 0; i < 10; ++i) {
        if (k.set.wm_size == 1)
            work_log(k, "qel\\wmsize.log",
                     common::fmt_sj("■win_no[%02d]:[WM_SIZE(ボタンの位置)]SetWindowPos:x(%d),y(%d),w(%d),h(%d)", k.st.win_no,
                                    i * 70 + 4, hh - 20, 0, 0));
        // The special buttons 1000 to 1009 sit on one row 20 pixels above the bottom, 70 apart
        // from x 4: button 9 sits at x 634. Only their position changes.
        auto it = k.st.buttons.find(1000 + i);
        if (it != k.st.buttons.end()) set_window_pos(it->second, 0, i * 70 + 4, hh - 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // GetWindowRec runs only on the first WM_SIZE of the window.
    if (!k.st.first_size) {
        k.st.first_size = true;
        GetWindowRec(k);
    }
    RECT wr{};
    if (get_window_rect(k.st.sitahwnd, &wr)) geometry_sized(k, wr.right - wr.left, wr.bottom - wr.top);
    RECT r = frame_screen_rect(k);
    SetScreenPosotion(k, r.left, r.top, r.right, r.bottom);
}

// The select list's items are drawn by the window: the list's font, its colours for the
// chosen item, a light grey for the others.
void measure_select_item(Kvgp2& k, plat::ui::MEASUREITEMSTRUCT* mi) {
    using namespace plat::gdi;
    // Item ids 4000 up to 4000+SELECT_ITEMS-1 map to items[id-4000]. Any other id leaves mi
    // untouched.
    if (!mi || mi->itemID < 4000 || mi->itemID >= 4000 + SELECT_ITEMS) return;
    const SelectList& sl = k.ft.select;
    std::string text = sl.items[mi->itemID - 4000];
    HDC dc = get_dc(k.st.schwnd);
    HFONT f = CreateListFont(sl.face, sl.cell_h, sl.cell_w);
    HFONT old = dc ? select_object(dc, f) : nullptr;
    SIZE s{};
    if (dc) {
        get_text_extent_point(dc, text, &s);
        // An empty item is measured as one blank, so its height never becomes 0.
        if (s.cy == 0) get_text_extent_point(dc, " ", &s);
        select_object(dc, old);
        release_dc(k.st.schwnd, dc);
    } else {
        // Without a DC, the size is estimated from the cells: 6 bytes with cell_w 8 give a width
        // of 48, and the height is cell_h.
        s = SIZE{static_cast<int>(text.size()) * sl.cell_w, sl.cell_h};
    }
    delete_object(f);
    mi->itemWidth = static_cast<UINT>(std::max(0, static_cast<int>(s.cx)));
    // `extra` is added to the height. Negative results are clamped to 0 before going into the
    // unsigned fields.
    mi->itemHeight = static_cast<UINT>(std::max(0, static_cast<int>(s.cy) + sl.extra));
}

// Uses the same id range as measure_select_item. The chosen item is filled with sel_back_colour
// and written in sel_text_colour. Any other item gets a grey fill and whatever text colour the DC
// already has. The transparent background mode lets the text sit on the fill.
void draw_select_item(Kvgp2& k, plat::ui::DRAWITEMSTRUCT* di) {
    using namespace plat::gdi;
    if (!di || !di->hDC || di->itemID < 4000 || di->itemID >= 4000 + SELECT_ITEMS) return;
    const SelectList& sl = k.ft.select;
    HDC dc = reinterpret_cast<HDC>(di->hDC);  // the menu's, deleted by the menu
    HFONT f = CreateListFont(sl.face, sl.cell_h, sl.cell_w);
    HFONT old = select_object(dc, f);
    const bool chosen = (di->itemState & plat::ui::ODS_SELECTED) != 0;
    HBRUSH b = create_solid_brush(chosen ? sl.sel_back_colour : 0xC8C8C8);
    if (chosen) {
        set_bk_color(dc, sl.sel_back_colour);
        set_text_color(dc, sl.sel_text_colour);
    }
    fill_rect(dc, &di->rcItem, b);
    set_bk_mode(dc, TRANSPARENT);
    common::wTextOut(dc, di->rcItem.left, di->rcItem.top, sl.items[di->itemID - 4000], 0, common::kTextOutBytes);
    delete_object(b);
    select_object(dc, old);
    delete_object(f);
}

// Handles the drawing window schwnd. Size and scroll cases only fill the locals. Every case that
// breaks out of the switch, including the mouse messages and unhandled ones with all values 0,
// goes through scroll_common before the default procedure.
LRESULT draw_proc(Kvgp2& k, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    int32_t xinc = 0, yinc = 0;
    bool sized = false;
    int cw = 0, ch = 0;
    switch (msg) {
    case WM_PAINT: {
        log(k, "【WM_PAINT:schwnd】\n", 3);
        if (!k.st.hfont[0]) first_paint_buttons(k);
        RECT u{};
        // The update rectangle is read before draw_paint begins painting, so it still shows the
        // area being repainted. The same line is then logged at levels 0 and 3.
        get_update_rect(hwnd, &u);
        const std::string line = common::fmt_sj("WM_PAINT: win_state=%d, rwin(%d,%d,%d,%d) \n", k.in.win_state, u.left, u.top,
                                                u.right, u.bottom);
        WriteErrorLog(k, line, 0);
        log(k, "【WM_PAINT:schwnd:ボタン描画】\n", 3);
        WriteErrorLog(k, line, 3);
        draw_paint(k, hwnd);
        return 0;
    }
    case WM_SIZE:
        sized = true;
        cw = LOWORD(static_cast<uintptr_t>(lp));
        ch = HIWORD(static_cast<uintptr_t>(lp));
        fep_point_set(k, 0);
        break;
    // WM_USER+1 lays the form out again at the current client size, which is read here because lp
    // carries none.
    case WM_USER + 1: {
        sized = true;
        RECT c{};
        get_client_rect(hwnd, &c);
        cw = c.right - c.left;
        ch = c.bottom - c.top;
        fep_point_set(k, 0);
        break;
    }
    case WM_VSCROLL:
        WriteFuncList(k, "WM_VSCROLL\n");
        yinc = vscroll_increment(k, static_cast<uint32_t>(wp));
        setUsx(k, 8, k.zm.bai_no, k.zm.bai_no + 1);
        break;
    case WM_HSCROLL:
        WriteFuncList(k, "WM_HSCROLL\n");
        xinc = hscroll_increment(k, static_cast<uint32_t>(wp));
        setUsx(k, 8, k.zm.bai_no, k.zm.bai_no + 1);
        break;
    case WM_LBUTTONDOWN:
        form_click(k, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp);
        break;
    case WM_LBUTTONDBLCLK:
        SetCenter(k, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));  // a double click centres its point
        break;
    case WM_RBUTTONDOWN:
        form_right_click(k, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp, lp);
        break;
    case WM_MOUSEMOVE:
        form_mouse_move(k, wp, lp);
        break;
    case WM_NCMOUSEMOVE:
        form_nc_mouse_move(k, wp, lp);
        break;
    case WM_LBUTTONUP:
        // When form_button_up takes the release, scroll_common and the default procedure are both
        // skipped.
        if (form_button_up(k)) return 0;
        break;
    case WM_MEASUREITEM:
        measure_select_item(k, reinterpret_cast<plat::ui::MEASUREITEMSTRUCT*>(lp));
        // Owner-drawn select items answer 1 and never reach the default procedure.
        return 1;
    case WM_DRAWITEM:
        draw_select_item(k, reinterpret_cast<plat::ui::DRAWITEMSTRUCT*>(lp));
        return 1;
    case WM_COMMAND: {
        WriteErrorLog(k,
                      common::fmt_sj("【WM_COMMAND(schwnd):tmpbuf.f_hwnd=%d, wParam=%d, lParam=%d, wno=%d】\n",
                                     static_cast<int>(k.st.f_hwnd), static_cast<int>(wp), static_cast<int>(lp), k.st.win_no),
                      1);
        // RegisterGeometry gets the first chance at the low word of wp. Only ids it declines go to
        // menu_command, with the same 16 bits.
        if (!RegisterGeometry(k, LOWORD(wp))) menu_command(k, static_cast<unsigned>(wp & 0xFFFF));
        return 0;
    }
    default:
        break;
    }
    scroll_common(k, sized, cw, ch, xinc, yinc);
    // A vertical scroll returns 0 after scroll_common. A horizontal one still goes on to the
    // default procedure.
    if (msg == WM_VSCROLL) return 0;
    return def_window_proc(hwnd, msg, wp, lp);
}

// Handles the main window sitahwnd after form_wndproc's shared handling.
LRESULT main_proc(Kvgp2& k, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_DESTROY:
    case common::WM__EXIT:
        // end_of_window guards itself with `ending`, so WM__EXIT followed by WM_DESTROY runs the
        // clean-up once.
        end_of_window(k);
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_SIZE:
        // Minimised, the window shows nothing: its drawing window keeps its size and the
        // form its scroll (a drawing window of no size would have the input frame scrolled
        // "into view", and the form would come back moved). Restored at the size it had,
        // it shows the form as the user left it.
        if (wp == SIZE_MINIMIZED) {
            k.st.minimised = true;
        } else {
            // For example, laid out at 800 by 600, minimised, then restored at 800 by 600, the
            // layout is skipped. Restored at 1024 by 768, main_size runs. Any size change while
            // not minimised always lays out again.
            const bool same = LOWORD(static_cast<uintptr_t>(lp)) == k.st.laid_w && HIWORD(static_cast<uintptr_t>(lp)) == k.st.laid_h;
            if (!(k.st.minimised && same)) main_size(k, lp);
            k.st.minimised = false;
        }
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_MOVE: {
        RECT wr{};
        // The outer window rectangle is used, not the client position carried in lp.
        if (get_window_rect(hwnd, &wr)) geometry_moved(k, wr.left, wr.top);
        return def_window_proc(hwnd, msg, wp, lp);
    }
    case WM_PAINT:
        log(k, "【WM_PAINT:sitahwnd】\n", 3);
        main_paint(k, hwnd);
        return 0;
    case WM_CLOSE:
        // The close button does not end the window itself. It keys in keys[0].text byte by byte,
        // up to its first NUL or KEY_TEXT_SIZE bytes, and returns 0 without the default procedure.
        for (int i = 0; i < KEY_TEXT_SIZE && k.bp.keys[0].text[i]; ++i)
            key_send(k, static_cast<uint8_t>(k.bp.keys[0].text[i]));
        if (k.set.logdebug == 5)
            work_log(k, "qel\\work\\X_CLOSE.txt", common::fmt_sj("■win_no[%02d]: WM_CLOSE GET : この上の行が送ったキー", k.st.win_no));
        log(k, "Ｘﾎﾞﾀﾝ処理が入りました\n", 0);
        return 0;
    case WM_COPYDATA: {
        const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        // A null lpData is passed on with size 0, so OnCopyData never gets a size without data.
        if (cd) OnCopyData(k, cd->dwData, static_cast<const uint8_t*>(cd->lpData), cd->lpData ? cd->cbData : 0);
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
        main_mouse_move(k);
        // The frame, when there is one, gets the same wp and lp as WM__CHILD_MOUSEMOVE.
        if (k.st.f_hwnd) send_message(k.st.f_hwnd, common::WM__CHILD_MOUSEMOVE, wp, lp);
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_SYSCOMMAND:
        // Maximising is swallowed whenever CheckWindowSize says so.
        if (wp == SC_MAXIMIZE && CheckWindowSize(k)) return 0;
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_COMMAND:
        log(k, "****** ボタンが押されました ******\n", 2);
        button_command(k, LOWORD(wp));
        // Focus goes back from the pressed button to the main window.
        set_focus(k.st.sitahwnd);
        return def_window_proc(hwnd, msg, wp, lp);
    case common::WM__BLINK:
        // Only while win_state is 1. The count rises on each tick, and the cursor is drawn when
        // the count was odd before the rise, that is on every second tick (counts 1, 3, 5 and so
        // on).
        if (k.in.win_state == 1) {
            const bool odd = (k.in.blink_count & 1) != 0;
            ++k.in.blink_count;
            if (odd) {
                DispCursor(k, nullptr);
                k.in.blink = 1;
            }
        }
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_ACTIVATE:
        // Any activation other than WA_INACTIVE marks the own record "Active" and tells the other
        // windows to re-read the table. Focus is set to newhwnd, then schwnd, then sitahwnd, so
        // the main window ends up holding it. The default procedure is skipped.
        if (LOWORD(wp) == WA_ACTIVE || LOWORD(wp) == WA_CLICKACTIVE) {
            activation_line(k);
            SetWindowInfo(k, "Active");
            ShowMessageSend(k, common::WM__COM, 1);
            set_focus(k.st.newhwnd);
            set_focus(k.st.schwnd);
            set_focus(k.st.sitahwnd);
            if (k.set.logdebug == 6)
                work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                         common::fmt_sj("■win_no[%02d]: WM_ACTIVATE : ShowMessageSend(WM__COM,1)", k.st.win_no));
            return 0;
        }
        return def_window_proc(hwnd, msg, wp, lp);
    case WM_SHOWWINDOW:
        // Only being shown (wp 1) updates the table. Being hidden changes nothing here.
        if (wp == 1) {
            SetWindowInfo(k, "Active");
            ShowMessageSend(k, common::WM__COM, 1);
            if (k.set.logdebug == 6)
                work_log(k, "qel\\work\\kvgp2_showwindow.txt",
                         common::fmt_sj("■win_no[%02d]: WM_SHOWWINDOW : ShowMessageSend(WM__COM,1)", k.st.win_no));
        }
        return def_window_proc(hwnd, msg, wp, lp);
    case common::WM__COM:
        on_wm_com(k);
        return def_window_proc(hwnd, msg, wp, lp);
    case common::WM__RETURN:
        log(k, "( WM__RETURNのメッセージを受け取りました。VK_F20をキーインします)\n", 2);
        // Onkeydown is given VK_F2 as if that key had been pressed in the main window.
        Onkeydown(k, hwnd, VK_F2);
        return def_window_proc(hwnd, msg, wp, lp);
    default:
        return def_window_proc(hwnd, msg, wp, lp);
    }
}

}  // namespace

// by_key is true from special_key and false from the "6:実 行" button. With debug bit 16 set, a box
// first shows which of the paths was taken.
void f6_efile_step(Kvgp2& k, bool by_key, unsigned vk) {
    FormOps& o = ops(k);
    EfileParams& e = k.ef;
    const char f6 = e.F6_MODE[0];
    const bool run = e.cmd201Mode == 1 || e.cmd201Mode == 2;
    if (k.set.debug & 16) {
        if (by_key && run)
            o.message_box(k.st.sitahwnd, common::fmt_sj("ESC[201：F6キーが押されました(wParam(0x%x),iSendMODE=[%d]", vk, e.iSendMode),
                          "DEBUG TEST ONLY", plat::ui::MB_SYSTEMMODAL);
        else if (by_key)
            o.message_box(k.st.sitahwnd, common::fmt_sj("ESC[200(旧)：F6キーが押されました(wParam(0x%x),F6_MODE[0]=%c", vk, f6),
                          "DEBUG TEST ONLY", plat::ui::MB_SYSTEMMODAL);
        else
            o.message_box(k.st.sitahwnd, sj(run ? "DoDenshi2：F6ボタンクリック時" : "DoDenshi：F6ボタンクリック時"),
                          sj("電子申告実行(DEBUG)"), plat::ui::MB_OKCANCEL | plat::ui::MB_SYSTEMMODAL);
    }
    // Only cmd201Mode 1 or 2 runs. Any other mode shows the refusal and nothing more.
    if (!run) {
        ShowDenshi200Refusal(k);
        return;
    }
    // With F6_MODE[0] '3', button 1005 is disabled even when the missing frame then stops the run.
    if (f6 == '3') o.enable_button(1005, false);
    if (k.st.f_hwnd == 0) {
        // No frame (a replayed host stream): nothing is started.
        log(k, "【フレームがないため電子申告処理は実行しません】\n", 0);
        return;
    }
    DoDenshi201(k);
}

// Returns true when the key is dealt with, so form_wndproc skips its own Onkeydown. Two branches
// call Onkeydown themselves after their work. Key 0x87 is tested twice: first for the s210 error
// values above 99, then after the Ctrl+Home and Ctrl+End checks for any other non-idle state.
bool special_key(Kvgp2& k, HWND hwnd, unsigned vk) {
    FormOps& o = ops(k);
    if (vk == VK_F6 && f6_run_prepared(k.ef)) {
        f6_efile_step(k, true, vk);
        Onkeydown(k, hwnd, vk);
        return true;
    }
    if (vk == 0x87 && k.rq.s210 > 99) {
        const int s = k.rq.s210;
        const std::string caption = sj("210コマンドエラー報告");
        // Value 100 gets one box, and 101 and 102 get a box with the path t210. Any other value
        // above 99 shows no box, yet still ends the window.
        if (s == 100) o.message_box(k.st.sitahwnd, sj("エラー：指定した文字列のサイズが200を超えている"), caption, 0);
        else if (s == 101 || s == 102) {
            std::string t = sj(s == 101 ? "エラー：単体処理指定したコピー元ファイルパスに異常がありました\n("
                                        : "エラー：単体処理指定したコピー先ファイルパスに異常がありました\n(") +
                            k.rq.t210 + ")";
            o.message_box(k.st.sitahwnd, t, caption, 0);
        }
        // The window ends through its end-of-window steps, so nothing is left behind.
        end_of_window(k);
        Onkeydown(k, hwnd, vk);
        return true;
    }
    // The Ctrl state is queried when the key is handled, not taken from the message.
    if (o.key_down(VK_CONTROL) && vk == VK_HOME) {
        copy_field_to_clipboard(k);
        return true;
    }
    if (o.key_down(VK_CONTROL) && vk == VK_END) {
        paste_clipboard_to_field(k);
        return true;
    }
    if (vk == 0x87 && k.rq.s210 != R210_IDLE) {
        // A copy that fails ends the window after its box.
        if (run_copy_request(k) < 0) end_of_window(k);
        return true;
    }
    return false;
}

// id is the low word of the main window's WM_COMMAND. step_ok accepts a step only when it lies
// within 0 to ZOOM_STEPS-1 and both parts of its ratio are non-zero.
void button_command(Kvgp2& k, unsigned id) {
    Zoom& z = k.zm;
    const int L = z.bai_no;
    auto step_ok = [&](int s) { return s >= 0 && s < ZOOM_STEPS && z.bairb[static_cast<std::size_t>(s)].divd != 0 && z.bairb[static_cast<std::size_t>(s)].muld != 0; };
    switch (id) {
    case 1500:
        log(k, "拡大ﾎﾞﾀﾝが押されました\n", 2);
        // At step 0 or below, button 1500 jumps to step 2 if that step is valid. Otherwise it goes
        // one step down: at step 3 it goes to 2, and the old ratio is left as it was.
        if (L <= 0) {
            if (!step_ok(2)) return;
            set_old(k, 2);
            zoom_apply(k, 2);
        } else {
            zoom_apply(k, L - 1);
        }
        return;
    case 1501:
        log(k, "標準ﾎﾞﾀﾝが押されました\n", 2);
        // Button 1501 always returns to step 0, without step_ok.
        set_old(k, 0);
        zoom_apply(k, 0);
        return;
    case 1600:
    case 1601:
    case 1602: {
        // In test mode, 1602 first offers TestMenu, and the zoom change happens only when TestMenu
        // returns false.
        if (id == 1602 && k.st.test_mode == 1 && TestMenu(k)) return;
        const int s = static_cast<int>(id) - 1600;
        if (!step_ok(s)) return;
        set_old(k, s);
        zoom_apply(k, s);
        return;
    }
    case 1700:
        // Button 1700 steps one toward 0, and does nothing at step 0.
        if (L > 0) {
            set_old(k, L);
            zoom_apply(k, L - 1);
        }
        return;
    case 1701:
        if (k.st.test_mode == 1 && TestMenu(k)) return;
        // Button 1701 steps one up only when that step is valid: at the last step, or before a
        // zero ratio, nothing happens.
        if (step_ok(L + 1)) {
            set_old(k, L);
            zoom_apply(k, L + 1);
        }
        return;
    case 1702:
        SetCenter(k, 0, 0);
        return;
    case 2000:
    case 2001:
    case 2002:
    case 2003:
    case 2004:
        // The call buttons hand index 0 to 4 to child_window_call. The log shows it 1-based.
        WriteErrorLog(k, common::fmt_sj("ボタン(%d:bc=%d)が押されました\n", static_cast<int>(id) - 1999, static_cast<int>(id) - 2000), 2);
        child_window_call(k, static_cast<int>(id) - 2000);
        return;
    case 2005:
    case 2006:
    case 2007:
    case 2008:
    case 2009: {
        // A "▼" button finds its call button 2000+j and passes that button's screen rectangle, or
        // an empty rectangle when the button is missing, to CallButtonSet with button_set j+5.
        const int j = static_cast<int>(id) - 2005;
        WriteErrorLog(k, common::fmt_sj("ボタンセット(%d:bb=%d)が押されました\n", j + 1, j + 5), 2);
        RECT r{};
        auto it = k.st.buttons.find(2000 + j);
        if (it != k.st.buttons.end()) ops(k).get_window_rect(it->second, &r);
        k.pp.button_set = j + 5;
        CallButtonSet(k, r.left, r.top, r.right, r.bottom);
        return;
    }
    case 3000:
    case 3001:
        if (k.st.f_hwnd == 0) return;  // no frame (a replayed stream): nothing is started
        // Buttons 3000 and 3001 differ only in the last argument, 0 or 1.
        common::DoShellExecute(k.st.sitahwnd, k.bp.shell_text, id == 3000 ? 0 : 1);
        return;
    case 3002:
        WriteEsc250Log(k, "GET WM_COMMAND 3200", 0);
        if (k.st.f_hwnd == 0) return;  // no frame (a replayed stream): nothing is started
        DoApplication(k);
        return;
    default:
        break;
    }
    // The special buttons 1000 to 1019 reach the frame as click codes 1 to 20, together with this
    // window's number.
    if (id >= 1000 && id <= 1019) {
        const int n = static_cast<int>(id) - 999;
        log(k, "特殊ボタンが押されました\n", 2);
        // The label is read back from the button and cut to 19 bytes before it is compared with
        // the sj-converted labels.
        const std::string text = fit(ops(k).button_text(static_cast<int>(id)), 19);
        if (k.set.logdebug == 8)
            work_log(k, "qel\\work\\kvgp2_wchar_t.txt",
                     common::fmt_sj("■win_no[%02d]: WM_COMMAND : 特殊ボタン押下 : GetWindowTextA(bhwnd[%d],tmp,20), tmp[%s]", k.st.win_no,
                                    n - 1, text.c_str()));
        if (text == sj("印 刷") || text == sj("官製") || text == sj("白紙")) {
            // A parent form with an open child form does not print.
            if (k.ft.FileNo >= 1 && k.ft.FileNo <= 255) {
                ReadWindowInfo(k);
                for (std::size_t i = 1; i < WSTATE_RECORDS; ++i)
                    if (k.wstate[i].level == 2 && k.wstate[i].pwNo == k.st.win_no) return;
            }
            if (ops(k).message_box(k.st.sitahwnd, sj("              印刷しますか？"), sj("印刷"),
                                   plat::ui::MB_OKCANCEL | plat::ui::MB_SYSTEMMODAL) == plat::ui::IDCANCEL)
                return;
        }
        // The F6 step runs first. The click code is still sent afterwards when there is a frame.
        if (text == sj("6:実 行") && f6_run_prepared(k.ef)) f6_efile_step(k, false, 0);
        if (k.st.f_hwnd) ops(k).send(k.st.f_hwnd, common::WM__CLICK_CODE, static_cast<WPARAM>(k.st.win_no), n);
    }
}

// Runs once: `ending` is set before any step, because WM_DESTROY, WM__EXIT and special_key can all
// reach it. The popups go before the own record is removed from WindowInfo.txt, and the fonts are
// freed and nulled so later paints find empty slots.
void end_of_window(Kvgp2& k) {
    if (k.st.ending) return;
    k.st.ending = true;
    close_command_log(k);
    DestroyPopups(k, true);
    DeleteWindowInfo(k);
    for (void*& f : k.st.hfont) {
        if (f) plat::gdi::delete_object(static_cast<plat::gdi::HFONT>(f));
        f = nullptr;
    }
    for (const char* line : {"[1.DestroyMenu(pMenu)]\n", "[2.DestroyMenu(pMenu1)]\n", "[3.DestroyMenu(pMenu2)]\n",
                             "[4.DestroyMenu(pSMenuA)]\n", "[4.DestroyMenu(pSMenuA)]\n", "[4.DestroyMenu(pSMenuA)]\n",
                             "[4.DestroyMenu(pSMenuA)]\n", "[4.DestroyMenu(pSMenuA)]\n", "[5.UserFileSave]\n",
                             "[6.DeleteWindowInfo]\n", "[7.DeleteObject(hfont)]\n", "[8.free(gpara_top)]\n",
                             "[9.free(apara_top)]\n", "[10.free(cpara_top)]\n"})
        WriteErrorLog(k, line, 0);
    plat::clock::sleep_ms(150);
    // The quit is posted last, after the log lines.
    post_quit_message(0);
    WriteErrorLog(k, "[11.PostQuitMessage]\n", 0);
    log(k, "終了しました\n", 1);
}

// Shared handling for all three windows (keys, characters, system keys, wheel and the activation
// log) runs first. The message then goes by handle to the main window, the input-frame window
// newhwnd or the drawing window, and any other handle gets the default procedure.
LRESULT form_wndproc(Kvgp2& k, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_KEYDOWN:
        // A key press never reaches the default procedure.
        if (special_key(k, hwnd, static_cast<unsigned>(wp))) return 0;
        Onkeydown(k, hwnd, static_cast<unsigned>(wp));
        return 0;
    case WM_CHAR: {
        WriteErrorLog(k, common::fmt_sj("WM_CHARのkeycharが呼ばれた[0x%x]\n", static_cast<unsigned>(wp)), 2);
        keycharUni2(k, hwnd, static_cast<char16_t>(wp));
        return def_window_proc(hwnd, msg, wp, lp);
    }
    case WM_SYSKEYDOWN:
        // A system key that OnSyskeyDown declines falls through to the window's own handling.
        if (OnSyskeyDown(k, hwnd, static_cast<unsigned>(wp))) return 0;
        break;
    // With per_line 1, any non-zero delta sends exactly one scroll message to the drawing window:
    // code 0 for a positive delta and 1 for a negative one. It is horizontal only when the key
    // state is exactly MK_CONTROL. The rest of the delta is only logged, so 120 sends one message
    // and logs 119.
    case WM_MOUSEWHEEL: {
        const int per_line = 1;
        int delta = static_cast<int16_t>(HIWORD(wp));
        const UINT m = LOWORD(wp) == MK_CONTROL ? WM_HSCROLL : WM_VSCROLL;
        if (delta >= per_line) {
            send_message(k.st.schwnd, m, 0, 0);
            delta -= per_line;
        } else if (delta <= -per_line) {
            send_message(k.st.schwnd, m, 1, 0);
            delta += per_line;
        }
        WriteErrorLog(k, common::fmt_sj("WM_MOUSEWHEEL(hwnd=%d) SendMesage(hwnd=%d) iDeltaPerLine=%d, iAcumDelta=%d\n",
                                        static_cast<int>(hwnd), static_cast<int>(k.st.schwnd), per_line, delta),
                      2);
        return 0;
    }
    case WM_ACTIVATE:
        // Logged for every activation state, including deactivation, before the per-window
        // handling.
        activation_line(k);
        break;
    default:
        break;
    }
    if (hwnd == k.st.sitahwnd) return main_proc(k, hwnd, msg, wp, lp);
    if (hwnd == k.st.newhwnd) {
        const LRESULT r = frame_window_mouse(k, msg, wp, lp);
        if (r != -1) return r;
        if (msg == WM_PAINT) {
            log(k, "【WM_PAINT:newhwnd】\n", 3);
            frame_window_paint(k, hwnd);
            return 0;
        }
        return def_window_proc(hwnd, msg, wp, lp);
    }
    if (hwnd == k.st.schwnd) return draw_proc(k, hwnd, msg, wp, lp);
    return def_window_proc(hwnd, msg, wp, lp);
}

// The class procedure of all three windows. object_window_proc reaches the Kvgp2 through the
// window and calls form_wndproc with it.
LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return object_window_proc<Kvgp2, form_wndproc>(hwnd, msg, wp, lp);
}

// All three windows use the class "gpterm". The screen size comes from the work area, or from
// system metrics 0 and 1 when that is not available. The main window is centred and clamped at 0:
// a 1920 by 1040 area with sx 800 and sy 600 gives x 560 and y 220. Returns false when either the
// main window or the drawing window is missing.
bool create_windows(Kvgp2& k, int show) {
    StartState& s = k.st;
    WNDCLASS wc;
    wc.class_name = "gpterm";
    wc.proc = WndProc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.unicode = true;
    register_class(wc);
    RECT wa{};
    if (common::GetWorkArea(&wa)) {
        s.screen_w = wa.right - wa.left;
        s.screen_h = wa.bottom - wa.top;
    } else {
        s.screen_w = get_system_metrics(0);
        s.screen_h = get_system_metrics(1);
    }
    const int x = std::max(0, (s.screen_w - s.sx) / 2), y = std::max(0, (s.screen_h - s.sy) / 2);
    // Each of the three windows carries k: the procedure reaches the object through the window.
    s.sitahwnd = create_window("gpterm", s.title, WS_OVERLAPPEDWINDOW, x, y, s.sx, s.sy, s.f_hwnd, &k);
    if (!s.sitahwnd) return false;
    // Each button is created visible and hidden at once. Only buttons that were created enter
    // `buttons`, which every later lookup relies on.
    auto button = [&](int id, int bx, int by, int w, int h, std::string_view text) {
        HWND b = plat::ui::create_control("BUTTON", text, WS_CHILD | WS_VISIBLE, bx, by, w, h, s.sitahwnd,
                                          static_cast<UINT>(id));
        if (b) {
            show_window(b, SW_HIDE);
            s.buttons[id] = b;
        }
    };
    for (int i = 0; i < 10; ++i) button(1000 + i, i * 70 + 8, 410, 62, 19, "    ");
    for (int i = 0; i < 10; ++i) button(1010 + i, i * 70 + 8, 3, 62, 19, "    ");
    const int xs[3] = {8, 72, 135};
    for (int j = 0; j < 3; ++j) button(1500 + j, xs[j], 3, 60, 19, "    ");
    for (int j = 0; j < 3; ++j) button(1700 + j, j * 50 + 8, 3, 40, 19, "    ");
    // Each "▼" button 2005+j sits just right of call button 2000+j, at 210+65j+50. Button 3000
    // takes the place of call button 2000, and the 1500 and 1600 buttons share their positions.
    for (int j = 0; j < 5; ++j) button(2000 + j, j * 65 + 210, 3, 50, 19, "    ");
    for (int j = 5; j < 10; ++j) button(2000 + j, (j - 5) * 65 + 260, 3, 12, 19, "    ");
    for (int j = 0; j < 3; ++j) button(1600 + j, xs[j], 3, 60, 19, "    ");
    button(3000, 210, 3, 50, 19, "PastNow");
    s.schwnd = create_window("gpterm", s.title, WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 10, s.sx, s.sy,
                             s.sitahwnd, &k);
    s.show_result = s.schwnd && show_window(s.schwnd, SW_SHOW) ? 1 : 0;
    // newhwnd and the hidden combo box are children of the drawing window, not of the main window.
    s.newhwnd = create_window("gpterm", s.title, WS_CHILD, 0, 0, 10, 10, s.schwnd, &k);
    s.combo = plat::ui::create_control("COMBOBOX", sj("コンボ"), WS_CHILD | plat::ui::CBS_DROPDOWNLIST, 100, 100, 80, 400,
                                       s.schwnd, COMBO_BOX_ID);
    if (s.combo) show_window(s.combo, SW_HIDE);
    show_window(s.sitahwnd, show);
    update_window(s.sitahwnd);
    return s.schwnd != 0;
}

int WinMain(Kvgp2& k, std::string_view cmdline, int show) {
    // The window operations of this run, bound to k; k forgets them when the run ends.
    WinFormOps win_ops(k);
    // ForgetOps is declared after win_ops, so it is destroyed first: k.ops is null again before
    // the operations object goes, on the early returns as well.
    k.ops = &win_ops;
    struct ForgetOps {
        Kvgp2& k;
        ~ForgetOps() { k.ops = nullptr; }
    } forget_ops{k};
    k.st.base = current_base();
    // The items after the program.
    auto items = plat::process::split_command_line(cmdline);
    std::string rest;
    // Every item after the program is re-quoted and joined with single blanks, so
    // parse_command_line sees the arguments without the program.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (i > 1) rest += ' ';
        rest += plat::process::quote_argument(items[i]);
    }
    if (parse_command_line(k, rest) == StartResult::host_name_error) {
        plat::ui::message_box(0, k.st.host, "HOST NAME ERROR", 0);
        return -1;
    }
    // Without arguments, Cancel in the test-mode box ends the run with 1, and OK sets test_mode 1.
    if (rest.empty()) {
        if (plat::ui::message_box(0, "Do you do the test mode?", "command line none", plat::ui::MB_OKCANCEL) ==
            plat::ui::IDCANCEL)
            return 1;
        k.st.test_mode = 1;
    }
    if (!create_windows(k, show)) return -1;
    // SIGTERM, SIGHUP, SIGINT, SIGQUIT end the window as the frame's close does, and so
    // does the end of the frame's process (killed, crashed): nobody is left to close it.
    route_end_signals(k.st.sitahwnd, common::WM__EXIT);
    // The end of the frame's process is watched only when there is a frame.
    if (k.st.f_hwnd != 0) watch_process_end(k.st.f_hwnd, k.st.sitahwnd, common::WM__EXIT, 0);
    InitValue(k);
    plat::fs::create_directory(log_folder(k));
    ReadTermSetting(k);
    StartupDump(k);
    // The zoom, the key texts and F6 are set before the frame knows the window: the frame
    // may pass host data on while the hand-over is still being answered, and what that
    // data sets must not be reset afterwards.
    set_ba(k, 0);
    init_key_table(k);
    fill_f6_mode(k.ef);
    if (k.st.f_hwnd != 0) {
        MakeBaiLabels(k);
        WriteErrorLog(k,
                      common::fmt_sj("【ＧＰに自分のハンドルを送信しました(win_no[win_fulno]:%d[%d]):(sitahwnd:%d)->(tmpbuf.f_hwnd:%d)】\n",
                                     k.st.win_no, k.st.win_fulno, static_cast<int>(k.st.sitahwnd), static_cast<int>(k.st.f_hwnd)),
                      1);
        send_message(k.st.f_hwnd, common::WM__NEWWIN_UP, static_cast<WPARAM>(k.st.win_no), static_cast<LPARAM>(k.st.sitahwnd));
    } else if (auto replay = plat::fs::read_file(base_path(k, "qel\\hqmsg2.txt"))) {
        // A saved host stream is replayed; without a frame it starts no program.
        for (std::size_t i = 0; i < replay->size() && i < 40960; ++i) gp_crt(k, static_cast<uint8_t>((*replay)[i]));
    }
    WriteErrorLog(k,
                  common::fmt_sj("【設定ファイル読み込み処理終了：(win_no[win_fulno]:%d[%d]):(sitahwnd:%d)->(tmpbuf.f_hwnd:%d)】\n",
                                 k.st.win_no, k.st.win_fulno, static_cast<int>(k.st.sitahwnd), static_cast<int>(k.st.f_hwnd)),
                  1);
    WriteErrorLog(k, k.st.cmdline + "\n", 1);
    // The message loop's result is the program's result.
    return run_message_loop();
}

}  // namespace kvgp2
