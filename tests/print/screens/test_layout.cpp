// Every screen of the print program as a person sees it: each control's text fits the
// control, no two controls of one container lie over each other, and no control reaches
// outside its container. The system menu (both sizes, every tab) opens every screen it
// leads to; each is checked when it is shown and saved as a picture under the test
// artifacts folder (screens/layout-*.png).
//
// The program's offscreen screen is a small one away from the origin (1120 x 840 at
// 160, 90): every screen opens wholly inside that work area at its designed size, also
// with the system menu moved to the work area's far corner, and Escape closes the screens
// that have a cancel button or stand for their close box (pictures of the work area:
// screens/place-*.png). The same runs again in a child of this program on work areas
// smaller than the screens (800 x 600; 944 x 588 at 80, 120, a 1024 x 768 screen less its
// panels): each screen fits them, its action buttons in view (screens/place-<area>-*.png).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plat/print/print.h"
#include "plat/ui/screen_qt.h"
#include "plat/win/win.h"
#include "print/job/job.h"
#include "print/screens/setting_screens.h"
#include "print/screens/sysmenu.h"
#include "print/screens/tools.h"
#include "support/test_support.h"
#include "support/ui_log.h"

namespace fs = std::filesystem;

namespace {

// The work area of every test of this program: one offscreen screen, smaller than a
// usual desktop and not at the origin; a child of this program may be given another one
// as "x,y,w,h" in QEL_TEST_WORK_AREA. Chosen before the window layer starts.
struct Area {
    int x = 160, y = 90, w = 1120, h = 840;
};
const Area kArea = [] {
    Area a;
    if (const char* e = std::getenv("QEL_TEST_WORK_AREA")) {
        Area b;
        if (std::sscanf(e, "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h) == 4 && b.w > 0 && b.h > 0) a = b;
    }
    return a;
}();
const int kAreaX = kArea.x, kAreaY = kArea.y, kAreaW = kArea.w, kAreaH = kArea.h;
// The name pictures of this run carry: "" on the usual area, else "<w>x<h>-".
std::string area_stem() {
    return std::getenv("QEL_TEST_WORK_AREA") ? std::to_string(kAreaW) + "x" + std::to_string(kAreaH) + "-" : "";
}
const bool kSmallScreen = [] {
    static qel_test::TempDir dir;
    const fs::path config = dir.path() / "screens.json";
    std::ofstream(config) << R"({"screens":[{"name":"small","x":)" << kAreaX << R"(,"y":)" << kAreaY
                          << R"(,"width":)" << kAreaW << R"(,"height":)" << kAreaH
                          << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    return true;
}();

// A control of a screen: its widget carries the control's name (Qt's own parts of a widget
// have none, or one starting with "qt_").
bool is_control(const QWidget* w) {
    const QString n = w->objectName();
    return !n.isEmpty() && !n.startsWith("qt_");
}

std::string name_of(const QWidget* w) { return w->objectName().toStdString(); }

// Whether the text of one control fits it; "" or what does not fit.
std::string text_problem(QWidget* w) {
    const QFontMetrics fm(w->font());
    const QRect r = w->geometry();
    auto too_small = [&](int need_w, int need_h) {
        return "needs " + std::to_string(need_w) + " x " + std::to_string(need_h) + ", has " +
               std::to_string(r.width()) + " x " + std::to_string(r.height());
    };
    // Lines of a text, each its width in pixels.
    auto widest_line = [&](const QString& text, int* lines) {
        int widest = 0;
        const QStringList parts = text.split('\n');
        for (const QString& line : parts) widest = std::max(widest, fm.horizontalAdvance(line));
        *lines = int(parts.size());
        return widest;
    };
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        // A radio group: its title and every item, stacked; a group box: its title.
        const QSize need = g->layout() ? g->minimumSizeHint() : QSize(fm.horizontalAdvance(g->title()) + 16, 0);
        if (need.width() > r.width() || need.height() > r.height()) return too_small(need.width(), need.height());
        return {};
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        auto* ab = static_cast<QAbstractButton*>(w);
        if (ab->text().isEmpty()) return {};
        const QSize need = ab->sizeHint();
        if (need.width() > r.width() || fm.height() > r.height()) return too_small(need.width(), fm.height());
        return {};
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        if (b->text().isEmpty()) return {};
        int lines = 0;
        const int need_w = widest_line(b->text(), &lines) + 8;
        const int need_h = lines * fm.height() + 4;
        if (need_w > r.width() || need_h > r.height()) return too_small(need_w, need_h);
        return {};
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty() || !l->pixmap().isNull()) return {};
        if (l->wordWrap()) {
            const QRect need = fm.boundingRect(QRect(0, 0, r.width(), 100000), Qt::TextWordWrap, l->text());
            if (need.height() > r.height()) return too_small(r.width(), need.height());
            return {};
        }
        int lines = 0;
        const int need_w = widest_line(l->text(), &lines);
        const int need_h = lines * fm.height();
        if (need_w > r.width() || need_h > r.height()) return too_small(need_w, need_h);
        return {};
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        if (c->isEditable() || c->currentText().isEmpty()) return {};
        const int need_w = fm.horizontalAdvance(c->currentText()) + 28;  // with the arrow
        if (need_w > r.width()) return too_small(need_w, r.height());
        return {};
    }
    if (auto* t = qobject_cast<QTabWidget*>(w)) {
        const int need_w = t->tabBar()->sizeHint().width();
        if (need_w > r.width()) return too_small(need_w, r.height());
        return {};
    }
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        // A note (read-only, with its text from the start) is read without scrolling.
        if (!m->isReadOnly() || m->toPlainText().isEmpty()) return {};
        int lines = 0;
        const int frame = 2 * m->frameWidth() + 2 * int(m->document()->documentMargin());
        const int need_w = widest_line(m->toPlainText(), &lines) + frame;
        const int need_h = lines * fm.lineSpacing() + frame;
        if (need_w > r.width() || need_h > r.height()) return too_small(need_w, need_h);
        // Shown and laid out: a note that scrolls is cut as well.
        if (m->isVisible() && (m->verticalScrollBar()->maximum() > 0 || m->horizontalScrollBar()->maximum() > 0))
            return "scrolls in " + std::to_string(r.width()) + " x " + std::to_string(r.height());
        return {};
    }
    return {};
}

