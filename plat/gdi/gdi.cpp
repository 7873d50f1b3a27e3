// Objects, device contexts, lines, shapes, pixels and blits.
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
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plat/base/text/text.h"

namespace plat::gdi {

using detail::from_pixel;
using detail::mono_pixel;
using detail::surface_pixel;
using detail::to_pixel;

namespace {

// ---- registries ---------------------------------------------------------------------------
std::unordered_map<const void*, GdiObject*>& objects() {
    static auto* m = new std::unordered_map<const void*, GdiObject*>;  // lives to the end
    return *m;
}
std::unordered_set<HDC__*>& dcs() {
    static auto* s = new std::unordered_set<HDC__*>;
    return *s;
}

template <class T>
T* register_object(T* o) {
    o->key = static_cast<const void*>(o);
    objects()[o->key] = o;
    return o;
}

void free_object(GdiObject* o) {
    objects().erase(o->key);
    delete o;
}

void hold(GdiObject* o) {
    if (o) ++o->selected;
}
void release(GdiObject* o) {
    if (!o) return;
    if (o->selected > 0) --o->selected;
    if (o->deleted && o->selected == 0 && !o->stock) free_object(o);
}

constexpr int kMaxSide = 32768;

HBITMAP__* new_bitmap(int w, int h, bool mono, uint32_t fill) {
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    auto* b = new HBITMAP__;
    b->img = QImage(w, h, QImage::Format_RGB32);
    if (b->img.isNull()) {
        delete b;
        return nullptr;
    }
    b->img.fill(fill);
    b->mono = mono;
    return register_object(b);
}

HBITMAP default_bitmap() {
    static HBITMAP b = [] {
        HBITMAP__* bm = new_bitmap(1, 1, true, 0xFF000000u);
        bm->stock = true;
        return bm;
    }();
    return b;
}

HPEN make_pen(int style, int width, COLORREF c, bool stock) {
    auto* p = new HPEN__;
    p->style = style;
    p->width = width;
    p->color = c & 0xFFFFFF;
    p->stock = stock;
    return register_object(p);
}
HBRUSH make_brush(HBRUSH__::Style st, COLORREF c, bool stock) {
    auto* b = new HBRUSH__;
    b->style = st;
    b->color = c & 0xFFFFFF;
    b->stock = stock;
    return register_object(b);
}

// ---- raster operations ----------------------------------------------------------------
// Mix modes: (mode - 1) is the truth table over (pen, destination), bit index
// (pen << 1) | destination.
inline uint32_t apply_rop2(int mode, uint32_t pen, uint32_t dst) {
    unsigned t = static_cast<unsigned>(mode - 1) & 0xF;
    uint32_t r = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (!((t >> i) & 1)) continue;
        r |= ((i & 2) ? pen : ~pen) & ((i & 1) ? dst : ~dst);
    }
    return (r & 0xFFFFFF) | 0xFF000000u;
}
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

struct Cover {
    QRect box;  // device pixels, inside the surface
    std::vector<uint8_t> v;
    explicit Cover(const QRect& r) : box(r) {
        if (!box.isEmpty()) v.assign(size_t(box.width()) * size_t(box.height()), kNone);
    }
    bool in(int x, int y) const { return box.contains(x, y); }
    uint8_t& at(int x, int y) {
        return v[size_t(y - box.top()) * size_t(box.width()) + size_t(x - box.left())];
    }
    void set(int x, int y, uint8_t k) {
        if (!in(x, y)) return;
        uint8_t& c = at(x, y);
        if (k == kPen || c == kNone) c = k;
        else if (k == kGap && c == kBrush) c = kGap;
    }
};

QRect surface_rect(QImage* img) { return QRect(0, 0, img->width(), img->height()); }

// Applies a coverage record with the DC's pen, brush and mix mode.
void render(HDC__* d, QImage* img, Cover& c) {
    if (c.box.isEmpty()) return;
    HPEN__* pen = d->pen;
    uint32_t pen_px = pen ? surface_pixel(d, pen->color) : 0;
    uint32_t bk_px = surface_pixel(d, d->bk_color);
    for (int y = c.box.top(); y <= c.box.bottom(); ++y) {
        for (int x = c.box.left(); x <= c.box.right(); ++x) {
            uint8_t k = c.at(x, y);
            if (k == kNone) continue;
            uint32_t src;
            if (k == kPen) {
                src = pen_px;
            } else if (k == kGap) {
                if (d->bk_mode != OPAQUE) continue;
                src = bk_px;
            } else {
                auto b = brush_pixel(d, d->brush, x, y, false);
                if (!b) continue;
                src = *b;
            }
            uint32_t& dst = pixel_at(img, x, y);
            dst = apply_rop2(d->rop2, src, dst);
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
    bool inside(int x, int y, double grow) const {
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
    for (int y = std::max(c.box.top(), t - grow); y <= std::min(c.box.bottom(), b + grow); ++y) {
        for (int x = std::max(c.box.left(), l - grow); x <= std::min(c.box.right(), r + grow);
             ++x) {
            bool is_pen = false, is_in = false;
            if (pen && w > 1) {
                is_pen = e.inside(x, y, outer) && !e.inside(x, y, inner);
                is_in = e.inside(x, y, inner);
            } else if (e.inside(x, y, 0)) {
                bool edge = !e.inside(x - 1, y, 0) || !e.inside(x + 1, y, 0) ||
                            !e.inside(x, y - 1, 0) || !e.inside(x, y + 1, 0);
                if (pen && edge) is_pen = true;
                else is_in = true;
            }
            if (is_pen && keep(x, y, e)) {
                uint8_t kind = kPen;
                if (steps) {
                    const double phi = steps->phi_of(x + 0.5 - e.cx, e.cy - (y + 0.5));
                    kind = dash_kind_at(dash, int64_t(std::floor(steps->from_start(phi))));
                }
                c.set(x, y, kind);
            }
            if (is_in && fill) c.set(x, y, kBrush);
        }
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

// ---- detail ---------------------------------------------------------------------------------
namespace detail {

HDC__* dc(HDC hdc) {
    if (!hdc) return nullptr;
    return dcs().count(hdc) ? hdc : nullptr;
}

GdiObject* object(HGDIOBJ h) {
    if (!h) return nullptr;
    auto it = objects().find(h);
    if (it == objects().end() || it->second->deleted) return nullptr;
    return it->second;
}

QImage* target(HDC__* d) {
    QImage* img = nullptr;
    switch (d->kind) {
        case HDC__::Memory: img = d->bitmap ? &d->bitmap->img : nullptr; break;
        case HDC__::Image: img = d->image; break;
        case HDC__::Window: img = d->surface ? d->surface(d->hwnd) : nullptr; break;
    }
    if (!img || img->isNull()) return nullptr;
    auto f = img->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        *img = img->convertToFormat(QImage::Format_RGB32);
    return img;
}

bool target_mono(HDC__* d) { return d->kind == HDC__::Memory && d->bitmap && d->bitmap->mono; }

void touch(HDC__* d, const QRect& r) {
    if (d->kind == HDC__::Window && !r.isEmpty()) d->dirty |= r;
}

}  // namespace detail

// ---- objects ----------------------------------------------------------------------------------
HPEN create_pen(int style, int width, COLORREF color) {
    if (style < PS_SOLID || style > PS_INSIDEFRAME) style = PS_SOLID;
    if (width < 0) width = 0;
    if (width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT) style = PS_SOLID;
    return make_pen(style, width, color, false);
}

HBRUSH create_solid_brush(COLORREF color) { return make_brush(HBRUSH__::Solid, color, false); }

HBRUSH create_hatch_brush(int hatch_style, COLORREF color) {
    if (hatch_style < HS_HORIZONTAL || hatch_style > HS_DIAGCROSS) return nullptr;
    HBRUSH b = make_brush(HBRUSH__::Hatch, color, false);
    b->hatch = hatch_style;
    return b;
}

HBRUSH create_pattern_brush(HBITMAP bitmap) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return nullptr;
    auto* bm = static_cast<HBITMAP__*>(o);
    HBRUSH b = make_brush(HBRUSH__::Pattern, 0, false);
    b->pattern = bm->img.copy();
    b->mono = bm->mono;
    return b;
}

HBITMAP create_bitmap(int width, int height, unsigned planes, unsigned bpp, const void* bits) {
    if (width == 0 || height == 0) return default_bitmap();
    if (planes != 1 || (bpp != 1 && bpp != 24 && bpp != 32)) return nullptr;
    HBITMAP__* b = new_bitmap(width, height, bpp == 1, 0xFF000000u);
    if (!b || !bits) return b;
    const auto* src = static_cast<const uint8_t*>(bits);
    size_t row_bytes = (size_t(width) * bpp + 15) / 16 * 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + row_bytes * size_t(y);
        uint32_t* out = reinterpret_cast<uint32_t*>(b->img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (bpp == 1)
                out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
            else if (bpp == 24)
                out[x] = 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) |
                         (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
            else {
                uint32_t v;
                std::memcpy(&v, row + 4 * size_t(x), 4);
                out[x] = v | 0xFF000000u;
            }
        }
    }
    return b;
}

HBITMAP create_compatible_bitmap(HDC hdc, int width, int height) {
    HDC__* d = detail::dc(hdc);
    if (hdc && !d) return nullptr;
    if (width == 0 || height == 0) return default_bitmap();
    bool mono = d && detail::target_mono(d);
    return new_bitmap(width, height, mono, 0xFF000000u);
}

HBITMAP create_bitmap_from_image(const QImage& image) {
    if (image.isNull()) return nullptr;
    HBITMAP__* b = new_bitmap(image.width(), image.height(), false, 0xFF000000u);
    if (!b) return nullptr;
    b->img = image.convertToFormat(QImage::Format_RGB32);
    return b;
}

namespace {
HFONT make_font(const LOGFONT& lf, bool stock) {
    auto* f = new HFONT__;
    f->lf = lf;
    // LF_FACESIZE - 1 bytes at most, cut before a double-byte character that would not fit
    // whole (a lone lead byte would turn the name into another one).
    std::string& name = f->lf.lfFaceName;
    if (name.size() > 31) {
        size_t keep = 0;
        for (size_t i = 0; i < name.size();) {
            const auto b = static_cast<unsigned char>(name[i]);
            const size_t n = plat::text::is_lead_byte(b) ? 2 : 1;
            if (i + n > 31) break;
            i += n;
            keep = i;
        }
        name.resize(keep);
    }
    f->stock = stock;
    return register_object(f);
}
}  // namespace

HFONT create_font_indirect(const LOGFONT& lf) { return make_font(lf, false); }

HFONT create_font(int height, int width, int escapement, int orientation, int weight,
                  unsigned italic, unsigned underline, unsigned strike_out, unsigned charset,
                  unsigned out_precision, unsigned clip_precision, unsigned quality,
                  unsigned pitch_and_family, std::string_view face_cp932) {
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = uint8_t(italic ? 1 : 0);
    lf.lfUnderline = uint8_t(underline ? 1 : 0);
    lf.lfStrikeOut = uint8_t(strike_out ? 1 : 0);
    lf.lfCharSet = uint8_t(charset);
    lf.lfOutPrecision = uint8_t(out_precision);
    lf.lfClipPrecision = uint8_t(clip_precision);
    lf.lfQuality = uint8_t(quality);
    lf.lfPitchAndFamily = uint8_t(pitch_and_family);
    lf.lfFaceName = std::string(face_cp932);
    return make_font(lf, false);
}

namespace detail {
// Stock fonts: the system faces map onto IPA Gothic through the face table.
HFONT stock_font(int which) {
    LOGFONT lf;
    lf.lfHeight = 16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    switch (which) {
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case SYSTEM_FIXED_FONT:
            lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
            lf.lfFaceName = "FixedSys";
            break;
        case DEFAULT_GUI_FONT:
        case ANSI_VAR_FONT:
            lf.lfHeight = -12;
            lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
            lf.lfFaceName = "MS UI Gothic";
            break;
        default:
            lf.lfFaceName = "System";
            break;
    }
    return make_font(lf, true);
}
}  // namespace detail

HGDIOBJ get_stock_object(int which) {
    static auto* stock = new std::unordered_map<int, HGDIOBJ>;
    auto it = stock->find(which);
    if (it != stock->end()) return it->second;
    HGDIOBJ h = nullptr;
    switch (which) {
        case WHITE_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(255, 255, 255), true); break;
        case LTGRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(192, 192, 192), true); break;
        case GRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(128, 128, 128), true); break;
        case DKGRAY_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(64, 64, 64), true); break;
        case BLACK_BRUSH: h = make_brush(HBRUSH__::Solid, RGB(0, 0, 0), true); break;
        case NULL_BRUSH: h = make_brush(HBRUSH__::Null, 0, true); break;
        case WHITE_PEN: h = make_pen(PS_SOLID, 1, RGB(255, 255, 255), true); break;
        case BLACK_PEN: h = make_pen(PS_SOLID, 1, RGB(0, 0, 0), true); break;
        case NULL_PEN: h = make_pen(PS_NULL, 1, 0, true); break;
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT:
        case SYSTEM_FIXED_FONT:
        case DEFAULT_GUI_FONT: h = detail::stock_font(which); break;
        default: return nullptr;
    }
    (*stock)[which] = h;
    return h;
}

