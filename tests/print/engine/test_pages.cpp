// Whole pages through the print engine, checked for what a reader of the printed page sees.
//
// Each page of page_generator.h (fills, lines and circles, texts, pictures, a dense
// accounting form) is printed twice: into a JPEG page (image output, 350 dpi) and as a
// document on the private CUPS server's PDF queue (300 dpi). The page raster is read back
// (the JPEG decoded; the PDF page's image taken out with pdfimages) and every item the page
// asked for is looked for at its device position:
//   fills     the pattern of the fill method (exactly on the PDF raster, as block means on
//             the JPEG);
//   lines     ink along the whole line for solid ones, broken into runs for the dash
//             styles, and thin across;
//   circles   ink on the circle at the compass points the arc covers, none where it does
//             not, none at the centre;
//   texts     the glyphs of the expected characters at their cells, compared with the same
//             characters drawn independently in the face and size the record asks for (a
//             reversed text must not pass); on the PDF also its text layer: pdftotext
//             -layout finds every text, in reading order;
//   pictures  the two colours of each picture in its halves; the red cross of a missing
//             file.
// The rendered pages are kept under <build>/test-artifacts/print/ for people to look at.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"
#include "plat/image/image_qt.h"
#include "plat/print/print.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "print/engine/page_generator.h"
#include "support/test_support.h"

using namespace quill;

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
using namespace qel_pages;
using plat::text::sj;

// ---- page rasters -----------------------------------------------------------------------------

struct Raster {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    double sx = 0, sy = 0;     // device pixels per 1/160 inch
    bool lossy = false;        // JPEG: compare with tolerances
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFF;
        return px[std::size_t(y) * std::size_t(w) + std::size_t(x)] & 0xFFFFFF;
    }
    int dx(double p) const { return int(p * sx); }
    int dy(double p) const { return int(p * sy); }
};

int chan(uint32_t c, int i) { return int((c >> (16 - 8 * i)) & 0xFF); }
int dist(uint32_t a, uint32_t b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(chan(a, i) - chan(b, i)));
    return d;
}
bool ink(uint32_t c) { return 0.299 * chan(c, 0) + 0.587 * chan(c, 1) + 0.114 * chan(c, 2) < 128; }
// A pixel that shows the colour: exactly on the PDF, near it and away from white on JPEG.
bool shows(const Raster& r, uint32_t c, uint32_t want) {
    if (!r.lossy) return c == want;
    // JPEG: the pixel lies on the way from white to the colour, at least a third of it.
    double dc[3], dw[3], dot = 0, norm = 0;
    for (int k = 0; k < 3; ++k) {
        dc[k] = 255 - chan(c, k), dw[k] = 255 - chan(want, k);
        dot += dc[k] * dw[k], norm += dw[k] * dw[k];
    }
    const double t = dot / norm;
    if (t < 0.35) return false;
    for (int k = 0; k < 3; ++k)
        if (std::abs(dc[k] - t * dw[k]) > 120) return false;  // JPEG darkens thin colour lines
    return true;
}
bool window_shows(const Raster& r, int x, int y, int rad, uint32_t want) {
    for (int yy = y - rad; yy <= y + rad; ++yy)
        for (int xx = x - rad; xx <= x + rad; ++xx)
            if (shows(r, r.at(xx, yy), want)) return true;
    return false;
}

Raster from_qimage(const QImage& src, double sx, double sy, bool lossy) {
    const QImage img = src.convertToFormat(QImage::Format_RGB32);
    Raster r;
    r.w = img.width(), r.h = img.height(), r.sx = sx, r.sy = sy, r.lossy = lossy;
    r.px.resize(std::size_t(r.w) * std::size_t(r.h));
    for (int y = 0; y < r.h; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        std::copy(line, line + r.w, r.px.begin() + std::ptrdiff_t(y) * r.w);
    }
    return r;
}

// ---- child programs (no shell) ------------------------------------------------------------------

// Runs a program with its argument vector; its standard output goes to out_file when given.
int run_program(const std::vector<std::string>& args, const std::string& out_file = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out_file.empty())
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path artifacts_dir() {
    fs::path d = qel_test::artifacts_dir() / "print";
    fs::create_directories(d);
    return d;
}

