// The rasteriser: lines, shapes, pixels and blits.
//
// Shapes are rasterised here pixel by pixel (Bresenham lines, ellipse coverage by pixel
// centres) into a coverage record, which is then applied once per pixel with the DC's mix
// mode. Each pixel of one call is therefore touched exactly once, which is what makes an
// XOR outline drawn twice restore the picture. Qt paints only polygon interiors and wide
// pen strokes, into a private mask, never onto the surface itself.
#include "plat/gdi/gdi_internal.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace plat::gdi {

using detail::from_pixel;
using detail::mono_pixel;
using detail::surface_pixel;
using detail::to_pixel;

namespace {

// ---- raster operations ----------------------------------------------------------------
// Ternary operations: the operation byte (bits 16-23 of the code) is the truth table over
// (pattern, source, destination), bit index (P << 2) | (S << 1) | D.
inline uint32_t apply_rop3(uint8_t op, uint32_t p, uint32_t s, uint32_t d) {
    switch (op) {  // the common ones directly
        case 0xCC: return s | 0xFF000000u;
        case 0xF0: return p | 0xFF000000u;
        case 0x00: return 0xFF000000u;
        case 0xFF: return 0xFFFFFFFFu;
        default: break;
    }
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!((op >> i) & 1)) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return (r & 0xFFFFFF) | 0xFF000000u;
}
// The same operation as eight masks, all ones or all zeros, one per truth-table entry: a
// pixel is then worked out without a branch (blits apply it to every pixel).
struct Rop3 {
    uint32_t m[8];
    explicit Rop3(uint8_t op) {
        for (unsigned i = 0; i < 8; ++i) m[i] = ((op >> i) & 1) ? 0xFFFFFFFFu : 0u;
    }
    uint32_t operator()(uint32_t p, uint32_t s, uint32_t d) const {
        const uint32_t np = ~p, ns = ~s, nd = ~d;
        const uint32_t r = (m[0] & np & ns & nd) | (m[1] & np & ns & d) | (m[2] & np & s & nd) |
                           (m[3] & np & s & d) | (m[4] & p & ns & nd) | (m[5] & p & ns & d) |
                           (m[6] & p & s & nd) | (m[7] & p & s & d);
        return (r & 0xFFFFFF) | 0xFF000000u;
    }
};
// A two-input truth table held as four masks, all ones or all zeros, one per entry (a << 1) | b,
// so a result is worked out without a branch: for one pixel or for a vector of them.
template <class T>
inline T mix_masks(const T& m0, const T& m1, const T& m2, const T& m3, T a, T b) {
    return (m0 & ~a & ~b) | (m1 & ~a & b) | (m2 & a & ~b) | (m3 & a & b);
}
// Mix modes: (mode - 1) is the truth table over (pen, destination), bit index
// (pen << 1) | destination.
struct Rop2 {
    uint32_t m[4];
    explicit Rop2(int mode) {
        const unsigned t = static_cast<unsigned>(mode - 1) & 0xF;
        for (unsigned i = 0; i < 4; ++i) m[i] = ((t >> i) & 1) ? 0xFFFFFFFFu : 0u;
    }
    uint32_t operator()(uint32_t pen, uint32_t dst) const {
        return (mix_masks(m[0], m[1], m[2], m[3], pen, dst) & 0xFFFFFF) | 0xFF000000u;
    }
};
// An operation that takes no source, over a run of pixels: its entries with S = 0 are a
// two-input table over (pattern, destination), applied eight pixels at a time as two
// four-pixel vectors, the rest one by one.
struct Rop3PD {
    using V4 = uint32_t __attribute__((vector_size(16)));
    // Four pixels in place: rows are only 4-byte aligned, so they are reached through a
    // packed wrapper.
    struct __attribute__((packed, may_alias)) At4 {
        V4 v;
    };
    Rop2 rop;
    // Entries (P << 2) | D of the operation byte, S = 0: bits 0, 1, 4 and 5.
    explicit Rop3PD(uint8_t op) : rop(1 + int((op & 3) | ((op >> 2) & 0xC))) {}
    // row[k] = op(pat[k], row[k]) for k < n.
    void apply(const uint32_t* pat, uint32_t* row, int n) const {
        int k = 0;
        if (n >= 8) {
            const V4 m0 = V4{} + rop.m[0], m1 = V4{} + rop.m[1], m2 = V4{} + rop.m[2], m3 = V4{} + rop.m[3];
            const V4 low = V4{} + 0xFFFFFFu, alpha = V4{} + 0xFF000000u;
            auto mix = [&](V4 p, V4 d) { return (mix_masks(m0, m1, m2, m3, p, d) & low) | alpha; };
            for (; k + 8 <= n; k += 8) {
                const At4* p = reinterpret_cast<const At4*>(pat + k);
                At4* d = reinterpret_cast<At4*>(row + k);
                d[0].v = mix(p[0].v, d[0].v);
                d[1].v = mix(p[1].v, d[1].v);
            }
        }
        for (; k < n; ++k) row[k] = rop(pat[k], row[k]);
    }
};
inline bool rop3_uses_source(uint8_t op) { return ((op >> 2) & 0x33) != (op & 0x33); }
inline bool rop3_uses_pattern(uint8_t op) { return ((op >> 4) & 0x0F) != (op & 0x0F); }

inline uint32_t& pixel_at(QImage* img, int x, int y) {
    return reinterpret_cast<uint32_t*>(img->scanLine(y))[x];
}

// Hatch patterns, one byte per row, bit 7 the leftmost pixel.
constexpr uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00},  // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL (\)
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL (/)
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF, 0x08},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

inline int floor_mod(int a, int m) {
    int r = a % m;
    return r < 0 ? r + m : r;
}

