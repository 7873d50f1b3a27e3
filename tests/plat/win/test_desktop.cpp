// The desktop across processes (stacking order, active window and focus, FindWindow,
// SetParent to another process's window, IsZoomed, ClientToScreen, InvalidateRect of
// another process's window) and the process's own screen calls, bands and destroy hooks.
#include "peer_protocol.h"
#include "win_test_util.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include "plat/win/win_qt.h"

using namespace plat::win;
using namespace win_peer;
using win_test::Peer;
using win_test::wait_for;

namespace {

struct Msg {
    HWND h;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Msg> g_msgs;

LRESULT desk_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SIZE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_MOUSEMOVE)
        g_msgs.push_back({h, msg, wp, lp});
    return def_window_proc(h, msg, wp, lp);
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "DeskTest";
            wc.proc = desk_proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
        g_msgs.clear();
    }
    void TearDown() override {
        for (HWND h : made_) destroy_window(h);
    }
    HWND make(const char* title = "desk", uint32_t style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND parent = 0) {
        HWND h = create_window("DeskTest", title, style, 40, 50, 300, 200, parent);
        EXPECT_NE(h, 0u);
        made_.push_back(h);
        return h;
    }
    std::vector<HWND> made_;
};

// The stacking order restricted to the windows a test knows.
std::vector<HWND> order_of(std::initializer_list<HWND> known) {
    std::vector<HWND> out;
    for (HWND h : top_level_windows())
        if (std::find(known.begin(), known.end(), h) != known.end()) out.push_back(h);
    return out;
}

TEST_F(Desktop, StackingOrderIsSharedBetweenProcesses) {
    HWND a = make("a");
    Peer b, c;
    ASSERT_NE(b.main, 0u);
    ASSERT_NE(c.main, 0u);
    // New top-level windows go to the top; child windows are not in the order.
    EXPECT_EQ(order_of({a, b.main, c.main, b.child}), (std::vector<HWND>{c.main, b.main, a}));

    // Activation by another process brings its window to the top.
    EXPECT_EQ(send_message(b.main, P_FOREGROUND, 0, 0), 1);
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{b.main, c.main, a}));
    EXPECT_EQ(get_window(b.main, GW_HWNDNEXT), c.main);
    EXPECT_EQ(get_window(c.main, GW_HWNDPREV), b.main);
    EXPECT_EQ(get_window(c.main, GW_HWNDNEXT), a);

    // Placed directly below another process's window, then at the bottom, then back on top.
    ASSERT_TRUE(set_window_pos(a, b.main, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{b.main, a, c.main}));
    ASSERT_TRUE(set_window_pos(b.main, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{a, c.main, b.main}));
    EXPECT_TRUE(bring_window_to_top(c.main));
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{c.main, a, b.main}));
    // A topmost window stays above the others when they come to the top.
    ASSERT_TRUE(set_window_pos(b.main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_TRUE(bring_window_to_top(a));
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{b.main, a, c.main}));

    // The whole list has no window twice and ends where GW_HWNDFIRST / GW_HWNDLAST say.
    std::vector<HWND> all = top_level_windows();
    std::vector<HWND> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(get_window(a, GW_HWNDFIRST), all.front());
    EXPECT_EQ(get_window(a, GW_HWNDLAST), all.back());
    EXPECT_EQ(get_window(all.back(), GW_HWNDNEXT), 0u);
    EXPECT_EQ(get_window(all.front(), GW_HWNDPREV), 0u);
    EXPECT_EQ(get_window(b.child, GW_HWNDNEXT), 0u);  // not a top-level window

    // A process that dies takes its windows out of the order; a destroyed window leaves it.
    c.kill_now();
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{b.main, a}));
    destroy_window(a);
    EXPECT_EQ(order_of({a, b.main, c.main}), (std::vector<HWND>{b.main}));
}

