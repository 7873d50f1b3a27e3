// Host numbers at their edges in every coordinate, offset, index and length of the text
// window's command families, on a real (offscreen) window: each stream goes through the
// byte interpreter into the window commands, the caret then blinks and the window is
// sized, so the stored input-method offsets are applied again by the caret and by WM_SIZE.
// The sanitizer build stops at any overflow; besides, the window stays in the window
// layer's coordinate space and the stored offsets in the host coordinate range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/host_menu.h"
#include "common/host_numbers.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "text_window_fixture.h"
#include "textwin/crt.h"
#include "textwin/kvtw.h"
#include "textwin/screen.h"
#include "textwin/wndproc.h"

namespace {

using namespace kvtw;
using namespace plat::win;
using common::HOST_COORD_MAX;

// The window layer's coordinate space (its geometry is cut to it).
constexpr int32_t COORD_MIN = -32768, COORD_MAX = 32767;

const char* const kEdges[] = {"0",          "-1",          "1",          "32767",      "-32768",     "65535",
                              "2147483647", "-2147483648", "2147483648", "4294967295", "99999999999"};

std::string with(std::string s, const std::string& n) {
    for (std::size_t at; (at = s.find("{N}")) != std::string::npos;) s.replace(at, 3, n);
    return s;
}

struct Family {
    const char* name;
    std::string stream;  // {N}: the edge number
};

const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {"102 move", "\x1b[102;{N};{N}W\x1b[102;{N};0W\x1b[102;0;{N}W"},
        // The virtual screen and the scroll option at the edge; the window size of a fair
        // one (a window of 8192 pixels a side costs seconds to paint in this build: the
        // window sizes at the edge go through InputMethodOffsetsSaturate and kvt + kvtw).
        {"103 size", "\x1b[103;{N};{N};640;400;{N}W\x1b[103;{N};{N}W\x1b[103;0;0;640;400W"},
        {"108 120 121 options", "\x1b[108;{N}W\x1b[120;{N}W\x1b[121;{N}W\x1b[108;1W"},
        {"111..119 frame", "\x1b[111;{N};{N};{N}W\x1b[112;{N};{N};{N}W\x1b[114;{N};{N}W\x1b[116;{N}W\x1b[117;{N}W"},
        {"122 126 reference", "\x1b[122;{N};{N}W\x1b[126;{N}W\x1b[122;{N};{N}W\x1b[124W"},
        {"130 131 keys", "\x1b[131;{N};{N}W\x1b[130W"},
        {"132 kind 0", "\x1b[132;0;{N};{N}W"},
        {"132 kind 1", "\x1b[132;1;{N};{N}W"},
        {"132 kind 2", "\x1b[132;2;{N};{N}Wab\x1b[108;1W\x1b[132;2;{N};0Wc"},
        {"132 kind", "\x1b[132;{N};5;5W"},
        {"CSI cursor", "\x1b[{N};{N}H\x1b[{N}A\x1b[{N}B\x1b[{N}C\x1b[{N}D\x1b[{N};{N}r\x1b[{N}L\x1b[{N}Mx"},
        {"CSI erase", "\x1b[{N}J\x1b[{N}K\x1b[{N};{N}m"},
        {"ruled lines", "\x1b[{N};{N};{N};{N}G\x1b[1;{N};{N}G"},
        {"300 menu", "\x1b[300;5;{N};1;{N}Witem\x1b[300;0;0;0W"},
    };
    return f;
}

class TextWindowHostNumbers : public textwin_test::TextWindowTest {
protected:
    // The stream, then what the window does by itself: the caret blinks (five ticks turn
    // it), the window is sized by the window system (WM_SIZE applies the kind-0 offset).
    void run(const std::string& bytes) {
        crt_block(*k, bytes);
        k->scr.caret_enabled = true;
        k->wnd.active = 1;
        for (int i = 0; i < 10; ++i) blink_caret(*k);
        show_caret(*k, true);
        RECT wr{};
        ASSERT_TRUE(get_window_rect(hwnd, &wr));
        set_window_pos(hwnd, 0, 0, 0, (wr.right - wr.left) + 16, (wr.bottom - wr.top) + 8, SWP_NOMOVE | SWP_NOZORDER);
        qel_test::pump(5);
    }

