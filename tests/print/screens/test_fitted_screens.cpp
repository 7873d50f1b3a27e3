// The screens fitted into a work area smaller than they are (their controls in a scroll
// view) as a person walks them with Tab: the view follows the focus, and the focused
// control's row keeps its label in view whenever the label and the control fit the view
// side by side; when they do not, the control is whole in view and the view moved no
// further than it needs (the label cut the least), and a control wider than the view
// shows its left edge. Checked on the widgets' geometry, after every Tab, on two screens
// in a child of this program each, given its work area (QEL_TEST_WORK_AREA: the offscreen
// screen of this program, test_layout.cpp) and its scale (QT_SCALE_FACTOR): the bookmark
// screen on 800 x 600 from the moment it opens (laid out narrower: every path field with its
// heading and its button in view), and the printer settings screen at scale 2 on 1024 x 768
// through six Tabs. Pictures: screens/fitted-<run>-tab<n>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plat/ui/screen_qt.h"
#include "plat/win/win.h"
#include "print/job/job.h"
#include "print/screens/setting_screens.h"
#include "print/screens/tools.h"
#include "program_fixture.h"
#include "support/fitted_view.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// One run: the screen, the work area and scale it is fitted into, the Tabs walked.
struct FitRun {
    const char* name;
    const char* area;   // QEL_TEST_WORK_AREA
    const char* scale;  // QT_SCALE_FACTOR
    int tabs;
    bool printers;       // needs the private CUPS server's printers
    bool label_in_view;  // the screen is laid out narrower so every row fits the view whole
};
const FitRun kRuns[] = {
    {"bookmark-800x600", "0,0,800,600", "1", 6, false, true},
    {"printer-1024x768-x2", "0,0,1024,768", "2", 6, true, false},
};

// The child's run: the screen opens, and its view is checked when the focus first shows and
// after each Tab.
void check_run(const FitRun& run) {
    qel_test::DriveTree tree;
    quill::job::TForm1 form;
    fs::create_directories(tree.drive('C') / "qel");
    quill::job::SetupPaths(form, "C:\\qel\\QuillmarkII.exe");
    tree.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
    bool shown = false;
    std::vector<std::string> problems;
    plat::ui::set_screen_shown_hook([&](plat::ui::Screen& s) {
        shown = true;
        QWidget* client = plat::ui::qt_client(s);
        // The screen's first control takes the focus once the window is active.
        const bool focused = plat::win::run_modal_loop(
            [&] { return QApplication::focusWidget() && client->isAncestorOf(QApplication::focusWidget()); },
            qel_test::kReadyMs);
        if (!focused) problems.push_back("no control took the focus");
        if (!s.fitted()) problems.push_back(s.name() + " is not fitted into this work area: nothing is checked");
        for (int step = 0; focused && s.fitted() && step <= run.tabs; ++step) {
            if (step > 0) qel_test::press_tab();
            plat::win::run_modal_loop([] { return false; }, 20);  // the scroll bars' own events
            s.save_shot("fitted-" + std::string(run.name) + "-tab" + std::to_string(step));
            if (std::string p = qel_test::fitted_view_problem(s, run.label_in_view); !p.empty())
                problems.push_back("after " + std::to_string(step) + " Tabs: " + p);
        }
        s.close(plat::ui::kScreenCancel);
    });
    if (std::string(run.name).rfind("bookmark", 0) == 0)
        quill::screens::ShowAddBookMark(form);
    else
        quill::screens::ShowPrinterToAPaper(form, true);
    plat::ui::set_screen_shown_hook(nullptr);
    EXPECT_TRUE(shown) << "the screen did not open";
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

TEST(FittedScreens, TheFocusedControlKeepsItsRowsLabelInView) {
    if (const char* mine = std::getenv("QEL_FITTED_RUN")) {
        for (const FitRun& run : kRuns)
            if (run.name == std::string(mine)) return check_run(run);
        FAIL() << "no run " << mine;
    }
    std::string skipped;
    for (const FitRun& run : kRuns) {
        SCOPED_TRACE(run.name);
        if (run.printers && !job_test::have_cups()) {
            skipped += std::string(" ") + run.name;
            continue;
        }
        qel_test::ScopedEnv area("QEL_TEST_WORK_AREA", run.area);
        qel_test::ScopedEnv scale("QT_SCALE_FACTOR", run.scale);
        qel_test::ScopedEnv mine("QEL_FITTED_RUN", run.name);
        EXPECT_EQ(qel_test::run_program("/proc/self/exe", {"--gtest_filter=FittedScreens.TheFocusedControlKeepsItsRowsLabelInView"},
                                        300000),
                  0);
    }
    if (!skipped.empty()) GTEST_SKIP() << "not run without the private CUPS server's printers:" << skipped;
}

}  // namespace
