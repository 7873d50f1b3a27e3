// A program's object reached through its window's user-data slot: the object given at
// creation is the one every message of that window reaches, from WM_CREATE on.
#include "win_test_util.h"

#include "plat/win/window_object.h"

#include <algorithm>
#include <vector>

using namespace plat::win;

namespace {

constexpr UINT kAsk = WM_USER + 1, kPosted = WM_USER + 2;

struct Program {
    std::vector<UINT> got;  // the messages its windows brought it, in order
    LRESULT answer = 0;     // what its procedure returns for kAsk
};

LRESULT program_proc(Program& p, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    p.got.push_back(msg);
    if (msg == kAsk) return p.answer;
    return def_window_proc(hwnd, msg, wp, lp);
}

class WindowObject : public ::testing::Test {
protected:
    void SetUp() override {
        win_test::ensure_init();
        static const bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "WindowObjectTest";
            wc.proc = object_window_proc<Program, program_proc>;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
    }
    HWND make(Program* p) {
        HWND h = create_window("WindowObjectTest", "w", WS_OVERLAPPEDWINDOW, 10, 10, 200, 120, 0, p);
        if (h) made.push_back(h);
        return h;
    }
    void TearDown() override {
        for (HWND h : made)
            if (is_window(h)) destroy_window(h);
    }
    std::vector<HWND> made;
    Program a, b, late;  // outlive the windows: TearDown destroys those first
};

bool holds(const std::vector<UINT>& v, UINT m) { return std::find(v.begin(), v.end(), m) != v.end(); }

TEST_F(WindowObject, TwoObjectsOnTwoWindowsEachGetTheirOwnMessages) {
    a.answer = 11;
    b.answer = 22;
    const HWND ha = make(&a), hb = make(&b);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    // Creation reached each object from its first message on.
    ASSERT_FALSE(a.got.empty());
    ASSERT_FALSE(b.got.empty());
    EXPECT_EQ(a.got.front(), static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(b.got.front(), static_cast<UINT>(WM_CREATE));
    EXPECT_TRUE(holds(a.got, WM_SIZE));
    EXPECT_EQ(reinterpret_cast<Program*>(get_window_long_ptr(ha, GWLP_USERDATA)), &a);
    EXPECT_EQ(reinterpret_cast<Program*>(get_window_long_ptr(hb, GWLP_USERDATA)), &b);

    a.got.clear();
    b.got.clear();
    EXPECT_EQ(send_message(ha, kAsk, 0, 0), 11);
    EXPECT_EQ(send_message(hb, kAsk, 0, 0), 22);
    EXPECT_EQ(send_message(hb, kAsk, 0, 0), 22);
    EXPECT_EQ(a.got, std::vector<UINT>{kAsk});
    EXPECT_EQ(b.got, (std::vector<UINT>{kAsk, kAsk}));

    // A posted message goes through the loop to the same object.
    b.got.clear();
    ASSERT_TRUE(post_message(ha, kPosted, 0, 0));
    EXPECT_TRUE(win_test::wait_for([&] { return holds(a.got, kPosted); }, 2000));
    EXPECT_FALSE(holds(b.got, kPosted));

    // Its end reaches its own object only.
    a.got.clear();
    ASSERT_TRUE(destroy_window(hb));
    EXPECT_TRUE(holds(b.got, WM_DESTROY));
    EXPECT_FALSE(holds(a.got, WM_DESTROY));
    EXPECT_EQ(send_message(ha, kAsk, 0, 0), 11);
}

TEST_F(WindowObject, WindowMadeWithoutAnObjectGetsTheDefaultHandling) {
    const HWND h = make(nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(get_window_long_ptr(h, GWLP_USERDATA), 0);
    EXPECT_EQ(send_message(h, kAsk, 0, 0), 0);
    // An object placed in the slot later is reached from then on.
    late.answer = 5;
    set_window_long_ptr(h, GWLP_USERDATA, reinterpret_cast<intptr_t>(&late));
    EXPECT_EQ(send_message(h, kAsk, 0, 0), 5);
    EXPECT_EQ(late.got, std::vector<UINT>{kAsk});
}

}  // namespace
