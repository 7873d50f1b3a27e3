// The file dialog of the bookmark screen's PDF 参照 in the real print program, on an X
// server of the test's own with openbox, used with the keyboard only as a person does: a
// name reaching out of the drive tree (a link) is refused with a box over the dialog, which
// stays; a file chosen with Return gives the focus back to the 参照 that opened the dialog
// (Tab moves it, Shift+Tab brings it back, Space opens the dialog again), as a cancel does.
// Pictures: screens/file-dialog-*.png (the X screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b, kSpace = 0x20;

const fs::path kShots = qel_test::artifacts_dir() / "screens";
const std::string kScreen = "しおり追加処理画面";
const std::string kDialog = "PDFファイルの選択";

class FileDialogKeys : public job_test::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
        ASSERT_TRUE(x_.has_server() && x_.has_window_manager() && xc_.ok()) << "no Xvfb with openbox";
        xdisplay::use_display(x_, env_);
    }
    // The program ends first, while its X server runs; then the server.
    void TearDown() override {
        if (p_ && p_->wait(0) != plat::process::WAIT_OBJECT_0) p_->terminate(9);
        x_.stop();
        ProgramFixture::TearDown();
    }
    // The program with its bookmark screen open (the script's click on the system menu),
    // once the screen has the focus.
    uint32_t open_bookmark_screen() {
        script({"click Button27"});
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {}, opt,
                                       plat::process::join_command_line({"C:\\qel\\QuillmarkII.exe"}));
        if (!p_) return 0;
        return xc_.wait_focus(p_->pid(), kScreen);
    }
    // The focused window once it is one of the program's titled so other than `other`
    // (at most kReadyMs); 0 when none.
    uint32_t focus_titled(const std::string& title, uint32_t other = 0) {
        uint32_t found = 0;
        qel_test::within(qel_test::kReadyMs, [&] {
            const uint32_t f = xc_.focus();
            if (f && f != other && xc_.pid_of(f) == p_->pid() && xc_.text(f, "_NET_WM_NAME") == title) found = f;
            return found != 0;
        });
        return found;
    }
    // How many log lines start and end so.
    int count_like(const std::string& head, const std::string& tail) {
        int n = 0;
        for (const std::string& l : log())
            n += l.size() >= head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
                 l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        return n;
    }
    // Whether the program wrote `count` such lines (at most kReadyMs).
    bool logged_like(const std::string& head, const std::string& tail, int count = 1) {
        return qel_test::within(qel_test::kReadyMs, [&] { return count_like(head, tail) >= count; });
    }
    // The X screen once two pictures 100 ms apart agree (the program drew what the keys
    // changed), saved as screens/<name>.png.
    QImage shot(const std::string& name) {
        QImage last = x_.screen();
        qel_test::within(qel_test::kReadyMs, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QImage now = x_.screen();
            const bool same = now == last;
            last = now;
            return same;
        });
        EXPECT_TRUE(x_.save_png(kShots / (name + ".png")));
        return last;
    }

    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    std::optional<plat::process::Process> p_;
};

TEST_F(FileDialogKeys, AFileChosenWithReturnGivesTheFocusBackToTheOpenerAndAnOutsideNameIsRefused) {
    tree_.write("C/vpdf/t.pdf", "%PDF-1.4\n");
    qel_test::TempDir outside;
    std::ofstream(outside.path() / "s.pdf") << "%PDF-1.4\n";
    fs::create_directory_symlink(outside.path(), tree_.drive('C') / "vpdf" / "out");
    const uint32_t screen = open_bookmark_screen();
    ASSERT_NE(screen, 0u) << "the bookmark screen never had the focus";
    // The tool's and the output folder's 参照 come first; the third Tab stop is the PDF's.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(xc_.key(kSpace));
    const uint32_t dialog = focus_titled(kDialog);
    ASSERT_NE(dialog, 0u) << "Space on the PDF's 参照 opened no dialog titled " << kDialog;
    shot("file-dialog-open");

    // A name through a link out of the tree: a box over the dialog.
    ASSERT_TRUE(xc_.type("out/s.pdf"));
    ASSERT_TRUE(xc_.key(kReturn));
    const uint32_t box = focus_titled(kDialog, dialog);
    ASSERT_NE(box, 0u) << "no box for a name outside the tree";
    shot("file-dialog-refused");
    ASSERT_TRUE(xc_.key(kReturn));
    EXPECT_TRUE(logged_like("box|" + kDialog + "|C:\\vpdf\\out\\s.pdf\\n", "|0x30|IDOK"));
    // The dialog stays, the name marked: typing replaces it.
    ASSERT_EQ(focus_titled(kDialog, box), dialog) << "the dialog did not stay open with the focus";
    EXPECT_EQ(count_like("dialog|" + kDialog + "|", "|IDCANCEL"), 0) << "the refusal cancelled the dialog";

    // A file chosen with Return.
    ASSERT_TRUE(xc_.type("t.pdf"));
    ASSERT_TRUE(xc_.key(kReturn));
    ASSERT_TRUE(logged_like("dialog|" + kDialog + "|", "|C:\\vpdf\\t.pdf")) << "Return did not choose the file";
    ASSERT_EQ(focus_titled(kScreen), screen);
    const QImage chosen = shot("file-dialog-chosen");
    // Tab moves the focus (its frame moves: the picture changes) and Shift+Tab brings it
    // back to the 参照, which Space presses: the opener had the focus.
    ASSERT_TRUE(xc_.key(kTab));
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return x_.screen() != chosen; }))
        << "Tab after the choice changed no pixel: no control has the focus";
    shot("file-dialog-chosen-tab");
    ASSERT_TRUE(xc_.key(kTab, true));
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return x_.screen() == chosen; }))
        << "Shift+Tab did not bring the focus back to the 参照";
    ASSERT_TRUE(xc_.key(kSpace));
    const uint32_t again = focus_titled(kDialog);
    ASSERT_NE(again, 0u) << "Space after the choice did not press the 参照 that opened the dialog";

    // Escape cancels; the focus is on the 参照 again.
    ASSERT_TRUE(xc_.key(kEscape));
    ASSERT_TRUE(logged_like("dialog|" + kDialog + "|", "|IDCANCEL"));
    ASSERT_EQ(focus_titled(kScreen), screen);
    ASSERT_TRUE(xc_.key(kSpace));
    ASSERT_NE(focus_titled(kDialog), 0u) << "Space after the cancel did not press the 参照";
    shot("file-dialog-again");
    ASSERT_TRUE(xc_.key(kEscape));
    EXPECT_TRUE(logged_like("dialog|" + kDialog + "|", "|IDCANCEL", 2));
}

}  // namespace