bool delete_object(HGDIOBJ h) {
    GdiObject* o = detail::object(h);
    if (!o) return false;
    if (o->stock) return true;
    if (o->selected > 0) {
        if (o->kind == ObjKind::Bitmap) return false;
        o->deleted = true;
        return true;
    }
    free_object(o);
    return true;
}

int get_object(HBITMAP bitmap, BITMAP* out) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap || !out) return 0;
    auto* b = static_cast<HBITMAP__*>(o);
    out->bmWidth = b->img.width();
    out->bmHeight = b->img.height();
    out->bmBitsPixel = b->mono ? 1 : 32;
    out->bmPlanes = 1;
    out->bmWidthBytes = b->mono ? (b->img.width() + 15) / 16 * 2 : b->img.width() * 4;
    return int(sizeof(BITMAP));
}

int get_object(HFONT font, LOGFONT* out) {
    auto* o = detail::object(font);
    if (!o || o->kind != ObjKind::Font || !out) return 0;
    *out = static_cast<HFONT__*>(o)->lf;
    return int(sizeof(LOGFONT));
}

QImage bitmap_image(HBITMAP bitmap) {
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return {};
    return static_cast<HBITMAP__*>(o)->img.copy();
}

bool get_bitmap_bits(HBITMAP bitmap, std::vector<uint32_t>& out, int* w, int* h) {
    out.clear();
    auto* o = detail::object(bitmap);
    if (!o || o->kind != ObjKind::Bitmap) return false;
    const QImage& img = static_cast<HBITMAP__*>(o)->img;
    const int width = img.width(), height = img.height();
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        uint32_t* dst = out.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) dst[x] = row[x] | 0xFF000000u;
    }
    if (w) *w = width;
    if (h) *h = height;
    return true;
}

