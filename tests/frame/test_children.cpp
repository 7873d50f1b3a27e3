// The child table inside one process: command lines, the DLE removal of 'C' blocks, the
// handle table, the Z-order walk, registration, closing, keys and window sizes. The host
// end of the link is a socket pair; children are windows of this process (a send to them
// is a direct call), so every message they get is seen exactly.
#include "test_children_util.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "frame/tmpbuf.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"

using namespace kvt;

namespace {

using fc_test::Block;
using fc_test::HostEnd;
using plat::win::HWND;

// ---- command lines ------------------------------------------------------------------------

TEST(ChildCommandLine, TextWindowWithDefaultsMatchesTheKnownLine) {
    // With default settings the path-length item is -l019, because the record path
    // "C:\TEMP\kvt1A2B.tmp" is 19 bytes long.
    ChildLineOptions o;  // settings defaults, -sysbase not given
    std::string items = build_child_items(o, 3, "C:\\TEMP\\kvt1A2B.tmp", "hostA", true);
    // The handle 4242 is not part of a text window's line; of the cases below, only the type-3
    // program's line carries it, as "(HWND 4242)".
    EXPECT_EQ(build_child_command(COPRON_TEXT, "kvtw.exe", items, 4242),
              "kvtw.exe  w3 -l019 -tC:\\TEMP\\kvt1A2B.tmp -ihostA p10000 s0 l0 m0 a1 x0.000000");
}

TEST(ChildCommandLine, ItemsInTheirOrderForEveryKind) {
    ChildLineOptions all;
    all.sysbase = true;
    all.datadump = true;
    all.plog = 1;
    all.pwait = 500;
    all.auto_size = 1;
    all.linewidth = 2;
    all.m_kind = 3;
    all.pmap = 0;
    all.pmagi = 1.5;
    all.pdat = 1;
    all.perr = 1;
    all.printer_sel = 2;
    // Copies every setting, then changes four switches, so in the second case the items f, g, e
    // and c2 drop out while all other items stay.
    ChildLineOptions off = all;
    off.plog = 2;  // only 1 turns these on
    off.pdat = 2;
    off.perr = 0;
    off.printer_sel = 0;
    const std::string path = "C:\\T\\kvt1.tmp";  // 13 bytes
    struct {
        const char* name;
        int copron;
        const char* program;
        ChildLineOptions o;
        int win;
        const char* want;
    } cases[] = {
        {"text, all items", COPRON_TEXT, "kvtw.exe", all, 7,
         "kvtw.exe  u w7 d -l013 -tC:\\T\\kvt1.tmp -ihostB f p500 s1 l2 m3 a0 x1.500000 g e c2"},
        {"text, switches off", COPRON_TEXT, "kvtw.exe", off, 30,
         "kvtw.exe  u w30 d -l013 -tC:\\T\\kvt1.tmp -ihostB p500 s1 l2 m3 a0 x1.500000"},
        {"form window: no text items", COPRON_FORM, "kvgp2.exe x", all, 2,
         "kvgp2.exe x  u w2 d -l013 -tC:\\T\\kvt1.tmp -ihostB"},
        {"type-3 program", COPRON_TYPE3, "wrvx.exe", ChildLineOptions{}, 4,
         "wrvx.exe  w4 -l013 -tC:\\T\\kvt1.tmp -ihostB(HWND 4242)(struct_size:456)"},
    };
    // The text-only items are asked for only when the kind is COPRON_TEXT, which is why the form
    // case with every option set still ends at -ihostB.
    for (auto& c : cases) {
        std::string items = build_child_items(c.o, c.win, path, "hostB", c.copron == COPRON_TEXT);
        EXPECT_EQ(build_child_command(c.copron, c.program, items, 4242), c.want) << c.name;
    }
    EXPECT_EQ(build_child_command(4, "x.exe", " w1", 1), "") << "unknown kinds build nothing";
}

// ---- DLE removal ----------------------------------------------------------------------------

TEST(ChildData, DleEscapesAreRemoved) {
    // Worked cases: in {0x10, 0xC1, 0x41} the DLE 0x10 is dropped and 0xC1 keeps its low seven
    // bits, 0x41. In the third case the second DLE is not written out but marks 0x9B, which
    // becomes 0x1B. In the fifth case the marked 0x90 becomes 0x10 and the next 0x90 stays as it
    // is.
    struct {
        const char* name;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {"marked byte loses its high bit", {0x10, 0xC1, 0x41}, {0x41, 0x41}},
        {"plain bytes stay, high bit too", {0x41, 0xC1, 0x00, 0x7F}, {0x41, 0xC1, 0x00, 0x7F}},
        {"DLE after DLE marks again", {0x10, 0x10, 0x9B}, {0x1B}},
        {"DLE as last byte is dropped", {0x41, 0x10}, {0x41}},
        {"only the next byte is marked", {0x10, 0x90, 0x90}, {0x10, 0x90}},
        {"empty", {}, {}},
    };
    for (auto& c : cases) {
        // Filled with 0xEE so that any byte counted but never written would show up in the
        // comparison.
        std::vector<uint8_t> out(common::CRT_DATA_MAX, 0xEE);
        // The count returned is the number of bytes written, and the buffer is cut to that count
        // before it is compared.
        int n = strip_dle(c.in.data(), static_cast<int>(c.in.size()), out.data(), common::CRT_DATA_MAX);
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(ChildData, DleRemovalStopsAtTheBufferEnd) {
    // The test expects 5000 plain bytes to be more than CRT_DATA_MAX, so the count returned is the
    // limit itself.
    std::vector<uint8_t> in(5000, 'a');
    // Sixteen spare 0xEE bytes past the limit catch any write beyond it.
    std::vector<uint8_t> out(common::CRT_DATA_MAX + 16, 0xEE);
    EXPECT_EQ(strip_dle(in.data(), 5000, out.data(), common::CRT_DATA_MAX), common::CRT_DATA_MAX);
    EXPECT_EQ(out[common::CRT_DATA_MAX], 0xEE) << "nothing written past the buffer";
    // A negative input length yields 0 bytes.
    EXPECT_EQ(strip_dle(in.data(), -4, out.data(), common::CRT_DATA_MAX), 0);
}

// ---- handle table and Z order ---------------------------------------------------------------

TEST(ChildTableUnit, HandleTableHoldsWindowsInTheirSlots) {
    ChildTable t;
    t.copro[0] = {1001, CO_ST_SETUP, 640, 400, 1, 0, 10, CO_TYPE_TEXT};
    t.copro[2] = {1003, CO_ST_SETUP, 640, 400, 3, 0, 10, CO_TYPE_FORM};
    t.copro[3] = {0, CO_ST_CREATE, 640, 400, 4, 0, 10, CO_TYPE_TEXT};  // starting: slot stays 0
    // A set-up entry's window goes into the slot equal to its number (its index + 1 here): 1001 to
    // slot 1 and 1003 to slot 3. A starting entry and slot 0 stay 0.
    auto all = build_hwnd_all(t);
    for (int i = 0; i < common::HWND_ALL_SLOTS; ++i) {
        int32_t want = i == 1 ? 1001 : i == 3 ? 1003 : 0;
        EXPECT_EQ(all[static_cast<size_t>(i)], want) << "slot " << i;
    }
}

TEST(ChildTableUnit, ZOrderWalkPicksTheRightWindow) {
    // Top first: 1 is above 2, ... Candidates: 2, 4, 6 (5 is not one of ours or hidden).
    std::vector<HWND> z{1, 2, 3, 4, 5, 6};
    // Stands in for the frame's check of whether a window may be picked; 1, 3 and 5 are in the Z
    // list but are never chosen.
    auto cand = [](HWND w) { return w == 2 || w == 4 || w == 6; };
    // An up value of 0 searches below from, and any other value searches above it. A from that is
    // not in z gives 0.
    struct { HWND from; int up; HWND want; } cases[] = {
        {3, 0, 4},     // below 3: the first candidate
        {4, 0, 6},
        {6, 0, 0},     // nothing below the last
        {5, 1000, 2},  // above 5: the highest candidate
        {3, 1, 2},
        {1, 1, 0},     // nothing above the top
        {9, 0, 0},     // unknown window
    };
    for (auto& c : cases)
        EXPECT_EQ(next_top_pick(z, c.from, c.up, cand), c.want) << c.from << "/" << c.up;
}

// ---- in one process: the frame window, child windows and the host end ----------------------

struct Seen {
    HWND to;
    uint32_t msg;
    // dwData of a WM_COPYDATA, and 0 for the repaint and exit messages.
    uintptr_t code;
    std::string data;
    // The sender handle passed with the message; the frame passes its own window.
    uintptr_t wparam;
};
std::vector<Seen>& seen() {
    // A single list for the whole test program, shared by every test. SetUp clears it, and some
    // tests clear it again between steps.
    static std::vector<Seen> v;
    return v;
}

// Window procedure of the test children. It records WM_COPYDATA with a copy of its bytes in a
// string, so the record outlives the call. It also records the repaint and exit messages and
// passes everything else to the default procedure.
plat::win::LRESULT child_proc(HWND h, plat::win::UINT m, plat::win::WPARAM w, plat::win::LPARAM l) {
    if (m == plat::win::WM_COPYDATA) {
        auto* cd = reinterpret_cast<const plat::win::COPYDATASTRUCT*>(l);
        seen().push_back({h, m, cd->dwData,
                          std::string(static_cast<const char*>(cd->lpData), cd->cbData), w});
        return 1;
    }
    if (m == common::WM__REPAINT || m == common::WM__EXIT) {
        seen().push_back({h, m, 0, {}, w});
        return 0;
    }
    return plat::win::def_window_proc(h, m, w, l);
}

class ChildTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        fc_test::ensure_init();
        // The static lambda registers the window class only once per process, although SetUp runs
        // for every test.
        static bool registered = [] {
            plat::win::WNDCLASS wc;
            wc.class_name = "fc_test_child";
            wc.proc = child_proc;
            return plat::win::register_class(wc);
        }();
        ASSERT_TRUE(registered);
        k.opt.hwnd = fc_test::make_frame_window();
        ASSERT_NE(k.opt.hwnd, 0u);
        // Makes k the current frame state for the fc_test helpers until TearDown resets it to
        // null.
        fc_test::current() = &k;
        k.opt.tmpbuf_file = "C:\\TEMP\\kvtA.tmp";
        // The record path lies on drive C, so its TEMP folder is created inside the DriveTree.
        std::filesystem::create_directories(drives.drive('C') / "TEMP");
        seen().clear();
    }
    void TearDown() override {
        fc_test::current() = nullptr;
        // Destroys only the windows still listed; a test that destroys its own child empties the
        // list first.
        for (HWND h : windows) plat::win::destroy_window(h);
        plat::win::destroy_window(k.opt.hwnd);
    }
    HWND child_window() {
        HWND h = plat::win::create_window("fc_test_child", "child", plat::win::WS_OVERLAPPEDWINDOW,
                                          0, 0, 200, 100);
        windows.push_back(h);
        return h;
    }
    // Puts a registered child into entry n - 1.
    HWND set_up(int n, int16_t type = CO_TYPE_TEXT, int host_wno = 10) {
        HWND h = child_window();
        // Entry fields in order: the window, the state, width 640, height 400, number n, a zero
        // field, the host window number and the kind.
        k.kids.copro[static_cast<size_t>(n - 1)] = {h, CO_ST_SETUP, 640, 400, n, 0, host_wno, type};
        return h;
    }
    std::vector<Seen> of(HWND h, uint32_t msg) {
        std::vector<Seen> out;
        for (auto& s : seen())
            if (s.to == h && s.msg == msg) out.push_back(s);
        return out;
    }
    static int32_t slot(const std::string& table, int n) {
        int32_t v;
        // Reads slot n's 32-bit handle from a copied 'H' table, at four bytes per slot.
        std::memcpy(&v, table.data() + 4 * n, 4);
        return v;
    }

    // Declared before k, so the drive tree exists while k is built and is destroyed after k.
    qel_test::DriveTree drives;
    Kvt k;
    // Built from k, so it has to follow k in declaration order.
    HostEnd host{k};
    std::vector<HWND> windows;
};

TEST_F(ChildTableTest, NewWindowUpIsRegisteredAnsweredAndTabled) {
    HWND other = set_up(1);
    HWND h = child_window();
    // Entry 3 is still starting, and host window 12 waits for its answer.
    k.kids.copro[2] = {0, CO_ST_CREATE, 640, 400, 3, 0, 12, CO_TYPE_TEXT};
    // wParam is the window number and lParam the new window; the report is matched against entry
    // wParam - 1.
    plat::win::send_message(k.opt.hwnd, common::WM__NEWWIN_UP, 3, static_cast<plat::win::LPARAM>(h));
    EXPECT_EQ(k.kids.copro[2].st, CO_ST_SETUP);
    EXPECT_EQ(k.kids.copro[2].co_hwnd, h);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'N');
    EXPECT_EQ(b->win, 12) << "the reply goes to the host window that asked";
    EXPECT_EQ(b->data, "03");
    // Every child with a window got the table, with both windows in their slots.
    for (HWND to : {other, h}) {
        auto t = of(to, plat::win::WM_COPYDATA);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].code, uintptr_t{'H'});
        ASSERT_EQ(t[0].data.size(), 400u);
        EXPECT_EQ(t[0].wparam, k.opt.hwnd);
        EXPECT_EQ(slot(t[0].data, 1), static_cast<int32_t>(other));
        EXPECT_EQ(slot(t[0].data, 3), static_cast<int32_t>(h));
        EXPECT_EQ(slot(t[0].data, 2), 0);
        EXPECT_EQ(slot(t[0].data, 0), 0);
    }
    // A second report finds state 2 and is ignored.
    seen().clear();
    plat::win::send_message(k.opt.hwnd, common::WM__NEWWIN_UP, 3, static_cast<plat::win::LPARAM>(other));
    EXPECT_EQ(k.kids.copro[2].co_hwnd, h);
    EXPECT_FALSE(host.next(200));
    EXPECT_TRUE(seen().empty());
}

