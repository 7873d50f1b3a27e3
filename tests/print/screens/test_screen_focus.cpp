// The focus is seen on the print program's screens, on an X server of the test's own (Xvfb
// with openbox), keys typed as a person types them, judged by the pixels of the control on
// the X screen with the focus and without it:
// - the settings file screen and the font screen open with the focus in a read-only memo,
//   which carries the focus outline then, loses it at Tab and has it again at Shift+Tab;
// - the printer choice form's device list has the focus with a current entry, its first,
//   marked and not chosen; the first Down chooses that entry (not the one after it);
// - on the printer mapping screen a focused button carries the default outline alone (the
//   default button 保存して終了 gives it up while キャンセルして終了 has the focus), and the
//   focused default button shows a focus rectangle that the unfocused one does not.
// Each look is waited for as the sign of the key's effect (at most kReadyMs); the pictures
// are saved as screens/focus-*.png (the X screen).
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "focus_frame.h"
#include "job_test.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/test_support.h"
#include "support/x_display.h"

namespace fs = std::filesystem;

namespace {

using job_test::have_cups;
using qel_test::within;
using xdisplay::text_of;

using namespace xdisplay::keysym;
using screens_test::kShots;


// The colour of a focus outline (the focus frame's), also the colour a chosen list entry is
// filled with.
bool outline_coloured(QRgb p) { return screens_test::focus_coloured(p); }

// Whether the control at `r` (on the screen) is framed in the outline colour: on each of
// its four sides at least half the side's pixels, in a band of three pixels along its edge
// (rounded corners and a frame a pixel inside the edge count).
bool framed(const QImage& img, const QRect& r) {
    auto side = [&](bool vertical, int edge, int step) {
        const int from = vertical ? r.top() : r.left(), to = vertical ? r.bottom() : r.right();
        int n = 0;
        for (int i = from; i <= to; ++i) {
            bool hit = false;
            for (int d = 0; d < 3 && !hit; ++d) {
                const QPoint pt = vertical ? QPoint(edge + d * step, i) : QPoint(i, edge + d * step);
                hit = img.rect().contains(pt) && outline_coloured(img.pixel(pt));
            }
            n += hit;
        }
        return 2 * n >= to - from + 1;
    };
    return !img.isNull() && side(false, r.top(), 1) && side(false, r.bottom(), -1) && side(true, r.left(), 1) &&
           side(true, r.right(), -1);
}

// Whether no side of the control at `r` shows the outline colour: at most a few pixels of
// it in the band along its edges (a frame half drawn away is not yet gone).
bool unframed(const QImage& img, const QRect& r) {
    int n = 0;
    const QRect band = r.adjusted(-1, -1, 1, 1).intersected(img.rect());
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (!r.adjusted(3, 3, -3, -3).contains(x, y)) n += outline_coloured(img.pixel(x, y));
    return !img.isNull() && n <= 8;
}

// How many pixels of `r` differ between two pictures.
int differing(const QImage& a, const QImage& b, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The box of outline-coloured pixels inside `r`; `dense` is the share of the box they fill.
QRect outline_box(const QImage& img, const QRect& r, double* dense) {
    QRect box;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (outline_coloured(img.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    *dense = box.isEmpty() ? 0 : double(n) / (double(box.width()) * box.height());
    return box;
}

class ScreenFocus : public screens_test::XProgramFixture {
protected:
    // Starts the program with these options after the script's lines; the screen titled
    // `caption` once it has the focus: the screen's client area on the X screen in *area.
    void open(const std::vector<std::string>& lines, const std::vector<std::string>& args, const std::string& caption,
              QRect* area) {
        script(lines);
        std::vector<std::string> items{"C:\\qel\\QuillmarkII.exe"};
        items.insert(items.end(), args.begin(), args.end());
        plat::process::StartOptions opt;
        opt.current_directory = "C:\\";
        p_ = plat::process::start_host(qel_ / "QuillmarkII.exe", args, opt, plat::process::join_command_line(items));
        ASSERT_TRUE(p_);
        ASSERT_TRUE(xc_.ok());
        const uint32_t w = xc_.wait_focus(p_->pid(), caption);
        ASSERT_NE(w, 0u) << caption << " never had the focus";
        *area = xc_.geometry(w);
        ASSERT_FALSE(area->isEmpty());
    }
    // The X screen once `sign` holds for it (at most kReadyMs) in *out, saved as
    // screens/<name>.png; false with a failure naming what was waited for when it never did.
    bool shown(const char* name, const std::string& what, const std::function<bool(const QImage&)>& sign,
               QImage* out = nullptr) {
        return screens_test::screen_shows(x_, kShots, name, what, sign, out);
    }
    void end_program() {
        p_->terminate(9);
        p_->wait(5000);
        p_.reset();
    }

};

// The two screens whose first Tab stop is a read-only memo (its rectangle in the client
// area, as the screens lay it): the memo shows the focus at opening, not after Tab (the
// next control has it), and again after Shift+Tab.
TEST_F(ScreenFocus, ReadOnlyMemoAtTheFirstStopShowsTheFocus) {
    const struct Case {
        const char* shot;
        std::vector<std::string> lines;  // the system menu's button (and the answer to the
                                         // warning the settings file screen shows first)
        const char* caption;
        QRect memo;
    } cases[] = {
        {"inf", {"click Button16", "IDOK"}, "quill_mark.inf設定画面", QRect(8, 8, 500, 544)},
        {"font", {"click Button33"}, "印字フォント設定画面", QRect(8, 8, 884, 92)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        QRect area;
        ASSERT_NO_FATAL_FAILURE(open(c.lines, {}, c.caption, &area));
        const QRect memo = c.memo.translated(area.topLeft());
        const std::string at = " around the memo " + text_of(memo);
        const std::string base = std::string("focus-") + c.shot;
        QImage opened, away;
        if (!shown((base + "-opened").c_str(), "no focus outline at opening" + at,
                   [&](const QImage& i) { return framed(i, memo); }, &opened)) {
            end_program();
            continue;
        }
        ASSERT_TRUE(xc_.key(kTab));
        ASSERT_TRUE(shown((base + "-tab").c_str(), "the focus outline stayed after Tab" + at,
                          [&](const QImage& i) { return unframed(i, memo); }, &away));
        // The memo's edge is what changed (looked at with a margin of two pixels around the
        // rectangle the code gives it): at least half its outline.
        EXPECT_GE(differing(opened, away, memo.adjusted(-2, -2, 2, 2)), memo.width() + memo.height())
            << "the memo with the focus is hardly different from the memo without it";
        ASSERT_TRUE(xc_.key(kTab, true));
        shown((base + "-backtab").c_str(), "no focus outline after Shift+Tab back" + at,
              [&](const QImage& i) { return framed(i, memo); });
        end_program();
    }
}

// The printer choice form opens with the focus in its device list, nothing chosen: the list
// is outlined and its first entry is current (a whole frame the height of one entry at the
// top of the list, not filled as a chosen entry is); Down chooses that first entry (filled),
// not the second.
TEST_F(ScreenFocus, DeviceListHasACurrentEntry) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n");
    QRect area;
    ASSERT_NO_FATAL_FAILURE(open({}, {"-winprt"}, "デフォルト印刷プリンター選択画面", &area));
    const QRect list = QRect(8, 32, 410, 250).translated(area.topLeft());
    const QRect inside = list.adjusted(1, 1, -1, -1);  // within the list's own outline
    double dense = 0;
    QRect entry;
    ASSERT_TRUE(shown("focus-devices-opened", "the device list with the focus has no outline or no current entry at its top", [&](const QImage& i) {
        entry = outline_box(i, inside, &dense);
        return framed(i, list) && !entry.isEmpty() && entry.top() - inside.top() < 8 && entry.height() >= 12 &&
               entry.height() <= 40 && entry.width() >= inside.width() / 2 && framed(i, entry) && dense < 0.5;
    }));
    std::fprintf(stderr, "current entry %s in the list %s\n", text_of(entry).c_str(), text_of(list).c_str());
    ASSERT_TRUE(xc_.key(kDown));
    QRect chosen;
    shown("focus-devices-down", "Down did not choose the current (first) entry", [&](const QImage& i) {
        chosen = outline_box(i, inside, &dense);
        return dense > 0.6 && chosen.top() - inside.top() < 8 && chosen.height() <= 40;
    });
    std::fprintf(stderr, "chosen entry %s\n", text_of(chosen).c_str());
}

// The printer mapping screen's buttons (the rectangles its code gives them): 保存して終了 is
// the default button. Focused, it alone is framed, with a focus rectangle inside; with the
// focus on キャンセルして終了 that one alone is framed; with the focus on no button the
// default button is framed again, without the focus rectangle.
TEST_F(ScreenFocus, OneButtonFramedAndTheFocusedDefaultButtonDistinct) {
    if (!have_cups()) GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    mapping("[DefaultPrinter]\r\nSelectPrinter=\r\n[PreviewPrinter]\r\nTitleHeader=T_\r\n");
    const std::string caption = "プリンター設定ユーティリティ モノクロ・カラー切替版";
    QRect area;
    // The script opens the screen and gives 保存して終了 the focus (End does nothing there).
    ASSERT_NO_FATAL_FAILURE(open({"click Button35", "key SpeedButton1 End"}, {}, caption, &area));
    const int by = 600 - 48;
    const QRect save = QRect(8, by, 220, 36).translated(area.topLeft());
    const QRect cancel = QRect(236, by, 220, 36).translated(area.topLeft());
    const QRect reset = QRect(464, by, 220, 36).translated(area.topLeft());
    auto only = [&](const QImage& i, const QRect& b) {
        int n = 0;
        for (const QRect& r : {save, cancel, reset}) n += framed(i, r);
        return n == 1 && framed(i, b);
    };
    QImage save_focused, default_only;
    ASSERT_TRUE(shown("focus-prn-save", "保存して終了 with the focus is not the one button framed",
                      [&](const QImage& i) { return only(i, save); }, &save_focused));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(shown("focus-prn-cancel", "キャンセルして終了 with the focus is not the one button framed",
                      [&](const QImage& i) { return only(i, cancel); }));
    ASSERT_TRUE(xc_.key(kTab));
    ASSERT_TRUE(shown("focus-prn-reset", "全部デフォルトに戻す with the focus is not the one button framed",
                      [&](const QImage& i) { return only(i, reset); }));
    ASSERT_TRUE(xc_.key(kTab));  // past the last button: the focus on no button
    ASSERT_TRUE(shown("focus-prn-default", "with the focus on no button the default button is not framed alone",
                      [&](const QImage& i) { return only(i, save); }, &default_only));
    // The face of the default button with the focus and without: the focus rectangle.
    const int diff = differing(save_focused, default_only, save.adjusted(3, 3, -3, -3));
    EXPECT_GE(diff, save.width() / 2) << "保存して終了 with the focus looks as it does without (" << diff
                                      << " pixels of its face differ)";
}

}  // namespace