// Every problem of a screen's controls: texts that do not fit, controls of one container
// that lie over each other, controls that reach outside their container.
std::vector<std::string> layout_problems(plat::ui::Screen& s) {
    std::vector<std::string> out;
    const std::string screen = s.name() + " " + std::to_string(s.width()) + "x" + std::to_string(s.height());
    // A control is shown when neither it nor a container up to the screen is hidden; a tab
    // page that is not the one shown counts as shown (a person reaches it with its tab).
    auto shown = [&](QWidget* w) {
        for (QWidget* p = w; p && p != qt_client(s); p = p->parentWidget()) {
            const bool page = p->parentWidget() && p->parentWidget()->objectName() == "qt_tabwidget_stackedwidget";
            if (p->isHidden() && !page) return false;
        }
        return true;
    };
    std::vector<QWidget*> controls;
    for (QWidget* w : qt_client(s)->findChildren<QWidget*>())
        if (is_control(w) && shown(w)) controls.push_back(w);
    for (QWidget* w : controls) {
        QWidget* parent = w->parentWidget();
        const std::string where = screen + ": " + name_of(w);
        if (std::string p = text_problem(w); !p.empty())
            out.push_back(where + " \"" + w->property("text").toString().toStdString() + "\": " + p);
        // Outside its container (the screen's client area, a panel, a group box, a page);
        // the pages of a page control are placed by it.
        // A page not shown yet has not been given its size: every page has the size of the
        // page control's page area.
        QRect inside = parent ? parent->rect() : QRect();
        if (parent && parent->parentWidget() && parent->parentWidget()->objectName() == "qt_tabwidget_stackedwidget")
            inside = QRect(QPoint(0, 0), parent->parentWidget()->size());
        if (parent && !parent->objectName().startsWith("qt_") && !inside.contains(w->geometry()))
            out.push_back(where + ": reaches outside " + name_of(parent));
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->parentWidget() != b->parentWidget() || a->parentWidget()->objectName().startsWith("qt_")) continue;
            const QRect both = a->geometry() & b->geometry();
            if (both.isEmpty()) continue;
            out.push_back(screen + ": " + name_of(a) + " and " + name_of(b) + " lie over each other (" +
                          std::to_string(both.width()) + " x " + std::to_string(both.height()) + ")");
        }
    }
    return out;
}

