// The focus frame of the print program's screens as the X screen shows it, and the wait for
// a look of the screen, for the keyboard tests on an X server of their own: a key's effect
// is judged by a stated sign in the picture (the frame on the control that should have the
// focus), waited for within a bound, never by two pictures that happen to agree.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "plat/base/process/process.h"
#include "program_fixture.h"
#include "support/bounds.h"
#include "support/x_display.h"

namespace screens_test {

// Where the screens' X tests save their pictures.
inline const std::filesystem::path kShots = qel_test::artifacts_dir() / "screens";

// Whether a pixel has the colour of the focus frame: the style's highlight outline, a dark
// azure (blue over green over little red), which no text, face or background of the
// screens has (their blue texts, red buttons and the system menu's sky blue included).
inline bool focus_coloured(QRgb p) { return qRed(p) < 100 && qBlue(p) - qGreen(p) >= 20 && qGreen(p) - qRed(p) >= 30; }

// The frame of focus colour inside `area` of the picture: the box of its pixels, when they
// draw one whole frame (each of its four sides at least half drawn, so a frame cut by the
// edge of a view is none); empty otherwise.
inline QRect focus_frame(const QImage& img, const QRect& area) {
    QRect box;
    const QRect in = area.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (focus_coloured(img.pixel(x, y))) box |= QRect(x, y, 1, 1);
    if (box.width() < 8 || box.height() < 8) return {};
    // A side counts the pixels of focus colour on its line or the one inside it (the frame
    // is drawn with rounded, blended corners).
    auto side = [&](bool vertical, int at, int inner) {
        int n = 0;
        const int from = vertical ? box.top() : box.left(), to = vertical ? box.bottom() : box.right();
        for (int i = from; i <= to; ++i) {
            const QRgb a = vertical ? img.pixel(at, i) : img.pixel(i, at);
            const QRgb b = vertical ? img.pixel(inner, i) : img.pixel(i, inner);
            n += focus_coloured(a) || focus_coloured(b);
        }
        return 2 * n >= to - from + 1;
    };
    const bool whole = side(false, box.top(), box.top() + 1) && side(false, box.bottom(), box.bottom() - 1) &&
                       side(true, box.left(), box.left() + 1) && side(true, box.right(), box.right() - 1);
    return whole ? box : QRect();
}

// Whether frame `f` is the focus frame of the control at `control` (on the screen): inside
// it or on its edge, and nearly as large (the style draws the frame on the control's edge
// or a few pixels inside).
inline bool frames_control(const QRect& f, const QRect& control) {
    return !f.isEmpty() && control.adjusted(-2, -2, 2, 2).contains(f) && f.width() >= control.width() - 10 &&
           f.height() >= control.height() - 10;
}

// Whether the button framed by `f` has the focus, not only the default button's look: the
// style draws a focused button's focus rectangle, a dotted line in the button's text colour
// (dark or red on the light face) a few pixels inside its frame (the default button carries the frame's colour with the focus elsewhere, and
// so does the focused button of a window the program has not made active yet).
inline bool dotted_inside(const QImage& img, const QRect& f) {
    if (f.isEmpty()) return false;
    int best = 0;
    for (int y = f.top() + 2; y <= f.top() + 6 && y < f.bottom(); ++y) {
        int n = 0;
        for (int x = f.left() + 2; x <= f.right() - 2; ++x) n += img.rect().contains(x, y) && qGray(img.pixel(x, y)) < 160;
        best = std::max(best, n);
    }
    return 4 * best >= f.width();
}

// The X screen once `sign` holds for it (looked at every 50 ms, at most kReadyMs) in *out,
// saved as <shots>/<name>.png; false, with a failure naming what was waited for, when it
// never held.
inline bool screen_shows(const xdisplay::XDisplay& x, const std::filesystem::path& shots, const std::string& name,
                         const std::string& what, const std::function<bool(const QImage&)>& sign, QImage* out = nullptr) {
    QImage img;
    const bool seen = qel_test::within(qel_test::kReadyMs, [&] { return sign(img = x.screen()); });
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(img.save(QString::fromStdString((shots / (name + ".png")).string()))) << name;
    EXPECT_TRUE(seen) << what;
    if (out) *out = img;
    return seen;
}

// The print program on an X server of the test's own with openbox (1024x768 unless told):
// what a screen test starts (p_) shows its windows there. The program ends first, while its
// X server runs; then the server (ended, not killed, so it removes its lock).
class XProgramFixture : public job_test::ProgramFixture {
protected:
    XProgramFixture() = default;
    XProgramFixture(int width, int height) : x_{width, height, true} {}

    void SetUp() override {
        ProgramFixture::SetUp();
        settings("[SETTING]\r\n$pwait=0\r\n$plog=0\r\n");
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        ASSERT_TRUE(xc_.ok()) << "no connection to the X server";
        xdisplay::use_display(x_, env_);
    }
    void TearDown() override {
        if (p_ && p_->wait(0) != plat::process::WAIT_OBJECT_0) p_->terminate(9);
        x_.stop();
        ProgramFixture::TearDown();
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

    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    std::optional<plat::process::Process> p_;
};

}  // namespace screens_test
