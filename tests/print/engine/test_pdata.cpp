// The print data reader: records, end record, text area, JIS conversion and every bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "print/engine/pdata.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

using namespace quill;

namespace {

std::string bytes_of(std::string_view v) { return std::string(v); }

class PdatTest : public ::testing::Test {
protected:
    std::unique_ptr<PdatFile> f = std::make_unique<PdatFile>();
};

TEST_F(PdatTest, RecordsDecodeLittleEndianFields) {
    PdatBuilder b;
    b.line(7, 0x0102, 0x0304, 0xFFFF, 2, 0xF0F0)
        .paint(3, 10, 20, 5, 1, 50)
        .string(9, 160, 320, 2, 1, 12, 24, -3, 0x01020304)
        .paper(1, 140, 130, 4)
        .pallet(49, 255, 128, 1)
        .image(4, 1, 2, 300, 0, 77)
        .end();
    f->Load(b.bytes());
    ASSERT_TRUE(f->has_end());
    EXPECT_EQ(f->strcnt(), 6);
    EXPECT_EQ(f->visit_count(), 6u);

    auto l = f->Line(0);
    EXPECT_EQ(l.colour, 7);
    EXPECT_EQ(l.x0, 0x0102);
    EXPECT_EQ(l.y0, 0x0304);
    EXPECT_EQ(l.x1, 0xFFFF);
    EXPECT_EQ(l.pattern, 0xF0F0);
    auto p = f->Paint(1);
    EXPECT_EQ(p.pattern, 50);
    EXPECT_EQ(p.x1, 5);
    auto s = f->String(2);
    EXPECT_EQ(s.font_class, 2);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.pitch, -3);
    EXPECT_EQ(s.text, 0x01020304u);
    EXPECT_FALSE(s.double_byte());
    auto ps = f->PaperSet(3);
    EXPECT_EQ(ps.orientation, 1);
    EXPECT_EQ(ps.paper, 140);
    EXPECT_EQ(ps.data_size, 130);
    EXPECT_EQ(ps.copies, 4);
    auto pl = f->Pallet(4);
    EXPECT_EQ(pl.index, 49);
    EXPECT_EQ(pl.red, 255);
    EXPECT_EQ(pl.blue, 1);
    auto im = f->Image(5);
    EXPECT_EQ(im.kind, 4);
    EXPECT_EQ(im.width, 300);
    EXPECT_EQ(im.height, 0);
    EXPECT_EQ(im.path, 77u);
}

TEST_F(PdatTest, FirstEndRecordCountsAndTextAreaFollowsIt) {
    PdatBuilder b;
    b.line(0, 1, 1, 2, 2, 0xFFFF).end().end();  // the second end lies in the text area
    f->Load(b.bytes() + std::string("AB\0", 3));
    EXPECT_EQ(f->strcnt(), 1);
    EXPECT_EQ(f->text_start(), 32u);
    // Offset 0 reads the 16 bytes of the second end record: first byte 0xFF, then NUL.
    EXPECT_EQ(bytes_of(f->GetDataText(0, 0)), "\xFF");
    EXPECT_EQ(bytes_of(f->GetDataText(16, 0)), "AB");
}

TEST_F(PdatTest, FileStartingWithEndRecordDrawsNothing) {
    PdatBuilder b;
    b.end();
    f->Load(b.bytes());
    EXPECT_TRUE(f->has_end());
    EXPECT_EQ(f->strcnt(), 0);
    EXPECT_EQ(f->visit_count(), 0u);
}

TEST_F(PdatTest, WithoutEndRecordEveryRecordIsVisitedAndTextsStartAtRecordOne) {
    PdatBuilder b;
    b.line(0, 1, 1, 2, 2, 0xFFFF);
    f->Load(b.bytes() + std::string("XYZ\0", 4));
    EXPECT_FALSE(f->has_end());
    EXPECT_EQ(f->strcnt(), 0);
    EXPECT_EQ(f->visit_count(), PdatFile::max_records);
    EXPECT_EQ(bytes_of(f->GetDataText(0, 0)), "XYZ");
}

