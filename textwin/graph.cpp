// Graphics commands of the text window (ESC ? G ... CR).
#include "textwin/graph.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/get_suuji.h"
#include "common/text_helpers.h"
#include "plat/base/text/text.h"
#include "textwin/kvtw.h"

namespace kvtw {

using namespace plat::gdi;

namespace {

constexpr int kPlaneMax = PLANE_NUMBERS - 1;   // 13: the highest plane number accepted
constexpr int kPlaneColMax = 176;              // plane column offset, cells
constexpr int kMsColMax = 79;                  // MS: the highest column

// The constants of the arc walk, as the host's drawings were made with them.
constexpr double kPi = 3.14159263;
constexpr double kTwoPi = 6.28318526;

constexpr uint8_t kFill[15][8] = {
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}, {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44},
    {0x11, 0x00, 0x44, 0x00, 0x11, 0x00, 0x44, 0x00}, {0x11, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}, {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, {0x11, 0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22},
    {0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
    {0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00}, {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x01, 0x82, 0x44, 0x28, 0x10, 0x28, 0x44, 0x82},
    {0xFF, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
};

double scale(const Kvtw& k) {
    double s = k.st.s;
    return (s > 0.0 && std::isfinite(s)) ? s : 1.0;
}

// The command text after its letters. Every field but the first follows a ':'.
struct Fields {
    std::string_view t;
    size_t pos = 0;

    int32_t num() { return common::get_suuji(t, pos); }
    bool colon() {
        if (pos < t.size() && t[pos] == ':') {
            ++pos;
            return true;
        }
        return false;
    }
    // ':' then a number.
    bool field(int32_t& v) {
        if (!colon()) return false;
        v = num();
        return true;
    }
    // ':' then a hexadecimal number read as "%x" reads it (blanks, a sign, 0x). A field
    // without a hexadecimal digit counts as missing.
    bool hex_field(uint32_t& v) {
        if (!colon()) return false;
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        bool neg = false;
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) neg = t[pos++] == '-';
        auto digit = [&](size_t i) -> int {
            if (i >= t.size()) return -1;
            char c = t[i];
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (pos + 1 < t.size() && t[pos] == '0' && (t[pos + 1] == 'x' || t[pos + 1] == 'X') &&
            digit(pos + 2) >= 0)
            pos += 2;
        if (digit(pos) < 0) return false;
        uint32_t r = 0;
        for (int d; (d = digit(pos)) >= 0; ++pos) r = r * 16 + static_cast<uint32_t>(d);
        v = neg ? 0u - r : r;
        return true;
    }
    // The text up to the first byte below 0x20 (the CR at the latest).
    std::string_view text() {
        size_t e = pos;
        while (e < t.size() && static_cast<uint8_t>(t[e]) >= 0x20) ++e;
        return t.substr(pos, e - pos);
    }
};

// A byte drawn alone; any other byte takes the next one with it (0x7F as a lead byte does).
bool single_byte(uint8_t b) { return b != 0x7F && !plat::text::is_wide_lead(b); }

// x rule: 0 .. trunc(2047 s) on planes 0 to 2, 0 .. trunc(639 s) on the others.
int x_rule(const Kvtw& k, int x) {
    int32_t p = k.dc.target_plane;
    int lim = (p >= 0 && p <= 2) ? tr(2047 * scale(k)) : tr(639 * scale(k));
    return std::clamp(x, 0, lim);
}
int y_rule(const Kvtw& k, int y) { return std::clamp(y, 0, tr(379 * scale(k))); }

// Window position of a plane pixel (not moved by the scroll positions).
std::pair<int, int> window_pos(const Kvtw& k, int32_t p, int x, int y) {
    double s = scale(k);
    if (p == 0) return {tr(x + 10 * s), tr(y + 373 * s)};
    return {tr(x + 8 * s), tr(y + 4 * s)};
}

// The window DC when the plane's drawing also goes to the window (plane 0, or the plane
// shown). Tests that record the screen model's calls (a sink) get none.
HDC window_dc(Kvtw& k, int32_t p) {
    if (!(p == 0 || p == k.dc.cur_plane) || !k.st.hwnd || k.dc.sink) return nullptr;
    return get_dc(k.st.hwnd);
}
void release_window_dc(Kvtw& k, HDC dc) {
    if (dc) release_dc(k.st.hwnd, dc);
}

void fill_bg(Kvtw& k, HDC dc, int l, int t, int r, int b) {
    if (!dc || !k.dc.br_bg) return;
    RECT rc{l, t, r, b};
    fill_rect(dc, &rc, k.dc.br_bg);
}

// ---- the commands ---------------------------------------------------------------------------

void cmd_i(Kvtw& k) {
    int r = enter_graphics(k);
    if (k.crt.hooks) {
        if (r == 0) {
            k.crt.hooks->key_in(0x7F);
        } else {
            for (int i = 0; i < 20; ++i) k.crt.hooks->key_in(0x20);
        }
    }
    double s = scale(k);
    int w = tr(640 * s + 16), h = tr(400 * s + 8);
    k.scr.virt_w = w;
    k.scr.virt_h = h;
    resize_window(k, w, h);
    if (k.dc.graphics) {
        // The window size recomputes the text screen for the line mode; graphics mode keeps
        // its 19 rows over the planes (the band lies below them).
        k.scr.rows = 19;
        k.scr.bottom = 19;
        if (k.scr.top >= k.scr.bottom) k.scr.top = 0;
        clamp_cursor(k.scr);
    }
}

void cmd_c(Kvtw& k, Fields& f) {
    int32_t n = f.num();
    k.dc.target_plane = n;
    if (n > kPlaneMax) return;
    double s = scale(k);
    if (n == 1) {
        for (int r = 0; r < SCR_ROWS; ++r) clear_cells(k.scr, r, 0, SCR_COLS);
        k.dc.ruled_count = 0;
        if (k.dc.text_out_switch != 0) graphics_redraw(k);
        return;
    }
    int w, h;
    if (n == 0) {
        w = tr(8 * s * 120);
        h = tr(50 * s);
    } else if (n == 2) {
        w = tr(8 * s * 256 + 10);
        h = tr(19 * s * 20 + 10);
    } else {
        w = tr(8 * s * 80 + 10);
        h = tr(19 * s * 20 + 10);
    }
    if (HDC dc = plane_dc(k, n)) {
        fill_bg(k, dc, 0, 0, w, h);
        delete_dc(dc);
    }
    if (n != 0 && n == k.dc.cur_plane) graphics_redraw(k);
    if (n >= 0) {   // negative numbers name no plane: no used rows to reset
        k.dc.used_top[static_cast<size_t>(n)] = 0;
        k.dc.used_bottom[static_cast<size_t>(n)] = tr(380 * s);
    }
}

void cmd_d(Kvtw& k, Fields& f) {
    Tzdc& d = k.dc;
    int32_t a = f.num();
    d.disp_a = a;
    if (a == 0) {
        d.cur_plane = 0;
        d.text_out_switch = 0;
        return;
    }
    int32_t b = 0;
    if (!f.field(b)) return;
    d.disp_b = b;
    if (b != 0) {
        int32_t z = 0;
        if (!f.field(z) || z != 0) return;
    }
    if (a > 1 && b > 1) return;
    if (a == 1) {
        if (b == 1) {
            b = 0;
        } else if (b > 1) {
            a = b;
            b = 1;
        }
    }
    // The shown plane is always 0..13: a negative or larger number shows nothing new.
    if (b == 0) {
        if (a == 1) {
            d.text_out_switch = 1;
            d.cur_plane = 0;
            graphics_redraw(k);
        } else if (a >= 0 && a <= kPlaneMax) {
            d.cur_plane = a;
            d.target_plane = a;
            d.text_out_switch = 0;
            graphics_redraw(k);
        }
        return;
    }
    if (a < 0 || a > kPlaneMax) return;
    if (a == d.cur_plane && d.text_out_switch == 1) return;
    d.cur_plane = a;
    d.target_plane = a;
    d.text_out_switch = 1;
    graphics_redraw(k);
}

// Text bytes as drawn: 0xEB9F..0xEC9E shown as 0xF79F..0xF89E; a lead byte without its
// second byte is left out.
std::string plane_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(in[i]);
        if (single_byte(b)) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        if (i + 1 >= in.size()) break;
        uint8_t t = static_cast<uint8_t>(in[++i]);
        unsigned code = static_cast<unsigned>(b) << 8 | t;
        if (code >= 0xEB9F && code <= 0xEC9E) b = static_cast<uint8_t>(b + 12);
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(t));
    }
    return out;
}

void draw_text(Kvtw& k, HDC dc, int x, int y, std::string_view text, bool transparent) {
    if (!dc || text.empty()) return;
    HFONT old = k.dc.font ? select_object(dc, k.dc.font) : nullptr;
    if (k.dc.reverse_text) {
        set_bk_color(dc, k.dc.fg);
        set_text_color(dc, k.dc.bg);
    } else {
        set_bk_color(dc, k.dc.bg);
        set_text_color(dc, k.dc.gcolor);
    }
    set_bk_mode(dc, transparent ? TRANSPARENT : OPAQUE);
    common::wTextOut(dc, x, y, text, static_cast<int>(text.size()), common::kTextOutBytes);
    if (old) select_object(dc, old);
}

void cmd_gm(Kvtw& k, Fields& f) {
    int32_t p = f.num();
    k.dc.target_plane = p;
    if (p == 1 || p > kPlaneMax) return;
    int32_t xv = 0, yv = 0;
    if (!f.field(xv) || !f.field(yv) || !f.colon()) return;
    double s = scale(k);
    int x = std::min(tr(xv * s), p == 2 ? tr(2047 * s) : tr(639 * s));
    int y = std::min(tr(yv * s), p == 0 ? tr(399 * s) : tr(379 * s));
    std::string text = plane_text(f.text());
    if (HDC dc = plane_dc(k, p)) {
        draw_text(k, dc, x, y, text, p != 0);
        delete_dc(dc);
    }
    if (HDC wdc = window_dc(k, p)) {
        auto [wx, wy] = window_pos(k, p, x, y);
        draw_text(k, wdc, wx, wy, text, p != 0);
        release_window_dc(k, wdc);
    }
}

// The four corner numbers of GL and GF: x values and y values times s, clamped by the
// rules (y only off the band).
bool corners(Kvtw& k, Fields& f, int32_t p, int& x1, int& y1, int& x2, int& y2) {
    int32_t v[4];
    for (int32_t& n : v)
        if (!f.field(n)) return false;
    double s = scale(k);
    x1 = x_rule(k, tr(v[0] * s));
    y1 = tr(v[1] * s);
    x2 = x_rule(k, tr(v[2] * s));
    y2 = tr(v[3] * s);
    if (p != 0) {
        y1 = y_rule(k, y1);
        y2 = y_rule(k, y2);
    }
    return true;
}

void line_on(Kvtw& k, HDC dc, HPEN pen, int x1, int y1, int x2, int y2) {
    if (!dc) return;
    HPEN old = pen ? select_object(dc, pen) : nullptr;
    set_bk_color(dc, k.dc.bg);
    set_bk_mode(dc, OPAQUE);
    move_to_ex(dc, x1, y1, nullptr);
    line_to(dc, x2, y2);
    if (old) select_object(dc, old);
}

void cmd_gl(Kvtw& k, Fields& f) {
    int32_t p = f.num();
    k.dc.target_plane = p;
    if (p == 1 || p > kPlaneMax) return;
    int x1, y1, x2, y2;
    if (!corners(k, f, p, x1, y1, x2, y2)) return;
    uint32_t h = 0;
    if (!f.hex_field(h)) return;
    HPEN pen = get_pen(k, (h & 0xFFFF) == 0xFFFF ? PS_SOLID : PS_DOT, 1, k.dc.gcolor);
    if (HDC dc = plane_dc(k, p)) {
        line_on(k, dc, pen, x1, y1, x2, y2);
        delete_dc(dc);
    }
    if (HDC wdc = window_dc(k, p)) {
        auto [ax, ay] = window_pos(k, p, x1, y1);
        auto [bx, by] = window_pos(k, p, x2, y2);
        line_on(k, wdc, pen, ax, ay, bx, by);
        release_window_dc(k, wdc);
    }
}

// Sets the pixels of the pattern's 1 bits inside the rectangle (both ends included) to
// the graphics colour, leaving the others: two pattern blits, first AND with a brush that
// is black on the pattern's bits and white elsewhere, then OR with one that is the
// graphics colour on them and black elsewhere. The brush repeats from the device origin,
// so pixel (x, y) takes the pattern's bit (x % 8, y % 8).
void pattern_fill(Kvtw& k, HDC dc, const uint8_t* pat, int x1, int y1, int x2, int y2) {
    // 1-bit rows, padded to two bytes, leftmost pixel in the top bit; 1 = white (the DC's
    // background colour), 0 = black (its text colour): the pattern's bits are the black
    // pixels.
    uint8_t bits[16] = {};
    for (int r = 0; r < 8; ++r) {
        uint8_t rev = 0;
        for (int i = 0; i < 8; ++i)
            if (pat[r] & (1u << i)) rev = static_cast<uint8_t>(rev | (0x80u >> i));
        bits[r * 2] = static_cast<uint8_t>(~rev);
    }
    HBITMAP bm = create_bitmap(8, 8, 1, 1, bits);
    HBRUSH br = bm ? create_pattern_brush(bm) : nullptr;
    if (bm) delete_object(bm);
    if (!br) return;
    HBRUSH old = select_object(dc, br);
    COLORREF old_text = set_text_color(dc, RGB(0, 0, 0));
    COLORREF old_bk = set_bk_color(dc, RGB(255, 255, 255));
    set_brush_org_ex(dc, 0, 0, nullptr);
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    pat_blt(dc, x1, y1, w, h, 0x00A000C9);   // D and P
    set_text_color(dc, k.dc.gcolor);
    set_bk_color(dc, RGB(0, 0, 0));
    pat_blt(dc, x1, y1, w, h, 0x00FA0089);   // D or P
    set_text_color(dc, old_text);
    set_bk_color(dc, old_bk);
    if (old) select_object(dc, old);
    delete_object(br);
}

void cmd_gf(Kvtw& k, Fields& f) {
    int32_t p = f.num();
    k.dc.target_plane = p;
    if (p == 1 || p > kPlaneMax) return;
    int x1, y1, x2, y2;
    if (!corners(k, f, p, x1, y1, x2, y2)) return;
    int32_t pk = 0;
    if (!f.field(pk) || pk > 15) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    HDC dc = plane_dc(k, p);
    if (!dc) return;
    if (pk <= 0)
        fill_bg(k, dc, x1, y1, x2, y2);
    else
        pattern_fill(k, dc, graph_fill_pattern(pk), x1, y1, x2, y2);
    delete_dc(dc);
}

// Angle of a point around the centre, as the host's arcs measure it: 0 straight up,
// growing counter-clockwise (left is a quarter turn).
double arc_angle(double dx, double dy) {
    if (dx == 0) return dy < 0 ? 0.0 : kPi;
    if (dy == 0) return dx > 0 ? 4.712388945 : 1.570796315;
    double a = std::atan(dx / dy);
    if (dy > 0) a += kPi;
    if (a < 0) a += kTwoPi;
    return a;
}

void cmd_gc(Kvtw& k, Fields& f) {
    int32_t p = f.num();
    k.dc.target_plane = p;
    if (p < 2 || p > kPlaneMax) return;
    int32_t v[6];
    for (int32_t& n : v)
        if (!f.field(n)) return;
    double s = scale(k);
    const int x1 = x_rule(k, tr(v[0] * s)), y1 = y_rule(k, tr(v[1] * s));
    const int x2 = x_rule(k, tr(v[2] * s)), y2 = y_rule(k, tr(v[3] * s));
    const int xc = x_rule(k, tr(v[4] * s)), yc = y_rule(k, tr(v[5] * s));
    const double r = (std::hypot(double(x1 - xc), double(y1 - yc)) +
                      std::hypot(double(x2 - xc), double(y2 - yc))) * 0.5;
    double a1 = arc_angle((x1 - xc) * s, (y1 - yc) * s);
    double a2 = arc_angle((x2 - xc) * s, (y2 - yc) * s);
    if (a1 > a2) std::swap(a1, a2);
    if (a2 - a1 > kPi) {
        double t = a1;
        a1 = a2;
        a2 = t + kTwoPi;
    }
    HDC dc = plane_dc(k, p);
    if (!dc) return;
    // A zero radius sets the one pixel; otherwise about 0.6 pixel per step, so a whole
    // turn of the largest circle a plane holds is below 100000 steps.
    const double step = r > 0 ? 0.6 / r : kTwoPi;
    for (double a = a1; a < a2; a += step)
        set_pixel(dc, static_cast<int>(xc - std::sin(a) * r), static_cast<int>(yc - std::cos(a) * r),
                  k.dc.gcolor);
    delete_dc(dc);
}

void cmd_gy(Kvtw& k, Fields& f) {
    int32_t p = f.num();
    k.dc.target_plane = p;
    if (p < 2 || p > kPlaneMax) return;
    int32_t a = 0, b = 0;
    if (!f.field(a) || !f.field(b)) return;
    double s = scale(k);
    int y1 = y_rule(k, tr(a * s)), y2 = y_rule(k, tr(b * s - 1));
    if (y1 > y2) std::swap(y1, y2);
    k.dc.used_top[static_cast<size_t>(p)] = y1;
    k.dc.used_bottom[static_cast<size_t>(p)] = y2;
}

int last_row(const Kvtw& k) { return std::clamp(k.scr.rows, 1, SCR_ROWS) - 1; }

void cmd_mm(Kvtw& k, Fields& f) {
    int32_t first = f.num();
    k.dc.target_plane = first;
    if (first != 1) return;
    int32_t col = 0, row = 0;
    if (!f.field(col) || !f.field(row) || !f.colon()) return;
    // Text that would start outside the cell arrays is not written.
    if (col < 0 || col >= SCR_COLS || row < 0) return;
    row = std::min(row, last_row(k));
    std::string_view text = f.text();
    Screen& s = k.scr;
    const int32_t save_col = s.col, save_row = s.row;
    s.col = col;
    s.row = row;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (single_byte(b)) {
            ank_write(k, b);
        } else {
            if (i + 1 >= text.size()) break;   // a lead byte without its second byte
            kanji_write(k, b, static_cast<uint8_t>(text[++i]));
        }
    }
    s.col = save_col;
    s.row = save_row;
}

