// The byte interpreter: control codes, character rules (Shift-JIS, EUC-JP), the escape
// dispatcher, the sequence limits, the dump file, failures and re-entry from a nested loop.
#include "test_crt_fixture.h"

#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

using namespace tw_test;

namespace {

// ---- control codes -------------------------------------------------------------------------

struct CtlCase {
    const char* name;
    int row, col, top, bottom;   // start
    std::string bytes;
    int want_row, want_col;
};

TEST(Crt, ControlCodesMoveTheCursor) {
    const CtlCase cases[] = {
        {"BS inside a row", 5, 10, 0, 25, "\b", 5, 9},
        {"BS at column 0 goes to the row above's last column", 5, 0, 0, 25, "\b", 4, 79},
        {"BS at the region's top row does nothing", 3, 0, 3, 10, "\b", 3, 0},
        {"HT to the next multiple of 8", 0, 3, 0, 25, "\t", 0, 8},
        {"HT on a multiple of 8 moves a full stop", 0, 8, 0, 25, "\t", 0, 16},
        {"HT at 79 of 80 columns gives 80", 0, 79, 0, 25, "\t", 0, 80},
        {"CR", 7, 33, 0, 25, "\r", 7, 0},
        {"LF", 7, 33, 0, 25, "\n", 8, 33},
        {"a control byte without action", 2, 2, 0, 25, std::string("\x01\x1f\x7f", 3), 2, 2},
    };
    for (const auto& c : cases) {
        Term t;
        t.s.top = c.top;
        t.s.bottom = c.bottom;
        t.at(c.row, c.col);
        t.feed(c.bytes);
        EXPECT_EQ(t.s.row, c.want_row) << c.name;
        EXPECT_EQ(t.s.col, c.want_col) << c.name;
        EXPECT_EQ(t.row(c.row), "") << c.name << ": nothing written";
    }
}

TEST(Crt, BelBeeps) {
    Term t;
    t.feed("\x07");
    EXPECT_EQ(t.hooks.calls, std::vector<std::string>{"beep"});
}

TEST(Crt, TabsWithoutRightLimitStayInsideTheArrays) {
    Term t;
    t.s.nowrap = true;   // graphics text: nothing wraps the column back
    t.feed(std::string(100, '\t'));
    EXPECT_EQ(t.s.col, SCR_COLS);
    t.feed("x");   // dropped: there is no cell there
    EXPECT_EQ(t.s.col, SCR_COLS);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(t.row(r, 0, SCR_COLS), "") << r;
    t.s.nowrap = false;
    t.feed("y");   // wraps as any character at the right edge does
    EXPECT_EQ(t.row(1), "y");
}

TEST(Crt, LineFeedBelowTheRegionScrollsTheRegionUntilTheCursorIsInIt) {
    Term t;
    t.feed(esc("[5;10r"));   // rows 4..9
    t.feed(esc("[5;1H") + "top");
    t.feed(esc("[10;1H") + "last");
    t.feed(esc("[12;1H") + "below");
    t.at(10, 0);             // first row below the region
    t.feed("\n");
    EXPECT_EQ(t.s.row, 9);
    EXPECT_EQ(t.row(9), "");
    EXPECT_EQ(t.row(8), "");
    EXPECT_EQ(t.row(7), "last") << "moved up twice";
    EXPECT_EQ(t.row(4), "");
    EXPECT_EQ(t.row(11), "below") << "rows below the region stay";
    EXPECT_GE(t.draw.repaints, 1) << "LF flushes: the scroll repaints";
}

// ---- character rules ----------------------------------------------------------------------

TEST(Crt, ShiftJisPairsAndHalfWidthKana) {
    Term t;
    std::string text = plat::text::sj("漢字ｱ");
    t.feed(text);
    EXPECT_EQ(t.row(0), text);
    EXPECT_EQ(cell_at(t.s, 0, 0), ATTR_NORMAL | ATTR_LEAD);
    EXPECT_EQ(cell_at(t.s, 0, 1), ATTR_NORMAL | ATTR_TRAIL);
    EXPECT_EQ(cell_at(t.s, 0, 4), ATTR_NORMAL);
    EXPECT_EQ(t.s.col, 5);
}

TEST(Crt, LeadByteFollowedByControlCodes) {
    Term t;
    t.at(0, 10);
    t.feed("\x82\r");
    EXPECT_EQ(t.row(0), "??") << "CR first, then two question marks at 0 and 1";
    EXPECT_EQ(t.s.col, 2);

    Term u;
    u.feed(std::string("\x82") + esc("[5C") + "x");
    EXPECT_EQ(u.row(0), "??     x") << "two question marks, and the sequence opened";

    Term v;
    v.feed("\x82\x7f" "\x82\xfd");
    EXPECT_EQ(v.row(0), "????");
}

TEST(Crt, EucJpReadIntoShiftJis) {
    Term t;
    t.k.keys.recv_code = RECV_CODE_UJIS;
    t.feed("\xa4\xa2");           // row 4 cell 2
    t.feed("\x8e\xb1");           // half-width kana through SS2: not read
    t.feed("\xfd\xfe" "A");
    t.feed("\xb4\xc1");           // row 20 cell 33
    EXPECT_EQ(t.row(0), std::string("\x82\xa0??A") + plat::text::utf8_to_cp932("漢"));
    EXPECT_EQ(plat::text::eucjp_to_cp932("\xb4\xc1"), plat::text::utf8_to_cp932("漢"));
}

TEST(Crt, KutenToShiftJis) {
    struct C { uint32_t row, cell, code; } cases[] = {
        {1, 1, 0x8140}, {4, 2, 0x82A0}, {16, 1, 0x889F}, {20, 33, 0x8ABF}, {62, 94, 0x9FFC},
        {63, 1, 0xE040}, {94, 94, 0xEFFC}, {95, 95, 0xF09F},
        {0, 1, 0}, {1, 0, 0}, {96, 1, 0}, {1, 96, 0}, {0xFFFFFFEE, 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kuten_to_sjis(c.row, c.cell), c.code) << c.row << "/" << c.cell;
    }
    // Rows 1..84 agree with the system's EUC-JP to CP932 table (rows 85 and up are read by
    // that table as user-defined characters, row 13 as NEC specials).
    int compared = 0;
    for (uint32_t r = 1; r <= 94; ++r)
        for (uint32_t c = 1; c <= 94; ++c) {
            std::string euc{static_cast<char>(r + 0xA0), static_cast<char>(c + 0xA0)};
            std::string sj = plat::text::eucjp_to_cp932(euc);
            if (sj.size() != 2) continue;
            uint32_t code = static_cast<uint8_t>(sj[0]) << 8 | static_cast<uint8_t>(sj[1]);
            if (r == 13 || r >= 85) continue;
            EXPECT_EQ(kuten_to_sjis(r, c), code) << r << "/" << c;
            ++compared;
        }
    EXPECT_GT(compared, 6000);
}

// ---- the escape dispatcher ----------------------------------------------------------------

TEST(Crt, SequencesAreNeverShownAndUnknownOnesAreDropped) {
    Term t;
    t.feed(esc("c") + "X");
    EXPECT_EQ(t.row(0), "X");
    Term u;
    u.feed(esc("[?25h"));
    EXPECT_EQ(u.row(0), "25h") << "rejected at '?', the rest is text";
    Term v;
    v.at(3, 9);
    v.feed(esc("[2") + std::string(1, '\0') + "C");
    EXPECT_EQ(v.s.col, 11) << "a NUL inside a sequence is dropped";
    EXPECT_EQ(v.k.crt.seq_len, 0);
    Term w;
    w.at(3, 9);
    w.feed(esc("[5\r") + "A");
    EXPECT_EQ(w.s.col, 10) << "CR ends the CSI as a rejected final and does nothing";
    EXPECT_EQ(w.row(3, 9, 2), "A");
}

TEST(Crt, Esc7And8SaveAndRestoreCursorAndAttribute) {
    Term t;
    t.feed(esc("8"));
    EXPECT_EQ(t.s.row, 0);
    EXPECT_EQ(t.s.col, 0);
    EXPECT_EQ(t.s.attr, 0) << "nothing saved yet: zeros";
    t.feed(esc("[7;33m") + esc("[6;12H") + esc("7") + esc("[0m") + esc("[1;1H") + esc("8"));
    EXPECT_EQ(t.s.row, 5);
    EXPECT_EQ(t.s.col, 11);
    EXPECT_EQ(t.s.attr, 0x86);
    t.feed(esc("[s") + esc("[3;3H") + esc("8"));
    EXPECT_EQ(t.s.row, 5) << "the CSI s slot is another one";
}

TEST(Crt, Esc8KeepsTheCursorOnAShrunkScreen) {
    Term t;
    t.feed(esc("[25;80H") + esc("7") + esc("[>3h"));   // 20 lines now
    EXPECT_EQ(t.s.rows, 20);
    t.feed(esc("8") + "Z");
    EXPECT_EQ(t.s.row, 19);
    EXPECT_EQ(t.row(19, 79), "Z");
}

TEST(Crt, IndexAndReverseIndex) {
    Term t;
    t.feed(esc("[3;6r"));                 // rows 2..5, cursor at row 2
    t.feed("one" + esc("[6;1H") + "two");
    t.feed(esc("D"));                     // at the bottom: the region scrolls
    EXPECT_EQ(t.s.row, 5);
    EXPECT_EQ(t.row(1), "");
    EXPECT_EQ(t.row(4), "two");
    EXPECT_EQ(t.draw.repaints, 0) << "ESC D does not flush";
    t.feed(esc("[3;1H") + esc("M"));      // at the top: scrolls down
    EXPECT_EQ(t.s.row, 2);
    EXPECT_EQ(t.row(5), "two");
    EXPECT_EQ(t.row(2), "");
    t.feed(esc("[3;9H") + esc("E"));
    EXPECT_EQ(t.s.row, 3);
    EXPECT_EQ(t.s.col, 0);
    t.feed(esc("[25;1H") + esc("D"));     // below the region, on the last row
    EXPECT_EQ(t.s.row, 24);
    t.feed(esc("[10;1H") + esc("D"));     // below the region: moves down
    EXPECT_EQ(t.s.row, 10);
    t.feed(esc("[1;1H") + esc("M"));      // above the region at row 0
    EXPECT_EQ(t.s.row, 0);
}

// ---- sequence limits ----------------------------------------------------------------------

TEST(Crt, SequenceOf781BytesIsTheLongest) {
    // ESC [ zeros 5 C: carried out when its final is the 781st byte, dropped when the
    // sequence is still open after it.
    for (int zeros : {777, 778}) {
        Term t;
        t.feed(esc("[") + std::string(static_cast<size_t>(zeros), '0') + "5C");
        if (zeros == 777) {
            EXPECT_EQ(t.s.col, 5);
            EXPECT_EQ(t.row(0), "");
        } else {
            EXPECT_EQ(t.row(0), "C") << "dropped after 781 bytes; the C is text";
        }
        EXPECT_EQ(t.k.crt.seq_len, 0);
    }
    Term u;   // a text with length that never arrives whole
    u.feed(esc("[1;5000z") + std::string(800, 'k'));
    EXPECT_EQ(u.k.crt.seq_len, 0);
    EXPECT_EQ(u.row(0), std::string(800 - (781 - 9), 'k').substr(0, 80));
}

TEST(Crt, GraphicsCommandOf200BytesRunsAnd201IsRejected) {
    std::string body196(196, 'p');
    Term t;
    t.feed(esc("?G") + body196 + "\r");
    ASSERT_EQ(t.hooks.calls.size(), 1u);
    EXPECT_EQ(t.hooks.calls[0], "G [" + body196 + "\r]");
    EXPECT_EQ(t.row(0), "");

    Term u;
    u.feed(esc("?G") + body196 + "p\rX");
    EXPECT_TRUE(u.hooks.calls.empty());
    EXPECT_EQ(u.row(0), "X") << "the CR was the 201st byte: rejected, not shown";

    Term v;
    v.feed(esc("?G") + std::string(250, 'p') + "\r");
    EXPECT_TRUE(v.hooks.calls.empty());
    EXPECT_EQ(v.row(0), std::string(250 - 198, 'p'));
}

TEST(Crt, EscQuestionH_KeepsItsTextAndOthersAreRejected) {
    Term t;
    t.feed(esc("?HUP1,2,abc\r") + "z");
    EXPECT_EQ(t.s.label, "UP1,2,abc\r");
    EXPECT_EQ(t.row(0), "z");
    Term u;
    u.feed(esc("?X") + "y");
    EXPECT_EQ(u.row(0), "y");
}

// ---- failures and re-entry ----------------------------------------------------------------

TEST(Crt, AFailureIsLoggedOnDriveCAndTheByteIsLost) {
    qel_test::DriveTree tree;
    auto work = tree.drive('C') / "qel" / "work";
    std::filesystem::create_directories(work);
    Term t;
    t.k.st.win_no = 7;
    struct Throwing : HookRecorder {
        void beep() override { throw std::runtime_error("beep"); }
    } hooks;
    hooks.on_w = [](Kvtw&) { throw std::runtime_error("W"); };
    hooks.on_graph = [](Kvtw&) { throw std::runtime_error("G"); };
    t.k.crt.hooks = &hooks;
    t.feed("\x07" + esc("[100W") + esc("?G1\r") + "ok");
    EXPECT_EQ(t.row(0), "ok") << "the interpreter goes on";
    EXPECT_EQ(t.k.crt.seq_len, 0);
    const std::pair<const char*, const char*> logs[] = {
        {"crt_exception.txt", "crt"},
        {"esc_shori_exception.txt", "esc_shori"},
        {"esc_question_exception.txt", "esc_question"},
    };
    for (const auto& [file, routine] : logs) {
        auto log = qel_test::read_file(work / file);
        ASSERT_TRUE(log.has_value()) << file;
        EXPECT_NE(log->find(std::string(routine) + plat::text::sj("で例外発生 : win_no[7], hwnd[0], ERROR(")),
                  std::string::npos) << *log;
        EXPECT_EQ(log->substr(log->size() - 3), "]\r\n") << "the system's text in brackets";
    }
}

TEST(Crt, ASequenceRunsOnceWhenANestedLoopDeliversMoreHostData) {
    // While ESC [ 901 W shows its box, the box's loop hands the next host block to crt.
    Term t;
    int nested = 0;
    t.hooks.on_w = [&](Kvtw& k) {
        if (nested++) return;
        crt_block(k, "B" + esc("[3C") + "C");
    };
    t.feed(esc("[901;4Wfile") + "A");
    ASSERT_EQ(t.hooks.calls.size(), 1u);
    EXPECT_EQ(t.hooks.calls[0], "W 901 [file]");
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(t.row(0), "B   CA");
    EXPECT_EQ(t.k.crt.seq_len, 0);

    // A nested block that ends inside a sequence leaves it open for the outer stream.
    Term u;
    u.hooks.on_graph = [&](Kvtw& k) {
        if (u.hooks.calls.size() == 1) crt_block(k, esc("[1"));
    };
    u.feed(esc("?Gline\r") + "0Cx");
    EXPECT_EQ(u.hooks.calls.size(), 1u);
    EXPECT_EQ(u.row(0), std::string(10, ' ') + "x");
}

TEST(Crt, DumpFileHoldsEveryByteFromItsStartAndKeepsTheRest) {
    qel_test::DriveTree tree;
    auto file = tree.write("C/QEL/kvcc.dmp", std::string(20, '-'));
    namespace sfs = std::filesystem;
    sfs::permissions(file, sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::others_read);
    Term t;
    t.k.st.base = "C:\\";
    t.k.st.datadump = true;
    std::string bytes = "ab" + esc("[2C") + "\x82\xa0";
    t.feed(bytes);
    auto got = qel_test::read_file(file);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes + std::string(20 - bytes.size(), '-'));
    // An existing dump (host screens pass through it) is narrowed to this user alone.
    EXPECT_EQ(sfs::status(file).permissions() & sfs::perms::mask, sfs::perms::owner_read | sfs::perms::owner_write);

