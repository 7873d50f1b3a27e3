// Graphics commands of the text window: real ESC ? G sequences through the byte
// interpreter into a text window object with real planes (no window; the screen model's
// drawing calls are recorded). Pixels of the planes are checked.
#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "support/offscreen_app.h"
#include "plat/gdi/gdi_qt.h"
#include "support/test_support.h"
#include "test_crt_fixture.h"
#include "textwin/graph.h"
#include "textwin/kvtw.h"

namespace {

using namespace kvtw;

using namespace plat::gdi;

constexpr COLORREF kBg = RGB(0, 0, 0);
constexpr COLORREF kFg = RGB(255, 255, 255);
constexpr COLORREF kG = RGB(0, 200, 0);   // graphics colour (wcolor 3)

struct GraphHooks : CrtHooks {
    std::vector<int> keys;
    void key_in(uint8_t key) override { keys.push_back(key); }
    void graph_cmd(Kvtw& k, std::string_view text) override { graph_command(k, text); }
};

struct GraphTerm {
    std::unique_ptr<Kvtw> kp = std::make_unique<Kvtw>();
    Kvtw& k = *kp;
    tw_test::DrawRecorder draw;
    GraphHooks hooks;

    explicit GraphTerm(int char_size = 16) {
        k.st.h = char_size;
        k.st.w = char_size / 2;
        k.st.s = char_size / 16.0;
        k.st.wcolor[0] = kBg;
        k.st.wcolor[1] = kFg;
        k.st.wcolor[3] = kG;
        k.dc.font = create_font(char_size, char_size / 2, 0, 0, 400, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0,
                                FIXED_PITCH, "");
        init_screen(k);
        k.dc.sink = &draw;
        k.crt.hooks = &hooks;
    }
    ~GraphTerm() {
        k.dc.sink = nullptr;
        release_drawing(k);
    }
    // One command: ESC ? G text CR.
    void g(std::string_view text) { crt_block(k, "\x1b?G" + std::string(text) + "\r"); }
    void on() {
        g("I");
        ASSERT_TRUE(k.dc.graphics);
        hooks.keys.clear();
        draw.calls.clear();
    }
    int redraws() const {
        int n = 0;
        for (const auto& c : draw.calls) n += c == "graphics_redraw";
        return n;
    }
    QImage plane(int p) const { return k.dc.planes[p] ? bitmap_image(k.dc.planes[p]) : QImage(); }
};

QRgb q(COLORREF c) { return qRgb(get_r_value(c), get_g_value(c), get_b_value(c)); }
bool is(const QImage& img, int x, int y, COLORREF c) {
    return img.valid(x, y) && (img.pixel(x, y) & 0xFFFFFF) == (q(c) & 0xFFFFFF);
}
int count(const QImage& img, COLORREF c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += is(img, x, y, c);
    return n;
}
// Pixels of one plane row from x0: '#' graphics colour, '.' anything else.
std::string row(const QImage& img, int y, int x0, int n) {
    std::string s;
    for (int x = x0; x < x0 + n; ++x) s += is(img, x, y, kG) ? '#' : '.';
    return s;
}

// A text run written in graphics mode redraws the whole graphics screen when the shown
// plane's used rows leave part of it unused (used top above 0 or used bottom below 379),
// and only then; the run is dropped in that case (the redraw shows the cells).
TEST(Graph, TextRunRedrawsTheScreenOnlyWhenThePlaneIsPartlyUsed) {
    struct Case {
        int plane, top, bottom;
        int want_redraws;
    } cases[] = {
        {3, 0, 380, 0},  {3, 0, 379, 0},  {3, 1, 380, 1}, {3, 0, 378, 1},
        {3, 50, 100, 1}, {0, 50, 100, 0},   // no plane shown: no redraw
    };
    for (const auto& c : cases) {
        GraphTerm t;
        t.on();
        Kvtw& k = t.k;
        k.dc.text_out_switch = 1;
        k.dc.cur_plane = c.plane;
        k.dc.used_top[static_cast<size_t>(c.plane)] = c.top;
        k.dc.used_bottom[static_cast<size_t>(c.plane)] = c.bottom;
        const int runs = t.draw.runs;
        crt_block(k, "AB\r");
        flush_text(k);
        SCOPED_TRACE(testing::Message() << c.plane << " " << c.top << ".." << c.bottom);
        EXPECT_EQ(t.redraws(), c.want_redraws);
        EXPECT_EQ(k.scr.run.len, 0);
        EXPECT_EQ(t.draw.runs - runs, 1) << "the run is drawn first";
        EXPECT_EQ(row_text(k.scr, 0, 0, 2), "AB");
    }
}

TEST(Graph, OnlyIWorksOutsideGraphicsMode) {
    GraphTerm t;
    Kvtw& k = t.k;
    k.scr.ch[0] = 'Z';
    for (const char* c : {"C1", "MA1", "D3:1:0", "MR5", "MC0", "E", "GY3:10:20"}) t.g(c);
    EXPECT_EQ(k.scr.ch[0], 'Z');
    EXPECT_EQ(k.scr.attr, ATTR_NORMAL);
    EXPECT_EQ(k.dc.cur_plane, 0);
    EXPECT_EQ(k.dc.plane_col, 0);
    EXPECT_EQ(k.scr.caret_visible, 1);
    EXPECT_FALSE(k.dc.graphics);
    EXPECT_TRUE(t.hooks.keys.empty());

    t.g("I");
    EXPECT_TRUE(k.dc.graphics);
    EXPECT_EQ(t.hooks.keys, std::vector<int>{0x7F});
    EXPECT_EQ(k.scr.virt_w, 656);
    EXPECT_EQ(k.scr.virt_h, 408);
    EXPECT_EQ(k.scr.rows, 19);   // the text rows of graphics mode, also after the sizing
    EXPECT_EQ(k.scr.bottom, 19);
    EXPECT_EQ(k.scr.cols, 80);
    EXPECT_FALSE(k.scr.nowrap);
    t.g("MA1");
    t.g("I");                     // already on: answered and sized again, state kept
    EXPECT_EQ(t.hooks.keys, (std::vector<int>{0x7F, 0x7F}));
    EXPECT_EQ(k.dc.reverse_text, 1);
    t.g("Q");                     // unknown letters do nothing
    t.g("E");
    EXPECT_FALSE(k.dc.graphics);
    EXPECT_EQ(k.scr.rows, 25);
    for (auto p : k.dc.planes) EXPECT_EQ(p, nullptr);
    t.g("E");                     // outside graphics mode: nothing
    EXPECT_EQ(k.scr.rows, 25);
}

TEST(Graph, ScaleSizesTheWindow) {
    GraphTerm t(24);
    t.on();
    EXPECT_EQ(t.k.scr.virt_w, 976);   // 640 * 1.5 + 16
    EXPECT_EQ(t.k.scr.virt_h, 608);   // 400 * 1.5 + 8
    EXPECT_EQ(t.plane(3).width(), 970);
}

TEST(Graph, Lines) {
    struct Case {
        const char* cmds;   // commands, separated by '|'
        int plane, y, x0;
        const char* expect;
    } cases[] = {
        {"GL3:0:5:20:5:FFFF", 3, 5, 0, "####################....."},
        {"GL3:20:5:0:5:ffff", 3, 5, 0, ".####################...."},   // end point left out
        // Dotted over solid: the gaps take the background colour.
        {"GL3:0:5:20:5:FFFF|GL3:0:5:20:5:8888", 3, 5, 0, "###...###...###...##....."},
        {"GL3:0:5:20:5:1FFFF", 3, 5, 0, "####################....."},  // the low 16 bits
        {"GL3:0:5:20:5:0x00ffff", 3, 5, 0, "####################....."},
        {"GL3:0:5:700:5:FFFF", 3, 5, 630, "#########......."},             // ends at 639
        {"GL2:0:5:700:5:FFFF", 2, 5, 690, "##########......"},             // plane 2 reaches 700
        {"GL3:0:900:10:900:FFFF", 3, 379, 0, "##########......"},          // y to 379
        {"GL0:0:45:10:45:FFFF", 0, 45, 0, "##########......"},             // the band: no y rule
        {"GL 3:1,0: 5: 20: 5:FFFF", 3, 5, 0, "..........##########....."},  // blanks, commas
        {"GL3:0:5:20:5", 3, 5, 0, "........................."},        // no h
        {"GL3:0:5:20:5:", 3, 5, 0, "........................."},       // h without a digit
        {"GL3:0:5:20;5:FFFF", 3, 5, 0, "........................."},    // wrong separator
        {"GL1:0:5:20:5:FFFF|GL14:0:5:20:5:FFFF", 3, 5, 0, "........................."},
    };
    for (const auto& c : cases) {
        GraphTerm t;
        t.on();
        std::string all = c.cmds;
        for (size_t a = 0, b; a <= all.size(); a = b + 1) {
            b = all.find('|', a);
            if (b == std::string::npos) b = all.size();
            t.g(all.substr(a, b - a));
        }
        QImage img = t.plane(c.plane);
        EXPECT_EQ(row(img, c.y, c.x0, static_cast<int>(std::strlen(c.expect))), c.expect) << c.cmds;
        if (c.plane == 3) {
            EXPECT_EQ(count(t.plane(2), kG) + count(t.plane(0), kG), 0) << c.cmds;
        }
    }
}

TEST(Graph, DiagonalAndTargetPlaneKeptOnMissingFields) {
    GraphTerm t;
    t.on();
    t.g("GL3:0:0:639:379:FFFF");
    QImage img = t.plane(3);
    EXPECT_EQ(count(img, kG), 639);   // one pixel per step of the longer axis, end left out
    EXPECT_TRUE(is(img, 0, 0, kG));
    EXPECT_FALSE(is(img, 639, 379, kG));
    t.g("GL5:0:0");                   // missing fields: nothing drawn, the plane named stays
    EXPECT_EQ(t.k.dc.target_plane, 5);
    EXPECT_EQ(count(t.plane(5), kG), 0);
    t.g("GL3:0:0:639:379:8888");      // dotted over it: about half left
    int dotted = count(t.plane(3), kG);
    EXPECT_GT(dotted, 639 / 2 - 10);
    EXPECT_LT(dotted, 639 / 2 + 10);
    EXPECT_EQ(t.redraws(), 0);        // lines never ask for a repaint
}

TEST(Graph, FillPatterns) {
    for (int pk = 1; pk <= 15; ++pk) {
        for (bool swapped : {false, true}) {
            GraphTerm t;
            t.on();
            t.g(swapped ? "GF4:23:18:3:2:" + std::to_string(pk) : "GF4:3:2:23:18:" + std::to_string(pk));
            QImage img = t.plane(4);
            const uint8_t* pat = graph_fill_pattern(pk);
            ASSERT_NE(pat, nullptr);
            int wrong = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 30; ++x) {
                    bool inside = x >= 3 && x <= 23 && y >= 2 && y <= 18;
                    bool on = inside && (pat[y % 8] >> (x % 8) & 1);
                    wrong += is(img, x, y, on ? kG : kBg) ? 0 : 1;
                }
            EXPECT_EQ(wrong, 0) << "pattern " << pk << (swapped ? " swapped" : "");
        }
    }
    EXPECT_EQ(graph_fill_pattern(0), nullptr);
    EXPECT_EQ(graph_fill_pattern(16), nullptr);
}

