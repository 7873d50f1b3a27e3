// Host numbers at their edges in every coordinate, offset, index and length of the form
// window's command families (the form commands ESC ? H and the window commands ESC [ n W).
// Each stream goes through the byte path, the merge into the display table at three zoom
// steps, the repaint request, the repaint of a picture (with the input field and its
// caret) and the input-method position. The sanitizer build stops at any overflow; besides,
// what the commands store stays in the host coordinate range (saturated, not wrapped), and
// a repaint's box fills cost what the update area shows, whatever size the boxes have.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/host_numbers.h"
#include "forms/paint.h"
#include "forms_fixture.h"
#include "plat/gdi/gdi_qt.h"
#include "support/test_support.h"
#include "support/window_env.h"

namespace {

using namespace forms_test;
namespace gdi = plat::gdi;
using common::HOST_COORD_MAX;

const char* const kEdges[] = {"0",          "-1",          "1",          "32767",      "-32768",     "65535",
                              "2147483647", "-2147483648", "2147483648", "4294967295", "99999999999"};

// What a form command keeps of a number text: get_suuji's digits wrapped at 32 bits (a
// "-" ends the number at 0), taken into the coordinate range.
int32_t form_coord(const std::string& text) {
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return common::host_coord(static_cast<int32_t>(v));
}

std::string with(std::string s, const std::string& n) {
    for (std::size_t at; (at = s.find("{N}")) != std::string::npos;) s.replace(at, 3, n);
    return s;
}

// The families: each a stream of host data with {N} where the edge number goes.
struct Family {
    const char* name;
    std::string stream;
};

std::string H(const std::string& cmd) { return "\x1b?H" + cmd + "\r"; }

const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {"GL", H("GL1;{N};{N};{N};{N};FFFF") + H("GL1;0;0;{N};{N};F0F0") + H("D")},
        {"GC", H("GC1;{N};0;{N};0;0") + H("GC1;0;{N};{N};{N};{N}") + H("D")},
        {"GH", H("GH1;{N};{N};{N};{N}") + H("GH1;0;0;{N};{N}") + H("D")},
        {"GF", H("GF1;0;{N};1000;100;1") + H("GF2;{N};{N};{N};{N};{N}") + H("D")},
        {"MF QE", H("MQ5") + H("MF1;{N};{N};{N};{N};1") + H("D") + H("QE5") + H("MQ{N}") + H("MF1;0;0;{N};{N};2") +
                      H("D") + H("QE{N}") + H("D")},
        {"GK", H("GK1;{N};0;1") + H("GK1;{N};{N};{N}") + H("D")},
        {"SF AM SM GM", H("SF1;1;{N};{N}") + H("AM{N};{N}") + H("SM{N};{N}") + H("GMabc") + H("SM{N};0") +
                            H("GM\x82\xa0\x82\xa2") + H("D")},
        {"MM QE", H("MQ{N}") + H("SF1;1;16;{N}") + H("AM0;{N}") + H("SM2147483647;{N}") + H("MMxyz") + H("D") +
                      H("QE{N}") + H("D")},
        {"NW", H("NW{N};{N};{N};{N};{N};{N};text") + H("D") + H("NW0;0;{N};{N};{N};160;12,345") + H("D")},
        {"NS", H("NS{N};{N};{N};{N};{N};{N};a\tb") + H("D") + H("NS0;0;{N};9990;{N};120;a\tb") + H("D")},
        {"GG", H("GG1;{N};{N};{N};{N};C:\\img\\none.png") + H("GG2;0;0;{N};0;C:\\img\\none.bmp") + H("D")},
        {"PU PL B BA NU SC FP", H("PU{N};{N};item") + H("PL{N};{N};{N};{N}") + H("B{N};text") + H("BA{N}") +
                                    H("NU{N}") + H("SC{N}") + H("FP{N}") + H("D")},
        {"NU NW", H("NU{N}") + H("NW10;10;100;20;0;160;abc") + H("D") + H("NU{N}") + H("NS0;0;{N};20;0;120;a") + H("D")},
        {"132 W", "\x1b[132;2;{N};{N}W" + H("NW0;0;100;20;{N};0;x") + "\x1b[132;0;{N};{N}W\x1b[132;1;{N};{N}W" + H("D")},
        {"102 103 W", "\x1b[102;{N};{N}W\x1b[103;{N};{N};{N};{N}W" + H("GL1;0;0;{N};{N};FFFF") + H("D")},
        {"111..117 W", "\x1b[111;{N};{N};{N}W\x1b[112;{N};{N};{N}W\x1b[114;{N};{N}W\x1b[116;{N}W\x1b[117;{N}W"},
        {"300 W", "\x1b[300;4;{N};1;{N}Wmenu\x1b[300;0;0;0W"},
        {"105 W length", "\x1b[105;{N}Wtitle" + H("GL1;0;0;5;5;FFFF") + H("D")},
    };
    return f;
}