// The brush's pixel at device (x, y), or nothing (null brush, transparent hatch gap).
// opaque_gaps: blits paint hatch gaps in the background colour whatever the mode.
std::optional<uint32_t> brush_pixel(HDC__* d, HBRUSH__* b, int x, int y, bool opaque_gaps) {
    if (!b) return std::nullopt;
    std::optional<uint32_t> out;
    switch (b->style) {
        case HBRUSH__::Null: return std::nullopt;
        case HBRUSH__::Solid: out = to_pixel(b->color); break;
        case HBRUSH__::Hatch: {
            int px = floor_mod(x - d->brush_org.x, 8), py = floor_mod(y - d->brush_org.y, 8);
            if (kHatch[b->hatch][py] & (0x80 >> px))
                out = to_pixel(b->color);
            else if (opaque_gaps || d->bk_mode == OPAQUE)
                out = to_pixel(d->bk_color);
            break;
        }
        case HBRUSH__::Pattern: {
            int w = b->pattern.width(), h = b->pattern.height();
            int px = floor_mod(x - d->brush_org.x, w), py = floor_mod(y - d->brush_org.y, h);
            uint32_t p = reinterpret_cast<const uint32_t*>(b->pattern.constScanLine(py))[px];
            if (b->mono)
                out = (p & 0xFFFFFF) ? to_pixel(d->bk_color) : to_pixel(d->text_color);
            else
                out = p | 0xFF000000u;
            break;
        }
    }
    if (out && detail::target_mono(d)) out = mono_pixel(*out);
    return out;
}

// ---- coverage of one drawing call -----------------------------------------------------------
enum : uint8_t { kNone = 0, kBrush = 1, kPen = 2, kGap = 3 };

// The columns of one row of a cover that were marked, relative to the box: lo > hi when
// none was.
struct Span {
    int lo, hi;
};

// The cells and row spans a cover borrows: kept between calls (per thread) and all cells
// kNone while no cover holds them, so a call neither allocates nor clears more than it marks.
// Boxes beyond kPoolCells get cells of their own, zero pages from calloc.
struct CoverPool {
    static constexpr size_t kPoolCells = size_t(1) << 23;
    std::vector<uint8_t> cells;
    std::vector<Span> rows;
    bool busy = false;
};
CoverPool& cover_pool() {
    thread_local CoverPool pool;
    return pool;
}

struct FreeCells {
    void operator()(uint8_t* p) const { std::free(p); }
};