TEST(Graph, FillKeepsOtherPixelsAndClearsWithTheBackground) {
    GraphTerm t;
    t.on();
    t.g("GF3:0:0:31:31:1");
    t.g("GF3:0:0:31:31:7");
    QImage img = t.plane(3);
    const uint8_t *p1 = graph_fill_pattern(1), *p7 = graph_fill_pattern(7);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            bool on = (p1[y % 8] >> (x % 8) & 1) || (p7[y % 8] >> (x % 8) & 1);
            wrong += is(img, x, y, on ? kG : kBg) ? 0 : 1;
        }
    EXPECT_EQ(wrong, 0);
    t.g("GF3:10:10:20:20:16");   // no such pattern: nothing
    EXPECT_EQ(t.plane(3), img);
    t.g("GF3:20:20:10:10:0");    // background, right and bottom edges left out
    img = t.plane(3);
    EXPECT_TRUE(is(img, 10, 10, kBg) && is(img, 19, 19, kBg) && is(img, 11, 10, kBg));
    EXPECT_TRUE(is(img, 20, 20, kG)) << "the edge stays (pattern 1 has this pixel)";
    EXPECT_TRUE(is(img, 9, 9, kG));
    EXPECT_EQ(t.redraws(), 0);
}

TEST(Graph, Arcs) {
    struct Case {
        const char* cmd;
        int qx, qy;   // the quadrant the arc lies in: -1 left/top, +1 right/bottom
        int from_x, from_y;
    } cases[] = {
        {"GC3:100:50:50:100:100:100", -1, -1, 100, 50},   // top to left, counter-clockwise
        {"GC3:50:100:100:50:100:100", -1, -1, 100, 50},   // the same quarter
        {"GC3:100:50:150:100:100:100", 1, -1, 150, 100},  // the shorter way: right to top
        {"GC3:100:150:150:100:100:100", 1, 1, 100, 150},
    };
    for (const auto& c : cases) {
        GraphTerm t;
        t.on();
        t.g(c.cmd);
        QImage img = t.plane(3);
        int lit = 0, off = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                if (!is(img, x, y, kG)) continue;
                ++lit;
                double d = std::hypot(x - 100.0, y - 100.0);
                bool quadrant = (x - 100) * c.qx >= -1 && (y - 100) * c.qy >= -1;
                if (!quadrant || d < 48.5 || d > 51.5) ++off;
            }
        EXPECT_GT(lit, 60) << c.cmd;
        EXPECT_LT(lit, 100) << c.cmd;
        EXPECT_EQ(off, 0) << c.cmd;
        bool start = false;   // the arc begins at its first point
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) start = start || is(img, c.from_x + dx, c.from_y + dy, kG);
        EXPECT_TRUE(start) << c.cmd;
    }
    GraphTerm t;
    t.on();
    t.g("GC0:100:50:50:100:100:100");   // no arcs on the band (nor plane 1)
    t.g("GC1:100:50:50:100:100:100");
    EXPECT_EQ(count(t.plane(0), kG), 0);
    EXPECT_EQ(t.k.dc.target_plane, 1);
    t.g("GC3:100:100:100:100:100:100");  // both points on the centre: an empty arc
    EXPECT_EQ(count(t.plane(3), kG), 0);
    t.g("GC3:0:0:0:2000:2047:379");      // clamped to the plane: still an arc, bounded
    EXPECT_GT(count(t.plane(3), kG), 100);
}

