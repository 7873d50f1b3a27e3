// The start-up record: exact byte layout, the zoom fields, the reader's bounds, and the
// frame's record written into its file.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame/kvt.h"
#include "frame/tmpbuf.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "test_children_util.h"

using namespace kvt;

namespace {

// Reads four bytes at off as a little-endian unsigned value, so bytes 78 56 34 12 give 0x12345678.
// The top byte is cast before its shift because a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
uint32_t u32(const common::TmpbufBytes& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
// Reads two little-endian bytes as a signed 16-bit value, so bytes F9 FF give -7.
int16_t i16(const common::TmpbufBytes& b, size_t off) {
    return static_cast<int16_t>(b[off] | (b[off + 1] << 8));
}

// Gives every field a distinct non-zero value so the layout test can find each one at its offset
// and tell it apart from zero fill.
common::Tmpbuf sample() {
    common::Tmpbuf r;
    // Entry i holds (i+1) * 0x00010203, so entry 0 is 0x00010203 and entry 1 is 0x00020406; no two
    // entries are equal.
    for (size_t i = 0; i < 24; ++i) r.wcolor[i] = 0x00010203u * static_cast<uint32_t>(i + 1);
    r.up_down_invf = 5;
    r.fep_auto_disf = 1;
    r.f_hwnd = 0x12345678;
    r.char_size = 24;
    // A negative edition checks that the signed field comes out as 0xFFFFFFFF at offset 112.
    r.edition = -1;
    r.shoki = {3, 4};
    r.bai = {3, 4, 3, 5, 1, 2};
    r.winpr_f = 1;
    r.font1 = plat::text::sj("標準明朝");
    r.font2 = plat::text::sj("標準ゴシック");
    r.fepposition = {2, -7, 9};
    r.graphic_save_dir = "C:\\TEMP\\kv21A.TMP";
    return r;
}

// Each field is checked and its bytes are marked in used; any byte left unmarked must then be
// zero, so stray data or uninitialised padding written by the encoder fails the test.
TEST(TmpbufLayout, EveryFieldAtItsOffsetAndTheRestZero) {
    common::Tmpbuf r = sample();
    common::TmpbufBytes b = common::encode_tmpbuf(r);
    ASSERT_EQ(b.size(), 456u);
    std::array<bool, 456> used{};
    auto mark = [&](size_t off, size_t n) {
        for (size_t i = off; i < off + n; ++i) used[i] = true;
    };
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(u32(b, 4 * i), r.wcolor[i]) << i;
    mark(0, 96);
    // Offset 352 expects 40 although sample() never sets max_graphic_file, so that value comes
    // from the Tmpbuf default or from the encoder itself.
    struct { size_t off; uint32_t want; } ints[] = {
        {96, 5}, {100, 1}, {104, 0x12345678}, {108, 24}, {112, 0xFFFFFFFFu}, {132, 1},
        {340, 2}, {344, static_cast<uint32_t>(-7)}, {348, 9}, {352, 40}};
    for (auto& c : ints) {
        EXPECT_EQ(u32(b, c.off), c.want) << "offset " << c.off;
        mark(c.off, 4);
    }
    // shoki takes bytes 116 to 119 and the six bai values take 120 to 131, so the single mark(116,
    // 16) covers both.
    EXPECT_EQ(i16(b, 116), 3);
    EXPECT_EQ(i16(b, 118), 4);
    int16_t bai[] = {3, 4, 3, 5, 1, 2};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(i16(b, 120 + 2 * i), bai[i]);
    mark(116, 16);
    // Only the text bytes are marked, so each terminating NUL and the rest of every text field
    // must be zero.
    struct { size_t off; std::string text; } texts[] = {
        {140, r.font1}, {240, r.font2}, {356, r.graphic_save_dir}};
    for (auto& t : texts) {
        EXPECT_EQ(std::memcmp(b.data() + t.off, t.text.data(), t.text.size()), 0) << t.off;
        mark(t.off, t.text.size());
    }
    for (size_t i = 0; i < 456; ++i) {
        if (!used[i]) {
            EXPECT_EQ(b[i], 0) << "byte " << i << " no field fills";
        }
    }
}

// The last check re-encodes the decoded record and compares it with the first encoding byte for
// byte, so the reader must keep every field the writer sets.
TEST(TmpbufLayout, ReaderGivesBackWhatWasWritten) {
    common::Tmpbuf r = sample();
    common::TmpbufBytes b = common::encode_tmpbuf(r);
    common::Tmpbuf back;
    ASSERT_TRUE(common::decode_tmpbuf(b.data(), b.size(), &back));
    EXPECT_EQ(back.wcolor, r.wcolor);
    EXPECT_EQ(back.f_hwnd, r.f_hwnd);
    EXPECT_EQ(back.edition, -1);
    EXPECT_EQ(back.shoki, r.shoki);
    EXPECT_EQ(back.bai, r.bai);
    EXPECT_EQ(back.font1, r.font1);
    EXPECT_EQ(back.font2, r.font2);
    EXPECT_EQ(back.fepposition, r.fepposition);
    EXPECT_EQ(back.max_graphic_file, 40);
    EXPECT_EQ(back.graphic_save_dir, r.graphic_save_dir);
    EXPECT_EQ(common::encode_tmpbuf(back), b);
}

// The buffer is zero-filled, so only the length and the null pointer can make the reader fail
// here.
TEST(TmpbufLayout, ReaderIsBounded) {
    common::TmpbufBytes b{};
    common::Tmpbuf out;
    out.char_size = 77;
    // 455 is one byte short of a record. The reader must refuse it before writing anything, which
    // the untouched char_size of 77 shows.
    EXPECT_FALSE(common::decode_tmpbuf(b.data(), 455, &out));
    EXPECT_EQ(out.char_size, 77) << "a short record leaves the result alone";
    EXPECT_FALSE(common::decode_tmpbuf(nullptr, 456, &out));
    // Text fields without a NUL end at their field; nothing reads into the next field.
    std::memset(b.data() + 140, 'A', 100);
    std::memset(b.data() + 240, 'B', 100);
    std::memset(b.data() + 356, 'C', 100);
    // The text fields are 100 bytes each (140 to 239, 240 to 339 and 356 to 455). A field filled
    // with no NUL decodes to exactly 100 characters, and font2 stops at 339, before fepposition
    // begins at 340.
    ASSERT_TRUE(common::decode_tmpbuf(b.data(), b.size(), &out));
    EXPECT_EQ(out.font1, std::string(100, 'A'));
    EXPECT_EQ(out.font2, std::string(100, 'B'));
    EXPECT_EQ(out.graphic_save_dir, std::string(100, 'C'));
}

// The encoder keeps at most 99 text bytes plus a NUL. Here 98 + 2 = 100 bytes, so the whole
// two-byte character is dropped rather than half of it. What remains is 98 'x' with the NUL at
// byte 239.
TEST(TmpbufLayout, LongFontNamesAreCutOnACharacterBoundaryWithTheirNul) {
    common::Tmpbuf r;
    // 98 single bytes and then a double-byte character: it does not fit into 99 bytes.
    r.font1 = std::string(98, 'x') + plat::text::sj("明");
    common::TmpbufBytes b = common::encode_tmpbuf(r);
    common::Tmpbuf back;
    ASSERT_TRUE(common::decode_tmpbuf(b.data(), b.size(), &back));
    EXPECT_EQ(back.font1, std::string(98, 'x'));
    EXPECT_EQ(b[140 + 99], 0);
}

// The graphics folder names a file: a cut would name another one, so a name that does not
// fit whole into its 99 bytes leaves the field empty.
TEST(TmpbufLayout, TheGraphicsFolderIsWrittenWholeOrNotAtAll) {
    // Each case pairs the name that is written with the name the reader must return.
    struct Case {
        std::string name;
        std::string back;
    };
    // 97 + 1 + 2 = 100 bytes, one more than the field can hold, and a 99-byte cut would fall
    // inside the two-byte character.
    const std::string japanese = std::string(97, 'g') + "\\" + plat::text::sj("明");  // the cut splits 明
    // The cases run as follows: 99 bytes fit exactly, with the NUL at 455. 100 and 300 bytes are
    // refused. 96 + 1 + 2 = 99 bytes ending in a two-byte character fit. A name with an embedded
    // NUL is refused even though it is short.
    const Case cases[] = {
        {std::string(99, 'p'), std::string(99, 'p')},
        {std::string(100, 'p'), ""},
        {std::string(300, 'p'), ""},
        {std::string(96, 'g') + "\\" + plat::text::sj("明"), std::string(96, 'g') + "\\" + plat::text::sj("明")},
        {japanese, ""},
        {std::string("C:\\TEMP\0x", 10), ""},  // a NUL would end the name early
    };
    for (const Case& c : cases) {
        common::Tmpbuf r;
        r.graphic_save_dir = c.name;
        const common::TmpbufBytes b = common::encode_tmpbuf(r);
        common::Tmpbuf back;
        ASSERT_TRUE(common::decode_tmpbuf(b.data(), b.size(), &back));
        EXPECT_EQ(back.graphic_save_dir, c.back) << c.name.size();
        // Every byte from the end of the returned name through 455 must be zero. For a refused
        // name that is the whole field from 356.
        for (std::size_t i = 356 + c.back.size(); i < 456; ++i) ASSERT_EQ(b[i], 0) << c.name.size() << " at " << i;
    }
}

// Holds three numerator/denominator pairs as input, then the six bai values and the two shoki
// values the zoom fields must come out as.
struct ZoomCase {
    const char* name;
    std::array<std::pair<int, int>, 3> table;
    std::array<int16_t, 6> bai;
    std::array<int16_t, 2> shoki;
};

TEST(TmpbufZoom, SortedDeduplicatedAndDefaulted) {
    // The expected results show these rules. The table is ordered largest value first. A second
    // entry with the same value keeps its slot but becomes 0,0 (3/4, 3/4, 1/2 gives 3,4,0,0,1,2).
    // Equality is by value, so 2/4 matches 1/2. shoki is the first input entry when that entry is
    // usable, and 1/1 when it is empty or has a zero denominator.
    const ZoomCase cases[] = {
        {"defaults", {{{3, 4}, {3, 5}, {1, 2}}}, {3, 4, 3, 5, 1, 2}, {3, 4}},
        {"unsorted", {{{1, 2}, {3, 4}, {3, 5}}}, {3, 4, 3, 5, 1, 2}, {1, 2}},
        {"duplicate stays in the middle", {{{3, 4}, {3, 4}, {1, 2}}}, {3, 4, 0, 0, 1, 2}, {3, 4}},
        {"three equal", {{{2, 3}, {2, 3}, {2, 3}}}, {2, 3, 0, 0, 0, 0}, {2, 3}},
        {"all empty", {{{0, 0}, {0, 0}, {0, 0}}}, {1, 1, 0, 0, 0, 0}, {1, 1}},
        {"first empty", {{{0, 0}, {3, 5}, {1, 2}}}, {1, 1, 1, 2, 0, 0}, {1, 1}},
        {"zero denominator is empty", {{{3, 0}, {3, 5}, {1, 2}}}, {1, 1, 1, 2, 0, 0}, {1, 1}},
        {"equal value, other numbers", {{{1, 2}, {2, 4}, {3, 4}}}, {3, 4, 1, 2, 0, 0}, {1, 2}},
    };
    for (const ZoomCase& c : cases) {
        std::array<common::BaiRatio, 3> t{};
        // The third member is left at 0.0, so these results must come from the numerators and
        // denominators alone.
        for (int i = 0; i < 3; ++i) t[i] = {c.table[i].first, c.table[i].second, 0.0};
        std::array<int16_t, 2> shoki{};
        std::array<int16_t, 6> bai{};
        common::make_zoom_fields(t, &shoki, &bai);
        EXPECT_EQ(bai, c.bai) << c.name;
        EXPECT_EQ(shoki, c.shoki) << c.name;
    }
}

// The comparator returns -1 when its first argument has the larger value, so a sort using it puts
// the largest ratio first.
TEST(TmpbufZoom, CompareOrdersLargestFirst) {
    common::BaiRatio a{3, 4, 0.75}, b{1, 2, 0.5};
    EXPECT_EQ(common::bai_compare(a, b), -1);
    EXPECT_EQ(common::bai_compare(b, a), 1);
    EXPECT_EQ(common::bai_compare(a, a), 0);
}

// ---- the frame's record -------------------------------------------------------------------

class FrameRecord : public ::testing::Test {
protected:
    // Each WColor entry gets a distinct value, 0x00100000 + i. This makes the two-entry shift into
    // wcolor visible, and it means the fixture value at wcolor[10] (WColor[12], 0x0010000C)
    // differs from the white-background value.
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (size_t i = 0; i < k.set.WColor.size(); ++i) k.set.WColor[i] = 0x00100000u + static_cast<uint32_t>(i);
        k.opt.tmpbuf_file = "C:\\TEMP\\kvt1A2B.tmp";
        k.opt.tmp2_file = "C:\\TEMP\\kv21A2C.tmp";
        k.opt.hwnd = 4242;
        k.opt.edition = 111;
        // The record file C:\TEMP\kvt1A2B.tmp lives in this folder, so it must exist before
        // write_tmpbuf runs.
        std::filesystem::create_directories(drives.drive('C') / "TEMP");
    }
    qel_test::DriveTree drives;
    Kvt k;
};

TEST_F(FrameRecord, CarriesTheFrameSettings) {
    k.set.UP_DOWN_f = 4;
    k.set.FEPOMIT = 1;
    k.set.size = 20;
    k.set.fep_kind = 1;
    k.set.fep_v = 12;
    k.set.fep_h = -3;
    k.set.font1 = "FaceOne";
    k.set.font2 = "FaceTwo";
    k.set.bairitu = {{{1, 2, 0.5}, {3, 4, 0.75}, {3, 5, 0.6}}};
    // The second argument selects the white background; 0 keeps the configured colours.
    common::Tmpbuf r = make_tmpbuf(k, 0);
    // wcolor[i] comes from WColor[i + 2], so the first two frame colours are not part of the
    // record.
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(r.wcolor[i], k.set.WColor[i + 2]) << i;
    EXPECT_EQ(r.up_down_invf, 4);
    EXPECT_EQ(r.fep_auto_disf, 1);
    EXPECT_EQ(r.f_hwnd, 4242);
    EXPECT_EQ(r.char_size, 20);
    EXPECT_EQ(r.edition, 111);
    EXPECT_EQ(r.font1, "FaceOne");
    EXPECT_EQ(r.font2, "FaceTwo");
    // fepposition is built from fep_kind, fep_v and fep_h in that order.
    EXPECT_EQ(r.fepposition, (std::array<int32_t, 3>{1, 12, -3}));
    EXPECT_EQ(r.graphic_save_dir, "C:\\TEMP\\kv21A2C.tmp");
    // shoki is the first bairitu entry, 1/2. bai holds the three entries ordered largest first:
    // 3/4, 3/5, 1/2.
    EXPECT_EQ(r.shoki, (std::array<int16_t, 2>{1, 2}));
    EXPECT_EQ(r.bai, (std::array<int16_t, 6>{3, 4, 3, 5, 1, 2}));
    EXPECT_EQ(r.max_graphic_file, 40);
}

// A temporary file name longer than the record's field is left out of the record whole
// (the child then has no graphics file) and the frame's log says so.
TEST_F(FrameRecord, ALongGraphicsFileNameIsLeftOutWholeAndLogged) {
    // SysDrv and the qel folder give the frame log a place under C:\qel\kvtlog.
    k.opt.SysDrv = "C:";
    std::filesystem::create_directories(drives.drive('C') / "qel");
    // The prefix "C:\TEMP\" is 8 bytes, so 8 + 92 = 100 bytes, one more than the field's 99.
    k.opt.tmp2_file = "C:\\TEMP\\" + std::string(92, 'n');  // 100 bytes
    ASSERT_EQ(k.opt.tmp2_file.size(), 100u);
    // Refusing the name does not fail the write; the file is still a full 456-byte record, with
    // bytes 356 to 455 all zero.
    ASSERT_TRUE(write_tmpbuf(k, 0));
    const auto written = qel_test::read_file(drives.drive('C') / "TEMP" / "kvt1A2B.tmp");
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->size(), 456u);
    for (std::size_t i = 356; i < 456; ++i) ASSERT_EQ((*written)[i], '\0') << i;
    ASSERT_FALSE(k.flog.run_folder.empty());
    const auto log = qel_test::read_file(drives.drive('C') / "qel" / "kvtlog" / k.flog.run_folder / "netdown_1.txt");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("graphic_save_dir refused"), std::string::npos) << *log;
    EXPECT_NE(log->find("[" + k.opt.tmp2_file + "]"), std::string::npos) << *log;
}

