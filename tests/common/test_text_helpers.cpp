/*
 * Tests for the common text helpers: trimming, tail cutting, Windows version classing, byte and
 * wide text drawing with its optional log, owner-less message boxes, the work area and clipboard
 * reading. UTF-8 literals are turned into the helpers' byte text with sj before each call. Drawing
 * tests compare every pixel of a white memory bitmap against a reference drawn directly through
 * the gdi layer. The logging test builds a temporary drive tree and expects the log under
 * D:\qel\work.
 */
#include "common/text_helpers.h"

#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/clipboard.h"
#include "support/offscreen_app.h"
#include "support/test_support.h"
#include "support/ui_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// ---- conversions, trimming, tails ------------------------------------------------------

struct TrimCase {
    std::string text;  // UTF-8 source
    // As the table expects, 0 trims only the start, 1 only the end, and 2 or any value outside
    // 0..2 trims both ends.
    int mode;
    std::string expected;
};

TEST(TrimText, Table) {
    const TrimCase cases[] = {
        {"  a b  ", 2, "a b"},
        {"  a b  ", 7, "a b"},    // out of range counts as both
        {"  a b  ", -1, "a b"},
        {"  a b  ", 0, "a b  "},
        {"  a b  ", 1, "  a b"},
        {"　a", 2, "　a"},           // the ideographic space stays
        {"\t\r\n a\x01\x1f", 2, "a"}, // every code up to U+0020
        {"   ", 2, ""},
        {"", 0, ""},
        {" ソ ", 2, "ソ"},
        {" 表\t", 1, " 表"},
        {"ｱ ", 1, "ｱ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " mode " + std::to_string(c.mode));
        std::string s = sj(c.text);
        common::TrimText(s, c.mode);
        EXPECT_EQ(s, sj(c.expected));
        // The same case runs again through the char* overload, which trims in place; the vector
        // holds the source text and its terminating NUL, with spare room after it.
        std::vector<char> buf(s.size() + sj(c.text).size() + 1);
        std::string src = sj(c.text);
        std::memcpy(buf.data(), src.c_str(), src.size() + 1);
        common::TrimText(buf.data(), c.mode);
        EXPECT_EQ(std::string(buf.data()), sj(c.expected));
    }
}

TEST(TrimText, BytesThatAreNoCharactersSurvive) {
    // A lone lead byte and the unassigned 0x80 are kept as they are, not turned into '?'.
    std::string s = std::string(" \x81") + "x\x80 ";
    common::TrimText(s, 2);
    EXPECT_EQ(s, std::string("\x81x\x80"));
    // The text ends at its first NUL, as the C text does.
    std::string t("ab \0cd", 6);
    // Mode 1 reads up to the NUL, giving "ab ", and drops its trailing blank, so "cd" after the
    // NUL is gone as well.
    common::TrimText(t, 1);
    EXPECT_EQ(t, "ab");
}

TEST(CutTailString, Table) {
    struct Case {
        std::string text, tail, expected;
    } table[] = {
        {"C:\\qel\\work\\", "\\", "C:\\qel\\work"},
        {"C:\\qel\\work", "\\", "C:\\qel\\work"},
        {"\\", "\\", ""},
        {"", "\\", ""},
        {"abc.txt", ".txt", "abc"},
        {".txt", "abc.txt", ".txt"},  // tail longer than the text
        {"abc", "", "abc"},
        // The byte 0x5C that ends ソ is no backslash: nothing is cut.
        {"C:\\qel\\ソ", "\\", "C:\\qel\\ソ"},
        {"C:\\qel\\ソ\\", "\\", "C:\\qel\\ソ"},
        {"C:\\表", "\\", "C:\\表"},
    };
    // Each case expects one trailing copy of tail to be removed; an empty tail, or one longer than
    // the text, leaves the text whole.
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::CutTailString(sj(c.text), sj(c.tail)), sj(c.expected));
    }
}

TEST(GetWindowsVersion, Classes) {
    struct Case {
        uint32_t platform, major, minor;
        int expected;
    } cases[] = {
        {common::VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0},  {common::VER_PLATFORM_WIN32_WINDOWS, 3, 95, 0},
        {common::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1}, {common::VER_PLATFORM_WIN32_WINDOWS, 4, 1, 1},
        {common::VER_PLATFORM_WIN32_WINDOWS, 4, 89, 1}, {common::VER_PLATFORM_WIN32_WINDOWS, 4, 90, 2},
        {common::VER_PLATFORM_WIN32_WINDOWS, 5, 0, 2},  {common::VER_PLATFORM_WIN32_NT, 10, 0, 3},
        {common::VER_PLATFORM_WIN32s, 3, 11, 4},        {7, 1, 0, -1},
    };
    // The expected classes: WIN32_WINDOWS 4.0 and 3.95 give 0, 4.1 to 4.89 give 1, 4.90 and 5.0
    // give 2, NT gives 3, Win32s gives 4, and an unknown platform gives -1; the host running the
    // tests is expected to be class 3.
    for (const auto& c : cases)
        EXPECT_EQ(common::WindowsVersionClass(c.platform, c.major, c.minor), c.expected)
            << c.platform << " " << c.major << "." << c.minor;
    EXPECT_EQ(common::GetWindowsVersion(), 3);
}