TEST(Graph, PlaneTextNormalReversedAndOpaqueOnTheBand) {
    GraphTerm t;
    t.on();
    t.g("GM3:100:20:AB");
    QImage img = t.plane(3);
    int ink = count(img, kG);
    EXPECT_GT(ink, 10);
    int inside = 0;
    for (int y = 20; y < 36; ++y)
        for (int x = 100; x < 116; ++x) inside += is(img, x, y, kG);
    EXPECT_EQ(inside, ink) << "the text stands at (100, 20), two cells wide";

    // Reversed: background-coloured text on the foreground colour; transparent on a
    // plane (no foreground pixel), opaque on the band.
    t.g("MA1");
    t.g("GF5:0:0:60:30:1");
    t.g("GM5:10:5:AB");
    EXPECT_EQ(count(t.plane(5), kFg), 0);
    t.g("GM0:10:5:AB");
    EXPECT_GT(count(t.plane(0), kFg), 100);
    t.g("MA0");
    t.g("GM6:10:5:AB");
    EXPECT_GT(count(t.plane(6), kG), 10);

    // Text stops at the first control byte; a missing ':' before it draws nothing.
    t.g("GM7:10:5");
    t.g("GM1:10:5:AB");
    EXPECT_EQ(count(t.plane(7), kG), 0);
    EXPECT_EQ(t.k.dc.target_plane, 1);
    t.g("GM7:639:900:\xEB\xA0\x81");   // clamped to the plane; a lone lead byte dropped
    t.g("GM7:10:5:");
    EXPECT_EQ(t.redraws(), 0);
}

