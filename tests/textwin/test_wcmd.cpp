// The private window commands ESC [ n W over a fresh text window object: every outside
// effect (messages, window operations, program starts) is recorded by a WinOps recorder,
// and the commands arrive through the byte interpreter as the host sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/messages.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"
#include "textwin/printstart.h"
#include "textwin/wcmd.h"

namespace {

using namespace kvtw;

using namespace plat::win;

struct RecOps : WinOps {
    std::vector<std::string>* log;
    RECT client{0, 0, 640, 400};
    RECT ref_client{0, 0, 800, 600};
    HWND ref = 0;
    uint32_t now = 5000;
    explicit RecOps(std::vector<std::string>* l) : log(l) {}
    void put(std::string s) { log->push_back(std::move(s)); }
    static std::string n(long long v) { return std::to_string(v); }
    LRESULT send(HWND to, UINT msg, WPARAM wp, LPARAM lp) override {
        put("send " + n(to) + " " + n(msg) + " " + n(static_cast<long long>(wp)) + " " + n(lp));
        return 0;
    }
    bool show_window(HWND h, int cmd) override { put("show " + n(h) + " " + n(cmd)); return true; }
    bool show_window_async(HWND h, int cmd) override { put("show_async " + n(h) + " " + n(cmd)); return true; }
    bool set_window_pos(HWND h, HWND after, int x, int y, int cx, int cy, UINT f) override {
        put("pos " + n(h) + " " + n(static_cast<int32_t>(after)) + " " + n(x) + " " + n(y) + " " + n(cx) + " " +
            n(cy) + " " + n(f));
        return true;
    }
    bool set_foreground_window(HWND h) override { put("foreground " + n(h)); return true; }
    // The windows the window system shows iconified.
    std::vector<HWND> iconic;
    bool shown_iconic(HWND h) override { return std::find(iconic.begin(), iconic.end(), h) != iconic.end(); }
    bool bring_window_to_top(HWND h) override { put("top " + n(h)); return true; }
    HWND set_focus(HWND h) override { put("focus " + n(h)); return 0; }
    bool set_window_text(HWND h, std::string_view t) override { put("title " + n(h) + " " + std::string(t)); return true; }
    HWND set_parent(HWND h, HWND p) override { put("parent " + n(h) + " " + n(p)); return 0; }
    bool get_client_rect(HWND h, RECT* r) override {
        *r = h == ref && ref ? ref_client : client;
        return true;
    }
    int system_metrics(int i) override { return i == SM_CXSCREEN ? 1920 : i == SM_CYSCREEN ? 1080 : 0; }
    // The desktop's work area; none when have_area is false (no desktop).
    RECT area{0, 0, 1920, 1040};
    bool have_area = true;
    bool work_area(RECT* r) override {
        if (have_area) *r = area;
        return have_area;
    }
    void sleep_ms(uint32_t ms) override { put("sleep " + n(ms)); }
    uint32_t tick_count() override { return now; }
    void resize_window(Kvtw&, int32_t w, int32_t h) override { put("resize " + n(w) + " " + n(h)); }
    void ime_switch(Kvtw&, int m) override { put("ime " + n(m)); }
    void set_ime_pos(Kvtw&, int32_t x, int32_t y) override { put("ime_pos " + n(x) + " " + n(y)); }
    void select_printer(Kvtw&, int mode) override { put("select_printer " + n(mode)); }
    void print_start(Kvtw&, int code, std::string_view t) override { put("print " + n(code) + " [" + std::string(t) + "]"); }
    void transfer_start(Kvtw&, std::string_view t) override { put("transfer [" + std::string(t) + "]"); }
};

constexpr HWND kSelf = 1234, kFrame = 999;
const std::string kLogin = "send 999 1035 4103 0";  // WM__KEYIN, 0x1000 + 7, login text 0

class Wcmd : public ::testing::Test {
protected:
    void SetUp() override {
        k = std::make_unique<Kvtw>();
        k->st.base = "C:\\";
        k->st.hwnd = kSelf;
        k->st.f_hwnd = kFrame;
        k->st.win_no = 7;
        auto o = std::make_unique<RecOps>(&log);
        ops = o.get();
        k->wnd.ops = std::move(o);
        install_crt_hooks(*k);
        set_line_mode(*k, 25);
    }
    // Host bytes through the interpreter; returns what the commands did, login request
    // excluded.
    std::vector<std::string> host(std::string_view bytes) {
        log.clear();
        crt_block(*k, bytes);
        std::vector<std::string> out;
        for (auto& s : log)
            if (s != kLogin) out.push_back(s);
        return out;
    }
    std::vector<std::string> log;
    RecOps* ops = nullptr;
    std::unique_ptr<Kvtw> k;
};

using V = std::vector<std::string>;

TEST_F(Wcmd, FirstCommandAsksForLoginTextOnce) {
    log.clear();
    crt_block(*k, "\x1b[999W");
    EXPECT_EQ(log, V{kLogin});
    log.clear();
    crt_block(*k, "\x1b[999W\x1b[108;1W");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(k->wnd.scroll_opt, 1);
}

TEST_F(Wcmd, FirstCommandWithATextAsksForLoginTextAtItsW) {
    // The request goes out when the W is read, before the text has arrived; the text then
    // completes the command, and nothing asks again.
    log.clear();
    crt_block(*k, "\x1b[105;6W");
    EXPECT_EQ(log, V{kLogin});
    log.clear();
    crt_block(*k, "Title ");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("title 1234 Title", 0), 0u) << log[0];
}