// ---- device contexts ----------------------------------------------------------------------
namespace {
HDC new_dc(HDC__::Kind kind) {
    auto* d = new HDC__;
    d->kind = kind;
    d->pen = static_cast<HPEN>(get_stock_object(BLACK_PEN));
    d->brush = static_cast<HBRUSH>(get_stock_object(WHITE_BRUSH));
    d->font = static_cast<HFONT>(get_stock_object(SYSTEM_FONT));
    hold(d->pen);
    hold(d->brush);
    hold(d->font);
    if (kind == HDC__::Memory) {
        d->bitmap = default_bitmap();
        hold(d->bitmap);
    }
    dcs().insert(d);
    return d;
}
}  // namespace

HDC create_compatible_dc(HDC) { return new_dc(HDC__::Memory); }

HDC create_image_dc(QImage* image) {
    if (!image || image->isNull()) return nullptr;
    HDC d = new_dc(HDC__::Image);
    d->image = image;
    detail::target(d);  // settle the format now
    return d;
}

HDC create_device_dc(const DEVICE_CAPS& caps) {
    HDC d = new_dc(HDC__::Image);
    d->device = true;
    d->caps = caps;
    return d;
}

bool set_dc_image(HDC hdc, QImage* image) {
    HDC__* d = detail::dc(hdc);
    if (!d || d->kind != HDC__::Image) return false;
    if (!d->device && !image) return false;  // an image DC always has its image
    d->image = image;
    if (image) detail::target(d);
    return true;
}