// Codes 0xEB9F..0xEC9E are the user-defined characters 0xF79F..0xF89E, as in the text
// cells: with a pattern for 0xF7A0 both codes draw the same dots.
TEST(Graph, PlaneTextShowsTheUserDefinedRow) {
    char32_t pua = pua_from_cp932(0xF7A0);
    ASSERT_NE(pua, 0u);
    std::vector<uint8_t> bits(16 * 2, 0);
    for (int c = 0; c < 16; c += 2) bits[static_cast<size_t>(c * 2)] = 0xFF;   // every other column, top half
    ASSERT_TRUE(set_external_char_pattern(pua, 16, bits));
    GraphTerm t;
    t.on();
    t.g("GM3:40:40:\xEB\xA0");
    t.g("GM4:40:40:\xF7\xA0");
    t.g("GM5:40:40:\xEB\x9E");   // just below the range: not shifted
    QImage a = t.plane(3), b = t.plane(4);
    EXPECT_GT(count(a, kG), 20);
    EXPECT_EQ(a, b);
    EXPECT_NE(t.plane(5), b);
    clear_external_char_patterns();
}

TEST(Graph, ClearPlanesAndText) {
    GraphTerm t;
    t.on();
    Kvtw& k = t.k;
    t.g("GF3:0:0:639:379:10");
    t.g("GF2:0:0:2047:379:10");
    t.g("GY3:10:20");
    k.scr.ch[5] = 'Q';
    k.dc.ruled_count = 3;
    t.g("C1");   // text cells only; no repaint while text output is off
    EXPECT_EQ(k.scr.ch[5], ' ');
    EXPECT_EQ(k.dc.ruled_count, 0);
    EXPECT_GT(count(t.plane(3), kG), 1000);
    EXPECT_EQ(t.redraws(), 0);
    t.g("D1:0");
    EXPECT_EQ(t.redraws(), 1);
    t.g("C1");
    EXPECT_EQ(t.redraws(), 2);

    t.g("C3");   // not the shown plane: cleared, no repaint, used rows back
    EXPECT_EQ(count(t.plane(3), kG), 0);
    EXPECT_EQ(k.dc.used_top[3], 0);
    EXPECT_EQ(k.dc.used_bottom[3], 380);
    EXPECT_GT(count(t.plane(2), kG), 1000);
    EXPECT_EQ(t.redraws(), 2);
    t.g("D2:0");
    t.g("C2");   // the shown plane: repainted
    EXPECT_EQ(count(t.plane(2), kG), 0);
    EXPECT_EQ(t.redraws(), 4);
    EXPECT_EQ(k.dc.target_plane, 2);
    t.g("C14");  // out of range: only the target plane changes
    EXPECT_EQ(k.dc.target_plane, 14);
    t.g("C13");
    t.g("C4294967295");   // wraps to -1: names no plane
    EXPECT_EQ(k.dc.target_plane, -1);
}