// Which kind each pixel of the box takes. Marking is order-independent: a pixel is pen if
// any mark made it pen, else gap if any made it gap, else brush. Each row remembers the
// columns marked, so rendering and clearing cost what the shape covers, not its box.
struct Cover {
    QRect box;  // device pixels, inside the surface
    explicit Cover(const QRect& r) : box(r) {
        if (box.isEmpty()) return;
        width_ = size_t(box.width());
        const size_t area = width_ * size_t(box.height());
        CoverPool& pool = cover_pool();
        if (!pool.busy && area <= CoverPool::kPoolCells) {
            pool.busy = true;
            pool_ = &pool;
            if (pool.cells.size() < area) pool.cells.resize(area, kNone);
            cells_ = pool.cells.data();
            pool.rows.assign(size_t(box.height()), Span{box.width(), -1});
            rows_ = pool.rows.data();
        } else {
            own_cells_.reset(static_cast<uint8_t*>(std::calloc(area, 1)));
            if (!own_cells_) throw std::bad_alloc();
            cells_ = own_cells_.get();
            own_rows_.assign(size_t(box.height()), Span{box.width(), -1});
            rows_ = own_rows_.data();
        }
    }
    ~Cover() {
        if (!pool_) return;
        // Back to all kNone for the next borrower: only the marked columns.
        for (int y = 0; y < box.height(); ++y) {
            const Span s = rows_[y];
            if (s.lo <= s.hi) std::memset(row(y) + s.lo, kNone, size_t(s.hi - s.lo + 1));
        }
        pool_->busy = false;
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    bool in(int x, int y) const { return box.contains(x, y); }
    void set(int x, int y, uint8_t k) {
        if (!in(x, y)) return;
        const int cx = x - box.left(), cy = y - box.top();
        Span& s = rows_[cy];
        if (cx < s.lo) s.lo = cx;
        if (cx > s.hi) s.hi = cx;
        uint8_t& c = row(cy)[cx];
        if (k == kPen || c == kNone) c = k;
        else if (k == kGap && c == kBrush) c = kGap;
    }
    // Row y of the box (0 = its top): its cells and the span of marked columns.
    uint8_t* row(int y) { return cells_ + size_t(y) * width_; }
    Span span(int y) const { return rows_[y]; }

private:
    size_t width_ = 0;
    uint8_t* cells_ = nullptr;
    Span* rows_ = nullptr;
    CoverPool* pool_ = nullptr;
    std::unique_ptr<uint8_t, FreeCells> own_cells_;
    std::vector<Span> own_rows_;
};

QRect surface_rect(QImage* img) { return QRect(0, 0, img->width(), img->height()); }

// Applies a coverage record with the DC's pen, brush and mix mode.
void render(HDC__* d, QImage* img, Cover& c) {
    if (c.box.isEmpty()) return;
    HPEN__* pen = d->pen;
    const uint32_t pen_px = pen ? surface_pixel(d, pen->color) : 0;
    const uint32_t bk_px = surface_pixel(d, d->bk_color);
    const bool gaps = d->bk_mode == OPAQUE;
    // A solid brush (or none) has one answer for every pixel.
    HBRUSH__* brush = d->brush;
    const bool brush_fixed = !brush || brush->style == HBRUSH__::Null || brush->style == HBRUSH__::Solid;
    const std::optional<uint32_t> fixed_brush =
        brush_fixed ? brush_pixel(d, brush, 0, 0, false) : std::nullopt;
    const Rop2 rop(d->rop2);
    for (int j = 0; j < c.box.height(); ++j) {
        const Span s = c.span(j);
        if (s.lo > s.hi) continue;
        const int y = c.box.top() + j;
        const uint8_t* cells = c.row(j);
        uint32_t* line = reinterpret_cast<uint32_t*>(img->scanLine(y)) + c.box.left();
        for (int i = s.lo; i <= s.hi; ++i) {
            const uint8_t k = cells[i];
            if (k == kNone) continue;
            uint32_t src;
            if (k == kPen) {
                src = pen_px;
            } else if (k == kGap) {
                if (!gaps) continue;
                src = bk_px;
            } else {
                const std::optional<uint32_t> b =
                    brush_fixed ? fixed_brush : brush_pixel(d, brush, c.box.left() + i, y, false);
                if (!b) continue;
                src = *b;
            }
            line[i] = rop(src, line[i]);
        }
    }
    detail::touch(d, c.box);
}

// Dash patterns of one-pixel pens, in pixels along the major axis: on, off, on, off, ...
struct Dash {
    std::array<int, 6> len{};
    int n = 0;
};
Dash dash_of(int style);
// The kind of the pixel pos steps into a pattern that starts with its first dash.
uint8_t dash_kind_at(const Dash& dash, int64_t pos) {
    if (!dash.n) return 2;  // kPen
    int64_t period = 0;
    for (int i = 0; i < dash.n; ++i) period += dash.len[size_t(i)];
    pos %= period;
    if (pos < 0) pos += period;
    for (int i = 0; i < dash.n; ++i) {
        if (pos < dash.len[size_t(i)]) return i % 2 == 0 ? 2 : 3;  // kPen : kGap
        pos -= dash.len[size_t(i)];
    }
    return 2;
}
Dash dash_of(int style) {
    switch (style) {
        case PS_DASH: return {{18, 6}, 2};
        case PS_DOT: return {{3, 3}, 2};
        case PS_DASHDOT: return {{9, 6, 3, 6}, 4};
        case PS_DASHDOTDOT: return {{9, 3, 3, 3, 3, 3}, 6};
        default: return {{}, 0};
    }
}

struct DashState {
    Dash dash;
    int index = 0, left = 0;
    explicit DashState(int style) : dash(dash_of(style)) {
        if (dash.n) left = dash.len[0];
    }
    // Moves n pixels on without drawing them.
    void skip(int64_t n) {
        if (!dash.n || n <= 0) return;
        int period = 0;
        for (int i = 0; i < dash.n; ++i) period += dash.len[size_t(i)];
        n %= period;
        while (n > 0) {
            if (n < left) {
                left -= int(n);
                return;
            }
            n -= left;
            index = (index + 1) % dash.n;
            left = dash.len[size_t(index)];
        }
    }
    // The kind of the next pixel, then one step on.
    uint8_t next() {
        if (!dash.n) return kPen;
        uint8_t k = (index % 2 == 0) ? kPen : kGap;
        if (--left == 0) {
            index = (index + 1) % dash.n;
            left = dash.len[size_t(index)];
        }
        return k;
    }
};

// One-pixel line from (x0, y0) towards (x1, y1), the end point excluded.
void bresenham(Cover& c, int x0, int y0, int x1, int y1, DashState& ds) {
    const int64_t ddx = int64_t(x1) - x0, ddy = int64_t(y1) - y0;
    if (ddx == 0 || ddy == 0) {
        // Axis-aligned: only the pixels inside the cover are walked; the dash pattern is
        // moved on over the others, so a long line costs what it shows.
        const int64_t steps = std::max(std::abs(ddx), std::abs(ddy));
        const int ux = ddx > 0 ? 1 : (ddx < 0 ? -1 : 0), uy = ddy > 0 ? 1 : (ddy < 0 ? -1 : 0);
        int64_t first = 0, last = steps - 1;
        auto clip = [&](int p0, int u, int lo, int hi) {  // steps i with lo <= p0 + u * i <= hi
            if (u == 0) {
                if (p0 < lo || p0 > hi) last = -1;
                return;
            }
            first = std::max<int64_t>(first, u > 0 ? int64_t(lo) - p0 : int64_t(p0) - hi);
            last = std::min<int64_t>(last, u > 0 ? int64_t(hi) - p0 : int64_t(p0) - lo);
        };
        if (c.box.isEmpty()) last = -1;
        clip(x0, ux, c.box.left(), c.box.right());
        clip(y0, uy, c.box.top(), c.box.bottom());
        if (first > last) {
            ds.skip(steps);
            return;
        }
        ds.skip(first);
        for (int64_t i = first; i <= last; ++i)
            c.set(int(x0 + ux * i), int(y0 + uy * i), ds.next());
        ds.skip(steps - 1 - last);
        return;
    }
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int steps = std::max(dx, dy);
    int x = x0, y = y0;
    if (dx >= dy) {
        int err = 2 * dy - dx;
        for (int i = 0; i < steps; ++i) {
            c.set(x, y, ds.next());
            if (err > 0 || (err == 0 && sx < 0)) {
                y += sy;
                err -= 2 * dx;
            }
            err += 2 * dy;
            x += sx;
        }
    } else {
        int err = 2 * dx - dy;
        for (int i = 0; i < steps; ++i) {
            c.set(x, y, ds.next());
            if (err > 0 || (err == 0 && sy < 0)) {
                x += sx;
                err -= 2 * dy;
            }
            err += 2 * dx;
            y += sy;
        }
    }
}

bool pen_draws(HDC__* d) { return d->pen && d->pen->style != PS_NULL; }
// A null brush paints no pixel, so its area need not be marked.
bool brush_draws(HDC__* d) { return d->brush && d->brush->style != HBRUSH__::Null; }
int pen_width(HDC__* d) { return d->pen ? std::max(1, d->pen->width) : 1; }
bool pen_is_wide(HDC__* d) { return pen_draws(d) && pen_width(d) > 1; }

QRect bounds_of(const POINT* pts, int n, int grow) {
    int l = pts[0].x, r = pts[0].x, t = pts[0].y, b = pts[0].y;
    for (int i = 1; i < n; ++i) {
        l = std::min(l, pts[i].x);
        r = std::max(r, pts[i].x);
        t = std::min(t, pts[i].y);
        b = std::max(b, pts[i].y);
    }
    return QRect(QPoint(l - grow, t - grow), QPoint(r + grow, b + grow));
}

// Marks the pixels a Qt painter covers in a private mask (no antialiasing).
template <class Paint>
void mask_with_qt(Cover& c, uint8_t kind, Paint&& paint) {
    if (c.box.isEmpty()) return;
    QImage mask(c.box.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-c.box.left(), -c.box.top());
        paint(p);
    }
    for (int y = 0; y < mask.height(); ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(mask.constScanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            if (row[x] >> 24) c.set(c.box.left() + x, c.box.top() + y, kind);
    }
}

// A wide pen's stroke along a segment, round caps (round joins follow from the union of
// the segments). As on Windows, a pixel is covered when its centre, taken at the integer
// coordinates, lies within w / 2 of the segment; a centre exactly w / 2 away counts when it
// lies above the segment, or level with it on its left. A pen of odd width thus spreads
// (w - 1) / 2 pixels to each side; an even width puts its extra pixel above (horizontal) or
// left (vertical) of the line.
void wide_segment(Cover& c, POINT p0, POINT p1, int w) {
    if (c.box.isEmpty()) return;
    const int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
    const __int128 len2 = __int128(dx) * dx + __int128(dy) * dy;
    const __int128 ww = __int128(w) * w;
    auto covered = [&](int64_t x, int64_t y) {
        const int64_t qx = x - p0.x, qy = y - p0.y;
        const __int128 t = __int128(qx) * dx + __int128(qy) * dy;
        int64_t nx, ny;       // the nearest point of the segment minus the pixel, by sign
        __int128 lhs, rhs;    // compare 4 * dist^2 with w^2 (scaled by len2 on the side)
        if (len2 == 0 || t <= 0 || t >= len2) {
            const bool at_end = len2 != 0 && t >= len2;
            const int64_t ex = at_end ? int64_t(p1.x) - x : -qx, ey = at_end ? int64_t(p1.y) - y : -qy;
            lhs = 4 * (__int128(ex) * ex + __int128(ey) * ey);
            rhs = ww;
            nx = ex;
            ny = ey;
        } else {
            const __int128 cross = __int128(qy) * dx - __int128(qx) * dy;
            lhs = 4 * cross * cross;
            rhs = ww * len2;
            // nearest - pixel = (cross * dy, -cross * dx) / len2
            const __int128 vx = cross * dy, vy = -cross * dx;
            nx = vx > 0 ? 1 : (vx < 0 ? -1 : 0);
            ny = vy > 0 ? 1 : (vy < 0 ? -1 : 0);
        }
        if (lhs < rhs) return true;
        if (lhs > rhs) return false;
        return ny > 0 || (ny == 0 && nx > 0);
    };
    const double r = w / 2.0;
    const int64_t ylo = std::max<int64_t>(c.box.top(), std::min(p0.y, p1.y) - int64_t(w));
    const int64_t yhi = std::min<int64_t>(c.box.bottom(), std::max(p0.y, p1.y) + int64_t(w));
    for (int64_t y = ylo; y <= yhi; ++y) {
        // The segment's x over the rows within r of this one bounds the covered pixels.
        double xa, xb;
        if (dy == 0) {
            xa = std::min(p0.x, p1.x);
            xb = std::max(p0.x, p1.x);
        } else {
            double t0 = std::clamp((double(y) - r - p0.y) / double(dy), 0.0, 1.0);
            double t1 = std::clamp((double(y) + r - p0.y) / double(dy), 0.0, 1.0);
            xa = p0.x + double(dx) * t0;
            xb = p0.x + double(dx) * t1;
            if (xa > xb) std::swap(xa, xb);
        }
        const int64_t xlo = std::max<int64_t>(c.box.left(), int64_t(std::floor(xa - r)) - 1);
        const int64_t xhi = std::min<int64_t>(c.box.right(), int64_t(std::ceil(xb + r)) + 1);
        for (int64_t x = xlo; x <= xhi; ++x)
            if (covered(x, y)) c.set(int(x), int(y), kPen);
    }
}

void wide_stroke(Cover& c, const POINT* pts, int n, bool closed, int width) {
    for (int i = 0; i + 1 < n; ++i) wide_segment(c, pts[i], pts[i + 1], width);
    if (closed && n > 2) wide_segment(c, pts[n - 1], pts[0], width);
}

// Thin or wide outline through the points; closed adds the closing segment.
void outline(HDC__* d, Cover& c, const POINT* pts, int n, bool closed) {
    if (!pen_draws(d) || n < 2) return;
    if (pen_is_wide(d)) {
        wide_stroke(c, pts, n, closed, pen_width(d));
        return;
    }
    DashState ds(d->pen->style);
    for (int i = 0; i + 1 < n; ++i) bresenham(c, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, ds);
    if (closed) bresenham(c, pts[n - 1].x, pts[n - 1].y, pts[0].x, pts[0].y, ds);
}

// Ellipse coverage: pixel centres inside the ellipse of the box (right/bottom excluded).
struct EllipseShape {
    double cx, cy, a, b;
    EllipseShape(int l, int t, int r, int btm)
        : cx((l + r) / 2.0), cy((t + btm) / 2.0), a((r - l) / 2.0), b((btm - t) / 2.0) {}
    bool inside(int64_t x, int64_t y, double grow) const {
        double aa = a + grow, bb = b + grow;
        if (aa <= 0 || bb <= 0) return false;
        double u = (x + 0.5 - cx) / aa, v = (y + 0.5 - cy) / bb;
        return u * u + v * v <= 1.0;
    }
};

// Pixels along an ellipse outline, for dash patterns: a one-pixel outline takes one pixel
// per step along its major direction (x where the curve is flatter than 45 degrees, y
// elsewhere), so the steps from one point to another are |dx| or |dy| summed over the
// stretches between the points where the direction changes. Positions are by the
// parametric angle phi (x = cx + a cos phi, y = cy - b sin phi, counter-clockwise on the
// screen), measured from a starting angle; no pixel needs to be visited, so clipped parts
// of a huge ellipse cost nothing.
class EllipseSteps {
public:
    EllipseSteps(double a, double b, double start) : a_(a), b_(b) {
        constexpr double pi = 3.141592653589793;
        const double k = std::atan2(b, a);
        cut_ = {0.0, k, pi / 2, pi - k, pi, pi + k, 3 * pi / 2, 2 * pi - k, 2 * pi};
        std::sort(cut_.begin(), cut_.end());
        acc_[0] = 0;
        for (size_t i = 0; i + 1 < cut_.size(); ++i) acc_[i + 1] = acc_[i] + piece(i, cut_[i], cut_[i + 1]);
        total_ = acc_[cut_.size() - 1];
        start_ = at(norm(start));
    }
    // Steps from the starting angle counter-clockwise to phi.
    double from_start(double phi) const {
        double v = at(norm(phi)) - start_;
        return v < 0 ? v + total_ : v;
    }
    // The parametric angle of a point given relative to the centre (y upwards).
    double phi_of(double u, double v) const { return std::atan2(v / b_, u / a_); }

private:
    static double norm(double phi) {
        constexpr double two_pi = 6.283185307179586;
        phi = std::fmod(phi, two_pi);
        return phi < 0 ? phi + two_pi : phi;
    }
    double piece(size_t i, double u, double v) const {
        const double m = (cut_[i] + cut_[i + 1]) / 2;
        const bool along_x = a_ * std::fabs(std::sin(m)) >= b_ * std::fabs(std::cos(m));
        return along_x ? a_ * std::fabs(std::cos(v) - std::cos(u)) : b_ * std::fabs(std::sin(v) - std::sin(u));
    }
    double at(double phi) const {
        size_t i = 0;
        while (i + 2 < cut_.size() && phi > cut_[i + 1]) ++i;
        return acc_[i] + piece(i, cut_[i], phi);
    }
    double a_, b_;
    std::array<double, 9> cut_{};
    std::array<double, 9> acc_{};
    double total_ = 0, start_ = 0;
};

// The columns x of row y where e.inside(x, y, grow) holds, lo..hi (lo > hi: none). Each
// step of that test rounds monotonically in |x + 0.5 - cx|, so the columns form one run
// around the centre, whose ends are found by bisection.
struct Run {
    int64_t lo, hi;
    bool empty() const { return lo > hi; }
};
Run inside_run(const EllipseShape& e, int64_t y, double grow) {
    const double aa = e.a + grow;
    if (aa <= 0 || e.b + grow <= 0) return {1, 0};
    const int64_t xm = int64_t(std::floor(e.cx));  // the column nearest the centre
    if (!e.inside(xm, y, grow)) return {1, 0};
    const int64_t reach = int64_t(std::ceil(aa)) + 2;  // surely outside at this distance
    int64_t in = xm, out = xm + reach;
    while (out - in > 1) {
        const int64_t mid = in + (out - in) / 2;
        (e.inside(mid, y, grow) ? in : out) = mid;
    }
    const int64_t hi = in;
    in = xm;
    out = xm - reach;
    while (in - out > 1) {
        const int64_t mid = out + (in - out) / 2;
        (e.inside(mid, y, grow) ? in : out) = mid;
    }
    return {in, hi};
}

// Marks the outline (kPen) and, when fill, the inside (kBrush) of an ellipse; keep(x, y)
// filters outline pixels (arcs). A styled one-pixel pen leaves its gaps (kGap) along the
// outline, its pattern starting at start_angle (radians, counter-clockwise, y upwards) and
// running counter-clockwise.
template <class Keep>
void ellipse_cover(HDC__* d, Cover& c, int l, int t, int r, int b, bool fill, Keep&& keep,
                   double start_angle = 0.0) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (pen_draws(d) && d->pen->style == PS_INSIDEFRAME && pen_width(d) > 1) {
        int w = pen_width(d);
        // keep the whole pen inside the box
        l += w / 2;
        t += w / 2;
        r -= (w - 1) / 2;
        b -= (w - 1) / 2;
    }
    EllipseShape e(l, t, r, b);
    bool pen = pen_draws(d);
    int w = pen ? pen_width(d) : 1;
    double outer = pen && w > 1 ? (w - 1) / 2.0 : 0.0;   // ring of w pixels across the
    double inner = pen && w > 1 ? -(w + 1) / 2.0 : 0.0;  // path of the ellipse
    int grow = int(std::ceil(outer)) + 1;
    const Dash dash = pen && w == 1 ? dash_of(d->pen->style) : Dash{};
    std::optional<EllipseSteps> steps;
    if (dash.n && e.a > 0 && e.b > 0)
        steps.emplace(e.a, e.b,
                      std::atan2(std::sin(start_angle) * e.a, std::cos(start_angle) * e.b));
    // Row by row, only the runs that take a mark are walked: a pixel of a thick outline
    // lies inside the outer ellipse and not the inner one; a pixel of a thin one lies inside
    // the ellipse with a 4-neighbour outside it (the ends of its run, or columns beyond the
    // run of the row above or below).
    const int64_t xlo = std::max(c.box.left(), l - grow), xhi = std::min(c.box.right(), r + grow);
    auto mark_pen = [&](int64_t x0, int64_t x1, int y) {
        for (int64_t x = std::max(x0, xlo); x <= std::min(x1, xhi); ++x) {
            if (!keep(int(x), y, e)) continue;
            uint8_t kind = kPen;
            if (steps) {
                const double phi = steps->phi_of(double(x) + 0.5 - e.cx, e.cy - (y + 0.5));
                kind = dash_kind_at(dash, int64_t(std::floor(steps->from_start(phi))));
            }
            c.set(int(x), y, kind);
        }
    };
    auto mark_in = [&](int64_t x0, int64_t x1, int y) {
        if (!fill) return;
        for (int64_t x = std::max(x0, xlo); x <= std::min(x1, xhi); ++x) c.set(int(x), y, kBrush);
    };
    for (int y = std::max(c.box.top(), t - grow); y <= std::min(c.box.bottom(), b + grow); ++y) {
        if (pen && w > 1) {
            const Run o = inside_run(e, y, outer), i = inside_run(e, y, inner);
            if (o.empty()) continue;  // the inner ellipse lies within the outer one
            if (i.empty()) {
                mark_pen(o.lo, o.hi, y);
            } else {
                mark_pen(o.lo, i.lo - 1, y);
                mark_pen(i.hi + 1, o.hi, y);
                mark_in(i.lo, i.hi, y);
            }
            continue;
        }
        const Run m = inside_run(e, y, 0);
        if (m.empty()) continue;
        if (!pen) {
            mark_in(m.lo, m.hi, y);
            continue;
        }
        const Run up = inside_run(e, int64_t(y) - 1, 0), down = inside_run(e, int64_t(y) + 1, 0);
        if (up.empty() || down.empty()) {
            mark_pen(m.lo, m.hi, y);
            continue;
        }
        // Outline: m.lo..left_end and right_start..m.hi; the columns between are inside.
        const int64_t left_end = std::max(m.lo, std::max(up.lo, down.lo) - 1);
        const int64_t right_start = std::min(m.hi, std::min(up.hi, down.hi) + 1);
        if (left_end + 1 >= right_start) {
            mark_pen(m.lo, m.hi, y);
            continue;
        }
        mark_pen(m.lo, left_end, y);
        mark_pen(right_start, m.hi, y);
        mark_in(left_end + 1, right_start - 1, y);
    }
}

