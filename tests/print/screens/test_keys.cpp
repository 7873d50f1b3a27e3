// The keyboard in the real print program's screens on an X server of the test's own (Xvfb
// with openbox), keys typed into the focused window as a person types them: Tab and
// Shift+Tab walk the controls (the focus shown), Space and Enter press the focused button,
// Enter the default one, Escape the cancel button or the close box. Pictures:
// screens/keys-*.png (the X screen).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "job_test.h"
#include "plat/base/profile/profile.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
namespace pf = plat::profile;

namespace {

using job_test::have_cups;

constexpr uint32_t kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b, kSpace = 0x20;

const fs::path kShots = qel_test::artifacts_dir() / "screens";
const std::string kMenu = "システムメニュー(1.5.3.2)";

// Whether a pixel has the colour of the focus frame: the style's highlight outline, a dark
// azure (blue over green over little red), which no text, face or background of the
// screens has (their blue texts, red buttons and the system menu's sky blue included).
bool focus_coloured(QRgb p) { return qRed(p) < 100 && qBlue(p) - qGreen(p) >= 20 && qGreen(p) - qRed(p) >= 30; }

// The frame of focus colour inside `area` of the picture: the box of its pixels, when they
// draw one whole frame (each of its four sides at least half drawn, so a frame cut by the
// edge of a view is none); empty otherwise.
QRect focus_frame(const QImage& img, const QRect& area) {
    QRect box;
    const QRect in = area.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (focus_coloured(img.pixel(x, y))) box |= QRect(x, y, 1, 1);
    if (box.width() < 8 || box.height() < 8) return {};
    // A side counts the pixels of focus colour on its line or the one inside it (the frame
    // is drawn with rounded, blended corners).
    auto side = [&](bool vertical, int at, int inner) {
        int n = 0;
        const int from = vertical ? box.top() : box.left(), to = vertical ? box.bottom() : box.right();
        for (int i = from; i <= to; ++i) {
            const QRgb a = vertical ? img.pixel(at, i) : img.pixel(i, at);
            const QRgb b = vertical ? img.pixel(inner, i) : img.pixel(i, inner);
            n += focus_coloured(a) || focus_coloured(b);
        }
        return 2 * n >= to - from + 1;
    };
    const bool whole = side(false, box.top(), box.top() + 1) && side(false, box.bottom(), box.bottom() - 1) &&
                       side(true, box.left(), box.left() + 1) && side(true, box.right(), box.right() - 1);
    return whole ? box : QRect();
}

using xdisplay::text_of;

class ScreenKeys : public job_test::ProgramFixture {
protected:
    ScreenKeys() = default;
    // The X screen of another size.
    ScreenKeys(int width, int height) : x_{width, height, true} {}