// winpr_f is 1 only when an entry before the first empty one equals "winpr" ignoring case. Names
// that merely contain it, such as "winprx", do not count.
TEST_F(FrameRecord, WinprFlagFollowsTheHostListIgnoringCase) {
    struct { std::vector<std::string> hosts; int want; } cases[] = {
        {{"alpha", "beta"}, 0},
        {{"alpha", "WinPR"}, 1},
        {{"winpr"}, 1},
        {{"winprx", "xwinpr"}, 0},
        {{"alpha", "", "winpr"}, 0},  // the list ends at its first empty entry
    };
    for (auto& c : cases) {
        // Clearing every entry first keeps a longer list from an earlier case from leaking into a
        // shorter one.
        for (auto& h : k.set.host_name) h.clear();
        for (size_t i = 0; i < c.hosts.size(); ++i) k.set.host_name[i] = c.hosts[i];
        EXPECT_EQ(make_tmpbuf(k, 0).winpr_f, c.want) << c.hosts.back();
    }
}

// Flag 1 replaces wcolor[10] (bytes 40 to 43) with 0x00FFFFFF, stored little-endian as FF FF FF
// 00. Every other byte matches the normal record.
TEST_F(FrameRecord, WhiteBackgroundChangesOnlyTheFourBytesAtForty) {
    common::TmpbufBytes normal = common::encode_tmpbuf(make_tmpbuf(k, 0));
    common::TmpbufBytes white = common::encode_tmpbuf(make_tmpbuf(k, 1));
    for (size_t i = 0; i < 456; ++i) {
        if (i >= 40 && i < 44) continue;
        EXPECT_EQ(normal[i], white[i]) << i;
    }
    EXPECT_EQ(white[40], 0xFF);
    EXPECT_EQ(white[41], 0xFF);
    EXPECT_EQ(white[42], 0xFF);
    EXPECT_EQ(white[43], 0x00);
    // The normal record holds 0x0010000C here, from the fixture's WColor[12], so the bytes must
    // differ.
    EXPECT_NE(std::memcmp(normal.data() + 40, white.data() + 40, 4), 0);
}