QRect norm_rect(int x, int y, int w, int h) {
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return QRect(x, y, w, h);
}

}  // namespace

// ---- lines and shapes -------------------------------------------------------------------------
bool move_to_ex(HDC hdc, int x, int y, POINT* previous) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    if (previous) *previous = d->cp;
    d->cp = POINT{x, y};
    return true;
}

bool get_current_position_ex(HDC hdc, POINT* out) {
    HDC__* d = detail::dc(hdc);
    if (!d || !out) return false;
    *out = d->cp;
    return true;
}

bool polyline(HDC hdc, const POINT* pts, int n) {
    HDC__* d = detail::dc(hdc);
    if (!d || !pts || n < 2) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    if (!pen_draws(d)) return true;
    Cover c(bounds_of(pts, n, pen_width(d) + 1).intersected(surface_rect(img)));
    outline(d, c, pts, n, false);
    render(d, img, c);
    return true;
}

bool line_to(HDC hdc, int x, int y) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    POINT pts[2] = {d->cp, POINT{x, y}};
    d->cp = pts[1];
    return polyline(hdc, pts, 2);
}

bool polygon(HDC hdc, const POINT* pts, int n) {
    HDC__* d = detail::dc(hdc);
    if (!d || !pts || n < 2) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    Cover c(bounds_of(pts, n, pen_width(d) + 1).intersected(surface_rect(img)));
    if (d->brush && d->brush->style != HBRUSH__::Null) {
        mask_with_qt(c, kBrush, [&](QPainter& p) {
            QPolygon poly;
            for (int i = 0; i < n; ++i) poly << QPoint(pts[i].x, pts[i].y);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPolygon(poly, Qt::OddEvenFill);
        });
    }
    outline(d, c, pts, n, true);
    render(d, img, c);
    return true;
}