TEST(Graph, DisplayCommands) {
    struct Case {
        const char* before;   // run first (may be empty)
        const char* cmd;
        int cur, sw, redraws, target;
    } cases[] = {
        {"", "D1:5:0", 5, 1, 1, 5},
        {"", "D5:1:0", 5, 1, 1, 5},
        {"", "D1:5", 0, 0, 0, 0},
        {"", "D5", 0, 0, 0, 0},
        {"", "D5:1:1", 0, 0, 0, 0},      // the closing number must be 0
        {"", "D5:5:0", 0, 0, 0, 0},      // both above 1
        {"", "D7:0", 7, 0, 1, 7},
        {"", "D1:0", 0, 1, 1, 0},
        {"", "D1:1:0", 0, 1, 1, 0},
        {"", "D14:0", 0, 0, 0, 0},
        {"", "D14:1:0", 0, 0, 0, 0},
        {"D5:1:0", "D0", 0, 0, 0, 5},    // no repaint
        {"D5:1:0", "D5:1:0", 5, 1, 0, 5},  // already shown with text: nothing
        {"D5:0", "D5:1:0", 5, 1, 1, 5},
        {"D5:1:0", "D1:0", 0, 1, 1, 5},
    };
    for (const auto& c : cases) {
        GraphTerm t;
        t.on();
        if (*c.before) t.g(c.before);
        t.draw.calls.clear();
        t.g(c.cmd);
        EXPECT_EQ(t.k.dc.cur_plane, c.cur) << c.before << " " << c.cmd;
        EXPECT_EQ(t.k.dc.text_out_switch, c.sw) << c.before << " " << c.cmd;
        EXPECT_EQ(t.redraws(), c.redraws) << c.before << " " << c.cmd;
        EXPECT_EQ(t.k.dc.target_plane, c.target) << c.before << " " << c.cmd;
    }
}

TEST(Graph, TextRunsFollowTheOutputSwitch) {
    GraphTerm t;
    t.on();
    t.k.scr.col = 0;
    t.k.scr.row = 0;
    crt_block(t.k, "AB");
    flush_text(t.k);
    EXPECT_EQ(t.draw.runs, 0);   // text output off after I
    t.g("D3:1:0");
    crt_block(t.k, "CD");
    flush_text(t.k);
    EXPECT_EQ(t.draw.runs, 1);
}

TEST(Graph, UsedRows) {
    GraphTerm t;
    t.on();
    Kvtw& k = t.k;
    t.g("GY3:10:100");
    EXPECT_EQ(k.dc.used_top[3], 10);
    EXPECT_EQ(k.dc.used_bottom[3], 99);
    t.g("GY4:100:10");
    EXPECT_EQ(k.dc.used_top[4], 9);
    EXPECT_EQ(k.dc.used_bottom[4], 100);
    t.g("GY13:0:5000");
    EXPECT_EQ(k.dc.used_bottom[13], 379);
    t.g("GY1:5:6");
    t.g("GY0:5:6");
    t.g("GY3:5");
    EXPECT_EQ(k.dc.used_top[1], 0);
    EXPECT_EQ(k.dc.used_top[0], 0);
    EXPECT_EQ(k.dc.used_top[3], 10);
    t.g("E");
    t.g("I");   // graphics mode again: used rows reset
    EXPECT_EQ(k.dc.used_top[3], 0);
    EXPECT_EQ(k.dc.used_bottom[13], 380);
}

