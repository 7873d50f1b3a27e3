// The file dialog of the bookmark screen's PDF 参照 in the real print program, on an X
// server of the test's own with openbox, used with the keyboard only as a person does: a
// name reaching out of the drive tree (a link) is refused with a box over the dialog, which
// stays; a file chosen with Return gives the focus back to the 参照 that opened the dialog
// (Tab moves it, Shift+Tab brings it back, Space opens the dialog again), as a cancel does.
// Pictures: screens/file-dialog-*.png (the X screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "focus_frame.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

using screens_test::focus_frame;

using namespace xdisplay::keysym;
using screens_test::kShots;

const std::string kScreen = "しおり追加処理画面";
const std::string kDialog = "PDFファイルの選択";

class FileDialogKeys : public screens_test::XProgramFixture {
protected:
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
    // The X screen once `sign` holds for it (at most kReadyMs), saved as
    // screens/<name>.png; false, with a failure naming `what`, when it never held.
    bool shown(const std::string& name, const std::string& what, const std::function<bool(const QImage&)>& sign) {
        return screens_test::screen_shows(x_, kShots, name, what, sign);
    }
    // The X screen once the one focus frame in window w's area is `frame`, the focus
    // rectangle inside it (the 参照 that opened a dialog keeps the frame's look as the
    // default button before the screen is active again); false, with a failure, when it
    // never was.
    bool frame_shown(const std::string& name, const std::string& what, uint32_t w, const QRect& frame) {
        const QRect area = xc_.geometry(w);
        return shown(name, what + " (the focus frame is not at " + xdisplay::text_of(frame) + ")",
                     [&](const QImage& i) { return focus_frame(i, area) == frame && screens_test::dotted_inside(i, frame); });
    }
    // The X screen once window w (a dialog, a box) is drawn with its focus shown: pixels of
    // the focus colour in its area, at least the outline of a small control (the dialog's
    // name field and default button, the box's button).
    bool drawn(const std::string& name, const std::string& what, uint32_t w) {
        const QRect area = xc_.geometry(w);
        return shown(name, what, [&](const QImage& i) {
            int n = 0;
            const QRect in = area.intersected(i.rect());
            for (int y = in.top(); y <= in.bottom(); ++y)
                for (int x = in.left(); x <= in.right(); ++x) n += screens_test::focus_coloured(i.pixel(x, y));
            return n >= 100;
        });
    }
};

TEST_F(FileDialogKeys, AFileChosenWithReturnGivesTheFocusBackToTheOpenerAndAnOutsideNameIsRefused) {
    tree_.write("C/vpdf/t.pdf", "%PDF-1.4\n");
    qel_test::TempDir outside;
    std::ofstream(outside.path() / "s.pdf") << "%PDF-1.4\n";
    fs::create_directory_symlink(outside.path(), tree_.drive('C') / "vpdf" / "out");
    const uint32_t screen = open_bookmark_screen();
    ASSERT_NE(screen, 0u) << "the bookmark screen never had the focus";
    // The 参照 buttons, the Tab stops from the first: the tool's, the output folder's, the
    // PDF's and the settings file's, one below the other (their frames 68, 178 and 246
    // pixels below the first's).
    const QRect area = xc_.geometry(screen);
    QRect tool;
    ASSERT_TRUE(shown("file-dialog-screen", "no focus frame of a 参照 when the screen opened", [&](const QImage& i) {
        tool = focus_frame(i, area);
        return tool.width() >= 88 && tool.width() <= 100 && tool.height() >= 22 && tool.height() <= 34;
    }));
    const QRect folder = tool.translated(0, 68), pdf = tool.translated(0, 178), csv = tool.translated(0, 246);
    // The tool's and the output folder's 参照 come first; the third Tab stop is the PDF's.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frame_shown("file-dialog-screen-tab1", "Tab did not reach the output folder's 参照", screen, folder));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frame_shown("file-dialog-screen-tab2", "Tab did not reach the PDF's 参照", screen, pdf));
    ASSERT_TRUE(xc_.key(kSpace));
    const uint32_t dialog = focus_titled(kDialog);
    ASSERT_NE(dialog, 0u) << "Space on the PDF's 参照 opened no dialog titled " << kDialog;
    ASSERT_TRUE(drawn("file-dialog-open", "the dialog shows no focus frame", dialog));

    // A name through a link out of the tree: a box over the dialog.
    ASSERT_TRUE(xc_.type("out/s.pdf"));
    ASSERT_TRUE(xc_.key(kReturn));
    const uint32_t box = focus_titled(kDialog, dialog);
    ASSERT_NE(box, 0u) << "no box for a name outside the tree";
    ASSERT_TRUE(drawn("file-dialog-refused", "the box shows no focus frame", box));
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
    // The focus is back on the 参照 (its frame shown): Tab moves it to the next one,
    // Shift+Tab brings it back, and Space presses it.
    ASSERT_TRUE(frame_shown("file-dialog-chosen", "after the choice the focus is not back on the PDF's 参照", screen, pdf));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frame_shown("file-dialog-chosen-tab", "Tab after the choice did not move the focus to the next 参照", screen,
                            csv));
    ASSERT_TRUE(xc_.key(kTab, true));
    ASSERT_TRUE(frame_shown("file-dialog-chosen-backtab", "Shift+Tab did not bring the focus back to the 参照", screen, pdf));
    ASSERT_TRUE(xc_.key(kSpace));
    const uint32_t again = focus_titled(kDialog);
    ASSERT_NE(again, 0u) << "Space after the choice did not press the 参照 that opened the dialog";

    // Escape cancels; the focus is on the 参照 again.
    ASSERT_TRUE(xc_.key(kEscape));
    ASSERT_TRUE(logged_like("dialog|" + kDialog + "|", "|IDCANCEL"));
    ASSERT_EQ(focus_titled(kScreen), screen);
    ASSERT_TRUE(frame_shown("file-dialog-cancelled", "after the cancel the focus is not back on the PDF's 参照", screen, pdf));
    ASSERT_TRUE(xc_.key(kSpace));
    const uint32_t third = focus_titled(kDialog);
    ASSERT_NE(third, 0u) << "Space after the cancel did not press the 参照";
    drawn("file-dialog-again", "the dialog opened again shows no focus frame", third);
    ASSERT_TRUE(xc_.key(kEscape));
    EXPECT_TRUE(logged_like("dialog|" + kDialog + "|", "|IDCANCEL", 2));
}

}  // namespace