namespace {
// Marks x0..x1, y0..y1 (inclusive) with kind, only where it meets the cover.
void cover_area(Cover& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t kind) {
    const int64_t xa = std::max<int64_t>(x0, c.box.left()), xb = std::min<int64_t>(x1, c.box.right());
    const int64_t ya = std::max<int64_t>(y0, c.box.top()), yb = std::min<int64_t>(y1, c.box.bottom());
    for (int64_t y = ya; y <= yb; ++y)
        for (int64_t x = xa; x <= xb; ++x) c.set(int(x), int(y), kind);
}
}  // namespace

bool rectangle(HDC hdc, int l, int t, int r, int b) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    const int w = pen_width(d);
    // Only the part of the figure on the surface is ever walked.
    const int64_t g = int64_t(w) + 1;
    QRect area = surface_rect(img);
    if (int64_t(l) - g > area.right() || int64_t(r) + g < area.left() || int64_t(t) - g > area.bottom() ||
        int64_t(b) + g < area.top())
        return true;
    Cover c(QRect(QPoint(int(std::max<int64_t>(int64_t(l) - g, area.left())),
                         int(std::max<int64_t>(int64_t(t) - g, area.top()))),
                  QPoint(int(std::min<int64_t>(int64_t(r) + g, area.right())),
                         int(std::min<int64_t>(int64_t(b) + g, area.bottom())))));
    if (!pen_draws(d)) {
        if (brush_draws(d)) cover_area(c, l, t, int64_t(r) - 2, int64_t(b) - 2, kBrush);
        render(d, img, c);
        return true;
    }
    if (int64_t(r) - l < 1 || int64_t(b) - t < 1) return true;
    const int L = l, T = t, R = r - 1, B = b - 1;  // the outline's pixels
    int64_t in_l = L + 1, in_t = T + 1, in_r = R - 1, in_b = B - 1;  // interior, inclusive
    if (w == 1) {
        POINT pts[4] = {{L, T}, {R, T}, {R, B}, {L, B}};
        if (R == L || B == T) cover_area(c, L, T, R, B, kPen);
        else outline(d, c, pts, 4, true);
    } else if (d->pen->style == PS_INSIDEFRAME) {
        // The whole band inside the box, square corners.
        cover_area(c, L, T, R, int64_t(T) + w - 1, kPen);
        cover_area(c, L, int64_t(B) - w + 1, R, B, kPen);
        cover_area(c, L, T, int64_t(L) + w - 1, B, kPen);
        cover_area(c, int64_t(R) - w + 1, T, R, B, kPen);
        in_l = int64_t(L) + w;
        in_t = int64_t(T) + w;
        in_r = int64_t(R) - w;
        in_b = int64_t(B) - w;
    } else {
        // A geometric pen centred on the outline, round joins (see wide_segment).
        POINT pts[4] = {{L, T}, {R, T}, {R, B}, {L, B}};
        wide_stroke(c, pts, 4, true, w);
        in_l = int64_t(L) + (w - 1) / 2 + 1;
        in_t = int64_t(T) + (w - 1) / 2 + 1;
        in_r = int64_t(R) - w / 2 - 1;
        in_b = int64_t(B) - w / 2 - 1;
    }
    if (brush_draws(d)) cover_area(c, in_l, in_t, in_r, in_b, kBrush);
    render(d, img, c);
    return true;
}

