// Shared fixture of the tests that run the form window kvgp2 as a real process under the
// frame kvt: kvgp2 in C:\qel as the frame's form-window program, its operation log shown
// when a test fails, and the steps every such test takes: open a form window on the host's
// 'N', find its main and drawing windows, hand it host data and wait until it has taken
// them, and let the host end it.
#pragma once

#include "test_textwin_fixture.h"

#include "plat/win/win.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace form_it {

namespace fs = std::filesystem;
namespace win = plat::win;

using testhost::frame;

// A form window's main window, within ms: a window of a process other than this one and
// the frame whose title starts with `title` ("Z%04d :" of its window number) and whose
// parent is not a window of its own (its drawing and input-frame windows carry the same
// title; the main window's owner is the frame). 0 when none came.
inline win::HWND find_form_main_window(pid_t frame_pid, int ms, const std::string& title) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (win::HWND h : textwin_it::runtime_windows()) {
            pid_t owner = win::window_process(h);
            if (owner == getpid() || owner == frame_pid || !win::is_window(h)) continue;
            if (win::get_window_text(h).rfind(title, 0) != 0) continue;
            const win::HWND parent = win::get_parent(h);
            if (parent != 0 && win::window_process(parent) == owner) continue;
            return h;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

class FormWindowTest : public textwin_it::TextWinProcessTest {
protected:
    std::string extra_settings() const override {
        return "$winjob2 = C:\\qel\\kvgp2.exe\r\n$bairitu = 1/1:1/2:1/4:\r\n";
    }
    std::vector<std::string> extra_logs() const override { return {"C/qel/kvinf/ErrorLog.txt"}; }

    void SetUp() override {
        TextWinProcessTest::SetUp();
        fs::copy_file(QEL_KVGP2, qel_ / "kvgp2.exe");
        // The operation log of the form window (levels 0 to 2), shown when a test fails.
        tree_.write("C/qel/kvgp2term.txt", "debug=5\r\n");
    }

    // The form window's main window titled `title` (see find_form_main_window).
    win::HWND find_main_window(int ms, const std::string& title = "Z0001 :") {
        return find_form_main_window(kvt_->pid(), ms, title);
    }

    char sync_letter_ = 'A';  // the key text of F1 of the last sync

    // Host data for window n; then F1, given a text by the host behind the data, is pressed
    // on the window until that text comes back: everything sent before has been taken.
    // Each sync gives F1 another letter, so a press that the window takes before the data
    // (F1 still holding the last sync's letter) is not taken for the answer.
    void send_and_sync(int n, win::HWND main, std::string_view bytes) {
        sync_letter_ = sync_letter_ >= 'Z' ? 'A' : static_cast<char>(sync_letter_ + 1);
        char code[3];
        std::snprintf(code, sizeof code, "%02x", static_cast<unsigned>(sync_letter_));
        std::string all = std::string(bytes) + "\x1b[1;1z" + sync_letter_;
        std::string_view rest = all;
        while (!rest.empty()) {
            std::string_view part = rest.substr(0, 88);
            ASSERT_TRUE(host_.send_block(n, 'L', part));
            rest.remove_prefix(part.size());
        }
        for (int i = 0; i < 40; ++i) {
            win::send_message(main, win::WM_KEYDOWN, win::VK_F1, 0);
            if (host_.expect(frame(n, 'K', code), 250)) return;
        }
        FAIL() << "window " << n << " did not take its data";
    }

    // Opens `count` form windows (host windows 5, 6, ...; window numbers 1, 2, ...) and
    // gives their main windows in order.
    void open_forms(int count, std::vector<win::HWND>* mains) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(host_.send_block(5 + i, 'N', "1"));
            auto n = host_.expect(frame(5 + i, 'N'), qel_test::kReadyMs);
            ASSERT_TRUE(n);
            ASSERT_EQ(n->text(), "0" + std::to_string(i + 1));
            win::HWND h = find_main_window(qel_test::kReadyMs, "Z000" + std::to_string(i + 1) + " :");
            ASSERT_NE(h, 0u);
            mains->push_back(h);
        }
    }

    // Opens a form window for host window 5: its main window (0 when none came) and, in
    // *wno, the frame's number for it.
    win::HWND open_form(int* wno) {
        EXPECT_TRUE(host_.send_block(5, 'N', "1"));
        auto n = host_.expect(frame(5, 'N'), qel_test::kReadyMs);
        EXPECT_TRUE(n && n->text().size() == 2) << "the frame did not start the form window";
        *wno = n ? std::atoi(n->text().c_str()) : 0;
        char title[16];
        std::snprintf(title, sizeof title, "Z%04d :", *wno);
        return find_main_window(qel_test::kReadyMs, title);
    }

    // Whether the window is gone within ms.
    bool gone_within(win::HWND h, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (win::is_window(h) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !win::is_window(h);
    }

    // The host ends window wno; its process ends.
    void end_window(int wno, win::HWND main) {
        ASSERT_TRUE(host_.send_block(wno, 'E', ""));
        EXPECT_TRUE(host_.expect(frame(wno, 'E'), qel_test::kReadyMs));
        ASSERT_TRUE(gone_within(main, qel_test::kReadyMs));
    }

    bool visible_within(win::HWND h, bool want, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (win::is_window_visible(h) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // Whether the window's rectangle becomes `want` within ms (a failure says where it is).
    bool rect_within(win::HWND h, const win::RECT& want, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        win::RECT r{};
        do {
            if (win::get_window_rect(h, &r) && r.left == want.left && r.top == want.top && r.right == want.right &&
                r.bottom == want.bottom)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        ADD_FAILURE() << "window at " << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
        return false;
    }

    // The drawing window's handle from the title ESC [ 105 ; 0 W gives (window 1, without
    // waiting for the window to take other data).
    win::HWND drawing_window(win::HWND main) {
        EXPECT_NO_FATAL_FAILURE(send_screen("\x1b[105;0W"));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::string t = win::get_window_text(main);
            std::size_t p = t.find("schwnd(");
            if (p != std::string::npos) return static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // The same for window n, once the window has taken the request.
    win::HWND drawing_window_of(int n, win::HWND main) {
        EXPECT_NO_FATAL_FAILURE(send_and_sync(n, main, "\x1b[105;0W"));
        const std::string t = win::get_window_text(main);
        const std::size_t p = t.find("schwnd(");
        return p == std::string::npos ? 0 : static_cast<win::HWND>(std::strtoul(t.c_str() + p + 7, nullptr, 10));
    }
};

}  // namespace form_it