bool set_dc_text_log(HDC hdc, std::vector<TEXT_RUN>* log) {
    HDC__* d = detail::dc(hdc);
    if (!d || !d->device) return false;
    d->text_log = log;
    return true;
}

// Window DCs are made by the window part (gdi_window.cpp) through this.
namespace detail {
HDC new_window_dc(HWND hwnd, QImage* (*surface)(HWND), bool paint) {
    HDC d = new_dc(HDC__::Window);
    d->hwnd = hwnd;
    d->surface = surface;
    d->paint = paint;
    return d;
}
void free_dc(HDC d) {
    release(d->pen);
    release(d->brush);
    release(d->font);
    release(d->bitmap);
    dcs().erase(d);
    delete d;
}
}  // namespace detail

bool delete_dc(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    detail::free_dc(d);
    return true;
}

HGDIOBJ select_object(HDC hdc, HGDIOBJ h) {
    HDC__* d = detail::dc(hdc);
    GdiObject* o = detail::object(h);
    if (!d || !o) return nullptr;
    switch (o->kind) {
        case ObjKind::Pen: {
            HPEN prev = d->pen;
            d->pen = static_cast<HPEN__*>(o);
            hold(d->pen);
            release(prev);
            return prev;
        }
        case ObjKind::Brush: {
            HBRUSH prev = d->brush;
            d->brush = static_cast<HBRUSH__*>(o);
            hold(d->brush);
            release(prev);
            return prev;
        }
        case ObjKind::Font: {
            HFONT prev = d->font;
            d->font = static_cast<HFONT__*>(o);
            hold(d->font);
            release(prev);
            return prev;
        }
        case ObjKind::Bitmap: {
            auto* b = static_cast<HBITMAP__*>(o);
            if (d->kind != HDC__::Memory) return nullptr;
            HBITMAP prev = d->bitmap;
            if (b == prev) return prev;
            if (b->selected > 0 && !b->stock) return nullptr;  // one DC at a time
            d->bitmap = b;
            hold(b);
            release(prev);
            return prev;
        }
    }
    return nullptr;
}
HPEN select_object(HDC hdc, HPEN pen) {
    return static_cast<HPEN>(select_object(hdc, static_cast<HGDIOBJ>(pen)));
}
HBRUSH select_object(HDC hdc, HBRUSH brush) {
    return static_cast<HBRUSH>(select_object(hdc, static_cast<HGDIOBJ>(brush)));
}
HFONT select_object(HDC hdc, HFONT font) {
    return static_cast<HFONT>(select_object(hdc, static_cast<HGDIOBJ>(font)));
}
HBITMAP select_object(HDC hdc, HBITMAP bitmap) {
    return static_cast<HBITMAP>(select_object(hdc, static_cast<HGDIOBJ>(bitmap)));
}