bool ellipse(HDC hdc, int l, int t, int r, int b) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    int w = pen_width(d);
    QRect box = QRect(QPoint(std::min(l, r) - w, std::min(t, b) - w),
                      QPoint(std::max(l, r) + w, std::max(t, b) + w));
    Cover c(box.intersected(surface_rect(img)));
    ellipse_cover(d, c, l, t, r, b, brush_draws(d), [](int, int, const EllipseShape&) { return true; });
    render(d, img, c);
    return true;
}

bool arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    QImage* img = detail::target(d);
    if (!img) return false;
    if (!pen_draws(d)) return true;
    int w = pen_width(d);
    QRect box = QRect(QPoint(std::min(l, r) - w, std::min(t, b) - w),
                      QPoint(std::max(l, r) + w, std::max(t, b) + w));
    Cover c(box.intersected(surface_rect(img)));
    constexpr double two_pi = 6.283185307179586;
    double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
    // Angles with y pointing up, so that growing angles run counter-clockwise on screen.
    auto angle = [&](double x, double y) { return std::atan2(-(y - cy), x - cx); };
    // The radial points are pixel positions like the box: their centres count.
    double a0 = angle(xs + 0.5, ys + 0.5), a1 = angle(xe + 0.5, ye + 0.5);
    auto ccw = [&](double from, double to) {
        double v = std::fmod(to - from, two_pi);
        return v < 0 ? v + two_pi : v;
    };
    double sweep = ccw(a0, a1);
    bool full = sweep < 1e-12;
    ellipse_cover(
        d, c, l, t, r, b, false,
        [&](int x, int y, const EllipseShape&) {
            return full || ccw(a0, angle(x + 0.5, y + 0.5)) <= sweep + 1e-9;
        },
        a0);
    render(d, img, c);
    return true;
}

