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
#include <QStyle>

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

// A screen that may be laid out narrower (set_min_width) takes the room its bound gives,
// down to its narrowest: the anchored path field gives up width and its button keeps its
// gap to the right edge, so no sideways scrolling; a screen also too tall keeps room for the
// vertical scroll bar; below the narrowest it scrolls sideways at that width. Pictures:
// screens/narrower-<case>.png.
TEST(FittedView, ANarrowerLayoutKeepsTheRowInViewDownToItsNarrowest) {
    const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const struct {
        const char* name;
        int bound_w, bound_h;
        int laid_w;  // the client's width
        bool fitted;
        bool sideways;  // scrolls sideways
    } cases[] = {
        {"roomy", 800, 400, 600, false, false},
        {"narrower", 500, 400, 500, false, false},
        {"narrower-and-short", 500, 150, 500 - bar, true, false},
        {"below-narrowest", 400, 400, 450, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s("TNarrower", "見本", 600, 200);
        s.add(ControlKind::label, "Label1", {8, 10, 300, 20}, "プログラムのパス");
        auto& path = s.add(ControlKind::label, "Label2", {8, 34, 470, 24}, "C:\\Program Files\\qel\\tool.exe");
        auto& button = s.add(ControlKind::button, "Button1", {490, 30, 100, 32}, "参照");
        path.set_anchors(kAnchorLeft | kAnchorTop | kAnchorRight);
        button.set_anchors(kAnchorTop | kAnchorRight);
        s.set_min_width(450);
        s.fit_within(c.bound_w, c.bound_h);
        EXPECT_EQ(s.fitted(), c.fitted);
        EXPECT_EQ(s.width(), 600) << "the designed width is kept";
        bool ran = false;
        set_screen_shown_hook([&](Screen& shown) {
            ran = true;
            QWidget* client = qt_client(shown);
            shown.save_shot(std::string("narrower-") + c.name);
            EXPECT_EQ(client->width(), c.laid_w);
            QWidget* p = client->findChild<QWidget*>("Label2");
            QWidget* b = client->findChild<QWidget*>("Button1");
            ASSERT_TRUE(p && b);
            EXPECT_EQ(b->geometry(), QRect(c.laid_w - 110, 30, 100, 32)) << "the button keeps its gap to the right edge: " << qel_test::rect_text(b->geometry());
            EXPECT_EQ(p->geometry(), QRect(8, 34, c.laid_w - 130, 24)) << "the path field gives up the width: " << qel_test::rect_text(p->geometry());
            if (auto* view = qobject_cast<QScrollArea*>(client->parentWidget() ? client->parentWidget()->parentWidget() : nullptr))
                EXPECT_EQ(view->horizontalScrollBar()->maximum() > 0, c.sideways);
            else
                EXPECT_FALSE(c.fitted) << "no scroll view";
            shown.close(kScreenCancel);
        });
        s.show_modal();
        set_screen_shown_hook(nullptr);
        EXPECT_TRUE(ran);
    }
}

}  // namespace
