// Area fills (pass 2): one fill record paints a rectangle of the page in one palette colour
// with an 8 x 8 pattern. The job-wide setting pmap_flg picks one of seven methods, since
// printer drivers treat patterns very differently:
//   1 gprint_paint5        pattern brush from the main table (or solid / user patterns), opaque
//   2 FillWindowsPattern   hatch brush by pattern number, white outline, transparent gaps
//   3 FillExportBitmap     brush from a ready-made bitmap of the folder qel\pmap
//   4 FillMakeBitmap       8 x 8 tiles through a mask: only pattern pixels are painted
//   5 FillRectangleSimple  as 1 with main table entry 17 + n, no options, no analysis lines
//   6 FillSetPixel         pixel by pixel: only pattern pixels are painted
//   7 gprint_paint5_a      as 1 with the solid table: every area solid
// Methods 4 and 6 read the pattern bytes as columns, so their patterns come out mirrored at
// the diagonal compared with 1, 5 and 7; the host's forms were made with that difference.
//
// Every pattern number is checked against the table its method uses; a number outside it
// draws nothing and leaves a print-log line. Areas are clipped to the page before any loop,
// so a record costs at most one pass over the page whatever its coordinates.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/image/image.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;
using namespace detail;
namespace gdi = plat::gdi;

