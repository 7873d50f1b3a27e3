// The external-character save: the characters and their order, the pattern drawing, the
// two files (sizes, headers, read back by the text window's reader, stable over saves),
// the questions and once-only marks, and failures to write.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ui_log.h"
#include "frame/gaiji.h"
#include "frame/kvt.h"
#include "frame/win_env.h"
#include "plat/gdi/gdi.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "support/ext_char_ink.h"
#include "textwin/startup.h"

using namespace kvt;

namespace fs = std::filesystem;

namespace {

std::string head(const std::string& file, size_t at) { return file.substr(at, 16); }

// A 64-dot pattern: a frame of the box's border plus the diagonal.
std::vector<uint8_t> pattern64() {
    std::vector<uint8_t> bits(512, 0);
    auto set = [&](int x, int y) { bits[static_cast<size_t>(x * 8 + y / 8)] |= static_cast<uint8_t>(1u << (y % 8)); };
    for (int i = 4; i < 60; ++i) {
        set(i, 4);
        set(i, 59);
        set(4, i);
        set(59, i);
        set(i, i);
    }
    return bits;
}

// A pattern with one full column (x) of the given size.
std::vector<uint8_t> column_pattern(int size, int x) {
    const int per = (size + 7) / 8;
    std::vector<uint8_t> bits(static_cast<size_t>(size * per), 0);
    for (int y = 0; y < size; ++y) bits[static_cast<size_t>(x * per + y / 8)] |= static_cast<uint8_t>(1u << (y % 8));
    return bits;
}

bool dot(const std::vector<uint8_t>& bits, int size, int x, int y) {
    const int per = (size + 7) / 8;
    return (bits[static_cast<size_t>(x * per + y / 8)] >> (y % 8)) & 1;
}

// The pattern of a record in a file, found by header.
std::vector<uint8_t> record_bits(const std::string& file, int jis, int size) {
    for (const auto& r : read_gaiji_records(file))
        if (r.jis == jis && r.size == size) return r.bits;
    return {};
}

struct GaijiTest : ::testing::Test {
    qel_test::DriveTree tree;
    Kvt k;
    GaijiTest() {
        fs::create_directories(qel());
        k.opt.SysDrv = "C:";
    }
    fs::path qel() const { return tree.drive('C') / "qel"; }
    std::string file(const char* name) const { return qel_test::read_file(qel() / name).value_or("<missing>"); }
    void put(const char* name, const std::string& bytes) const { std::ofstream(qel() / name, std::ios::binary) << bytes; }
};

}  // namespace

TEST(GaijiCharacters, OrderAndCodes) {
    auto all = gaiji_characters(true);
    ASSERT_EQ(all.size(), 280u);
    EXPECT_EQ(gaiji_characters(false).size(), 188u);
    struct Case {
        size_t index;
        uint16_t sjis;
        int jis;
    } cases[] = {{0, 0xF79F, 0x7621}, {93, 0xF7FC, 0x767E}, {94, 0xF840, 0x7721}, {156, 0xF87E, 0x775F},
                 {157, 0xF880, 0x7760}, {187, 0xF89E, 0x777E}, {188, 0xF9A1, 0x2D21}, {279, 0xF9FC, 0x2D7C}};
    for (const auto& c : cases) {
        EXPECT_EQ(all[c.index].sjis, c.sjis) << c.index;
        EXPECT_EQ(all[c.index].jis, c.jis) << c.index;
        EXPECT_EQ(gaiji_sjis_from_jis(c.jis), c.sjis) << c.index;
    }
    for (const auto& c : all) EXPECT_NE(c.sjis, 0xF87F);
    EXPECT_EQ(gaiji_sjis_from_jis(0x1234), 0);
}

