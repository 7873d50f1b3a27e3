// Lines and circles (pass 3) with the pen of drawTarget.
//
// The pen's style, width and colour live in the engine (pen) and carry from record to
// record and page to page: a line with an unlisted pattern and every circle take the style
// the last styled line left, and fill method 2 outlines with the width the last line or
// circle left. Solid lines and circles are one data unit (1/160 inch) wide, rounded to
// whole pixels by width_flg; the four dash patterns are one pixel wide.
//
// Coordinates from print data are 16-bit values plus the printer offset; a line reaching
// far beyond the page is clipped to the page (with a margin) before it is drawn, so one
// record costs at most the pixels of its way across the page.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;
using namespace detail;
namespace gdi = plat::gdi;

namespace {

// Once per process, as the first line of the first job reaches the printer: the first-line
// option ($pfline) draws that line one extra time.
int first_line_done = 0;

// Widest pen a record can ask for (one unit at 1200 dpi is 8 pixels; this leaves room for
// any real device and keeps wide strokes bounded).
constexpr int kMaxPenWidth = 255;

int one_unit_width(const TQuillmarkII& e) {
    return std::clamp(clamp_dev(e.ScaleWidth(1)), 1, kMaxPenWidth);
}

// Selects a pen of the engine's pen state into the DC, with copy mode. The pen is deleted
// at once: the DC keeps it until the next pen replaces it.
void apply_pen(TQuillmarkII& e, gdi::COLORREF colour) {
    gdi::HDC dc = e.out.drawTarget;
    if (gdi::HPEN p = gdi::create_pen(e.pen.style, e.pen.width, colour)) {
        gdi::select_object(dc, p);
        gdi::delete_object(p);
    }
    gdi::set_rop2(dc, gdi::R2_COPYPEN);
}

// Clips the segment to the page grown by a margin (parametric clipping); false when no part
// of it lies there. Segments inside the grown page are left exactly as they are.
bool clip_to_page(gdi::HDC dc, int margin, int& x0, int& y0, int& x1, int& y1) {
    const double L = -margin, T = -margin;
    const double R = std::max(0, gdi::get_device_caps(dc, gdi::HORZRES)) + double(margin);
    const double B = std::max(0, gdi::get_device_caps(dc, gdi::VERTRES)) + double(margin);
    auto inside = [&](int x, int y) { return x >= L && x <= R && y >= T && y <= B; };
    if (inside(x0, y0) && inside(x1, y1)) return true;
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    double t0 = 0, t1 = 1;
    auto edge = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, x0 - L) || !edge(dx, R - x0) || !edge(-dy, y0 - T) || !edge(dy, B - y0)) return false;
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
    x0 = static_cast<int>(std::lround(ax));
    y0 = static_cast<int>(std::lround(ay));
    x1 = static_cast<int>(std::lround(bx));
    y1 = static_cast<int>(std::lround(by));
    return true;
}

void draw_line(TQuillmarkII& e, gdi::COLORREF colour, int x0, int y0, int x1, int y1) {
    gdi::HDC dc = e.out.drawTarget;
    apply_pen(e, colour);
    if (!clip_to_page(dc, 64 + 2 * e.pen.width, x0, y0, x1, y1)) return;
    // Gaps of dashed lines keep what lies below (a dashed rule over a shaded box).
    const int bk = gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::move_to_ex(dc, x0, y0, nullptr);
    gdi::line_to(dc, x1, y1);
    if (bk) gdi::set_bk_mode(dc, bk);
}

}  // namespace

double TQuillmarkII::ScaleWidth(double length) const {
    const double addend = set.width_flg == 0 ? 0.5 : set.width_flg == 1 ? 0.0 : 0.9999999999999;
    return length * out.scaleX + addend;
}

void TQuillmarkII::gprint_line(std::size_t index) {
    if (!out.drawTarget || index >= PdatFile::max_records) return;
    const LineRecord r = data.Line(index);

    // 1, 2. Pen by the line pattern.
    pen.width = 1;
    int code = 1;
    switch (r.pattern) {
    case 0xFFFF: pen.style = gdi::PS_SOLID, pen.width = one_unit_width(*this); break;
    case 0xF0F0: pen.style = gdi::PS_DASH, code = 2; break;
    case 0x3333: pen.style = gdi::PS_DOT, code = 3; break;
    case 0xFAFA: pen.style = gdi::PS_DASHDOT, code = 4; break;
    case 0xEAEA: pen.style = gdi::PS_DASHDOTDOT, code = 5; break;
    default: break;  // the style the previous line left
    }

    // 3. Device points.
    const double bx0 = r.x0 + ofs.offsetX, by0 = r.y0 + ofs.offsetY;
    const double bx1 = r.x1 + ofs.offsetX, by1 = r.y1 + ofs.offsetY;
    const double fx0 = bx0 * out.scaleX, fy0 = by0 * out.scaleY;
    const double fx1 = bx1 * out.scaleX, fy1 = by1 * out.scaleY;
    const int x0 = clamp_dev(fx0), y0 = clamp_dev(fy0), x1 = clamp_dev(fx1), y1 = clamp_dev(fy1);

    // 4. First-line option: the first line of the process once more, in blue.
    if (set.first_line == 1) {
        WriteCriticalLog(fmt_sj("【first_line処理】cflg = [%d]\n", first_line_done), 0);
        if (first_line_done == 0) {
            draw_line(*this, gdi::RGB(0, 0, 255), x0, y0, x1, y1);
            first_line_done = 1;
        }
    }

    // 5. The line in its colour; the end point is not painted.
    pen.colour = Colour(r.colour);
    draw_line(*this, pen.colour, x0, y0, x1, y1);

    // 6. Analysis lines.
    if (log.analysis == 1) {
        const int f = AnalysisLogFilter(log.filters[1], code);
        if (f == -99) {
            WriteAnalysisLog(sj("解析ログ処理中にgprint_lineで例外が発生し正しいログは出力されませんでした。"));
        } else if (f == 0) {
            WriteAnalysisLog(fmt_sj("【線】：色(0x%x), パターン(0x%x), 太さ(%d)", pen.colour, code, pen.width));
            WriteAnalysisLog(fmt_sj("範囲（計算前）：x0(%.0f),y0(%.0f) - x1(%.0f),y1(%.0f)", bx0, by0, bx1, by1));
            WriteAnalysisLog(fmt_sj("範囲（計算後）：x0(%.0f),y0(%.0f) - x1(%.0f),y1(%.0f)", fx0, fy0, fx1, fy1));
            WriteAnalysisLog("");
        }
    }
}

