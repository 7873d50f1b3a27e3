// The Qt-free core: formatting.
#include <gtest/gtest.h>

#include <string>

#include "common/core/strfmt.h"
#include "plat/base/text/text.h"

namespace {

TEST(CoreFormat, FormatsLikePrintf) {
    EXPECT_EQ(common::fmt("%s=%d|%5.2f|%-3s|", "n", -12, 3.14159, "x"), "n=-12| 3.14|x  |");
    EXPECT_EQ(common::fmt("%%"), "%");
    EXPECT_EQ(common::fmt("plain"), "plain");
    // Longer than any fixed buffer: nothing is cut.
    std::string big(5000, 'q');
    EXPECT_EQ(common::fmt("<%s>", big.c_str()), "<" + big + ">");
    // CP932 bytes in arguments pass through untouched.
    const std::string kanji = plat::text::sj("売上");
    EXPECT_EQ(common::fmt("[%s]", kanji.c_str()), "[" + kanji + "]");
}

TEST(CoreFormat, Utf8FormatComesOutAsCp932) {
    EXPECT_EQ(common::fmt_sj("番号=%d", 7), plat::text::sj("番号=7"));
    // ソ is 0x83 0x5C in CP932: its trail byte is no part of a conversion.
    EXPECT_EQ(common::fmt_sj("ソ%s", "a"), plat::text::sj("ソa"));
}

TEST(CoreFormat, LongOutputIsWhole) {
    // Lengths around the fixed buffers the programs' own formatters once had (512, 1024,
    // 2048 and 3000 bytes) and far beyond: every byte comes back, the last one included.
    const std::string head = plat::text::sj("【表】");
    for (size_t n : {510u, 511u, 512u, 1023u, 1024u, 2047u, 2048u, 2999u, 3000u, 3001u, 70000u}) {
        SCOPED_TRACE(n);
        std::string arg(n, 'x');
        arg.back() = 'z';
        const std::string got = common::fmt_sj("【表】%s|%d", arg.c_str(), 42);
        EXPECT_EQ(got.size(), head.size() + n + 3);
        EXPECT_EQ(got, head + arg + "|42");
        EXPECT_EQ(common::fmt("%s%c", arg.c_str(), '!'), arg + "!");
    }
}

}  // namespace