// ---- expected fills ------------------------------------------------------------------------------

const uint64_t kBase[17] = {
    0x0000000000000000, 0x55AA55AA55AA55AA, 0x1144114411441144, 0x1100440011004400,
    0x1100000044000000, 0x0100000010000000, 0x1122448811224488, 0x0102040810204080,
    0x1188442211884422, 0x0180402010080402, 0x1111111111111111, 0x1010101010101010,
    0xFF000000FF000000, 0xFF00000000000000, 0x0182442810284482, 0xFF10101010101010,
    0x1100040011004000};
bool pattern_bit(uint64_t pat, int x, int y) { return (pat >> (56 - 8 * y)) & (0x80u >> x); }

// The fill layer the page should show, drawn by the rules of the fill methods onto white:
// method 1 opaque pattern aligned to the device origin, 7 solid, 6 only the pattern pixels
// with the pattern transposed and aligned to the box's corner.
std::vector<uint32_t> expected_fills(const GeneratedPage& page, const Raster& r, int method) {
    std::vector<uint32_t> e(r.px.size(), 0xFFFFFF);
    for (const auto& f : page.fills) {
        double x0 = f.x0 * r.sx, x1 = f.x1 * r.sx, y0 = f.y0 * r.sy, y1 = f.y1 * r.sy;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        const int ix0 = int(x0), iy0 = int(y0), ix1 = int(x1), iy1 = int(y1);
        const uint64_t pat = kBase[f.pattern % 17];
        const uint32_t col = page.rgb(f.colour);
        for (int y = iy0; y < iy1 && y < r.h; ++y)
            for (int x = ix0; x < ix1 && x < r.w; ++x) {
                uint32_t& p = e[std::size_t(y) * std::size_t(r.w) + std::size_t(x)];
                if (method == 7) p = col;
                else if (method == 1) p = pattern_bit(pat, x & 7, y & 7) ? col : 0xFFFFFF;
                else if (method == 6 && x < x1 && y < y1) {
                    const int tx = ix0 + ((x - ix0) / 8) * 8, ty = iy0 + ((y - iy0) / 8) * 8;
                    if (pattern_bit(pat, y - ty, x - tx)) p = col;
                }
            }
    }
    return e;
}

// Boxes of pass 3 (lines, circles, texts, pictures) widened a little: fill checks look
// only where nothing of pass 3 lies on top.
std::vector<char> pass3_cover(const GeneratedPage& page, const Raster& r) {
    std::vector<char> c(r.px.size(), 0);
    auto mark = [&](double x0, double y0, double x1, double y1) {
        const int m = 4;
        for (int y = std::max(0, int(std::min(y0, y1)) - m); y <= std::min(r.h - 1, int(std::max(y0, y1)) + m); ++y)
            for (int x = std::max(0, int(std::min(x0, x1)) - m); x <= std::min(r.w - 1, int(std::max(x0, x1)) + m); ++x)
                c[std::size_t(y) * std::size_t(r.w) + std::size_t(x)] = 1;
    };
    for (const auto& l : page.lines) mark(l.x0 * r.sx, l.y0 * r.sy, l.x1 * r.sx, l.y1 * r.sy);
    for (const auto& k : page.circles)
        mark((k.cx - k.radius) * r.sx, (k.cy - k.radius) * r.sy, (k.cx + k.radius) * r.sx, (k.cy + k.radius) * r.sy);
    for (const auto& t : page.texts) {
        const double len = double(plat::text::utf8_to_cp932(t.utf8).size()) * t.pitch + t.width;
        mark(t.x * r.sx, t.y * r.sy, (t.x + len) * r.sx, (t.y + t.height) * r.sy);
    }
    for (const auto& im : page.images)
        mark(im.x * r.sx, im.y * r.sy, (im.x + im.width) * r.sx, im.y * r.sy + (im.height ? im.height : im.width) * r.sx);
    return c;
}

