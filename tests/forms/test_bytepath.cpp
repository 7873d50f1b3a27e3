// The form window's byte path: blocks, the sequence buffer, ESC [ parameters, texts with
// their own length, window commands, key texts and the input-method commands.
#include <cstring>

#include "forms/efile.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
using namespace plat::win;

TEST_F(FormsTest, PlainBytesAreIgnoredButBelBeeps) {
    host("abc\x07xyz\r\n");
    EXPECT_EQ(rec.beeps, 1);
    EXPECT_EQ(k.bp.len, 0);
    // BEL inside a sequence is a sequence byte.
    host("\x1b[\x07");
    EXPECT_EQ(rec.beeps, 1);
    EXPECT_EQ(k.bp.len, 0);  // ESC [ BEL: BEL is an unknown final
}

TEST_F(FormsTest, EscapeWithUnknownSecondByteIsDroppedWithIt) {
    host("\x1bx");
    EXPECT_EQ(k.bp.len, 0);
    host("\x1b?Z");
    EXPECT_EQ(k.bp.len, 0);
    host("\x1b?Gany text\r");
    EXPECT_EQ(k.bp.len, 0);
    EXPECT_EQ(k.ft.g.count, 0);
}

TEST_F(FormsTest, FormCommandRunsOncePerCr) {
    host("\x1b?HGL1;10;20;30;40;FFFF\r");
    ASSERT_EQ(k.ft.g.count, 1);
    EXPECT_EQ(g(0).kind, K_LINE);
    EXPECT_EQ(g(0).x2, 30);
    EXPECT_EQ(g(0).attr, 0xFFFF);
    // The same split over blocks of one byte.
    host_bytewise("\x1b?HGL2;1;2;3;4;F0F0\r");
    ASSERT_EQ(k.ft.g.count, 2);
    EXPECT_EQ(g(1).colour, 2);
    EXPECT_EQ(g(1).attr, 0xF0F0);
}

TEST_F(FormsTest, OverlongSequenceIsDroppedAndTheNextEscStartsAfresh) {
    std::string s = "\x1b[";
    s += std::string(2798, '1');  // 2800 bytes, still waiting for a final
    host(s);
    EXPECT_EQ(k.bp.len, 2800);
    host("1");  // the 2801st byte drops it
    EXPECT_EQ(k.bp.len, 0);
    host("W\x1b?HGK1;5;6;3\r");
    EXPECT_EQ(k.ft.g.count, 1);
}

TEST_F(FormsTest, NulBytesInsideASequenceAreNotCounted) {
    // ESC [ 105 ; 5 W and three text bytes: nothing yet; NULs between do not count.
    host(std::string("\x1b[105;5Wab\0c", 12));
    EXPECT_TRUE(rec.titles.empty());
    EXPECT_NE(k.bp.len, 0);
    host(std::string("\0d", 2));
    EXPECT_TRUE(rec.titles.empty());
    host("e");
    ASSERT_EQ(rec.titles.size(), 1u);
    EXPECT_EQ(rec.titles[0], "abcde\x81\x40" + sj("Vidode-V OMQ 会計システム"));
    // Bytes after a text command's text are outside any sequence.
    host("zz");
    EXPECT_EQ(k.bp.len, 0);
}

TEST_F(FormsTest, TextArrivingOneByteAtATimeCompletesExactlyAtItsLength) {
    k.set.debug_title = "T";
    host_bytewise("\x1b[105;3Wabc");
    ASSERT_EQ(rec.titles.size(), 1u);
    EXPECT_EQ(rec.titles[0], std::string("abc\x81\x40T"));
    // A key text arriving byte by byte.
    host_bytewise("\x1b[25;1z\x1b");
    EXPECT_STREQ(k.bp.keys[0x26].text, "\x1b");
}

TEST_F(FormsTest, TitleWithLengthZeroNamesTheHandles) {
    host("\x1b[105;0W");
    ASSERT_EQ(rec.titles.size(), 1u);
    EXPECT_EQ(rec.titles[0], "[105;0;W] hwnd:(7002),schwnd(7003)@\x81\x40" + sj("Vidode-V OMQ 会計システム"));
    EXPECT_TRUE(k.st.title_set);
}

TEST_F(FormsTest, NegativeTextLengthNeverCompletes) {
    host("\x1b[105;-1Wabc");
    EXPECT_TRUE(rec.titles.empty());
    EXPECT_GT(k.bp.len, 0);
}

TEST_F(FormsTest, InputMethodFinalsAAndF) {
    host("\x1b[1A\x1b[1F\x1b[0A\x1b[2A");
    EXPECT_EQ(rec.ime, (std::vector<bool>{true, true, false}));
    k.st.fep_auto_disf = 1;
    host("\x1b[1A");
    EXPECT_EQ(rec.ime.size(), 3u);
}