void TQuillmarkII::gprint_circle(std::size_t index) {
    if (!out.drawTarget || index >= PdatFile::max_records) return;
    const CircleRecord c = data.Circle(index);

    // 1. Colour and the one-unit width; the style stays as the last line left it.
    pen.colour = Colour(c.colour);
    pen.width = one_unit_width(*this);
    apply_pen(*this, pen.colour);

    // 2. Radius in data units and in device pixels.
    const int r = c.radius;
    const double R = r * out.scaleX;
    const double cx = c.cx, cy = c.cy;

    // 3, 4. Points on the rays of the start and end angles (degrees clockwise from 12
    // o'clock); only their directions matter to the arc.
    auto ray = [&](int degrees, double& bx, double& by) {
        const double a = degrees * 3.1415 / 180;
        bx = cx + std::sin(a) * (R + 0.5) + ofs.offsetX;
        by = cy - std::cos(a) * (R + 0.5) + ofs.offsetY;
    };
    double bsx, bsy, bex, bey;
    ray(c.start_angle, bsx, bsy);
    ray(c.end_angle, bex, bey);
    const int sx = clamp_dev(bsx * out.scaleX), sy = clamp_dev(bsy * out.scaleY);
    const int ex = clamp_dev(bex * out.scaleX), ey = clamp_dev(bey * out.scaleY);

    // 5. Bounding box (the data's centre and radius are 16-bit, so the sums cannot overflow).
    const double bl = int(c.cx) - r + ofs.offsetX, br = int(c.cx) + r + ofs.offsetX;
    const double bt = int(c.cy) - r + ofs.offsetY, bb = int(c.cy) + r + ofs.offsetY;
    const int left = clamp_dev(bl * out.scaleX), right = clamp_dev(br * out.scaleX);
    const int top = clamp_dev(bt * out.scaleY), bottom = clamp_dev(bb * out.scaleY);

    // 6. The arc counter-clockwise from the start ray to the end ray; equal rays give the
    // whole circle. The drawing layer visits only the part of the box on the page.
    gdi::arc(out.drawTarget, left, top, right, bottom, sx, sy, ex, ey);

    // 7. Analysis lines (values printed unsigned, as the log always showed them).
    if (log.analysis == 1) {
        const int f = AnalysisLogFilter(log.filters[2], 1);
        if (f == -99) {
            WriteAnalysisLog(sj("解析ログ処理中にgprint_circleで例外が発生し正しいログは出力されませんでした。"));
        } else if (f == 0) {
            auto u = [](double v) { return static_cast<unsigned>(clamp_dev(v)); };
            auto ui = [](int v) { return static_cast<unsigned>(v); };
            WriteAnalysisLog(fmt_sj("【円】：色(0x%x), 太さ(%d)", pen.colour, pen.width));
            WriteAnalysisLog(fmt_sj("半径の長さ（計算前）：r(%.0f)", double(r)));
            WriteAnalysisLog(fmt_sj("外接円を引くための四角領域（計算前）：x1(%u),y1(%u) - x2(%u),y2(%u)", u(bl), u(bt),
                                    u(br), u(bb)));
            WriteAnalysisLog(fmt_sj("楕円の始点座標（計算前）：xx0(%u), yy0(%u)", u(bsx), u(bsy)));
            WriteAnalysisLog(fmt_sj("楕円の終点座標（計算前）：xx1(%u), yy1(%u)", u(bex), u(bey)));
            WriteAnalysisLog(fmt_sj("半径の長さ（計算後）：r(%.0f)", R));
            WriteAnalysisLog(fmt_sj("外接円を引くための四角領域（計算後）：x1(%u),y1(%u) - x2(%u),y2(%u)", ui(left),
                                    ui(top), ui(right), ui(bottom)));
            WriteAnalysisLog(fmt_sj("楕円の始点座標（計算後）：xx0(%u), yy0(%u)", ui(sx), ui(sy)));
            WriteAnalysisLog(fmt_sj("楕円の終点座標（計算後）：xx1(%u), yy1(%u)", ui(ex), ui(ey)));
            WriteAnalysisLog("");
        }
    }
}

}  // namespace quill