TEST_F(ChildTableTest, NewWindowUpOutsideTheTableOrStateIsIgnored) {
    HWND h = child_window();
    k.kids.copro[0] = {0, CO_ST_CREATE, 640, 400, 1, 0, 12, CO_TYPE_TEXT};
    // None of these numbers names a starting entry. Window 1, the only starting one, is left out,
    // and 2 names a free entry.
    for (plat::win::WPARAM w : {plat::win::WPARAM{0}, plat::win::WPARAM{31}, plat::win::WPARAM{99},
                                plat::win::WPARAM{0x101}, ~plat::win::WPARAM{0}, plat::win::WPARAM{2}}) {
        EXPECT_EQ(on_newwin_up(k, w, static_cast<plat::win::LPARAM>(h)), 0);
    }
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_CREATE);
    EXPECT_EQ(k.kids.copro[1].st, CO_ST_FREE) << "a free entry is not taken by a report";
    EXPECT_FALSE(host.next(200));
}

TEST_F(ChildTableTest, HostDataReachesTheChildWithoutItsEscapes) {
    HWND h = set_up(5);
    const uint8_t small[] = {0x10, 0xC1, 0x41};
    crt_data_send(k, 5, small, 3);
    auto c = of(h, plat::win::WM_COPYDATA);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].code, uintptr_t{'C'});
    // The escaped 0xC1 arrives as 0x41, so the child sees "AA".
    EXPECT_EQ(c[0].data, "AA");
    EXPECT_EQ(c[0].wparam, k.opt.hwnd);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].msg, common::WM__REPAINT) << "a block under 10 bytes is followed by a repaint";

    seen().clear();
    const std::string ten = "0123456789";
    // Exactly ten bytes remain after removal, so no repaint follows.
    crt_data_send(k, 5, reinterpret_cast<const uint8_t*>(ten.data()), 10);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].data, ten);

    // Nine bytes after the escapes are gone: repaint again.
    seen().clear();
    // Ten bytes go in, but 0x10 0xB0 becomes the single byte 0x30 ('0'), which leaves nine.
    const uint8_t nine_after[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x10, 0xB0};
    crt_data_send(k, 5, nine_after, 10);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].data, "abcdefgh0");
}