TEST_F(Desktop, ForegroundAndFocusFollowTheLastActivation) {
    HWND self = make("self");
    HWND inner = make("inner", WS_CHILD | WS_VISIBLE, self);
    Peer peer;
    ASSERT_NE(peer.main, 0u);

    EXPECT_EQ(send_message(peer.main, P_FOREGROUND, 0, 0), 1);
    EXPECT_EQ(get_foreground_window(), peer.main);
    HWND f = get_desktop_focus();
    EXPECT_TRUE(f == peer.main || f == peer.child) << f;
    // The focus inside the active process is the desktop's focus.
    send_message(peer.main, P_FOCUS, 1, 0);
    EXPECT_TRUE(wait_for([&] { return get_desktop_focus() == peer.child; }));
    send_message(peer.main, P_FOCUS, 0, 0);
    EXPECT_TRUE(wait_for([&] { return get_desktop_focus() == peer.main; }));

    // This process activates its window: the peer's focus changes no longer count.
    EXPECT_TRUE(set_foreground_window(self));
    EXPECT_EQ(get_foreground_window(), self);
    set_focus(inner);
    EXPECT_EQ(get_desktop_focus(), inner);
    send_message(peer.main, P_FOCUS, 1, 0);
    run_modal_loop([] { return false; }, 100);
    EXPECT_EQ(get_foreground_window(), self);
    EXPECT_EQ(get_desktop_focus(), inner);
    EXPECT_EQ(get_focus(), inner);

    // Another process's window activated from here; a hidden or minimized window is not
    // active; the death of the active process leaves none.
    EXPECT_TRUE(set_foreground_window(peer.main));
    EXPECT_EQ(get_foreground_window(), peer.main);
    show_window(self, SW_SHOW);
    EXPECT_EQ(get_foreground_window(), self);
    show_window(self, SW_MINIMIZE);
    EXPECT_EQ(get_foreground_window(), 0u);
    show_window(self, SW_RESTORE);
    EXPECT_EQ(get_foreground_window(), self);
    show_window(self, SW_HIDE);
    EXPECT_EQ(get_foreground_window(), 0u);
    EXPECT_TRUE(bring_window_to_top(peer.main));
    EXPECT_EQ(get_foreground_window(), peer.main);
    peer.kill_now();
    EXPECT_EQ(get_foreground_window(), 0u);
    EXPECT_EQ(get_desktop_focus(), 0u);
}