// Pictures of a screen: one, or one per page of its page control.
void save_pictures(plat::ui::Screen& s, const std::string& stem) {
    plat::ui::Control* pages = s.find("PageControl1");
    if (!pages || !qt_widget(*pages)->isVisibleTo(qt_client(s))) {
        s.save_shot(stem);
        return;
    }
    const int was = pages->index();
    for (int i = 0; i < pages->count(); ++i) {
        pages->set_index(i);
        s.save_shot(stem + "-tab" + std::to_string(i));
    }
    pages->set_index(was);
}

// The script lines of the debug menu that open every other screen, one after another.
const char* const kEveryScreen[] = {"click Button35", "click Button36", "click Button16", "click Button27",
                                    "click Button34", "click Button33", "click Button30", "click Button38",
                                    "click Button31", "click Button37", "click Label1", "tab PageControl1 6",
                                    "click SpeedButton7", "click SpeedButton9", "tab PageControl1 0"};

// The screens every run of the menus shows (the printer screens only with printers).
std::set<std::string> screens_shown_by_the_menus() {
    std::set<std::string> want = {"TSysMenu1-small", "TSysMenu1", "InfSetting", "AddBookMark1", "MaskSetting", "MaskSetting-large",
                                  "FontSet", "THistoryPdatForm", "TIDisp", "TPDatUtility"};
    if (std::getenv("CUPS_SERVER") && !plat::print::printer_names().empty())
        want.insert({"PrinterToAPaperColor", "PrinterToAPaper", "SelPrn1", "SelPrn2"});
    return want;
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree_.drive('C') / "qel" / "palog");
        fs::create_directories(tree_.drive('C') / "vpdf");
        quill::job::SetupPaths(form_, "C:\\qel\\QuillmarkII.exe");
        tree_.write("C/qel/quill_mark.inf", "[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
        tree_.write("C/qel/print_history_pdat.txt", "[HISTORY]\r\n1=C:\\qel\\a.pdat\r\n");
        quill::screens::InstallSystemMenu(form_);
        quill::screens::InstallSettingsScreens(form_);
        quill::screens::InstallToolScreens();
    }
    void TearDown() override { plat::ui::set_screen_shown_hook(nullptr); }

    qel_test::DriveTree tree_;
    qel_test::TempDir shots_dir_;
    qel_test::ScopedEnv shots_{"QEL_UI_SHOT_DIR", (qel_test::artifacts_dir() / "screens").string()};
    qel_test::ScopedEnv home_{"HOME", shots_dir_.path().string()};
    qel_test::UiCapture ui_;  // no lines: every box takes its default answer
    quill::job::TForm1 form_;
};

