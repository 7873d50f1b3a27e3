// The keyboard in the real print program's screens on an X server of the test's own (Xvfb
// with openbox), keys typed into the focused window as a person types them: Tab and
// Shift+Tab walk the controls (the focus shown), Space and Enter press the focused button,
// Enter the default one, Escape the cancel button or the close box. Pictures:
// screens/keys-*.png (the X screen).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

class ScreenKeys : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("DISPLAY", x_.name()));
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("ASAN_OPTIONS", xdisplay::asan_options_for_x()));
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
    void start_menu() {
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {}, opt,
                                       plat::process::join_command_line({"C:\\qel\\QuillmarkII.exe"}));
        ASSERT_TRUE(p_);
        ASSERT_TRUE(xc_.ok());
        ASSERT_NE(focused(kMenu), 0u) << "the system menu never had the focus";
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
};

TEST_F(ScreenKeys, TabWalksTheMenuAndSpaceEnterAndEscapeUseTheFocusedButton) {
    start_menu();
    if (HasFatalFailure()) return;
    // The first button has the focus; seven Tabs reach the eighth, the font settings.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(xc_.key(kTab));
    const QImage font_focused = shot("keys-sysmenu-focus");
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

}  // namespace