TEST_F(ChildTableTest, HostDataForNoRunningWindowGoesNowhere) {
    HWND h = set_up(2);
    // Entry 4 has a window but is still starting, so sends to it are dropped as well.
    k.kids.copro[3] = {child_window(), CO_ST_CREATE, 640, 400, 4, 0, 10, CO_TYPE_TEXT};
    const uint8_t d[] = {'x'};
    // 1 and 3 name free entries and 4 names the starting one; the other numbers have no entry at
    // all.
    for (int n : {0, 1, 3, 4, 31, 99, -1, 1000}) crt_data_send(k, n, d, 1);
    EXPECT_TRUE(seen().empty());
    crt_data_send(k, 2, d, 1);
    EXPECT_EQ(of(h, plat::win::WM_COPYDATA).size(), 1u);
}

TEST_F(ChildTableTest, SendToADeadChildReturnsAtOnce) {
    HWND h = set_up(1);
    plat::win::destroy_window(h);
    // Emptied so that TearDown does not destroy the window a second time.
    windows.clear();
    const uint8_t d[] = {'x', 'y'};
    auto t0 = std::chrono::steady_clock::now();
    crt_data_send(k, 1, d, 2);
    send_hwnd_all(k);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Both sends must give up on the destroyed window rather than wait; 500 ms is the bound this
    // test allows.
    EXPECT_LT(ms, 500.0);
}

