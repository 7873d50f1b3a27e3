/*
 * Tests the plat::profile settings-file library, which reads and edits INI-style text held as
 * CP932 or UTF-16LE bytes. The reading and writing tables each put a case's bytes in a file of its
 * own. They check the path-level calls (get_string, write_string, delete_key, delete_section)
 * against the in-memory Document, so both routes must give the same value or the same bytes. Later
 * tests check how a whole file is replaced, the file modes and links, the lock shared by writer
 * processes, and the missing and unreadable states. They also cover MemFile, which holds edits in
 * memory until update_file writes them.
 */
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "support/odd_files.h"
#include "support/test_support.h"
#include "plat/base/fs/fs.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace pf = plat::profile;
using plat::text::sj;
using qel_test::read_file;
using qel_test::TempDir;

namespace {

// Creates any missing parent folders and writes the bytes in binary mode, so CR, LF and NUL bytes
// reach the file unchanged. A failed fopen ends only this helper: ASSERT_NE returns from put, not
// from the calling test.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Builds the bytes of a UTF-16LE settings file from UTF-16 text, for the cases that feed such
// files to the reader and the writer.
std::string utf16file(std::u16string_view text) { return plat::text::encode_utf16le(text, true); }

// Sorted file names of one folder, so the result can be compared with a fixed list whatever order
// the directory gives. The tests use it to show that no temporary or stray file is left beside the
// settings file.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- reading ---------------------------------------------------------------------------

struct ReadCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    // Raw file bytes, written to disk and also parsed directly.
    std::string file;
    // Passed to the reader exactly as given, blanks included, so the table can show that the
    // caller's names are trimmed too.
    std::string section, key, def;
    std::string want;
};

// Each case is checked three ways: the value read through the file path, the status (ok whenever
// the file exists, even when the default comes back), and the value read from Document::parse on
// the same bytes.
TEST(ProfileRead, Table) {
    const std::string dflt = "DEF";
    // Worked example, "only the outer pair": the value "*.pdat","*.txt" begins and ends with a
    // double quote, so only those two quotes are dropped and the inner ones stay. "unmatched
    // quotes stay" keeps both quotes because the first and last characters differ.
    const ReadCase cases[] = {
        {"plain", "[s]\r\na=1\r\n", "s", "a", dflt, "1"},
        {"section and key ignore case", "[SeTtInG]\r\n$PrinterSelect=2\r\n", "setting",
         "$PRINTERSELECT", dflt, "2"},
        {"blanks around names and value", " \t[ s \t]  \r\n \t a \t=  x y \t\r\n", "s", "a", dflt,
         "x y"},
        {"caller's names are trimmed too", "[s]\r\na=1\r\n", "  s ", " a\t", dflt, "1"},
        {"first key wins", "[s]\r\na=1\r\nA=2\r\n", "s", "a", dflt, "1"},
        {"repeated section counts as one", "[s]\r\na=1\r\n[t]\r\nb=9\r\n[S]\r\nb=2\r\n", "s", "b",
         dflt, "2"},
        {"missing section", "[s]\r\na=1\r\n", "t", "a", dflt, dflt},
        {"missing key", "[s]\r\na=1\r\n", "s", "b", dflt, dflt},
        {"key of another section", "[s]\r\na=1\r\n[t]\r\nb=2\r\n", "s", "b", dflt, dflt},
        {"present empty", "[s]\r\na=\r\n", "s", "a", dflt, ""},
        {"present blanks only", "[s]\r\na=  \t\r\n", "s", "a", dflt, ""},
        {"double quotes dropped", "[s]\r\na=\"x y \"\r\n", "s", "a", dflt, "x y "},
        {"single quotes dropped", "[s]\r\na='x'\r\n", "s", "a", dflt, "x"},
        {"quotes inside blanks", "[s]\r\na=  \"x\"  \r\n", "s", "a", dflt, "x"},
        {"only the outer pair", "[s]\r\na=\"*.pdat\",\"*.txt\"\r\n", "s", "a", dflt,
         "*.pdat\",\"*.txt"},
        {"unmatched quotes stay", "[s]\r\na=\"x'\r\n", "s", "a", dflt, "\"x'"},
        {"lone quote stays", "[s]\r\na=\"\r\n", "s", "a", dflt, "\""},
        {"empty quotes", "[s]\r\na=\"\"\r\n", "s", "a", dflt, ""},
        {"LF only", "[s]\na=1\nb=2\n", "s", "b", dflt, "2"},
        {"mixed line ends, no final one", "[s]\r\na=1\nb=2", "s", "b", dflt, "2"},
        {"value keeps further '='", "[s]\r\na=b=c\r\n", "s", "a", dflt, "b=c"},
        {"keys before any section are ignored", "a=1\r\n[s]\r\n", "s", "a", dflt, dflt},
        {"comment line is no key", "[s]\r\n;a=1\r\n", "s", "a", dflt, dflt},
        {"comment line is no key either way", "[s]\r\n;a=1\r\n", "s", ";a", dflt, dflt},
        {"odd lines are skipped", "[s]\r\ngarbage\r\n=v\r\n\x01\x02\r\na=1\r\n", "s", "a", dflt,
         "1"},
        {"header without ']' is no header", "[s\r\na=1\r\n", "s", "a", dflt, dflt},
        {"text after ']' ignored", "[s] ; note\r\na=1\r\n", "s", "a", dflt, "1"},
        {"name runs to the last ']'", "[a]b]\r\nk=1\r\n", "a]b", "k", dflt, "1"},
        {"empty section name", "[]\r\nk=1\r\n", "", "k", dflt, "1"},
        {"empty key never matches", "[s]\r\n=1\r\n", "s", "", dflt, dflt},
        {"Japanese names", sj("[設定]\r\n名前=値\r\n"), sj("設定"), sj("名前"), dflt, sj("値")},
        // 0x83 0x5D is one double-byte character: its trail byte is no ']'.
        {"trail byte 0x5D closes no header", "[ab\x83\x5D\r\nk=1\r\n", "ab\x83", "k", dflt, dflt},
        {"trail byte 0x5D inside a name", "[\x83\x5D]\r\nk=1\r\n", "\x83\x5D", "k", dflt, "1"},
        // 0x83 0x41 and 0x83 0x61 are different characters; the trail byte is not folded.
        {"trail byte never folded", "[s]\r\n\x83\x61=1\r\n", "s", "\x83\x41", dflt, dflt},
        {"ASCII after a double-byte char folds", "[s]\r\n\x83\x41x=1\r\n", "s", "\x83\x41X",
         dflt, "1"},
        {"UTF-16LE file", utf16file(u"[\u8A2D\u5B9A]\r\n\u540D\u524D=\"\u5024\"\r\n"), sj("設定"),
         sj("名前"), dflt, sj("値")},
        {"UTF-16LE file ignores case", utf16file(u"[Print]\nKey=v\n"), "PRINT", "key", dflt, "v"},
        {"BOM alone", std::string("\xFF\xFE", 2), "s", "a", dflt, dflt},
        {"empty file", "", "s", "a", dflt, dflt},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file name per case (r0.ini, r1.ini, ...) so no case reads bytes left by another.
        fs::path p = dir.path() / ("r" + std::to_string(n++) + ".ini");
        put(p, c.file);
        // Preset to missing so the next check proves get_string wrote ok itself. A missing section
        // or key still reports ok, because the status describes the file, not the lookup.
        pf::Status st = pf::Status::missing;
        EXPECT_EQ(pf::get_string(p, c.section, c.key, c.def, pf::no_limit, &st), c.want);
        EXPECT_EQ(st, pf::Status::ok);
        // The in-memory reader gives the same answer.
        EXPECT_EQ(pf::Document::parse(c.file).get_string(c.section, c.key, c.def), c.want);
    }
}