COLORREF set_text_color(HDC hdc, COLORREF c) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->text_color, c & 0xFFFFFF);
}
COLORREF get_text_color(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->text_color : CLR_INVALID;
}
COLORREF set_bk_color(HDC hdc, COLORREF c) {
    HDC__* d = detail::dc(hdc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->bk_color, c & 0xFFFFFF);
}
COLORREF get_bk_color(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->bk_color : CLR_INVALID;
}
int set_bk_mode(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(d->bk_mode, mode);
}
int get_bk_mode(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->bk_mode : 0;
}
int set_rop2(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    if (!d || mode < R2_BLACK || mode > R2_WHITE) return 0;
    return std::exchange(d->rop2, mode);
}
int get_rop2(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->rop2 : 0;
}
unsigned set_text_align(HDC hdc, unsigned align) {
    HDC__* d = detail::dc(hdc);
    if (!d) return GDI_ERROR;
    return std::exchange(d->align, align);
}
unsigned get_text_align(HDC hdc) {
    HDC__* d = detail::dc(hdc);
    return d ? d->align : GDI_ERROR;
}
int set_stretch_blt_mode(HDC hdc, int mode) {
    HDC__* d = detail::dc(hdc);
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(d->stretch_mode, mode);
}
bool set_brush_org_ex(HDC hdc, int x, int y, POINT* previous) {
    HDC__* d = detail::dc(hdc);
    if (!d) return false;
    if (previous) *previous = d->brush_org;
    d->brush_org = POINT{x, y};
    return true;
}
int get_device_caps(HDC hdc, int index) {
    HDC__* d = detail::dc(hdc);
    if (!d) return 0;
    if (d->device) {
        const DEVICE_CAPS& c = d->caps;
        switch (index) {
            case TECHNOLOGY: return c.technology;
            case HORZRES: return c.horz_res;
            case VERTRES: return c.vert_res;
            case HORZSIZE: return c.dpi_x > 0 ? int(c.horz_res * 254 / (c.dpi_x * 10)) : 0;
            case VERTSIZE: return c.dpi_y > 0 ? int(c.vert_res * 254 / (c.dpi_y * 10)) : 0;
            case BITSPIXEL: return 32;
            case PLANES: return 1;
            case LOGPIXELSX: return c.dpi_x;
            case LOGPIXELSY: return c.dpi_y;
            case PHYSICALWIDTH: return c.physical_width;
            case PHYSICALHEIGHT: return c.physical_height;
            case PHYSICALOFFSETX: return c.offset_x;
            case PHYSICALOFFSETY: return c.offset_y;
            default: return 0;
        }
    }
    QImage* img = detail::target(d);
    switch (index) {
        case TECHNOLOGY: return DT_RASDISPLAY;
        case HORZRES: return img ? img->width() : 0;
        case VERTRES: return img ? img->height() : 0;
        case BITSPIXEL: return detail::target_mono(d) ? 1 : 32;
        case PLANES: return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        default: return 0;
    }
}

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
        cover_area(c, l, t, int64_t(r) - 2, int64_t(b) - 2, kBrush);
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
    cover_area(c, in_l, in_t, in_r, in_b, kBrush);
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
    ellipse_cover(d, c, l, t, r, b, true, [](int, int, const EllipseShape&) { return true; });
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
    QImage* img = detail::target(d);
    if (!img || !img->rect().contains(x, y)) return CLR_INVALID;
    return from_pixel(pixel_at(img, x, y));
}

