#include "common/host_menu.h"

#include "plat/base/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using common::HostMenu;
using plat::text::sj;

std::string text_of(const common::HostMenuRecord& r) {
    return std::string(r.text, strnlen(r.text, sizeof r.text));
}

TEST(HostMenuTable, LayoutIsThe208ByteRecord) {
    EXPECT_EQ(offsetof(common::HostMenuRecord, id), 0u);
    EXPECT_EQ(offsetof(common::HostMenuRecord, flags), 4u);
    EXPECT_EQ(offsetof(common::HostMenuRecord, text), 8u);
    HostMenu m;
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.records.size(), 1000u);
}

TEST(HostMenuTable, FiftyTwoAddsLeaveFifty) {
    HostMenu m;
    common::ClearHostMenu(m);
    for (int i = 1; i <= 52; ++i) common::AddHostMenu(m, "item" + std::to_string(i), 100 + i, 0);
    EXPECT_EQ(m.count, 50);
    EXPECT_EQ(m.records[49].id, 150);
    EXPECT_EQ(text_of(m.records[49]), "item50");
    // Records beyond the 50th stay untouched.
    EXPECT_EQ(m.records[50].id, 0);
    EXPECT_EQ(text_of(m.records[50]), "");
    // A separator beyond the limit is ignored as well.
    common::AddHostMenu(m, "", 0, 1);
    EXPECT_EQ(m.count, 50);
    EXPECT_EQ(m.records[50].flags, 0u);
}

TEST(HostMenuTable, KindsAndSeparators) {
    HostMenu m;
    common::AddHostMenu(m, "open", 7, 0);
    common::AddHostMenu(m, "text that a separator ignores", 99, 1);
    common::AddHostMenu(m, "bad kind", 8, 2);
    common::AddHostMenu(m, "negative kind", 9, -1);
    common::AddHostMenu(m, "close", 10, 0);
    ASSERT_EQ(m.count, 3);
    EXPECT_EQ(m.records[0].id, 7);
    EXPECT_EQ(m.records[0].flags, common::kHostMenuString);
    EXPECT_EQ(text_of(m.records[0]), "open");
    EXPECT_EQ(m.records[1].id, 0);
    EXPECT_EQ(m.records[1].flags, 0x800u);
    EXPECT_EQ(text_of(m.records[1]), "");
    EXPECT_EQ(m.records[2].id, 10);
    EXPECT_EQ(text_of(m.records[2]), "close");
}

TEST(HostMenuTable, ClearZeroesEveryRecord) {
    HostMenu m;
    for (int i = 0; i < 50; ++i) common::AddHostMenu(m, std::string(150, 'x'), i + 1, i % 2);
    common::ClearHostMenu(m);
    EXPECT_EQ(m.count, 0);
    for (const auto& r : m.records) {
        ASSERT_EQ(r.id, 0);
        ASSERT_EQ(r.flags, 0u);
        for (char c : r.text) ASSERT_EQ(c, '\0');
    }
    // The table fills again from its first record.
    common::AddHostMenu(m, "again", 5, 0);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(text_of(m.records[0]), "again");
}

TEST(HostMenuTable, LongTextsAreCutAt199BytesOnACharacterBoundary) {
    const std::string kanji = sj("あ");  // two bytes
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(199, 'a'), std::string(199, 'a')},
        {std::string(200, 'a'), std::string(199, 'a')},
        {std::string(500, 'b'), std::string(199, 'b')},
        // 198 single bytes then a double-byte character: its lead byte would be the 199th
        // byte and its trail byte the 200th, so the character is left out whole.
        {std::string(198, 'c') + kanji, std::string(198, 'c')},
        // 197 single bytes then a double-byte character fits exactly.
        {std::string(197, 'd') + kanji + "e", std::string(197, 'd') + kanji},
        // A kanji whose trail byte is 0x5C at the boundary.
        {std::string(198, 'f') + sj("ソ"), std::string(198, 'f')},
        // Only the text up to its NUL counts.
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        HostMenu m;
        common::AddHostMenu(m, c.text, 1, 0);
        ASSERT_EQ(m.count, 1);
        EXPECT_EQ(text_of(m.records[0]), c.stored);
        EXPECT_EQ(m.records[0].text[199], '\0');
    }
}

}  // namespace