TEST_F(PdatTest, FileLongerThanTheTableIsCut) {
    std::string big(PdatFile::table_bytes + 100, '\x01');
    EXPECT_EQ(f->Load(big), PdatFile::table_bytes);
    EXPECT_FALSE(f->has_end());
    EXPECT_EQ(f->opcode(PdatFile::max_records - 1), 1);
    // A load after it starts from a cleared table.
    PdatBuilder b;
    b.end();
    f->Load(b.bytes());
    EXPECT_EQ(f->opcode(1), 0);
    EXPECT_EQ(f->opcode(PdatFile::max_records - 1), 0);
}

TEST(PdatJis, PairsConvertToShiftJis) {
    struct Case {
        uint8_t b1, b2;
        uint16_t want;
    } cases[] = {
        {0x24, 0x22, 0x82A0}, {0x30, 0x21, 0x889F}, {0x76, 0x21, 0xEB9F}, {0x21, 0x21, 0x8140},
        {0x7E, 0x7E, 0xEFFC}, {0x20, 0x21, 0},      {0x21, 0x80, 0},      {0x7F, 0x7F, 0xF09F},
        {0x00, 0x00, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PdatFile::JisToSjis(c.b1, c.b2), c.want) << std::hex << int(c.b1) << " " << int(c.b2);
}

TEST_F(PdatTest, DoubleByteTexts) {
    struct Case {
        std::string jis, want;
    } cases[] = {
        {"\x24\x22\x24\x24", "\x82\xA0\x82\xA2"},
        {"\x76\x21", "\xF7\x9F"},                // row 86 into the user-defined area
        {"\x77\x7E", "\xF8\x9E"},                // row 87
        {"\x24\x22\x20\x21\x24\x24", "\x82\xA0"},  // the pair with 0x20 ends the text
        {"\x76", ""},                            // a single byte yields nothing
        {"\x24\x22\x24", "\x82\xA0"},            // odd length ends before the last byte
    };
    for (const auto& c : cases) {
        PdatBuilder b;
        b.end();
        uint32_t at = b.text(c.jis);
        f->Load(b.bytes());
        EXPECT_EQ(bytes_of(f->GetDataText(at, 1)), c.want);
    }
}

TEST_F(PdatTest, TextOffsetsOutsideTheTableGiveEmptyTexts) {
    PdatBuilder b;
    b.end();
    b.text("abc");
    f->Load(b.bytes());
    const uint32_t room = uint32_t(PdatFile::table_bytes - f->text_start());
    for (uint32_t off : {room, room + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(f->GetDataText(off, 0).size(), 0u) << off;
        EXPECT_EQ(f->GetDataText(off, 1).size(), 0u) << off;
    }
    // The last byte of the table is still a text (zero here: empty).
    EXPECT_EQ(f->GetDataText(room - 1, 0).size(), 0u);
}

TEST_F(PdatTest, TextWithoutNulEndsAtTheTableEnd) {
    // The whole table is text bytes after an end record at index 0: no NUL anywhere.
    std::string data(PdatFile::table_bytes, 'k');
    data[0] = '\xFF';
    f->Load(data);
    ASSERT_EQ(f->strcnt(), 0);
    // Near the end: the text runs to the last byte of the table and stops there.
    const uint32_t room = uint32_t(PdatFile::table_bytes - 16);
    EXPECT_EQ(f->GetDataText(room - 5, 0), "kkkkk");
    // From the start: longer than the buffer, cut to the buffer less its NUL.
    EXPECT_EQ(f->GetDataText(0, 0).size(), PdatFile::text_buffer - 1);
}

TEST_F(PdatTest, DoubleByteTextWithoutNulIsBounded) {
    std::string data(PdatFile::table_bytes, '\x24');
    data[0] = '\xFF';
    f->Load(data);
    auto t = f->GetDataText(0, 1);
    EXPECT_EQ(t.size(), PdatFile::text_buffer - 2);  // whole pairs within the buffer
    EXPECT_EQ(uint8_t(t[0]), 0x82);
    EXPECT_EQ(uint8_t(t[1]), 0xA2);  // 0x2424
    const uint32_t room = uint32_t(PdatFile::table_bytes - 16);
    EXPECT_EQ(f->GetDataText(room - 3, 1).size(), 2u);  // the odd last byte is dropped
}

TEST_F(PdatTest, StringTextsAndPicturePathsAreBounded) {
    PdatBuilder b;
    b.end();
    const std::string long_text(PdatFile::max_item_text + 50, 'a');
    const uint32_t t_long = b.text(long_text);
    // 9998 single bytes then a double-byte character: the cut must not split it.
    const std::string split = std::string(PdatFile::max_item_text - 1, 'b') + "\x82\xA0" + "cc";
    const uint32_t t_split = b.text(split);
    const uint32_t p_ok = b.text("C:\\img\\\x95\\\\a.jpg");  // a trail byte 0x5C inside
    const uint32_t p_long = b.text(std::string(PdatFile::max_item_text + 1, 'p'));
    f->Load(b.bytes());

    StringRecord s;
    s.kind = 1;
    s.text = t_long;
    EXPECT_EQ(f->StringText(s).size(), PdatFile::max_item_text);
    s.text = t_split;
    EXPECT_TRUE(f->StringText(s) == std::string(PdatFile::max_item_text - 1, 'b'));
    s.kind = 3;  // double-byte: "aa" pairs convert; the cut keeps whole characters
    s.text = t_long;
    EXPECT_EQ(f->StringText(s).size(), PdatFile::max_item_text - 1);

    ImageRecord im;
    im.path = p_ok;
    EXPECT_EQ(f->ImagePath(im), "C:\\img\\\x95\\\\a.jpg");
    im.path = p_long;
    EXPECT_EQ(f->ImagePath(im), "");  // refused, not cut
    im.path = 0xFFFFFFF0u;
    EXPECT_EQ(f->ImagePath(im), "");
}

TEST(PdatBounds, PatternAndPictureKinds) {
    EXPECT_EQ(PdatFile::BoundedPattern(0, false), 0);
    EXPECT_EQ(PdatFile::BoundedPattern(50, false), 50);
    EXPECT_EQ(PdatFile::BoundedPattern(51, false), std::nullopt);
    EXPECT_EQ(PdatFile::BoundedPattern(255, false), std::nullopt);
    EXPECT_EQ(PdatFile::BoundedPattern(30, true), 30);
    EXPECT_EQ(PdatFile::BoundedPattern(31, true), std::nullopt);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(PdatFile::KnownImageKind(uint8_t(k)), k >= 1 && k <= 4) << k;
}

TEST_F(PdatTest, LoadFileReadsAndReportsMissingFiles) {
    EXPECT_FALSE(f->LoadFile("/nonexistent/qel/p001.pdat"));
    EXPECT_EQ(f->loaded_bytes(), 0u);
}

TEST_F(PdatTest, LoadFileReadsOnlyRegularFiles) {
    // A FIFO without a writer would block the read for good, a device would fill the table
    // with its endless bytes: both are refused unread, like a folder. A regular file (also
    // through a link) is read.
    qel_test::TempDir dir;
    PdatBuilder b;
    b.line(1, 1, 2, 3, 4, 0xFFFF).end();
    const auto regular = dir.path() / "p.pdat";
    std::ofstream(regular, std::ios::binary) << b.bytes();
    std::filesystem::create_symlink(regular, dir.path() / "link.pdat");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.pdat").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.pdat");
    const bool device = ::mknod((dir.path() / "zero.pdat").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    if (!device) std::fprintf(stderr, "note: no device node (%s): its row is left out\n", std::strerror(errno));
    struct {
        const char* name;
        bool loads;
    } cases[] = {{"p.pdat", true}, {"link.pdat", true}, {"fifo.pdat", false}, {"folder.pdat", false}, {"zero.pdat", false}};
    for (const auto& c : cases) {
        if (!device && std::string_view(c.name) == "zero.pdat") continue;
        f->Load(std::string(64, '\x01'));  // what an earlier file left
        EXPECT_EQ(f->LoadFile((dir.path() / c.name).string()), c.loads) << c.name;
        EXPECT_EQ(f->loaded_bytes(), c.loads ? b.bytes().size() : 0u) << c.name;
        EXPECT_EQ(f->has_end(), c.loads) << c.name;
        EXPECT_EQ(f->opcode(0), c.loads ? 1 : 0) << c.name;
    }
}

}  // namespace
