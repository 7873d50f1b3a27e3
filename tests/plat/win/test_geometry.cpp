// The window layer's geometry for every int a caller hands in: window positions and sizes
// (own windows and a window of another process, whose registry record the other process
// writes and this one reads), repaint rectangles, points. Everything is cut to the layer's
// 16-bit coordinate space, a top-level window's size to the desktop's work area; the
// sanitizer build stops at any overflow on the way.
#include "peer_protocol.h"
#include "win_test_util.h"

#include "plat/win/win_internal.h"

#include <climits>
#include <utility>
#include <vector>

using namespace plat::win;
using namespace win_peer;
using win_test::Peer;

namespace {

const int kEdges[] = {0, -1, 1, 32767, -32768, 65535, INT_MAX, INT_MIN, INT_MAX - 420, 2000000000, -2000000000};

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return def_window_proc(h, m, w, l); }

class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static const bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "GeometryTest";
            wc.proc = plain_proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
    }

    static void expect_in_space(const RECT& r) {
        for (int32_t v : {r.left, r.top, r.right, r.bottom}) {
            EXPECT_GE(v, COORD_MIN);
            EXPECT_LE(v, COORD_MAX);
        }
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
    }
};

TEST(GeometryHelpers, CutToTheCoordinateSpace) {
    EXPECT_EQ(fit_coord(INT_MAX), COORD_MAX);
    EXPECT_EQ(fit_coord(INT_MIN), COORD_MIN);
    EXPECT_EQ(fit_coord(-5), -5);
    EXPECT_EQ(fit_size(-1), 0);
    EXPECT_EQ(fit_size(65535), SIZE_MAX_SIDE);
    EXPECT_EQ(fit_size(8000), 8000);
    // Without a widget (a size on its way to another process) only the layer's own bound.
    EXPECT_EQ(fit_window_size(nullptr, 65535, -1), QSize(SIZE_MAX_SIDE, 0));
    const RECT r = fit_rect(RECT{INT_MIN, -1, INT_MAX, 40000});
    EXPECT_EQ(r.left, COORD_MIN);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, COORD_MAX);
    EXPECT_EQ(r.bottom, COORD_MAX);
}

// Own windows: made, moved and sized at every edge; the window lands inside the space,
// a move to a number within it lands exactly there, and no size passes the work area.
TEST_F(Geometry, OwnWindowsAtEveryEdge) {
    struct Case {
        int x, size;
    };
    // Every edge as a position; as a size, the ones that cut to nothing and two that cut to
    // the largest window (a window's picture is made for its size: more would only be slow).
    RECT wa{};
    ASSERT_TRUE(get_work_area(&wa));
    const QSize bound = top_level_bound();
    EXPECT_EQ(bound, QSize(wa.right - wa.left, wa.bottom - wa.top));
    std::vector<Case> cases;
    for (int v : kEdges) cases.push_back({v, 120});
    for (int v : {0, -1, 1, INT_MIN, -32768, 65535, INT_MAX}) cases.push_back({40, v});
    for (const Case& c : cases) {
        const int x = c.x, size = c.size;
        {
            SCOPED_TRACE(std::to_string(x) + " size " + std::to_string(size));
            // INT_MIN is CW_USEDEFAULT: the layer's default place or size, also in the space.
            HWND h = create_window("GeometryTest", "g", WS_OVERLAPPEDWINDOW, x, x, size, size);
            ASSERT_NE(h, 0u);
            const int minus_x = x == INT_MIN ? INT_MAX : -x;
            RECT r{};
            ASSERT_TRUE(get_window_rect(h, &r));
            expect_in_space(r);
            EXPECT_TRUE(set_window_pos(h, HWND_TOP, x, minus_x, size, size, SWP_NOZORDER));
            ASSERT_TRUE(get_window_rect(h, &r));
            expect_in_space(r);
            // At the space's edge the window system may keep the frame's edge a little inside.
            const int want = x < COORD_MIN ? COORD_MIN : x > COORD_MAX ? COORD_MAX : x;
            if (want > -32000 && want < 32000) EXPECT_EQ(r.left, want);
            else EXPECT_NEAR(r.left, want, 16);
            EXPECT_LE(r.right - r.left, bound.width());
            EXPECT_LE(r.bottom - r.top, bound.height());
            if (size >= 200 && size <= bound.width()) {
                EXPECT_EQ(r.right - r.left, size);
            }
            EXPECT_TRUE(move_window(h, size, x, x, size));
            ASSERT_TRUE(get_window_rect(h, &r));
            expect_in_space(r);
            // Repaint rectangles and points of any value.
            RECT u{x, size, INT_MAX - (x & 7), minus_x};
            invalidate_rect(h, &u, true);
            RECT got{};
            get_update_rect(h, &got);
            expect_in_space(got);
            validate_rect(h, &u);
            EXPECT_TRUE(invalidate_window_rect(h, &u, false));
            set_ime_cursor_rect(h, u);
            POINT p{x, size};
            EXPECT_TRUE(client_to_screen(h, &p));
            EXPECT_TRUE(p.x >= COORD_MIN && p.x <= COORD_MAX && p.y >= COORD_MIN && p.y <= COORD_MAX);
            EXPECT_TRUE(screen_to_client(h, &p));
            qel_test::pump(1);  // the registry record is written from the pump
            EXPECT_TRUE(destroy_window(h));
        }
    }
}