// A value is read as an optional sign and then leading decimal digits, after trimming and dropping
// quotes. Reading stops at the first non-digit, so "12abc" gives 12 and "0x1F" gives 0. No digits
// at all, or a number outside the int range, gives the default 99 instead of a clamped or wrapped
// value.
TEST(ProfileRead, Integers) {
    struct C {
        const char* value;
        int want;
    };
    const C cases[] = {
        {"12", 12},         {" -5 ", -5},          {"+7", 7},
        {"12abc", 12},      {"abc", 99},           {"", 99},
        {"-", 99},          {"0x1F", 0},           {"\"42\"", 42},
        {"007", 7},         {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", 99}, {"99999999999999999999", 99}, {"1 2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto doc = pf::Document::parse(std::string("[s]\r\nk=") + c.value + "\r\n");
        EXPECT_EQ(doc.get_int("s", "k", 99), c.want);
        // The UTF-16 overload, queried with different case, must give the same number.
        EXPECT_EQ(doc.get_int(u"S", u"K", 99), c.want);
    }
    // A missing key returns the default unchanged, negative values included.
    EXPECT_EQ(pf::Document::parse("[s]\r\n").get_int("s", "k", -10000), -10000);
}

// The limit counts code units and never ends inside a character. With 5 bytes "a b lead trail c",
// a limit of 3 would cut between lead and trail, so only "ab" comes back. A limit of 4 takes the
// whole character, and a limit of 0 gives an empty string.
TEST(ProfileRead, MaxLengthNeverSplitsACharacter) {
    std::string v = "ab" + sj("漢") + "c";  // a b <lead trail> c
    auto doc = pf::Document::parse("[s]\r\nk=" + v + "\r\n");
    EXPECT_EQ(doc.get_string("s", "k", "", 0), "");
    EXPECT_EQ(doc.get_string("s", "k", "", 2), "ab");
    EXPECT_EQ(doc.get_string("s", "k", "", 3), "ab");
    EXPECT_EQ(doc.get_string("s", "k", "", 4), "ab" + sj("漢"));
    EXPECT_EQ(doc.get_string("s", "k", "", 5), v);
    EXPECT_EQ(doc.get_string("s", "k", "", 500), v);
    // The default is cut the same way.
    EXPECT_EQ(doc.get_string("s", "none", sj("漢字"), 3), sj("漢"));
    // UTF-16: a surrogate pair is never split.
    auto wdoc = pf::Document::parse(utf16file(u"[s]\r\nk=a\U0001F600b\r\n"));
    // "a", then a surrogate pair (2 units), then "b". A limit of 2 would split the pair, so only
    // "a" comes back.
    EXPECT_EQ(wdoc.get_string(u"s", u"k", u"", 2), u"a");
    EXPECT_EQ(wdoc.get_string(u"s", u"k", u"", 3), u"a\U0001F600");
}

// A wide query finds the same entry whether the file is CP932 or UTF-16LE, and encoding() reports
// the form the parsed bytes had.
TEST(ProfileRead, WideTextOnBothEncodings) {
    auto a = pf::Document::parse(sj("[設定]\r\n名前=値\r\n"));
    EXPECT_EQ(a.get_string(u"設定", u"名前", u""), u"値");
    auto w = pf::Document::parse(utf16file(u"[設定]\r\n名前=한\r\n"));
    EXPECT_EQ(w.get_string(u"設定", u"名前", u""), u"한");
    // Through the CP932 face, a character CP932 cannot hold reads as '?'.
    EXPECT_EQ(w.get_string(sj("設定"), sj("名前"), ""), "?");
    EXPECT_EQ(w.encoding(), pf::Encoding::utf16le);
    EXPECT_EQ(a.encoding(), pf::Encoding::cp932);
}

// The text holds a key before any section (ignored), a comment line, an odd line, and a second
// [ONE] that merges into the first [One]. Listings keep the spelling of the first occurrence and
// the file order. The later X=9 is a duplicate of x, so it does not appear, and x keeps the value
// 1.
TEST(ProfileRead, Listings) {
    const std::string text =
        "; top\r\na=0\r\n[One]\r\nx=1\r\n;c=3\r\nY = \"2\"\r\nodd\r\n[two]\r\nz=3\r\n"
        "[ONE]\r\nX=9\r\nw=4\r\n";
    // The same checks run on the CP932 bytes and on the same text converted to UTF-16LE, so both
    // parsers must list alike.
    for (const std::string& bytes : {text, plat::text::encode_utf16le(
                                               plat::text::cp932_to_utf16(text), true)}) {
        auto doc = pf::Document::parse(bytes);
        EXPECT_EQ(doc.section_names(), (std::vector<std::string>{"One", "two"}));
        EXPECT_EQ(doc.section_names_w(), (std::vector<std::u16string>{u"One", u"two"}));
        EXPECT_EQ(doc.keys("one"), (std::vector<std::string>{"x", "Y", "w"}));
        EXPECT_EQ(doc.keys(u"one"), (std::vector<std::u16string>{u"x", u"Y", u"w"}));
        using KV = std::vector<std::pair<std::string, std::string>>;
        // Y's value comes back as 2, with the blanks around '=' trimmed and the quotes dropped, as
        // for single reads.
        EXPECT_EQ(doc.entries("ONE"), (KV{{"x", "1"}, {"Y", "2"}, {"w", "4"}}));
        EXPECT_TRUE(doc.keys("three").empty());
        EXPECT_TRUE(doc.has_section("TWO"));
        EXPECT_FALSE(doc.has_section("three"));
    }
    TempDir dir;
    put(dir.path() / "l.ini", text);
    pf::Status st = pf::Status::missing;
    // The path-level listings report their status too: ok for the file that exists, then missing
    // with an empty list for none.ini.
    EXPECT_EQ(pf::section_names(dir.path() / "l.ini", &st).size(), 2u);
    EXPECT_EQ(st, pf::Status::ok);
    EXPECT_EQ(pf::keys(dir.path() / "l.ini", "two"), (std::vector<std::string>{"z"}));
    EXPECT_TRUE(pf::keys(dir.path() / "none.ini", "two", &st).empty());
    EXPECT_EQ(st, pf::Status::missing);
}

// Any bytes come back unchanged when nothing is edited.
TEST(ProfileRead, UneditedDocumentKeepsEveryByte) {
    // The inputs include bare CRs, NUL bytes, text before any section, a UTF-16 file with an odd
    // byte count and a lone surrogate. Serializing an unedited document must give back each of
    // them byte for byte.
    const std::string inputs[] = {
        "",
        "no line end",
        "[s]\r\na=1\r\n\r\n; c\n\n\r\r\n\x00zz\r\n",
        std::string("[s]\r\n\0=\0\r\n", 10),
        std::string("\xFF\xFE[\0s\0]\0\r\0\n\0", 12),
        std::string("\xFF\xFE[\0s\0]\0\n", 9),  // odd byte count
        std::string("\xFF\xFE\x00\xD8", 4),       // lone surrogate
    };
    for (const auto& b : inputs) EXPECT_EQ(pf::Document::parse(b).serialize(), b);
}

// ---- writing ---------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    // Chooses which call the case makes: write_string, delete_key or delete_section.
    enum { set, del_key, del_section } op;
    std::string section, key;
    // For set, nullopt asks for the key to be deleted. The delete operations ignore this field.
    std::optional<std::string> value;
    pf::Status want_status;
    std::optional<std::string> after;  // nullopt: still no file
};

