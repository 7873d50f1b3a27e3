// The frame window's paint: the start-up information box during the countdown, the
// connection's status texts otherwise, never both, and no status text drawn over another.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/kvt.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "win_env.h"

using namespace kvt;

namespace fs = std::filesystem;
namespace win = plat::win;
using plat::text::sj;

namespace {

// The frame window's client surface after a full repaint.
struct Surface {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF; }
    // Pixels of [x0, x1) x [y0, y1) (cut to the surface) whose colour is / is not `c`.
    int count(int x0, int y0, int x1, int y1, uint32_t c, bool equal) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, h); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, w); ++x)
                if ((at(x, y) == c) == equal) ++n;
        return n;
    }
};

struct FramePaintTest : ::testing::Test {
    qel_test::DriveTree tree;
    Kvt k;
    win::HWND h = 0;

    FramePaintTest() {
        fs::create_directories(tree.drive('C') / "qel");
        k.opt.SysDrv = "C:";
        h = create_frame_window(k, win::SW_SHOWNORMAL);
        // The first paint (it starts the countdown and the timer); then the timer goes, so
        // no tick acts on the states the cases set.
        win::run_modal_loop([this] { return k.opt.timer_id != 0; }, 3000);
        if (k.opt.timer_id) win::kill_timer(h, k.opt.timer_id);
        k.opt.timer_id = 0;
    }
    ~FramePaintTest() override {
        k.link.status.clear();
        k.link.conn_state = ST_NOTCONNECTED;  // no socket behind the states the cases set
        if (win::is_window(h)) win::destroy_window(h);
        win::run_message_loop();  // the quit of frame_exit
    }
    Surface repaint() {
        win::invalidate_rect(h, nullptr, true);
        win::update_window(h);
        win::run_modal_loop([] { return false; }, 50);
        Surface s;
        EXPECT_TRUE(win::copy_window_surface(h, s.px, &s.w, &s.h));
        return s;
    }
};

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kBoxArea = (430 - 20) * (340 - 20);

TEST_F(FramePaintTest, BoxDuringTheCountdownStatusOtherwiseNeverBoth) {
    ASSERT_NE(h, 0u);
    // The countdown, no connection yet: the box (white) with its lines.
    Surface s = repaint();
    ASSERT_GT(k.opt.flag_1st_disp, 0) << "the countdown runs from the first paint";
    ASSERT_GT(s.h, 340);
    EXPECT_GT(s.count(20, 20, 430, 340, kWhite, true), kBoxArea * 9 / 10);
    EXPECT_GT(s.count(50, 170, 430, 290, kWhite, false), 100) << "the box holds its lines";

    // A connect started during the countdown: its status, on the background, and no box.
    k.link.conn_state = ST_CONNECTED;
    show_link_status(k, 20, 60, sj("接続待ち(Connect Now)"));
    show_link_status(k, 20, 100, sj("接続ＯＫ"));
    s = repaint();
    const uint32_t background = s.at(4, s.h - 4);
    EXPECT_EQ(background, 0x1E5046u) << "colour entry 1, the connected frame's background";
    EXPECT_LT(s.count(20, 20, 430, 340, kWhite, true), kBoxArea / 10) << "the box is drawn under the status";
    EXPECT_EQ(s.count(0, 170, s.w, s.h, background, false), 0) << "the box's lines are drawn";
    EXPECT_GT(s.count(20, 58, 400, 96, background, false), 50);
    EXPECT_GT(s.count(20, 98, 400, 136, background, false), 30);

    // The countdown over, the link lost: neither box nor status, the first colour.
    k.opt.flag_1st_disp = 0;
    k.link.conn_state = ST_NOTCONNECTED;
    s = repaint();
    EXPECT_EQ(s.count(0, 0, s.w, s.h, s.at(4, 4), false), 0) << "something is left in the window";
    EXPECT_EQ(s.at(4, 4), 0x908080u) << "colour entry 0 (144, 128, 128)";
}

// The "ＳＳＬ" mark has its place at x 170 of the login row; a login line that reaches past it
// pushes it right, so neither is drawn over the other.
TEST_F(FramePaintTest, StatusTextsOfOneRowDoNotOverlap) {
    k.opt.flag_1st_disp = 0;
    k.link.conn_state = ST_CONNECTED;
    const std::string login = sj("ログインID：") + "averyveryverylongloginname";
    show_link_status(k, 20, 20, login);
    const Surface alone = repaint();
    show_link_status(k, 170, 20, sj("ＳＳＬ"));
    const Surface both = repaint();
    ASSERT_EQ(alone.w, both.w);
    const uint32_t background = alone.at(4, alone.h - 4);
    // Where the login line ends (its last inked column in its row).
    int login_end = 0;
    for (int x = 0; x < alone.w; ++x)
        if (alone.count(x, 18, x + 1, 56, background, false) > 0) login_end = x;
    ASSERT_GT(login_end, 170 + 8) << "the login line is not long enough for the case";
    // The login line is drawn exactly as without the mark, and the mark lies right of it.
    int changed_left = 0, inked_right = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < both.w; ++x) {
            if (x <= login_end && both.at(x, y) != alone.at(x, y)) ++changed_left;
            if (x > login_end + 2 && both.at(x, y) != background) ++inked_right;
        }
    EXPECT_EQ(changed_left, 0) << "the mark is drawn over the login line";
    EXPECT_GT(inked_right, 20) << "the mark is not drawn";
}

}  // namespace
