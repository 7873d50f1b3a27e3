// Shared fixture of the tests that run the real text window (offscreen) in this process: a
// recording frame window (the frame is another process in real use) that logs the private
// messages the text window sends it, and a text window of a given number and colours,
// created as a child of that frame with the program's hooks installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "support/offscreen_app.h"
#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"

namespace textwin_test {

using namespace kvtw;

struct FrameMsg {
    plat::win::UINT msg;
    plat::win::WPARAM wp;
    plat::win::LPARAM lp;
};
// The private messages (WM_USER and above) the frame window got, in order.
inline std::vector<FrameMsg> g_frame_log;

inline plat::win::LRESULT recording_frame_proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w,
                                               plat::win::LPARAM l) {
    if (m >= plat::win::WM_USER) g_frame_log.push_back({m, w, l});
    return plat::win::def_window_proc(h, m, w, l);
}

// The frame's messages of one kind, in order.
inline std::vector<FrameMsg> frame_got(plat::win::UINT msg) {
    std::vector<FrameMsg> out;
    for (const auto& m : g_frame_log)
        if (m.msg == msg) out.push_back(m);
    return out;
}

class TextWindowTest : public ::testing::Test {
protected:
    // Creates the frame and the text window of window number wno, its colour table entries
    // set as given (index, colour), and clears the frame's log of what creation sent.
    void open_window(int wno, std::initializer_list<std::pair<int, plat::gdi::COLORREF>> colours) {
        using namespace plat::win;
        static const bool registered = [] {
            WNDCLASS wc;
            wc.class_name = "tw_test_frame";
            wc.proc = recording_frame_proc;
            return register_class(wc);
        }();
        ASSERT_TRUE(registered);
        frame = create_window("tw_test_frame", "frame", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 700);
        ASSERT_NE(frame, 0u);
        // The text window becomes a child of the frame here, so it must be shown for painting.
        show_window(frame, SW_SHOWNORMAL);
        k = make_text_window(wno, colours);
        hwnd = k->st.hwnd;
        ASSERT_NE(hwnd, 0u);
        qel_test::pump(20);
        g_frame_log.clear();
    }

    // A text window object of window number wno with its window, a child of the frame (its
    // st.hwnd is 0 when the window could not be made).
    std::unique_ptr<Kvtw> make_text_window(int wno,
                                           std::initializer_list<std::pair<int, plat::gdi::COLORREF>> colours) {
        auto o = std::make_unique<Kvtw>();
        o->st.base = "C:\\";
        o->st.f_hwnd = frame;
        o->st.record_read = true;
        o->st.full_wno = wno;
        o->st.win_no = wno;
        char title[16];
        std::snprintf(title, sizeof title, "Z%04d :", wno);
        o->st.title = title;
        for (const auto& [index, colour] : colours) o->st.wcolor[static_cast<size_t>(index)] = colour;
        o->set.new_debug = new_debug;
        if (create_text_window(*o, plat::win::SW_SHOWNORMAL))
            install_crt_hooks(*o);  // the program's hooks: keys to the frame, graphics commands
        return o;
    }

    void TearDown() override {
        using namespace plat::win;
        if (hwnd && is_window(hwnd)) destroy_window(hwnd);
        if (frame) destroy_window(frame);
        // WM_DESTROY (and WM__EXIT) posted the quit message that ends the program; the loop
        // takes it here, so the next test's loops run.
        EXPECT_EQ(run_message_loop(), 0);
    }

    qel_test::DriveTree tree;
    int32_t new_debug = 0;   // the setting the window is created with
    plat::win::HWND frame = 0, hwnd = 0;
    std::unique_ptr<Kvtw> k;
};

}  // namespace textwin_test
