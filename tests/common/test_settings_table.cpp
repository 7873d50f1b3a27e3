// The settings-file engine: the number and prefix rules, how an item names a key, the line
// rule of the key=value files, the typed store with its limits and cuts, start values and
// the help text made from a table.
#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <string>
#include <vector>

#include "common/core/settings_table.h"
#include "plat/base/text/text.h"

namespace {

namespace st = common::settings;
using plat::text::sj;

TEST(SettingsEngine, Atol32IsDefinedAndSaturatesForEveryInput) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"", 0},
        {"-", 0},
        {"+-1", 0},
        {"x12", 0},
        {"42", 42},
        {"  \t\v\f\r\n42", 42},
        {"-7x", -7},
        {"+5", 5},
        {"12 34", 12},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999999999", INT32_MIN},
        {"0000000000000000000000000000000000000012", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(st::atol32(c.text), c.value) << c.text;
    // Bytes after the view are never read: the digits stop where the view ends.
    const std::string digits = "12345";
    EXPECT_EQ(st::atol32(std::string_view(digits).substr(0, 2)), 12);
    EXPECT_EQ(st::atol32(std::string_view("7\0" "8", 3)), 7);
}

TEST(SettingsEngine, StartsWithIsByteForByte) {
    EXPECT_TRUE(st::starts_with("debug=1", "debug="));
    EXPECT_TRUE(st::starts_with("debug=", "debug="));
    EXPECT_TRUE(st::starts_with("abc", ""));
    EXPECT_FALSE(st::starts_with("debug", "debug="));
    EXPECT_FALSE(st::starts_with("Debug=1", "debug="));
    EXPECT_FALSE(st::starts_with("", "d"));
}

TEST(SettingsEngine, EachMatchRuleNamesItsKeys) {
    struct Case {
        const char* item;
        st::Match rule;
        bool names;
    };
    const Case cases[] = {
        {"debug=1", st::Match::prefix, true},
        {"DEBUG=1", st::Match::prefix, false},
        {" debug=1", st::Match::prefix, false},
        {"debug", st::Match::prefix, false},
        {"debug=1", st::Match::prefix_any_case, true},
        {"DeBuG=1", st::Match::prefix_any_case, true},
        {"debug", st::Match::prefix_any_case, false},
        {"debuh=1", st::Match::prefix_any_case, false},
        {"debug=", st::Match::whole, true},
        {"debug=1", st::Match::whole, false},
        {"DEBUG=", st::Match::whole, false},
    };
    for (const Case& c : cases) EXPECT_EQ(st::names_key(c.item, "debug=", c.rule), c.names) << c.item;
    // A double-byte character never matches the name's letters, whatever its second byte.
    const std::string wide = sj("ゲ") + "bug=1";
    EXPECT_FALSE(st::names_key(wide, "debug=", st::Match::prefix_any_case));
    // A NUL inside the item ends what is compared.
    EXPECT_FALSE(st::names_key(std::string_view("deb\0g=1", 7), "debug=", st::Match::prefix_any_case));
}

std::vector<std::string> pieces(std::string_view text, const st::LineRule& rule) {
    std::vector<std::string> out;
    st::for_each_line(text, rule, [&](std::string_view p) { out.emplace_back(p); });
    return out;
}

TEST(SettingsEngine, LineRuleCutsLongLinesAndSkipsShortOnes) {
    using V = std::vector<std::string>;
    const st::LineRule counted{5, 3, true}, plain{5, 3, false};
    EXPECT_EQ(pieces("", counted), V{});
    EXPECT_EQ(pieces("\n\n", counted), V{});
    // The line end counts towards the minimum only where the rule says so, and only for a
    // line that has one.
    EXPECT_EQ(pieces("ab\nab", counted), V{"ab"});
    EXPECT_EQ(pieces("ab\nab", plain), V{});
    EXPECT_EQ(pieces("abc\nabc", plain), (V{"abc", "abc"}));
    // A long line is read in pieces; the rest is a line of its own, skipped when short.
    EXPECT_EQ(pieces("abcdefghijklm\n", counted), (V{"abcde", "fghij", "klm"}));
    EXPECT_EQ(pieces("abcdefghijkl\n", counted), (V{"abcde", "fghij", "kl"}));
    EXPECT_EQ(pieces("abcdefghijkl\n", plain), (V{"abcde", "fghij"}));
    EXPECT_EQ(pieces("abcdefghij\nxyz", plain), (V{"abcde", "fghij", "xyz"}));
    // A CR is a byte of the line like any other.
    EXPECT_EQ(pieces("ab\r\n", plain), V{"ab\r"});
}