    Term u;   // a new dump file is this user's alone
    u.k.st.base = "D:\\";
    u.k.st.datadump = true;
    u.feed("x");
    auto made = tree.drive('D') / "QEL" / "kvcc.dmp";
    std::filesystem::create_directories(made.parent_path());
    u.k.crt.dump.reset();
    u.k.crt.dump_failed = false;
    u.feed("y");
    EXPECT_EQ(qel_test::read_file(made).value_or(""), "y");
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

// The dump is opened as the other logs of host data are: a link at its name (here to
// another file of the drive tree, which the path mapper lets through) is refused and what
// it leads to stays untouched; and it holds at most its bound of bytes, whatever the
// session sends after that.
TEST(Crt, DumpFileRefusesALinkAndStopsAtItsBound) {
    qel_test::DriveTree tree;
    namespace sfs = std::filesystem;
    const sfs::path target = tree.write("C/ledger.txt", "keep");
    sfs::create_directories(tree.drive('C') / "QEL");
    sfs::create_symlink(target, tree.drive('C') / "QEL" / "kvcc.dmp");
    Term t;
    t.k.st.base = "C:\\";
    t.k.st.datadump = true;
    t.feed("abc");
    EXPECT_EQ(qel_test::read_file(target).value_or(""), "keep");
    EXPECT_TRUE(sfs::is_symlink(tree.drive('C') / "QEL" / "kvcc.dmp"));

    sfs::remove(tree.drive('C') / "QEL" / "kvcc.dmp");
    Term u;
    u.k.st.base = "C:\\";
    u.k.st.datadump = true;
    u.k.crt.dump_max = 4;
    u.k.set.debug = 0;  // no debug bit: the bound's line is written all the same, once
    sfs::create_directories(tree.drive('C') / "QEL" / "kvinf");
    u.feed("abcdefgh");
    u.feed("ijkl");
    EXPECT_EQ(qel_test::read_file(tree.drive('C') / "QEL" / "kvcc.dmp").value_or("<missing>"), "abcd");
    EXPECT_EQ(plat::fs::kWholeFileMax, Term().k.crt.dump_max);  // the bound of a session
    const std::string log = qel_test::read_file(tree.drive('C') / "QEL" / "kvinf" / "KvtwErrorLog.txt").value_or("");
    const std::string line = plat::text::sj("データダンプ(QEL\\kvcc.dmp)が上限に達したため、以後のデータは記録しません(4 bytes)");
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said more than once";
}

TEST(Crt, ThroughputOfPlainText) {
    Term t;
    std::string line(79, 'x');
    line += "\r\n";
    std::string block;
    for (int i = 0; i < 200; ++i) block += line;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) t.feed(block);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(t.row(23), line.substr(0, 79));
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(t.draw.runs, 20 * 200) << "one drawing call per line of text";
}