TEST(GaijiRecords, HeaderAndReader) {
    EXPECT_EQ(gaiji_record(0x7621, 36, std::vector<uint8_t>(180, 0)).substr(0, 16), "07621:0180:0036:");
    EXPECT_EQ(gaiji_record(0x2D7C, 24, std::vector<uint8_t>(72, 0)).substr(0, 16), "02D7C:0072:0024:");
    // A record whose count does not fit its size ends the reading, as the text window's.
    std::string f = gaiji_record(0x7621, 16, column_pattern(16, 3)) + "07622:0031:0016:" + std::string(31, 'x');
    auto recs = read_gaiji_records(f);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].bits, column_pattern(16, 3));
}

TEST(GaijiRender, PatternsDrawnFromTheDrawingLayer) {
    plat::gdi::clear_external_char_patterns();
    // Nothing registered: the character draws nothing.
    auto blank = render_gaiji_pattern(16, 0xF79F);
    ASSERT_EQ(blank.size(), 32u);
    EXPECT_EQ(blank, std::vector<uint8_t>(32, 0));
    EXPECT_TRUE(render_gaiji_pattern(20, 0xF79F).empty());

    const char32_t pua = plat::gdi::pua_from_cp932(0xF79F);
    auto p64 = pattern64();
    ASSERT_TRUE(plat::gdi::set_external_char_pattern(pua, 64, p64));
    // 64 dots from a 64-dot pattern: dot for dot.
    EXPECT_EQ(render_gaiji_pattern(64, 0xF79F), p64);
    // 36 dots: a 34-dot cell drawn at (3, 6), so the ink lies in columns 2..35, rows 5..38.
    auto p36 = render_gaiji_pattern(36, 0xF79F);
    ASSERT_EQ(p36.size(), 180u);
    int inside = 0, outside = 0;
    for (int x = 0; x < 36; ++x)
        for (int y = 0; y < 40; ++y) {
            if (!dot(p36, 40, x, y)) continue;  // 5 bytes per column: 40 rows
            (x >= 2 && x <= 35 && y >= 5 && y <= 38) ? ++inside : ++outside;
        }
    EXPECT_GT(inside, 60);
    EXPECT_EQ(outside, 0);
    // 16 dots from a 16-dot pattern of its own: dot for dot.
    ASSERT_TRUE(plat::gdi::set_external_char_pattern(pua, 16, column_pattern(16, 5)));
    EXPECT_EQ(render_gaiji_pattern(16, 0xF79F), column_pattern(16, 5));
    plat::gdi::clear_external_char_patterns();
}