void check_fills(const GeneratedPage& page, const Raster& r, int method) {
    const auto e = expected_fills(page, r, method);
    const auto cover = pass3_cover(page, r);
    for (std::size_t n = 0; n < page.fills.size(); ++n) {
        const auto& f = page.fills[n];
        const int x0 = r.dx(std::min(f.x0, f.x1)) + 2, x1 = r.dx(std::max(f.x0, f.x1)) - 2;
        const int y0 = r.dy(std::min(f.y0, f.y1)) + 2, y1 = r.dy(std::max(f.y0, f.y1)) - 2;
        int wrong = 0, looked = 0, blocks_bad = 0, blocks = 0;
        // Exact pixels on the PDF; 16 x 16 block means on the JPEG.
        const int step = r.lossy ? 16 : 1;
        for (int by = y0; by + step <= y1; by += step)
            for (int bx = x0; bx + step <= x1; bx += step) {
                long se[3] = {0, 0, 0}, sa[3] = {0, 0, 0};
                int cnt = 0;
                for (int y = by; y < by + step; ++y)
                    for (int x = bx; x < bx + step; ++x) {
                        const std::size_t i = std::size_t(y) * std::size_t(r.w) + std::size_t(x);
                        if (cover[i]) continue;
                        for (int k = 0; k < 3; ++k) se[k] += chan(e[i], k), sa[k] += chan(r.at(x, y), k);
                        ++cnt;
                    }
                if (cnt * 2 < step * step) continue;
                ++blocks;
                if (!r.lossy) {
                    ++looked;
                    if ((r.at(bx, by)) != e[std::size_t(by) * std::size_t(r.w) + std::size_t(bx)]) ++wrong;
                    continue;
                }
                // JPEG keeps the brightness of a fine pattern but clips saturated channels
                // (chroma is subsampled): compare the luma, and the hue as which channels
                // stand above or below the others.
                auto luma = [](const long* v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; };
                bool bad = std::abs(luma(se) - luma(sa)) / cnt > 24;
                const double me = (se[0] + se[1] + se[2]) / 3.0, ma = (sa[0] + sa[1] + sa[2]) / 3.0;
                for (int k = 0; k < 3; ++k)
                    if (std::abs(se[k] - me) / cnt > 30 && ((se[k] - me) > 0) != ((sa[k] - ma) > 0)) bad = true;
                if (bad && ++blocks_bad == 1)
                    ADD_FAILURE() << "first differing block at " << bx << "," << by << ": expected " << se[0] / cnt
                                  << " " << se[1] / cnt << " " << se[2] / cnt << ", page " << sa[0] / cnt << " "
                                  << sa[1] / cnt << " " << sa[2] / cnt;
            }
        ASSERT_GT(blocks, 10) << "fill " << n << " has no free area to look at";
        if (!r.lossy)
            EXPECT_EQ(wrong, 0) << page.name << ": fill " << n << " (pattern " << int(f.pattern) << ", method "
                                << method << "): " << wrong << " of " << looked << " pixels differ";
        else
            EXPECT_EQ(blocks_bad, 0) << page.name << ": fill " << n << " (pattern " << int(f.pattern)
                                     << ", method " << method << "): " << blocks_bad << " of " << blocks
                                     << " blocks have another colour";
    }
}

// ---- lines and circles -----------------------------------------------------------------------------

// Ink runs along a horizontal or vertical line, and how often ink lies 5 pixels off it.
struct LineScan {
    int length = 0, ink = 0, runs = 0, off = 0;
};
LineScan scan_line(const Raster& r, const LineItem& l, uint32_t col) {
    LineScan s;
    const bool horizontal = l.y0 == l.y1;
    const int a0 = horizontal ? r.dx(std::min(l.x0, l.x1)) : r.dy(std::min(l.y0, l.y1));
    const int a1 = horizontal ? r.dx(std::max(l.x0, l.x1)) : r.dy(std::max(l.y0, l.y1));
    const int across = horizontal ? r.dy(l.y0) : r.dx(l.x0);
    bool prev = false;
    for (int a = a0 + 3; a < a1 - 3; ++a) {
        bool hit = false;
        for (int d = -2; d <= 2 && !hit; ++d) {
            const uint32_t c = horizontal ? r.at(a, across + d) : r.at(across + d, a);
            hit = col == 0 ? ink(c) : shows(r, c, col);
        }
        const uint32_t o = horizontal ? r.at(a, across + 6) : r.at(across + 6, a);
        if (ink(o) || (col != 0 && shows(r, o, col))) ++s.off;
        ++s.length;
        if (hit) ++s.ink;
        if (hit && !prev) ++s.runs;
        prev = hit;
    }
    return s;
}