struct Obj {
    int32_t n = 5;
    int32_t m = 5;
    double d = 1.0;
    std::string t = "start";
    std::string u;
    std::vector<std::string> trail;
};

void read_u(Obj& o, std::string_view v) { o.u = "[" + std::string(v) + "]"; }
bool note_after(Obj& o) {
    o.trail.push_back("after");
    return o.n != 13;
}

using Key = st::Key<Obj>;
const Key kKeys[] = {
    {.name = "n=", .type = st::Type::integer, .integer = &Obj::n, .limits = {0, 100, -1}, .initial = "7",
     .after = note_after, .help = {"n", "番号", "n=3", "0 : なし\n1 : あり"}},
    {.name = "m=", .type = st::Type::integer, .integer = &Obj::m, .help = {.text = "制限なし"}},
    {.name = "d=", .type = st::Type::decimal, .decimal = &Obj::d, .initial = "2.5",
     .help = {"d", "小数", "d=0.5"}},
    {.name = "t=", .type = st::Type::text, .text = &Obj::t, .max = 4, .initial = "標準",
     .help = {"t", "文字", "t=ab"}},
    {.name = "u=", .read = read_u, .help = {"u", "独自", "u=x"}},
};

TEST(SettingsEngine, TypedStoreKeepsLimitsAndCuts) {
    Obj o;
    auto key = [](const char* item) { return st::find_key<Key>(kKeys, item, st::Match::prefix); };
    ASSERT_EQ(key("m=1"), &kKeys[1]);
    ASSERT_EQ(key("x=1"), nullptr);
    struct NumberCase {
        const char* value;
        int32_t n, m;
    };
    // Within the limits a number is kept; outside them it becomes the fallback, saturated
    // values included. A key without limits keeps every number the reader delivers.
    const NumberCase numbers[] = {
        {"0", 0, 0},         {"100", 100, 100},     {"101", -1, 101},
        {"-1", -1, -1},      {"abc", 0, 0},         {"99999999999", -1, INT32_MAX},
        {"-99999999999", -1, INT32_MIN},
    };
    for (const NumberCase& c : numbers) {
        EXPECT_TRUE(st::store(kKeys[0], o, o, c.value));
        EXPECT_TRUE(st::store(kKeys[1], o, o, c.value));
        EXPECT_EQ(o.n, c.n) << c.value;
        EXPECT_EQ(o.m, c.m) << c.value;
    }
    // The rule after the store runs after every store of its key, and can stop the reading.
    EXPECT_EQ(o.trail.size(), std::size(numbers));
    EXPECT_FALSE(st::store(kKeys[0], o, o, "13"));
    EXPECT_EQ(o.n, 13);

    EXPECT_TRUE(st::store(kKeys[2], o, o, "0.125x"));
    EXPECT_DOUBLE_EQ(o.d, 0.125);
    // Texts are cut to their bytes, never inside a double-byte character.
    EXPECT_TRUE(st::store(kKeys[3], o, o, "abcdef"));
    EXPECT_EQ(o.t, "abcd");
    EXPECT_TRUE(st::store(kKeys[3], o, o, "a" + sj("漢字")));
    EXPECT_EQ(o.t, "a" + sj("漢"));
    // A key's own reader takes the value instead.
    EXPECT_TRUE(st::store(kKeys[4], o, o, "v w"));
    EXPECT_EQ(o.u, "[v w]");
}