TEST_F(GaijiTest, SavesBothFilesAndTheTextWindowReadsThem) {
    // The characters as the suite folder holds them: a 64-dot pattern for 0xF79F, 16- and
    // 24-dot patterns for 0xF880 and the third block's 0xF9A1.
    put("gaiji2.pat", gaiji_record(0x7621, 64, pattern64()) + "FFFF:");
    put("gaiji.pat", gaiji_record(0x7760, 16, column_pattern(16, 7)) + gaiji_record(0x7760, 24, column_pattern(24, 9)) +
                         gaiji_record(0x2D21, 16, column_pattern(16, 2)) + gaiji_record(0x2D21, 24, column_pattern(24, 4)) +
                         "FFFF:");
    {
        qel_test::UiCapture ui({"IDYES", "IDOK", "IDYES", "IDOK"});
        save_gaiji(k);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "box|端末|外字の保存をしますか|0x3|IDYES");
        EXPECT_EQ(lines[1], "box|端末|外字の保存完了\\n終了します|0x0|IDOK");
        EXPECT_EQ(lines[2], "box|端末|64bit外字の保存をしますか|0x3|IDYES");
        EXPECT_EQ(lines[3], "box|端末|64bit外字の保存完了\\n終了します|0x0|IDOK");
    }
    const std::string g1 = file("gaiji.pat"), g2 = file("gaiji2.pat");
    ASSERT_EQ(g1.size(), 74933u);
    ASSERT_EQ(g2.size(), 99269u);
    EXPECT_EQ(head(g1, 0), "07621:0180:0036:");
    EXPECT_EQ(head(g1, 196), "07621:0032:0016:");
    EXPECT_EQ(head(g1, 244), "07621:0072:0024:");
    EXPECT_EQ(g1.substr(g1.size() - 5), "FFFF:");
    EXPECT_EQ(head(g2, 0), "07621:0512:0064:");
    EXPECT_EQ(g2.substr(g2.size() - 5), "FFFF:");

    // Patterns of their own size are kept dot for dot; other sizes are drawn from the
    // largest pattern; characters without one are blank.
    EXPECT_EQ(record_bits(g2, 0x7621, 64), pattern64());
    EXPECT_EQ(record_bits(g1, 0x7760, 16), column_pattern(16, 7));
    EXPECT_EQ(record_bits(g1, 0x7760, 24), column_pattern(24, 9));
    EXPECT_EQ(record_bits(g1, 0x2D21, 16), column_pattern(16, 2));
    EXPECT_EQ(record_bits(g1, 0x2D21, 24), column_pattern(24, 4));
    EXPECT_TRUE(record_bits(g1, 0x2D21, 36).empty());  // the third block has no 36 dots
    auto from64 = record_bits(g1, 0x7621, 16);
    ASSERT_EQ(from64.size(), 32u);
    EXPECT_NE(from64, std::vector<uint8_t>(32, 0));
    EXPECT_TRUE(dot(from64, 16, 15, 15) == false);  // drawn at (1, 1): nothing in the last row or column
    EXPECT_EQ(record_bits(g1, 0x7622, 24), std::vector<uint8_t>(72, 0));
    // 0xF880's 64 dots come from its 24-dot pattern (a column), not blank.
    EXPECT_NE(record_bits(g2, 0x7760, 64), std::vector<uint8_t>(512, 0));

    // The text window's reader takes every record.
    plat::gdi::clear_external_char_patterns();
    EXPECT_EQ(kvtw::load_gaiji_file("C:\\qel\\gaiji.pat"), 748);
    EXPECT_EQ(kvtw::load_gaiji_file("C:\\qel\\gaiji2.pat"), 188);
    // ... and draws 0xF880 with the saved 16-dot column.
    auto ink = textwin_test::draw_16_dot_char("\xF8\x80", 7);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->in_column, 16);
    EXPECT_EQ(ink->elsewhere, 0);
    plat::gdi::clear_external_char_patterns();

    // A second save, by a new frame, from the files just written gives the same bytes.
    Kvt k2;
    k2.opt.SysDrv = "C:";
    qel_test::UiCapture ui({"IDYES", "IDOK", "IDYES", "IDOK"});
    save_gaiji(k2);
    EXPECT_EQ(file("gaiji.pat"), g1);
    EXPECT_EQ(file("gaiji2.pat"), g2);
}

TEST_F(GaijiTest, QuestionsAndOnceOnlyMarks) {
    {
        // No to the first question still asks the second; Cancel to it writes nothing.
        qel_test::UiCapture ui({"IDNO", "IDCANCEL"});
        save_gaiji(k);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "box|端末|64bit外字の保存をしますか|0x3|IDCANCEL");
        EXPECT_FALSE(fs::exists(qel() / "gaiji.pat"));
        EXPECT_FALSE(fs::exists(qel() / "gaiji2.pat"));
    }
    {
        // Yes to the second only: the first is asked again later, the second not.
        qel_test::UiCapture ui({"IDNO", "IDYES", "IDOK"});
        save_gaiji(k);
        EXPECT_FALSE(fs::exists(qel() / "gaiji.pat"));
        EXPECT_EQ(file("gaiji2.pat").size(), 99269u);
    }
    {
        qel_test::UiCapture ui({"IDYES", "IDOK"});
        save_gaiji(k);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 2u);  // question and completion of gaiji.pat only
        EXPECT_EQ(lines[0], "box|端末|外字の保存をしますか|0x3|IDYES");
    }
    {
        qel_test::UiCapture ui({"IDYES", "IDYES"});
        save_gaiji(k);
        EXPECT_TRUE(ui.lines().empty());  // both answered Yes once: nothing is asked
    }
}