// ---- the seed corpus of the interpreter's fuzz target ----------------------------------------
// Each seed of fuzz/corpus/crt is replayed with the fuzz target's set-up (its first byte:
// bit 0 EUC-JP, bit 1 20-line mode, bit 2 no wrap, bits 6-7 the character size; window
// commands deliver more host data from inside, as a box's loop would) and what it leaves
// is checked, not only that nothing crashed.

struct SeedHooks : HookRecorder {
    int depth = 0;
    void w_command(Kvtw& k, const CsiParams& p, std::string_view text) override {
        HookRecorder::w_command(k, p, text);
        if (depth > 1) return;
        ++depth;
        crt_block(k, "\x1b[2J\x1b[5;7r\x82\xa0\n");
        --depth;
    }
};

struct SeedRun {
    std::unique_ptr<Kvtw> kp = std::make_unique<Kvtw>();
    Kvtw& k = *kp;
    DrawRecorder draw;
    SeedHooks hooks;
    explicit SeedRun(const std::string& seed) {
        const uint8_t setup = static_cast<uint8_t>(seed.at(0));
        static const int sizes[4] = {16, 20, 24, 32};
        const int cs = sizes[setup >> 6 & 3];
        k.st.h = cs;
        k.st.w = cs / 2;
        k.st.s = cs / 16.0;
        k.dc.sink = &draw;
        k.crt.hooks = &hooks;
        if (setup & 1) k.keys.recv_code = RECV_CODE_UJIS;
        set_line_mode(k, (setup & 2) ? 20 : 25);
        k.scr.nowrap = (setup & 4) != 0;
        crt_block(k, std::string_view(seed).substr(1));
        flush_text(k);
    }
    // Row r without its trailing blanks, as UTF-8.
    std::string row(int r) const {
        std::string t = row_text(k.scr, r, 0, k.scr.cols);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return plat::text::cp932_to_utf8(t);
    }
    // Every row is blank but those listed.
    void rows_are(const std::vector<std::pair<int, std::string>>& want) const {
        for (int r = 0; r < k.scr.rows; ++r) {
            std::string w;
            for (const auto& [wr, text] : want)
                if (wr == r) w = text;
            EXPECT_EQ(row(r), w) << "row " << r;
        }
    }
    std::vector<std::string> graph_cmds() const {
        std::vector<std::string> out;
        for (const auto& c : hooks.calls)
            if (c.rfind("G [", 0) == 0) out.push_back(c);
        return out;
    }
};