    void SetUp() override {
        ProgramFixture::SetUp();
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        xdisplay::use_display(x_, env_);
    }
    void TearDown() override {
        // The program first, while its X server runs; then the server (ended, not killed,
        // so it removes its lock), then what the fixture ends.
        if (p_ && p_->wait(0) != plat::process::WAIT_OBJECT_0) p_->terminate(9);
        x_.stop();
        ProgramFixture::TearDown();
    }
    // Starts the program without options (the system menu) and waits until its menu has the
    // keyboard focus.
    void start_menu(bool wait_menu = true) {
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {}, opt,
                                       plat::process::join_command_line({"C:\\qel\\QuillmarkII.exe"}));
        ASSERT_TRUE(p_);
        ASSERT_TRUE(xc_.ok());
        if (!wait_menu) return;
        menu_window_ = focused(kMenu);
        ASSERT_NE(menu_window_, 0u) << "the system menu never had the focus";
    }
    // The window of the program titled so, once it has the focus.
    uint32_t focused(const std::string& title) { return xc_.wait_focus(p_->pid(), title); }
    // Waits until the log has the line (at most 30 s).
    bool wait_logged(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!logged(line)) {
            if (std::chrono::steady_clock::now() > end || p_->wait(0) == plat::process::WAIT_OBJECT_0) return logged(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The picture of the X screen once the program has drawn what the keys changed: the
    // focus mark is drawn by the next paint, which a round trip through the program's
    // window system connection does not wait for; the picture is taken when two in a row
    // agree.
    QImage shot(const char* name) {
        QImage last = x_.screen();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QImage now = x_.screen();
            if (now == last) break;
            last = now;
        }
        EXPECT_TRUE(x_.save_png(kShots / (std::string(name) + ".png")));
        return last;
    }
    // The X screen shows `picture` again (within kReadyMs): the program has drawn the state
    // it showed then, its focus mark included. Keys typed before that can meet a window the
    // program has not made active yet.
    bool screen_shows(const QImage& picture) {
        return qel_test::within(qel_test::kReadyMs, [&] { return x_.screen() == picture; });
    }
    // Escape on the menu: its close box; the program ends.
    void end_with_escape() {
        ASSERT_NE(focused(kMenu), 0u);
        ASSERT_TRUE(xc_.key(kEscape));
        ASSERT_EQ(p_->wait(30000), plat::process::WAIT_OBJECT_0) << "the menu did not close on Escape";
        EXPECT_TRUE(logged("screen|" + kMenu + "|closed TSysMenu1|0x0|2"));
    }

    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    std::optional<plat::process::Process> p_;
    uint32_t menu_window_ = 0;
};

// The screens on an 800 x 600 X screen, where the larger ones are fitted into it.
class FittedScreenKeys : public ScreenKeys {
protected:
    FittedScreenKeys() : ScreenKeys(800, 600) {}
};

TEST_F(ScreenKeys, TabWalksTheMenuAndSpaceEnterAndEscapeUseTheFocusedButton) {
    start_menu();
    if (HasFatalFailure()) return;
    // The first button has the focus, shown from the start.
    const QRect menu_area = xc_.geometry(menu_window_);
    const QRect first = focus_frame(shot("keys-sysmenu-opened"), menu_area);
    EXPECT_FALSE(first.isEmpty()) << "no focus frame in the menu " << text_of(menu_area) << " when it opened";
    // Seven Tabs reach the eighth, the font settings.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(xc_.key(kTab));
    const QImage font_focused = shot("keys-sysmenu-focus");
    const QRect font_frame = focus_frame(font_focused, menu_area);
    EXPECT_FALSE(font_frame.isEmpty()) << "no focus frame on the font settings button";
    EXPECT_NE(font_frame, first) << "the focus frame did not move with the focus";
    ASSERT_TRUE(xc_.key(kSpace));
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|open FontSet|0x0|modal")) << "Space did not press the focused button";
    EXPECT_FALSE(logged("screen|プリンター設定ユーティリティ モノクロ・カラー切替版|open PrinterToAPaperColor|0x0|modal"));
    // Escape: the screen's cancel button.
    ASSERT_NE(focused("印字フォント設定画面"), 0u);
    ASSERT_TRUE(xc_.key(kEscape));
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|closed FontSet|0x0|2"));
    // Back in the menu the focus is where it was: Enter presses that button.
    ASSERT_NE(focused(kMenu), 0u);
    ASSERT_TRUE(screen_shows(font_focused)) << "the menu did not come back with its focus on the font button";
    ASSERT_TRUE(xc_.key(kReturn));
    const auto font_opens = [&] {
        int n = 0;
        for (const auto& l : log()) n += l == "screen|印字フォント設定画面|open FontSet|0x0|modal";
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (font_opens() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(font_opens(), 2) << "Enter did not press the focused button";
    ASSERT_NE(focused("印字フォント設定画面"), 0u);
    ASSERT_TRUE(xc_.key(kEscape));
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|closed FontSet|0x0|2"));
    // Shift+Tab back past the first button to the last one, the end button: Space ends.
    ASSERT_NE(focused(kMenu), 0u);
    ASSERT_TRUE(screen_shows(font_focused)) << "the menu did not come back with its focus on the font button";
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(xc_.key(kTab, true));
    shot("keys-sysmenu-backtab");
    ASSERT_TRUE(xc_.key(kSpace));
    ASSERT_EQ(p_->wait(30000), plat::process::WAIT_OBJECT_0) << "Space on the end button did not end the menu";
    EXPECT_TRUE(logged("screen|" + kMenu + "|closed TSysMenu1|0x0|1"));
}

TEST_F(ScreenKeys, TabAndShiftTabTypeIntoDistinctFieldsAndEnterSaves) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n[PreviewPrinter]\r\nTitleHeader=T_\r\n");
    const std::string screen = "screen|プリンター設定ユーティリティ モノクロ・カラー切替版|";
    // The script opens the screen and puts the cursor at the end of the first field; the
    // rest is typed.
    script({"click Button35", "key ptitleheaderedit End"});
    start_menu();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_logged(screen + "key ptitleheaderedit End|0x0|ok"));
    ASSERT_NE(focused("プリンター設定ユーティリティ モノクロ・カラー切替版"), 0u);
    // A Tab B Tab C Shift+Tab D: a Tab into a field selects its text, as on Windows.
    ASSERT_TRUE(xc_.type("a"));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.type("b"));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.type("c"));
    ASSERT_TRUE(xc_.key(kTab, true));
    ASSERT_TRUE(xc_.type("d"));
    shot("keys-prn-to-paper-fields");
    // Enter: the default button saves and closes.
    ASSERT_TRUE(xc_.key(kReturn));
    ASSERT_TRUE(wait_logged(screen + "closed PrinterToAPaperColor|0x0|1")) << "Enter did not save";
    const pf::File map(qel_ / "WinPrinterSet.inf");
    EXPECT_EQ(pf::get_string(map, "PreviewPrinter", "TitleHeader", "<missing>"), "T_a");
    EXPECT_EQ(pf::get_string(map, "PreviewPrinter", "Drive", "<missing>"), "d");
    EXPECT_EQ(pf::get_string(map, "PreviewPrinter", "Folder", "<missing>"), "c");
    end_with_escape();
}