// The record is written over the file's old content, so the size stays 456 and the second write's
// hwnd and white colour are read back.
TEST_F(FrameRecord, FileHoldsExactlyOneRecordWrittenOverInPlace) {
    const auto host = drives.drive('C') / "TEMP" / "kvt1A2B.tmp";
    write_tmpbuf(k, 0);
    ASSERT_EQ(std::filesystem::file_size(host), 456u);
    common::Tmpbuf back;
    ASSERT_TRUE(common::read_tmpbuf(k.opt.tmpbuf_file, &back));
    EXPECT_EQ(back.f_hwnd, 4242);

    // A second write with other values replaces the record in the same file.
    k.opt.hwnd = 77;
    write_tmpbuf(k, 1);
    ASSERT_EQ(std::filesystem::file_size(host), 456u);
    ASSERT_TRUE(common::read_tmpbuf(k.opt.tmpbuf_file, &back));
    EXPECT_EQ(back.f_hwnd, 77);
    EXPECT_EQ(back.wcolor[10], 0xFFFFFFu);
    auto bytes = qel_test::read_file(host);
    ASSERT_TRUE(bytes);
    common::TmpbufBytes want = common::encode_tmpbuf(make_tmpbuf(k, 1));
    // The file must match a fresh encoding of the same settings byte for byte.
    EXPECT_EQ(*bytes, std::string(want.begin(), want.end()));
}

