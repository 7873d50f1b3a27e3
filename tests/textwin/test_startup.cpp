// Start-up: command-line items, the start-up record, geometry, the base drive, the
// external-character patterns.
#include <gtest/gtest.h>

#include <QImage>

#include <new>
#include <string>

#include "support/offscreen_app.h"
#include "common/tmpbuf.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "support/test_support.h"
#include "support/ext_char_ink.h"
#include "textwin/kvtw.h"

namespace {

using namespace kvtw;

using plat::text::sj;

// A record file in the drive tree; returns its Windows path.
std::string write_record(const qel_test::DriveTree& tree, const std::string& rel_under_c, int char_size,
                         int32_t f_hwnd = 4242) {
    common::Tmpbuf r;
    for (int i = 0; i < 24; ++i) r.wcolor[i] = 0x010101u * i;
    r.char_size = char_size;
    r.f_hwnd = f_hwnd;
    r.fepposition = {1, 7, 9};
    r.font1 = sj("ＭＳ ゴシック");
    r.up_down_invf = 5;
    auto bytes = common::encode_tmpbuf(r);
    // The file system holds UTF-8 names; the Windows path is CP932.
    tree.write("C/" + rel_under_c, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string win = "C:\\" + sj(rel_under_c);
    for (char& c : win)
        if (c == '/') c = '\\';
    return win;
}

std::string ui_log(const std::filesystem::path& p) { return qel_test::read_file(p).value_or(""); }

TEST(KvtwStartup, LetterItems) {
    Kvtw k;
    ASSERT_EQ(parse_command_line(k, " w105 c2.9 x1.5 s1 f e g l3 a4 p500 m2 d"), ParseResult::ok);
    EXPECT_EQ(k.st.full_wno, 105);
    EXPECT_EQ(k.st.win_no, 5);
    EXPECT_EQ(k.st.title, "Z0105 :");
    EXPECT_EQ(k.st.printer_sel, 2);
    EXPECT_DOUBLE_EQ(k.st.pmagi, 1.5);
    EXPECT_EQ(k.st.auto_size, 1);
    EXPECT_TRUE(k.st.plog && k.st.perr && k.st.pdat && k.st.datadump);
    EXPECT_EQ(k.st.linewidth, 3);
    EXPECT_EQ(k.st.pmap, 4);
    EXPECT_EQ(k.st.pwait, 500);
    EXPECT_EQ(k.st.m_kind, 2);
    EXPECT_FALSE(k.st.record_read);

    Kvtw d;  // defaults
    ASSERT_EQ(parse_command_line(d, ""), ParseResult::ok);
    EXPECT_EQ(d.st.pmap, 2);
    EXPECT_EQ(d.st.pwait, 60000);
    EXPECT_EQ(d.st.title, "Z0000 :");
}

// An exception in the drive choice or in the walk over the items ends the start-up with
// that step's box; a step that runs through shows nothing.
TEST(KvtwStartup, ExceptionsOfTheFirstStepsEndTheStartWithTheirBox) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    const std::string line = "kvtw.exe w3 -l12 -tC:\\tmp\\x.bin";
    struct Case {
        StartStep step;
        std::string want;   // the box's log line (UTF-8): caption | text
    } cases[] = {
        {StartStep::drive, "box|システムドライブ指定取得処理で例外が発生しました。|argc=4,cmdLine=" + line},
        {StartStep::items, "box|コマンドライン引数分析処理で例外が発生しました。|" + line},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / "ui.log");
        Kvtw k;
        bool ran = false;
        EXPECT_TRUE(run_start_step(k, c.step, line, [&] { ran = true; }));
        EXPECT_TRUE(ran);
        EXPECT_EQ(ui_log(dir.path() / "ui.log"), "");
        EXPECT_FALSE(run_start_step(k, c.step, line, [] { throw std::bad_alloc(); }));
        EXPECT_EQ(ui_log(dir.path() / "ui.log"), c.want + "|0x0|IDOK\n");
    }
}