TEST_F(GaijiTest, FailureToCreateIsReportedAndAskedAgain) {
    // The file's name is taken by a folder: the new file cannot take its place.
    fs::create_directories(qel() / "gaiji.pat");
    {
        qel_test::UiCapture ui({"IDYES", "IDOK", "IDNO"});
        save_gaiji(k);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].rfind("box|端末|外字ファイルを保存できませんでした\\nC:\\qel\\gaiji.pat\\n", 0), 0u) << lines[1];
        EXPECT_EQ(lines[1].substr(lines[1].size() - 10), "|0x10|IDOK");
        EXPECT_TRUE(fs::is_directory(qel() / "gaiji.pat"));
        EXPECT_EQ(std::distance(fs::directory_iterator(qel()), fs::directory_iterator()), 1);  // nothing left beside it
    }
    // Nothing was saved: the next command asks again. A missing suite folder is the same.
    fs::remove_all(qel());
    qel_test::UiCapture ui({"IDYES", "IDOK", "IDNO"});
    save_gaiji(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "box|端末|外字の保存をしますか|0x3|IDYES");
    EXPECT_NE(lines[1].find("外字ファイルを保存できませんでした"), std::string::npos);
}

// A pattern file that is there but cannot be read (1 MiB and one byte, its bound) is not
// rebuilt without its patterns: the save says why, and the file stays as it was.
TEST_F(GaijiTest, AnUnreadableFileIsNeverRebuilt) {
    fs::create_directories(qel());
    const fs::path pat = qel() / "gaiji.pat";
    ASSERT_TRUE(qel_test::lay_odd(pat, qel_test::Odd::oversized, (1ull << 20) + 1));
    const std::string before = qel_test::stand_of(pat);
    qel_test::UiCapture ui({"IDYES", "IDOK", "IDNO"});
    save_gaiji(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("box|端末|外字ファイルを保存できませんでした\\nC:\\qel\\gaiji.pat\\n"
                             "ファイルを読み込みできないため、書き換えずにそのまま残しました。(223)", 0), 0u) << lines[1];
    EXPECT_EQ(qel_test::stand_of(pat), before);
}

// The other pattern file is a source of the save: one that is there but cannot be read
// (past its bound) is not left out of the drawing silently. Nothing is saved, the box
// names it, and both files stay as they were.
TEST_F(GaijiTest, AnUnreadableSourceFileSavesNothing) {
    const std::string old = gaiji_record(0x7760, 16, column_pattern(16, 7)) + "FFFF:";
    put("gaiji.pat", old);
    const fs::path other = qel() / "gaiji2.pat";
    ASSERT_TRUE(qel_test::lay_odd(other, qel_test::Odd::oversized, (1ull << 20) + 1));
    const std::string before = qel_test::stand_of(other);
    qel_test::UiCapture ui({"IDYES", "IDOK", "IDNO"});
    save_gaiji(k);
    auto lines = ui.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("box|端末|外字ファイルを保存できませんでした\\nC:\\qel\\gaiji.pat\\n"
                             "C:\\qel\\gaiji2.pat を読み込みできないため、書き換えずにそのまま残しました。(223)", 0), 0u)
        << lines[1];
    EXPECT_EQ(file("gaiji.pat"), old);
    EXPECT_EQ(qel_test::stand_of(other), before);
}

TEST_F(GaijiTest, FailureToWriteKeepsTheOldFile) {
    const std::string old = gaiji_record(0x7621, 64, pattern64()) + "FFFF:";
    put("gaiji2.pat", old);
    // Writes beyond 4000 bytes fail (EFBIG) while the limit holds. SIGXFSZ stays as the
    // window layer's start-up left it, as in the frame: ignored, or this write ends the test.
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> lines;
    {
        qel_test::UiCapture ui({"IDNO", "IDYES", "IDOK"});
        save_gaiji(k);
        lines = ui.lines();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("外字ファイルを保存できませんでした\\nC:\\qel\\gaiji2.pat"), std::string::npos) << lines[2];
    EXPECT_EQ(file("gaiji2.pat"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(qel()), fs::directory_iterator()), 1);
}
