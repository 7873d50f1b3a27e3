// A screen fitted into a bound smaller than itself, walked with Tab and Shift+Tab: each
// focused control comes into view with the label of its row when both fit the view, the
// view moving the least (not at all when they show already); a control wider than the
// view shows its left edge; a row wider than the view keeps its control whole and cuts
// its label the least. Pictures: screens/fitted-view-<n>.png.
#include "ui_test_env.h"

#include "support/fitted_view.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <string>
#include <vector>

using namespace plat::ui;

namespace {

TEST(FittedView, TabKeepsEachControlsRowLabelInViewAndMovesTheLeast) {
    Screen s("TFittedRows", "見本", 900, 340);
    // Rows of a label and a control; the view is about 390 pixels wide.
    s.add(ControlKind::label, "Label1", {8, 13, 200, 20}, "名前");
    s.add(ControlKind::edit, "Edit1", {212, 10, 150, 26}, "abcdefghijklmnopqrstuvwxyz");
    s.add(ControlKind::label, "Label2", {8, 53, 200, 20}, "プリンター");
    s.add(ControlKind::combo_box, "Combo2", {212, 50, 600, 26}).set_items({"とても長い名前のプリンター"});
    s.add(ControlKind::label, "Label3", {8, 93, 200, 20}, "ドライブ");
    s.add(ControlKind::edit, "Edit3", {212, 90, 150, 26}, "abcdefghijklmnopqrstuvwxyz");
    s.add(ControlKind::label, "Label4", {8, 133, 680, 20}, "C:\\qel\\OutlinerCmd.exe");
    s.add(ControlKind::button, "Button4", {700, 128, 100, 30}, "参照");
    s.add(ControlKind::label, "Label5", {300, 173, 190, 20}, "フォルダ");
    s.add(ControlKind::edit, "Edit5", {500, 170, 150, 26}, "abcdefghijklmnopqrstuvwxyz");
    s.add(ControlKind::label, "Label6", {8, 293, 200, 20}, "秒");
    s.add(ControlKind::edit, "Edit6", {212, 290, 150, 26}, "abcdefghijklmnopqrstuvwxyz");
    s.fit_within(400, 260);
    ASSERT_TRUE(s.fitted());

    struct Step {
        bool back;
        const char* focus;
    };
    // From the first edit: down the rows, back up one and down again past the end.
    const std::vector<Step> steps = {{false, "Edit1"}, {false, "Combo2"}, {false, "Edit3"}, {false, "Button4"},
                                     {false, "Edit5"}, {true, "Button4"}, {false, "Edit5"}, {false, "Edit6"}};
    std::vector<std::string> problems;
    bool ran = false;
    set_screen_shown_hook([&](Screen& shown) {
        ran = true;
        QWidget* client = qt_client(shown);
        auto* view = qobject_cast<QScrollArea*>(client->parentWidget()->parentWidget());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(plat::win::run_modal_loop([&] { return QApplication::focusWidget() && client->isAncestorOf(QApplication::focusWidget()); },
                                        qel_test::kReadyMs));
        for (size_t i = 0; i < steps.size(); ++i) {
            const QPoint was(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
            if (i > 0) qel_test::press_tab(steps[i].back);
            const std::string at = "step " + std::to_string(i) + " (" + steps[i].focus + ")";
            shown.save_shot("fitted-view-" + std::to_string(i));
            QWidget* f = QApplication::focusWidget();
            if (!f || f->objectName() != steps[i].focus) {
                problems.push_back(at + ": the focus is on " + (f ? f->objectName().toStdString() : "nothing"));
                continue;
            }
            if (std::string p = qel_test::fitted_view_problem(shown); !p.empty()) problems.push_back(at + ": " + p);
            const QPoint now(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
            if (std::string(steps[i].focus) == "Combo2" && now.x() != 212)
                problems.push_back(at + ": the wide list's left edge is not at the view's left (" + std::to_string(now.x()) + ")");
            // Edit5's row fits the view: coming from Button4 the view moves left to its
            // label, no further.
            if (std::string(steps[i].focus) == "Edit5" && now.x() != 300)
                problems.push_back(at + ": Edit5's row is not shown from its label (" + std::to_string(now.x()) + ")");
            // Edit6 after Edit5: its row starts at 8, left of the view, and ends at 316, below it.
            const QPoint edit6(8, 316 - view->viewport()->height());
            if (std::string(steps[i].focus) == "Edit6" && now != edit6)
                problems.push_back(at + ": Edit6's row is not shown from its label's left and its bottom (" +
                                   std::to_string(now.x()) + "," + std::to_string(now.y()) + ")");
            // Nothing moves when the row shows already.
            if (i > 0 && std::string(steps[i].focus) == "Edit1" && now != was) problems.push_back(at + ": the view moved");
        }
        shown.close(kScreenCancel);
    });
    s.show_modal();
    set_screen_shown_hook(nullptr);
    EXPECT_TRUE(ran);
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

}  // namespace
