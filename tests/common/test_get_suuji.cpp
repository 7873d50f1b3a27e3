#include "common/get_suuji.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct SuujiCase {
    std::string text;
    int32_t value;
    std::size_t stop;  // offset of the byte the cursor is left on
    bool digit;        // a digit was read (suuji_begins_with_digit)
};

const SuujiCase kCases[] = {
    {"  1,234;5", 1234, 7, true},
    {",,7x", 7, 3, true},
    {" ,5", 5, 3, true},
    {"-5", 0, 0, false},
    {"", 0, 0, false},
    {"   ", 0, 3, false},
    {"  ;", 0, 2, false},
    {"\t12", 0, 0, false},          // tabs are not skipped
    {", 12", 0, 1, false},          // nor blanks after a comma
    {",,", 0, 2, false},
    {"12 34", 12, 2, true},         // a blank inside ends the number
    {"007", 7, 3, true},
    {"0", 0, 1, true},
    {"12,", 12, 3, true},           // a trailing comma is taken too
    {"1,,2,3", 123, 6, true},
    {"2147483647", 2147483647, 10, true},
    {"2147483648", INT32_MIN, 10, true},       // wraps around in 32 bits
    {"4294967297", 1, 10, true},
    {"99999999999", static_cast<int32_t>(99999999999LL & 0xFFFFFFFFLL), 11, true},
    {std::string("12\0" "34", 5), 12, 2, true},  // NUL ends the number
    {std::string(" \0" "34", 4), 0, 1, false},
};

TEST(GetSuuji, PointerCursorTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        const char* start = c.text.c_str();
        const char* p = start;
        EXPECT_EQ(common::get_suuji(&p), c.value);
        EXPECT_EQ(static_cast<std::size_t>(p - start), c.stop);
    }
}

TEST(GetSuuji, MutableCursorMovesLikeConstOne) {
    char text[] = "  42,1;x";
    char* p = text;
    EXPECT_EQ(common::get_suuji(&p), 421);
    EXPECT_EQ(*p, ';');
}

TEST(GetSuuji, BoundedTextStopsAtItsEnd) {
    for (const auto& c : kCases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        std::size_t pos = 0;
        EXPECT_EQ(common::get_suuji(std::string_view(c.text), pos), c.value);
        EXPECT_EQ(pos, c.stop);
    }
    // A block without a terminator: the number ends with the block, nothing beyond is read.
    const char block[] = {'1', '2', '3', '4'};
    std::size_t pos = 0;
    EXPECT_EQ(common::get_suuji(std::string_view(block, 2), pos), 12);
    EXPECT_EQ(pos, 2u);
    // Reading on from a position: "10;20" read twice.
    std::string_view two = "10;20";
    pos = 0;
    EXPECT_EQ(common::get_suuji(two, pos), 10);
    ++pos;
    EXPECT_EQ(common::get_suuji(two, pos), 20);
    EXPECT_EQ(pos, two.size());
}

// The wide reading takes the same bytes and stops at the same place, with the value the
// digits say: never wrapped, held at INT64_MAX past it.
TEST(GetSuuji, WideValueIsNotWrapped) {
    struct Wide {
        std::string text;
        int64_t value;
        std::size_t stop;
    } const cases[] = {
        {"  1,234;5", 1234, 7},
        {"-5", 0, 0},
        {"2147483647", 2147483647LL, 10},
        {"2147483648 C:\\a", 2147483648LL, 10},
        {"4294967295", 4294967295LL, 10},
        {"4,294,967,301", 4294967301LL, 13},
        {"9223372036854775807", INT64_MAX, 19},
        {"9223372036854775808", INT64_MAX, 19},
        {"99999999999999999999999999999999x", INT64_MAX, 32},
    };
    for (const Wide& c : cases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        const char* start = c.text.c_str();
        const char* p = start;
        EXPECT_EQ(common::get_suuji_wide(&p), c.value);
        EXPECT_EQ(static_cast<std::size_t>(p - start), c.stop);
    }
    // Within 32 bits both readings agree.
    for (const auto& c : kCases) {
        const char* p = c.text.c_str();
        const int64_t wide = common::get_suuji_wide(&p);
        if (wide <= INT32_MAX) {
            EXPECT_EQ(wide, c.value) << c.text;
        }
    }
}

// The digit-first question answers what the reading did, case by case of the table: a
// digit was read exactly when it says so, and then the text read holds a digit.
TEST(GetSuujiDigitFirst, AgreesWithTheReadingOverTheTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        EXPECT_EQ(common::suuji_begins_with_digit(c.text.c_str()), c.digit);
        const char* p = c.text.c_str();
        common::get_suuji(&p);
        const std::string_view read(c.text.c_str(), static_cast<std::size_t>(p - c.text.c_str()));
        EXPECT_EQ(read.find_first_of("0123456789") != std::string_view::npos, c.digit);
    }
}

// A field whose first digit get_suuji reads (after its blanks and any commas before the
// digit), and fields it reads no number from whatever follows: a sign, a tab, blanks and a
// tab, a blank or a sign after a comma, commas alone, nothing. Each answer agrees with
// where get_suuji leaves its cursor: past a digit or not.
TEST(GetSuujiDigitFirst, ADigitAfterTheBlanksAndCommas) {
    const char* digit_first[] = {"64 x", "  64", "0", " 0,1", ",64", ",,7x", " ,5", "  ,,0"};
    const char* no_digit[] = {"+64", "-64", "\t64", " \t64", ", 64", ",+64", ",\t64", ",", " ,, ", "", "  ", "x1"};
    for (const char* t : digit_first) {
        EXPECT_TRUE(common::suuji_begins_with_digit(t)) << t;
        const char* p = t;
        common::get_suuji(&p);
        EXPECT_NE(std::string_view(t, p - t).find_first_of("0123456789"), std::string_view::npos) << t;
    }
    for (const char* t : no_digit) {
        EXPECT_FALSE(common::suuji_begins_with_digit(t)) << t;
        const char* p = t;
        EXPECT_EQ(common::get_suuji(&p), 0) << t;
        EXPECT_EQ(std::string_view(t, p - t).find_first_of("0123456789"), std::string_view::npos) << t;
    }
}

}  // namespace