TEST(KvtwStartup, HostItemCopiesItsFirstCharacterAlways) {
    Kvtw k;
    ASSERT_EQ(parse_command_line(k, " -i hostA w3"), ParseResult::ok);
    EXPECT_EQ(k.st.host, " hostA");
    EXPECT_EQ(k.st.win_no, 3);
    Kvtw m;
    ASSERT_EQ(parse_command_line(m, " -I" + std::string(150, 'h')), ParseResult::ok);
    EXPECT_EQ(m.st.host.size(), 100u);
}

TEST(KvtwStartup, EmptyHostFails) {
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    Kvtw k;
    EXPECT_EQ(parse_command_line(k, " w1 -i"), ParseResult::fail);
    EXPECT_NE(ui_log(dir.path() / "ui.log").find("HOST NAME ERROR"), std::string::npos);
}

TEST(KvtwStartup, RecordIsReadByLengthAndGivesGeometry) {
    qel_test::DriveTree tree;
    std::string path = write_record(tree, "tmp/kvt表1.tmp", 20);
    Kvtw k;
    char head[32];
    // S comes first: the screen-fit check runs when the record is read.
    std::snprintf(head, sizeof head, " s1 w2 -l%03d -t", static_cast<int>(path.size()));
    ASSERT_EQ(parse_command_line(k, head + path + " -ihost"), ParseResult::ok);
    EXPECT_TRUE(k.st.record_read);
    EXPECT_EQ(k.st.tmp_path, path);
    EXPECT_EQ(k.st.f_hwnd, 4242u);
    EXPECT_EQ(k.st.h, 20);
    EXPECT_EQ(k.st.w, 10);
    EXPECT_DOUBLE_EQ(k.st.s, 1.25);
    EXPECT_EQ(k.st.W, 816);
    EXPECT_EQ(k.st.H, 508);
    EXPECT_EQ(k.st.wcolor[3], 0x030303u);
    EXPECT_EQ(k.st.up_down_invf, 5);
    EXPECT_EQ(k.st.font1, sj("ＭＳ ゴシック"));
    EXPECT_EQ(k.st.fepposition[2], 9);
    EXPECT_EQ(k.st.host, "host");
    EXPECT_EQ(k.st.auto_size, 1);
}

TEST(KvtwStartup, BadRecordPathsAreRefusedWithoutReadingPastTheLine) {
    qel_test::DriveTree tree;
    qel_test::TempDir dir;
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir.path() / "ui.log").string());
    std::string path = write_record(tree, "t.tmp", 16);  // "C:\t.tmp": 8 characters

    Kvtw a;  // shorter than 10: refused, start-up goes on, the path sets no options
    EXPECT_EQ(parse_command_line(a, " -l008 -t" + path + " w4"), ParseResult::ok);
    EXPECT_FALSE(a.st.record_read);
    EXPECT_EQ(a.st.win_no, 4);
    EXPECT_EQ(a.st.printer_sel, 0);  // the C of the path was consumed, not read as an item
    EXPECT_NE(ui_log(dir.path() / "ui.log").find("(len=0)"), std::string::npos);

    Kvtw b;  // longer than 150
    EXPECT_EQ(parse_command_line(b, " -l200 -t" + std::string(200, 'C') + " w6"), ParseResult::ok);
    EXPECT_FALSE(b.st.record_read);
    EXPECT_EQ(b.st.win_no, 6);
    EXPECT_NE(ui_log(dir.path() / "ui.log").find("(overbuffer)"), std::string::npos);

    // A length beyond the end of the command line takes what is there, never more; here
    // that names no file: the open fails.
    std::string line = " -l090 -tC:\\missing\\file.tmp";
    Kvtw c;
    EXPECT_EQ(parse_command_line(c, std::string_view(line)), ParseResult::fail);
    EXPECT_EQ(c.st.tmp_path, "C:\\missing\\file.tmp");
    EXPECT_NE(ui_log(dir.path() / "ui.log").find("File Open Error"), std::string::npos);

    // A record that is too short.
    tree.write("C/short/record.tmp", std::string(100, '\0'));
    Kvtw e;
    EXPECT_EQ(parse_command_line(e, " -l019 -tC:\\short\\record.tmp"), ParseResult::fail);
    EXPECT_NE(ui_log(dir.path() / "ui.log").find("Tmpfile Read Error"), std::string::npos);
}