void check_lines(const GeneratedPage& page, const Raster& r) {
    int dash_runs = -1;
    for (std::size_t n = 0; n < page.lines.size(); ++n) {
        const auto& l = page.lines[n];
        if (l.x0 != l.x1 && l.y0 != l.y1) continue;
        const LineScan s = scan_line(r, l, page.rgb(l.colour));
        ASSERT_GT(s.length, 50);
        const double cover = double(s.ink) / s.length;
        EXPECT_LT(double(s.off) / s.length, 0.1) << page.name << ": line " << n << " is too thick";
        if (l.pattern == 0xFFFF) {
            EXPECT_GT(cover, 0.98) << page.name << ": solid line " << n << " has gaps (" << s.runs << " runs)";
        } else {
            EXPECT_GT(cover, 0.2) << page.name << ": styled line " << n << " is missing";
            EXPECT_LT(cover, 0.92) << page.name << ": styled line " << n << " (0x" << std::hex << l.pattern
                                   << std::dec << ") is drawn solid";
            EXPECT_GT(s.runs, s.length / 80) << page.name << ": styled line " << n << " has too few dashes";
            if (l.pattern == 0xF0F0) dash_runs = s.runs;
            if (l.pattern == 0x3333 && dash_runs > 0) {
                EXPECT_GT(s.runs, dash_runs) << page.name << ": dots are not finer than dashes";
            }
        }
    }
}

void check_circles(const GeneratedPage& page, const Raster& r) {
    for (std::size_t n = 0; n < page.circles.size(); ++n) {
        const auto& k = page.circles[n];
        const uint32_t col = page.rgb(k.colour);
        const double cx = k.cx * r.sx, cy = k.cy * r.sy, rad = k.radius * r.sx;
        // Directions clockwise from 12 o'clock, as the record's angles.
        auto on_arc = [&](int deg) {
            if (k.start_angle % 360 == k.end_angle % 360) return true;
            // Counter-clockwise from start to end: clockwise angles from end round to start.
            const int from = k.end_angle % 360, to = k.start_angle % 360;
            const int span = (to - from + 360) % 360, d = (deg - from + 360) % 360;
            return d > 0 && d < span;
        };
        for (int deg = 0; deg < 360; deg += 45) {
            const double a = deg * M_PI / 180;
            const int x = int(cx + std::sin(a) * rad), y = int(cy - std::cos(a) * rad);
            const int from = k.end_angle % 360, to = k.start_angle % 360;
            if (k.start_angle % 360 != k.end_angle % 360 && (deg == from || deg == to)) continue;
            if (on_arc(deg))
                EXPECT_TRUE(window_shows(r, x, y, 4, col))
                    << page.name << ": circle " << n << " misses its ink at " << deg << " degrees";
            else
                EXPECT_FALSE(window_shows(r, x, y, 4, col))
                    << page.name << ": circle " << n << " has ink at " << deg << " degrees, off its arc";
        }
        EXPECT_FALSE(window_shows(r, int(cx), int(cy), 4, col)) << page.name << ": circle " << n << " is filled";
    }
}

// ---- texts --------------------------------------------------------------------------------------------

// The face a text record asks for, with the engine's settings of the fixture.
std::string face_of(const TextItem& t) {
    if (t.font_class == 2 && t.kind == 1) return "OCR-B";
    if (t.font_class == 2 || t.font_class == 3 || t.font_class == 7) return sj("ＭＳ ゴシック");
    return sj("ＭＳ 明朝");
}

struct TextScore {
    double recall = 0, precision = 0;  // reference ink found on the page / page ink explained
};