void cmd_ml(Kvtw& k, Fields& f) {
    int32_t first = f.num();
    k.dc.target_plane = first;
    if (first != 1) return;
    int32_t r1 = 0, r2 = 0, z = 0;
    if (!f.field(r1) || !f.field(r2) || !f.field(z) || z != 0) return;
    r1 = std::clamp(r1, 0, last_row(k));
    r2 = std::clamp(r2, 0, last_row(k));
    if (r1 > r2) std::swap(r1, r2);
    for (int32_t r = r1; r <= r2; ++r) clear_cells(k.scr, r, 0, SCR_COLS);
    if (k.dc.text_out_switch == 1) graphics_redraw(k);
}

void cmd_ms(Kvtw& k, Fields& f) {
    Screen& s = k.scr;
    if (s.caret_visible == 0) s.caret_visible = 1;
    int32_t col = f.num(), row = 0;
    if (!f.field(row)) return;
    if (col > kMsColMax || row > s.rows - 1) return;
    s.col = col;
    s.row = row;
    clamp_cursor(s);
}

void cmd_mr(Kvtw& k, Fields& f) {
    int32_t n = f.num();
    Tzdc& d = k.dc;
    if (n == d.plane_col || n > kPlaneColMax || n < 0) return;
    d.plane_col = n;
    if (d.text_out_switch != 0) {
        graphics_redraw(k);
    } else if (d.cur_plane == 2) {
        d.target_plane = 2;
        graphics_redraw(k);
    }
}