TEST(Graph, TextScreenCommands) {
    GraphTerm t;
    t.on();
    Kvtw& k = t.k;
    Screen& s = k.scr;
    s.col = 7;
    s.row = 9;
    t.g("MM1:5:3:HELLO");
    t.g("MM1:77:4:ABCDE\x82\xa0");   // no wrap at the right edge
    t.g("MM1:2:50:LAST");             // row 18 at most
    t.g("MM2:0:0:NOT");
    t.g("MM1:298:5:XYZ");             // the arrays end at 299
    t.g("MM1:300:5:XYZ");
    t.g("MM1:4294967295:5:XYZ");
    t.g("MM1:0:6\x82\xa0");           // no ':' before the text
    EXPECT_EQ(row_text(s, 3, 5, 5), "HELLO");
    EXPECT_EQ(row_text(s, 4, 77, 7), "ABCDE\x82\xa0");
    EXPECT_EQ(row_text(s, 5, 0, 3), "   ");
    EXPECT_EQ(row_text(s, 18, 2, 4), "LAST");
    EXPECT_EQ(row_text(s, 0, 0, 3), "   ");
    EXPECT_EQ(row_text(s, 5, 298, 2), "XY");
    EXPECT_EQ(row_text(s, 6, 0, 2), "  ");
    EXPECT_EQ(s.col, 7);
    EXPECT_EQ(s.row, 9);
    EXPECT_FALSE(s.nowrap);

    // ML: rows cleared, at most rows - 1; the closing 0 needed.
    s.ch[SCR_COLS * 30] = 'K';   // beyond the 19 rows
    t.g("ML1:4:3:1");
    EXPECT_EQ(row_text(s, 3, 5, 5), "HELLO");
    t.g("ML1:4:3:0");
    EXPECT_EQ(row_text(s, 3, 5, 5), "     ");
    EXPECT_EQ(row_text(s, 4, 77, 5), "     ");
    t.g("ML1:500:0:0");
    EXPECT_EQ(row_text(s, 18, 2, 4), "    ");
    EXPECT_EQ(cell_ch(s, 30, 0), 'K');
    EXPECT_EQ(t.redraws(), 0);
    t.g("D1:0");
    t.g("ML1:0:0:0");
    EXPECT_EQ(t.redraws(), 2);

    // MS: column at most 79, row at most rows - 1; the caret flag comes back on.
    s.caret_visible = 0;
    t.g("MS80:0");
    EXPECT_EQ(s.caret_visible, 1);
    EXPECT_EQ(s.col, 7);
    t.g("MS0:19");
    EXPECT_EQ(s.row, 9);
    t.g("MS79:18");
    EXPECT_EQ(s.col, 79);
    EXPECT_EQ(s.row, 18);
    t.g("MS5");
    EXPECT_EQ(s.col, 79);

    t.g("MC0");
    EXPECT_EQ(s.caret_visible, 0);
    t.g("MA1");
    EXPECT_EQ(s.attr, 0x87);
    t.g("MM1:0:1:R");
    EXPECT_EQ(cell_at(s, 1, 0), 0x87);
    t.g("MA0");
    EXPECT_EQ(s.attr, ATTR_NORMAL);
    EXPECT_EQ(k.dc.reverse_text, 0);
}

TEST(Graph, PlaneColumnOffset) {
    GraphTerm t;
    t.on();
    Kvtw& k = t.k;
    t.g("MR177");
    t.g("MR4294967295");
    EXPECT_EQ(k.dc.plane_col, 0);
    t.g("MR176");
    EXPECT_EQ(k.dc.plane_col, 176);
    EXPECT_EQ(t.redraws(), 0);        // text output off, plane 2 not shown
    t.g("D2:0");
    t.g("C5");
    t.draw.calls.clear();
    t.g("MR10");
    EXPECT_EQ(t.redraws(), 1);
    EXPECT_EQ(k.dc.target_plane, 2);
    t.g("MR10");                      // the same offset: nothing
    EXPECT_EQ(t.redraws(), 1);
    t.g("D3:1:0");
    t.g("MR20");
    EXPECT_EQ(t.redraws(), 3);
}

