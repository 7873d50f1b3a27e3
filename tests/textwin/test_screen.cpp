// The screen model: writes, wrap, double-byte halves, runs, scrolls, line modes, geometry.
#include "test_crt_fixture.h"

#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "support/test_support.h"
#include "textwin/wcmd.h"
#include "textwin/wndproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace tw_test;

namespace {

TEST(Screen, WrapHappensAtTheNextCharacter) {
    Term t;
    t.feed(std::string(80, 'a'));
    EXPECT_EQ(t.s.row, 0);
    EXPECT_EQ(t.s.col, 80);
    t.feed("b");
    EXPECT_EQ(t.s.row, 1);
    EXPECT_EQ(t.s.col, 1);
    EXPECT_EQ(t.row(1), "b");
}

TEST(Screen, DoubleByteCharacterNeverStartsInTheLastColumn) {
    Term t;
    std::string kan = plat::text::sj("漢");
    t.at(3, 79);
    t.feed(kan);
    EXPECT_EQ(t.row(3), "");
    EXPECT_EQ(t.row(4, 0, 2), kan);
    EXPECT_EQ(t.s.col, 2);
    // At the region's last row the region scrolls first.
    t.feed(esc("[1;10r") + esc("[10;80H") + "x" + kan);
    EXPECT_EQ(t.s.row, 9);
    EXPECT_EQ(t.row(8, 79, 1), "x");
    EXPECT_EQ(t.row(9, 0, 2), kan);
}

TEST(Screen, CutHalvesBecomeBlanks) {
    std::string kan = plat::text::sj("漢字");
    Term t;
    t.feed(kan + "\r" + esc("[1C") + "x");   // second half of the first character
    EXPECT_EQ(t.row(0), " x" + kan.substr(2));
    EXPECT_EQ(cell_at(t.s, 0, 0), ATTR_NORMAL);
    Term u;
    u.feed(kan + "\r" + esc("[2C") + "y");   // first half of the second character
    EXPECT_EQ(u.row(0), kan.substr(0, 2) + "y");
    EXPECT_EQ(cell_at(u.s, 0, 3), ATTR_NORMAL);
    Term v;   // a double-byte character over the second half of another
    v.feed(kan + "\r" + esc("[1C") + plat::text::sj("あ"));
    EXPECT_EQ(row_text(v.s, 0, 0, 4), " " + plat::text::sj("あ") + " ");
}

TEST(Screen, SpecialLeadBytes) {
    Term t;
    t.feed("\xed\x40" "\xfc\xfc" "\xeb\xa0" "\xec\x9e" "\xeb\x9e");
    EXPECT_EQ(t.row(0), "\x81\x40\x81\x40\xf7\xa0\xf8\x9e\xeb\x9e");
}

TEST(Screen, RunsDrawOncePerLineAndAttribute) {
    Term t;
    t.feed("abc" + esc("[7m") + "de" + esc("[0m") + "f\r\n");
    std::vector<std::string> want = {"run 0 0 07 abc", "run 3 0 87 de", "run 5 0 07 f"};
    EXPECT_EQ(t.draw.calls, want);
    t.draw.calls.clear();
    t.feed(std::string(81, 'g'));   // a wrap draws the first row's run
    ASSERT_EQ(t.draw.calls.size(), 1u);
    EXPECT_EQ(t.draw.calls[0], "run 0 1 07 " + std::string(80, 'g'));
    t.feed("\n");
    EXPECT_EQ(t.draw.calls.back(), "run 0 2 07 g");
}

TEST(Screen, ScrollsOnlyTheRegionAndRepaintOnce) {
    Term t;
    for (int r = 0; r < 25; ++r) t.feed(esc("[" + std::to_string(r + 1) + ";1H") + std::to_string(r));
    t.feed(esc("[5;10r") + esc("[10;1H") + "\n");
    EXPECT_EQ(t.row(3), "3");
    EXPECT_EQ(t.row(4), "5");
    EXPECT_EQ(t.row(8), "9");
    EXPECT_EQ(t.row(9), "");
    EXPECT_EQ(t.row(10), "10");
    EXPECT_EQ(t.draw.repaints, 1);
}

TEST(Screen, HugeScrollCountsCostOneMove) {
    Term t;
    for (int r = 0; r < 25; ++r) t.feed(esc("[" + std::to_string(r + 1) + ";1H") + "r" + std::to_string(r));
    auto t0 = std::chrono::steady_clock::now();
    t.feed(esc("[3;8r") + esc("[2000000000S") + esc("[2000000000T") + esc("[4;1H") +
           esc("[2000000000M") + esc("[2000000000L") + esc("[-2000000000S"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 200);
    EXPECT_EQ(t.row(1), "r1");
    for (int r = 2; r < 8; ++r) EXPECT_EQ(t.row(r), "") << r;
    EXPECT_EQ(t.row(8), "r8");
    EXPECT_EQ(t.row(24), "r24");
}

TEST(Screen, NoWrapRunPastTheArraysIsDropped) {
    Term t;
    t.s.nowrap = true;
    t.feed(std::string(290, 'a') + std::string(20, 'b') + plat::text::sj("漢漢"));
    EXPECT_EQ(t.s.row, 0);
    EXPECT_EQ(t.s.col, SCR_COLS);
    EXPECT_EQ(t.row(0, 0, SCR_COLS), std::string(290, 'a') + std::string(10, 'b'));
    EXPECT_EQ(t.row(1, 0, SCR_COLS), "") << "nothing spilled into the next row";
    Term u;
    u.s.nowrap = true;
    u.at(0, 299);
    u.feed(plat::text::sj("漢"));
    EXPECT_EQ(cell_ch(u.s, 0, 299), ' ') << "no half character at the last cell";
    EXPECT_EQ(cell_ch(u.s, 1, 0), ' ');
}

TEST(Screen, LineModesAndGeometry) {
    Term t;
    EXPECT_EQ(t.s.cols, 80);
    EXPECT_EQ(t.s.rows, 25);
    t.feed("keep");
    set_line_mode(t.k, 25);
    EXPECT_EQ(t.row(0), "keep") << "the same mode again changes nothing";
    t.feed(esc("[>3h"));
    EXPECT_EQ(t.s.line_mode, 20);
    EXPECT_EQ(t.s.rows, 20);
    EXPECT_EQ(t.s.bottom, 20);
    EXPECT_DOUBLE_EQ(t.s.pitch, 20);
    EXPECT_DOUBLE_EQ(t.s.top_gap, 2);
    EXPECT_EQ(t.row(0), "") << "cleared";
    EXPECT_EQ(t.s.col, 0);
    t.feed(esc("[>3l"));
    EXPECT_EQ(t.s.rows, 25);
    EXPECT_DOUBLE_EQ(t.s.top_gap, 0);
    EXPECT_GE(t.draw.masks, 2);
}

TEST(Screen, CharacterSize24KeepsTheStartVirtualScreen) {
    auto kp = std::make_unique<Kvtw>();
    kp->st.w = 12;
    kp->st.h = 24;
    kp->st.s = 1.5;
    set_line_mode(*kp, 25);
    EXPECT_EQ(kp->scr.cols, 53);
    EXPECT_EQ(kp->scr.rows, 16);
}

TEST(Screen, VirtualSizesFromTheHostAreBounded) {
    Term t;
    const std::pair<int, int> sizes[] = {{0, 0}, {-5000, -5000}, {100000, 100000}, {17, 9}};
    for (auto [w, h] : sizes) {
        t.s.virt_w = w;
        t.s.virt_h = h;
        set_csiz(t.k);
        EXPECT_GE(t.s.cols, 1);
        EXPECT_LE(t.s.cols, COLS_MAX);
        EXPECT_GE(t.s.rows, 1);
        EXPECT_LE(t.s.rows, ROWS_MAX);
        t.feed(esc("[999;999H") + plat::text::sj("漢") + "x\n\n" + esc("[2000000000B") + "y");
        EXPECT_LT(t.s.row, t.s.rows);
    }
}

TEST(Screen, ClearScreenLeavesTheWindowAloneOnlyTheFirstTime) {
    auto kp = std::make_unique<Kvtw>();
    DrawRecorder rec;
    kp->dc.sink = &rec;
    set_line_mode(*kp, 25);
    EXPECT_EQ(rec.clears, 0);
    kp->dc.ruled_count = 3;
    clear_screen(*kp);
    EXPECT_EQ(rec.clears, 1);
    EXPECT_EQ(rec.calls.back(), "clear 0 0 656 408");
    EXPECT_EQ(kp->dc.ruled_count, 0);
}

// A drawing that fails while a write draws its run: the write names itself in a message,
// the character is dropped, and the interpreter goes on with the next byte.
struct ThrowingDraw : DrawRecorder {
    bool fail = true;
    void draw_run(int col, int row, std::string_view bytes, uint8_t attr) override {
        if (fail) throw std::runtime_error("drawing failed");
        DrawRecorder::draw_run(col, row, bytes, attr);
    }
};

TEST(Screen, WriteExceptionsShowTheirMessageAndDropTheCharacter) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    qel_test::ScopedEnv script("QEL_UI_SCRIPT", std::nullopt);
    plat::ui::reset_script();
    struct Case {
        std::string bytes;   // a run, CR, then a character that draws the run first
        const char* routine;
    } cases[] = {
        {"ab\rc", "ank_write"},
        {"ab\r" + plat::text::sj("漢"), "kanji_write"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / "ui.log");
        Term t;
        ThrowingDraw draw;
        t.k.dc.sink = &draw;
        t.feed(c.bytes);
        auto ui = qel_test::read_file(dir.path() / "ui.log");
        ASSERT_TRUE(ui) << c.routine;
        // The box log is UTF-8.
        EXPECT_EQ(*ui, "box||" + std::string(c.routine) + "で例外発生|0x0|IDOK\n")
            << c.routine;
        // The interpreter goes on: the next bytes are written and drawn.
        draw.fail = false;
        t.k.dc.sink = &draw;
        t.feed("\r\nxy\n");
        EXPECT_EQ(t.row(1), "xy") << c.routine;
        EXPECT_EQ(draw.calls.back(), "run 0 1 07 xy") << c.routine;
    }
}

// A terminal whose window commands are the window's own (install_crt_hooks) without a
// window or a desktop: ESC [ 103 W sets the virtual screen and runs resize_window, which
// here is set_csiz alone.
struct SizedTerm : Term {
    struct NoDesktop : WinOps {
        bool work_area(plat::win::RECT*) override { return false; }
    };
    SizedTerm() {
        install_crt_hooks(k);
        k.wnd.ops = std::make_unique<NoDesktop>();
        // Rows 0 to 4 hold text.
        for (int r = 0; r < 5; ++r) feed(esc("[" + std::to_string(r + 1) + ";1H") + "L" + std::to_string(r));
    }
};

// A smaller screen (ESC [ 103 W) with the cursor below, on and above its new bottom row,
// and past, on and before its new last column; then text, CR LF or ESC D. The cursor is
// kept on the screen: the text shows where it stands, and a line feed or an index at the
// bottom scrolls exactly one line.
TEST(Screen, ShrinkingScreenKeepsTheCursorOnIt) {
    const std::string rows5 = esc("[103;656;88;656;88W");    // 80 columns, 5 rows
    const std::string cols40 = esc("[103;336;408;336;408W"); // 40 columns, 25 rows
    const std::string both = esc("[103;336;88;336;88W");     // 40 columns, 5 rows
    const std::string sp28(28, ' ');
    const std::vector<std::string> scrolled{"L1", "L2", "L3", "L4", "", ""};
    struct Case {
        const char* what;
        std::string size;
        int row, col;           // cursor before the size command
        std::string then;       // what follows it
        std::vector<std::string> rows;   // rows 0 to 5 afterwards
        int want_row, want_col;
        bool scrolls;
    } cases[] = {
        {"below, text", rows5, 19, 30, "AB", {"L0", "L1", "L2", "L3", "L4" + sp28 + "AB", ""}, 4, 32, false},
        {"below, CR LF", rows5, 19, 30, "\r\n", scrolled, 4, 0, true},
        {"below, ESC D", rows5, 19, 30, esc("D"), scrolled, 4, 30, true},
        {"on, text", rows5, 4, 30, "AB", {"L0", "L1", "L2", "L3", "L4" + sp28 + "AB", ""}, 4, 32, false},
        {"on, CR LF", rows5, 4, 30, "\r\n", scrolled, 4, 0, true},
        {"on, ESC D", rows5, 4, 30, esc("D"), scrolled, 4, 30, true},
        {"above, text", rows5, 2, 30, "AB", {"L0", "L1", "L2" + sp28 + "AB", "L3", "L4", ""}, 2, 32, false},
        {"above, CR LF", rows5, 2, 30, "\r\n", {"L0", "L1", "L2", "L3", "L4", ""}, 3, 0, false},
        {"above, ESC D", rows5, 2, 30, esc("D"), {"L0", "L1", "L2", "L3", "L4", ""}, 3, 30, false},
        // Columns: past the new last column the cursor waits at the wrap position.
        {"past, text", cols40, 2, 70, "AB", {"L0", "L1", "L2", "AB", "L4", ""}, 3, 2, false},
        {"past, CR LF", cols40, 2, 70, "\r\n", {"L0", "L1", "L2", "L3", "L4", ""}, 3, 0, false},
        {"past, ESC D", cols40, 2, 70, esc("D"), {"L0", "L1", "L2", "L3", "L4", ""}, 3, 40, false},
        {"last, text", cols40, 2, 39, "AB", {"L0", "L1", "L2" + std::string(37, ' ') + "A", "B3", "L4", ""}, 3, 1, false},
        {"last, CR LF", cols40, 2, 39, "\r\n", {"L0", "L1", "L2", "L3", "L4", ""}, 3, 0, false},
        {"last, ESC D", cols40, 2, 39, esc("D"), {"L0", "L1", "L2", "L3", "L4", ""}, 3, 39, false},
        {"before, text", cols40, 2, 10, "AB", {"L0", "L1", "L2" + std::string(8, ' ') + "AB", "L3", "L4", ""}, 2, 12, false},
        // Both: below and past; the wrap at the bottom scrolls one line.
        {"both, text", both, 19, 70, "AB", {"L1", "L2", "L3", "L4", "AB", ""}, 4, 2, true},
        {"both, CR LF", both, 19, 70, "\r\n", scrolled, 4, 0, true},
        {"both, ESC D", both, 19, 70, esc("D"), scrolled, 4, 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SizedTerm t;
        t.feed(esc("[" + std::to_string(c.row + 1) + ";" + std::to_string(c.col + 1) + "H"));
        ASSERT_EQ(t.s.row, c.row);
        ASSERT_EQ(t.s.col, c.col);
        t.feed(c.size);
        EXPECT_LT(t.s.row, t.s.rows);
        EXPECT_LE(t.s.col, t.s.cols);
        t.draw.calls.clear();
        t.draw.repaints = 0;
        t.feed(c.then);
        flush_text(t.k);
        for (int r = 0; r < 6; ++r) EXPECT_EQ(t.row(r), c.rows[static_cast<size_t>(r)]) << "row " << r;
        EXPECT_EQ(t.s.row, c.want_row);
        EXPECT_EQ(t.s.col, c.want_col);
        EXPECT_EQ(t.draw.repaints > 0, c.scrolls) << "a scroll repaints the screen once";
        EXPECT_LE(t.draw.repaints, 1);
        if (c.then == "AB" && !c.scrolls) {
            // The text is drawn where the model holds it, on the screen.
            ASSERT_FALSE(t.draw.calls.empty());
            EXPECT_EQ(t.draw.calls.back().rfind("run ", 0), 0u) << t.draw.calls.back();
        }
    }
}

// The fault as a host showed it: text on rows 1 to 5, the cursor on row 20, a window of
// five rows, then "AFTER", CR LF and "NEXT": both show on the last two rows, one line
// scrolled.
TEST(Screen, TextAfterAShrinkShowsOnTheLastRows) {
    SizedTerm t;
    t.feed(esc("[20;1H") + esc("[103;600;100;600;380;0W"));
    EXPECT_EQ(t.s.rows, 5);
    EXPECT_EQ(t.s.cols, 73);
    EXPECT_EQ(t.s.row, 4);
    t.draw.calls.clear();
    t.feed("AFTER\r\nNEXT");
    flush_text(t.k);
    EXPECT_EQ(t.row(0), "L1");
    EXPECT_EQ(t.row(3), "AFTER");
    EXPECT_EQ(t.row(4), "NEXT");
    EXPECT_EQ(t.s.row, 4);
    EXPECT_EQ(t.s.col, 4);
    EXPECT_EQ(t.draw.calls.front(), "run 0 4 07 AFTER");
    EXPECT_EQ(t.draw.calls.back(), "run 0 4 07 NEXT");
}

}  // namespace
