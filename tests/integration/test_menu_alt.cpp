// The frame's menu bar by Alt alone, on an X server of the test's own (Xvfb, 1024 x 768)
// with openbox, keys typed into the frame's window as a person types them: Alt pressed and
// released alone marks the bar's first title (ﾌｧｲﾙ) so that it is seen, Right moves the
// mark to the next title (ホスト選択), Down or Enter opens the marked title's menu (its
// window mapped, under the mark), Escape closes that menu and a second Escape leaves the
// bar, as a second Alt does (no title marked). The mark is told by the pixels of the bar:
// the titles show no colour of the selection until one is marked. Each step waits for its
// own sign (at most kReadyMs). Pictures: menu_alt_<case>_<step>.png (the X screen).
#include "test_textwin_fixture.h"
#include "support/x_display.h"

#include "support/bounds.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace textwin_it;

namespace {

using qel_test::within;
using xdisplay::text_of;

constexpr uint32_t kAlt = 0xffe9, kRight = 0xff53, kDown = 0xff54, kReturn = 0xff0d, kEscape = 0xff1b;

// The colour of the selection (a marked or open title): the style's highlight, blue over
// green over little red.
bool selection_coloured(QRgb p) { return qRed(p) < 100 && qBlue(p) - qGreen(p) >= 20 && qGreen(p) - qRed(p) >= 30; }

// The box of selection-coloured pixels inside `r` of the picture (empty for none); a few
// stray pixels (a text's edge) are no mark: a mark fills most of its box.
QRect mark_in(const QImage& img, const QRect& r) {
    QRect box;
    int n = 0;
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (selection_coloured(img.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    if (box.width() < 16 || box.height() < 10 || 2 * n < box.width() * box.height()) return {};
    return box;
}

// The menus open on the screen: the mapped top-level windows that the window manager does
// not frame (a popup menu is such a window), with where they are.
std::vector<QRect> open_popups(const std::string& display) {
    std::vector<QRect> out;
    int n = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &n);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    if (auto* t = it.rem ? xcb_query_tree_reply(c, xcb_query_tree(c, it.data->root), nullptr) : nullptr) {
        const xcb_window_t* kids = xcb_query_tree_children(t);
        for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
            if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->override_redirect && g->width > 8 && g->height > 8)
                out.emplace_back(g->x, g->y, g->width, g->height);
            free(a);
            free(g);
        }
        free(t);
    }
    xcb_disconnect(c);
    return out;
}

class MenuAltKeys : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_menualt")); }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        x_.stop_after_children();
        TextWinProcessTest::TearDown();
    }
    // The frame on the test's X server, once its window has the focus; the band of the
    // window where its menu bar stands (the top of its client area) in bar_.
    void start() {
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        xdisplay::use_display(x_, env_);
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_TRUE(xc_.ok());
        const uint32_t w = xc_.wait_focus(kvt_->pid(), "");
        ASSERT_NE(w, 0u) << "the frame never had the focus";
        const QRect g = xc_.geometry(w);
        bar_ = QRect(g.x(), g.y(), g.width(), 32);
        // The frame has drawn its bar: its titles' text, no selection.
        QImage img;
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
            img = x_.screen();
            int dark = 0;
            for (int x = bar_.left(); x < bar_.left() + 200 && x < img.width(); ++x)
                for (int y = bar_.top(); y < bar_.top() + 24 && y < img.height(); ++y) dark += qGray(img.pixel(x, y)) < 80;
            return dark > 20;
        })) << "the frame's menu bar never showed its titles in " << text_of(bar_);
        ASSERT_TRUE(mark_in(img, bar_).isEmpty()) << "a title is marked before any key";
    }
    // Types a key (Alt alone when keysym is kAlt), then waits for the screen to show `sign`
    // (at most kReadyMs) and saves the picture as menu_alt_<name>.png.
    void step(const std::string& name, uint32_t keysym, const std::string& what,
              const std::function<bool(const QImage&)>& sign) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(keysym == kAlt ? alt_alone() : xc_.key(keysym)) << "no focused window for the key";
        QImage img;
        const bool seen = within(qel_test::kReadyMs, [&] { return sign(img = x_.screen()); });
        EXPECT_TRUE(img.save(QString::fromStdString((qel_test::artifacts_dir() / ("menu_alt_" + name + ".png")).string())));
        ASSERT_TRUE(seen) << what;
    }
    // Alt pressed and released with no other key between.
    bool alt_alone() { return xc_.key(kAlt); }

    QRect mark(const QImage& img) { return mark_in(img, bar_); }

    xdisplay::XDisplay x_{1024, 768, true};
    xdisplay::XClient xc_{x_.name()};
    QRect bar_;
};

// Alt marks the first title, Right the second; Down (or Enter) opens the menu under the
// mark; Escape closes it, the title still marked; Escape again leaves the bar.
TEST_F(MenuAltKeys, AltMarksTheFirstTitleAndTheArrowsMoveAndOpenIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& [name, open_key] : {std::pair<std::string, uint32_t>{"down", kDown}, {"enter", kReturn}}) {
        SCOPED_TRACE("opened by " + name);
        QRect first, second;
        ASSERT_NO_FATAL_FAILURE(step(name + "_alt", kAlt, "Alt alone marked no title of the bar " + text_of(bar_),
                                     [&](const QImage& i) { return !(first = mark(i)).isEmpty(); }));
        EXPECT_LT(first.left() - bar_.left(), 20) << "the mark " << text_of(first) << " is not on the first title";
        ASSERT_NO_FATAL_FAILURE(step(name + "_right", kRight, "Right did not move the mark to the next title", [&](const QImage& i) {
            second = mark(i);
            return !second.isEmpty() && second.left() >= first.right();
        }));
        std::fprintf(stderr, "marks: %s, then %s\n", text_of(first).c_str(), text_of(second).c_str());
        QRect menu;
        // Its window mapped under the title, drawn with its first item marked.
        ASSERT_NO_FATAL_FAILURE(step(name + "_open", open_key, "the marked title's menu did not open", [&](const QImage& i) {
            for (const QRect& p : open_popups(x_.name()))
                if (std::abs(p.left() - second.left()) <= 8 && p.top() >= second.top()) menu = p;
            return !menu.isEmpty() && !mark_in(i, menu).isEmpty();
        }));
        std::fprintf(stderr, "menu %s under the title %s\n", text_of(menu).c_str(), text_of(second).c_str());
        ASSERT_NO_FATAL_FAILURE(step(name + "_escape1", kEscape, "Escape did not close the menu, its title marked",
                                     [&](const QImage& i) { return open_popups(x_.name()).empty() && mark(i) == second; }));
        ASSERT_NO_FATAL_FAILURE(step(name + "_escape2", kEscape, "a second Escape did not leave the bar",
                                     [&](const QImage& i) { return mark(i).isEmpty(); }));
    }
}

// A second Alt leaves the bar as Escape does.
TEST_F(MenuAltKeys, SecondAltLeavesTheBar) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(step("again_alt1", kAlt, "Alt alone marked no title", [&](const QImage& i) { return !mark(i).isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(step("again_alt2", kAlt, "a second Alt did not leave the bar",
                                 [&](const QImage& i) { return mark(i).isEmpty(); }));
    EXPECT_TRUE(open_popups(x_.name()).empty()) << "a menu opened";
}

}  // namespace