TEST(CrtSeeds, EachSeedLeavesItsScreen) {
    const std::filesystem::path dir = std::filesystem::path(QEL_SOURCE_DIR) / "fuzz" / "corpus" / "crt";
    std::map<std::string, std::function<void(const SeedRun&)>> checks = {
        {"plain_sjis",
         [](const SeedRun& r) {
             // Text, two kanji, half-width katakana, a reverse word, a tab, two BS over "TAB".
             r.rows_are({{0, "Hello"}, {1, "漢字 ｱｲｳrev     TXB"}});
             for (int c = 8; c < 11; ++c) EXPECT_EQ(cell_at(r.k.scr, 1, c), 0x87) << c;
             EXPECT_EQ(cell_at(r.k.scr, 1, 11), ATTR_NORMAL);
             EXPECT_EQ(cell_at(r.k.scr, 1, 0), ATTR_NORMAL | ATTR_LEAD);
             EXPECT_EQ(r.k.scr.row, 2);
             EXPECT_EQ(r.k.scr.col, 0);
         }},
        {"euc",
         [](const SeedRun& r) {
             // EUC-JP 漢字, the single-shift pair 0x8E 0xB1 as "??", あ; 0xFD 0xFE ignored.
             r.rows_are({{0, "漢字??あ"}});
             EXPECT_EQ(r.k.scr.row, 1);
             EXPECT_EQ(r.k.scr.col, 0);
         }},
        {"csi",
         [](const SeedRun& r) {
             // Region, scrolls, erases and moves end in 25-line mode (the line mode sequences
             // clear the screen), attributes reset; only the final X stays.
             r.rows_are({{0, "X"}});
             EXPECT_EQ(r.k.scr.line_mode, 25);
             EXPECT_EQ(r.k.scr.top, 0);
             EXPECT_EQ(r.k.scr.bottom, 25);
             EXPECT_EQ(r.k.scr.row, 0);
             EXPECT_EQ(r.k.scr.col, 1);
             EXPECT_EQ(r.k.scr.attr, ATTR_NORMAL);
             EXPECT_EQ(r.k.scr.caret_visible, 1);
         }},
        {"cmds",
         [](const SeedRun& r) {
             // 20-line mode, no wrap. Graphics and label commands, three window commands
             // (each delivering the nested data: clear, region 5..7, あ, LF), CSI G, CSI F,
             // an unknown ESC c, and ESC [ ? rejected at the '?' so "25h" shows.
             EXPECT_EQ(r.graph_cmds(), (std::vector<std::string>{"G [abc,1,2\r]"}));
             EXPECT_EQ(r.k.scr.label, "UP1,2,x\r");
             std::vector<int32_t> codes;
             for (const auto& p : r.hooks.w_params) codes.push_back(p.p[0]);
             EXPECT_EQ(codes, (std::vector<int32_t>{105, 901, 100}));
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "W 105 [title]"), r.hooks.calls.end());
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "W 901 [f.p]"), r.hooks.calls.end());
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "ruled 6 3 10 20 30 40"), r.hooks.calls.end());
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "ime 1"), r.hooks.calls.end());
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "ime 0"), r.hooks.calls.end());
             EXPECT_NE(std::find(r.hooks.calls.begin(), r.hooks.calls.end(), "key 127"), r.hooks.calls.end());
             EXPECT_EQ(r.k.scr.line_mode, 20);
             EXPECT_EQ(r.k.scr.rows, 20);
             EXPECT_EQ(r.k.scr.top, 4);
             EXPECT_EQ(r.k.scr.bottom, 7);
             // LF keeps the column: "25h" starts below the end of あ.
             r.rows_are({{4, "あ"}, {5, "  25h"}});
         }},
        {"graph_draw",
         [](const SeedRun& r) {
             // Ten ESC ? G commands reach the graphics handler whole; none shows as text.
             auto g = r.graph_cmds();
             ASSERT_EQ(g.size(), 10u);
             EXPECT_EQ(g.front(), "G [I\r]");
             EXPECT_EQ(g[8], "G [MM1:2:3:TEXT\r]");
             EXPECT_EQ(g.back(), "G [E\r]");
             r.rows_are({});
         }},
        {"graph_limits",
         [](const SeedRun& r) {
             // Thirteen commands with numbers beyond every range, each whole; the lone lead
             // byte inside the last text stays part of the command.
             auto g = r.graph_cmds();
             ASSERT_EQ(g.size(), 13u);
             EXPECT_EQ(g[2], "G [GL3:4294967295:99999999999:2147483647:2147483648:FFFF\r]");
             EXPECT_EQ(g[11], "G [GM3:1:1:\x81\r]");
             r.rows_are({});
         }},
        {"graph_planes",
         [](const SeedRun& r) {
             auto g = r.graph_cmds();
             ASSERT_EQ(g.size(), 14u);
             EXPECT_EQ(g[1], "G [D2:0\r]");
             EXPECT_EQ(g.back(), "G [D0\r]");
             r.rows_are({});
             EXPECT_EQ(r.k.st.h, 20) << "character size 20 from the set-up byte";
         }},
        {"edge_csi",
         [](const SeedRun& r) {
             // Cursor, region, insert and delete numbers at the 32-bit edges keep the cursor
             // on the screen; the two window commands reach the handler with their numbers
             // as the reader delivers them (its own rule keeps them in range).
             std::vector<int32_t> codes;
             for (const auto& p : r.hooks.w_params) codes.push_back(p.p[0]);
             EXPECT_EQ(codes, (std::vector<int32_t>{65535, 132}));
             ASSERT_EQ(r.hooks.w_params.size(), 2u);
             EXPECT_EQ(r.hooks.w_params[1].p[1], 2);
             EXPECT_EQ(r.hooks.w_params[1].p[2], 2147483647);
             EXPECT_EQ(r.hooks.w_params[1].p[3], 2147483647);
             EXPECT_GE(r.k.scr.row, 0);
             EXPECT_LT(r.k.scr.row, r.k.scr.rows);
             EXPECT_GE(r.k.scr.col, 0);
             EXPECT_LE(r.k.scr.col, SCR_COLS);
         }},
        {"limits",
         [](const SeedRun& r) {
             // No wrap: 50 tabs stop the column at the arrays' edge (300), where the 320 x's
             // and every later character are dropped; the 792-byte CSI and the 809-byte
             // key text are dropped at their 781st byte, their rest shows nowhere.
             r.rows_are({});
             EXPECT_EQ(r.k.scr.row, 0);
             EXPECT_EQ(r.k.scr.col, SCR_COLS);
             EXPECT_EQ(r.k.crt.seq_len, 0);
             EXPECT_TRUE(r.hooks.calls.empty());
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
        SeedRun run(*bytes);
        it->second(run);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), checks.size()) << "every expected seed is in the corpus";
}

}  // namespace