// Each case starts from its own file (left absent when before is nullopt), checks the status and
// the resulting bytes, then replays the same edit on a parsed Document and compares its
// serialize() with the expected bytes.
TEST(ProfileWrite, Table) {
    using W = WriteCase;
    // Comment, blank, stray and odd lines that sit before and inside [A]. The "other bytes
    // untouched" case checks that they survive an edit of k unchanged.
    const std::string kept = "; head \t\r\n\r\nstray=line\r\n[A]\r\n  odd line\r\n";
    // Worked example, "delete section": every [a]/[A] block is removed from its header up to the
    // next header, so the "; c" line and the blank line after x=1 go too, while "; top" before the
    // first header stays. Appended lines always end in CR LF, even in an LF file. Refused keys and
    // values leave the file as it was.
    const WriteCase cases[] = {
        {"new file", std::nullopt, W::set, "s", "a", "1", pf::Status::ok, "[s]\r\na=1\r\n"},
        {"new file, names trimmed", std::nullopt, W::set, " s ", " a ", "1", pf::Status::ok,
         "[s]\r\na=1\r\n"},
        {"replace in place keeps key spelling and blanks",
         "; head\r\n[S]\r\n  A = old \r\nb=2\r\n", W::set, "s", "a", "new", pf::Status::ok,
         "; head\r\n[S]\r\n  A = new\r\nb=2\r\n"},
        {"replace the first of two", "[s]\r\na=1\r\na=2\r\n", W::set, "s", "A", "3",
         pf::Status::ok, "[s]\r\na=3\r\na=2\r\n"},
        {"replace keeps LF line end", "[s]\na=1\nb=2\n", W::set, "s", "a", "x", pf::Status::ok,
         "[s]\na=x\nb=2\n"},
        {"append after last key, not after blanks and comments",
         "[a]\r\nx=1\r\n\r\n; next\r\n[b]\r\ny=2\r\n", W::set, "A", "z", "3", pf::Status::ok,
         "[a]\r\nx=1\r\nz=3\r\n\r\n; next\r\n[b]\r\ny=2\r\n"},
        {"append to a section without keys", "[a]\r\n\r\n[b]\r\n", W::set, "a", "k", "v",
         pf::Status::ok, "[a]\r\nk=v\r\n\r\n[b]\r\n"},
        {"append in LF file writes CR LF", "[a]\nx=1\n", W::set, "a", "y", "2", pf::Status::ok,
         "[a]\nx=1\ny=2\r\n"},
        {"append after a last line without line end", "[a]\r\nx=1", W::set, "a", "y", "2",
         pf::Status::ok, "[a]\r\nx=1\r\ny=2\r\n"},
        {"append goes to the first of repeated sections", "[a]\r\nx=1\r\n[b]\r\n[A]\r\nw=1\r\n",
         W::set, "a", "y", "2", pf::Status::ok, "[a]\r\nx=1\r\ny=2\r\n[b]\r\n[A]\r\nw=1\r\n"},
        {"replace in a repeated section", "[a]\r\nx=1\r\n[A]\r\nw=1\r\n", W::set, "a", "W", "5",
         pf::Status::ok, "[a]\r\nx=1\r\n[A]\r\nw=5\r\n"},
        {"new section at the end", "[a]\r\nx=1", W::set, "b", "y", "2", pf::Status::ok,
         "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
        {"other bytes untouched", kept + "k=1\r\n\r\n\t; tail \x83\x5C\r\n", W::set, "a", "k",
         "22", pf::Status::ok, kept + "k=22\r\n\r\n\t; tail \x83\x5C\r\n"},
        {"quotes are written as given", "", W::set, "DefaultPrinter", "SelectPrinter",
         "\"My Printer\"", pf::Status::ok, "[DefaultPrinter]\r\nSelectPrinter=\"My Printer\"\r\n"},
        {"empty value", "[s]\r\na=1\r\n", W::set, "s", "a", "", pf::Status::ok, "[s]\r\na=\r\n"},
        {"same value: file unchanged", "[s]\r\na = 1\n", W::set, "s", "a", "1", pf::Status::ok,
         "[s]\r\na = 1\n"},
        {"null value deletes the key", "[a]\r\nx=1\r\ny=2\r\n", W::set, "a", "X", std::nullopt,
         pf::Status::ok, "[a]\r\ny=2\r\n"},
        {"delete every line of the key", "[a]\r\nx=1\r\nx=3\r\n[A]\r\nX=2\r\n[b]\r\nx=4\r\n",
         W::del_key, "a", "x", std::nullopt, pf::Status::ok, "[a]\r\n[A]\r\n[b]\r\nx=4\r\n"},
        {"delete a missing key", "[a]\r\nx=1\r\n", W::del_key, "a", "q", std::nullopt,
         pf::Status::ok, "[a]\r\nx=1\r\n"},
        {"delete section", "; top\r\n[a]\r\nx=1\r\n; c\r\n\r\n[b]\r\ny=2\r\n[A]\r\nz=1\r\n",
         W::del_section, "A", "", std::nullopt, pf::Status::ok, "; top\r\n[b]\r\ny=2\r\n"},
        {"delete key from missing file", std::nullopt, W::del_key, "a", "x", std::nullopt,
         pf::Status::missing, std::nullopt},
        {"delete section from missing file", std::nullopt, W::del_section, "a", "", std::nullopt,
         pf::Status::missing, std::nullopt},
        {"key with '=' refused", "[s]\r\n", W::set, "s", "a=b", "1",
         pf::Status::invalid_argument, "[s]\r\n"},
        {"key starting with ';' refused", "[s]\r\n", W::set, "s", ";a", "1",
         pf::Status::invalid_argument, "[s]\r\n"},
        {"key starting with '[' refused", "[s]\r\n", W::set, "s", "[a", "1",
         pf::Status::invalid_argument, "[s]\r\n"},
        {"empty key refused", std::nullopt, W::set, "s", " ", "1", pf::Status::invalid_argument,
         std::nullopt},
        {"line break in value refused", "[s]\r\n", W::set, "s", "a", "1\r\n[x]",
         pf::Status::invalid_argument, "[s]\r\n"},
        {"line break in section refused", std::nullopt, W::set, "s\nt", "a", "1",
         pf::Status::invalid_argument, std::nullopt},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir.path() / ("w" + std::to_string(n++) + ".ini");
        if (c.before) put(p, *c.before);
        // Preset to a failure status so that a case reaching none of the switch branches cannot
        // pass as ok.
        pf::Status st = pf::Status::write_failed;
        switch (c.op) {
        case W::set:
            st = c.value ? pf::write_string(p, c.section, c.key, std::string_view(*c.value))
                         : pf::write_string(p, c.section, c.key, std::nullopt);
            break;
        case W::del_key: st = pf::delete_key(p, c.section, c.key); break;
        case W::del_section: st = pf::delete_section(p, c.section); break;
        }
        EXPECT_EQ(st, c.want_status) << pf::status_name(st);
        // An expected nullopt means the file must still not exist: refused writes and deletes on a
        // missing file create nothing.
        EXPECT_EQ(read_file(p), c.after);
        // The in-memory document makes the same bytes.
        if (c.after && c.want_status == pf::Status::ok) {
            // A case with no file starts from empty text, as the path-level writer does.
            auto doc = pf::Document::parse(c.before.value_or(""));
            if (c.op == W::set)
                doc.set_string(c.section, c.key,
                               c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
            else if (c.op == W::del_key)
                doc.delete_key(c.section, c.key);
            else
                doc.delete_section(c.section);
            EXPECT_EQ(doc.serialize(), *c.after);
        }
    }
    // One file per case whose after is set, and no others: no refused edit created a file and no
    // temporary file was left behind.
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<size_t>(std::count_if(
                                               std::begin(cases), std::end(cases),
                                               [](const WriteCase& c) { return c.after; })));
}

// Values go out as given and come back through the reader's rules: the quoted "Default" reads back
// without quotes, names match in any case, and a narrow write reads back through the wide overload
// too.
TEST(ProfileWrite, WrittenValuesReadBack) {
    TempDir dir;
    fs::path p = dir.path() / "rb.ini";
    ASSERT_EQ(pf::write_string(p, "PreviewPrinter", "SelectPrinter", "\"Default\""),
              pf::Status::ok);
    ASSERT_EQ(pf::write_int(p, "SETTING", "$pMaskOption", -3), pf::Status::ok);
    ASSERT_EQ(pf::write_string(p, sj("設定"), sj("表"), sj("ソ")), pf::Status::ok);
    EXPECT_EQ(pf::get_string(p, "previewprinter", "selectprinter", ""), "Default");
    EXPECT_EQ(pf::get_int(p, "setting", "$PMASKOPTION", 0), -3);
    EXPECT_EQ(pf::get_string(p, sj("設定"), sj("表"), ""), sj("ソ"));
    EXPECT_EQ(pf::get_string(p, u"設定", u"表", u""), u"ソ");
}

// Edits that add or remove lines move every line after them: after each edit every read
// gives what the same text read afresh gives, on both encodings.
TEST(ProfileWrite, ReadsAfterEditsMatchTheTextReadAfresh) {
    using Keys = std::vector<std::string>;
    const std::string text =
        "[One]\r\nx=1\r\n[two]\r\nz=3\r\n[ONE]\r\nX=9\r\nw=4\r\n[Three]\r\nv=5\r\n";
    for (const std::string& bytes : {text, plat::text::encode_utf16le(
                                               plat::text::cp932_to_utf16(text), true)}) {
        pf::Document doc = pf::Document::parse(bytes);
        // Parses the current serialized bytes afresh and compares every section listing, entry
        // list and single lookup with the edited document. A lookup that used line positions held
        // from before an insert or removal would differ here.
        auto same_as_fresh = [&doc](const char* step) {
            const pf::Document fresh = pf::Document::parse(doc.serialize());
            EXPECT_EQ(doc.section_names(), fresh.section_names()) << step;
            for (const auto& s : fresh.section_names()) {
                EXPECT_EQ(doc.entries(s), fresh.entries(s)) << step << " [" << s << "]";
                for (const auto& [k, v] : fresh.entries(s))
                    EXPECT_EQ(doc.get_string(s, k, "-"), v) << step << " [" << s << "] " << k;
            }
        };
        // y goes after x in the first [One] block, so every line after it moves down one.
        ASSERT_EQ(doc.set_string("one", "y", "2"), pf::Status::ok);  // a line inserted
        same_as_fresh("insert");
        EXPECT_EQ(doc.keys("ONE"), (Keys{"x", "y", "w"}));
        EXPECT_EQ(doc.get_string("three", "V", "-"), "5");
        ASSERT_EQ(doc.set_string("Four", "k", "6"), pf::Status::ok);  // a section added
        same_as_fresh("new section");
        EXPECT_EQ(doc.section_names(), (Keys{"One", "two", "Three", "Four"}));
        // x in [One] and X in the repeated [ONE] block are both removed.
        ASSERT_EQ(doc.delete_key("one", "X"), pf::Status::ok);  // two lines removed
        same_as_fresh("delete key");
        EXPECT_EQ(doc.keys("one"), (Keys{"y", "w"}));
        EXPECT_EQ(doc.get_string("one", "x", "-"), "-");
        ASSERT_EQ(doc.delete_section("TWO"), pf::Status::ok);
        same_as_fresh("delete section");
        EXPECT_FALSE(doc.has_section("two"));
        EXPECT_EQ(doc.get_string("four", "k", "-"), "6");
        ASSERT_EQ(doc.set_string("one", "W", "44"), pf::Status::ok);  // in place
        same_as_fresh("replace");
        EXPECT_EQ(doc.get_string("one", "w", "-"), "44");
    }
}

// Narrow arguments, wide arguments and a new section all land in the file as UTF-16LE. The emoji
// is stored as a surrogate pair and reads back whole.
TEST(ProfileWrite, Utf16FileStaysUtf16) {
    TempDir dir;
    fs::path p = dir.path() / "w.ini";
    put(p, utf16file(u"; 注\r\n[設定]\r\n名前=古い\r\n"));
    ASSERT_EQ(pf::write_string(p, sj("設定"), sj("名前"), sj("新しい")), pf::Status::ok);
    ASSERT_EQ(pf::write_string(p, u"設定", u"追加", u"한\U0001F600"), pf::Status::ok);
    ASSERT_EQ(pf::write_string(p, "New", "k", "v"), pf::Status::ok);
    EXPECT_EQ(read_file(p),
              utf16file(u"; 注\r\n[設定]\r\n名前=新しい\r\n追加=한\U0001F600\r\n[New]\r\nk=v\r\n"));
    EXPECT_EQ(pf::get_string(p, u"設定", u"追加", u""), u"한\U0001F600");

    // Wide text written into a CP932 file follows the code page: unknown characters become '?'.
    fs::path q = dir.path() / "a.ini";
    // q does not exist yet, so the file is created in CP932, and the Hangul character of the value
    // becomes '?'.
    ASSERT_EQ(pf::write_string(q, u"設定", u"名前", u"値한"), pf::Status::ok);
    EXPECT_EQ(read_file(q), sj("[設定]\r\n名前=値?\r\n"));
}

// A settings file the user made read-only is kept as it is: a key write fails and leaves
// the same file, bytes and mode.
TEST(ProfileWrite, ReadOnlyFileIsKept) {
    TempDir dir;
    fs::path p = dir.path() / "r.ini";
    put(p, "[s]\r\na=1\r\n");
    ::chmod(p.c_str(), 0444);
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    EXPECT_EQ(pf::write_string(p, "s", "a", "2"), pf::Status::write_failed);
    EXPECT_EQ(pf::write_string(p, "t", "b", "3"), pf::Status::write_failed);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(read_file(p), "[s]\r\na=1\r\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.ini"});
}