// ---- drawing -------------------------------------------------------------------------

// A white memory bitmap with a DC.
struct Surface {
    plat::gdi::HDC dc = nullptr;
    plat::gdi::HBITMAP bmp = nullptr;
    plat::gdi::HBITMAP old = nullptr;
    // Each pixel is read one by one with get_pixel, so the surface is kept small.
    static constexpr int kW = 200, kH = 40;
    Surface() {
        using namespace plat::gdi;
        dc = create_compatible_dc(nullptr);
        bmp = create_compatible_bitmap(nullptr, kW, kH);
        // The bitmap that was selected before is kept so the destructor can put it back before
        // deleting the bitmap.
        old = select_object(dc, bmp);
        // The whole surface starts white, which is what ink() treats as empty.
        pat_blt(dc, 0, 0, kW, kH, WHITENESS);
    }
    ~Surface() {
        using namespace plat::gdi;
        select_object(dc, old);
        delete_object(bmp);
        delete_dc(dc);
    }
    std::vector<plat::gdi::COLORREF> pixels() const {
        std::vector<plat::gdi::COLORREF> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) out.push_back(plat::gdi::get_pixel(dc, x, y));
        return out;
    }
    int ink() const {
        int n = 0;
        // Each pixel that is not pure white (0xFFFFFF) counts as ink.
        for (auto c : pixels()) n += c != 0xFFFFFF;
        return n;
    }
};

TEST(wTextOut, LengthsAgainstDirectDrawing) {
    const std::string two = sj("あい");  // 4 bytes
    Surface whole, first;
    ASSERT_TRUE(plat::gdi::text_out_w(whole.dc, 2, 2, u"あい"));
    ASSERT_TRUE(plat::gdi::text_out_w(first.dc, 2, 2, u"あ"));
    ASSERT_GT(first.ink(), 0);
    ASSERT_NE(whole.pixels(), first.pixels());
    struct Case {
        int length;
        const Surface* like;
    } cases[] = {{0, &whole}, {-3, &whole}, {4, &whole}, {100, &whole}, {2, &first}, {3, &first}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Surface s;
        // wTextOutW takes the byte text and is expected to draw it as wide text, matching
        // text_out_w, with a nonzero result.
        EXPECT_NE(common::wTextOutW(s.dc, 2, 2, two, c.length), 0);
        EXPECT_EQ(s.pixels(), c.like->pixels());
    }
}

TEST(wTextOut, ByteOutputDrawsTheBytesGiven) {
    Surface ab, abcd;
    ASSERT_TRUE(plat::gdi::text_out(ab.dc, 1, 1, "ab"));
    ASSERT_TRUE(plat::gdi::text_out(abcd.dc, 1, 1, "abcd"));
    ASSERT_NE(ab.pixels(), abcd.pixels());
    Surface s1, s2, s3;
    // A length of 2 draws only "ab"; 0 and a length past the text's end both draw the whole text.
    EXPECT_NE(common::wTextOutA(s1.dc, 1, 1, "abcd", 2), 0);
    EXPECT_EQ(s1.pixels(), ab.pixels());
    EXPECT_NE(common::wTextOutA(s2.dc, 1, 1, "abcd", 0), 0);
    EXPECT_EQ(s2.pixels(), abcd.pixels());
    EXPECT_NE(common::wTextOutA(s3.dc, 1, 1, "abcd", 9), 0);
    EXPECT_EQ(s3.pixels(), abcd.pixels());
}