// Draws the characters (CP932, one or two bytes each) independently at their cells onto a
// white bitmap covering the text and compares its ink with the page's ink there.
TextScore score_text(const Raster& r, const TextItem& t, const std::string& cp) {
    const int X = r.dx(t.x), Y = r.dy(t.y);
    const double P = t.pitch * r.sx;
    const int W = int(std::abs(P) * double(cp.size()) + t.width * r.sx * 2) + 16;
    const int H = int(t.height * r.sy) + 16;
    const int ox = X - 8, oy = Y - 8;
    gdi::HBITMAP bmp = gdi::create_bitmap(W, H, 1, 32, nullptr);
    gdi::HDC dc = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP old_bmp = gdi::select_object(dc, bmp);
    gdi::RECT all{0, 0, W, H};
    gdi::fill_rect(dc, &all, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));
    gdi::HFONT font = gdi::create_font(int(t.height * r.sy), int(t.width * r.sx), 0, 0, 0, 0, 0, 0,
                                       gdi::DEFAULT_CHARSET, 0, 0, 0, 0x10, face_of(t));
    gdi::HFONT old_font = gdi::select_object(dc, font);
    gdi::set_text_color(dc, 0);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    const bool dbl = t.kind >= 3 && t.kind <= 5;
    for (std::size_t i = 0; i < cp.size(); i += dbl ? 2 : 1)
        gdi::text_out(dc, int(double(i) * P + X) - ox, Y - oy, cp.substr(i, dbl ? 2 : 1));
    gdi::select_object(dc, old_font);
    gdi::delete_object(font);
    gdi::select_object(dc, old_bmp);
    gdi::delete_dc(dc);
    const QImage ref = gdi::bitmap_image(bmp).convertToFormat(QImage::Format_RGB32);
    gdi::delete_object(bmp);

    auto ref_ink = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H) return false;
        return ink(ref.pixel(x, y) & 0xFFFFFF);
    };
    auto near = [&](auto&& has, int x, int y) {
        for (int d = -1; d <= 1; ++d)
            for (int e = -1; e <= 1; ++e)
                if (has(x + d, y + e)) return true;
        return false;
    };
    auto page_ink = [&](int x, int y) { return ink(r.at(x + ox, y + oy)); };
    int ref_n = 0, ref_hit = 0, page_n = 0, page_hit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (ref_ink(x, y)) {
                ++ref_n;
                if (near(page_ink, x, y)) ++ref_hit;
            }
            if (page_ink(x, y)) {
                ++page_n;
                if (near(ref_ink, x, y)) ++page_hit;
            }
        }
    return {ref_n ? double(ref_hit) / ref_n : 0, page_n ? double(page_hit) / page_n : 0};
}

void check_texts(const GeneratedPage& page, const Raster& r, bool with_reversed_control) {
    const double need = r.lossy ? 0.85 : 0.95;
    for (std::size_t n = 0; n < page.texts.size(); ++n) {
        const auto& t = page.texts[n];
        const std::string cp = plat::text::utf8_to_cp932(t.utf8);
        const TextScore s = score_text(r, t, cp);
        EXPECT_GE(s.recall, need) << page.name << ": text " << n << " \"" << t.utf8
                                  << "\": glyphs missing at their cells";
        EXPECT_GE(s.precision, need) << page.name << ": text " << n << " \"" << t.utf8
                                     << "\": ink where the text has none";
        if (!with_reversed_control) continue;
        // The same characters in reverse order must not pass: the check sees the text.
        std::string rev;
        const bool dbl = t.kind >= 3 && t.kind <= 5;
        for (std::size_t i = cp.size(); i > 0;) {
            const std::size_t len = dbl ? 2 : 1;
            i -= len;
            rev += cp.substr(i, len);
        }
        if (rev == cp) continue;
        const TextScore w = score_text(r, t, rev);
        EXPECT_LT(std::min(w.recall, w.precision), need) << page.name << ": reversed \"" << t.utf8 << "\" passes";
    }
}