TEST_F(ChildTableTest, CloseOfWindowZeroStillSendsTableAndE) {
    HWND a = set_up(1);
    // Window number 0 has no entry, so entry 0 (window 1) stays set up and gets no exit message.
    delwin(k, 0, 1);
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_SETUP);
    EXPECT_EQ(of(a, plat::win::WM_COPYDATA).size(), 1u) << "the 'H' table went out";
    EXPECT_TRUE(of(a, common::WM__EXIT).empty());
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'E');
    EXPECT_EQ(b->win, 0);
    EXPECT_EQ(b->data, "");
}

TEST_F(ChildTableTest, CloseEndsTheChildClearsTheEntryAndArmsAutoExit) {
    HWND a = set_up(1);
    HWND b = set_up(2);
    k.set.f_autoexit = 1;
    // Closes window 2 with sendf 1, while window 1 is still open.
    delwin(k, 2, 1);
    EXPECT_EQ(of(b, common::WM__EXIT).size(), 1u);
    EXPECT_EQ(k.kids.copro[1].st, CO_ST_FREE);
    EXPECT_EQ(k.kids.copro[1].win_no, 0);
    EXPECT_EQ(k.kids.copro[1].co_hwnd, 0u);
    auto t = of(a, plat::win::WM_COPYDATA);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(slot(t[0].data, 2), 0) << "the closed window left the table";
    EXPECT_EQ(slot(t[0].data, 1), static_cast<int32_t>(a));
    auto e = host.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 'E');
    EXPECT_EQ(e->win, 2);
    EXPECT_EQ(k.set.f_autoexit, 1) << "one window is still open";

    delwin(k, 1, 1);
    EXPECT_EQ(k.set.f_autoexit, 1000) << "the last window closed with auto exit on";
    e = host.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->win, 1);

    // Without auto exit, and with sendf 0 (the frame's own close), nothing is armed.
    set_up(3);
    k.set.f_autoexit = 0;
    delwin(k, 3, 1);
    EXPECT_EQ(k.set.f_autoexit, 0);
    // Window 4 is the last one open, yet closing it with sendf 0 leaves f_autoexit at 1.
    set_up(4);
    k.set.f_autoexit = 1;
    delwin(k, 4, 0);
    EXPECT_EQ(k.set.f_autoexit, 1);
    // The only block still waiting is the 'E' for window 3.
    auto more = host.next(200);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->win, 3);
    EXPECT_FALSE(host.next(200)) << "sendf 0 tells the host nothing";
}

