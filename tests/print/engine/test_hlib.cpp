// Comma-separated lists, wide-string trimming and the version records.
#include <gtest/gtest.h>

#include <vector>

#include "print/engine/engine.h"

using namespace quill;

namespace {

// Runs the strict or lenient split and checks that it returns 0. Because EXPECT_EQ does not stop
// the test, the columns are returned and compared even after a nonzero result. A nonzero min pads
// the result with empty columns, as in {a, b} with min 3.
std::vector<std::u16string> split(std::u16string_view line, int min = 0, bool lenient = false) {
    TCsvComma2 c;
    EXPECT_EQ(lenient ? c.SplitLenient(line, min) : c.Split(line, min), 0);
    return c.columns();
}
using V = std::vector<std::u16string>;

// In strict mode a trailing comma or an empty quoted last column adds no column. A doubled quote
// inside quotes becomes one quote, text after a closing quote up to the comma is dropped, and a
// space before an opening quote is dropped.
TEST(CsvComma2, StrictSplit) {
    struct Case {
        std::u16string line;
        int min;
        V want;
    } cases[] = {
        {u"a,b,", 0, {u"a", u"b"}},
        {u"a,,b", 0, {u"a", u"", u"b"}},
        {u"", 0, {}},
        {u"a,b", 3, {u"a", u"b", u""}},
        {u"\"x,y\",z", 0, {u"x,y", u"z"}},
        {u"\"a\"\"b\"", 0, {u"a\"b"}},
        {u"\"ab\"cd,e", 0, {u"ab", u"e"}},
        {u" \"abc\"", 0, {u"abc"}},
        {u"a,\"\"", 0, {u"a"}},
        {u"ＭＳ 明朝,IPAmincho", 0, {u"ＭＳ 明朝", u"IPAmincho"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line, c.min), c.want);
}

// In lenient mode a doubled quote is kept as two quotes, a quote in the middle of a field is kept,
// and an unclosed quote runs to the end of the line, commas included.
TEST(CsvComma2, LenientSplit) {
    struct Case {
        std::u16string line;
        V want;
    } cases[] = {
        {u"\"a\"\"b\"", {u"a\"\"b"}},
        {u"ab\"c,d", {u"ab\"c", u"d"}},
        {u"\"x,y\"", {u"x,y"}},
        {u"\"open,end", {u"open,end"}},
        {u"a,b,", {u"a", u"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line, 0, true), c.want);
}

// Only the first max_column characters of a long column are kept, and the following column is
// still read whole.
TEST(CsvComma2, ColumnsAreCutAtTheirBuffer) {
    std::u16string long_col(TCsvComma2::max_column + 10, u'x');
    auto cols = split(long_col + u",y");
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].size(), TCsvComma2::max_column);
    EXPECT_EQ(cols[1], u"y");
}

// GetColumn gives the default for an empty column, an index past Count() and a negative index.
TEST(CsvComma2, GetColumnDefaults) {
    TCsvComma2 c;
    c.Split(u"a,,c", 0);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.GetColumn(0, u"d"), u"a");
    EXPECT_EQ(c.GetColumn(1, u"d"), u"d");
    EXPECT_EQ(c.GetColumn(5, u"d"), u"d");
    EXPECT_EQ(c.GetColumn(-1, u"d"), u"d");
    c.Split(u"z", 0);  // a new split replaces the columns
    EXPECT_EQ(c.Count(), 1);
}

// An empty first argument works on the object's own text. An empty second argument trims spaces,
// the ideographic space and tab, CR, LF and VT. A non-empty second argument names the characters
// instead: "x" from "xxyx" leaves "yx".
TEST(HString, RemoveAndTrim) {
    THString h(u"  own text\u3000");
    EXPECT_EQ(h.TrimRightChars(u"abc \u3000", u""), u"abc");
    EXPECT_EQ(h.RemoveChars(u"a b", u"b"), u"a ");
    EXPECT_EQ(h.TrimLeftChars(u"\t\r\n\vx y", u""), u"x y");
    EXPECT_EQ(h.TrimLeftChars(u"xxyx", u"x"), u"yx");
    EXPECT_EQ(h.TrimRightChars(u"", u""), u"  own text");  // the object's own text
    EXPECT_EQ(h.RemoveChars(u"", u""), u"owntext");
    EXPECT_EQ(h.TrimRightChars(u"   ", u""), u"");
}

// The build is the fourth number, and leading zeros are dropped (1.05 gives 1.5). Fewer than four
// parts, a non-digit or an overlarge part gives empty text and build 0, while a fifth part is
// ignored.
TEST(VersionRecords, FileVersionTexts) {
    struct Case {
        const char* text;
        const char* want;
        uint32_t build;
    } cases[] = {
        {"1.5.3.2", "1.5.3.2", 2}, {"1.05.3.2", "1.5.3.2", 2}, {"1.2.3", "", 0},
        {"1.2.x.4", "", 0},        {"", "", 0},                {"1.2.3.4.5", "1.2.3.4", 4},
        {"99999999999.1.1.1", "", 0},
    };
    for (const auto& c : cases) {
        TSelfVersion v = ParseFileVersion(c.text);
        EXPECT_EQ(v.StringVersion, c.want) << c.text;
        EXPECT_EQ(v.Build, c.build) << c.text;
    }
}

TEST(VersionRecords, FileWithoutVersionLeavesTheRecordEmpty) {
    // The test program carries no version note: SelfVersion stays empty; the platform's
    // version is filled.
    InitVersionRecords("/nonexistent/QuillmarkII");
    EXPECT_EQ(SelfVersion.StringVersion, "");
    // For example, Major 6 and Minor 1 give VerID 161.
    EXPECT_GT(WinVersion.VerID, 100u);
    EXPECT_EQ(WinVersion.VerID, WinVersion.Major * 10 + WinVersion.Minor + 100);
}

}  // namespace