// pdftotext -layout of the document: every text of the page, in reading order (top to
// bottom, left to right), with blanks ignored.
void check_text_layer(const GeneratedPage& page, const fs::path& pdf, const fs::path& work) {
    const fs::path txt = work / (page.name + ".txt");
    ASSERT_EQ(run_program({"pdftotext", "-layout", pdf.string(), "-"}, txt.string()), 0)
        << "pdftotext (poppler-utils) failed";
    std::string got = qel_test::read_file(txt).value_or("");
    auto strip = [](std::string s) {
        std::string o;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == ' ' || s[i] == '\n' || s[i] == '\f' || s[i] == '\t') continue;
            if (s.compare(i, 3, "\xE3\x80\x80") == 0) {  // U+3000
                i += 2;
                continue;
            }
            o.push_back(s[i]);
        }
        return o;
    };
    got = strip(got);
    ASSERT_FALSE(got.empty()) << page.name << ": the PDF has no text layer";
    std::vector<const TextItem*> order;
    for (const auto& t : page.texts) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const TextItem* a, const TextItem* b) {
        return a->y != b->y ? a->y < b->y : a->x < b->x;
    });
    std::size_t at = 0;
    for (const TextItem* t : order) {
        const std::string want = strip(t->utf8);
        const std::size_t found = got.find(want, at);
        EXPECT_NE(found, std::string::npos) << page.name << ": \"" << t->utf8 << "\" not found in reading order";
        if (found != std::string::npos) at = found + want.size();
    }
}

// ---- pictures ------------------------------------------------------------------------------------------

uint32_t block_mean(const Raster& r, int cx, int cy, int rad) {
    long s[3] = {0, 0, 0};
    int n = 0;
    for (int y = cy - rad; y <= cy + rad; ++y)
        for (int x = cx - rad; x <= cx + rad; ++x, ++n)
            for (int k = 0; k < 3; ++k) s[k] += chan(r.at(x, y), k);
    return uint32_t((s[0] / n) << 16 | (s[1] / n) << 8 | (s[2] / n));
}

void check_images(const GeneratedPage& page, const Raster& r) {
    for (std::size_t n = 0; n < page.images.size(); ++n) {
        const auto& im = page.images[n];
        const double x = im.x * r.sx, y = im.y * r.sy, w = im.width * r.sx;
        const double h = (im.height ? im.height : im.width) * r.sx;  // both sizes on the X scale
        const int left = int(x), top = int(y), right = int(x + w), bottom = int(y + h);
        const int W = right - left, H = bottom - top;
        if (im.missing) {
            const uint32_t red = 0xFF0000;
            EXPECT_TRUE(window_shows(r, left + W / 2, top + H / 2, 3, red)) << page.name << ": no cross at the centre";
            EXPECT_TRUE(window_shows(r, left + W / 4, top + H / 4, 3, red)) << page.name << ": no diagonal";
            EXPECT_TRUE(window_shows(r, left + 3 * W / 4, top + H / 4, 3, red)) << page.name << ": no second diagonal";
            EXPECT_TRUE(window_shows(r, left + 1, top + H / 2, 3, red)) << page.name << ": no left edge";
            EXPECT_TRUE(window_shows(r, left + W / 2, bottom - 2, 3, red)) << page.name << ": no bottom edge";
            EXPECT_FALSE(window_shows(r, left + W / 2, top + H / 4, 3, red)) << page.name << ": the cross is filled";
            continue;
        }
        const int tol = r.lossy ? 40 : 8;
        const int rad = std::max(2, std::min(W, H) / 10);
        const uint32_t l = block_mean(r, left + W / 4, top + H / 2, rad);
        const uint32_t g = block_mean(r, left + 3 * W / 4, top + H / 2, rad);
        EXPECT_LE(dist(l, im.left_rgb), tol) << page.name << ": picture " << n << " (kind " << int(im.kind)
                                             << ") left half 0x" << std::hex << l << " wanted 0x" << im.left_rgb;
        EXPECT_LE(dist(g, im.right_rgb), tol) << page.name << ": picture " << n << " (kind " << int(im.kind)
                                              << ") right half 0x" << std::hex << g << " wanted 0x" << im.right_rgb;
        // The picture ends at its rectangle: white paper just outside it.
        EXPECT_LE(dist(block_mean(r, right + 8, top + H / 2, 2), 0xFFFFFF), r.lossy ? 30 : 0)
            << page.name << ": picture " << n << " reaches beyond its rectangle";
    }
}