TEST_F(FrameRecord, ShortFileIsRefusedByTheReader) {
    // 455 bytes is one short of a record, so the reader refuses it just as it refuses a missing
    // file.
    drives.write("C/TEMP/short.tmp", std::string(455, '\1'));
    common::Tmpbuf back;
    EXPECT_FALSE(common::read_tmpbuf("C:\\TEMP\\short.tmp", &back));
    EXPECT_FALSE(common::read_tmpbuf("C:\\TEMP\\missing.tmp", &back));
}

TEST_F(FrameRecord, UnopenableFileShowsWriteErrorAndGoesOn) {
    qel_test::TempDir logdir;
    const auto log = logdir.path() / "ui.log";
    // QEL_UI_LOG is set to the temporary log file, which is read back after the failed write.
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", log.string());
    fc_test::ensure_init();
    k.opt.hwnd = 0;
    k.opt.tmpbuf_file = "C:\\NOSUCHFOLDER\\kvt1.tmp";
    write_tmpbuf(k, 0);
    auto text = qel_test::read_file(log);
    ASSERT_TRUE(text);
    // One box: the file and the system's reason with its number.
    EXPECT_NE(text->find("box| |Write error\\nC:\\NOSUCHFOLDER\\kvt1.tmp\\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("(3)|0x1010|"), std::string::npos) << *text;  // path not found; system-modal, error icon
    // A single line in the UI log means one message box and nothing else was shown, and the write
    // returned without further prompts.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << *text;
}

}  // namespace