class FormsHostNumbers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qel_test::init_window_layer("forms_tests")); }
    // The files the commands read (pictures, the picture base folder) are looked for here.
    qel_test::DriveTree tree;

    // One stream on a fresh window object at one zoom ratio: the byte path, the merge, the
    // repaint request, a repaint of a picture of w x h pixels and the input-method position.
    struct Run {
        std::unique_ptr<Kvgp2> k = std::make_unique<Kvgp2>();
        Recorder rec;
    };
    static void run(Run& r, const std::string& stream, int16_t mul, int16_t div, int w, int h) {
        Kvgp2& k = *r.k;
        r.rec.k = &k;
        k.ops = &r.rec;
        k.st.f_hwnd = FormsTest::kFrame;
        k.st.sitahwnd = FormsTest::kMain;
        k.st.schwnd = FormsTest::kDraw;
        k.st.newhwnd = FormsTest::kFrameWin;
        k.st.win_no = 5;
        k.st.base = "C:\\";
        k.st.palette.fill(0);
        k.st.palette[0] = 0xFFFFFF;
        k.st.palette[1] = 0x000000;
        k.st.palette[2] = 0xC00000;
        k.st.font1 = k.st.font2 = sj("ＭＳ 明朝");
        init_key_table(k);
        k.ef.F6_MODE.assign(500, '0');
        k.zm.muld = mul;
        k.zm.divd = div;
        k.zm.form_w = 1200;
        k.zm.form_h = 900;
        k.zm.page_w = w;
        k.zm.page_h = h;
        k.zm.recompute = 1;
        OnCopyData(k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        bai_merge(k);
        fflush_crt(k, 0);
        setNewWindow(k, 0, 0, 0, 0, 0, 0);
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        gdi::HDC dc = gdi::create_image_dc(&img);
        ASSERT_NE(dc, nullptr);
        scpaint_2(k, dc, gdi::RECT{0, 0, w, h});
        gdi::delete_dc(dc);
        fep_point_set(k, 0);
    }
};

bool in_range(int64_t v, int64_t bound = HOST_COORD_MAX) { return v >= -bound && v <= bound; }

TEST_F(FormsHostNumbers, EveryFamilyAtEveryEdgeNumber) {
    struct Zoom {
        int16_t mul, div;
    };
    // The largest and a reducing default step, and the largest ratio a settings file can give.
    const Zoom zooms[] = {{3, 1}, {1, 2}, {32767, 1}};
    constexpr int W = 120, H = 90;
    const int64_t tiles_max = (W / 8 + 2) * (H / 8 + 2);
    for (const Family& f : families()) {
        for (const char* n : kEdges) {
            for (const Zoom& z : zooms) {
                SCOPED_TRACE(std::string(f.name) + " with " + n + " at " + std::to_string(z.mul) + "/" +
                             std::to_string(z.div));
                Run r;
                ASSERT_NO_FATAL_FAILURE(run(r, with(f.stream, n), z.mul, z.div, W, H));
                const Kvgp2& k = *r.k;
                for (const Table* t : {&k.ft.g, &k.ft.m})
                    for (int32_t i = 0; i < t->count; ++i) {
                        const Element& e = t->rec[static_cast<std::size_t>(i)];
                        EXPECT_TRUE(in_range(e.x1) && in_range(e.y1) && in_range(e.x2) && in_range(e.y2));
                    }
                for (int32_t i = 0; i < k.ft.a_count; ++i) {
                    const Element& e = k.ft.a[static_cast<std::size_t>(i)];
                    EXPECT_TRUE(in_range(e.x1) && in_range(e.y1) && in_range(e.x2) && in_range(e.y2));
                    const uint8_t base = e.kind & 7;
                    if (base == K_PBOX || base == K_CBOX) {
                        const TileSpan s = box_tiles(k, e, gdi::RECT{0, 0, W, H});
                        EXPECT_LE(s.columns() * s.rows(), tiles_max);
                    }
                }
                for (const int32_t v : {k.zm.posx, k.zm.posy, k.ft.text.x, k.ft.text.y}) EXPECT_TRUE(in_range(v)) << v;
                for (const int32_t v : {k.in.x, k.in.y, k.in.w, k.in.h}) EXPECT_TRUE(in_range(v, 4 * HOST_COORD_MAX)) << v;
                // What goes to the window layer: sums of a few values of the range.
                for (const RECT& q : r.rec.invalidated)
                    EXPECT_TRUE(in_range(q.left, 4 * HOST_COORD_MAX) && in_range(q.right, 4 * HOST_COORD_MAX) &&
                                in_range(q.top, 4 * HOST_COORD_MAX) && in_range(q.bottom, 4 * HOST_COORD_MAX));
                for (const auto& [x, y] : r.rec.ime_pos)
                    EXPECT_TRUE(in_range(x, 4 * HOST_COORD_MAX) && in_range(y, 4 * HOST_COORD_MAX)) << x << "," << y;
                for (const auto& p : r.rec.positions)
                    EXPECT_TRUE(in_range(p.x, 4 * HOST_COORD_MAX) && in_range(p.y, 4 * HOST_COORD_MAX) &&
                                in_range(p.cx, 4 * HOST_COORD_MAX) && in_range(p.cy, 4 * HOST_COORD_MAX));
            }
        }
    }
}