namespace {

bool blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
          DWORD rop, HBRUSH brush_override = nullptr) {
    HDC__* d = detail::dc(dest);
    if (!d) return false;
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
        QImage* sp = detail::target(s);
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
        QImage* sp = detail::target(s);
        src_bounds = QRect(sx, sy, sw, sh).intersected(sp->rect()).translated(-sx, -sy);
    }
    const int dw = dr.width();
    // The source column of each destination column, -1 outside the source bitmap.
    std::vector<int> ucol;
    bool plain_copy = false;  // source columns one to one, no colour conversion
    if (use_s) {
        ucol.resize(size_t(dw));
        plain_copy = !flip_x && sw == w && s_mono == d_mono;
        for (int k = 0; k < dw; ++k) {
            int u = int(int64_t(dr.left() + k - x) * sw / w);
            if (flip_x) u = sw - 1 - u;
            ucol[size_t(k)] = (u >= src_bounds.left() && u <= src_bounds.right()) ? u : -1;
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
    bool prow_done = false;  // a solid brush's pixel is the same on every row
    const int k0 = use_p ? floor_mod(dr.left() - d->brush_org.x, period) : 0;
    for (int j = dr.top(); j <= dr.bottom(); ++j) {
        int v = 0;
        const uint32_t* srow = nullptr;
        if (use_s) {
            v = int(int64_t(j - y) * sh / h);
            if (flip_y) v = sh - 1 - v;
            if (v < src_bounds.top() || v > src_bounds.bottom()) continue;  // outside the source
            srow = reinterpret_cast<const uint32_t*>(sref->constScanLine(soy + v)) + sox;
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
                    dimg->fill(v);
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
            const uint32_t* pl = pline.data();
            for (int k = 0; k < dw; ++k) row[k] = rop3(pl[k], 0, row[k]);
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