TEST_F(ChildTableTest, KeysGoToTheHostAsTwoLowerCaseHexDigits) {
    struct { plat::win::WPARAM w; plat::win::LPARAM l; int win; const char* data; } cases[] = {
        {1, 0x0D, 1, "0d"}, {99, 0x1FF, 99, "ff"}, {30, 0x41, 30, "41"}, {45, -1, 45, "ff"}};
    for (auto& c : cases) {
        plat::win::send_message(k.opt.hwnd, common::WM__KEYIN, c.w, c.l);
        auto b = host.next();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->code, 'K');
        EXPECT_EQ(b->win, c.win);
        EXPECT_EQ(b->data, c.data);
    }
    // 0, 100 and 0x2001 lie outside 1 to 99.
    for (plat::win::WPARAM w : {plat::win::WPARAM{0}, plat::win::WPARAM{100}, plat::win::WPARAM{0x2001}})
        key_in_get(k, k.opt.hwnd, w, 0x41);
    EXPECT_FALSE(host.next(200)) << "other window numbers are ignored";
}

TEST_F(ChildTableTest, LoginTextsAreTypedOnceEach) {
    // In the stored text ab\1Fc, the backslash with the two characters after it goes out as the
    // single key "1F"; a, b and c go out as their hex codes 61, 62 and 63.
    k.set.login_msg[1] = "ab\\1Fc";
    k.set.login_msg[2] = "x\\4";  // a backslash without two characters ends the text
    // wParam KEYIN_LOGIN_FLAG + 7 types login text number lParam to host window 7.
    plat::win::send_message(k.opt.hwnd, common::WM__KEYIN, common::KEYIN_LOGIN_FLAG + 7, 1);
    std::vector<std::string> codes;
    while (auto b = host.next(300)) {
        EXPECT_EQ(b->code, 'K');
        EXPECT_EQ(b->win, 7);
        codes.push_back(b->data);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"61", "62", "1F", "63"}));
    key_in_get(k, k.opt.hwnd, common::KEYIN_LOGIN_FLAG + 7, 1);
    EXPECT_FALSE(host.next(200)) << "each login text goes out once";

    key_in_get(k, k.opt.hwnd, common::KEYIN_LOGIN_FLAG + 7, 2);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, "78");
    EXPECT_FALSE(host.next(200));

    // Nothing is typed for text numbers 4, -1 or 1000000.
    for (plat::win::LPARAM l : {plat::win::LPARAM{4}, plat::win::LPARAM{-1}, plat::win::LPARAM{1000000}})
        key_in_get(k, k.opt.hwnd, common::KEYIN_LOGIN_FLAG + 7, l);
    k.set.login_msg[0] = "zz";
    key_in_get(k, k.opt.hwnd, common::KEYIN_LOGIN_FLAG + 0, 0);  // no host window 0
    EXPECT_FALSE(host.next(200));
}

