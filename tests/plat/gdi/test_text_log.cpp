// The text log of device pages: what each text call records (characters as drawn, cells in
// device pixels), what it leaves out, and that only device DCs record.
#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "support/gdi_fixture.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"

using namespace plat::gdi;
using plat::text::sj;

namespace {

struct Page {
    QImage img{400, 200, QImage::Format_RGB32};
    HDC dc = nullptr;
    HFONT font = nullptr, old = nullptr;
    std::vector<TEXT_RUN> log;
    explicit Page(int height = 20, int width = 10) {
        DEVICE_CAPS caps;
        caps.horz_res = 400;
        caps.vert_res = 200;
        caps.dpi_x = caps.dpi_y = 96;
        dc = create_device_dc(caps);
        img.fill(0xFFFFFFFFu);
        set_dc_image(dc, &img);
        EXPECT_TRUE(set_dc_text_log(dc, &log));
        font = create_font(height, width, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0,
                           FIXED_PITCH, sj("ＭＳ ゴシック"));
        old = select_object(dc, font);
        set_bk_mode(dc, TRANSPARENT);
    }
    ~Page() {
        select_object(dc, old);
        delete_object(font);
        delete_dc(dc);
    }
    int ascent() {
        TEXTMETRIC tm;
        EXPECT_TRUE(get_text_metrics(dc, &tm));
        return tm.tmAscent;
    }
};

struct Ch {
    char32_t ch;
    int x, width;
};
void expect_run(const TEXT_RUN& run, int top, int height, const std::vector<Ch>& chars) {
    EXPECT_EQ(run.top, top);
    EXPECT_EQ(run.height, height);
    ASSERT_EQ(run.chars.size(), chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.chars[i].ch, chars[i].ch);
        EXPECT_EQ(run.chars[i].x, chars[i].x);
        EXPECT_EQ(run.chars[i].width, chars[i].width);
    }
}

}  // namespace

TEST(TextLog, DeviceDcRecordsEachCallWithItsCells) {
    Page p;
    const int asc = p.ascent();
    ASSERT_GT(asc, 0);
    // Fixed cells of 10 pixels: single-byte one cell, double-byte two; the user-defined
    // character as its private-use code.
    ASSERT_TRUE(text_out(p.dc, 5, 7, sj("A漢B") + "\xF0\x40"));
    // Right and baseline alignment: the cells end at x, their baseline lies at y.
    set_text_align(p.dc, TA_RIGHT | TA_BASELINE);
    ASSERT_TRUE(text_out(p.dc, 300, 100, "xy"));
    set_text_align(p.dc, TA_LEFT | TA_TOP);
    // Spacing per byte moves the characters; their cells keep their width.
    const std::string t = sj("円") + "9";
    const int dx[] = {15, 15, 12};
    ASSERT_TRUE(ext_text_out(p.dc, 50, 150, 0, nullptr, t, dx));
    // UTF-16 text: a character beyond the BMP is one character.
    ASSERT_TRUE(text_out_w(p.dc, 0, 0, u"a\U0001F600"));
    ASSERT_EQ(p.log.size(), 4u);
    expect_run(p.log[0], 7, 20, {{U'A', 5, 10}, {U'漢', 15, 20}, {U'B', 35, 10}, {0xE000, 45, 20}});
    EXPECT_EQ(p.log[0].ascent, asc);
    expect_run(p.log[1], 100 - asc, 20, {{U'x', 280, 10}, {U'y', 290, 10}});
    expect_run(p.log[2], 150, 20, {{U'円', 50, 20}, {U'9', 80, 10}});
    expect_run(p.log[3], 0, 20, {{U'a', 0, 10}, {0x1F600, 10, 20}});
}

TEST(TextLog, LeavesOutWhatIsNotDrawn) {
    Page p;
    // Control characters draw nothing; a lead byte at the very end is no character.
    ASSERT_TRUE(text_out(p.dc, 0, 0, "a\x01\tb\x81"));
    // Only the characters inside the clip rectangle (cells 0..9, 10..19 touch x < 15).
    RECT clip{0, 40, 15, 80};
    ASSERT_TRUE(ext_text_out(p.dc, 0, 50, ETO_CLIPPED, &clip, "abcd"));
    // A clip rectangle beside the text: nothing at all.
    RECT away{200, 40, 300, 80};
    ASSERT_TRUE(ext_text_out(p.dc, 0, 50, ETO_CLIPPED, &away, "abcd"));
    // Running off the page (400 wide): cells from 400 on are not on it.
    ASSERT_TRUE(text_out(p.dc, 375, 100, "12345"));
    // Entirely above the page.
    ASSERT_TRUE(text_out(p.dc, 0, -40, "gone"));
    ASSERT_EQ(p.log.size(), 3u);
    expect_run(p.log[0], 0, 20, {{U'a', 0, 10}, {U'b', 30, 10}});
    expect_run(p.log[1], 50, 20, {{U'a', 0, 10}, {U'b', 10, 10}});
    expect_run(p.log[2], 100, 20, {{U'1', 375, 10}, {U'2', 385, 10}, {U'3', 395, 10}});
}

TEST(TextLog, RecordingChangesNoPixelAndStopsWithTheLog) {
    Page p, q;
    ASSERT_TRUE(set_dc_text_log(q.dc, nullptr));
    for (Page* s : {&p, &q}) {
        set_bk_mode(s->dc, OPAQUE);
        set_text_color(s->dc, RGB(0, 0, 200));
        ASSERT_TRUE(text_out(s->dc, 10, 10, sj("請求書 No.12")));
    }
    EXPECT_EQ(p.img, q.img);
    EXPECT_EQ(p.log.size(), 1u);
    EXPECT_TRUE(q.log.empty());
    // Without a page nothing is drawn and nothing recorded.
    set_dc_image(p.dc, nullptr);
    EXPECT_FALSE(text_out(p.dc, 0, 0, "x"));
    EXPECT_EQ(p.log.size(), 1u);
}

TEST(TextLog, OnlyDeviceDcsRecord) {
    std::vector<TEXT_RUN> log;
    gdi_test::Surface s(100, 40);
    EXPECT_FALSE(set_dc_text_log(s.dc, &log));
    QImage img(100, 40, QImage::Format_RGB32);
    HDC image_dc = create_image_dc(&img);
    EXPECT_FALSE(set_dc_text_log(image_dc, &log));
    EXPECT_TRUE(text_out(image_dc, 0, 0, "abc"));
    EXPECT_TRUE(text_out(s.dc, 0, 0, "abc"));
    EXPECT_TRUE(log.empty());
    delete_dc(image_dc);
    EXPECT_FALSE(set_dc_text_log(nullptr, &log));
}
