// The mouse of the drawing and input-frame windows, and the geometry helpers around it.
#include "forms/mouse.h"

#include <algorithm>
#include <string>

#include "common/core/strfmt.h"
#include "forms/keys.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/paint.h"
#include "forms/popups.h"
#include "forms/settings.h"
#include "forms/zoom.h"

namespace kvgp2 {

using namespace plat::win;

namespace {

// Inclusive on all four sides, so a point lying on the right or bottom edge counts as inside.
bool inside(const RECT& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

// Each coordinate goes through int16_t first, so a negative value keeps its 16-bit
// two's-complement form and GET_X_LPARAM or GET_Y_LPARAM reads it back as negative. Values outside
// -32768..32767 wrap.
LPARAM pack(int x, int y) { return MAKELPARAM(static_cast<uint16_t>(static_cast<int16_t>(x)), static_cast<uint16_t>(static_cast<int16_t>(y))); }

// A client point of the input-frame window in client coordinates of the drawing window.
POINT frame_to_drawing(Kvgp2& k, LPARAM lp) {
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    FormOps& o = ops(k);
    // The conversion goes through screen coordinates. When the first step fails, the point comes
    // back in the input frame's own client coordinates.
    if (o.client_to_screen(k.st.newhwnd, &p)) o.screen_to_client(k.st.schwnd, &p);
    return p;
}

void send_frame(Kvgp2& k, UINT msg, WPARAM wp, LPARAM lp) {
    // Nothing is sent while f_hwnd is 0.
    if (k.st.f_hwnd) ops(k).send(k.st.f_hwnd, msg, wp, lp);
}

// Pixels to form units, rounded to the nearest unit.
int32_t ToUser(const Kvgp2& k, int64_t a, int64_t b) {
    // A zero muld counts as 1, so the division cannot trap.
    const int64_t m = k.zm.muld == 0 ? 1 : k.zm.muld;
    // The sum is kept in 64 bits and the result is clamped to int32_t. Example: a 100, b 20, divd
    // 3 and muld 2 give (120 * 3 + 1) / 2 = 180.
    const int64_t v = ((a + b) * k.zm.divd + m / 2) / m;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The select list of the field at the drawn frame r: below the frame, or above it when
// it would reach the screen's bottom edge.
void open_select_list(Kvgp2& k, RECT r) {
    SelectList& sl = k.ft.select;
    bool below = true;
    // Only the frame's bottom edge matters for the test; the x of 1 takes no part.
    POINT p{1, r.bottom};
    ops(k).client_to_screen(k.st.schwnd, &p);
    // The list goes above when its bottom would come within 15 pixels of the screen's bottom.
    // Example: a frame bottom at 700, a list 100 high and a screen 768 high give 800 > 753, so it
    // goes above. Placement is then forced to 6, so the switch takes the upward branch.
    if (p.y + sl.list_height > k.st.screen_h - 15) {
        sl.placement = 6;
        r.bottom = r.top - (sl.list_height + 8);
        below = false;
    }
    MakeSelectPopup(k);
    switch (sl.placement) {
    case 5:
    case 7: ShowPopupScreen(k, r.left, r.top, 0); break;
    case 6:
    case 8:
        if (below) ShowPopupScreen(k, r.left, r.bottom, 0);
        else ShowPopupScreen(k, r.left, r.top, 1);
        break;
    // Any other placement opens the popup at the last right click that form_right_click stored,
    // not at the frame.
    default: ShowPopup(k, k.mouse.right_lp); break;
    }
    DestroyPopups(k, false);
}

}  // namespace

int32_t GetChkBit(Kvgp2& k, LPARAM lp) {
    WriteFuncList(k, "GetChkBit\n");
    const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    RECT wr{};
    ops(k).get_window_rect(k.st.newhwnd, &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    int32_t r = 0;
    // The bands are measured from the window's outer size. With w 100, x 95 counts as right, since
    // 95 > 93. Corners come from ORing: left and top give 10, left and bottom 11, right and top
    // 14, right and bottom 15. These are the codes that SetChkCursor and form_mouse_move handle.
    if (x < 3) r |= 8;
    if (x > w - 7) r |= 12;
    if (y < 4) r |= 2;
    if (y > h - 7) r |= 3;
    // When no edge is hit the result is 1, the inside, which a drag treats as a move.
    return r == 0 ? 1 : r;
}

void SetChkCursor(Kvgp2& k, int32_t result) {
    // Any code without a case, 0 included, keeps the arrow.
    int idc = IDC_ARROW;
    switch (result) {
    case 1: idc = IDC_IBEAM; break;
    case 2:
    case 3: idc = IDC_SIZENS; break;
    case 8:
    case 12: idc = IDC_SIZEWE; break;
    case 10:
    case 15: idc = IDC_SIZENWSE; break;
    case 11:
    case 14: idc = IDC_SIZENESW; break;
    case 20: idc = IDC_WAIT; break;
    default: break;
    }
    // The shape is the mouse's over both windows of the form, as one SetCursor would be.
    ops(k).set_cursor(k.st.schwnd, idc);
    ops(k).set_cursor(k.st.newhwnd, idc);
}

void SetCenter(Kvgp2& k, int32_t x, int32_t y) {
    WriteFuncList(k, "SetCenter\n");
    FormOps& o = ops(k);
    const InputFrame& in = k.in;
    // (0, 0) asks for the frame's centre. When all four frame fields are 0, nothing scrolls.
    if (x == 0 && y == 0) {
        if (in.x == 0 && in.y == 0 && in.w == 0 && in.h == 0) return;
        RECT r{};
        // With nu_state 1 the frame window's real screen rectangle is read and taken into
        // drawing-window client coordinates; otherwise frame_screen_rect supplies it.
        if (in.nu_state == 1) {
            o.get_window_rect(k.st.newhwnd, &r);
            POINT a{r.left, r.top}, b{r.right, r.bottom};
            o.screen_to_client(k.st.schwnd, &a);
            o.screen_to_client(k.st.schwnd, &b);
            r = RECT{a.x, a.y, b.x, b.y};
        } else {
            r = frame_screen_rect(k);
        }
        x = (r.left + r.right) / 2;
        y = (r.top + r.bottom) / 2;
    }
    RECT wr{};
    o.get_window_rect(k.st.schwnd, &wr);
    POINT c{(wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2};
    o.screen_to_client(k.st.schwnd, &c);
    // The new scroll positions put the point at the view's centre and never go below 0. Example:
    // point x 500, posx 200 and centre x 300 give 400.
    const int32_t nx = std::max(0, x + k.zm.posx - c.x), ny = std::max(0, y + k.zm.posy - c.y);
    WriteErrorLog(k, sj("【自分に水平ｽｸﾛｰﾙﾊﾞｰ移動メッセージを送信しました】\n"), 2);
    // Low word 5 is SB_THUMBTRACK, with the position in the high word, so the position is cut to
    // 16 bits. The send blocks, so the horizontal scroll is done before the vertical one is sent.
    o.send(k.st.schwnd, WM_HSCROLL, (static_cast<WPARAM>(static_cast<uint16_t>(nx)) << 16) | 5, 0);
    WriteErrorLog(k, sj("【自分に垂直ｽｸﾛｰﾙﾊﾞｰ移動メッセージを送信しました】\n"), 2);
    o.send(k.st.schwnd, WM_VSCROLL, (static_cast<WPARAM>(static_cast<uint16_t>(ny)) << 16) | 5, 0);
}

bool CheckWindowSize(Kvgp2& k) {
    WriteFuncList(k, "CheckWindowSize\n");
    FormOps& o = ops(k);
    if (o.is_iconic(k.st.sitahwnd)) return false;
    int sw = k.st.screen_w, sh = k.st.screen_h;
    RECT wa{};
    // When the desktop's work area can be had, it replaces the screen size as the limit.
    if (o.work_area(&wa)) {
        sw = wa.right - wa.left;
        sh = wa.bottom - wa.top;
    }
    int max = 0, page = 0, pos = 0;
    int hx = 0, vy = 0;
    // Bar 0 is the horizontal bar and bar 1 the vertical. max - page is how much of the form lies
    // out of view on that axis; it is 0 or less when all of the form shows.
    if (o.scroll_info(k.st.schwnd, 0, &max, &page, &pos)) hx = max - page;
    if (o.scroll_info(k.st.schwnd, 1, &max, &page, &pos)) vy = max - page;
    RECT wr{};
    if (!o.get_window_rect(k.st.sitahwnd, &wr)) return false;
    const int x = wr.left, y = wr.top, w = wr.right - wr.left, h = wr.bottom - wr.top;
    if (w >= sw && vy <= 0) return false;
    if (h >= sh && hx <= 0) return false;
    // The window grows by the hidden extent, capped at the work area. Example: width 800 with 300
    // hidden gives 1101; with 600 hidden, 1401 is cut to a work-area width of 1280.
    int nw = w + hx + 1, nh = h + vy + 1;
    if (hx > 0 && nw > sw) nw = sw;
    if (vy > 0 && nh > sh) nh = sh;
    if (nw == sw && nh == sh) return false;
    if (hx <= 0 && vy <= 0) return false;
    if (k.set.wm_size == 1)
        work_log(k, "qel\\wmsize.log",
                 common::fmt_sj("■win_no[%02d]:[CheckWindowSize]SetWindowPos:x(%d),y(%d),w(%d),h(%d)", k.st.win_no, x, y, nw, nh));
    // The top-left corner stays where it is; only the size changes.
    o.set_window_pos(k.st.sitahwnd, 0, x, y, nw, nh, SWP_NOZORDER);
    return true;
}

// Only writes the drawing window's bottom-right corner to the error log, in screen and client
// coordinates; no state changes.
void GetWindowRec(Kvgp2& k) {
    FormOps& o = ops(k);
    RECT wr{};
    o.get_window_rect(k.st.schwnd, &wr);
    POINT p{wr.right, wr.bottom};
    o.screen_to_client(k.st.schwnd, &p);
    WriteErrorLog(k, sj(">>>>>>>>>>>> SetScrollClent(このログは計算前のものなので実際のSpaceXとSpaceYは0です) <<<<<<<<<<<\n"), 0);
    WriteErrorLog(k, common::fmt_sj("GetWindowRec(schwndのWindowサイズ取得) = rc.Right[%d], rc.Bottom[%d]\n", wr.right, wr.bottom), 0);
    WriteErrorLog(k, common::fmt_sj("ScreenToClient(クライアント座標へ変換) = rc.Right[%d], rc.Bottom[%d]\n", p.x, p.y), 0);
    WriteErrorLog(k, common::fmt_sj("SpaceX = sx(%d) - oP.x(%d)\n", k.st.sx, p.x), 0);
    WriteErrorLog(k, common::fmt_sj("SpaceY = sy(%d) - oP.y(%d)\n", k.st.sy, p.y), 0);
    // SpaceX and SpaceY end as 0: the window-size command uses the requested size as it
    // stands (the spacing the lines above name is never kept).
}

void form_click(Kvgp2& k, int px, int py, WPARAM keys) {
    // x0 and y0 are moved 8 and 4 pixels in. The +8 and +4 in the tests below undo that, so the
    // frame test uses the raw client point.
    int x0 = px - 8, y0 = py - 4;
    bool in_frame = false;
    RECT r{};
    if (k.in.nu_state == 0 && k.in.win_state == 1) {
        r = frame_screen_rect(k);
        // Select mode 2 becomes 1 and the click moves to the frame's top-left corner. The
        // inclusive test below then passes, so the list opens whatever the click point was.
        if (k.in.select_mode == 2) {
            k.in.select_mode = 1;
            x0 = r.left - 8;
            y0 = r.top - 4;
        }
        if (inside(r, x0 + 8, y0 + 4)) {
            if (k.in.select_mode == 1) {
                open_select_list(k, r);
                return;
            }
            // The keys must equal left button plus Shift exactly; Ctrl or another button turns it
            // into an ordinary click.
            if (keys == (MK_LBUTTON | MK_SHIFT)) {
                CBProcess(k);
                return;
            }
            in_frame = true;
        }
    }
    if (in_frame) {
        if (k.set.debug == 10000) {
            MakePopup(k);
            MySettingPopup(k, pack(px, py));
            DestroyPopups(k, true);
            return;
        }
        // d is the click's offset from the frame's text start, and col rounds d / cw up. With cell
        // width 8, d 17 gives 3 and d 16 gives 2. The cell width is held at 1 or more so the
        // division cannot trap.
        const int d = x0 - (r.left + k.in.text_x - 8);
        const int cw = std::max(1, k.in.cell_w);
        const int col = d / cw + (d % cw != 0 ? 1 : 0);
        // The column goes in lParam, and wParam carries 0x5A00 plus the window number.
        send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(0x5A00 + k.st.win_no), col);
        ops(k).set_focus(k.st.schwnd);
        return;
    }
    // Positions left of or above the form report 0: a negative x would reach into the y
    // half of the packed value.
    const int32_t fx = std::clamp(to_form_x(k, x0 + 8), 0, 0xFFFF);
    const int32_t fy = std::clamp(to_form_y(k, y0 + 4), 0, 0x7FFF);
    // Settings 1 and 3 put fx * 256 plus the window number in wParam and the y alone in lParam.
    // This path returns without moving the focus.
    if (k.set.mouse_xy32 == 1 || k.set.mouse_xy32 == 3) {
        // Setting 3 also writes the raw and converted coordinates, with the scroll positions, into
        // the main window's title.
        if (k.set.mouse_xy32 == 3)
            ops(k).set_window_text(k.st.sitahwnd, common::fmt_sj("WM_LBUTTONDOWN(schwnd):x0=%ld,y0=%ld,計算後x0=%ld,y0=%ld,posx0=%ld,posy=%ld",
                                                                 static_cast<long>(x0), static_cast<long>(y0), static_cast<long>(fx),
                                                                 static_cast<long>(fy), static_cast<long>(k.zm.posx), static_cast<long>(k.zm.posy)));
        send_frame(k, common::WM__LBUTTONDOWN2, static_cast<WPARAM>(fx) * 256 + static_cast<WPARAM>(k.st.win_no), fy);
        return;
    }
    if (k.set.mouse_xy32 == 2)
        ops(k).set_window_text(k.st.sitahwnd, common::fmt_sj("WM_LBUTTONDOWN(schwnd):x0=%ld,y0=%ld,計算後x0=%ld,y0=%ld,posx0=%ld,posy=%ld",
                                                             static_cast<long>(x0), static_cast<long>(y0), static_cast<long>(fx),
                                                             static_cast<long>(fy), static_cast<long>(k.zm.posx), static_cast<long>(k.zm.posy)));
    // Packed as y * 65536 + x: form point (120, 45) gives 2949240. Capping y at 0x7FFF keeps the
    // value below 2^31.
    send_frame(k, common::WM__LBUTTONDOWN, static_cast<WPARAM>(k.st.win_no), static_cast<LPARAM>(fy) * 65536 + fx);
    ops(k).set_focus(k.st.schwnd);
}

void form_right_click(Kvgp2& k, int px, int py, WPARAM keys, LPARAM lp) {
    // The right click is kept in k.mouse. Its lParam is where open_select_list shows the popup for
    // placements without a case.
    k.mouse.right_msg = WM_RBUTTONDOWN;
    k.mouse.right_wp = keys;
    k.mouse.right_lp = lp;
    const int x0 = px - 8, y0 = py - 4;
    const RECT r = frame_screen_rect(k);
    bool handled = false;
    // Unlike form_click, this test needs only a win_state other than 0, and nu_state is not looked
    // at.
    if (k.in.win_state != 0 && inside(r, x0 + 8, y0 + 4)) {
        handled = true;
        // A right click in a select-mode frame opens nothing, yet it still counts as handled, so
        // the main popup stays closed too.
        if (k.in.select_mode == 1) {
            // nothing more
        } else if (k.in.input_kind == 0) {
            MakeStringPopup(k);
            ShowPopup(k, lp);
            DestroyPopups(k, false);
        } else if (k.in.input_kind == 1) {
            MakeValuePopup(k);
            ShowPopup(k, lp);
            DestroyPopups(k, false);
        }
    }
    WriteErrorLog(k, common::fmt_sj("wParam=%d, fflg=%d \n", static_cast<int>(keys), handled ? 1 : 0), 0);
    if (handled || k.in.nu_state != 0) return;
    MakePopup(k);
    // Exactly right button plus Shift gives the settings popup. pMainNo 99 gives the system menu
    // in place of the main popup.
    if (keys == (MK_RBUTTON | MK_SHIFT)) MySettingPopup(k, lp);
    else if (k.ft.pMainNo == 99) CallSystemMenu(k);
    else ShowPopup(k, lp);
    DestroyPopups(k, true);
}

void form_mouse_move(Kvgp2& k, WPARAM keys, LPARAM lp) {
    InputFrame& in = k.in;
    // With nu_state 1 the cursor shows the drag code, which is the arrow when no drag is running.
    if (in.nu_state == 1) SetChkCursor(k, in.drag);
    else if (k.ft.mouse_cursor == 1) SetChkCursor(k, 20);
    else SetChkCursor(k, 0);
    // Both lp and k.mouse.start are drawing-window client points, so their difference is the drag
    // distance.
    if (in.drag != 0 && (keys & MK_LBUTTON)) {
        const MouseState& m = k.mouse;
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        // Shift holds x and Ctrl holds y at the starting point, so the move or resize follows one
        // axis.
        if (keys & MK_SHIFT) p.x = m.start.x;
        if (keys & MK_CONTROL) p.y = m.start.y;
        const int dx = p.x - m.start.x, dy = p.y - m.start.y;
        POINT tl{m.start_rect.left, m.start_rect.top};
        ops(k).screen_to_client(k.st.schwnd, &tl);
        int x = tl.x, y = tl.y, w = m.start_rect.right - m.start_rect.left, h = m.start_rect.bottom - m.start_rect.top;
        // Each edge code moves its own side and keeps the opposite one. Example: 2 with dy -5
        // raises y by 5 and adds 5 to h; 15 with dx 10 and dy -5 grows w by 10 and shrinks h by 5.
        switch (in.drag) {
        case 1: x += dx, y += dy; break;
        case 2: y += dy, h -= dy; break;
        case 3: h += dy; break;
        case 8: x += dx, w -= dx; break;
        case 12: w += dx; break;
        case 10: x += dx, y += dy, w -= dx, h -= dy; break;
        case 11: x += dx, w -= dx, h += dy; break;
        case 14: y += dy, w += dx, h -= dy; break;
        case 15: w += dx, h += dy; break;
        default: break;
        }
        // Flags 3 erase the last band and draw this one, whose corners form_button_up reads.
        PaintRect(k, x, y, x + w, y + h, 3);
    }
    // The move goes on to the frame whether or not a drag ran.
    send_frame(k, WM_MOUSEMOVE, keys, lp);
}

void form_nc_mouse_move(Kvgp2& k, WPARAM keys, LPARAM lp) {
    if (k.in.drag != 0) {
        // Leaving the client area ends a drag without sending a rectangle; flags 1 erase the band
        // and record that none is shown.
        PaintRect(k, 0, 0, 0, 0, 1);
        k.in.drag = 0;
    }
    send_frame(k, WM_NCMOUSEMOVE, keys, lp);
}

bool form_button_up(Kvgp2& k) {
    InputFrame& in = k.in;
    if (in.drag == 0) return false;
    // band holds the last drawn rectangle in drawing-window client points. band[0] is -1000 when
    // the last PaintRect drew none.
    const int xx0 = in.band[0], yy0 = in.band[1], xx1 = in.band[2], yy1 = in.band[3];
    WriteErrorLog(k, sj("【WM_LBUTTONUP】\n"), 0);
    WriteErrorLog(k, common::fmt_sj("【ToUser(xx0(%ld)-8,posx(%d)),ToUser(yy0(%ld)-4,posy(%d)),ToUser(xx1(%ld)-xx0(%ld),0),ToUser(yy1(%ld)-yy0(%ld),0)】\n",
                                    static_cast<long>(xx0), k.zm.posx, static_cast<long>(yy0), k.zm.posy, static_cast<long>(xx1),
                                    static_cast<long>(xx0), static_cast<long>(yy1), static_cast<long>(yy0)),
                  0);
    WriteErrorLog(k, common::fmt_sj("【ToUser(A,B)=((((A+B)*%d)+(%d/2))/%d)】\n", k.zm.divd, k.zm.muld, k.zm.muld), 0);
    // Left and top take off the 8 and 4 pixel margin and add the scroll position; width and height
    // are plain differences. At divd and muld 1, with posx 0, an xx0 of 108 gives left 100.
    int32_t left = ToUser(k, static_cast<int64_t>(xx0) - 8, k.zm.posx);
    int32_t top = ToUser(k, static_cast<int64_t>(yy0) - 4, k.zm.posy);
    const int32_t width = ToUser(k, static_cast<int64_t>(xx1) - xx0, 0);
    const int32_t height = ToUser(k, static_cast<int64_t>(yy1) - yy0, 0);
    char buf[100];
    std::snprintf(buf, sizeof buf, "%cW%d;%d;%d;%d\r", 0xA0, left, top, width, height);
    std::string text = buf;
    WriteErrorLog(k, common::fmt_sj("【ToUser結果：left(%d),top(%d),rigth(%d),bottom(%d)】\n", left, top, width, height), 0);
    // Only the move text below uses the clamped left and top; a resize keeps the values computed
    // above.
    left = std::max(0, left);
    top = std::max(0, top);
    if (in.drag == 1) {
        // A move never changes the size: the host's own width and height go back.
        std::snprintf(buf, sizeof buf, "%cW%d;%d;%d;%d\r", 0xA0, left, top, in.hw, in.hh);
        text = buf;
    }
    // Each byte goes as its own WM__KEYIN, cast through uint8_t so the 0xA0 lead arrives as 160. A
    // negative xx0, such as the -1000 left by an erase, sends click code 1 instead.
    if (xx0 >= 0) {
        for (char c : text) send_frame(k, common::WM__KEYIN, static_cast<WPARAM>(k.st.win_no), static_cast<uint8_t>(c));
        WriteErrorLog(k, common::fmt_sj("【%dハンドルへWM__KEYINをメッセージ：%s】\n", static_cast<int>(k.st.f_hwnd), text.c_str()), 0);
    } else {
        WriteErrorLog(k, common::fmt_sj("【x座標がマイナスなのでメッセージは送らない：%s】\n", text.c_str()), 0);
        send_frame(k, common::WM__CLICK_CODE, static_cast<WPARAM>(k.st.win_no), 1);
    }
    // Every drag ends here, with the arrow back and the band erased.
    in.drag = 0;
    SetChkCursor(k, 0);
    PaintRect(k, 0, 0, 0, 0, 1);
    return true;
}

void main_mouse_move(Kvgp2& k) {
    // Ends a drag the same way as form_nc_mouse_move, and sends nothing to the frame.
    if (k.in.drag == 0) return;
    PaintRect(k, 0, 0, 0, 0, 1);
    k.in.drag = 0;
}

LRESULT frame_window_mouse(Kvgp2& k, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_LBUTTONDOWN: {
        WriteErrorLog(k, sj("入力枠内左ｸﾘｯｸがされた\n"), 2);
        // start is kept in drawing-window coordinates so it matches the moves that are forwarded
        // to the drawing window below.
        k.mouse.start = frame_to_drawing(k, lp);
        ops(k).get_window_rect(k.st.newhwnd, &k.mouse.start_rect);
        // The edge under the press picks the drag: 1 moves the frame, and any other code resizes
        // it from that edge or corner.
        k.in.drag = GetChkBit(k, lp);
        SetChkCursor(k, k.in.drag);
        return 0;
    }
    case WM_MOUSEMOVE: {
        const int32_t c = GetChkBit(k, lp);
        // While a drag runs, the cursor keeps the drag's shape even after the mouse leaves the
        // edge band.
        SetChkCursor(k, k.in.drag != 0 ? k.in.drag : c);
        if (wp & MK_LBUTTON) {
            POINT p = frame_to_drawing(k, lp);
            // The held move is handed to the drawing window, where form_mouse_move draws the band.
            // Returning -1 lets the default handling run as well.
            ops(k).send(k.st.schwnd, WM_MOUSEMOVE, wp, pack(p.x, p.y));
        }
        return -1;
    }
    case WM_LBUTTONUP: {
        WriteErrorLog(k, sj("入力枠内左ボタンUP\n"), 0);
        POINT p = frame_to_drawing(k, lp);
        // The release also goes to the drawing window, where form_button_up types in the new
        // rectangle.
        ops(k).send(k.st.schwnd, WM_LBUTTONUP, wp, pack(p.x, p.y));
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        WriteErrorLog(k, sj("入力枠内ﾀﾞﾌﾞﾙｸﾘｯｸがされた\n"), 2);
        POINT p = frame_to_drawing(k, lp);
        SetCenter(k, p.x, p.y);
        return 0;
    }
    default: return -1;
    }
}

}  // namespace kvgp2