TEST(wTextOut, ModesAndTheirLog) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('D') / "qel" / "work");
    fs::create_directories(tree.drive('D') / "cur");
    // The current directory is moved off the qel tree, so the log found under D:\qel\work is not
    // one written relative to it.
    ASSERT_TRUE(plat::path::set_current_directory("D:\\cur"));
    const fs::path log = tree.drive('D') / "qel" / "work" / "wTextOut.txt";
    const std::string text = sj("売上");

    Surface wide, bytes;
    plat::gdi::text_out_w(wide.dc, 0, 0, u"売上");
    plat::gdi::text_out(bytes.dc, 0, 0, text);

    // Mode 5 draws nothing and logs nothing.
    Surface none;
    common::wTextOut(none.dc, 0, 0, text, 0, 5);
    EXPECT_EQ(none.ink(), 0);
    EXPECT_FALSE(fs::exists(log));

    struct Case {
        int mode;
        const Surface* like;
        std::string logged;  // "" when the mode logs nothing
    } cases[] = {
        {0, &wide, ""},
        {1, &bytes, ""},
        {10, &wide, sj("■wTextOutW : 文字列[売上]")},
        {11, &bytes, sj("■wTextOutA : 文字列[売上]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case starts with no log file, so the file found afterwards was written by that case
        // alone.
        fs::remove(log);
        Surface s;
        common::wTextOut(s.dc, 0, 0, text, 0, c.mode);
        EXPECT_EQ(s.pixels(), c.like->pixels());
        auto bytes_logged = qel_test::read_file(log);
        if (c.logged.empty()) {
            EXPECT_FALSE(bytes_logged);
        } else {
            ASSERT_TRUE(bytes_logged);
            const std::string tail = c.logged + "\r\n";
            // Only the final line is compared exactly; of the log's start, just the leading "<" is
            // checked.
            EXPECT_EQ(bytes_logged->substr(bytes_logged->size() - tail.size()), tail);
            EXPECT_EQ(bytes_logged->substr(0, 1), "<");
        }
    }
}

TEST(wTextOut, FailedDrawingGivesZeroAndNoExceptionLog) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel" / "work");
    // A null device context is expected to make drawing fail with 0 and leave no exception log in
    // either helper's file.
    EXPECT_EQ(common::wTextOutW(nullptr, 0, 0, "abc", 0), 0);
    EXPECT_EQ(common::wTextOutA(nullptr, 0, 0, "abc", 0), 0);
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel/work/wTextOut_exception.txt"));
    EXPECT_FALSE(fs::exists(tree.drive('C') / "qel/work/wTextOutA_exception.txt"));
}

// ---- boxes and system helpers -----------------------------------------------------------

TEST(MessageBoxAtoW, OkBoxWithoutOwner) {
    // Although the script answers IDCANCEL first, each OK-only box (style 0x0) is expected to
    // return IDOK, and the capture records caption, text, style and answer for each box.
    qel_test::UiCapture ui({"IDCANCEL", ""});
    EXPECT_EQ(common::MessageBoxAtoW(sj("ファイル[ソ]がありません"), sj("確認")), 1);  // IDOK
    EXPECT_EQ(common::MessageBoxAtoW("plain", ""), 1);
    std::vector<std::string> expected = {"box|確認|ファイル[ソ]がありません|0x0|IDOK",
                                         "box||plain|0x0|IDOK"};
    EXPECT_EQ(ui.lines(), expected);
}

TEST(GetWorkArea, FillsTheRectangle) {
    plat::win::RECT r{-1, -1, -1, -1};
    EXPECT_NE(common::GetWorkArea(&r), 0u);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_GT(r.bottom - r.top, 0);
    // A null rectangle is expected to return 0.
    EXPECT_EQ(common::GetWorkArea(nullptr), 0u);
}

TEST(Clipboard, SizesAndRoundTrip) {
    const std::u16string hundred(100, u'字');
    ASSERT_EQ(plat::ui::set_clipboard_text(hundred.c_str()), 1);
    std::vector<char16_t> buf(120, u'#');
    // 100 characters need 101 slots with their NUL: a size of 100 is expected to return 0 and
    // leave every slot untouched, and 101 to succeed.
    EXPECT_EQ(common::GetClipboardText(buf.data(), 100), 0);
    for (char16_t c : buf) ASSERT_EQ(c, u'#');  // untouched
    EXPECT_EQ(common::GetClipboardText(buf.data(), 101), 1);
    EXPECT_EQ(std::u16string(buf.data()), hundred);

    const std::u16string text = u"売上 ｶﾅ\r\nabc";
    ASSERT_EQ(plat::ui::set_clipboard_text(text.c_str()), 1);
    std::vector<char16_t> small(64, u'#');
    EXPECT_EQ(common::GetClipboardText(small.data(), small.size()), 1);
    EXPECT_EQ(std::u16string(small.data()), text);
    // The text plus its NUL fill slots 0 to text.size(), so slot text.size() + 1 must still hold
    // its '#' fill.
    EXPECT_EQ(small[text.size() + 1], u'#');  // the NUL is the last character written

    // Setting a null text is expected to fail, and reading into a null buffer is expected to
    // return 0.
    EXPECT_EQ(plat::ui::set_clipboard_text(nullptr), 0);
    EXPECT_EQ(common::GetClipboardText(nullptr, 10), 0);
}

}  // namespace