// A window of another process: the move and size go to its owner, which writes its record;
// this process reads the rectangle from that record. The owner keeps answering.
TEST_F(Geometry, WindowOfAnotherProcessAtEveryEdge) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    const HWND w = peer.main;
    std::vector<std::pair<int, int>> cases;
    for (int x : kEdges) cases.push_back({x, 300});
    for (int size : {0, -1, INT_MIN, INT_MAX}) cases.push_back({-2000000000, size});
    for (const auto& [x, size] : cases) {
        {
            SCOPED_TRACE(std::to_string(x) + " size " + std::to_string(size));
            EXPECT_TRUE(set_window_pos(w, HWND_TOP, x, x, size, size, SWP_NOZORDER | SWP_NOACTIVATE));
            RECT r{};
            ASSERT_TRUE(get_window_rect(w, &r));
            expect_in_space(r);
            // At the space's edge the window system may keep the frame's edge a little inside.
            const int want = x < COORD_MIN ? COORD_MIN : x > COORD_MAX ? COORD_MAX : x;
            if (want > -32000 && want < 32000) EXPECT_EQ(r.left, want);
            else EXPECT_NEAR(r.left, want, 16);
            // The owner's desktop is this one's: its window stays inside the work area.
            EXPECT_LE(r.right - r.left, top_level_bound().width());
            EXPECT_LE(r.bottom - r.top, top_level_bound().height());
            RECT c{};
            ASSERT_TRUE(get_client_rect(w, &c));
            EXPECT_GE(c.right, 0);
            EXPECT_LE(c.right, COORD_MAX);
            RECT u{x, x, INT_MAX, INT_MIN};
            EXPECT_TRUE(invalidate_window_rect(w, &u, true));
            ASSERT_EQ(send_message(w, P_ADD, 40, 2), 42) << "the owner stopped answering";
        }
    }
}