TEST(KvtwStartup, GeometryAndScreenFit) {
    struct Case {
        int size, screen_w, screen_h, auto_size, h, w, W, H;
    } cases[] = {
        {16, 1920, 1080, 0, 16, 8, 656, 408},
        {24, 1920, 1080, 0, 24, 12, 976, 608},
        {24, 800, 600, 0, 16, 8, 656, 408},     // does not fit: size 16
        {24, 800, 600, 1, 24, 12, 976, 608},    // S keeps the size
        {32, 1300, 900, 0, 32, 16, 1296, 808},
        {0, 1920, 1080, 0, 1, 1, 656, 408},     // zero cell becomes 1, scale 1.0
        {-8, 1920, 1080, 0, 16, 8, 656, 408},   // nonsense sizes are size 16
        {4000, 1920, 1080, 0, 16, 8, 656, 408},
    };
    for (const auto& c : cases) {
        Kvtw k;
        k.st.auto_size = c.auto_size;
        set_geometry(k, c.size);
        screen_fit(k, c.screen_w, c.screen_h);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(k.st.h, c.h);
        EXPECT_EQ(k.st.w, c.w);
        EXPECT_EQ(k.st.W, c.W);
        EXPECT_EQ(k.st.H, c.H);
    }
}

TEST(KvtwStartup, SystemDriveOnlyForAWholeUArgument) {
    qel_test::DriveTree tree;
    struct Case {
        const char* line;
        bool sys;
    } cases[] = {{"kvtw.exe u w1", true}, {"kvtw.exe U", true}, {"kvtw.exe -u w1", false},
                 {"kvtw.exe ux", false}, {"kvtw.exe w1", false}};
    for (const auto& c : cases) {
        Kvtw k;
        choose_base(k, c.line);
        EXPECT_EQ(k.st.sysdrive, c.sys) << c.line;
        ASSERT_EQ(k.st.base.size(), 3u);
        EXPECT_EQ(k.st.base.substr(1), ":\\");
    }
}

// One 16-dot pattern: a vertical bar in column 3 (both bytes of the column set).
std::string gaiji_record(const char* jis, int size) {
    int per = (size + 7) / 8;
    std::string bits(size * per, '\0');
    for (int b = 0; b < per; ++b) bits[3 * per + b] = static_cast<char>(0xFF);
    char head[17];
    std::snprintf(head, sizeof head, "%s:%04d:%04d:", jis, size * per, size);
    return head + bits;
}

TEST(KvtwGaiji, PatternFilesRegisterTheUserDefinedRows) {
    qel_test::DriveTree tree;
    std::string file = gaiji_record("07621", 16) + gaiji_record("07760", 16) + gaiji_record("02D21", 24) +
                       gaiji_record("01234", 16) /* no user-defined row: skipped */ + "FFFF:";
    tree.write("C/qel/gaiji.pat", file);
    tree.write("C/qel/gaiji2.pat", gaiji_record("07621", 64) + "0762X:0512:0064:garbage");
    Kvtw k;
    k.st.base = "C:\\";
    plat::gdi::clear_external_char_patterns();
    EXPECT_EQ(load_gaiji_patterns(k), 4);  // 3 + 1; the malformed record ends the second file

    // The pattern of JIS 0x7760 is the Shift-JIS character 0xF880 (0xF87F is skipped).
    auto ink = textwin_test::draw_16_dot_char("\xF8\x80", 3);
    ASSERT_TRUE(ink);
    EXPECT_GE(ink->in_column, 12);
    EXPECT_EQ(ink->elsewhere, 0);
    plat::gdi::clear_external_char_patterns();
}

}  // namespace