namespace {

// ---- pattern tables ----------------------------------------------------------------------
// An 8 x 8 pattern as 16 hexadecimal digits: the first two digits are the top row, the most
// significant bit of a row its left column.
constexpr uint64_t kBase[17] = {
    0x0000000000000000ull, 0x55AA55AA55AA55AAull, 0x1144114411441144ull, 0x1100440011004400ull,
    0x1100000044000000ull, 0x0100000010000000ull, 0x1122448811224488ull, 0x0102040810204080ull,
    0x1188442211884422ull, 0x0180402010080402ull, 0x1111111111111111ull, 0x1010101010101010ull,
    0xFF000000FF000000ull, 0xFF00000000000000ull, 0x0182442810284482ull, 0xFF10101010101010ull,
    0x1100040011004000ull,
};
constexpr int kMainEntries = 51;   // main pattern table 0..50
constexpr int kSmallEntries = 17;  // solid table and pattern byte table 0..16
constexpr int kUserEntries = 31;   // user patterns 0..30
constexpr uint64_t kSolid = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kEntry21 = 0x33330000BBBB0000ull;

// Main table: three blocks of 17; the second block has 33330000BBBB0000 at entry 21 and the
// third repeats the second (entry 38 likewise).
uint64_t main_entry(int n) {
    const int k = n % 17;
    if (n >= 17 && k == 4) return kEntry21;
    return kBase[k];
}

// Whether a pattern has the pixel at column x, row y (0..7).
bool PatternBit(int x, int y, uint64_t pattern) {
    const unsigned row = static_cast<unsigned>((pattern >> (56 - 8 * y)) & 0xFF);
    return (row & (0x80u >> x)) != 0;
}

// Pixel (x, y) of the byte-table pattern n as methods 4 and 6 read it: byte x is a column,
// bit 0x80 >> y its row.
bool ColumnBit(int x, int y, int n) { return PatternBit(y, x, kBase[n]); }

uint32_t pixel_of(gdi::COLORREF c) {
    return (gdi::get_r_value(c) << 16) | (gdi::get_g_value(c) << 8) | gdi::get_b_value(c);
}

// The area of one fill record: positions plus offsets (1/160 inch) and device values, each
// pair ordered.
struct FillArea {
    double px0, py0, px1, py1;  // before scaling
    double x0, y0, x1, y1;      // device pixels
    gdi::RECT rect;             // the integer rectangle, truncated
};

FillArea area_of(const TQuillmarkII& e, const PaintRecord& r) {
    FillArea a{};
    a.px0 = r.x0 + e.ofs.offsetX;
    a.px1 = r.x1 + e.ofs.offsetX;
    a.py0 = r.y0 + e.ofs.offsetY;
    a.py1 = r.y1 + e.ofs.offsetY;
    a.x0 = a.px0 * e.out.scaleX;
    a.x1 = a.px1 * e.out.scaleX;
    a.y0 = a.py0 * e.out.scaleY;
    a.y1 = a.py1 * e.out.scaleY;
    if (a.x0 > a.x1) std::swap(a.x0, a.x1), std::swap(a.px0, a.px1);
    if (a.y0 > a.y1) std::swap(a.y0, a.y1), std::swap(a.py0, a.py1);
    a.rect = gdi::RECT{clamp_dev(a.x0), clamp_dev(a.y0), clamp_dev(a.x1), clamp_dev(a.y1)};
    return a;
}

// Width and height of the page drawTarget draws on.
struct Page {
    int w = 0, h = 0;
};
Page page_of(gdi::HDC dc) {
    return Page{std::max(0, gdi::get_device_caps(dc, gdi::HORZRES)),
                std::max(0, gdi::get_device_caps(dc, gdi::VERTRES))};
}

void refuse(TQuillmarkII& e, int n, int method) {
    e.WriteCriticalLog(fmt_sj("  ■塗り潰しパターン番号が範囲外のため描画しません : パターン(%d), pmap_flg(%d)\n",
                              n, method),
                       0);
}

// Fills the rectangle with an opaque 8 x 8 pattern brush (white where the pattern has no
// pixel), repeating every 8 device pixels from the device origin.
void fill_pattern(gdi::HDC dc, const gdi::RECT& rect, uint64_t pattern, gdi::COLORREF colour) {
    uint32_t bits[64];
    const uint32_t on = pixel_of(colour), off = 0x00FFFFFFu;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bits[y * 8 + x] = PatternBit(x, y, pattern) ? on : off;
    gdi::HBITMAP bmp = gdi::create_bitmap(8, 8, 1, 32, bits);
    gdi::HBRUSH brush = bmp ? gdi::create_pattern_brush(bmp) : nullptr;
    if (brush) gdi::fill_rect(dc, &rect, brush);
    if (brush) gdi::delete_object(brush);
    if (bmp) gdi::delete_object(bmp);
}

// Analysis lines of methods 1 and 7.
void analysis_lines(TQuillmarkII& e, const char* method, gdi::COLORREF colour, int n, const FillArea& a) {
    if (e.log.analysis != 1) return;
    const int f = TQuillmarkII::AnalysisLogFilter(e.log.filters[0], n);
    if (f == -99) {
        e.WriteAnalysisLog(fmt_sj("解析ログ処理中に%sで例外が発生し正しいログは出力されませんでした。", method));
        return;
    }
    if (f != 0) return;
    e.WriteAnalysisLog(fmt_sj("【塗り潰し】：色(0x%x), パターン(%d)", colour, n));
    e.WriteAnalysisLog(fmt_sj("範囲（計算前）：x1(%.0f),y1(%.0f) - x2(%.0f),y2(%.0f)", a.px0, a.py0, a.px1, a.py1));
    e.WriteAnalysisLog(fmt_sj("範囲（計算後）：x1(%.0f),y1(%.0f) - x2(%.0f),y2(%.0f)", a.x0, a.y0, a.x1, a.y1));
    e.WriteAnalysisLog(fmt_sj("bmp設定：width(%d),height(%d),color(0x%x)", 8, 8, 0xFFFFFFu));
    e.WriteAnalysisLog("");
}

// ---- the methods -----------------------------------------------------------------------------

// The pattern method 1 uses for number n under the mask option, or nothing when n lies
// outside the table the option selects.
std::optional<uint64_t> method1_pattern(const TQuillmarkII& e, int n) {
    if (e.set.mask_option == 2) {
        if (n >= kUserEntries) return std::nullopt;
        return n == 0 ? 0 : e.ofs.patterns[n];  // entry 0 is always empty
    }
    if (n >= kMainEntries) return std::nullopt;
    if (e.set.mask_option == 1 && n == 1) return kSolid;
    return main_entry(n);
}

// Method 1.
void gprint_paint5(TQuillmarkII& e, const PaintRecord& r) {
    const gdi::COLORREF colour = e.Colour(r.colour);
    const int n = r.pattern;
    const FillArea a = area_of(e, r);
    auto pattern = method1_pattern(e, n);
    if (!pattern) return refuse(e, n, 1);
    fill_pattern(e.out.drawTarget, a.rect, *pattern, colour);
    analysis_lines(e, "gprint_paint5", colour, n, a);
}

// Method 7: solid table entry n.
void gprint_paint5_a(TQuillmarkII& e, const PaintRecord& r) {
    const gdi::COLORREF colour = e.Colour(r.colour);
    const int n = r.pattern;
    if (n >= kSmallEntries) return refuse(e, n, 7);
    const FillArea a = area_of(e, r);
    fill_pattern(e.out.drawTarget, a.rect, kSolid, colour);
    analysis_lines(e, "gprint_paint5_a", colour, n, a);
}

// Method 5: main table entry 17 + n, options ignored, no analysis lines.
void FillRectangleSimple(TQuillmarkII& e, const PaintRecord& r) {
    const int n = r.pattern;
    if (17 + n >= kMainEntries) return refuse(e, n, 5);
    fill_pattern(e.out.drawTarget, area_of(e, r).rect, main_entry(17 + n), e.Colour(r.colour));
}

// Method 2: hatch brush in the colour, outline in white with the pen's current style and
// width; the gaps between hatch lines keep what lies below.
void FillWindowsPattern(TQuillmarkII& e, const PaintRecord& r) {
    gdi::HDC dc = e.out.drawTarget;
    const gdi::COLORREF colour = e.Colour(r.colour);
    int hatch = gdi::HS_FDIAGONAL;
    switch (r.pattern) {
    case 3: hatch = gdi::HS_CROSS; break;
    case 4: hatch = gdi::HS_DIAGCROSS; break;
    case 5: hatch = gdi::HS_BDIAGONAL; break;
    default: break;
    }
    const FillArea a = area_of(e, r);
    // A pen or brush deleted while selected keeps working in the DC until it is replaced.
    gdi::HPEN white = gdi::create_pen(e.pen.style, e.pen.width, gdi::RGB(255, 255, 255));
    gdi::HBRUSH brush = gdi::create_hatch_brush(hatch, colour);
    if (!white || !brush) {
        if (white) gdi::delete_object(white);
        if (brush) gdi::delete_object(brush);
        return;
    }
    gdi::select_object(dc, white);
    gdi::delete_object(white);
    gdi::select_object(dc, brush);
    gdi::delete_object(brush);
    const int rop = gdi::set_rop2(dc, gdi::R2_COPYPEN);
    const int bk = gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    // Edges beyond the page move to just outside it (the outline there is never seen; the
    // hatch keeps its grid, which hangs on the device origin), so the work is the page's.
    const Page page = page_of(dc);
    const int m = e.pen.width + 2;
    auto cx = [&](int v) { return std::clamp(v, -m, page.w + m); };
    auto cy = [&](int v) { return std::clamp(v, -m, page.h + m); };
    gdi::rectangle(dc, cx(a.rect.left), cy(a.rect.top), cx(a.rect.right), cy(a.rect.bottom));
    if (bk) gdi::set_bk_mode(dc, bk);
    if (rop) gdi::set_rop2(dc, rop);
    // The pen gets its remembered colour back.
    if (gdi::HPEN back = gdi::create_pen(e.pen.style, e.pen.width, e.pen.colour)) {
        gdi::select_object(dc, back);
        gdi::delete_object(back);
    }
    gdi::select_object(dc, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));
}