// A top-level window is never larger than the work area, however it is made or sized (as
// Windows bounds a window by its maximum tracking size); sizes within it are kept exactly.
TEST_F(Geometry, TopLevelWindowsAreBoundedByTheWorkArea) {
    const QSize wa = top_level_bound();
    ASSERT_GT(wa.width(), 300);
    ASSERT_GT(wa.height(), 300);
    struct Case {
        int w, h;
        QSize want;
    } cases[] = {
        {INT_MAX, INT_MAX, wa},
        {16777215, 300, QSize(wa.width(), 300)},
        {300, wa.height() + 1, QSize(300, wa.height())},
        {wa.width(), wa.height(), wa},
        {wa.width() - 1, 250, QSize(wa.width() - 1, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        HWND h = create_window("GeometryTest", "g", WS_OVERLAPPEDWINDOW, 0, 0, c.w, c.h);
        ASSERT_NE(h, 0u);
        RECT r{};
        ASSERT_TRUE(get_window_rect(h, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "made";
        ASSERT_TRUE(set_window_pos(h, HWND_TOP, 0, 0, 200, 200, SWP_NOZORDER | SWP_NOMOVE));
        ASSERT_TRUE(set_window_pos(h, HWND_TOP, 0, 0, c.w, c.h, SWP_NOZORDER | SWP_NOMOVE));
        ASSERT_TRUE(get_window_rect(h, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "sized";
        // The window's picture is no larger than the window.
        RECT cr{};
        ASSERT_TRUE(get_client_rect(h, &cr));
        EXPECT_LE(cr.right, wa.width());
        EXPECT_LE(cr.bottom, wa.height());
        EXPECT_TRUE(destroy_window(h));
    }
}

// A child window is never larger than what its parent shows (the parent's client area),
// nor than the work area, however it is made or sized: a host-sized input field costs no
// more than its parent's picture. Sizes within that are kept exactly.
TEST_F(Geometry, ChildWindowsAreBoundedByTheirParentsClientArea) {
    const QSize wa = top_level_bound();
    HWND parent = create_window("GeometryTest", "p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
    ASSERT_NE(parent, 0u);
    RECT pc{};
    ASSERT_TRUE(get_client_rect(parent, &pc));
    const QSize shows(pc.right, pc.bottom);
    ASSERT_GT(shows.width(), 100);
    ASSERT_GT(shows.height(), 100);
    struct Case {
        int w, h;
        QSize want;
    } cases[] = {
        {16777215, 16777215, shows},
        {INT_MAX, 40, QSize(shows.width(), 40)},
        {wa.width() + 400, wa.height() + 300, shows},
        {60, shows.height() + 1, QSize(60, shows.height())},
        {shows.width(), shows.height(), shows},
        {shows.width() - 1, 30, QSize(shows.width() - 1, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        HWND child = create_window("GeometryTest", "c", WS_CHILD | WS_VISIBLE, 0, 0, c.w, c.h, parent);
        ASSERT_NE(child, 0u);
        RECT r{};
        ASSERT_TRUE(get_window_rect(child, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "made";
        ASSERT_TRUE(set_window_pos(child, 0, 5, 5, 10, 10, SWP_NOZORDER));
        ASSERT_TRUE(set_window_pos(child, 0, 0, 0, c.w, c.h, SWP_NOZORDER | SWP_NOMOVE));
        ASSERT_TRUE(get_window_rect(child, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "sized";
        EXPECT_TRUE(move_window(child, 0, 0, c.w, c.h, true));
        ASSERT_TRUE(get_window_rect(child, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "moved";
        // A grandchild is bounded by its own parent, the child.
        HWND grand = create_window("GeometryTest", "g", WS_CHILD | WS_VISIBLE, 0, 0, INT_MAX, INT_MAX, child);
        ASSERT_NE(grand, 0u);
        ASSERT_TRUE(get_window_rect(grand, &r));
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.want) << "grandchild";
        EXPECT_TRUE(destroy_window(child));
    }
    // A window the parent only owns (no WS_CHILD) is no child: the work area bounds it.
    HWND owned = create_window("GeometryTest", "o", WS_OVERLAPPEDWINDOW, 0, 0, wa.width() - 10, 250, parent);
    ASSERT_NE(owned, 0u);
    RECT r{};
    ASSERT_TRUE(get_window_rect(owned, &r));
    EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), QSize(wa.width() - 10, 250));
    ASSERT_TRUE(get_window_rect(owned, &r));
    ASSERT_TRUE(set_window_pos(owned, 0, 0, 0, INT_MAX, 260, SWP_NOZORDER | SWP_NOMOVE));
    ASSERT_TRUE(get_window_rect(owned, &r));
    EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), QSize(wa.width(), 260));
    EXPECT_TRUE(destroy_window(parent));
    qel_test::pump(1);
}

}  // namespace