// Clears the no-wrap flag however the command ends.
struct NoWrap {
    Screen& s;
    explicit NoWrap(Screen& s) : s(s) { s.nowrap = true; }
    ~NoWrap() { s.nowrap = false; }
};

}  // namespace

const uint8_t* graph_fill_pattern(int k) { return (k >= 1 && k <= 15) ? kFill[k - 1] : nullptr; }

void graph_command(Kvtw& k, std::string_view text) {
    if (text.empty()) return;
    const char c0 = text[0];
    if (c0 == 'I') {
        cmd_i(k);
        return;
    }
    if (!k.dc.graphics) return;
    NoWrap nowrap(k.scr);
    const char c1 = text.size() > 1 ? text[1] : 0;
    Fields f{text, 1};
    switch (c0) {
        case 'E': leave_graphics(k); return;
        case 'C': cmd_c(k, f); return;
        case 'D': cmd_d(k, f); return;
        case 'G':
            f.pos = 2;
            switch (c1) {
                case 'M': cmd_gm(k, f); return;
                case 'L': cmd_gl(k, f); return;
                case 'F': cmd_gf(k, f); return;
                case 'C': cmd_gc(k, f); return;
                case 'Y': cmd_gy(k, f); return;
            }
            return;
        case 'M':
            f.pos = 2;
            switch (c1) {
                case 'M': cmd_mm(k, f); return;
                case 'L': cmd_ml(k, f); return;
                case 'S': cmd_ms(k, f); return;
                case 'R': cmd_mr(k, f); return;
                case 'C': k.scr.caret_visible = f.num(); return;
                case 'A': {
                    int32_t n = f.num();
                    k.dc.reverse_text = n != 0 ? 1 : 0;
                    k.scr.attr = n != 0 ? static_cast<uint8_t>(ATTR_REVERSE | ATTR_NORMAL) : ATTR_NORMAL;
                    return;
                }
            }
            return;
    }
}

}  // namespace kvtw