// A reading that names files: the fields, and every refusal the table's hook reports.
struct Paths {
    std::string dir = "start\\dir";
    std::string title = "start";
    struct Refusal {
        std::string key, value;
        std::size_t max;
    };
    std::vector<Refusal> refused;
};
void note_refused(Paths& p, const char* key, std::string_view value, std::size_t max) {
    p.refused.push_back({key, std::string(value), max});
}
using PathKey = st::Key<Paths>;
const PathKey kPathKeys[] = {
    {.name = "dir=", .type = st::Type::name, .text = &Paths::dir, .max = 6},
    {.name = "title=", .type = st::Type::text, .text = &Paths::title, .max = 6},
    {.name = "any=", .type = st::Type::name, .text = &Paths::dir},
};

TEST(SettingsEngine, NamesAreTakenWholeOrRefusedWholeAndTextsAreCut) {
    struct Case {
        const PathKey* key;
        std::string value;
        std::string dir, title;  // the fields after the store
        bool refused;
    };
    const std::string six = "a\\bcde";      // 6 bytes: the field's size
    const std::string seven = "a\\bcdef";   // one byte more
    const std::string kanji = "a\\x" + sj("漢字");  // 7 bytes: a cut at 6 falls inside 字
    const std::string long_name = std::string(300, 'q');
    const Case cases[] = {
        {&kPathKeys[0], six, six, "start", false},
        {&kPathKeys[0], seven, "start\\dir", "start", true},
        {&kPathKeys[0], kanji, "start\\dir", "start", true},
        {&kPathKeys[0], "", "", "start", false},
        {&kPathKeys[1], seven, "start\\dir", "a\\bcde", false},
        {&kPathKeys[1], kanji, "start\\dir", "a\\x" + sj("漢"), false},
        {&kPathKeys[2], long_name, long_name, "start", false},
    };
    for (const Case& c : cases) {
        Paths p;
        EXPECT_TRUE(st::store(*c.key, p, p, c.value, note_refused));
        EXPECT_EQ(p.dir, c.dir) << c.key->name << c.value;
        EXPECT_EQ(p.title, c.title) << c.key->name << c.value;
        ASSERT_EQ(p.refused.size(), c.refused ? 1u : 0u) << c.key->name << c.value;
        if (c.refused) {
            EXPECT_EQ(p.refused[0].key, c.key->name);
            EXPECT_EQ(p.refused[0].value, c.value);  // the whole value, as written
            EXPECT_EQ(p.refused[0].max, c.key->max);
        }
    }
    // A refusal after a taken name keeps the taken one; no hook: refused all the same.
    Paths p;
    EXPECT_TRUE(st::store(kPathKeys[0], p, p, six));
    EXPECT_TRUE(st::store(kPathKeys[0], p, p, seven));
    EXPECT_EQ(p.dir, six);
}

TEST(SettingsEngine, StartValuesComeFromTheTable) {
    Obj o;
    o.u = "kept";
    st::apply_initial(std::span<const Key>(kKeys), o);
    EXPECT_EQ(o.n, 7);
    EXPECT_EQ(o.m, 5);  // no start value in the table: the field's own
    EXPECT_DOUBLE_EQ(o.d, 2.5);
    EXPECT_EQ(o.t, sj("標準"));
    EXPECT_EQ(o.u, "kept");
}

TEST(SettingsEngine, HelpTextHasASectionOrALineForEveryKey) {
    const std::string help = st::help_text(std::span<const Key>(kKeys));
    EXPECT_EQ(help,
              "\n□n□オプション\n番号\n    ex)n=3\n    0 : なし\n    1 : あり\n"
              "    m : 制限なし\n"
              "\n□d□オプション\n小数\n    ex)d=0.5\n"
              "\n□t□オプション\n文字\n    ex)t=ab\n"
              "\n□u□オプション\n独自\n    ex)u=x\n");
    EXPECT_EQ(st::help_section(kKeys[2].help, "    more\n"), "\n□d□オプション\n小数\n    ex)d=0.5\n    more\n");
    EXPECT_EQ(st::help_name("key="), "key");
    EXPECT_EQ(st::help_name("$key"), "$key");
}

}  // namespace