// The bookmark screen (larger than 800 x 600, fitted: its controls in a scroll view, its
// two action buttons in a row along the bottom) walked with Tab: its seven stops, the four
// 参照 buttons, the check box and the two action buttons, each shows a whole focus frame
// in the screen from the moment the screen opens, the view scrolled to it (a frame cut by
// the view's edge is none), also when the walk comes back from the bottom row to the first
// 参照 and when Shift+Tab goes back there; the scroll view itself is no stop. The 参照
// buttons' frames are those of a 100 x 34 button. Pictures: screens/keys-bookmark-*.png.
TEST_F(FittedScreenKeys, TabWalksTheFittedBookmarkScreenWithTheFocusAlwaysInView) {
    const std::string caption = "しおり追加処理画面";
    script({"click Button27"});
    start_menu(false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_logged("screen|" + caption + "|open AddBookMark1|0x0|modal"));
    const uint32_t window = focused(caption);
    ASSERT_NE(window, 0u) << "the bookmark screen never had the focus";
    const QRect area = xc_.geometry(window);
    ASSERT_LT(area.width(), 842) << "not fitted: " << text_of(area);
    auto is_browse = [](const QRect& f) { return f.width() >= 88 && f.width() <= 100 && f.height() >= 22 && f.height() <= 34; };
    std::vector<QRect> frames;
    for (int step = 0; step <= 7; ++step) {
        SCOPED_TRACE("after " + std::to_string(step) + " Tabs");
        if (step > 0) {
            ASSERT_TRUE(xc_.key(kTab));
        }
        const QRect f = focus_frame(shot(("keys-bookmark-tab" + std::to_string(step)).c_str()), area);
        EXPECT_FALSE(f.isEmpty()) << "no whole focus frame in the screen " << text_of(area);
        if (!frames.empty()) {
            EXPECT_NE(f, frames.back()) << "the focus frame did not move";
        }
        frames.push_back(f);
        std::fprintf(stderr, "Tab %d: focus frame %s\n", step, text_of(f).c_str());
    }
    for (int step : {0, 1, 2, 3, 7})
        EXPECT_TRUE(is_browse(frames[size_t(step)])) << "after " << step << " Tabs the frame " << text_of(frames[size_t(step)])
                                                     << " is no 参照 button's";
    // Shift+Tab from the first 参照: the end button in the bottom row, then back.
    ASSERT_TRUE(xc_.key(kTab, true));
    const QRect back = focus_frame(shot("keys-bookmark-backtab"), area);
    EXPECT_FALSE(back.isEmpty()) << "no whole focus frame after Shift+Tab";
    EXPECT_EQ(back, frames[6]) << "Shift+Tab did not go back to the end button";
    ASSERT_TRUE(xc_.key(kTab));
    EXPECT_TRUE(is_browse(focus_frame(shot("keys-bookmark-tab-again"), area)));
}

}  // namespace