TEST_F(FormsTest, GreaterThanConsumesOneByteAfterThree) {
    host("\x1b[>");
    EXPECT_GT(k.bp.len, 0);
    host("3");
    EXPECT_GT(k.bp.len, 0);
    host("x");
    EXPECT_EQ(k.bp.len, 0);
    host("\x1b[>q");
    EXPECT_EQ(k.bp.len, 0);
}

TEST_F(FormsTest, KeyTextsByIdChangeEveryEntryOfThatId) {
    // End and Clear share id 29.
    host("\x1b[29;1zQ");
    EXPECT_STREQ(k.bp.keys[0x23].text, "Q");
    EXPECT_STREQ(k.bp.keys[0x0C].text, "Q");
    // Id 0 is the close text.
    host("\x1b[0;2zXY");
    EXPECT_STREQ(k.bp.keys[0].text, "XY");
    // A text longer than 9 bytes is cut to fit.
    host("\x1b[1;12z0123456789AB");
    EXPECT_STREQ(k.bp.keys[0x70].text, "012345678");
}

TEST_F(FormsTest, KeyTableDefaults) {
    EXPECT_STREQ(k.bp.keys[0].text, "\x03");
    EXPECT_STREQ(k.bp.keys[0x74].text, "\x18");  // F5
    EXPECT_EQ(k.bp.keys[0x70].id, 1);
    EXPECT_EQ(k.bp.keys[256 + 0x79].id, 20);
    EXPECT_EQ(k.bp.keys[256 + 0x21].id, 21);
    EXPECT_EQ(k.bp.keys[256 + 0x22].id, 22);
    EXPECT_STREQ(k.bp.keys[0x28].text, "\x0e");
    k.st.up_down_invf = 1;
    init_key_table(k);
    EXPECT_EQ(k.bp.keys[256 + 0x21].id, 22);
    EXPECT_EQ(k.bp.keys[256 + 0x22].id, 21);
}

TEST_F(FormsTest, WindowCommandsReachTheWindowsAndTheFrame) {
    struct Case {
        const char* seq;
        HWND to;
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    const Case cases[] = {
        {"\x1b[104;1W", kFrame, common::WM__TOP_BOT, 5, 1},
        {"\x1b[111;7;0;1W", kFrame, common::WM__TOP_BOT, 7, 2},
        {"\x1b[111;7;0;0W", kFrame, common::WM__TOP_BOT, 7, 3},
        {"\x1b[114;8;1W", kFrame, common::WM__TOP_BOT, 8, 1},
        {"\x1b[116;9W", kFrame, common::WM__CLOSEWIN, 9, 0},
        {"\x1b[117;9W", kFrame, common::WM__RESTOREWIN, 9, 0},
        {"\x1b[230;4Wabcd", kMain, WM_COMMAND, 3000, 0},
        {"\x1b[240;4Wabcd", kMain, WM_COMMAND, 3001, 0},
    };
    for (const Case& c : cases) {
        rec.sent.clear();
        host(c.seq);
        SCOPED_TRACE(c.seq);
        auto s = rec.sent_to(c.to, c.msg);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].w, c.w);
        EXPECT_EQ(s[0].l, c.l);
    }
    EXPECT_EQ(k.bp.shell_text, "abcd");
    rec.sent.clear();
    host("\x1b[112;3;40;50W");
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[0].msg, common::WM__POS_X);
    EXPECT_EQ(rec.sent[0].l, 40);
    EXPECT_EQ(rec.sent[1].msg, common::WM__POS_Y);
    EXPECT_EQ(rec.sent[1].l, 50);
    // Without a frame nothing is sent to it.
    k.st.f_hwnd = 0;
    rec.sent.clear();
    host("\x1b[116;9W");
    EXPECT_TRUE(rec.sent.empty());
}