void check_page(const GeneratedPage& page, const Raster& r, int fill_method = 1) {
    if (!page.fills.empty()) check_fills(page, r, fill_method);
    check_lines(page, r);
    check_circles(page, r);
    check_texts(page, r, page.name == "texts");
    check_images(page, r);
}

// ---- the fixture ----------------------------------------------------------------------------------------

class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_test::start_offscreen_app(); }
    void SetUp() override {
        // Image output too takes its paper from the chosen printer: the pages need the
        // private server's queues, not whatever printers this machine has.
        if (!std::getenv("CUPS_SERVER"))
            GTEST_SKIP() << "CUPS_SERVER is not set: no private CUPS server "
                            "(./run test starts one; tools/cups/qel-cups start DIR)";
        fs::create_directories(tree.drive('C') / "qel" / "plog");
        fs::create_directories(tree.drive('C') / "pages");
        // The OCR font file of the installation: its presence lets the OCR face be used.
        tree.write("C/Windows/FONTS/ZOR_OCRB.TTF", "font");
    }
    std::unique_ptr<TQuillmarkII> engine(int method) {
        auto e = std::make_unique<TQuillmarkII>();
        e->end_process = [](int) {};
        e->set.caller = 1234;
        e->set.pmap_flg = method;
        e->font.pFontMin = sj("ＭＳ 明朝");
        e->font.pFontGot = sj("ＭＳ ゴシック");
        e->SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
        return e;
    }
    std::string write_page(const GeneratedPage& page) {
        for (const auto& [rel, bytes] : page.files) tree.write(rel, bytes);
        tree.write("C/pages/" + page.name + ".pdat", page.bytes);
        fs::copy_file(tree.drive('C') / "pages" / (page.name + ".pdat"), artifacts_dir() / (page.name + ".pdat"),
                      fs::copy_options::overwrite_existing);
        return "C:\\pages\\" + page.name + ".pdat";
    }

    // Image output: the page as a JPEG file at 350 dpi.
    Raster jpeg_page(const GeneratedPage& page, int method = 1, const std::string& suffix = {}) {
        const std::string path = write_page(page);
        auto e = engine(method);
        e->set.image_output = 1;
        EXPECT_EQ(e->gprint(path), 0) << e->GetErrorMessage();
        const fs::path jpg = tree.drive('C') / "pages" / (page.name + ".jpg");
        fs::copy_file(jpg, artifacts_dir() / (page.name + suffix + ".jpg"), fs::copy_options::overwrite_existing);
        QImage img;
        EXPECT_TRUE(img.load(QString::fromStdString(jpg.string()))) << jpg;
        EXPECT_EQ(e->out.dpiX, 350);
        return from_qimage(img, e->out.scaleX, e->out.scaleY, true);
    }

    // A one-page document on the PDF queue; the page raster taken out of the PDF.
    bool pdf_page(const GeneratedPage& page, Raster* r, fs::path* pdf) {
        const char* dir = std::getenv("QEL_CUPS_DIR");
        if (!std::getenv("CUPS_SERVER") || !dir || plat::print::printer_names().empty()) return false;
        const std::string path = write_page(page);
        auto e = engine(1);
        e->set.cmdline_printer = "QEL_PDF";
        const std::string title = "pages_" + page.name + "_" + std::to_string(getpid());
        e->set.doc_title = title;
        EXPECT_EQ(e->gprint(path), 0) << e->GetErrorMessage();
        const double sx = e->out.scaleX, sy = e->out.scaleY;
        e.reset();
        *pdf = fs::path(dir) / "out" / "QEL_PDF" / (title + ".pdf");
        // The queue's backend writes a part file and renames it: the PDF is whole once there.
        if (!qel_test::within(qel_test::kReadyMs, [&] { return fs::exists(*pdf); })) {
            ADD_FAILURE() << "no PDF from the queue: " << *pdf;
            return true;
        }
        fs::copy_file(*pdf, artifacts_dir() / (page.name + ".pdf"), fs::copy_options::overwrite_existing);
        const fs::path prefix = tree.root() / ("img_" + page.name);
        EXPECT_EQ(run_program({"pdfimages", "-png", "-f", "1", "-l", "1", pdf->string(), prefix.string()}), 0)
            << "pdfimages (poppler-utils) failed";
        QImage img;
        EXPECT_TRUE(img.load(QString::fromStdString(prefix.string() + "-000.png")));
        *r = from_qimage(img, sx, sy, false);
        return true;
    }
    // The page through the PDF queue, checked like the JPEG page, and its text layer where
    // asked; the test is skipped without the private CUPS server.
    void check_pdf_page(const GeneratedPage& page, bool with_text_layer = false) {
        Raster r;
        fs::path pdf;
        if (!pdf_page(page, &r, &pdf))
            GTEST_SKIP() << "CUPS_SERVER is not set: no private CUPS server "
                            "(./run test starts one; tools/cups/qel-cups start DIR)";
        ASSERT_GT(r.w, 0);
        check_page(page, r);
        if (with_text_layer) check_text_layer(page, pdf, tree.root());
    }

    qel_test::DriveTree tree;
};