// The numbers are saturated into the range, not wrapped: a line at 2147483647 lies at the
// range's end, one at 4294967295 (-1 as 32 bits) at -1, one beyond 2^32 where the 32-bit
// wrap puts it.
TEST_F(FormsHostNumbers, CoordinatesSaturateIntoTheRange) {
    for (const char* n : kEdges) {
        SCOPED_TRACE(n);
        Run r;
        ASSERT_NO_FATAL_FAILURE(run(r, with(H("GL1;{N};5;{N};{N};FFFF") + H("D"), n), 1, 1, 40, 40));
        const Kvgp2& k = *r.k;
        const bool taken = n[0] != '-';  // get_suuji has no sign: "-" ends the command's numbers
        ASSERT_EQ(k.ft.g.count, taken ? 1 : 0);
        if (!taken) continue;
        const Element& e = k.ft.g.rec[0];
        EXPECT_EQ(e.x1, form_coord(n));
        EXPECT_EQ(e.y1, 5);
        EXPECT_EQ(e.x2, form_coord(n));
        EXPECT_EQ(e.y2, form_coord(n));
    }
    EXPECT_EQ(form_coord("2147483647"), HOST_COORD_MAX);
    EXPECT_EQ(form_coord("2147483648"), -HOST_COORD_MAX);
    EXPECT_EQ(form_coord("4294967295"), -1);
    // The text step saturates at every character: the last of many steps stays at the end.
    Run r;
    ASSERT_NO_FATAL_FAILURE(run(r, H("SF1;1;16;16") + H("AM16777000;0") + H("SM2147483647;1") +
                                       H("GMabcdefghijklmnopqrstuvwxyz") + H("D"),
                                1, 1, 40, 40));
    EXPECT_EQ(r.k->ft.text.x, HOST_COORD_MAX);
    EXPECT_EQ(r.k->ft.text.y, 26);
}