// ---- pixels and blits ---------------------------------------------------------------------------
COLORREF set_pixel(HDC hdc, int x, int y, COLORREF color) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    QImage* img = detail::target(d);
    if (!img || !img->rect().contains(x, y)) return CLR_INVALID;
    uint32_t p = surface_pixel(d, color);
    pixel_at(img, x, y) = p;
    detail::touch(d, QRect(x, y, 1, 1));
    return from_pixel(p);
}

COLORREF get_pixel(HDC hdc, int x, int y) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    const QImage* img = detail::image_of(d);
    if (!img || !img->rect().contains(x, y)) return CLR_INVALID;
    return from_pixel(reinterpret_cast<const uint32_t*>(img->constScanLine(y))[x]);
}

namespace {

bool blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
          DWORD rop, HBRUSH brush_override = nullptr) {
    HDC__* d = detail::dc(dest);
    if (!d) return false;
    // A bitmap known to hold one pixel value everywhere, taken before target() forgets it.
    HBITMAP__* const dbm = d->kind == HDC__::Memory ? d->bitmap : nullptr;
    const bool was_uniform = dbm && dbm->uniform;
    const uint32_t uniform_px = was_uniform ? dbm->uniform_px : 0;
    QImage* dimg = detail::target(d);
    if (!dimg) return false;
    uint8_t op = uint8_t((rop >> 16) & 0xFF);
    bool use_s = rop3_uses_source(op), use_p = rop3_uses_pattern(op);
    HBRUSH__* brush = brush_override ? brush_override : d->brush;
    if (use_p && (!brush || brush->style == HBRUSH__::Null)) return true;

    // A negative size runs from the given pixel backwards (x, x - 1, ...), mirroring.
    bool flip_x = false, flip_y = false;
    if (w < 0) {
        x += w + 1;
        w = -w;
        flip_x = !flip_x;
    }
    if (h < 0) {
        y += h + 1;
        h = -h;
        flip_y = !flip_y;
    }
    if (w == 0 || h == 0) return true;

    HDC__* s = nullptr;
    QImage simg;           // a private copy of the source area when it is the destination
    const QImage* sref = nullptr;
    int sox = 0, soy = 0;  // where the source area starts in *sref
    bool s_mono = false;
    if (use_s) {
        s = detail::dc(src);
        if (!s) return false;
        const QImage* sp = detail::image_of(s);
        if (!sp) return false;
        if (sw < 0) {
            sx += sw + 1;
            sw = -sw;
            flip_x = !flip_x;
        }
        if (sh < 0) {
            sy += sh + 1;
            sh = -sh;
            flip_y = !flip_y;
        }
        if (sw == 0 || sh == 0) return true;
        if (sp == dimg) {
            // A private copy of the source area, so that overlapping copies work.
            simg = sp->copy(QRect(sx, sy, sw, sh));
            sref = &simg;
        } else {
            sref = sp;
            sox = sx;
            soy = sy;
        }
        s_mono = detail::target_mono(s);
    }
    bool d_mono = detail::target_mono(d);
    uint32_t text_px = to_pixel(d->text_color), bk_px = to_pixel(d->bk_color);
    uint32_t src_bk = s ? (to_pixel(s->bk_color) & 0xFFFFFF) : 0;
    QRect dr = QRect(x, y, w, h).intersected(dimg->rect());
    if (dr.isEmpty()) return true;
    QRect src_bounds;
    if (s) {
        const QImage* sp = detail::image_of(s);
        src_bounds = QRect(sx, sy, sw, sh).intersected(sp->rect()).translated(-sx, -sy);
    }
    const int dw = dr.width();
    // The column of *sref each destination column takes, -1 outside the source bitmap.
    std::vector<int> ucol;
    bool plain_copy = false;  // source columns one to one, no colour conversion
    if (use_s) {
        ucol.resize(size_t(dw));
        plain_copy = !flip_x && sw == w && s_mono == d_mono;
        for (int k = 0; k < dw; ++k) {
            int u = int(int64_t(dr.left() + k - x) * sw / w);
            if (flip_x) u = sw - 1 - u;
            ucol[size_t(k)] = (u >= src_bounds.left() && u <= src_bounds.right()) ? sox + u : -1;
            if (ucol[size_t(k)] < 0 || ucol[size_t(k)] != ucol[0] + k) plain_copy = false;
        }
    }
    // The brush repeats every period pixels along a row (1 for a solid brush); its pixels
    // for the row being drawn, taken from brush_pixel once per row.
    int period = 1;
    if (use_p) {
        if (brush->style == HBRUSH__::Hatch) period = 8;
        else if (brush->style == HBRUSH__::Pattern) period = std::max(1, brush->pattern.width());
    }
    std::vector<uint32_t> prow(static_cast<size_t>(period));
    std::vector<uint32_t> pline(use_s ? 0 : static_cast<size_t>(dw));  // a row's pattern pixels
    const Rop3 rop3(op);
    const Rop3PD rop3_pd(op);
    bool prow_done = false;  // a solid brush's pixel is the same on every row
    const int k0 = use_p ? floor_mod(dr.left() - d->brush_org.x, period) : 0;
    for (int j = dr.top(); j <= dr.bottom(); ++j) {
        int v = 0;
        const uint32_t* srow = nullptr;
        if (use_s) {
            v = int(int64_t(j - y) * sh / h);
            if (flip_y) v = sh - 1 - v;
            if (v < src_bounds.top() || v > src_bounds.bottom()) continue;  // outside the source
            srow = reinterpret_cast<const uint32_t*>(sref->constScanLine(soy + v));
        }
        if (use_p && !prow_done) {
            for (int k = 0; k < period; ++k) {
                auto b = brush_pixel(d, brush, d->brush_org.x + k, j, true);
                prow[size_t(k)] = b ? *b : 0;  // blits always have one (gaps opaque)
            }
            prow_done = brush->style == HBRUSH__::Solid;
        }
        uint32_t* row = reinterpret_cast<uint32_t*>(dimg->scanLine(j)) + dr.left();
        if (!use_s && period == 1 && (op == 0xF0 || op == 0x00 || op == 0xFF)) {
            // PATCOPY with a solid brush, BLACKNESS, WHITENESS: one pixel value everywhere.
            // The whole image is filled at once; else the first row is filled pixel by
            // pixel and the others are copies of it.
            if (j == dr.top()) {
                const uint32_t v = apply_rop3(op, use_p ? prow[0] : 0, 0, 0);
                if (dr == dimg->rect()) {
                    // A bitmap that already holds v everywhere is left as it is.
                    if (!was_uniform || uniform_px != v) dimg->fill(v);
                    if (dbm) {
                        dbm->uniform = true;
                        dbm->uniform_px = reinterpret_cast<const uint32_t*>(dimg->constScanLine(0))[0];
                    }
                    break;
                }
                std::fill(row, row + dw, v);
            } else
                std::memcpy(row, reinterpret_cast<const uint32_t*>(dimg->constScanLine(dr.top())) + dr.left(),
                            size_t(dw) * sizeof(uint32_t));
            continue;
        }
        if (!use_p && op == 0xCC && plain_copy) {  // SRCCOPY, one to one
            const uint32_t* from = srow + ucol[0];
            for (int k = 0; k < dw; ++k) row[k] = from[k] | 0xFF000000u;
            continue;
        }
        if (!use_s) {
            // Pattern and destination only: the row's pattern pixels laid out once (its first
            // period, then doubled), then one operation a pixel.
            for (int k = 0; k < std::min(period, dw); ++k) pline[size_t(k)] = prow[size_t((k0 + k) % period)];
            for (int n = period; n < dw; n *= 2)
                std::memcpy(pline.data() + n, pline.data(), size_t(std::min(n, dw - n)) * sizeof(uint32_t));
            rop3_pd.apply(pline.data(), row, dw);
            continue;
        }
        int pk = k0;
        for (int k = 0; k < dw; ++k) {
            uint32_t S = 0;
            if (use_s) {
                const int u = ucol[size_t(k)];
                if (u < 0) {
                    if (++pk == period) pk = 0;
                    continue;  // outside the source bitmap
                }
                S = srow[u] | 0xFF000000u;
                if (s_mono && !d_mono)
                    S = (S & 0xFFFFFF) ? bk_px : text_px;
                else if (!s_mono && d_mono)
                    S = ((S & 0xFFFFFF) == src_bk) ? 0xFFFFFFFFu : 0xFF000000u;
            }
            const uint32_t P = prow[size_t(pk)];
            if (++pk == period) pk = 0;
            row[k] = rop3(P, S, row[k]);
        }
    }
    detail::touch(d, dr);
    return true;
}

}  // namespace