TEST_F(ChildTableTest, WindowSizesAnswerTheHost) {
    HWND h = set_up(6);
    // Outer size 656 x 416 at 100, 50. The reply below repeats this position and outer size along
    // with the 640 x 400 set next.
    ASSERT_TRUE(plat::win::move_window(h, 100, 50, 656, 416));
    plat::win::show_window(h, plat::win::SW_SHOWNORMAL);
    // lParam packs the width into the high 16 bits and the height into the low 16, so (640 << 16)
    // | 400 sets 640 x 400.
    plat::win::send_message(k.opt.hwnd, common::WM__WINSIZE, 6, (640 << 16) | 400);
    EXPECT_EQ(k.kids.copro[5].co_width, 640);
    EXPECT_EQ(k.kids.copro[5].co_height, 400);
    set_win_size(k, 31, 0x00100010);  // ignored
    set_win_size(k, 0, 0x00100010);

    // The reply is nine comma-separated numbers: the flags first, then the position and sizes set
    // above, with two more numbers between them.
    send_win_sizes(k, 6);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'Q');
    EXPECT_EQ(b->win, 6);
    EXPECT_EQ(b->data, "33155,100,50,640,400,0,17,656,416");

    k.set.gpx_flag = 1;
    // With gpx_flag on, the form kind and the window hidden, the flags change from 33155 to 49472
    // and the sixth number changes from 0 to 1.
    k.kids.copro[5].co_type = CO_TYPE_FORM;
    plat::win::show_window(h, plat::win::SW_HIDE);
    send_win_sizes(k, 6);
    b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, "49472,100,50,640,400,1,17,656,416");  // 0 + 0x40 + 0x8100 + 0x4000

    // A window that is not set up: flags 33027 / 49411, the cursor, 100 x 100.
    for (int gpx : {0, 1}) {
        k.set.gpx_flag = static_cast<int16_t>(gpx);
        // Window 9 has no set-up entry. Only the flags and the end of the reply are checked, since
        // the middle holds the cursor position.
        send_win_sizes(k, 9);
        b = host.next();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->win, 9);
        std::string d = b->data;
        EXPECT_EQ(d.substr(0, d.find(',')), gpx ? "49411" : "33027");
        const std::string tail = ",100,100,0,17,0,0";
        ASSERT_GT(d.size(), tail.size());
        EXPECT_EQ(d.substr(d.size() - tail.size()), tail) << d;
    }
}