// Numbers of any size, wrapped negatives and cut commands: nothing is read or written
// outside the planes and tables (the sanitizers watch), the planes keep their sizes.
TEST(Graph, HostNumbersOfAnySize) {
    const char* cmds[] = {
        "GL3:4294967295:99999999999:2147483647:2147483648:FFFF",
        "GL0:0:2147483647:2047:4294967295:FFFFFFFFFFFFFFFFFFFF",
        "GL0:0:0:0:0:-1",
        "GF0:0:0:2147483647:2147483647:1",
        "GF2:2147483647:0:0:2147483647:15",
        "GF4294967295:0:0:10:10:1",
        "GC2:0:0:2047:379:0:0",
        "GC12:639:379:0:0:320:190",
        "GC13:1:1:2:2:1:1",
        "GM0:2147483647:2147483647:ABC",
        "GM4294967290:0:0:ABC",
        "GM13:0:0:ABC",
        "GY13:4294967295:4294967295",
        "GY4294967295:1:1",
        "C13", "C0", "C4294967286",
        "D13:0", "D13:1:0", "D1:4294967295:0", "D4294967295:0", "D4294967295:1:0",
        "MM1:4294967295:4294967295:X", "MM1:0:2147483647:X",
        "ML1:4294967295:2147483647:0", "MS4294967295:4294967295",
        "MR4294967295", "MC4294967295", "MA4294967295",
        "G", "GZ", "M", "MZ", "GL", "D", "C", "GM3:1:1:\x81",
    };
    for (int size : {16, 24, 64}) {
        GraphTerm t(size);
        t.on();
        t.g("D1:3:0");
        const QSize p2 = t.plane(2).size(), p0 = t.plane(0).size();
        for (const char* c : cmds) t.g(c);
        EXPECT_EQ(t.plane(2).size(), p2);
        EXPECT_EQ(t.plane(0).size(), p0);
        EXPECT_TRUE(t.k.dc.graphics);
        EXPECT_GE(t.k.dc.cur_plane, 0);
        EXPECT_LE(t.k.dc.cur_plane, 13);
        EXPECT_GE(t.k.dc.plane_col, 0);
        EXPECT_LE(t.k.dc.plane_col, 176);
        EXPECT_GE(t.k.scr.row, 0);
        EXPECT_LT(t.k.scr.row, t.k.scr.rows);
        // The repaint reads the state the commands left.
        QImage img(1200, 800, QImage::Format_RGB32);
        HDC dc = create_image_dc(&img);
        graphics_paint(t.k, dc, true, true);
        delete_dc(dc);
    }
}

// The interpreter's seed inputs with graphics commands, replayed with graphics on.
// The interpreter's seeds that hold graphics commands, replayed on real planes: each leaves
// the state its commands ask for.
TEST(Graph, CrtSeedsReplayWithPlanes) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "crt";
    std::map<std::string, std::function<void(GraphTerm&)>> checks = {
        {"cmds",
         [](GraphTerm& t) {
             // "abc,1,2" is no command and graphics mode was never switched on.
             EXPECT_FALSE(t.k.dc.graphics);
             EXPECT_EQ(t.k.scr.label, "UP1,2,x\r");
         }},
        {"graph_draw",
         [](GraphTerm& t) {
             // Lines, a fill, an arc and text on plane 3, then E: graphics mode and its
             // planes are gone.
             EXPECT_FALSE(t.k.dc.graphics);
             for (auto p : t.k.dc.planes) EXPECT_EQ(p, nullptr);
             EXPECT_EQ(t.k.scr.rows, 25);
         }},
        {"graph_planes",
         [](GraphTerm& t) {
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.dc.plane_col, 176) << "MR176: the largest plane column offset";
             EXPECT_EQ(t.k.dc.reverse_text, 1) << "MA1";
             EXPECT_EQ(t.k.scr.caret_visible, 0) << "MC0";
             EXPECT_EQ(t.k.dc.cur_plane, 0) << "D0 shows no plane";
             EXPECT_EQ(t.k.dc.text_out_switch, 0);
             EXPECT_GT(count(t.plane(2), kG), 1000) << "GF2 filled plane 2";
             EXPECT_GT(count(t.plane(0), kG) + count(t.plane(0), kFg), 10) << "the band's line and texts";
         }},
        {"graph_limits",
         [](GraphTerm& t) {
             // Only I works outside graphics mode (the first line draws nothing); numbers
             // beyond every range are bounded; the last command is I again.
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.scr.rows, 19);
             EXPECT_GE(t.k.dc.plane_col, 0);
         }},
    };
    int replayed = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.find("\x1b?G") == std::string::npos) continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        auto it = checks.find(name);
        ASSERT_NE(it, checks.end()) << "a graphics seed without its expected outcome";
        GraphTerm t;
        crt_block(t.k, data.size() > 1 ? data.substr(1) : data);
        flush_text(t.k);
        it->second(t);
        ++replayed;
    }
    EXPECT_EQ(replayed, static_cast<int>(checks.size()));
}