// Method 4: tiles from the area's top left corner, each the mask ORed in (pattern pixels
// white) and then the image ANDed (pattern pixels the colour); other pixels keep what was
// drawn before.
void FillMakeBitmap(TQuillmarkII& e, const PaintRecord& r) {
    const int n = r.pattern;
    if (n >= kSmallEntries) return refuse(e, n, 4);
    gdi::HDC dc = e.out.drawTarget;
    const gdi::COLORREF colour = e.Colour(r.colour);
    const FillArea a = area_of(e, r);
    // Full colour tiles (not 16 colours): the colour reaches the page as the palette has it.
    uint32_t image[64], mask[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool on = ColumnBit(x, y, n);
            image[y * 8 + x] = on ? pixel_of(colour) : 0x00FFFFFFu;
            mask[y * 8 + x] = on ? 0x00FFFFFFu : 0;
        }
    gdi::HBITMAP ib = gdi::create_bitmap(8, 8, 1, 32, image);
    gdi::HBITMAP mb = gdi::create_bitmap(8, 8, 1, 32, mask);
    gdi::HDC idc = gdi::create_compatible_dc(dc);
    gdi::HDC mdc = gdi::create_compatible_dc(dc);
    gdi::HBITMAP iold = (idc && ib) ? gdi::select_object(idc, ib) : nullptr;
    gdi::HBITMAP mold = (mdc && mb) ? gdi::select_object(mdc, mb) : nullptr;
    if (iold && mold) {
        const Page page = page_of(dc);
        const long long x0 = a.rect.left, y0 = a.rect.top;
        // Tiles wholly left of or above the page are skipped, keeping the tile grid.
        long long tx = x0 < 0 ? x0 + (-x0 / 8) * 8 : x0;
        long long ty_start = y0 < 0 ? y0 + (-y0 / 8) * 8 : y0;
        for (; tx <= a.x1 && tx < page.w; tx += 8) {
            const int tw = tx + 8 > a.x1 ? static_cast<int>(a.x1 - static_cast<double>(tx)) : 8;
            for (long long ty = ty_start; ty <= a.y1 && ty < page.h; ty += 8) {
                const int th = ty + 8 > a.y1 ? static_cast<int>(a.y1 - static_cast<double>(ty)) : 8;
                if (tw <= 0 || th <= 0) continue;
                gdi::bit_blt(dc, static_cast<int>(tx), static_cast<int>(ty), tw, th, mdc, 0, 0, gdi::SRCPAINT);
                gdi::bit_blt(dc, static_cast<int>(tx), static_cast<int>(ty), tw, th, idc, 0, 0, gdi::SRCAND);
            }
        }
    }
    if (iold) gdi::select_object(idc, iold);
    if (mold) gdi::select_object(mdc, mold);
    if (idc) gdi::delete_dc(idc);
    if (mdc) gdi::delete_dc(mdc);
    if (ib) gdi::delete_object(ib);
    if (mb) gdi::delete_object(mb);
}