TEST(PageGenerator, PagesAreWellFormed) {
    for (const auto& page : all_pages()) {
        ASSERT_EQ(page.bytes.size() % 16 == 0 || page.bytes.size() > 16, true);
        PdatFile f;
        f.Load(page.bytes);
        ASSERT_TRUE(f.has_end()) << page.name;
        std::size_t texts = 0, images = 0;
        for (std::size_t i = 0; i < f.visit_count(); ++i) {
            if (f.opcode(i) == CMD_STRING) {
                const auto rec = f.String(i);
                const TextItem& t = page.texts[texts++];
                EXPECT_EQ(plat::text::cp932_to_utf8(f.StringText(rec)), t.utf8) << page.name;
            }
            if (f.opcode(i) == CMD_IMAGE) { EXPECT_EQ(f.ImagePath(f.Image(i)), page.images[images++].path); }
        }
        EXPECT_EQ(texts, page.texts.size());
        EXPECT_EQ(images, page.images.size());
    }
    EXPECT_GE(dense_page().texts.size(), 280u);
    // The pictures decode to what they should show.
    for (uint8_t kind = 1; kind <= 4; ++kind) {
        const std::string bytes = picture_file(kind, 0xFF0000, 0x0000FF);
        plat::image::Bitmap bmp;
        std::string err;
        ASSERT_TRUE(plat::image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                        static_cast<plat::image::Kind>(kind), &bmp, &err))
            << int(kind) << " " << err;
        EXPECT_LE(dist(bmp.at(4, 8) & 0xFFFFFF, 0xFF0000), 8) << int(kind);
        EXPECT_LE(dist(bmp.at(28, 8) & 0xFFFFFF, 0x0000FF), 8) << int(kind);
    }
}

TEST_F(Pages, FillsJpeg) { check_page(fills_page(), jpeg_page(fills_page())); }
TEST_F(Pages, FillMethodsJpeg) {
    for (int method : {7, 6}) {
        SCOPED_TRACE(method);
        check_fills(fills_page(), jpeg_page(fills_page(), method, "_method" + std::to_string(method)), method);
    }
}
TEST_F(Pages, LinesJpeg) { check_page(lines_page(), jpeg_page(lines_page())); }
TEST_F(Pages, TextsJpeg) { check_page(texts_page(), jpeg_page(texts_page())); }
TEST_F(Pages, ImagesJpeg) { check_page(images_page(), jpeg_page(images_page())); }
TEST_F(Pages, DenseJpeg) { check_page(dense_page(), jpeg_page(dense_page())); }

TEST_F(Pages, FillsPdf) { check_pdf_page(fills_page()); }
TEST_F(Pages, LinesPdf) { check_pdf_page(lines_page()); }
TEST_F(Pages, TextsPdf) { check_pdf_page(texts_page(), true); }
TEST_F(Pages, ImagesPdf) { check_pdf_page(images_page()); }
TEST_F(Pages, DensePdf) { check_pdf_page(dense_page(), true); }

}  // namespace