TEST_F(ChildTableTest, FullTableAnswers99AtOnceAndStartsNothing) {
    qel_test::TempDir logdir;
    // UI boxes are logged to this file; the test expects the file never to be created.
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", (logdir.path() / "ui.log").string());
    for (int n = 1; n <= common::COPRO_MAX; ++n)
        k.kids.copro[static_cast<size_t>(n - 1)] = {static_cast<HWND>(5000 + n), CO_ST_SETUP, 640, 400, n, 0, 10,
                                                    CO_TYPE_TEXT};
    k.set.winjob = "no_such_program_fc.exe";  // a start attempt would show its box
    // A copy of the table, used to show that newwin changed no entry's state.
    auto before = k.kids.copro;
    newwin(k, 17, COPRON_TEXT, 0);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->code, 'N');
    EXPECT_EQ(b->win, 17);
    EXPECT_EQ(b->data, "99");
    for (int i = 0; i < common::COPRO_MAX; ++i) EXPECT_EQ(k.kids.copro[static_cast<size_t>(i)].st, before[static_cast<size_t>(i)].st);
    EXPECT_FALSE(qel_test::read_file(logdir.path() / "ui.log").has_value()) << "no box, no start";
}

TEST_F(ChildTableTest, StartsThatCannotHappenFreeTheEntryAndAnswer99) {
    qel_test::TempDir logdir;
    const auto log = logdir.path() / "ui.log";
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", log.string());
    k.set.winjob = "no_such_program_fc.exe";
    k.set.winjob2 = "no_such_form_fc.exe x";
    struct { int copron; const char* box; } cases[] = {
        {COPRON_TEXT, "(job1)"},                       // the text window program is missing
        {COPRON_FORM, "CreateProcessW Error No=2"},    // the start fails
        {7, "copron=7"},                               // unknown kind
    };
    // newwin moves next_start on once per attempt, even when the attempt fails.
    int expected_next = 0;
    for (auto& c : cases) {
        newwin(k, 21, c.copron, 0);
        ++expected_next;
        auto b = host.next();
        ASSERT_TRUE(b) << c.copron;
        EXPECT_EQ(b->code, 'N');
        EXPECT_EQ(b->win, 21);
        EXPECT_EQ(b->data, "99");
        // Each failed start frees its entry again.
        for (auto& e : k.kids.copro) EXPECT_EQ(e.st, CO_ST_FREE) << c.copron;
        EXPECT_EQ(k.kids.next_start, expected_next);
        auto text = qel_test::read_file(log);
        ASSERT_TRUE(text);
        // The log grows from case to case, so each box text is searched for in the whole file.
        EXPECT_NE(text->find(c.box), std::string::npos) << *text;
    }
    // The record was written before each attempt, with the frame's window.
    common::Tmpbuf r;
    // read_tmpbuf reads the record back; f_hwnd holds the frame's handle as a 32-bit value.
    ASSERT_TRUE(common::read_tmpbuf(k.opt.tmpbuf_file, &r));
    EXPECT_EQ(r.f_hwnd, static_cast<int32_t>(k.opt.hwnd));
}

