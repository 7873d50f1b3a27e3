// A form window program object without windows: every outside effect is recorded.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "forms/bytepath.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/zoom.h"
#include "plat/base/text/text.h"

namespace forms_test {

using namespace kvgp2;

// One call to send, kept in call order so a test can pick messages by target window and message
// through sent_to.
struct Sent {
    HWND to;
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// The text, caption and style of one message box, as the code under test passed them.
struct Box {
    std::string text, caption;
    unsigned style;
};

// Stands in for every outside effect of the form window: each call is recorded in the members
// below and answered with a fixed success value. The k pointer must be set for scroll routing and
// for scroll_window to record anything; FormsTest::SetUp sets it.
struct Recorder : FormOps {
    Kvgp2* k = nullptr;
    std::vector<Sent> sent;
    std::vector<Box> boxes;
    std::vector<std::pair<HWND, int>> shows;
    std::vector<std::string> titles;
    std::map<int, bool> buttons;
    std::map<int, std::string> button_texts;
    std::vector<RECT> invalidated;
    int whole_invalidations = 0;
    int beeps = 0;
    std::vector<bool> ime;
    std::vector<std::pair<int, int>> ime_pos;
    std::vector<std::string> starts;
    struct Pos {
        HWND h;
        int x, y, cx, cy;
        UINT flags;
        HWND after = 0;
    };
    std::vector<Pos> positions;
    // What get_client_rect hands back: a 600 x 400 client area at the origin.
    RECT client{0, 0, 600, 400};
    // Set this to false to make work_area fail, so a test can take the path where the work area is
    // unknown.
    bool has_work_area = true;
    RECT work{0, 0, 1024, 740};
    // Scroll messages to the drawing window run the scroll code, as the window does.
    bool route_scroll = true;

    // The keys held down as the window asks (Shift, Control).
    std::set<int> held;
    bool key_down(int vk) override { return held.count(vk) != 0; }
    void beep() override { ++beeps; }
    // The message is logged before any routing, so scroll messages appear in sent too. Only with
    // route_scroll on, k set and a nonzero drawing window does a WM_VSCROLL or WM_HSCROLL to that
    // window run scroll_common, with the increment computed from w. The return value is always 0.
    LRESULT send(HWND to, UINT msg, WPARAM w, LPARAM l) override {
        sent.push_back({to, msg, w, l});
        if (route_scroll && k && to == k->st.schwnd && k->st.schwnd != 0) {
            if (msg == plat::win::WM_VSCROLL) scroll_common(*k, false, 0, 0, 0, vscroll_increment(*k, w));
            if (msg == plat::win::WM_HSCROLL) scroll_common(*k, false, 0, 0, hscroll_increment(*k, w), 0);
        }
        return 0;
    }
    bool show_window(HWND h, int c) override {
        shows.push_back({h, c});
        return true;
    }
    // The windows the window system shows iconified.
    std::set<HWND> iconic;
    bool shown_iconic(HWND h) override { return iconic.count(h) != 0; }
    bool set_window_pos(HWND h, HWND after, int x, int y, int cx, int cy, UINT f) override {
        positions.push_back({h, x, y, cx, cy, f, after});
        return true;
    }
    bool set_window_text(HWND, std::string_view t) override {
        titles.emplace_back(t);
        return true;
    }
    // Returns the last title set, or an empty string before any set_window_text, so a read after a
    // set sees what was set.
    std::string get_window_text(HWND) override { return titles.empty() ? std::string() : titles.back(); }
    bool get_client_rect(HWND, RECT* r) override {
        *r = client;
        return true;
    }
    RECT window{100, 50, 700, 550};  // the main window's rectangle (screen coordinates)
    int screen_w = 1280, screen_h = 1024;
    bool get_window_rect(HWND, RECT* r) override {
        *r = window;
        return true;
    }
    bool screen_size(int* w, int* h) override {
        *w = screen_w;
        *h = screen_h;
        return true;
    }
    bool work_area(RECT* r) override {
        if (!has_work_area) return false;
        *r = work;
        return true;
    }
    // Always answers 1, whatever the style asks for.
    int message_box(HWND, std::string_view t, std::string_view c, unsigned s) override {
        boxes.push_back({std::string(t), std::string(c), s});
        return 1;
    }
    void ime_open(HWND, bool on) override { ime.push_back(on); }
    void ime_set_pos(HWND, int x, int y) override { ime_pos.push_back({x, y}); }
    std::vector<std::pair<int, int>> scrolls;  // scroll_window of the drawing window
    // Only scrolls of the drawing window are kept; scrolls of other windows, or any scroll before
    // k is set, leave no trace.
    void scroll_window(HWND h, int dx, int dy) override {
        if (k && h == k->st.schwnd) scrolls.push_back({dx, dy});
    }
    // A null rectangle means the whole window and is only counted; a given rectangle is stored by
    // value.
    void invalidate(HWND, const RECT* r, bool) override {
        if (r) invalidated.push_back(*r);
        else ++whole_invalidations;
    }
    void show_button(int id, bool on) override { buttons[id] = on; }
    void set_button_text(int id, std::string_view t) override { button_texts[id] = std::string(t); }
    // An id never given a text answers an empty string.
    std::string button_text(int id) override {
        auto it = button_texts.find(id);
        return it == button_texts.end() ? std::string() : it->second;
    }
    std::map<int, bool> enabled;
    void enable_button(int id, bool on) override { enabled[id] = on; }
    // Keeps the command line and returns 0 without starting anything.
    uint32_t start_program(std::string_view cmd, int, uint32_t) override {
        starts.emplace_back(cmd);
        return 0;
    }

