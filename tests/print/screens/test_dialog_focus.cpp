// The file dialog's focus and Tab order in the real print program (the analysis log's
// 名前を付けて保存), on X servers of 800x600, 1024x768 and 1920x1080 with openbox, keys typed
// as a person types them. Windows' order: ファイルの場所 -> 上へ -> list -> ファイル名 ->
// ファイルの種類 -> 保存 -> キャンセル, the name field focused at opening. At every stop the
// focus is seen: a whole frame of the focus colour around the focused control (the list
// outlined, its first entry current and framed; a dotted rectangle on a focused button),
// besides the default button's outline while no button has the focus. Each stop is judged
// by the frames in the dialog's area of the X screen, the places of the controls told by
// the frames themselves (the name field beside the default button, the type box below it,
// キャンセル below 保存, the places box above the list, 上へ at its right).
// Pictures: screens/dialog-focus-<size>-<stop>.png (the X screen).
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "focus_frame.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

using namespace xdisplay::keysym;
using screens_test::dotted_inside;
using screens_test::focus_coloured;
using screens_test::focus_frame;
using screens_test::kShots;
using xdisplay::text_of;

const std::string kDialog = "名前を付けて保存";

// The whole frames of the focus colour in `area`: each patch of such pixels (two pixels
// apart at most: a frame's rounded, blended corners leave gaps) whose box is at least 18x18
// (a control's; a file icon or a marked name in a field is smaller) and whose four sides are
// at least half drawn (focus_frame over the patch's box), as boxes; a frame inside another
// (a list's current entry) is left out.
std::vector<QRect> frames_in(const QImage& img, const QRect& area) {
    const QRect in = area.intersected(img.rect());
    std::vector<QRect> found;
    if (in.isEmpty()) return found;
    std::vector<char> seen(size_t(in.width()) * size_t(in.height()), 0);
    auto at = [&](int x, int y) -> char& { return seen[size_t(y - in.top()) * size_t(in.width()) + size_t(x - in.left())]; };
    std::vector<QPoint> stack;
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x) {
            if (at(x, y) || !focus_coloured(img.pixel(x, y))) continue;
            QRect box;
            stack.push_back({x, y});
            at(x, y) = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                box |= QRect(p, QSize(1, 1));
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const QPoint q(p.x() + dx, p.y() + dy);
                        if (!in.contains(q) || at(q.x(), q.y()) || !focus_coloured(img.pixel(q))) continue;
                        at(q.x(), q.y()) = 1;
                        stack.push_back(q);
                    }
            }
            if (box.width() >= 18 && box.height() >= 18 && focus_frame(img, box) == box) found.push_back(box);
        }
    std::vector<QRect> out;
    for (const QRect& r : found) {
        bool nested = false;
        for (const QRect& o : found) nested = nested || (o != r && o.contains(r));
        if (!nested) out.push_back(r);
    }
    return out;
}

// Whether the list at `l` shows a current entry at its top: a frame of the focus colour
// one entry high inside it (the frame's top and right side may lie on the list's outline):
// its bottom, a line across more than half the list 10 to 40 pixels below the list's top,
// and its left side, a column near the list's left edge drawn from the top to that line.
bool entry_framed(const QImage& img, const QRect& l) {
    for (int y = l.top() + 10; y <= l.top() + 40 && y < l.bottom(); ++y) {
        int n = 0;
        for (int x = l.left() + 3; x <= l.right() - 3; ++x) n += focus_coloured(img.pixel(x, y));
        if (2 * n <= l.width()) continue;
        for (int x = l.left() + 2; x <= l.left() + 60; ++x) {
            bool whole = true;
            for (int yy = l.top() + 3; yy < y && whole; ++yy) whole = focus_coloured(img.pixel(x, yy));
            if (whole) return true;
        }
    }
    return false;
}

bool near(const QRect& a, const QRect& b) {
    return std::abs(a.left() - b.left()) <= 2 && std::abs(a.top() - b.top()) <= 2 && std::abs(a.right() - b.right()) <= 2 &&
           std::abs(a.bottom() - b.bottom()) <= 2;
}
bool same_row(const QRect& a, const QRect& b) { return a.center().y() >= b.top() && a.center().y() <= b.bottom(); }

class DialogFocus : public screens_test::XProgramFixture, public ::testing::WithParamInterface<QSize> {
protected:
    DialogFocus() : XProgramFixture(GetParam().width(), GetParam().height()) {}

    // The program's debug screen with the analysis log loaded and its save dialog open (the
    // script's lines end there: the dialog is a person's); the dialog's window.
    uint32_t open_save_dialog() {
        tree_.write("C/qel/palog/x.txt", "LOG LINE\r\n");
        for (const char* name : {"C/qel/palog/b.txt", "C/qel/palog/c.txt"}) tree_.write(name, "x");
        script({"IDOK", "tab PageControl1 3", "C:\\qel\\palog\\x.txt", "click SpeedButton1"});
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\qel\\palog";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", {"-debug"}, opt,
                                       plat::process::join_command_line(std::vector<std::string>{"C:\\qel\\QuillmarkII.exe", "-debug"}));
        if (!p_) return 0;
        return xc_.wait_focus(p_->pid(), kDialog);
    }
    std::string shot(const char* stop) const {
        return "dialog-focus-" + std::to_string(GetParam().width()) + "x" + std::to_string(GetParam().height()) + "-" + stop;
    }
    // The frames in the dialog once `sign` holds for them (at most kReadyMs), the X screen
    // saved; false with a failure naming `what` when it never held.
    bool frames_shown(const char* stop, const std::string& what, const std::function<bool(const std::vector<QRect>&, const QImage&)>& sign,
                      std::vector<QRect>* out = nullptr) {
        std::vector<QRect> last;
        const bool ok = screens_test::screen_shows(x_, kShots, shot(stop), what, [&](const QImage& img) {
            last = frames_in(img, area_);
            return sign(last, img);
        });
        if (!ok) {
            std::string seen;
            for (const QRect& r : last) seen += text_of(r) + " ";
            ADD_FAILURE() << stop << ": the frames seen: " << seen;
        }
        if (out) *out = last;
        return ok;
    }
    QRect area_;
};