TEST_F(Wcmd, CommandsAndTheirEffects) {
    struct Case {
        const char* seq;
        V want;
    } cases[] = {
        {"\x1b[100W", {"show 1234 0"}},
        {"\x1b[102;120;80W", {"pos 1234 0 120 80 0 0 33"}},  // SWP_NOSIZE | SWP_FRAMECHANGED
        {"\x1b[106W", {"show 1234 6"}},
        {"\x1b[107W", {"show 1234 9"}},
        {"\x1b[111;3;0;1W", {"send 999 1057 3 2"}},
        {"\x1b[111;3;9;0W", {"send 999 1057 3 3"}},
        {"\x1b[112;4;-10;20W", {"send 999 1058 4 -10", "send 999 1059 4 20"}},
        {"\x1b[114;5;0W", {"send 999 1057 5 0"}},
        {"\x1b[114;5;2W", {"send 999 1057 5 1"}},
        {"\x1b[116;6W", {"send 999 1062 6 0"}},
        {"\x1b[117;6W", {"send 999 1063 6 0"}},
        {"\x1b[116;-6W", {}},  // a negative window number names no window
        {"\x1b[119;2W", {"send 999 1035 4103 2"}},
        {"\x1b[124W", {"pos 1234 -1 0 0 0 0 3"}},  // HWND_TOPMOST, SWP_NOSIZE | SWP_NOMOVE
        {"\x1b[230;5Wa.csv", {"send 1234 273 3000 0"}},
        {"\x1b[240;5Wb.txt", {"send 1234 273 3001 0"}},
        {"\x1b[900;9Wdata1.dat", {"print 900 [data1.dat]"}},
        {"\x1b[901;4WC:\\f", {"print 901 [C:\\f]"}},
        {"\x1b[960;5Wx y z", {"print 960 [x y z]"}},
        {"\x1b[920;10Wget a C:\\b", {"transfer [get a C:\\b]"}},
        {"\x1b[555;3;4W", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(host(c.seq), c.want) << c.seq + 1;
}

TEST_F(Wcmd, ShowByMenuKind) {
    struct Case {
        int m_kind;
        const char* seq;
        V want;
    } cases[] = {
        {0, "\x1b[101;0;0W", {}},
        {1, "\x1b[101;0;0W", {"show 1234 6"}},
        {2, "\x1b[101;0;0W", {"show 1234 0"}},
        {0, "\x1b[101;0;1W", {"show_async 1234 5", "foreground 1234"}},
        {1, "\x1b[101;1;1W", {"show 1234 9", "show_async 1234 5", "foreground 1234"}},
    };
    for (const auto& c : cases) {
        k->st.m_kind = c.m_kind;
        EXPECT_EQ(host(c.seq), c.want) << c.m_kind << " " << c.seq + 1;
    }
    // With the frame iconic (a restore the user's later minimise overtook) a show leaves the
    // window down; a hide still goes through.
    ops->iconic = {kFrame};
    const Case down[] = {
        {1, "\x1b[101;1;1W", {}},
        {0, "\x1b[101;0;1W", {}},
        {1, "\x1b[101;0;0W", {"show 1234 6"}},
    };
    for (const auto& c : down) {
        k->st.m_kind = c.m_kind;
        EXPECT_EQ(host(c.seq), c.want) << "frame iconic: " << c.m_kind << " " << c.seq + 1;
    }
}

TEST_F(Wcmd, VirtualScreenAndWindowSize) {
    k->st.s = 1.5;
    EXPECT_EQ(host("\x1b[103;800;600;0;0;1W"), (V{"resize 1200 900", "ime 1", "ime 0"}));
    EXPECT_EQ(k->scr.virt_w, 1200);
    EXPECT_EQ(k->scr.virt_h, 900);
    EXPECT_EQ(k->wnd.scroll_opt, 1);
    EXPECT_EQ(host("\x1b[103;800;600;400;300W"), (V{"resize 600 450", "ime 1", "ime 0"}));
    EXPECT_EQ(k->wnd.scroll_opt, 0);
    // No sizes: the current client size (640 x 400) times s for both.
    EXPECT_EQ(host("\x1b[103W"), (V{"resize 960 600", "ime 1", "ime 0"}));
    EXPECT_EQ(k->scr.virt_w, 960);
    // Without a desktop, absurd host sizes: the virtual screen stays bounded.
    ops->have_area = false;
    host("\x1b[103;2000000000;2000000000W");
    EXPECT_EQ(k->scr.virt_w, 32767);
    EXPECT_EQ(k->scr.virt_h, 32767);
}

// The screen and the window are cut to the desktop's work area, the window with the frame
// sizes kept at its creation; sizes within it are taken as they are.
TEST_F(Wcmd, SizesAreCutToTheWorkArea) {
    k->wnd.frame_w = 16;
    k->wnd.frame_h = 39;
    ops->area = RECT{100, 50, 1700, 1010};   // 1600 x 960, away from the origin
    struct Case {
        const char* seq;
        double s;
        int vw, vh;
        const char* resize;
    } cases[] = {
        {"\x1b[103;16777215;16777215;16777215;16777215;0W", 1.0, 1600, 960, "resize 1584 921"},
        {"\x1b[103;2147483647;2147483647;900;600W", 1.0, 1600, 960, "resize 900 600"},
        {"\x1b[103;1200;700;1200;700W", 1.5, 1600, 960, "resize 1584 921"},
        {"\x1b[103;1000;600;640;400W", 1.5, 1500, 900, "resize 960 600"},
        {"\x1b[103;1600;960;1584;921W", 1.0, 1600, 960, "resize 1584 921"},
        {"\x1b[103;1601;961;1585;922W", 1.0, 1600, 960, "resize 1584 921"},
        {"\x1b[103;656;408;656;408W", 1.0, 656, 408, "resize 656 408"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq + 1);
        k->st.s = c.s;
        EXPECT_EQ(host(c.seq), (V{c.resize, "ime 1", "ime 0"}));
        EXPECT_EQ(k->scr.virt_w, c.vw);
        EXPECT_EQ(k->scr.virt_h, c.vh);
    }
    // A work area smaller than the frame still gives a window of one pixel.
    ops->area = RECT{0, 0, 10, 20};
    k->st.s = 1.0;
    EXPECT_EQ(host("\x1b[103;800;600W"), (V{"resize 1 1", "ime 1", "ime 0"}));
    EXPECT_EQ(k->scr.virt_w, 10);
    EXPECT_EQ(k->scr.virt_h, 20);
}

TEST_F(Wcmd, ZOrderWithAndWithoutWait) {
    EXPECT_EQ(host("\x1b[104;0W"), (V{"top 1234", "foreground 1234"}));
    EXPECT_EQ(host("\x1b[104;5W"), (V{"send 999 1057 7 1"}));
    k->set.esc104_wait = 1;
    EXPECT_EQ(host("\x1b[104;5W"), (V{"sleep 1", "foreground 1234", "pos 1234 0 0 0 0 0 16451", "top 1234",
                                      "show_async 1234 5", "focus 1234"}));
    k->set.esc104_wait = 30;
    EXPECT_EQ(host("\x1b[104;0W"), (V{"sleep 30", "top 1234", "foreground 1234"}));
}

TEST_F(Wcmd, Title) {
    auto want = [](std::string text, std::string tail) { return "title 1234 " + text + plat::text::sj("　") + tail; };
    const std::string sys = plat::text::sj("Vidode-V OMQ 会計システム");
    EXPECT_EQ(host("\x1b[105;6WABC \x01 "), V{want("ABC", sys)});
    const std::string jp = plat::text::sj("財務メニュー");
    EXPECT_EQ(host("\x1b[105;" + std::to_string(jp.size()) + "W" + jp), V{want(jp, sys)});
    k->set.debug_title = "DBG";
    k->set.new_debug = 1;
    EXPECT_EQ(host("\x1b[105;2WXY"), V{want("XY", "DBG myhwnd[1234]")});
    // A title longer than its buffer is cut, never in the middle of a double-byte character.
    std::string long_title = std::string(998, 'a') + plat::text::sj("漢") + "zz";
    k->set.new_debug = 0;
    EXPECT_EQ(title_from_host(*k, long_title), std::string(998, 'a') + plat::text::sj("　") + "DBG");
}

TEST_F(Wcmd, MoveFromTheRightEdgeOfTheReferenceWindowOrScreen) {
    k->st.nc_width = 16;
    EXPECT_EQ(host("\x1b[122;-500;-300W"), V{"pos 1234 0 1404 780 0 0 33"});  // 1920-16-500, 1080-300
    for (int i = 0; i < 100; ++i) k->wnd.hwnd_all[static_cast<size_t>(i)] = 5000 + i;
    ops->ref = 5005;
    EXPECT_EQ(host("\x1b[126;105W"), (V{"parent 1234 5005", "send 999 1039 7 5005"}));
    EXPECT_EQ(k->wnd.ref_hwnd, 5005u);
    k->st.s = 2.0;
    EXPECT_EQ(host("\x1b[122;-100;40W"), V{"pos 1234 0 584 40 0 0 33"});  // -200 + 800 - 16
    // Slots stay within the table: a negative slot is refused, and so is the own window.
    EXPECT_EQ(host("\x1b[126;-1W"), V{});
    EXPECT_EQ(host("\x1b[126;-99W"), V{});
    k->wnd.hwnd_all[9] = kSelf;
    EXPECT_EQ(host("\x1b[126;9W"), V{});
    EXPECT_EQ(k->wnd.ref_hwnd, 5005u);
    k->wnd.hwnd_all[31] = 0;
    EXPECT_EQ(host("\x1b[126;2131W"), (V{"parent 1234 0", "send 999 1039 7 0"}));
    EXPECT_EQ(k->wnd.ref_hwnd, 0u);
}

TEST_F(Wcmd, OptionsLocksAndKeyRedirection) {
    host("\x1b[108;-1W\x1b[120;3W\x1b[121;70000W");
    EXPECT_EQ(k->wnd.scroll_opt, -1);
    EXPECT_EQ(k->wnd.size_lock, 3);
    EXPECT_EQ(k->wnd.move_lock, static_cast<int16_t>(70000));
    host("\x1b[131;203;5W");
    EXPECT_EQ(k->keys.key_win, 3);
    EXPECT_EQ(k->keys.key_deadline, 10000u);
    EXPECT_EQ(key_window(k->keys, 7, 'a', 9999), 3);
    EXPECT_EQ(key_window(k->keys, 7, 'a', 10001), 7);  // past the deadline: back to the own number
    EXPECT_EQ(k->keys.key_win, 0);
    host("\x1b[131;4W");  // no seconds: no deadline
    EXPECT_EQ(k->keys.key_deadline, 0u);
    EXPECT_EQ(key_window(k->keys, 7, 'a', 99999999), 4);
    host("\x1b[130W");
    EXPECT_EQ(key_window(k->keys, 7, 'a', 0), 7);
}

TEST_F(Wcmd, InputMethodPosition) {
    k->st.fepposition = {2, 1, 1};
    EXPECT_EQ(host("\x1b[132;3;5;6W"), V{});
    EXPECT_EQ(k->st.fepposition[0], 2);
    EXPECT_EQ(host("\x1b[132;1;5;6W"), V{"ime_pos 6 5"});
    EXPECT_EQ(host("\x1b[132;0;-30;6W"), V{"ime_pos 6 370"});  // client height 400 - 30
    EXPECT_EQ(host("\x1b[132;2;7;8W"), V{});
    EXPECT_EQ(k->st.fepposition, (std::array<int32_t, 3>{2, 7, 8}));
}

TEST_F(Wcmd, SpreadsheetValuesAndSkip) {
    host("\x1b[251;6;1Wtpl.xl\x1b[252;6;1Winf.in\x1b[250;10;0;1WC:\\a b.csv");
    EXPECT_EQ(k->wnd.file_name, "C:\\a b.csv");
    EXPECT_EQ(k->wnd.excel_text1, "tpl.xl");
    EXPECT_EQ(k->wnd.excel_text2, "inf.in");
    EXPECT_EQ(k->wnd.excel_val, (std::array<int32_t, 4>{0, 1, 1, 1}));
    EXPECT_EQ(host("\x1b[259W"), V{});
    EXPECT_EQ(k->wnd.excel_skip, 99);
    // The skip makes the next start do nothing but reset it.
    start_excel_output(*k);
    EXPECT_EQ(k->wnd.excel_skip, 0);
}

TEST_F(Wcmd, HostPopupMenu) {
    host("\x1b[300;4;6001;1;0WMenu\x1b[300;0;0;1;1W\x1b[300;3;6002;1;0WTwo");
    EXPECT_EQ(k->wnd.host_menu.count, 3);
    host("\x1b[300;0;0;7;0W");
    EXPECT_EQ(k->wnd.host_menu.count, 3);
    host("\x1b[300;0;0;0;0W");
    EXPECT_EQ(k->wnd.host_menu.count, 0);
}

TEST_F(Wcmd, PrinterChoiceByStartOption) {
    struct Case {
        int sel;
        V want;
    } cases[] = {{0, {"select_printer 0"}}, {1, {"select_printer 1"}}, {2, {"send 1234 7624 0 0"}}, {3, {}}};
    for (const auto& c : cases) {
        k->st.printer_sel = c.sel;
        EXPECT_EQ(host("\x1b[910W"), c.want) << c.sel;
    }
}

TEST_F(Wcmd, TextsWaitForTheirLength) {
    EXPECT_EQ(host("\x1b[900;10W12345"), V{});
    EXPECT_EQ(host("6789"), V{});
    EXPECT_EQ(host("0"), V{"print 900 [1234567890]"});
}

TEST(WcmdText, BoundedText) {
    const std::string kan = plat::text::sj("漢字");  // 4 bytes
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {std::string("ab\0cd", 5), 10, "ab"},
        {"a" + kan, 4, "a" + kan.substr(0, 2)},  // the second character does not fit: left out
        {"a" + kan, 2, "a"},
        {kan, 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_text(c.in, c.max), c.want) << c.in << " " << c.max;
}

}  // namespace