    void check() {
        RECT wr{}, cr{};
        ASSERT_TRUE(is_window(hwnd));
        ASSERT_TRUE(get_window_rect(hwnd, &wr));
        ASSERT_TRUE(get_client_rect(hwnd, &cr));
        for (int32_t v : {wr.left, wr.top, wr.right, wr.bottom}) {
            EXPECT_GE(v, COORD_MIN);
            EXPECT_LE(v, COORD_MAX);
        }
        EXPECT_LE(wr.left, wr.right);
        EXPECT_LE(wr.top, wr.bottom);
        EXPECT_GE(cr.right, 0);
        EXPECT_LE(cr.right, COORD_MAX);
        for (int i = 1; i < 3; ++i) {
            EXPECT_GE(k->st.fepposition[static_cast<size_t>(i)], -HOST_COORD_MAX);
            EXPECT_LE(k->st.fepposition[static_cast<size_t>(i)], HOST_COORD_MAX);
        }
        EXPECT_LE(std::abs(static_cast<int64_t>(k->scr.ime_x)), 4 * static_cast<int64_t>(HOST_COORD_MAX));
        EXPECT_LE(std::abs(static_cast<int64_t>(k->scr.ime_y)), 4 * static_cast<int64_t>(HOST_COORD_MAX));
        EXPECT_GE(k->scr.virt_w, 1);
        EXPECT_LE(k->scr.virt_w, 32767);
    }
};

// One family a test (they run side by side), every edge number in its own window.
class TextWindowHostNumberFamily : public TextWindowHostNumbers, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TextWindowHostNumberFamily, EveryEdgeNumber) {
    ASSERT_LT(GetParam(), families().size());
    const Family& f = families()[GetParam()];
    open_window(7, {{0, 0}, {1, 0xFFFFFF}});
    for (const char* n : kEdges) {
        SCOPED_TRACE(std::string(f.name) + " with " + n);
        ASSERT_NO_FATAL_FAILURE(run(with(f.stream, n)));
        ASSERT_NO_FATAL_FAILURE(check());
    }
}

constexpr std::size_t kFamilies = 14;
INSTANTIATE_TEST_SUITE_P(Families, TextWindowHostNumberFamily, ::testing::Range<std::size_t>(0, kFamilies));

TEST(TextWindowHostNumberTable, EveryFamilyIsRun) { EXPECT_EQ(families().size(), kFamilies); }

// The stored input-method offsets are saturated into the host coordinate range, and the
// positions the caret and the resize compute from them follow: a kind-0 offset near 2^31
// gives the bottom of the range, not a wrapped (negative) position.
TEST_F(TextWindowHostNumbers, InputMethodOffsetsSaturate) {
    open_window(7, {{0, 0}, {1, 0xFFFFFF}});
    crt_block(*k, "\x1b[132;0;2147483227;-2147483648W");
    EXPECT_EQ(k->st.fepposition[0], 0);
    EXPECT_EQ(k->st.fepposition[1], HOST_COORD_MAX);
    EXPECT_EQ(k->st.fepposition[2], -HOST_COORD_MAX);
    EXPECT_EQ(k->scr.ime_x, -HOST_COORD_MAX);
    EXPECT_EQ(k->scr.ime_y, HOST_COORD_MAX);  // the client height plus the saturated offset, saturated
    RECT wr{};
    ASSERT_TRUE(get_window_rect(hwnd, &wr));
    set_window_pos(hwnd, 0, 0, 0, (wr.right - wr.left) + 20, (wr.bottom - wr.top) + 20, SWP_NOMOVE | SWP_NOZORDER);
    qel_test::pump(5);
    EXPECT_EQ(k->scr.ime_y, HOST_COORD_MAX);
    // The move of 102 with numbers beyond the screen: the window lands at the layer's edge.
    crt_block(*k, "\x1b[102;2147483647;-2147483648W");
    qel_test::pump(5);
    ASSERT_TRUE(get_window_rect(hwnd, &wr));
    EXPECT_EQ(wr.left, COORD_MAX);
    EXPECT_GE(wr.top, COORD_MIN);
    EXPECT_LE(wr.top, COORD_MIN + 16);  // the window system may keep the frame's edge inside
    // Window sizes at the edge: the window gets at most 8192 pixels of client area a side.
    crt_block(*k, "\x1b[103;0;0;2147483647;-2147483648W");
    qel_test::pump(5);
    RECT cr{};
    ASSERT_TRUE(get_client_rect(hwnd, &cr));
    EXPECT_LE(cr.right, 8192);
    EXPECT_GE(cr.bottom, 0);
}

// Text lengths at the edge (a title, a host menu item): a fresh window object for every
// number, without a window (a long length waits for its text and takes every later byte).
TEST(TextWindowHostLengths, TitleAndMenuTextsAtEveryEdge) {
    for (const char* n : kEdges) {
        for (const char* stream : {"\x1b[105;{N}WTitle  ", "\x1b[300;{N};7;1;0Witem", "\x1b[300;4;{N};1;{N}Witem"}) {
            SCOPED_TRACE(with(stream, n));
            auto k = std::make_unique<Kvtw>();
            k->st.base = "C:\\";
            install_crt_hooks(*k);
            set_line_mode(*k, 25);
            crt_block(*k, with(stream, n) + "more bytes");
            EXPECT_LE(k->wnd.host_menu.count, static_cast<int32_t>(common::kHostMenuMaxItems));
        }
    }
}

}  // namespace