bool pat_blt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    uint8_t op = uint8_t((rop >> 16) & 0xFF);
    if (rop3_uses_source(op)) return false;
    QRect r = norm_rect(x, y, w, h);  // a rectangle between x and x + width
    return blit(hdc, r.x(), r.y(), r.width(), r.height(), nullptr, 0, 0, 0, 0, rop);
}

bool bit_blt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    if (w < 0 || h < 0) {  // BitBlt takes no mirroring: normalise to a plain copy
        QRect r = norm_rect(x, y, w, h);
        sx += r.x() - x;
        sy += r.y() - y;
        x = r.x();
        y = r.y();
        w = r.width();
        h = r.height();
    }
    return blit(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

bool stretch_blt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                 DWORD rop) {
    return blit(dest, x, y, w, h, src, sx, sy, sw, sh, rop);
}

int fill_rect(HDC hdc, const RECT* rect, HBRUSH brush) {
    HDC__* d = detail::dc(hdc);
    auto* o = detail::object(brush);
    if (!d || !rect || !o || o->kind != ObjKind::Brush) return 0;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
    return blit(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                nullptr, 0, 0, 0, 0, PATCOPY, static_cast<HBRUSH__*>(o))
               ? 1
               : 0;
}

bool invert_rect(HDC hdc, const RECT* rect) {
    if (!rect) return false;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return detail::dc(hdc) != nullptr;
    return pat_blt(hdc, rect->left, rect->top, rect->right - rect->left,
                   rect->bottom - rect->top, DSTINVERT);
}

}  // namespace plat::gdi