// The input frame's style number is no geometry: NU with any value other than the two
// styles (0, 1) and -1 behaves as NU 3 does when a field opens (no overflow of the style's
// sum at 2147483647), and the styles themselves are kept.
TEST_F(FormsHostNumbers, FieldStyleNumbersBeyondTheStylesBehaveAlike) {
    const std::string field = H("NW10;10;100;20;0;160;abc") + H("D");
    auto style_after = [&](const std::string& n) {
        Run r;
        run(r, H("NU" + n) + field, 1, 1, 40, 40);
        return std::pair<int32_t, int32_t>{r.k->in.nu_state, r.k->in.win_state};
    };
    EXPECT_EQ(style_after("0"), (std::pair<int32_t, int32_t>{0, 1}));
    EXPECT_EQ(style_after("1"), (std::pair<int32_t, int32_t>{1, 2}));
    EXPECT_EQ(style_after("4294967295").second, 0);  // -1: no frame style
    const auto three = style_after("3");
    for (const char* n : {"2147483647", "99999999999", "65535"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(style_after(n), three);
    }
    for (const char* n : {"2147483648", "4294967294"}) {  // below -1 as 32 bits
        SCOPED_TRACE(n);
        EXPECT_EQ(style_after(n).first, -2);
        EXPECT_EQ(style_after(n).second, -1);
    }
}

// The command from the field: a pattern box two thousand million pixels high, most of it
// above the window. Its repaint blits only the tiles the update area shows (counted, not
// timed), and those tiles keep the box's own pattern phase.
TEST_F(FormsHostNumbers, HugeBoxPaintsOnlyWhatTheAreaShows) {
    constexpr int W = 200, H = 150;
    Run r;
    ASSERT_NO_FATAL_FAILURE(
        run(r, "\x1b?HGF1;0;2147483648;1000;100;1\r\x1b?HD\r", 1, 1, W, H));
    const Kvgp2& k = *r.k;
    ASSERT_EQ(k.ft.a_count, 1);
    const Element& e = k.ft.a[0];
    EXPECT_EQ(e.y1, -HOST_COORD_MAX + 4);  // the top saturated, then moved by the margin
    const TileSpan s = box_tiles(k, e, gdi::RECT{0, 0, W, H});
    EXPECT_GT(s.columns() * s.rows(), 0);
    EXPECT_LE(s.columns(), W / 8 + 2);
    EXPECT_LE(s.rows(), H / 8 + 2);
    // The tiles start on the box's own 8-pixel grid and cover the area from its top.
    EXPECT_EQ((s.first_y - e.y1) % 8, 0);
    EXPECT_EQ((s.first_x - e.x1) % 8, 0);
    EXPECT_LE(s.first_y - k.zm.posy, 0);
    EXPECT_GT(s.first_y - k.zm.posy, -8);
    EXPECT_EQ(s.end_y, e.y2 + 1);  // the box ends inside the area: its last row is drawn
    // Drawn: pattern 1 (a checkerboard) of colour 1 over the box's visible part, nothing
    // below its bottom.
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    gdi::HDC dc = gdi::create_image_dc(&img);
    ASSERT_NE(dc, nullptr);
    Kvgp2& km = *r.k;
    scpaint_2(km, dc, gdi::RECT{0, 0, W, H});
    gdi::delete_dc(dc);
    auto dark = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) == 0) ++n;
        return n;
    };
    const int bottom = e.y2 - k.zm.posy;  // the box's last pixel row on the picture
    ASSERT_GT(bottom, 8);
    ASSERT_LT(bottom, H - 8);
    EXPECT_NEAR(dark(8, 0, 72, 64), 64 * 64 / 2, 64);
    EXPECT_EQ(dark(0, bottom + 1, W, H), 0);
}

// The tile walk's own rule, one axis at a time: the first tile is the first one of the
// box's grid that reaches the area, the walk ends at the box's or the area's end.
TEST_F(FormsHostNumbers, TileSpanFollowsTheBoxGrid) {
    struct Case {
        int32_t x1, x2, posx, left, right;
        int64_t first, end;
    };
    const Case cases[] = {
        {0, 99, 0, 0, 50, 0, 50},             // from the box's start to the area's end
        {3, 99, 0, 20, 50, 19, 50},           // the tile 19..26 reaches 20
        {3, 99, 0, 19, 50, 19, 50},
        {3, 99, 0, 27, 50, 27, 50},           // 27..34: the tile before ends at 26
        {-HOST_COORD_MAX, 10, 0, 0, 40, -HOST_COORD_MAX + 8 * ((HOST_COORD_MAX - 7 + 7) / 8), 11},
        {100, 200, 0, 0, 50, 100, 100},       // right of the area: no tile
        {100, 200, 90, 0, 50, 100, 140},      // scrolled: the screen shows 90..139
        {0, 20, 0, 30, 60, 24, 24},           // left of the area: no tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + ".." + std::to_string(c.x2) + " pos " + std::to_string(c.posx) + " area " +
                     std::to_string(c.left) + ".." + std::to_string(c.right));
        Kvgp2 k;
        k.zm.posx = c.posx;
        k.zm.posy = 0;
        Element e;
        e.x1 = c.x1;
        e.x2 = c.x2;
        e.y1 = 0;
        e.y2 = 7;
        const TileSpan s = box_tiles(k, e, gdi::RECT{c.left, 0, c.right, 8});
        EXPECT_EQ(s.first_x, c.first);
        EXPECT_EQ(s.end_x, c.end);
        EXPECT_EQ(s.rows(), 1);
    }
}

}  // namespace
