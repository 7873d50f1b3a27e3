// The keyboard in the real print program's screens on an X server of the test's own (Xvfb
// with openbox), keys typed into the focused window as a person types them: Tab and
// Shift+Tab walk the controls (the focus shown), Space and Enter press the focused button,
// Enter the default one, Escape the cancel button or the close box. Pictures:
// screens/keys-*.png (the X screen).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "focus_frame.h"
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

using namespace xdisplay::keysym;
using screens_test::kShots;

const std::string kMenu = "システムメニュー(1.5.3.2)";

using screens_test::focus_frame;
using screens_test::dotted_inside;
using screens_test::frames_control;
using xdisplay::text_of;

class ScreenKeys : public screens_test::XProgramFixture {
protected:
    ScreenKeys() = default;
    // The X screen of another size.
    ScreenKeys(int width, int height) : XProgramFixture(width, height) {}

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
    // How many times the log has the line.
    int times_logged(const std::string& line) {
        int n = 0;
        for (const auto& l : log()) n += l == line;
        return n;
    }
    // Waits until the log has the line `times` times (at most 30 s): a screen opened and
    // closed again logs the same lines again, and the earlier ones are no sign of the
    // later open or close.
    bool wait_logged(const std::string& line, int times = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (times_logged(line) < times) {
            if (std::chrono::steady_clock::now() > end || p_->wait(0) == plat::process::WAIT_OBJECT_0)
                return times_logged(line) >= times;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The X screen once `sign` holds for it (at most kReadyMs), saved as
    // screens/<name>.png; false, with a failure naming `what`, when it never held.
    bool shown(const std::string& name, const std::string& what, const std::function<bool(const QImage&)>& sign,
               QImage* out = nullptr) {
        return screens_test::screen_shows(x_, kShots, name, what, sign, out);
    }
    // The X screen once the menu's one focus frame is that of its column's button `index`
    // (0 the printer settings at the top, 7 the font settings, 9 the end button), the
    // frame the only one in the menu, with the focus rectangle inside (a button pressed
    // with Enter keeps the frame's look as the default button while the menu is not yet
    // active again, and keys typed then are lost); false, with a failure, when it never was.
    bool menu_focus_on(int index, const std::string& name) {
        const QRect area = xc_.geometry(menu_window_);
        const QRect button = QRect(42, 12 + 29 * index, 377, 27).translated(area.topLeft());
        QRect seen;
        const bool ok = shown(name, "the menu's focus frame is not on its button " + std::to_string(index) + " " + text_of(button),
                              [&](const QImage& i) {
                                  return frames_control(seen = focus_frame(i, area), button) && dotted_inside(i, seen);
                              });
        if (!ok) std::fprintf(stderr, "the menu's focus frame last seen: %s\n", text_of(seen).c_str());
        return ok;
    }
    // Escape on the menu: its close box; the program ends.
    void end_with_escape() {
        ASSERT_NE(focused(kMenu), 0u);
        ASSERT_TRUE(xc_.key(kEscape));
        ASSERT_EQ(p_->wait(30000), plat::process::WAIT_OBJECT_0) << "the menu did not close on Escape";
        EXPECT_TRUE(logged("screen|" + kMenu + "|closed TSysMenu1|0x0|2"));
    }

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
    ASSERT_TRUE(menu_focus_on(0, "keys-sysmenu-opened")) << "no focus frame on the first button when the menu opened";
    // Each Tab moves the frame to the next button; the seventh reaches the eighth, the font
    // settings.
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(xc_.key(kTab));
        ASSERT_TRUE(menu_focus_on(i, i == 7 ? "keys-sysmenu-focus" : "keys-sysmenu-tab" + std::to_string(i)))
            << "the focus frame did not move with the focus at Tab " << i;
    }
    ASSERT_TRUE(xc_.key(kSpace));
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|open FontSet|0x0|modal")) << "Space did not press the focused button";
    EXPECT_FALSE(logged("screen|プリンター設定ユーティリティ モノクロ・カラー切替版|open PrinterToAPaperColor|0x0|modal"));
    // Escape: the screen's cancel button.
    ASSERT_NE(focused("印字フォント設定画面"), 0u);
    ASSERT_TRUE(xc_.key(kEscape));
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|closed FontSet|0x0|2"));
    // Back in the menu the focus is where it was: Enter presses that button.
    ASSERT_NE(focused(kMenu), 0u);
    ASSERT_TRUE(menu_focus_on(7, "keys-sysmenu-back")) << "the menu did not come back with its focus on the font button";
    ASSERT_TRUE(xc_.key(kReturn));
    const auto font_opens = [&] { return times_logged("screen|印字フォント設定画面|open FontSet|0x0|modal"); };
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return font_opens() >= 2; }))
        << "Enter did not press the focused button";
    ASSERT_EQ(font_opens(), 2) << "Enter pressed the font button more than once";
    ASSERT_NE(focused("印字フォント設定画面"), 0u);
    ASSERT_TRUE(xc_.key(kEscape));
    // The second close (the first one's line is there already). Asking for the menu's
    // focus before it (focused() has the window manager activate the menu) moves the
    // keyboard to a window the still open font screen blocks, and the toolkit can end with
    // no active window: the menu then shows no focus and Tab moves none that is seen.
    ASSERT_TRUE(wait_logged("screen|印字フォント設定画面|closed FontSet|0x0|2", 2));
    // Shift+Tab back past the first button to the last one, the end button: Space ends.
    ASSERT_NE(focused(kMenu), 0u);
    ASSERT_TRUE(menu_focus_on(7, "keys-sysmenu-back2")) << "the menu did not come back with its focus on the font button";
    for (int i = 6; i >= -1; --i) {
        ASSERT_TRUE(xc_.key(kTab, true));
        const int to = i < 0 ? 9 : i;
        ASSERT_TRUE(menu_focus_on(to, to == 9 ? "keys-sysmenu-backtab" : "keys-sysmenu-backtab" + std::to_string(to)))
            << "Shift+Tab did not move the focus frame back to button " << to;
    }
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
    // The script opens the screen over the menu at once: the menu need not have had the
    // keyboard before (the screen, modal, may take it first); the screen's focus is waited for.
    start_menu(false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_logged(screen + "key ptitleheaderedit End|0x0|ok"));
    const uint32_t window = focused("プリンター設定ユーティリティ モノクロ・カラー切替版");
    ASSERT_NE(window, 0u);
    // The first field shows the focus (an edit's frame, 220 x 26); the fields stand 76
    // pixels apart. Looked for above the row of buttons, whose default one is framed too.
    const QRect area = xc_.geometry(window).adjusted(0, 0, 0, -50);
    auto is_field = [](const QRect& f) { return f.width() >= 210 && f.width() <= 222 && f.height() >= 16 && f.height() <= 28; };
    QRect first;
    ASSERT_TRUE(shown("keys-prn-to-paper-opened", "no focus frame on the first field",
                      [&](const QImage& i) { return is_field(first = focus_frame(i, area)); }));
    // A Tab B Tab C Shift+Tab D: a Tab into a field selects its text, as on Windows.
    ASSERT_TRUE(xc_.type("a"));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.type("b"));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.type("c"));
    ASSERT_TRUE(xc_.key(kTab, true));
    ASSERT_TRUE(xc_.type("d"));
    ASSERT_TRUE(shown("keys-prn-to-paper-fields", "the focus frame is not on the second field after Shift+Tab",
                      [&](const QImage& i) { return focus_frame(i, area) == first.translated(0, 76); }));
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
    // The frames of its controls: a 参照's (100 x 34), the check box's (300 x 28 at most),
    // an action button's (a tall button, no wider than 390 + a margin); a picture with the
    // old frame not yet wholly gone has a box of two controls, which none of these is.
    auto is_browse = [](const QRect& f) { return f.width() >= 88 && f.width() <= 100 && f.height() >= 22 && f.height() <= 34; };
    auto is_check = [](const QRect& f) { return f.width() <= 302 && f.height() <= 30; };
    auto is_action = [](const QRect& f) { return f.width() >= 100 && f.width() <= 394 && f.height() >= 40 && f.height() <= 104; };
    const std::function<bool(const QRect&)> kinds[] = {is_browse, is_browse, is_browse, is_browse, is_check,
                                                       is_action, is_action, is_browse};
    const char* const kind_names[] = {"参照", "参照", "参照", "参照", "check box", "action button", "action button", "参照"};
    std::vector<QRect> frames;
    for (int step = 0; step <= 7; ++step) {
        SCOPED_TRACE("after " + std::to_string(step) + " Tabs");
        if (step > 0) {
            ASSERT_TRUE(xc_.key(kTab));
        }
        // The sign of the Tab: a whole frame of the control it reaches, not the one before.
        QRect f;
        const bool moved = shown("keys-bookmark-tab" + std::to_string(step),
                                 std::string("no whole focus frame of a ") + kind_names[step] + " in the screen " + text_of(area) +
                                     (frames.empty() ? "" : " other than the one before"),
                                 [&](const QImage& i) {
                                     f = focus_frame(i, area);
                                     return kinds[step](f) && (frames.empty() || f != frames.back());
                                 });
        std::fprintf(stderr, "Tab %d: focus frame %s\n", step, text_of(f).c_str());
        ASSERT_TRUE(moved);
        frames.push_back(f);
    }
    // Shift+Tab from the first 参照: the end button in the bottom row, then back.
    ASSERT_TRUE(xc_.key(kTab, true));
    ASSERT_TRUE(shown("keys-bookmark-backtab", "Shift+Tab did not go back to the end button " + text_of(frames[6]),
                      [&](const QImage& i) { return focus_frame(i, area) == frames[6]; }));
    ASSERT_TRUE(xc_.key(kTab));
    EXPECT_TRUE(shown("keys-bookmark-tab-again", "Tab from the end button did not reach a 参照 again",
                      [&](const QImage& i) { return is_browse(focus_frame(i, area)); }));
}

}  // namespace