    // Filters the whole send log by target and message, keeping the send order.
    std::vector<Sent> sent_to(HWND h, UINT msg) const {
        std::vector<Sent> r;
        for (const Sent& s : sent)
            if (s.to == h && s.msg == msg) r.push_back(s);
        return r;
    }
};

using plat::text::sj;

struct FormsTest : ::testing::Test {
    // The program object lives on the heap and k refers to it; k is declared after kp, so kp is
    // built first when k binds.
    std::unique_ptr<Kvgp2> kp = std::make_unique<Kvgp2>();
    Kvgp2& k = *kp;
    Recorder rec;
    // Distinct nonzero handles let checks tell the windows apart; a nonzero kDraw also lets the
    // recorder route scroll messages.
    static constexpr HWND kFrame = 7001, kMain = 7002, kDraw = 7003, kFrameWin = 7004;

    // Links the recorder and the program both ways before any host bytes arrive, then fills
    // handles, window number, base and key table. F6_MODE gets 500 '0' characters.
    void SetUp() override {
        rec.k = &k;
        k.ops = &rec;
        k.st.f_hwnd = kFrame;
        k.st.sitahwnd = kMain;
        k.st.schwnd = kDraw;
        k.st.newhwnd = kFrameWin;
        k.st.win_no = 5;
        k.st.base = "C:\\";
        init_key_table(k);
        k.ef.F6_MODE.assign(500, '0');
    }
    // Host bytes as the frame delivers them: one 'C' block.
    void host(std::string_view bytes) {
        // Sends the whole string as one CD_CRT_DATA block, as one frame message would.
        OnCopyData(k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The same one byte per block.
    void host_bytewise(std::string_view bytes) {
        // Sends each byte as its own block, to check that parsing holds across any split.
        for (char c : bytes) OnCopyData(k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(&c), 1);
    }
    // Wraps cmd as ESC ? H cmd CR and sends it as one block.
    void form(std::string_view cmd) {
        std::string s = "\x1b?H";
        s += cmd;
        s += '\r';
        host(s);
    }
    // A drawn input frame at form pixels (100, 100), 100 x 20, its text one pixel in, cells
    // 8 pixels wide; kind as the frame's input kind (0 text, 1 number, 5 none).
    void drawn_frame(int kind) {
        // Sets the input frame fields directly, without any host command.
        k.in.nu_state = 0;
        k.in.win_state = 1;
        k.in.x = 100;
        k.in.y = 100;
        k.in.w = 100;
        k.in.h = 20;
        k.in.text_x = 1;
        k.in.cell_w = 8;
        k.in.input_kind = kind;
    }
    // These accessors index without bounds checks, so the caller must keep i within the table.
    const Element& g(int i) const { return k.ft.g.rec[static_cast<std::size_t>(i)]; }
    const Element& m(int i) const { return k.ft.m.rec[static_cast<std::size_t>(i)]; }
    const Element& a(int i) const { return k.ft.a[static_cast<std::size_t>(i)]; }
};

// A window command carrying a text: ESC [ code ; length ; n W text.
inline std::string w(int code, int n, std::string_view text) {
    // The length field is text.size() in bytes, placed before n; w(201, 3, "abc") gives ESC
    // [201;3;3Wabc.
    return "\x1b[" + std::to_string(code) + ";" + std::to_string(text.size()) + ";" + std::to_string(n) + "W" +
           std::string(text);
}

}  // namespace forms_test
