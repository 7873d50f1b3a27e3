// Zoom steps, the merge into the display table, repaint requests, the input frame's
// placement, the scroll checks and the drawing window's scrolling.
#include "forms/zoom.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/core/strfmt.h"
#include "common/host_numbers.h"
#include "forms/bytepath.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"

namespace kvgp2 {

using namespace plat::win;

namespace {

// Twenty zoom ratios, largest first, from 3/1 down to 1/8. set_ba mode 1 copies them into bairb.
// The factor the user sees is muld/divd times 2, so 1/2 is shown as 1.000.
constexpr Ratio kDefaultSteps[20] = {{3, 1}, {2, 1},   {3, 2},  {1, 1},  {15, 16}, {7, 8}, {13, 16},
                                     {3, 4}, {11, 16}, {5, 8},  {9, 16}, {1, 2},   {7, 16}, {3, 8},
                                     {5, 16}, {1, 4},  {1, 5},  {1, 6},  {1, 7},   {1, 8}};

void show(Kvgp2& k, int id, bool on) { ops(k).show_button(id, on); }

// Sets the zoom buttons for the input state. When nu_state is 0, or 1 with the second bar, the
// step buttons 1016, 1700, 1701 and 1500 to 1502 are hidden. If bai_no is one of the three preset
// steps, the buttons 1600 to 1602 are shown, except the one for the current step. With nu_state 1
// and no second bar, the zoom-in and zoom-out pair are set instead, and 1702 shows the factor.
// With any other nu_state, nothing changes.
void zoom_buttons(Kvgp2& k) {
    Zoom& z = k.zm;
    InputFrame& in = k.in;
    if (in.nu_state == 0 || (in.nu_state == 1 && in.second_bar)) {
        ops(k).set_button_text(1500, sj("画面切替"));
        for (int id : {1016, 1700, 1701, 1500, 1501, 1502}) show(k, id, false);
        if (z.bai_no >= 0 && z.bai_no <= 2)
            for (int i = 0; i < 3; ++i) show(k, 1600 + i, i != z.bai_no);
    } else if (in.nu_state == 1) {
        ops(k).set_button_text(1700, sj("拡大"));
        ops(k).set_button_text(1701, sj("縮小"));
        show(k, 1501, false);
        show(k, 1502, false);
        // The bound is checked before indexing. A zero divd ends the step list, so at the last
        // filled step the zoom-out button 1701 is hidden.
        const bool next = z.bai_no + 1 < ZOOM_STEPS && z.bairb[static_cast<std::size_t>(z.bai_no + 1)].divd != 0;
        show(k, 1701, next);
        // Step 0 is the largest ratio, so zoom-in (1700) is hidden there.
        show(k, 1700, z.bai_no != 0);
        char buf[32];
        // Example: muld 3, divd 4 gives 0.75 × 2, shown as "1.500".
        std::snprintf(buf, sizeof buf, "%5.3f", static_cast<double>(z.muld) / z.divd * 2);
        ops(k).set_button_text(1702, buf);
    }
}

void invalidate_screen_rect(Kvgp2& k, const RECT& r) { ops(k).invalidate(k.st.schwnd, &r, true); }

}  // namespace

// Rounds by adding half the divisor before the integer division. Example: v 10, muld 3, divd 4
// gives (30 + 2) / 4 = 8. A zero divisor yields 0 instead of a division fault. The product is
// taken in 64 bits, then narrowed by common::host_coord.
int32_t scale(int32_t v, int32_t muld, int32_t divd) {
    if (divd == 0) return 0;
    int64_t h = divd / 2;
    return common::host_coord((static_cast<int64_t>(muld) * v + h) / divd);
}

int32_t scale(const Kvgp2& k, int32_t v) { return scale(v, k.zm.muld, k.zm.divd); }

// Loads the zoom table. Mode 0 takes three ratios from k.st.bai, read as pairs (muld, divd), and
// makes the middle one current. Mode 1 loads the twenty default steps and keeps the current ratio.
// Any mode above 1 is ignored. Both modes then fix a zero ratio, find the step index, rebuild the
// display table and repaint everything.
void set_ba(Kvgp2& k, unsigned mode) {
    WriteFuncList(k, "set_ba\n");
    Zoom& z = k.zm;
    if (mode > 1) return;
    if (mode == 0) {
        show(k, 1702, false);
        // Zeros in the settings become 1, so no table entry has a zero divisor. Example: a pair
        // {0, 0} becomes 1/1.
        for (int16_t& v : k.st.bai)
            if (v == 0) v = 1;
        // Only entries 0 to 2 are written in this mode; later entries keep what they held.
        for (int i = 0; i < 3; ++i)
            z.bairb[static_cast<std::size_t>(i)] = {k.st.bai[static_cast<std::size_t>(2 * i)],
                                                    k.st.bai[static_cast<std::size_t>(2 * i + 1)]};
        z.muld = z.bairb[1].muld;
        z.divd = z.bairb[1].divd;
    } else {
        // The factor label is shown only when the second bar is not in use.
        show(k, 1702, !k.in.second_bar);
        show(k, 1501, false);
        show(k, 1502, false);
        for (int i = 0; i < 20; ++i) z.bairb[static_cast<std::size_t>(i)] = kDefaultSteps[i];
    }
    // Fallback ratio 1/2, which the label shows as 1.000.
    if (z.muld == 0 || z.divd == 0) {
        z.muld = 1;
        z.divd = 2;
    }
    find_bai_no(z);
    if (k.set.logdebug == 3) {
        work_log(k, "qel\\work\\Bai.txt", common::fmt_sj("■win_no[%02d]: set_ba関数 : 分子(muld:%d), 分母(divd:%d)", k.st.win_no, z.muld, z.divd));
        for (int i = 0; i < 3; ++i)
            work_log(k, "qel\\work\\Bai.txt",
                     common::fmt_sj("■win_no[%02d]: set_ba関数 : 分子(bairb[%d].muld:%d), 分母(bairb[%d].divd:%d)", k.st.win_no, i,
                                    z.bairb[static_cast<std::size_t>(i)].muld, i, z.bairb[static_cast<std::size_t>(i)].divd));
    }
    // recompute makes bai_merge rescale the sizes and the scroll position before it merges.
    z.recompute = 1;
    bai_merge(k);
    fflush_crt(k, 1);
}

// Linear search for the current ratio. It stops at the first entry with a zero part. When no entry
// matches, bai_no stays 0. Example: with the default steps and a ratio of 1/1, bai_no becomes 3.
void find_bai_no(Zoom& z) {
    z.bai_no = 0;
    for (int i = 0; i < ZOOM_STEPS; ++i) {
        const Ratio& r = z.bairb[static_cast<std::size_t>(i)];
        if (r.muld == 0 || r.divd == 0) break;
        if (r.muld == z.muld && r.divd == z.divd) {
            z.bai_no = static_cast<int16_t>(i);
            break;
        }
    }
}

// Rebuilds the display table ft.a: the g records, then the m records, scaled to screen pixels.
// Each gets an offset of 8 in x and 4 in y. Elements not yet reported mark their area for
// repainting. The table ends with an empty element after the last record.
void bai_merge(Kvgp2& k) {
    WriteFuncList(k, "bai_merge\n");
    Zoom& z = k.zm;
    FormTables& ft = k.ft;
    if (z.divd == 0 || z.muld == 0) {
        z.muld = 1;
        z.divd = 2;
    }
    // Runs after a zoom change. The scaled form size is truncated, not rounded. The scroll
    // position is carried across: it goes back to form units with the old ratio, then forward with
    // the new one. Example: posx 100 at old 1/2 gives 200; at new 1/1, posx becomes 200.
    if (z.recompute) {
        z.recompute = 0;
        z.scaled_w = common::host_coord(static_cast<int64_t>(z.muld) * z.form_w / z.divd);
        z.scaled_h = common::host_coord(static_cast<int64_t>(z.muld) * z.form_h / z.divd);
        if (k.set.logdebug == 3)
            work_log(k, "qel\\work\\Bai.txt", common::fmt_sj("■win_no[%02d]: bai_merge関数 : 分子(muld:%d), 分母(divd:%d)", k.st.win_no, z.muld, z.divd));
        if (z.old_muld != 0 && z.old_divd != 0) {
            int64_t hx = static_cast<int64_t>(z.old_divd) * z.posx / z.old_muld;
            int64_t hy = static_cast<int64_t>(z.old_divd) * z.posy / z.old_muld;
            // hx is 64-bit, so the product muld * hx is taken in 64 bits.
            z.posx = common::host_coord(z.muld * hx / z.divd);
            z.posy = common::host_coord(z.muld * hy / z.divd);
        }
        if (k.st.schwnd) ops(k).send(k.st.schwnd, WM_USER + 1, 0, 0);
        z.whole_repaint = 1;
        zoom_buttons(k);
    }
    // The table only grows. It keeps one slot beyond the records for the closing empty element.
    const auto records = static_cast<std::size_t>(ft.g.count) + static_cast<std::size_t>(ft.m.count);
    if (ft.a.size() < records + 1) ft.a.resize(records + 1);
    std::size_t n = 0;
    for (Table* t : {&ft.g, &ft.m}) {
        // Text and CBOX elements copied from g get id -1.
        const bool from_g = t == &ft.g;
        for (int32_t i = 0; i < t->count; ++i) {
            Element& src = t->rec[static_cast<std::size_t>(i)];
            Element& d = ft.a[n++];
            d = src;
            // Only the low three bits name the kind. Higher flag bits, such as K_REPORTED, are not
            // carried into the copy.
            const uint8_t base = src.kind & 7;
            d.kind = base;
            switch (base) {
            case K_LINE:
                d.x1 = common::host_coord(static_cast<int64_t>(scale(k, src.x1)) + 8);
                d.x2 = common::host_coord(static_cast<int64_t>(scale(k, src.x2)) + 8);
                d.y1 = common::host_coord(static_cast<int64_t>(scale(k, src.y1)) + 4);
                d.y2 = common::host_coord(static_cast<int64_t>(scale(k, src.y2)) + 4);
                break;
            case K_ARC:
                d.x1 = common::host_coord(static_cast<int64_t>(scale(k, src.x1)) + 8);
                d.y1 = common::host_coord(static_cast<int64_t>(scale(k, src.y1)) + 4);
                // For an arc, x2 is a size, not a position: it is scaled without the offset and
                // used as the half-extent of its change area.
                d.x2 = scale(k, src.x2);
                break;
            case K_PBOX:
            case K_CBOX:
                d.x1 = common::host_coord(static_cast<int64_t>(scale(k, src.x1)) + 8);
                d.x2 = common::host_coord(static_cast<int64_t>(scale(k, src.x2)) + 8);
                d.y1 = common::host_coord(static_cast<int64_t>(scale(k, src.y1)) + 4);
                d.y2 = common::host_coord(static_cast<int64_t>(scale(k, src.y2)) + 4);
                if (base == K_CBOX && from_g) d.id = -1;
                break;
            case K_MARK:
                d.x1 = common::host_coord(static_cast<int64_t>(scale(k, src.x1)) + 8);
                d.y1 = common::host_coord(static_cast<int64_t>(scale(k, src.y1)) + 4);
                break;
            case K_TEXT:
                d.x1 = common::host_coord(static_cast<int64_t>(scale(k, src.x1)) + 8);
                d.y1 = common::host_coord(static_cast<int64_t>(scale(k, src.y1)) + 4);
                // Cell sizes are 8-bit fields: a large zoom saturates instead of wrapping.
                d.tw = static_cast<uint8_t>(std::clamp(scale(k, src.tw), 0, 255));
                d.th = static_cast<uint8_t>(std::clamp(scale(k, src.th), 0, 255));
                if (from_g) d.id = -1;
                break;
            // An element of unknown kind becomes an empty one but still takes its slot and counts
            // in a_count.
            default:
                d = Element{};
                d.kind = 0;
                d.colour = 0;
                d.x1 = d.y1 = d.x2 = d.y2 = d.attr = d.id = 0;
                d.tw = d.th = d.font = 0;
                d.ch[0] = d.ch[1] = d.ch[2] = 0;
                break;
            }
            // Each source element reports its area once. The flag is set on the source, so later
            // merges, such as after a zoom, do not report it again. Only kinds from K_LINE to
            // K_CBOX, in enum order, are checked.
            if (!(src.kind & K_REPORTED) && base >= K_LINE && base <= K_CBOX) {
                src.kind |= K_REPORTED;
                switch (base) {
                case K_ARC: set_change_rect(k, d.x1 - d.x2, d.y1 - d.x2, d.x1 + d.x2, d.y1 + d.x2); break;
                // A mark's area is taken as 10 pixels each way around its point.
                case K_MARK: set_change_rect(k, d.x1 - 10, d.y1 - 10, d.x1 + 10, d.y1 + 10); break;
                // A text's area is twice tw wide and th high, plus one pixel each way.
                case K_TEXT: set_change_rect(k, d.x1, d.y1, d.x1 + 2 * d.tw + 1, d.y1 + d.th + 1); break;
                default: set_change_rect(k, d.x1, d.y1, d.x2, d.y2); break;
                }
            }
        }
    }
    // The count excludes the closing empty element written next.
    ft.a_count = static_cast<int32_t>(n);
    ft.a[n] = Element{};
}

// With all == 1, or a pending whole repaint, the whole drawing window is invalidated. Otherwise
// only the change rectangle is invalidated: it is moved into client coordinates by the scroll
// position and widened by 10 on the right and bottom. A left edge of 0x7FFFFFFF marks an empty
// rectangle, and then nothing happens.
void fflush_crt(Kvgp2& k, int32_t all) {
    Zoom& z = k.zm;
    if (all == 1 || z.whole_repaint) {
        z.whole_repaint = 0;
        ops(k).invalidate(k.st.schwnd, nullptr, true);
        if (error_log_on(k.set, 0)) WriteErrorLog(k, sj("fflush_crt(): 全画面描画 InvalidateRect\n"), 0);
        return;
    }
    if (z.ch_left == 0x7FFFFFFF) return;
    RECT r{common::host_coord(static_cast<int64_t>(z.ch_left) - z.posx), common::host_coord(static_cast<int64_t>(z.ch_top) - z.posy),
           common::host_coord(static_cast<int64_t>(z.ch_right) - z.posx + 10), common::host_coord(static_cast<int64_t>(z.ch_bottom) - z.posy + 10)};
    ops(k).invalidate(k.st.schwnd, &r, true);
    // The line is made only when it is written: every new element reports its area.
    if (error_log_on(k.set, 2))
        WriteErrorLog(k, common::fmt_sj("fflush_crt(): 部分描画 InvalidateRect( rwin(%d,%d,%d,%d) )\n", r.left, r.top, r.right, r.bottom), 2);
    // Resets to the empty marker, so the same area is not invalidated twice.
    z.ch_left = z.ch_top = 0x7FFFFFFF;
    z.ch_right = z.ch_bottom = -0x7FFFFFFF;
}

// Replaces the change rectangle; it does not accumulate with the previous one. The corners are put
// in order, then flushed at once. The first report while first_report is set repaints the whole
// window instead.
void set_change_rect(Kvgp2& k, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Zoom& z = k.zm;
    z.ch_left = std::min(x1, x2);
    z.ch_right = std::max(x1, x2);
    z.ch_top = std::min(y1, y2);
    z.ch_bottom = std::max(y1, y2);
    if (z.first_report) {
        z.first_report = 0;
        fflush_crt(k, 1);
    } else {
        fflush_crt(k, 0);
    }
}

// Client rectangle of the drawn input frame: its position minus the scroll position, plus the 8
// and 4 offsets that bai_merge uses.
RECT frame_screen_rect_raw(const Kvgp2& k) {
    const InputFrame& in = k.in;
    const Zoom& z = k.zm;
    return RECT{in.x - z.posx + 8, in.y - z.posy + 4, in.x + in.w - z.posx + 8, in.y + in.h - z.posy + 4};
}

// The same rectangle, shifted where scrolling alone cannot bring it into view.
RECT frame_screen_rect(Kvgp2& k) {
    RECT r = frame_screen_rect_raw(k);
    ScrollPoint p = CheckScrollRange(k, r.left, r.top, r.right, r.bottom);
    return InputPointMove(k, r, p.x, p.y);
}

// Example: curpos 3, cell_w 8, frame left 100 and text_x 1 give 125.
int32_t field_caret_x(const Kvgp2& k, const RECT& frame) {
    return common::host_coord(static_cast<int64_t>(k.in.curpos) * k.in.cell_w + frame.left + k.in.text_x);
}

// Mode 2 closes the input frame, and mode 1 opens one at form geometry hx to hh with cursor cur.
// Mode 0 lays the current frame out again at the present zoom. win_state is nu_state + 1: 1 is a
// frame drawn in schwnd, 2 is the separate window newhwnd.
void setNewWindow(Kvgp2& k, int mode, int32_t x, int32_t y, int32_t w, int32_t h, int32_t cur) {
    WriteFuncList(k, "setNewWindow\n");
    InputFrame& in = k.in;
    Zoom& z = k.zm;
    FormOps& o = ops(k);
    if (mode == 2) {
        if (in.win_state == 2) {
            o.show_window(k.st.newhwnd, SW_HIDE);
            in.x = in.y = in.w = in.h = 0;
        } else if (in.win_state == 1) {
            RECT r = frame_screen_rect(k);
            // One pixel above and two below, to cover the drawn frame's border; the relayout loop
            // below uses the same margins.
            r.top -= 1;
            r.bottom += 2;
            invalidate_screen_rect(k, r);
            WriteErrorLog(k, common::fmt_sj("setNewWindow(): 部分描画 InvalidateRect( rwin(%d,%d,%d,%d) )\n", r.left, r.top, r.right, r.bottom), 0);
            in.x = in.y = in.w = in.h = 0;
            o.show_button(COMBO_BOX_ID, false);
        }
        in.win_state = 0;
        fep_on(k, 0);
        return;
    }
    if (mode == 1) {
        in.blink = 0;
        in.win_state = in.nu_state + 1;
        in.hx = x;
        in.hy = y;
        in.hw = w;
        in.hh = h;
        in.curpos = cur;
    }
    if (in.win_state == 0) return;
    if (in.win_state == 2) {
        // In state 2 the window stands on its scaled cell, less the scroll position.
        // SWP_SHOWWINDOW is added only when the frame is opened.
        in.x = scale(k, in.hx) - z.posx + 8;
        in.y = scale(k, in.hy) - z.posy + 4;
        in.w = scale(k, in.hw);
        in.h = scale(k, in.hh);
        if (k.set.wm_size == 1)
            work_log(k, "qel\\wmsize.log",
                     common::fmt_sj("■win_no[%02d]:[setNewWindow]SetWindowPos:x(%d),y(%d),w(%d),h(%d)", k.st.win_no, in.x, in.y, in.w, in.h));
        o.set_window_pos(k.st.newhwnd, 0, in.x, in.y, in.w, in.h, SWP_NOZORDER | (mode == 1 ? SWP_SHOWWINDOW : 0));
        o.invalidate(k.st.newhwnd, nullptr, true);
        WriteErrorLog(k, sj("setNewWindow(): 全画面描画 InvalidateRect\n"), 0);
        SetScreenPosotion(k, in.x, in.y, in.x + in.w, in.y + in.h);
        return;
    }
    if (in.win_state != 1) return;
    in.text_x = 1;
    in.text_y = 0;
    RECT old = frame_screen_rect_raw(k);
    in.x = scale(k, in.hx);
    in.y = scale(k, in.hy);
    in.w = scale(k, in.hw);
    in.h = scale(k, in.hh);
    // Cell height is the scaled character size and cell width half of it. A zero result, as at
    // small zooms, falls back to 16 by 8.
    in.cell_h = scale(k, in.char_size);
    in.cell_w = scale(k, in.char_size / 2);
    if (in.cell_h == 0) in.cell_h = 16;
    if (in.cell_w == 0) in.cell_w = 8;
    // A frame no taller than one cell grows upward, keeping its bottom edge. Example: h 10 and
    // cell_h 16 move y up by 6 and set h to 16.
    if (in.h <= in.cell_h) {
        in.y -= in.cell_h - in.h;
        in.h = in.cell_h;
    }
    // input_kind 1 is numeric input: its text is right-aligned, and the frame grows without extra
    // margin.
    const bool number = in.input_kind == 1;
    const int32_t text_w =
        common::host_coord(static_cast<int64_t>(in.held_text.size()) * in.cell_w + in.text_x);
    // Text wider than the frame widens it to the left, keeping the right edge. Example: 5
    // characters at cell_w 8 with text_x 1 make 41. A non-numeric frame of width 30 becomes 45,
    // and x moves left by 15.
    if (in.w < text_w) {
        int32_t nw = text_w + (number ? 0 : 4);
        in.x += in.w - nw;
        in.w = nw;
    } else {
        in.text_x = number ? in.w - text_w : 1;
        if (in.w < text_w + 2) in.w += 2;
    }
    // Only with more than two pixels spare: numeric text sits two pixels above the bottom, other
    // text is centred.
    if (in.h - 2 > in.cell_h) in.text_y = number ? in.h - 2 - in.cell_h : (in.h - in.cell_h) / 2;
    RECT now = frame_screen_rect_raw(k);
    // kept is the frame's rectangle before the margins and shifts; it is what the window is
    // scrolled to.
    RECT kept = now;
    for (RECT* r : {&old, &now}) {
        r->top -= 1;
        r->bottom += 2;
        ScrollPoint p = CheckScrollRange(k, r->left, r->top, r->right, r->bottom);
        *r = InputPointMove(k, *r, p.x, p.y);
    }
    // Mode 0 only scrolls the frame into view and resizes the select list cells. It invalidates
    // nothing.
    if (mode == 0) {
        SetScreenPosotion(k, kept.left, kept.top, kept.right, kept.bottom);
        if (in.select_mode == 1) {
            SelectList& sl = k.ft.select;
            sl.cell_h = scale(k, sl.char_size);
            sl.cell_w = scale(k, sl.char_size / 2);
            if (sl.cell_h == 0) sl.cell_h = 16;
            if (sl.cell_w == 0) sl.cell_w = 8;
        }
        return;
    }
    // The old and new areas are invalidated only when the frame moved or changed size.
    if (old.left != now.left || old.top != now.top || old.right != now.right || old.bottom != now.bottom) {
        invalidate_screen_rect(k, old);
        invalidate_screen_rect(k, now);
        WriteErrorLog(k, common::fmt_sj("setNewWindow(): 部分描画 InvalidateRect( oldRc(%d,%d,%d,%d) )\n", old.left, old.top, old.right, old.bottom), 0);
        WriteErrorLog(k, common::fmt_sj("setNewWindow(): 部分描画 InvalidateRect( rc(%d,%d,%d,%d) )\n", now.left, now.top, now.right, now.bottom), 0);
        SetScreenPosotion(k, kept.left, kept.top, kept.right, kept.bottom);
    } else {
        // The frame did not move: its area is drawn again at the next paint.
        invalidate_screen_rect(k, now);
    }
    fep_point_set(k, 1);
}

// Returns the scroll position that brings the rectangle into the page, with up to 50 pixels of
// extra margin. SetScreenPosotion treats 0 as "no scroll". Example: page_w 600, rectangle right
// 620 and width 100, posx 0. Then x starts at 20 and the loop adds 50, giving 70. A rectangle
// wider than the page aligns on its left edge for input_kind 0, and on its right edge for kind 1.
ScrollPoint CheckScrollRange(Kvgp2& k, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    WriteFuncList(k, "CheckScrollRange\n");
    ScrollPoint r;
    // Nothing is checked when no input frame is open.
    if (k.in.win_state == 0) return r;
    const Zoom& z = k.zm;
    const RECT c{0, 0, z.page_w, z.page_h};
    const int32_t w = right - left, h = bottom - top;
    const int32_t cw = z.page_w, ch = z.page_h;
    int32_t mx = 50, my = 50;
    if (w < cw) {
        mx = std::min(50, cw - w);
        if (right > c.right) {
            r.x = right - c.right + z.posx;
            for (int i = 0; i < mx && r.x < c.right + z.posx - 1; ++i) ++r.x;
        }
        if (left < c.left) {
            r.x = left + z.posx;
            for (int i = 0; i < mx && c.left + 1 < r.x; ++i) --r.x;
        }
    } else {
        if (k.in.input_kind == 0) r.x = left + z.posx;
        else if (k.in.input_kind == 1) r.x = right - c.right + z.posx;
    }
    if (h < ch) {
        my = std::min(50, ch - h);
        if (bottom > c.bottom) {
            r.y = bottom - c.bottom + z.posy;
            for (int i = 0; i < my && r.y != c.bottom - 1; ++i) ++r.y;
        }
        if (top < c.top) {
            r.y = top + z.posy;
            for (int i = 0; i < my && r.y != c.top + 1; ++i) --r.y;
        }
    } else {
        if (k.in.input_kind == 0) r.y = top + z.posy;
        else if (k.in.input_kind == 1) r.y = bottom - c.bottom + z.posy;
    }
    return r;
}

// Only x is used. A negative x cannot be scrolled to, so the rectangle moves right by that much
// instead, plus 4 on its right edge. A position beyond the largest moves the rectangle left by the
// excess.
RECT InputPointMove(Kvgp2& k, RECT r, int32_t x, int32_t) {
    WriteFuncList(k, "InputPointMove\n");
    const Zoom& z = k.zm;
    const int32_t largest = z.scaled_w - z.page_w + 1;
    if (x < 0) {
        r.left += -x;
        r.right += -x + 4;
    } else if (x > largest) {
        r.left -= x - largest;
        r.right -= x - largest;
    }
    return r;
}

// Sends a scroll message to the drawing window with code 5 and the position in the high word; the
// increment functions below read these. A negative position is raised to 0, and the position is
// cut to 16 bits.
void SetScreenPosotion(Kvgp2& k, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    WriteFuncList(k, "SetScreenPosotion\n");
    ScrollPoint p = CheckScrollRange(k, left, top, right, bottom);
    if (p.x != 0) {
        int32_t x = std::max(0, p.x);
        ops(k).send(k.st.schwnd, WM_HSCROLL, (static_cast<WPARAM>(static_cast<uint16_t>(x)) << 16) | 5, 0);
    }
    if (p.y != 0) {
        int32_t y = std::max(0, p.y);
        ops(k).send(k.st.schwnd, WM_VSCROLL, (static_cast<WPARAM>(static_cast<uint16_t>(y)) << 16) | 5, 0);
    }
}

void ClearPopUp(Kvgp2& k) {
    WriteFuncList(k, "ClearPopUp\n");
    FormTables& ft = k.ft;
    // 99 marks no popup entry selected.
    ft.pMainNo = 99;
    ft.pMainSub = 99;
    for (auto& g : ft.pSubStr) g.fill(std::string());
    ft.pMainStr.fill(std::string());
}

std::string font_face(const Kvgp2& k, int font_no) {
    // Font numbers 2, 3 and 7 use the second face; all others use the first.
    return font_no == 2 || font_no == 3 || font_no == 7 ? k.st.font2 : k.st.font1;
}

// ---- scrolling of schwnd ----------------------------------------------------------------

int32_t vscroll_increment(const Kvgp2& k, uint32_t wparam) {
    // Maps a vertical scroll code to a change of posy. Codes 0 and 1 move three twenty-fifths of
    // the page, at least one pixel. Codes 2 and 3 move a page; 4 and 5 go to the position in the
    // high word; 6 and 7 go to the top and bottom. Codes 100 and 101 move three fifths of the
    // page. Example: a page height of 500 gives 60 per line step.
    const Zoom& z = k.zm;
    const int32_t cy = z.page_h;
    switch (wparam & 0xFFFF) {
    case 0: return std::min(-1, -3 * (cy / 25));
    case 1: return std::max(1, 3 * (cy / 25));
    case 2: return std::min(-1, -cy);
    case 3: return std::max(1, cy);
    case 4:
    case 5: return static_cast<int32_t>((wparam >> 16) & 0xFFFF) - z.posy;
    case 6: return -z.posy;
    case 7: return z.ymax - z.posy;
    case 100: return std::min(-1, -3 * (cy / 5));
    case 101: return std::max(1, 3 * (cy / 5));
    default: return 0;
    }
}

int32_t hscroll_increment(const Kvgp2& k, uint32_t wparam) {
    const Zoom& z = k.zm;
    const int32_t cx = z.page_w;
    switch (wparam & 0xFFFF) {
    // Horizontal line steps are a ninth of xmax, so they are 0 when xmax is below 9.
    case 0: return -(z.xmax / 9);
    case 1: return z.xmax / 9;
    case 2: return std::min(-1, -cx);
    case 3: return std::max(1, cx);
    case 4:
    case 5: return static_cast<int32_t>((wparam >> 16) & 0xFFFF) - z.posx;
    case 6: return -z.posx;
    case 7: return z.xmax - z.posx;
    case 100: return std::min(-1, -3 * (cx / 5));
    case 101: return std::max(1, 3 * (cx / 5));
    default: return 0;
    }
}

namespace {

// The input field's own window (NU1) stands on its cell of the form: its place in the
// drawing window is the cell's, less the scroll position, whatever moved the drawing.
void place_field_window(Kvgp2& k) {
    const InputFrame& in = k.in;
    // Only the separate field window (state 2) is moved; its size is kept.
    if (in.win_state != 2 || !k.st.newhwnd) return;
    const int32_t x = common::host_coord(int64_t{scale(k, in.hx)} - k.zm.posx + 8);
    const int32_t y = common::host_coord(int64_t{scale(k, in.hy)} - k.zm.posy + 4);
    ops(k).set_window_pos(k.st.newhwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// After a size change (after_size), the page size and scroll limits are worked out again, and the
// position is held within them. Each limit leaves 2 pixels past the form. Example: scaled_h 1000
// and client_h 600 give ymax 402. The increments are then held in range, and y is applied before
// x. The field window follows. A form with no scaled height skips the size step.
void scroll_common(Kvgp2& k, bool after_size, int32_t client_w, int32_t client_h, int32_t xinc, int32_t yinc) {
    Zoom& z = k.zm;
    if (after_size && z.scaled_h > 0) {
        // size_pass counts size passes. set_scroll can size the window again inside itself, and
        // the check before the second bar shows whether that happened.
        const uint32_t pass = ++z.size_pass;
        const int32_t was_x = z.posx, was_y = z.posy;
        z.page_h = client_h;
        z.page_w = client_w;
        z.ymax = std::max(0, z.scaled_h - z.page_h + 2);
        z.posy = std::min(z.posy, z.ymax);
        z.xmax = std::max(0, z.scaled_w - z.page_w + 2);
        z.posx = std::min(z.posx, z.xmax);
        // A larger window (maximised) took the position back: the drawing moved, so it is
        // redrawn whole and the fields go along, as for any scroll. That happens before the
        // bars are set: a bar shown or hidden sizes the window again, and the pass of that
        // size (inside set_scroll) works from the position this one left.
        if (z.posx != was_x || z.posy != was_y)
            ops(k).scroll_window(k.st.schwnd, common::host_coord(int64_t{was_x} - z.posx),
                                 common::host_coord(int64_t{was_y} - z.posy));
        ops(k).set_scroll(k.st.schwnd, 1, z.scaled_h, z.page_h, z.posy);
        // Unless a newer size has set both bars already, from its own page sizes.
        if (z.size_pass == pass) ops(k).set_scroll(k.st.schwnd, 0, z.scaled_w, z.page_w, z.posx);
    }
    bool moved = false;
    // The increment is held to [-posy, ymax - posy]. Example: posy 390, ymax 402 and yinc 60 give
    // 12.
    yinc = std::max(-z.posy, std::min(yinc, z.ymax - z.posy));
    if (yinc != 0) {
        YScrollMove(k, xinc, yinc);
        moved = true;
    }
    xinc = std::max(-z.posx, std::min(xinc, z.xmax - z.posx));
    if (xinc != 0) {
        XScrollMove(k, xinc, yinc);
        moved = true;
    }
    // Counts each call whose scroll moved the drawing.
    if (moved) ++k.in.pending_ime;
    place_field_window(k);
}

// Moves the contents opposite to the increment and updates the bar. Unlike YScrollMove, it does
// not force an immediate paint.
void XScrollMove(Kvgp2& k, int32_t xinc, int32_t) {
    WriteFuncList(k, "XScrollMove\n");
    Zoom& z = k.zm;
    z.posx += xinc;
    WriteErrorLog(k, common::fmt_sj("XScrollMove: posx=%d, xinc=%d, rwin(%d,%d,%d,%d) \n", z.posx, xinc, 0, 0, z.page_w, z.page_h), 0);
    ops(k).scroll_window(k.st.schwnd, -xinc, 0);
    ops(k).set_scroll(k.st.schwnd, 0, z.scaled_w, z.page_w, z.posx);
}

void YScrollMove(Kvgp2& k, int32_t, int32_t yinc) {
    WriteFuncList(k, "YScrollMove\n");
    Zoom& z = k.zm;
    z.posy += yinc;
    WriteErrorLog(k, common::fmt_sj("YScrollMove: posy=%d, yinc=%d, rwin(%d,%d,%d,%d) \n", z.posy, yinc, 0, 0, z.page_w, z.page_h), 0);
    ops(k).scroll_window(k.st.schwnd, 0, -yinc);
    ops(k).set_scroll(k.st.schwnd, 1, z.scaled_h, z.page_h, z.posy);
    // Paints the exposed strip at once.
    ops(k).update_window(k.st.schwnd);
}

// Inverse of the display mapping: removes the 8-pixel offset, adds the scroll position, and
// truncates. Example: px 108, posx 0 and ratio 1/2 give 200.
int32_t to_form_x(const Kvgp2& k, int32_t px) {
    if (k.zm.muld == 0) return 0;
    return common::host_coord((static_cast<int64_t>(px) - 8 + k.zm.posx) * k.zm.divd / k.zm.muld);
}

int32_t to_form_y(const Kvgp2& k, int32_t py) {
    if (k.zm.muld == 0) return 0;
    // Unlike to_form_x, y is rounded, by adding half of muld before the division.
    return common::host_coord(((static_cast<int64_t>(py) - 4 + k.zm.posy) * k.zm.divd + k.zm.muld / 2) / k.zm.muld);
}

}  // namespace kvgp2