TEST_P(DialogFocus, TabGoesInWindowsOrderAndTheFocusIsSeenAtEveryStop) {
    const uint32_t dialog = open_save_dialog();
    ASSERT_NE(dialog, 0u) << "the save dialog never had the focus";
    area_ = xc_.geometry(dialog);
    ASSERT_FALSE(area_.isEmpty());
    auto other = [](const std::vector<QRect>& f, const QRect& not_this) {
        std::vector<QRect> out;
        for (const QRect& r : f)
            if (!near(r, not_this)) out.push_back(r);
        return out;
    };

    // At opening: the name field (wide, one line high) and, beside it on its right, the
    // default button 保存 with its outline and no focus rectangle.
    QRect name, save;
    ASSERT_TRUE(frames_shown("name", "at opening the name field is not framed beside the default button",
                             [&](const std::vector<QRect>& f, const QImage& img) {
                                 if (f.size() != 2) return false;
                                 const QRect a = f[0].left() < f[1].left() ? f[0] : f[1];
                                 const QRect b = f[0].left() < f[1].left() ? f[1] : f[0];
                                 if (!(a.width() > 2 * b.width() && same_row(a, b) && a.height() <= 40 && !dotted_inside(img, b)))
                                     return false;
                                 name = a;
                                 save = b;
                                 return true;
                             }));
    // Tab: the type box, below the name field and left of the column of buttons.
    QRect type;
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("type", "Tab from the name field did not reach the type box", [&](const std::vector<QRect>& f, const QImage&) {
        const auto o = other(f, save);
        if (f.size() != 2 || o.size() != 1 || o[0].top() <= name.bottom() || o[0].right() >= save.left()) return false;
        type = o[0];
        return true;
    }));
    // Tab: 保存, its focus rectangle inside; no other frame.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("save", "Tab from the type box did not reach 保存", [&](const std::vector<QRect>& f, const QImage& img) {
        return f.size() == 1 && near(f[0], save) && dotted_inside(img, f[0]);
    }));
    // Tab: キャンセル below 保存, which gives the outline up.
    QRect cancel;
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("cancel", "Tab from 保存 did not reach キャンセル", [&](const std::vector<QRect>& f, const QImage& img) {
        if (f.size() != 1 || near(f[0], save) || f[0].top() <= save.bottom() || std::abs(f[0].left() - save.left()) > 4 ||
            !dotted_inside(img, f[0]) || !same_row(f[0], type))
            return false;
        cancel = f[0];
        return true;
    }));
    // Tab: the places box, at the top, above the name field.
    QRect places;
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("places", "Tab from キャンセル did not reach the places box", [&](const std::vector<QRect>& f, const QImage&) {
        const auto o = other(f, save);
        if (f.size() != 2 || o.size() != 1 || o[0].bottom() >= name.top() - 100 || o[0].width() < name.width() / 2) return false;
        places = o[0];
        return true;
    }));
    // Tab: 上へ, small, at the right of the places box on its row, its focus rectangle inside.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("up", "Tab from the places box did not reach 上へ", [&](const std::vector<QRect>& f, const QImage& img) {
        const auto o = other(f, save);
        return f.size() == 2 && o.size() == 1 && o[0].left() >= places.right() - 2 && same_row(o[0], places) &&
               o[0].width() < 60 && dotted_inside(img, o[0]);
    }));
    // Tab: the list, between the places box and the name field, outlined, its first entry
    // current: a frame one entry high at the top inside it.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("list", "Tab from 上へ did not reach the list (outlined, its first entry framed)",
                             [&](const std::vector<QRect>& f, const QImage& img) {
                                 const auto o = other(f, save);
                                 if (f.size() != 2 || o.size() != 1) return false;
                                 const QRect l = o[0];
                                 if (l.top() <= places.bottom() || l.bottom() >= name.top() || l.height() < 100) return false;
                                 return entry_framed(img, l);
                             }));
    // Tab: back to the name field; Shift+Tab: the list again.
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(frames_shown("name-again", "Tab from the list did not come back to the name field",
                             [&](const std::vector<QRect>& f, const QImage&) {
                                 const auto o = other(f, save);
                                 return f.size() == 2 && o.size() == 1 && near(o[0], name);
                             }));
    ASSERT_TRUE(xc_.key(kTab, true));
    ASSERT_TRUE(frames_shown("backtab", "Shift+Tab from the name field did not go back to the list",
                             [&](const std::vector<QRect>& f, const QImage&) {
                                 const auto o = other(f, save);
                                 return f.size() == 2 && o.size() == 1 && o[0].top() > places.bottom() && o[0].bottom() < name.top();
                             }));

    ASSERT_TRUE(xc_.key(kEscape));
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return logged("dialog|" + kDialog + "||analyzetest.txt|0x1|IDCANCEL"); }));
    (void)cancel;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DialogFocus, ::testing::Values(QSize(800, 600), QSize(1024, 768), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& i) {
                             return std::to_string(i.param.width()) + "x" + std::to_string(i.param.height());
                         });

}  // namespace
