// The whole repaint of the drawing window and its element painters.
#include "forms/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/core/strfmt.h"
#include "common/text_helpers.h"
#include "forms/keys.h"
#include "forms/image.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "forms/zoom.h"

namespace kvgp2 {

using namespace plat::gdi;

// Seventeen 8 x 8 fill patterns, one byte per pixel row, with bit 0x80 as the leftmost pixel; a
// set bit takes the box colour. Pattern boxes index this table by their attribute, clamped to
// 0..16.
const uint8_t kFillPatterns[17][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
    {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}, {0x11, 0x00, 0x44, 0x00, 0x11, 0x00, 0x44, 0x00},
    {0x11, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00},
    {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88}, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x11, 0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22}, {0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, {0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00},
    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x82, 0x44, 0x28, 0x10, 0x28, 0x44, 0x82}, {0xFF, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
    {0x11, 0x00, 0x04, 0x00, 0x11, 0x00, 0x40, 0x00},
};

namespace {

// scpaint_2 clears these bits from every element's kind before painting, so kinds compare with the
// plain K_ constants again.
constexpr uint8_t kMarkBits = 0x10 | 0x20 | 0x40;

// The index must lie in 0..a_count - 1; every caller loops within that range.
Element& el(Kvgp2& k, int32_t i) { return k.ft.a[static_cast<std::size_t>(i)]; }

// An index past the palette gives 0 rather than reading outside the array.
uint32_t pal(const Kvgp2& k, uint8_t i) { return i < PALETTE_SIZE ? k.st.palette[i] : 0; }

enum class Back { black, white, mixed };

// Only the low 24 bits of palette entry 0 decide. Any colour other than pure black or pure white
// is mixed, and mixed tiling needs a mask.
Back background(const Kvgp2& k) {
    uint32_t c = k.st.palette[0] & 0xFFFFFF;
    if (c == 0) return Back::black;
    if (c == 0xFFFFFF) return Back::white;
    return Back::mixed;
}

// One 8 x 8 tile (and, in the mixed state, its mask) in memory DCs.
struct Tile {
    HDC dc = nullptr, mask_dc = nullptr;
    HBITMAP bm = nullptr, mask_bm = nullptr;
    HBITMAP old = nullptr, old_mask = nullptr;
    Back back;
    // Set pixels take the colour and the rest take the ground, which is white on a white
    // background and black otherwise, mixed included. A null rows makes a solid tile, which is
    // what colour boxes use.
    Tile(HDC target, Back b, uint32_t colour, const uint8_t* rows) : back(b) {
        dc = create_compatible_dc(target);
        bm = create_compatible_bitmap(nullptr, 8, 8);
        old = select_object(dc, bm);
        const uint32_t ground = back == Back::white ? 0xFFFFFF : 0;
        if (back == Back::mixed) {
            mask_dc = create_compatible_dc(target);
            mask_bm = create_compatible_bitmap(nullptr, 8, 8);
            old_mask = select_object(mask_dc, mask_bm);
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool set = rows == nullptr || (rows[y] & (0x80 >> x)) != 0;
                set_pixel(dc, x, y, set ? colour : ground);
                // The mask is black where the pattern is set and white elsewhere, for the mixed
                // blit.
                if (mask_dc) set_pixel(mask_dc, x, y, set ? 0 : 0xFFFFFF);
            }
    }
    ~Tile() {
        // The old bitmaps go back into the DCs first, because GDI will not delete a bitmap that is
        // still selected into a DC.
        select_object(dc, old);
        delete_object(bm);
        delete_dc(dc);
        if (mask_dc) {
            select_object(mask_dc, old_mask);
            delete_object(mask_bm);
            delete_dc(mask_dc);
        }
    }
    void blit(HDC target, int x, int y, int w, int h) const {
        switch (back) {
        // ORing onto black and ANDing onto white leave the target alone where the tile holds
        // ground, so only pattern pixels change. The mixed case ANDs the mask to clear the pattern
        // pixels to black, then ORs in the colour over a black ground.
        case Back::black: bit_blt(target, x, y, w, h, dc, 0, 0, SRCPAINT); break;
        case Back::white: bit_blt(target, x, y, w, h, dc, 0, 0, SRCAND); break;
        case Back::mixed:
            bit_blt(target, x, y, w, h, mask_dc, 0, 0, SRCAND);
            bit_blt(target, x, y, w, h, dc, 0, 0, SRCPAINT);
            break;
        }
    }
};

bool outside(const Kvgp2& k, const Element& e, const RECT& u) {
    const int32_t px = k.zm.posx, py = k.zm.posy;
    // Boxes are in form coordinates, so the scroll position comes off before the comparison.
    // Touching edges count as overlap.
    return u.right < e.x1 - px || e.x2 - px < u.left || u.bottom < e.y1 - py || e.y2 - py < u.top;
}

// One axis of box_tiles: tiles from the box's start a (to its last pixel b) whose screen
// span [X - pos, X - pos + 8) meets [u0, u1). Returns the first tile corner and the end.
std::pair<int64_t, int64_t> tile_axis(int64_t a, int64_t b, int64_t pos, int64_t u0, int64_t u1) {
    // Example: a box from 0 to 100, pos 0 and update 20..40 give lo 13 and skip 2. first is then
    // 16, since the tile at 8 ends at 15, short of 20. end is min(101, 40) = 40, so tiles start at
    // 16, 24 and 32. The grid stays anchored at the box's start, so the pattern does not shift
    // while scrolling.
    const int64_t lo = u0 + pos - 7;  // the first corner whose tile reaches u0
    const int64_t skip = lo > a ? (lo - a + 7) / 8 : 0;
    const int64_t first = a + 8 * skip;
    const int64_t end = std::min(b + 1, u1 + pos);
    // When nothing meets, end equals first and the loops run zero times.
    return {first, std::max(first, end)};
}

void tile_box(const Kvgp2& k, HDC dc, const Tile& t, const Element& e, const RECT& u) {
    const TileSpan s = box_tiles(k, e, u);
    for (int64_t X = s.first_x; X < s.end_x; X += 8)
        for (int64_t Y = s.first_y; Y < s.end_y; Y += 8)
            t.blit(dc, static_cast<int>(X - k.zm.posx), static_cast<int>(Y - k.zm.posy),
                   static_cast<int>(std::min<int64_t>(8, e.x2 - X + 1)), static_cast<int>(std::min<int64_t>(8, e.y2 - Y + 1)));
}

void paint_boxes(Kvgp2& k, HDC dc, const RECT& u, int32_t from, uint8_t kind) {
    const Element& first = el(k, from);
    const uint32_t colour = kind == K_CBOX ? colour_box_colour(k, first.colour) : pal(k, first.colour);
    const uint8_t colour_index = first.colour;
    const int32_t pattern = first.attr;
    const uint8_t* rows = kind == K_CBOX ? nullptr : kFillPatterns[std::clamp(pattern, 0, 16)];
    Tile t(dc, background(k), colour, rows);
    // One tile serves the group: every later element of this kind with the first one's colour, and
    // for pattern boxes its pattern, is painted with it. An element of this kind outside the
    // update rectangle gets K_DRAWN here, whatever its colour.
    for (int32_t i = from; i < k.ft.a_count; ++i) {
        Element& e = el(k, i);
        if (e.kind != kind) continue;
        if (outside(k, e, u)) {
            e.kind |= K_DRAWN;
            continue;
        }
        if (e.colour != colour_index || (kind == K_PBOX && e.attr != pattern)) continue;
        tile_box(k, dc, t, e, u);
        e.kind |= K_DRAWN;
    }
}

// Holds GDI coordinates to the 16-bit range.
int clip16(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

TileSpan box_tiles(const Kvgp2& k, const Element& e, const RECT& update) {
    const RECT& u = update;
    TileSpan s;
    std::tie(s.first_x, s.end_x) = tile_axis(e.x1, e.x2, k.zm.posx, u.left, u.right);
    std::tie(s.first_y, s.end_y) = tile_axis(e.y1, e.y2, k.zm.posy, u.top, u.bottom);
    return s;
}

int pen_style(int32_t code) {
    // Only the low 16 bits count, so 0x1FFFF draws solid. Unknown codes draw dashed.
    switch (code & 0xFFFF) {
    case 0xFFFF: return PS_SOLID;
    case 0xF0F0: return PS_DASH;
    case 0x3333: return PS_DOT;
    case 0xFAFA: return PS_DASHDOT;
    case 0xEAEA: return PS_DASHDOTDOT;
    default: return PS_DASH;
    }
}

uint32_t colour_box_colour(const Kvgp2& k, uint8_t index) {
    // Indices 1 and 2 read palette 18 and 19, 3 to 7 read 30 to 34, and any other index falls back
    // to 18, the colour of index 1.
    if (index == 1 || index == 2) return k.st.palette[17 + index];
    if (index >= 3 && index <= 7) return k.st.palette[27 + index];
    return k.st.palette[18];
}

void PaintLines(Kvgp2& k, HDC dc, int32_t from) {
    WriteFuncList(k, "PaintLines\n");
    const Element& first = el(k, from);
    const uint8_t colour = first.colour;
    const int32_t style = first.attr;
    HPEN pen = create_pen(pen_style(style), 1, pal(k, colour));
    HPEN old = select_object(dc, pen);
    // Lines with the first element's colour and style share one pen. Both ends move by the scroll
    // position and are clipped to 16 bits.
    for (int32_t i = from; i < k.ft.a_count; ++i) {
        Element& e = el(k, i);
        if (e.kind != K_LINE || e.colour != colour || e.attr != style) continue;
        move_to_ex(dc, clip16(static_cast<int64_t>(e.x1) - k.zm.posx), clip16(static_cast<int64_t>(e.y1) - k.zm.posy), nullptr);
        line_to(dc, clip16(static_cast<int64_t>(e.x2) - k.zm.posx), clip16(static_cast<int64_t>(e.y2) - k.zm.posy));
        e.kind |= K_DRAWN;
    }
    select_object(dc, old);
    delete_object(pen);
}

void PaintArcs(Kvgp2& k, HDC dc, int32_t from) {
    WriteFuncList(k, "PaintArcs\n");
    const uint8_t colour = el(k, from).colour;
    HPEN pen = create_pen(PS_SOLID, 1, pal(k, colour));
    HPEN old = select_object(dc, pen);
    HGDIOBJ old_brush = select_object(dc, get_stock_object(NULL_BRUSH));
    for (int32_t i = from; i < k.ft.a_count; ++i) {
        Element& e = el(k, i);
        if (e.kind != K_ARC || e.colour != colour) continue;
        // x1 and y1 are the centre, x2 is the radius held to 0..32767, attr is the start angle and
        // y2 the end angle, in degrees.
        const int64_t cx = e.x1, cy = e.y1, r = std::clamp(e.x2, 0, 32767);
        auto point = [&](int32_t deg, int* x, int* y) {
            // Angles start at the top and run clockwise on screen: 0 gives (cx, cy - r). With cx
            // 100 and r 10, 90 degrees gives x 100 + 10.5, truncated to 110.
            const double t = deg * 3.1415 / 180;
            *x = clip16(static_cast<int64_t>(cx + std::sin(t) * (r + 0.5)) - k.zm.posx);
            *y = clip16(static_cast<int64_t>(cy - std::cos(t) * (r + 0.5)) - k.zm.posy);
        };
        int sx, sy, ex, ey;
        point(e.attr, &sx, &sy);
        point(e.y2, &ex, &ey);
        arc(dc, clip16(cx - r - k.zm.posx), clip16(cy - r - k.zm.posy), clip16(cx + r - k.zm.posx),
            clip16(cy + r - k.zm.posy), sx, sy, ex, ey);
        e.kind |= K_DRAWN;
    }
    select_object(dc, old_brush);
    select_object(dc, old);
    delete_object(pen);
}

void PaintPatternBoxes(Kvgp2& k, HDC dc, const RECT& update, int32_t from) {
    WriteFuncList(k, "PaintPatternBoxes\n");
    paint_boxes(k, dc, update, from, K_PBOX);
}

void PaintColourBoxes(Kvgp2& k, HDC dc, const RECT& update, int32_t from) {
    WriteFuncList(k, "PaintColourBoxes\n");
    paint_boxes(k, dc, update, from, K_CBOX);
}

void PaintMark(Kvgp2& k, HDC dc, int32_t index) {
    Element& e = el(k, index);
    const int muld = k.zm.muld, divd = k.zm.divd;
    // s3 and s6 are 3 and 6 form units in pixels, rounded. Example: muld 2 and divd 1 give 6 and
    // 12. A zero divd gives 0, and every shape collapses onto the point.
    const int s3 = divd ? (3 * muld + divd / 2) / divd : 0;
    const int s6 = divd ? (6 * muld + divd / 2) / divd : 0;
    const int x = clip16(static_cast<int64_t>(e.x1) - k.zm.posx), y = clip16(static_cast<int64_t>(e.y1) - k.zm.posy);
    const uint32_t c = pal(k, e.colour);
    const int mark = e.attr;
    HPEN pen = create_pen(PS_SOLID, 1, c);
    // Mark 4 has no brush, so its ellipse is hollow, while mark 5 fills the same ellipse. From 6
    // to 13, even marks are outlines and odd marks are the filled polygon of the same shape.
    HBRUSH brush = mark == 4 ? nullptr : create_solid_brush(c);
    HPEN old_pen = select_object(dc, pen);
    HGDIOBJ old_brush = select_object(dc, brush ? static_cast<HGDIOBJ>(brush) : get_stock_object(NULL_BRUSH));
    auto line = [&](std::initializer_list<POINT> pts) { polyline(dc, pts.begin(), static_cast<int>(pts.size())); };
    auto poly = [&](std::initializer_list<POINT> pts) { polygon(dc, pts.begin(), static_cast<int>(pts.size())); };
    // Marks hang from the point: they span y to y + s6 and centre on x. Mark 1 is the point
    // itself, and mark 2 is the point s3 lower.
    switch (mark) {
    case 1: set_pixel(dc, x, y, c); break;
    case 2: set_pixel(dc, x, y + s3, c); break;
    case 3:
        move_to_ex(dc, x - s3, y, nullptr);
        line_to(dc, x - s3 + s6, y + s6);
        move_to_ex(dc, x - s3 + s6, y, nullptr);
        line_to(dc, x - s3, y + s6);
        break;
    case 4:
    case 5: ellipse(dc, x - s3, y, x - s3 + s6, y + s6); break;
    case 6: line({{x, y}, {x + s3, y + s6}, {x - s3, y + s6}, {x, y}}); break;
    case 7: poly({{x, y}, {x + s3, y + s6}, {x - s3, y + s6}}); break;
    case 8: line({{x - s3, y}, {x + s3, y}, {x + s3, y + s6}, {x - s3, y + s6}, {x - s3, y}}); break;
    case 9: poly({{x - s3, y}, {x + s3, y}, {x + s3, y + s6}, {x - s3, y + s6}}); break;
    case 10: line({{x - s3, y}, {x + s3, y}, {x, y + s6}, {x - s3, y}}); break;
    case 11: poly({{x - s3, y}, {x + s3, y}, {x, y + s6}}); break;
    case 12: line({{x, y}, {x + s3, y + s3}, {x, y + s6}, {x - s3, y + s3}, {x, y}}); break;
    case 13: poly({{x, y}, {x + s3, y + s3}, {x, y + s6}, {x - s3, y + s3}}); break;
    default: break;
    }
    select_object(dc, old_brush);
    select_object(dc, old_pen);
    if (brush) delete_object(brush);
    delete_object(pen);
    // The element gets K_DRAWN even when its code has no shape.
    e.kind |= K_DRAWN;
}

void paint_moj(Kvgp2& k, HDC dc, int32_t from) {
    WriteFuncList(k, "paint_moj\n");
    const Element& first = el(k, from);
    // One font serves each group of text elements with the same colour, cell width, height and
    // font number; the face comes from font_face.
    const uint8_t colour = first.colour, tw = first.tw, th = first.th, font = first.font;
    HFONT f = create_font(th, tw, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH,
                          font_face(k, font));
    HFONT old = select_object(dc, f);
    set_text_color(dc, pal(k, colour));
    const bool log = k.set.logdebug == 4;
    if (log)
        work_log(k, "qel\\work\\paint_moj.txt",
                 common::fmt_sj("■win_no[%02d] : paint_moj : SetTextColor(hdc, color = 0x%x)", k.st.win_no, pal(k, colour)));
    for (int32_t i = from; i < k.ft.a_count; ++i) {
        Element& e = el(k, i);
        if (e.kind != K_TEXT || e.colour != colour || e.tw != tw || e.th != th || e.font != font) continue;
        if (log)
            work_log(k, "qel\\work\\paint_moj.txt",
                     common::fmt_sj("■win_no[%02d] : paint_moj : input test : string = %s, color = 0x%x", k.st.win_no,
                                    std::string(e.ch, strnlen(e.ch, 2)).c_str(), pal(k, colour)));
        const int64_t x = static_cast<int64_t>(e.x1) - k.zm.posx, y = static_cast<int64_t>(e.y1) - k.zm.posy;
        // Positions outside -1024..65535 relative to the view are skipped but still marked drawn.
        if (x > -1024 && x < 65536 && y > -1024 && y < 65536)
            common::wTextOut(dc, static_cast<int>(x), static_cast<int>(y), std::string_view(e.ch, strnlen(e.ch, 2)), 0,
                             common::kTextOutBytes);
        e.kind |= K_DRAWN;
    }
    select_object(dc, old);
    delete_object(f);
}

void scpaint_2(Kvgp2& k, HDC dc, const RECT& update) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "scpaint_2 [ apara_cnt=%d ]\n", k.ft.a_count);
    WriteFuncList(k, buf);
    set_bk_mode(dc, TRANSPARENT);
    // With no elements nothing is painted, images and the input frame included.
    if (k.ft.a_count <= 0) return;
    // The image base folder is read afresh for every whole repaint; images lie under all
    // other elements.
    ImageBaseState image_base;
    // A base folder that cannot be read stops the whole repaint, elements and frame included.
    if (!read_image_base(k, &image_base)) return;
    for (int32_t i = 0; i < k.ft.image_count && i < IMAGE_MAX; ++i) {
        const ImageRecord& r = k.ft.images[static_cast<std::size_t>(i)];
        if (r.in_use != 0x12) continue;
        if (k.set.logdebug == 2)
            work_log(k, "qel\\work\\ESC_H_GG.txt",
                     common::fmt_sj("■pimg[%02d]  : scpaint_2 : 構造体内容[p1=0x%x, format=%d, x=%d, y=%d, xsize=%d, ysize=%d, filepath=%s]", i,
                                    r.in_use, r.format, r.x, r.y, r.w, r.h, r.path.c_str()));
        gprint_Image(k, dc, image_base, r);
    }
    set_bk_mode(dc, TRANSPARENT);
    // Images are already down, so colour boxes come next, under every other kind. Each element's
    // mark bits are cleared before its kind is tested.
    for (int32_t i = 0; i < k.ft.a_count; ++i) {
        Element& e = el(k, i);
        e.kind = static_cast<uint8_t>(e.kind & ~kMarkBits);
        if (e.kind == K_CBOX) PaintColourBoxes(k, dc, update, i);
    }
    // The switch compares the whole kind. Each case starts a group painter at that element, and
    // the painters set K_DRAWN on every element they handle. Marks are painted one at a time.
    for (int32_t i = 0; i < k.ft.a_count; ++i) {
        switch (el(k, i).kind) {
        case K_MARK: PaintMark(k, dc, i); break;
        case K_PBOX: PaintPatternBoxes(k, dc, update, i); break;
        case K_ARC: PaintArcs(k, dc, i); break;
        case K_LINE: PaintLines(k, dc, i); break;
        case K_TEXT: paint_moj(k, dc, i); break;
        default: break;
        }
    }
    // The input frame goes last, over every element.
    if (k.in.win_state == 1) newWinPrint(k, dc);
}

void newWinPrint(Kvgp2& k, HDC dc) {
    WriteFuncList(k, "newWinPrint\n");
    const InputFrame& in = k.in;
    const SelectList& sl = k.ft.select;
    const bool list = in.select_mode == 1;
    const uint32_t text = list ? sl.text_colour : k.st.palette[22];
    // Outside select mode the text uses palette 22, and the ground uses palette 20, or 21 once
    // curpos reaches 2000.
    const uint32_t back = list ? sl.back_colour : k.st.palette[in.curpos >= 2000 ? 21 : 20];
    RECT r = frame_screen_rect(k);
    set_text_color(dc, text);
    set_bk_color(dc, back);
    HFONT f = create_font(in.cell_h, in.cell_w, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, FIXED_PITCH,
                          k.st.font1);
    HFONT old = select_object(dc, f);
    HBRUSH b = create_solid_brush(back);
    // The frame is filled first, so the text sits on the ground colour; the caret is drawn last by
    // DispCursor.
    fill_rect(dc, &r, b);
    common::wTextOut(dc, r.left + in.text_x, r.top + in.text_y, in.held_text, 0, common::kTextOutBytes);
    if (list)
        DrawFrameLines(k, dc, r.left + sl.pen_width, r.top + sl.pen_width, r.right - sl.pen_width,
                       r.bottom - sl.pen_width);
    select_object(dc, old);
    delete_object(f);
    delete_object(b);
    WriteErrorLog(k, sj("ЖЖЖЖЖЖ　newWinPrint():DispCursor Call ЖЖЖЖЖЖ\n"), 4);
    DispCursor(k, dc);
}

void DrawFrameLines(Kvgp2& k, HDC dc, int x1, int y1, int x2, int y2) {
    const SelectList& sl = k.ft.select;
    HPEN pen = create_pen(PS_SOLID, sl.pen_width, sl.frame_colour);
    HPEN old = select_object(dc, pen);
    // With a shadow, only the bottom and right edges are drawn, one pixel outside the given
    // corners; otherwise a closed outline is drawn.
    if (sl.shadow) {
        POINT pts[3] = {{x1 - 1, y2 + 1}, {x2 + 1, y2 + 1}, {x2 + 1, y1 - 1}};
        polyline(dc, pts, 3);
    } else {
        POINT pts[5] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
        polyline(dc, pts, 5);
    }
    select_object(dc, old);
    delete_object(pen);
}

void PaintRect(Kvgp2& k, int x1, int y1, int x2, int y2, int flags) {
    WriteFuncList(k, "PaintRect\n");
    // The last band's corners live with the input frame; they follow the drag whether or
    // not the window could be drawn on.
    auto& band = k.in.band;
    const std::array<int32_t, 4> last = band;
    band = {x1, y1, x2, y2};
    // Without flag 2, no band is shown after this call. -1000 in band[0] records that for the next
    // erase and for form_button_up.
    if (!(flags & 2)) band[0] = -1000;
    HDC dc = get_dc(k.st.schwnd);
    if (!dc) return;
    HPEN pen = create_pen(PS_SOLID, 2, 0xFFFF00);
    HPEN old = select_object(dc, pen);
    HGDIOBJ old_brush = select_object(dc, get_stock_object(NULL_BRUSH));
    // XOR drawing undoes itself: drawing the same rectangle again restores the pixels, and that is
    // how flag 1 erases the previous band.
    const int old_rop = set_rop2(dc, R2_XORPEN);
    // The erase runs only when last[0] is 0 or more, so a band already marked as -1000 is not
    // drawn back.
    if ((flags & 1) && last[0] >= 0) rectangle(dc, last[0], last[1], last[2], last[3]);
    if (flags & 2) rectangle(dc, x1, y1, x2, y2);
    set_rop2(dc, old_rop);
    select_object(dc, old_brush);
    select_object(dc, old);
    delete_object(pen);
    release_dc(k.st.schwnd, dc);
}

HFONT CreateListFont(std::string_view face, int height, int width) {
    // Quality 2 is PROOF_QUALITY. The font goes to the caller, who deletes it.
    return create_font(height, width, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 2, FIXED_PITCH | FF_MODERN, face);
}

}  // namespace kvgp2