// The frame's minimise (2) and restore (3) passed on show the window without activating
// it; a restore that finds the frame iconic again is dropped. The host's show still
// activates.
TEST_F(FormsTest, FramesMinimiseAndRestorePassedOn) {
    const struct {
        const char* seq;
        bool frame_iconic;
        std::vector<int> want;
    } cases[] = {
        {"\x1b[101;0;2W", true, {SW_SHOWNA}},
        {"\x1b[101;1;3W", false, {SW_SHOWNA}},
        {"\x1b[101;1;3W", true, {}},
        {"\x1b[101;0;1W", true, {SW_SHOW}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq + 1);
        rec.shows.clear();
        rec.iconic.clear();
        if (c.frame_iconic) rec.iconic.insert(kFrame);
        host(c.seq);
        std::vector<int> got;
        for (const auto& s : rec.shows) {
            EXPECT_EQ(s.first, kMain);
            got.push_back(s.second);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(FormsTest, ShowCommands) {
    host("\x1b[100W\x1b[101;0;1W\x1b[101;0;0W\x1b[107W");
    ASSERT_EQ(rec.shows.size(), 4u);
    EXPECT_EQ(rec.shows[0], (std::pair<HWND, int>{kMain, SW_HIDE}));
    EXPECT_EQ(rec.shows[1].second, SW_SHOW);
    EXPECT_EQ(rec.shows[2].second, SW_HIDE);
    EXPECT_EQ(rec.shows[3].second, SW_RESTORE);
    rec.shows.clear();
    host("\x1b[330;5W\x1b[330;11W\x1b[330;1W");
    ASSERT_EQ(rec.shows.size(), 3u);
    EXPECT_EQ(rec.shows[0], (std::pair<HWND, int>{kFrame, SW_SHOWMAXIMIZED}));
    EXPECT_EQ(rec.shows[1].second, SW_SHOW);
    EXPECT_EQ(rec.shows[2].second, SW_HIDE);
}

TEST_F(FormsTest, SizeCommandSetsTheFormSizeAndLimitsTheWindow) {
    host("\x1b[103;800;600;2000;300W");
    EXPECT_EQ(k.zm.form_w, 800);
    EXPECT_EQ(k.zm.form_h, 600);
    EXPECT_EQ(k.zm.scaled_w, 400);  // 1/2
    ASSERT_EQ(rec.positions.size(), 1u);
    EXPECT_EQ(rec.positions[0].cx, 1024);  // limited to the work area
    EXPECT_EQ(rec.positions[0].cy, 300);
    // Sizes below 1 take the main window's client size; window sizes below 1 the form's.
    rec.positions.clear();
    host("\x1b[103;0;0;0;0W");
    EXPECT_EQ(k.zm.form_w, 600);
    EXPECT_EQ(k.zm.form_h, 400);
    EXPECT_EQ(rec.positions[0].cx, 600);
}

TEST_F(FormsTest, InputMethodPositionCommand) {
    host("\x1b[132;3W");
    EXPECT_EQ(k.st.fepposition[0], 0);
    EXPECT_TRUE(rec.ime_pos.empty());
    host("\x1b[132;0;5;-10W");
    EXPECT_EQ(k.st.fepposition, (std::array<int32_t, 3>{0, 5, -10}));
    EXPECT_TRUE(rec.ime_pos.empty());  // kind 0 moves only without the flag
    fep_point_set(k, 0);
    ASSERT_EQ(rec.ime_pos.size(), 1u);
    EXPECT_EQ(rec.ime_pos[0], (std::pair<int, int>{-10, 400 + 5}));
}

TEST_F(FormsTest, HandleTableAndTheParentClose) {
    int32_t table[100] = {};
    table[3] = 4444;
    table[5] = static_cast<int32_t>(kMain);
    auto send_table = [&](std::size_t bytes) {
        OnCopyData(k, common::CD_HWND_ALL, reinterpret_cast<const uint8_t*>(table), bytes);
    };
    send_table(400);
    EXPECT_EQ(k.bp.hwnd_all[3], 4444);
    EXPECT_TRUE(rec.sent_to(kMain, WM_CLOSE).empty());  // FileNo 0: never closes itself
    k.ft.FileNo = 3;                                     // parent form in window 3
    send_table(400);
    EXPECT_TRUE(rec.sent_to(kMain, WM_CLOSE).empty());
    table[3] = 0;
    send_table(400);
    EXPECT_EQ(rec.sent_to(kMain, WM_CLOSE).size(), 1u);
    // A short table replaces only the entries it covers; a long one no more than 100.
    table[1] = 11;
    table[2] = 22;
    send_table(10);
    EXPECT_EQ(k.bp.hwnd_all[1], 11);
    EXPECT_EQ(k.bp.hwnd_all[2] & 0xFFFF, 22);
    std::vector<uint8_t> big(1000, 0x7F);
    OnCopyData(k, common::CD_HWND_ALL, big.data(), big.size());
    EXPECT_EQ(k.bp.hwnd_all[99], 0x7F7F7F7F);
}

TEST_F(FormsTest, MainWindowHandleFromTheHostMustBeAWindowOfTheFrame) {
    host("\x1b[220;4W9999");
    EXPECT_EQ(main_window(k), kMain);  // unknown: refused
    k.bp.hwnd_all[4] = 9999;
    host("\x1b[220;4W9999");
    EXPECT_EQ(main_window(k), 9999u);
    host("\x1b[100W");
    EXPECT_EQ(rec.shows.back().first, 9999u);
}

TEST_F(FormsTest, SignerTextAndTestBlocks) {
    const char s[] = "hello";
    OnCopyData(k, 'S', reinterpret_cast<const uint8_t*>(s), 5);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "Brevant.dll Message");
    EXPECT_EQ(rec.boxes[0].text, "hello");
    const char d[] = "\x1b?HGK1;1;1;3\r";
    OnCopyData(k, 'D', reinterpret_cast<const uint8_t*>(d), sizeof d - 1);
    EXPECT_EQ(k.ft.g.count, 1);
    // Unknown codes do nothing; test mode 2 takes every block as host data.
    OnCopyData(k, 'Q', reinterpret_cast<const uint8_t*>(d), sizeof d - 1);
    EXPECT_EQ(k.ft.g.count, 1);
    k.st.test_mode = 2;
    OnCopyData(k, 'Q', reinterpret_cast<const uint8_t*>(d), sizeof d - 1);
    EXPECT_EQ(k.ft.g.count, 2);
}

TEST_F(FormsTest, HostPopupMenuCommand) {
    host("\x1b[300;4;101;1;0WOpen\x1b[300;0;0;1;1W\x1b[300;5;102;1;0WClose");
    ASSERT_EQ(k.menu.count, 3);
    EXPECT_EQ(k.menu.records[0].id, 101);
    EXPECT_STREQ(k.menu.records[2].text, "Close");
    host("\x1b[300;0;0;0;0W");
    EXPECT_EQ(k.menu.count, 0);
}

TEST_F(FormsTest, TwentyParametersThenTheFinal) {
    // 20 numbers; the ";" after the twentieth is stepped over, the next byte is the final.
    host("\x1b[104;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;W");
    EXPECT_EQ(rec.sent_to(kFrame, common::WM__TOP_BOT).size(), 1u);
    EXPECT_EQ(k.bp.len, 0);
}

TEST_F(FormsTest, ACommandThatBringsInMoreHostDataDoesNotRunTwice) {
    // F6 sent by ESC [ 201 ; 1 ; 11 W "2" runs a key handler that (like a box's loop)
    // receives more host data before the command returns.
    struct Reentrant : Recorder {
        Kvgp2* kk = nullptr;
        int depth = 0;
        LRESULT send(HWND to, UINT msg, WPARAM w, LPARAM l) override {
            Recorder::send(to, msg, w, l);
            if (msg == WM_KEYDOWN && depth == 0) {
                ++depth;
                const char more[] = "\x1b?HGK1;9;9;3\r";
                OnCopyData(*kk, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(more), sizeof more - 1);
                --depth;
            }
            return 0;
        }
    } r;
    r.kk = &k;
    k.ops = &r;
    host("\x1b[201;1;0W1\x1b[201;1;11W2");
    EXPECT_EQ(r.sent_to(kMain, WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(k.ft.g.count, 1);
    EXPECT_EQ(k.bp.len, 0);
}

TEST(FormsGaiji, ConversionOfExternalCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\xeb\x9f", "\xf7\x9f"},
        {"\xec\x9e", "\xf8\x9e"},
        {"\xeb\x9e", "\xeb\x9e"},         // below the range
        {"\xed\x40x", "\x81\x40x"},       // 0xED..0xFE: full-width blank
        {"\xfe\xfc", "\x81\x40"},
        {"a\x82\xa0\xeb\xa0", "a\x82\xa0\xf7\xa0"},
        {"\xeb\x9f\x01\xeb\x9f", "\xf7\x9f\x01\xeb\x9f"},  // stops at the first control byte
        {"x\xeb", "x\xeb"},                                // a lone lead byte at the end stays
    };
    for (const Case& c : cases) {
        std::string t = c.in;
        kvgp2::gaiji_conv(t);
        EXPECT_EQ(t, c.out);
    }
}

TEST(FormsCommandLog, WritesBlocksWithEscAndCrMarked) {
    qel_test::DriveTree tree;
    tree.write("C/qel/kvinf/.keep", "");
    kvgp2::Kvgp2 k;
    k.st.base = "C:\\";
    k.st.win_no = 4;
    k.set.debug = 2;
    const char b[] = "\x1b[1Aab\rc";
    kvgp2::OnCopyData(k, 'C', reinterpret_cast<const uint8_t*>(b), sizeof b - 1);
    kvgp2::close_command_log(k);
    auto t = qel_test::read_file(tree.root() / "C/qel/kvinf/CommandLog.txt");
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("<[win_no:4]:"), std::string::npos);
    EXPECT_NE(t->find("(ESC)[1Aab\r\nc"), std::string::npos);
}

}  // namespace