// The seed corpus of the graphics fuzz target, replayed with its set-up (first byte: the
// character size; the rest split at CR into commands sent as ESC ? G ... CR after graphics
// mode is on), and what each leaves is checked.
TEST(GraphSeeds, EachSeedLeavesItsState) {
    const std::filesystem::path dir = std::filesystem::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "graph";
    std::map<std::string, std::function<void(GraphTerm&)>> checks = {
        {"draw",
         [](GraphTerm& t) {
             // Drawing, text and a shown plane, then E: graphics mode ends, every plane is
             // gone and the screen is the cleared 25-line text screen.
             EXPECT_FALSE(t.k.dc.graphics);
             for (auto p : t.k.dc.planes) EXPECT_EQ(p, nullptr);
             EXPECT_EQ(t.k.scr.line_mode, 25);
             EXPECT_EQ(t.k.scr.rows, 25);
             for (int r = 0; r < 25; ++r) EXPECT_EQ(row_text(t.k.scr, r, 0, 80), std::string(80, ' ')) << r;
         }},
        {"limits",
         [](GraphTerm& t) {
             // Numbers beyond every range: graphics mode stays with its 19 rows; the plane
             // column offsets -1 and 999 are refused; MC takes its value. Numbers carry no
             // sign: MA-7 reads 0 (normal text), the last command ML-5 names plane 0.
             EXPECT_EQ(t.k.st.h, 32);
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.scr.rows, 19);
             EXPECT_EQ(t.k.dc.plane_col, 0);
             EXPECT_EQ(t.k.scr.caret_visible, 99999);
             EXPECT_EQ(t.k.dc.reverse_text, 0);
             EXPECT_EQ(t.k.scr.attr, ATTR_NORMAL);
             EXPECT_EQ(t.k.dc.target_plane, 0);
         }},
        {"arcs_fills_hex",
         [](GraphTerm& t) {
             // Lines in hex patterns, fills in every pattern kind, arcs around their centre,
             // plane text reversed and back, then E: graphics mode ends with every plane gone.
             EXPECT_EQ(t.k.st.h, 20);
             EXPECT_FALSE(t.k.dc.graphics);
             for (auto p : t.k.dc.planes) EXPECT_EQ(p, nullptr);
             EXPECT_EQ(t.k.scr.rows, 25);
             EXPECT_EQ(t.k.dc.reverse_text, 0);
         }},
        {"plane13_shown_with_text",
         [](GraphTerm& t) {
             // Numbers beyond every range, then D13 between NUL bytes: the window shows plane
             // number 13, which has no plane of its own (only 0 to 12 are made), and writes
             // on nothing; ML-5 reads 0 (no sign) and names plane 0 for drawing.
             EXPECT_EQ(t.k.st.h, 32);
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.dc.cur_plane, 13);
             EXPECT_EQ(t.k.dc.target_plane, 0);
         }},
        {"edge_numbers",
         [](GraphTerm& t) {
             // A fill, an arc, a line and a display choice with numbers at the 32-bit edges:
             // graphics mode stays on with its 19 text rows.
             EXPECT_EQ(t.k.st.h, 16);
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.scr.rows, 19);
         }},
        {"odd",
         [](GraphTerm& t) {
             // Commands without their fields; a second I while graphics mode is on; the
             // last command C-3 reads 0 (no sign): it names plane 0.
             EXPECT_EQ(t.k.st.h, 20);
             EXPECT_TRUE(t.k.dc.graphics);
             EXPECT_EQ(t.k.dc.target_plane, 0);
             EXPECT_EQ(t.k.dc.cur_plane, 0);
         }},
    };
    std::set<std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        auto it = checks.find(name);
        ASSERT_NE(it, checks.end()) << "a seed without its expected outcome";
        auto bytes = qel_test::read_file(e.path());
        ASSERT_TRUE(bytes && !bytes->empty());
        static const int sizes[4] = {16, 20, 24, 32};
        GraphTerm t(sizes[static_cast<uint8_t>((*bytes)[0]) & 3]);
        t.g("I");
        std::string_view rest = std::string_view(*bytes).substr(1);
        while (!rest.empty()) {
            const size_t cr = rest.find('\r');
            t.g(rest.substr(0, cr));
            rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
        }
        flush_text(t.k);
        it->second(t);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), checks.size());
}

}  // namespace