TEST_F(ChildTableTest, TestFlagShowsTheCommandInsteadOfStarting) {
    qel_test::TempDir logdir;
    const auto log = logdir.path() / "ui.log";
    qel_test::ScopedEnv ui_log("QEL_UI_LOG", log.string());
    // When test_flag equals the kind being started, newwin shows the command line in a box and
    // puts the items on the clipboard instead of starting a program, then answers 99.
    k.kids.test_flag = COPRON_FORM;
    k.link.child_host_name = "hostC";
    newwin(k, 3, COPRON_FORM, 0);
    auto b = host.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, "99");
    EXPECT_EQ(k.kids.copro[0].st, CO_ST_FREE);
    auto text = qel_test::read_file(log);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("|Newwin fork|0x1010|"), std::string::npos) << *text;
    // -l016 is the byte length of C:\TEMP\kvtA.tmp, which is 16.
    EXPECT_NE(text->find("box|kvgp2.exe  w1 -l016 -tC:\\TEMP\\kvtA.tmp -ihostC|"), std::string::npos) << *text;
    ASSERT_TRUE(plat::ui::open_clipboard(k.opt.hwnd));
    auto clip = plat::ui::get_clipboard_text_data();
    plat::ui::close_clipboard();
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip, " w1 -l016 -tC:\\TEMP\\kvtA.tmp -ihostC") << "the items, without the program";
    // Items longer than 299 bytes go to the clipboard whole, never cut to another name.
    k.link.child_host_name = std::string(300, 'h');
    // This attempt builds w2, not w1, although entry 1 is free again.
    newwin(k, 3, COPRON_FORM, 0);
    ASSERT_TRUE(host.next());
    ASSERT_TRUE(plat::ui::open_clipboard(k.opt.hwnd));
    clip = plat::ui::get_clipboard_text_data();
    plat::ui::close_clipboard();
    ASSERT_TRUE(clip);
    // The whole 300-byte host name stays in the clipboard text.
    EXPECT_EQ(*clip, " w2 -l016 -tC:\\TEMP\\kvtA.tmp -i" + std::string(300, 'h'));
}

}  // namespace