TEST_F(Layout, EveryScreenShowsItsTextsWholeAndNoControlOverAnother) {
    std::vector<std::string> problems;
    std::set<std::string> seen;
    std::function<void(plat::ui::Screen&)> hook = [&](plat::ui::Screen& s) {
        const std::string name = s.name() + (s.name() == "TSysMenu1" && s.width() < 500 ? "-small" : "");
        if (seen.insert(name).second) {
            for (const std::string& p : layout_problems(s)) problems.push_back(p);
            save_pictures(s, "layout-" + name);
        }
        if (s.name() == "MaskSetting" && s.width() < 500) {
            // Its second size: the pattern rows of "2：個別設定".
            s.run_script_line("click SpeedButton3");
            if (s.is_open() && seen.insert("MaskSetting-large").second) {
                for (const std::string& p : layout_problems(s)) problems.push_back(p);
                save_pictures(s, "layout-MaskSetting-large");
            }
        }
        if (s.name() == "TSysMenu1" && s.width() > 500) {
            // The debug menu leads to every other screen: each opens, is looked at and is
            // closed by this hook.
            for (const char* line : kEveryScreen) s.run_script_line(line);
        }
        s.close(plat::ui::kScreenCancel);
    };
    plat::ui::set_screen_shown_hook(hook);
    form_.systemMenuHook(form_, false);
    form_.systemMenuHook(form_, true);
    plat::ui::set_screen_shown_hook(nullptr);

    for (const std::string& name : screens_shown_by_the_menus()) EXPECT_TRUE(seen.count(name)) << name << " was not shown";
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

// ---- placement and Escape ---------------------------------------------------------------------

QRect work_area() {
    plat::win::RECT r{};
    if (!plat::win::get_work_area(&r)) return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

QRect window_rect(const plat::ui::Screen& s) {
    plat::win::RECT r{};
    if (!plat::win::get_window_rect(s.hwnd(), &r)) return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

std::string text_of(const QRect& r) {
    return std::to_string(r.width()) + " x " + std::to_string(r.height()) + " at " + std::to_string(r.x()) + ", " +
           std::to_string(r.y());
}

// A picture of the work area with the screen where it stands (and the owner's outline).
void save_work_area(const plat::ui::Screen& s, const QRect& owner, const std::string& stem) {
    const QRect area = work_area();
    QImage pic(area.size(), QImage::Format_RGB32);
    pic.fill(QColor(0x3a, 0x6e, 0xa5));
    QPainter p(&pic);
    if (!owner.isNull()) {
        p.setPen(QPen(Qt::white, 3, Qt::DashLine));
        p.drawRect(owner.translated(-area.topLeft()));
    }
    const QRect win = window_rect(s).translated(-area.topLeft());
    p.fillRect(win, QColor(0xd0, 0xd0, 0xd0));
    plat::win::POINT origin{0, 0};
    plat::win::client_to_screen(s.hwnd(), &origin);
    p.drawImage(QPoint(origin.x - area.x(), origin.y - area.y()), grab_screen(s));
    p.end();
    const fs::path dir = qel_test::artifacts_dir() / "screens";
    fs::create_directories(dir);
    pic.save(QString::fromStdString((dir / (stem + ".png")).string()), "PNG");
}

// The action buttons of the screens: whatever the work area, each stays in view.
const std::map<std::string, std::vector<std::string>> kActions = {
    {"FontSet", {"BitBtn1", "BitBtn2", "BitBtn7"}},
    {"InfSetting", {"Reload", "InfSave", "DefaultBack", "Cancel"}},
    {"AddBookMark1", {"Button24", "Button1"}},
    {"PrinterToAPaper", {"SpeedButton1", "SpeedButton2", "SpeedButton3"}},
    {"PrinterToAPaperColor", {"SpeedButton1", "SpeedButton2", "SpeedButton3"}},
    {"TSysMenu1", {"Button3"}},
    {"MaskSetting", {"SpeedButton4", "SpeedButton35", "SpeedButton36", "SpeedButton37"}},
};

// Whether a person sees the whole of a control without scrolling: shown, and inside every
// widget that holds it up to its window.
bool wholly_in_view(QWidget* w) {
    if (!w || !w->isVisible()) return false;
    QRect r(QPoint(0, 0), w->size());
    for (QWidget* c = w; !c->isWindow(); c = c->parentWidget()) {
        r.translate(c->pos());
        if (!QRect(QPoint(0, 0), c->parentWidget()->size()).contains(r)) return false;
    }
    return true;
}

// Where a screen stands: wholly inside the work area, its controls at their designed
// places (in a scroll area when it is larger than the work area; a screen that may be laid
// out narrower: no narrower than its narrowest, and only when the work area is narrower
// than its design) and its action buttons in view.
std::string placement_problem(plat::ui::Screen& s, const QSize& designed) {
    const QRect area = work_area(), win = window_rect(s);
    if (area.isEmpty() || win.isEmpty()) return s.name() + ": no work area or window rectangle";
    if (!area.contains(win)) return s.name() + ": the window (" + text_of(win) + ") reaches outside the work area (" + text_of(area) + ")";
    const QSize laid = qt_client(s)->size();
    const bool narrower = laid.height() == designed.height() && laid.width() < designed.width() &&
                          laid.width() >= s.min_width() && area.width() < designed.width();
    if (!s.maximized() && laid != designed && !narrower)
        return s.name() + ": shrunk to " + std::to_string(laid.width()) + " x " + std::to_string(laid.height());
    if (s.maximized()) return {};
    plat::win::RECT c{};
    plat::win::get_client_rect(s.hwnd(), &c);
    if (!s.fitted() && QSize(c.right, c.bottom) != laid)
        return s.name() + ": a window of " + std::to_string(c.right) + " x " + std::to_string(c.bottom) + " for a screen of its own size";
    if (s.fitted() && QSize(c.right, c.bottom).expandedTo(laid) == QSize(c.right, c.bottom))
        return s.name() + ": in a scroll area though its window has room for it";
    if (auto a = kActions.find(s.name()); a != kActions.end())
        for (const std::string& b : a->second) {
            // The fill-pattern screen's small size is its list alone: the pattern panel and
            // its buttons come into view with the large size.
            if (s.name() == "MaskSetting" && s.width() < 500 && b != "SpeedButton4") continue;
            if (plat::ui::Control* ctl = s.find(b); ctl && ctl->visible() && !wholly_in_view(qt_widget(*ctl)))
                return s.name() + ": its button " + b + " is not wholly in view (" + (s.fitted() ? "fitted" : "as designed") + ")";
        }
    return {};
}

// Presses Escape as a person does: on the first control that is shown, enabled and not the
// cancel button itself (the key goes to the focus and reaches the window unless taken).
std::string press_escape(plat::ui::Screen& s, const std::string& cancel) {
    for (QWidget* w : qt_client(s)->findChildren<QWidget*>()) {
        if (!is_control(w) || name_of(w) == cancel || !w->isVisibleTo(qt_client(s)) || !w->isEnabled()) continue;
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QLineEdit*>(w) &&
            !qobject_cast<QListWidget*>(w))
            continue;
        return name_of(w) + " " + s.run_script_line("key " + name_of(w) + " Escape");
    }
    return "no control to press Escape on";
}

TEST_F(Layout, EveryScreenOpensInsideASmallWorkAreaAndEscapeCancels) {
    ASSERT_TRUE(kSmallScreen);
    ASSERT_EQ(work_area(), QRect(kAreaX, kAreaY, kAreaW, kAreaH)) << "the program's small screen";
    // The screens with a cancel button, and that button.
    // The screens Escape closes: the button it presses ("": none, it stands for the close
    // box) and the result the screen closes with then.
    struct Cancel {
        std::string button;
        int result;
    };
    const std::map<std::string, Cancel> cancel = {{"FontSet", {"BitBtn2", plat::ui::kScreenCancel}},
                                                  {"InfSetting", {"Cancel", plat::ui::kScreenCancel}},
                                                  {"MaskSetting", {"SpeedButton4", plat::ui::kScreenCancel}},
                                                  {"PrinterToAPaper", {"SpeedButton2", plat::ui::kScreenCancel}},
                                                  {"PrinterToAPaperColor", {"SpeedButton2", plat::ui::kScreenCancel}},
                                                  {"AddBookMark1", {"Button1", plat::ui::kScreenOk}},
                                                  {"SelPrn1", {"", plat::ui::kScreenCancel}},
                                                  {"SelPrn2", {"", plat::ui::kScreenCancel}}};
    std::vector<std::string> problems;
    std::set<std::string> seen, escaped;
    QRect menu;  // where the debug menu stands when it opens the others
    std::function<void(plat::ui::Screen&)> hook = [&](plat::ui::Screen& s) {
        const bool small_menu = s.name() == "TSysMenu1" && s.width() < 500;
        const std::string name = s.name() + (small_menu ? "-small" : "");
        const QSize designed(s.width(), s.height());
        // Every showing, from either menu.
        if (std::string p = placement_problem(s, designed); !p.empty()) problems.push_back(p);
        if (seen.insert(name).second) save_work_area(s, s.name() == "TSysMenu1" ? QRect() : menu, "place-" + area_stem() + name);
        if (s.name() == "TSysMenu1") {
            // The menu (small: the screens of its column; debug: every screen) moved to the
            // work area's far corner: every screen it opens must still come up inside the
            // work area, however much larger than the menu it is.
            const QRect area = work_area(), win = window_rect(s);
            s.move(area.right() + 1 - win.width(), area.bottom() + 1 - win.height());
            menu = window_rect(s);
            if (!area.contains(menu)) problems.push_back("the menu at the far corner: " + text_of(menu));
            for (const char* line : kEveryScreen) s.run_script_line(line);
            menu = QRect();
        }
        if (s.name() == "MaskSetting" && s.width() < 500) {
            s.run_script_line("click SpeedButton3");
            if (s.is_open() && seen.insert("MaskSetting-large").second) {
                if (std::string p = placement_problem(s, QSize(s.width(), s.height())); !p.empty()) problems.push_back(p + " (large)");
                if (window_rect(s).topLeft() != work_area().topLeft())
                    problems.push_back("MaskSetting large: not at the work area's top left corner but " + text_of(window_rect(s)));
                save_work_area(s, menu, "place-" + area_stem() + "MaskSetting-large");
            }
        }
        if (auto c = cancel.find(s.name()); c != cancel.end() && s.is_open()) {
            const std::string pressed = press_escape(s, c->second.button);
            if (s.is_open())
                problems.push_back(s.name() + ": Escape (" + pressed + ") left the screen open");
            else if (s.result() != c->second.result)
                problems.push_back(s.name() + ": Escape closed with result " + std::to_string(s.result()));
            else
                escaped.insert(s.name());
        }
        s.close(plat::ui::kScreenCancel);
    };
    plat::ui::set_screen_shown_hook(hook);
    form_.systemMenuHook(form_, false);
    form_.systemMenuHook(form_, true);
    plat::ui::set_screen_shown_hook(nullptr);

    const std::set<std::string> want = screens_shown_by_the_menus();
    for (const std::string& name : want) EXPECT_TRUE(seen.count(name)) << name << " was not shown";
    for (const auto& [name, c] : cancel) {
        if (want.count(name)) {
            EXPECT_TRUE(escaped.count(name)) << name << ": Escape did not press " << (c.button.empty() ? "the close box" : c.button);
        }
    }
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

// The same on work areas smaller than the screens, each in a child of this program given
// the area: 800 x 600, and 944 x 588 at 80, 120 (a 1024 x 768 screen less a panel at its
// left and one at its top). Every screen fits the area, its action buttons in view.
TEST(LayoutSmallAreas, EveryScreenFitsTheWorkAreaWithItsButtonsInView) {
    if (std::getenv("QEL_TEST_WORK_AREA")) GTEST_SKIP() << "a child's own run";
    for (const char* area : {"0,0,800,600", "80,120,944,588"}) {
        SCOPED_TRACE(area);
        qel_test::ScopedEnv env("QEL_TEST_WORK_AREA", std::string(area));
        EXPECT_EQ(qel_test::run_program(
                      "/proc/self/exe", {"--gtest_filter=Layout.EveryScreenOpensInsideASmallWorkAreaAndEscapeCancels"}, 600000),
                  0);
    }
}

// The check itself finds what it is for: a caption cut by its button, a check box's caption
// cut, two controls over each other and a control outside its group.
TEST(LayoutCheck, FindsCutTextsOverlapsAndControlsOutsideTheirContainer) {
    using plat::ui::ControlKind;
    plat::ui::Screen s("TLayoutSample", "見本", 400, 300);
    s.add(ControlKind::button, "Button1", {8, 8, 40, 24}, "オールチェック解除");
    s.add(ControlKind::button, "Button2", {8, 40, 80, 24}, "実行");
    s.add(ControlKind::check_box, "CheckBox1", {8, 72, 60, 20}, "半角英数字一括設定[1]");
    s.add(ControlKind::group_box, "GroupBox1", {100, 60, 200, 80}, "グループ");
    s.add(ControlKind::label, "Label1", {150, 120, 200, 20}, "over the group");
    s.add(ControlKind::check_box, "CheckBox2", {10, 70, 100, 20}, "中", "GroupBox1");
    s.add(ControlKind::radio_group, "RadioGroup1", {8, 150, 120, 40}, "用紙").set_items({"A4", "B5", "A3"});
    auto problems = layout_problems(s);
    auto has = [&](const std::string& part) {
        return std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.find(part) != std::string::npos; });
    };
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(has("Button1 \"オールチェック解除\": needs")) << all;
    EXPECT_FALSE(has("Button2")) << all;
    EXPECT_TRUE(has("CheckBox1 \"半角英数字一括設定[1]\": needs")) << all;
    EXPECT_TRUE(has("GroupBox1 and Label1 lie over each other")) << all;
    EXPECT_TRUE(has("CheckBox2: reaches outside GroupBox1")) << all;
    EXPECT_TRUE(has("RadioGroup1")) << all;  // three items do not fit 40 pixels
    EXPECT_EQ(problems.size(), 5u) << all;
}

}  // namespace