TEST(ProfileWrite, AtomicKeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    fs::path p = dir.path() / "m.ini";
    put(p, "[s]\r\na=1\r\n");
    ::chmod(p.c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    ASSERT_EQ(pf::write_string(p, "s", "a", "2"), pf::Status::ok);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A new inode shows the write replaced the file with a new one instead of writing into it,
    // while its 0640 mode was carried over.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced whole, not written in place";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"m.ini"});

    // A new file gets the usual mode (0666 less the umask).
    mode_t mask = ::umask(022);
    ASSERT_EQ(pf::write_string(dir.path() / "n.ini", "s", "a", "1"), pf::Status::ok);
    ::umask(mask);
    ASSERT_EQ(::stat((dir.path() / "n.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);

    // A symbolic link stays a link; the file it points at is rewritten.
    fs::create_symlink("m.ini", dir.path() / "link.ini");
    // The write goes through the link and rewrites m.ini (p), as the next checks show.
    ASSERT_EQ(pf::write_string(dir.path() / "link.ini", "s", "a", "3"), pf::Status::ok);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.ini"));
    EXPECT_EQ(read_file(p), "[s]\r\na=3\r\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.ini", "m.ini", "n.ini"}));

    // A folder that does not exist: the write fails and creates nothing.
    EXPECT_EQ(pf::write_string(dir.path() / "no" / "x.ini", "s", "a", "1"),
              pf::Status::write_failed);
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// Writers in separate processes each add their own keys; the folder lock makes every
// read-modify-write see the others' results, so no key is lost.
TEST(ProfileWrite, FailedWriteKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    fs::path sub = dir.path() / "ro";
    put(sub / "f.ini", "[s]\r\na=1\r\n");
    ::chmod(sub.c_str(), 0555);
    EXPECT_EQ(pf::write_string(sub / "f.ini", "s", "a", "2"), pf::Status::write_failed);
    ::chmod(sub.c_str(), 0755);
    EXPECT_EQ(read_file(sub / "f.ini"), "[s]\r\na=1\r\n");
    EXPECT_EQ(names_in(sub), std::vector<std::string>{"f.ini"});
}

// Four processes each write 25 keys of their own to the same file, 100 keys in all. Each child
// exits with status 1 if any write failed, and uses _exit so that no test-framework or atexit
// handlers run in the child. The final count of 100 shows no write was lost.
TEST(ProfileWrite, ConcurrentWritersLoseNothing) {
    TempDir dir;
    fs::path p = dir.path() / "c.ini";
    constexpr int kProcs = 4, kKeys = 25;
    std::vector<pid_t> kids;
    for (int w = 0; w < kProcs; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int k = 0; k < kKeys; ++k)
                bad += pf::write_string(p, "s", "w" + std::to_string(w) + "k" + std::to_string(k),
                                        std::to_string(k)) != pf::Status::ok;
            ::_exit(bad == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(pf::keys(p, "s").size(), static_cast<size_t>(kProcs * kKeys));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"c.ini"});
}

// ---- missing and unreadable ---------------------------------------------------------------

TEST(ProfileFiles, MissingAndUnreadableAreToldApart) {
    TempDir dir;
    pf::Status st = pf::Status::ok;
    EXPECT_EQ(pf::get_string(dir.path() / "none.ini", "s", "a", "d", pf::no_limit, &st), "d");
    EXPECT_EQ(st, pf::Status::missing);
    EXPECT_EQ(pf::load(dir.path() / "none" / "x.ini").status, pf::Status::missing);

    // A folder named like the file cannot be read, even by root.
    fs::create_directory(dir.path() / "dir.ini");
    EXPECT_EQ(pf::get_string(dir.path() / "dir.ini", "s", "a", "d", pf::no_limit, &st), "d");
    EXPECT_EQ(st, pf::Status::unreadable);
    // The write reports unreadable and leaves the folder as it was, empty, instead of writing a
    // file in its place.
    EXPECT_EQ(pf::write_string(dir.path() / "dir.ini", "s", "a", "1"), pf::Status::unreadable);
    EXPECT_TRUE(fs::is_directory(dir.path() / "dir.ini"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "dir.ini"));

    // MemFile reports the same state at load, and its update_file refuses to save over the folder.
    pf::MemFile mem(dir.path() / "dir.ini");
    EXPECT_EQ(mem.load_status(), pf::Status::unreadable);
    mem.set_string("s", "a", "1");
    EXPECT_EQ(mem.update_file(), pf::Status::unreadable);
    EXPECT_TRUE(fs::is_directory(dir.path() / "dir.ini"));
}

// With mode 0 the file cannot be read, so the write reports unreadable instead of replacing
// contents it could not read. Mode 0600 is restored only to check the bytes afterwards. The test
// is skipped for root, who can read any mode.
TEST(ProfileFiles, PermissionDeniedIsUnreadableAndNeverOverwritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
    TempDir dir;
    fs::path p = dir.path() / "locked.ini";
    put(p, "[s]\r\na=1\r\n");
    ::chmod(p.c_str(), 0);
    pf::Status st = pf::Status::ok;
    EXPECT_EQ(pf::get_string(p, "s", "a", "d", pf::no_limit, &st), "d");
    EXPECT_EQ(st, pf::Status::unreadable);
    EXPECT_EQ(pf::write_string(p, "s", "b", "2"), pf::Status::unreadable);
    ::chmod(p.c_str(), 0600);
    EXPECT_EQ(read_file(p), "[s]\r\na=1\r\n");
}

TEST(ProfileFiles, WindowsPathsMapOntoTheDriveTree) {
    qel_test::DriveTree tree;
    // The folder must exist, as on Windows; the file is created.
    EXPECT_EQ(pf::write_string("C:\\qel\\Test.ini", "s", "k", "v"), pf::Status::write_failed);
    fs::create_directories(tree.drive('C') / "qel");
    ASSERT_EQ(pf::write_string("C:\\qel\\Test.ini", "IMAGE", "$BASEFOLDER", "D:"),
              pf::Status::ok);
    EXPECT_EQ(read_file(tree.drive('C') / "qel" / "Test.ini"), "[IMAGE]\r\n$BASEFOLDER=D:\r\n");
    // Names ignore case on the way in as on Windows.
    EXPECT_EQ(pf::get_string(std::string("c:\\QEL\\test.INI"), "image", "$basefolder", ""), "D:");
    // A path outside the tree reads as missing and cannot be written.
    pf::Status st = pf::Status::ok;
    EXPECT_EQ(pf::get_string("\\\\server\\share\\a.ini", "s", "k", "d", pf::no_limit, &st), "d");
    EXPECT_EQ(st, pf::Status::missing);
    EXPECT_EQ(pf::write_string("\\\\server\\share\\a.ini", "s", "k", "v"),
              pf::Status::write_failed);
}

// ---- in-memory variant ----------------------------------------------------------------

TEST(ProfileMemFile, LoadEditUpdate) {
    TempDir dir;
    fs::path p = dir.path() / "h.ini";
    const std::string before = "; history\r\n[HISTORY]\r\n1=C:\\a.pdat\r\n\r\n[Other]\r\nq=1\r\n";
    put(p, before);
    pf::MemFile mem(p);
    ASSERT_EQ(mem.load_status(), pf::Status::ok);
    EXPECT_EQ(mem.keys("history"), std::vector<std::string>{"1"});
    EXPECT_EQ(mem.set_string("HISTORY", "2", "C:\\b.pdat"), pf::Status::ok);
    EXPECT_EQ(mem.set_int("Other", "q", 5), pf::Status::ok);
    EXPECT_EQ(mem.delete_section("nothing"), pf::Status::ok);
    EXPECT_EQ(mem.set_string("HISTORY", "bad\nkey", "x"), pf::Status::invalid_argument);
    EXPECT_EQ(mem.get_string("history", "2", ""), "C:\\b.pdat");
    EXPECT_EQ(read_file(p), before) << "nothing reaches the disk before update_file";

    // Reload drops the edits; edit again and write.
    EXPECT_EQ(mem.reload(), pf::Status::ok);
    EXPECT_EQ(mem.get_string("history", "2", "none"), "none");
    mem.set_string("HISTORY", "2", "C:\\b.pdat");
    ASSERT_EQ(mem.update_file(), pf::Status::ok);
    // The new key goes right after the last key of [HISTORY], before the blank line.
    EXPECT_EQ(read_file(p),
              "; history\r\n[HISTORY]\r\n1=C:\\a.pdat\r\n2=C:\\b.pdat\r\n\r\n[Other]\r\nq=1\r\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"h.ini"});
}

// Load, edit and save are one step: another process's edit of the same file waits for the
// MemFile's save and lands after it, and counters kept by several processes lose nothing.
TEST(ProfileMemFile, LoadEditSaveHoldTheLockAgainstOtherProcesses) {
    TempDir dir;
    qel_test::ScopedEnv rt("QEL_RUNTIME_DIR", (dir.path() / "rt").string());
    fs::path p = dir.path() / "WinPrinterSet.inf";
    put(p, "[DefaultPrinter]\r\nSelectPrinter=\r\n");
    {
        pf::MemFile mem(p);
        ASSERT_EQ(mem.load_status(), pf::Status::ok);
        pid_t pid = ::fork();
        // The child writes to the same file while the parent's MemFile is alive. It exits 0 only
        // if that write succeeded.
        if (pid == 0) {
            ::alarm(20);  // a wait that never ends fails the test instead of hanging it
            ::_exit(pf::write_string(pf::File(p), "PreviewPrinter", "SelectPrinter", "Q2") == pf::Status::ok ? 0 : 1);
        }
        // Give the other writer every chance to get in before the save.
        int status = 0;
        // Polls for up to 40 × 5 ms while the child has not yet exited. The loop ends early if the
        // child exits first.
        for (int i = 0; i < 40 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(5000);
        mem.set_string("DefaultPrinter", "SelectPrinter", "Q1");
        ASSERT_EQ(mem.update_file(), pf::Status::ok);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Both values must be present. The child's edit did not overwrite Q1, so it read the file as
    // saved by the MemFile.
    EXPECT_EQ(pf::get_string(pf::File(p), "DefaultPrinter", "SelectPrinter", ""), "Q1");
    EXPECT_EQ(pf::get_string(pf::File(p), "PreviewPrinter", "SelectPrinter", ""), "Q2");

    // Eight processes each add one to a counter ten times.
    std::vector<pid_t> kids;
    // Eight processes each add one to the counter ten times, so the expected total is 80. Each
    // round builds a fresh MemFile, so the value it increments is the one just loaded.
    for (int k = 0; k < 8; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            for (int i = 0; i < 10; ++i) {
                pf::MemFile mem(p);
                mem.set_int("Count", "n", mem.get_int("Count", "n", 0) + 1);
                if (mem.update_file() != pf::Status::ok) ::_exit(1);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(pf::get_int(pf::File(p), "Count", "n", 0), 80);
}

// Between the load and the update the file turns into something that cannot be read (a
// program that takes no lock grew it past the bound, or put a FIFO at its name): what was
// loaded is not written over it.
TEST(ProfileMemFile, AFileTurnedUnreadableAfterTheLoadIsNotWritten) {
    // Runs once for an oversized file and once for a FIFO, each laid at the file's name after the
    // load.
    for (qel_test::Odd odd : {qel_test::Odd::oversized, qel_test::Odd::fifo}) {
        SCOPED_TRACE(qel_test::odd_name(odd));
        TempDir dir;
        const fs::path p = dir.path() / "a.ini";
        put(p, "[s]\r\nk=1\r\n");
        pf::MemFile mem(p);
        ASSERT_EQ(mem.load_status(), pf::Status::ok);
        mem.set_string("s", "k", "2");
        fs::remove(p);
        // The oversized kind is made one byte past the size bound the settings files are allowed.
        ASSERT_TRUE(qel_test::lay_odd(p, odd, plat::fs::kSettingsFileMax + 1));
        // Records the state at the path so the check after update_file can show it was left
        // untouched.
        const std::string before = qel_test::stand_of(p);
        EXPECT_EQ(mem.update_file(), pf::Status::unreadable);
        EXPECT_EQ(qel_test::stand_of(p), before);
    }
}

// A moved-from Document serializes to empty text and can still be assigned to. Copy assignment
// from b gives back the same bytes.
TEST(ProfileMemFile, MovedFromDocumentIsEmpty) {
    auto a = pf::Document::parse("[s]\r\na=1\r\n");
    pf::Document b(std::move(a));
    EXPECT_EQ(b.get_string("s", "a", ""), "1");
    EXPECT_EQ(a.serialize(), "");  // NOLINT(bugprone-use-after-move): stays usable
    a = b;
    EXPECT_EQ(a.serialize(), "[s]\r\na=1\r\n");
}

// A missing file loads as an empty document with status missing. After the first save the status
// becomes ok, and the keys appear in the order they were set, each line ending in CR LF.
TEST(ProfileMemFile, MissingFileStartsEmptyAndUpdateCreatesIt) {
    TempDir dir;
    fs::path p = dir.path() / "new.ini";
    pf::MemFile mem(p);
    EXPECT_EQ(mem.load_status(), pf::Status::missing);
    EXPECT_TRUE(mem.section_names().empty());
    for (int i = 1; i <= 3; ++i) mem.set_string("HISTORY", std::to_string(i), "p" + std::to_string(i));
    ASSERT_EQ(mem.update_file(), pf::Status::ok);
    EXPECT_EQ(mem.load_status(), pf::Status::ok);
    EXPECT_EQ(read_file(p), "[HISTORY]\r\n1=p1\r\n2=p2\r\n3=p3\r\n");
}

// A UTF-16LE file answers narrow queries, takes wide edits, and is saved again as UTF-16LE, with
// the new key after the last key of its section.
TEST(ProfileMemFile, Utf16FileIsSavedAsUtf16) {
    TempDir dir;
    fs::path p = dir.path() / "u.ini";
    put(p, utf16file(u"[PrintData]\r\nKeyMax=1\r\n1=a.pdat\r\n"));
    pf::MemFile mem(p);
    ASSERT_EQ(mem.encoding(), pf::Encoding::utf16le);
    EXPECT_EQ(mem.get_int("printdata", "keymax", 0), 1);
    mem.set_int(u"PrintData", u"KeyMax", 2);
    mem.set_string(u"PrintData", u"2", u"ｂ.pdat");
    ASSERT_EQ(mem.update_file(), pf::Status::ok);
    EXPECT_EQ(read_file(p), utf16file(u"[PrintData]\r\nKeyMax=2\r\n1=a.pdat\r\n2=ｂ.pdat\r\n"));
}

}  // namespace