// Method 6: the pattern pixels of each 8 x 8 tile set one by one; other pixels keep what was
// there.
void FillSetPixel(TQuillmarkII& e, const PaintRecord& r) {
    const int n = r.pattern;
    if (n >= kSmallEntries) return refuse(e, n, 6);
    gdi::HDC dc = e.out.drawTarget;
    const gdi::COLORREF colour = e.Colour(r.colour);
    const FillArea a = area_of(e, r);
    const Page page = page_of(dc);
    const long long x0 = a.rect.left, y0 = a.rect.top;
    long long tx = x0 < 0 ? x0 + (-x0 / 8) * 8 : x0;
    const long long ty_start = y0 < 0 ? y0 + (-y0 / 8) * 8 : y0;
    for (; tx <= a.x1 && tx < page.w; tx += 8) {
        const double right = std::min(static_cast<double>(tx + 8), a.x1);
        for (long long ty = ty_start; ty <= a.y1 && ty < page.h; ty += 8) {
            const double bottom = std::min(static_cast<double>(ty + 8), a.y1);
            for (long long px = std::max(tx, 0LL); px < right && px < page.w; ++px)
                for (long long py = std::max(ty, 0LL); py < bottom && py < page.h; ++py)
                    if (ColumnBit(static_cast<int>(px - tx), static_cast<int>(py - ty), n))
                        gdi::set_pixel(dc, static_cast<int>(px), static_cast<int>(py), colour);
        }
    }
}

// Method 3: a ready-made pattern bitmap, qel\pmap\<n>.bmp below the program's drive. A number
// without a usable bitmap is drawn with the built-in pattern of method 1.
constexpr int kMaxExternalSide = 256;
constexpr uint64_t kMaxExternalBytes = 4u << 20;  // a 256 x 256 bitmap of any depth, with room
void FillExportBitmap(TQuillmarkII& e, const PaintRecord& r) {
    const int n = r.pattern;
    gdi::HDC dc = e.out.drawTarget;
    const gdi::COLORREF colour = e.Colour(r.colour);
    const FillArea a = area_of(e, r);
    const std::string path = e.GetBaseDrive() + fmt("qel\\pmap\\%d.bmp", n);
    plat::image::Bitmap bmp;
    bool ok = false;
    if (auto host = host_of(path)) {
        // A regular file only (a FIFO named like a pattern would block the run), and no
        // larger than a bitmap of the largest pattern can be.
        bool more = false;
        const auto bytes = plat::fs::read_regular_host_file(*host, kMaxExternalBytes, &more);
        std::string error;
        ok = bytes && !more &&
             plat::image::decode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                                 plat::image::Kind::Bmp, &bmp, &error) &&
             !bmp.empty() && bmp.width <= kMaxExternalSide && bmp.height <= kMaxExternalSide;
    }
    if (!ok) {
        e.WriteCriticalLog(fmt_sj("  ■外部BitMapパターンがありません(%s) : 内蔵パターンで塗り潰します\n", path.c_str()), 0);
        if (n >= kMainEntries) return refuse(e, n, 3);
        fill_pattern(dc, a.rect, main_entry(n), colour);
        return;
    }
    std::vector<uint32_t> bits(bmp.pixels.size());
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = bmp.pixels[i] & 0x00FFFFFFu;
    gdi::HBITMAP hb = gdi::create_bitmap(bmp.width, bmp.height, 1, 32, bits.data());
    gdi::HBRUSH brush = hb ? gdi::create_pattern_brush(hb) : nullptr;
    if (brush) gdi::fill_rect(dc, &a.rect, brush);
    if (brush) gdi::delete_object(brush);
    if (hb) gdi::delete_object(hb);
}

}  // namespace

void TQuillmarkII::gprint_paint(std::size_t index) {
    if (!out.drawTarget || index >= PdatFile::max_records) return;
    const PaintRecord r = data.Paint(index);
    switch (set.pmap_flg) {
    case 1: gprint_paint5(*this, r); break;
    case 2: FillWindowsPattern(*this, r); break;
    case 3: FillExportBitmap(*this, r); break;
    case 4: FillMakeBitmap(*this, r); break;
    case 5: FillRectangleSimple(*this, r); break;
    case 6: FillSetPixel(*this, r); break;
    case 7: gprint_paint5_a(*this, r); break;
    default: break;  // 0 and other values draw no fills
    }
}

}  // namespace quill
