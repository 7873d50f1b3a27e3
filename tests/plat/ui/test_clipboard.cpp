// Clipboard: CP932 and UTF-16 text, bitmaps, and the open / empty / close protocol.
#include "ui_test_env.h"

#include "plat/base/text/text.h"
#include "plat/image/image_qt.h"

#include <QImage>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;

namespace {

// Setting CP932 bytes as CF_TEXT must also make CF_UNICODETEXT available, with the UTF-16 read
// equal to u and the CF_TEXT read returning the same bytes.
TEST(Clipboard, JapaneseTextRoundTripsBetweenFormats) {
    const std::u16string u = u"勘定科目：売掛金 ｶﾅ ①";
    ASSERT_TRUE(open_clipboard(0));
    ASSERT_TRUE(empty_clipboard());
    ASSERT_TRUE(set_clipboard_text_data(CF_TEXT, sj("勘定科目：売掛金 ｶﾅ ①")));
    EXPECT_TRUE(is_clipboard_format_available(CF_TEXT));
    EXPECT_TRUE(is_clipboard_format_available(CF_UNICODETEXT));
    EXPECT_EQ(get_clipboard_unicode_data(), u);
    EXPECT_EQ(get_clipboard_text_data(), sj("勘定科目：売掛金 ｶﾅ ①"));
    ASSERT_TRUE(close_clipboard());

    char16_t buf[64];
    // set_clipboard_text and get_clipboard_text open and close the clipboard themselves, so they
    // run only after close_clipboard above.
    ASSERT_EQ(set_clipboard_text(u"日本語テキスト"), 1);
    ASSERT_EQ(get_clipboard_text(buf, 64), 1);
    EXPECT_EQ(std::u16string(buf), u"日本語テキスト");
    // Text placed as UTF-16 by the helper reads back as CP932 through CF_TEXT.
    ASSERT_TRUE(open_clipboard(0));
    EXPECT_EQ(get_clipboard_text_data(), sj("日本語テキスト"));
    close_clipboard();
}

// The size passed to get_clipboard_text counts the terminator: 100 characters need 101 units, so
// size 100 returns 0 and leaves buf as filled, while size 101 copies all of it.
TEST(Clipboard, TextOfSizeCharactersOrMoreIsNotCopied) {
    std::u16string hundred(100, u'あ');
    ASSERT_EQ(set_clipboard_text(hundred.c_str()), 1);
    char16_t buf[101];
    // The 'x' fill shows whether the failing call wrote anything.
    std::fill(std::begin(buf), std::end(buf), u'x');
    EXPECT_EQ(get_clipboard_text(buf, 100), 0);
    EXPECT_EQ(buf[0], u'x');  // untouched
    EXPECT_EQ(buf[99], u'x');
    EXPECT_EQ(get_clipboard_text(buf, 101), 1);
    EXPECT_EQ(std::u16string(buf), hundred);
    EXPECT_EQ(set_clipboard_text(nullptr), 0);
}

// Before open_clipboard succeeds, empty, set, get and close all fail.
TEST(Clipboard, OpenCloseRules) {
    EXPECT_FALSE(empty_clipboard());  // not open
    EXPECT_FALSE(set_clipboard_text_data(CF_TEXT, "x"));
    EXPECT_FALSE(get_clipboard_unicode_data().has_value());
    EXPECT_FALSE(close_clipboard());
    ASSERT_TRUE(open_clipboard(0));
    EXPECT_FALSE(open_clipboard(0));  // open already
    // get_clipboard_text needs its own open, which fails while the test holds the clipboard, so it
    // returns 0 here even with a null buffer.
    EXPECT_EQ(get_clipboard_text(nullptr, 10), 0);  // the helper cannot open it either
    EXPECT_TRUE(empty_clipboard());
    EXPECT_FALSE(is_clipboard_format_available(CF_TEXT));
    EXPECT_FALSE(get_clipboard_text_data().has_value());
    // A CF_TEXT block ends at its NUL, as the 300-byte blocks of the callers do.
    std::string block(300, '\0');
    // Only the 5 bytes before the first NUL are read back, not the 295 NULs after them.
    block.replace(0, 5, "abc12");
    EXPECT_TRUE(set_clipboard_text_data(CF_TEXT, block));
    EXPECT_EQ(get_clipboard_text_data(), "abc12");
    EXPECT_TRUE(close_clipboard());
}

// The 31 by 17 image is not square and has one red pixel at (5, 6), so a swapped size or a flipped
// or shifted copy fails the checks; one bitmap set must show as both CF_BITMAP and CF_DIB, and
// text set in the same session stays.
TEST(Clipboard, BitmapAndTextTogether) {
    QImage img(31, 17, QImage::Format_RGB32);
    img.fill(qRgb(10, 20, 30));
    img.setPixel(5, 6, qRgb(255, 0, 0));
    ASSERT_TRUE(open_clipboard(0));
    ASSERT_TRUE(empty_clipboard());
    ASSERT_TRUE(set_clipboard_bitmap_data(plat::image::from_qimage(img)));
    ASSERT_TRUE(set_clipboard_text_data(CF_TEXT, "cmd"));
    EXPECT_TRUE(is_clipboard_format_available(CF_BITMAP));
    EXPECT_TRUE(is_clipboard_format_available(CF_DIB));
    auto bitmap = get_clipboard_bitmap_data();
    ASSERT_TRUE(bitmap.has_value());
    const QImage got = plat::image::to_qimage(*bitmap);
    EXPECT_EQ(got.size(), img.size());
    EXPECT_EQ(got.pixel(5, 6), qRgb(255, 0, 0));
    EXPECT_EQ(got.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(get_clipboard_text_data(), "cmd");
    // Emptying removes the bitmap as well as the text.
    ASSERT_TRUE(empty_clipboard());
    EXPECT_FALSE(is_clipboard_format_available(CF_BITMAP));
    close_clipboard();
}

}  // namespace