TEST_F(Desktop, FindWindowLooksAtTopLevelWindowsOfAllProcesses) {
    HWND mine = make("ledger one");
    Peer p1({"--title", "ledger two"});
    Peer p2({"--title", "ledger two"});
    ASSERT_NE(p1.main, 0u);
    ASSERT_NE(p2.main, 0u);
    struct Case {
        const char* cls;
        const char* title;
        HWND want;
    };
    // p2 was created last: it is the higher of the two with the same title.
    const Case cases[] = {
        {nullptr, "ledger one", mine},
        {"DESKTEST", "ledger one", mine},
        {"PeerWindow", "ledger one", 0},
        {nullptr, "ledger two", p2.main},
        {"peerwindow", nullptr, p2.main},
        {nullptr, "LEDGER TWO", 0},  // titles match exactly
        {nullptr, "ledger", 0},
        {nullptr, "child", 0},       // the peers' child windows are not top-level
        {"NoSuchClass", nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_window(c.cls, c.title), c.want) << (c.cls ? c.cls : "(any)") << " / "
                                                       << (c.title ? c.title : "(any)");
    // Raising p1 makes it the first found; a changed title is seen at once.
    EXPECT_TRUE(bring_window_to_top(p1.main));
    EXPECT_EQ(find_window(nullptr, "ledger two"), p1.main);
    EXPECT_TRUE(set_window_text(p1.main, "ledger three"));
    EXPECT_EQ(find_window(nullptr, "ledger two"), p2.main);
    EXPECT_EQ(find_window(nullptr, "ledger three"), p1.main);
    p2.kill_now();
    EXPECT_EQ(find_window(nullptr, "ledger two"), 0u);
}

TEST_F(Desktop, WindowAttachedToAnotherProcessesWindowMovesWithIt) {
    HWND host = make("host");
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    EXPECT_EQ(send_message(peer.main, P_SET_PARENT, host, 0), 0);
    EXPECT_EQ(get_parent(peer.main), host);
    EXPECT_EQ(static_cast<HWND>(send_message(peer.main, P_PARENT_OF, 0, 0)), host);
    // Only the owner reparents its windows.
    EXPECT_EQ(set_parent(peer.main, 0), 0u);
    EXPECT_EQ(get_parent(peer.main), host);

    // Positions are relative to the parent's client area.
    ASSERT_TRUE(move_window(peer.main, 5, 7, 120, 80));
    POINT origin{0, 0};
    ASSERT_TRUE(client_to_screen(host, &origin));
    RECT r;
    ASSERT_TRUE(get_window_rect(peer.main, &r));
    EXPECT_EQ(r.left, origin.x + 5);
    EXPECT_EQ(r.top, origin.y + 7);
    EXPECT_EQ(r.right - r.left, 120);

    // The parent moves: the attached window follows.
    ASSERT_TRUE(move_window(host, 140, 90, 300, 200));
    POINT moved{0, 0};
    ASSERT_TRUE(client_to_screen(host, &moved));
    EXPECT_NE(moved.x, origin.x);
    EXPECT_TRUE(wait_for([&] {
        RECT now;
        return get_window_rect(peer.main, &now) && now.left == moved.x + 5 && now.top == moved.y + 7;
    }));

    // The parent goes away: the window stays, without a parent.
    destroy_window(host);
    EXPECT_TRUE(wait_for([&] { return send_message(peer.main, P_PARENT_OF, 0, 0) == 0; }));
    EXPECT_TRUE(is_window(peer.main));
    EXPECT_EQ(get_parent(peer.main), 0u);
}

TEST_F(Desktop, SetParentWithinTheProcess) {
    HWND a = make("a");
    HWND b = make("b");
    ASSERT_EQ(set_parent(b, a), 0u);
    EXPECT_EQ(get_parent(b), a);
    EXPECT_EQ(window_widget(b)->parentWidget(), window_widget(a));
    EXPECT_EQ(order_of({a, b}), (std::vector<HWND>{a}));
    EXPECT_EQ(set_parent(a, b), 0u);  // a loop is refused
    EXPECT_EQ(get_parent(a), 0u);
    EXPECT_EQ(set_parent(b, b), 0u);
    EXPECT_EQ(set_parent(b, 0), a);
    EXPECT_TRUE(window_widget(b)->isWindow());
    EXPECT_EQ(order_of({a, b}), (std::vector<HWND>{b, a}));
    EXPECT_EQ(set_parent(b, 0x7FFFFE01u), 0u);  // a dead handle
}

TEST_F(Desktop, ZoomedClientPointsAndInvalidationOfAnotherProcess) {
    Peer peer;
    ASSERT_NE(peer.main, 0u);
    // Invalidation goes to the owner (the peer's window is hidden: nothing paints it).
    EXPECT_EQ(send_message(peer.main, P_UPDATE_RECT, 0, 0), -1);
    RECT r{3, 4, 30, 40};
    EXPECT_TRUE(invalidate_window_rect(peer.main, &r, false));
    RECT got = unpack_rect(send_message(peer.main, P_UPDATE_RECT, 0, 0));
    EXPECT_EQ(got.left, 3);
    EXPECT_EQ(got.top, 4);
    EXPECT_EQ(got.right, 30);
    EXPECT_EQ(got.bottom, 40);
    EXPECT_TRUE(invalidate_window_rect(peer.main, nullptr, true));
    RECT client;
    ASSERT_TRUE(get_client_rect(peer.main, &client));
    got = unpack_rect(send_message(peer.main, P_UPDATE_RECT, 0, 0));
    EXPECT_EQ(got.right, client.right);
    EXPECT_EQ(got.bottom, client.bottom);

    EXPECT_FALSE(is_zoomed(peer.main));
    show_window(peer.main, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(wait_for([&] { return is_zoomed(peer.main); }));
    EXPECT_FALSE(is_zoomed(peer.child));
    show_window(peer.main, SW_RESTORE);
    EXPECT_TRUE(wait_for([&] { return !is_zoomed(peer.main); }));
    HWND mine = make();
    show_window(mine, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(is_zoomed(mine));

    // The child's client area sits inside the main window's at its position (5, 5).
    POINT pm{0, 0}, pc{0, 0};
    ASSERT_TRUE(client_to_screen(peer.main, &pm));
    ASSERT_TRUE(client_to_screen(peer.child, &pc));
    EXPECT_EQ(pc.x - pm.x, 5);
    EXPECT_EQ(pc.y - pm.y, 5);
    POINT p{-3, 12};
    ASSERT_TRUE(client_to_screen(peer.main, &p));
    EXPECT_EQ(p.x, pm.x - 3);
    ASSERT_TRUE(screen_to_client(peer.child, &p));
    EXPECT_EQ(p.x, -8);
    EXPECT_EQ(p.y, 7);
    EXPECT_FALSE(client_to_screen(0x7FFFFE01u, &p));

    peer.kill_now();
    EXPECT_FALSE(invalidate_window_rect(peer.main, nullptr, false));
}

TEST_F(Desktop, BandsReduceTheClientArea) {
    // The holder's client area has room for the whole child (a child is cut to it).
    HWND holder = create_window("DeskTest", "holder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 50, 400, 300);
    ASSERT_NE(holder, 0u);
    made_.push_back(holder);
    HWND h = make("bands", WS_CHILD | WS_VISIBLE, holder);
    QWidget* q = window_widget(h);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->size(), QSize(300, 200));
    g_msgs.clear();
    ASSERT_TRUE(set_window_band(h, BAND_MENU, 20));
    ASSERT_TRUE(set_window_band(h, BAND_VSCROLL, 15));
    ASSERT_TRUE(set_window_band(h, BAND_HSCROLL, 16));
    EXPECT_FALSE(set_window_band(h, 3, 10));
    EXPECT_FALSE(set_window_band(0x7FFFFE01u, BAND_MENU, 10));
    // Each change told the window its new client size.
    std::vector<LPARAM> sizes;
    for (auto& m : g_msgs)
        if (m.msg == WM_SIZE) sizes.push_back(m.lp);
    EXPECT_EQ(sizes, (std::vector<LPARAM>{MAKELPARAM(300, 180), MAKELPARAM(285, 180), MAKELPARAM(285, 164)}));
    RECT c;
    ASSERT_TRUE(get_client_rect(h, &c));
    EXPECT_EQ(c.right, 285);
    EXPECT_EQ(c.bottom, 164);
    EXPECT_EQ(window_surface(h)->size(), QSize(285, 164));

    struct BandCase {
        int band;
        RECT want;
    };
    for (const BandCase& bc : {BandCase{BAND_MENU, {0, 0, 300, 20}}, BandCase{BAND_VSCROLL, {285, 20, 300, 184}},
                               BandCase{BAND_HSCROLL, {0, 184, 285, 200}}}) {
        RECT r;
        ASSERT_TRUE(get_band_rect(h, bc.band, &r));
        EXPECT_EQ(r.left, bc.want.left) << bc.band;
        EXPECT_EQ(r.top, bc.want.top) << bc.band;
        EXPECT_EQ(r.right, bc.want.right) << bc.band;
        EXPECT_EQ(r.bottom, bc.want.bottom) << bc.band;
    }

    // Mouse positions are client coordinates; a press on a band is not the client's.
    auto press = [&](QPoint p) {
        QMouseEvent ev(QEvent::MouseButtonPress, QPointF(p), QPointF(q->mapToGlobal(p)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(q, &ev);
    };
    g_msgs.clear();
    press({50, 30});
    press({292, 195});  // the corner between the scroll bars
    press({10, 5});     // the menu band
    ASSERT_EQ(g_msgs.size(), 1u);
    EXPECT_EQ(g_msgs[0].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(g_msgs[0].lp, MAKELPARAM(50, 10));

    // Screen points, the update region and the painted image are the client's.
    POINT o{0, 0};
    ASSERT_TRUE(client_to_screen(h, &o));
    QPoint g = q->mapToGlobal(QPoint(0, 20));
    EXPECT_EQ(o.x, g.x());
    EXPECT_EQ(o.y, g.y());
    validate_rect(h, nullptr);
    RECT inv{0, 0, 10, 10};
    invalidate_rect(h, &inv, false);
    RECT u;
    ASSERT_TRUE(get_update_rect(h, &u));
    EXPECT_EQ(u.top, 0);
    EXPECT_EQ(u.bottom, 10);
    window_surface(h)->fill(Qt::red);
    QImage shot = q->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 25), QColor(Qt::red));       // client (5, 5)
    EXPECT_NE(shot.pixelColor(5, 5), QColor(Qt::red));        // menu band
    EXPECT_NE(shot.pixelColor(292, 100), QColor(Qt::red));    // vertical band
    EXPECT_EQ(shot.pixelColor(284, 183), QColor(Qt::red));    // the client's last pixel

    // Giving the bands back restores the whole client.
    g_msgs.clear();
    set_window_band(h, BAND_MENU, 0);
    set_window_band(h, BAND_VSCROLL, 0);
    set_window_band(h, BAND_HSCROLL, 0);
    ASSERT_TRUE(get_client_rect(h, &c));
    EXPECT_EQ(c.right, 300);
    EXPECT_EQ(c.bottom, 200);
    RECT r;
    ASSERT_TRUE(get_band_rect(h, BAND_MENU, &r));
    EXPECT_EQ(r.bottom - r.top, 0);
}

TEST_F(Desktop, DestroyHooksSeeEveryWindowOnceAfterItIsGone) {
    static std::vector<std::pair<HWND, bool>> seen;  // handle, is_window inside the hook
    static bool hooked = [] {
        add_destroy_hook([](HWND h) { seen.emplace_back(h, is_window(h)); });
        return true;
    }();
    ASSERT_TRUE(hooked);
    seen.clear();
    HWND top = make("top");
    HWND kid = make("kid", WS_CHILD, top);
    ASSERT_TRUE(destroy_window(top));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(kid, false));  // children first, after their WM_DESTROY
    EXPECT_EQ(seen[1], std::make_pair(top, false));
    EXPECT_FALSE(destroy_window(top));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(DesktopScreen, MetricsWorkAreaAndCursor) {
    win_test::ensure_init();
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get_system_metrics(SM_CXSCREEN), s->geometry().width());
    EXPECT_EQ(get_system_metrics(SM_CYSCREEN), s->geometry().height());
    EXPECT_GT(get_system_metrics(SM_CXSCREEN), 0);
    const int ext = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_EQ(get_system_metrics(SM_CXVSCROLL), ext);
    EXPECT_EQ(get_system_metrics(SM_CYHSCROLL), ext);
    EXPECT_GT(get_system_metrics(SM_CYMENU), 0);
    EXPECT_GE(get_system_metrics(SM_CYCAPTION), 0);
    EXPECT_EQ(get_system_metrics(SM_CXFRAME), get_system_metrics(SM_CYFRAME));
    EXPECT_EQ(get_system_metrics(9999), 0);

    RECT wa{-1, -1, -1, -1};
    ASSERT_TRUE(get_work_area(&wa));
    QRect a = s->availableGeometry();
    EXPECT_EQ(wa.left, a.left());
    EXPECT_EQ(wa.right, a.left() + a.width());
    EXPECT_EQ(wa.bottom, a.top() + a.height());
    EXPECT_EQ(get_system_metrics(SM_CXFULLSCREEN), wa.right - wa.left);
    EXPECT_LE(get_system_metrics(SM_CYFULLSCREEN), wa.bottom - wa.top);
    RECT via{};
    EXPECT_TRUE(system_parameters_info(SPI_GETWORKAREA, 0, &via, 0));
    EXPECT_EQ(via.right, wa.right);
    EXPECT_EQ(via.bottom, wa.bottom);
    EXPECT_FALSE(system_parameters_info(0x0031, 0, &via, 0));
    EXPECT_FALSE(get_work_area(nullptr));

    // Under offscreen the cursor is this process's own: set, then read back.
    for (QPoint want : {QPoint(100, 100), QPoint(7, 613)}) {
        ASSERT_TRUE(set_cursor_pos(want.x(), want.y()));
        POINT p;
        ASSERT_TRUE(get_cursor_pos(&p));
        EXPECT_EQ(p.x, want.x());
        EXPECT_EQ(p.y, want.y());
        EXPECT_EQ(QCursor::pos(), want);
    }
    EXPECT_FALSE(get_cursor_pos(nullptr));
}

}  // namespace
