// Ending signals and ended frames while the programs wait for something other than their own
// loop, on an X server of the test's own (Xvfb, 1024 x 768) with openbox, default signal
// dispositions, real boxes a person would answer:
// - the print program QuillmarkII started by the text window for a print of a missing
//   folder shows its error box; SIGTERM, SIGINT or SIGHUP end it as its cancel, and its
//   reply still reaches the text window (the print-end key to the host);
// - the frame sends host data to a text window that holds the send in a box (a folder print
//   shows its command line) or is stopped (SIGSTOP): the frame still answers the host (after
//   its send bound once, at once from then on) and ends on SIGTERM; a stopped window,
//   continued, takes what was sent to it meanwhile;
// - SIGTERM while the frame asks whether to reconnect a lost link answers No: the frame
//   ends and no new frame connects;
// - a frame killed outright (SIGKILL) takes its text and form windows with it, each through
//   its own close (its window file, its WindowInfo.txt record);
// - a window command of one child (raise, move) or the frame's own popup acts on another
//   child's window while that window is stopped: the frame answers the host within its send
//   bound, at once from then on, and the window, continued, takes what was done meanwhile.
// Pictures: endwaits_<case>.png (the X screen with the box or question open, or the windows
// once the continued window has taken its moves).
#include "form_window_fixture.h"
#include "x_clients.h"
#include "support/x_display.h"

#include "frame/link.h"
#include "plat/base/text/text.h"
#include "plat/win/win.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace textwin_it;

namespace {

// The wait for a program's end through its own close once told: a readiness wait
// (support/bounds.h). What these tests tell apart is an end from a wait without end (a box
// or a send that holds the program for good), which no load turns into the other.
constexpr int kEndMs = qel_test::kReadyMs;

using qel_test::within;

std::string signal_name(const ::testing::TestParamInfo<int>& i) { return sigabbrev_np(i.param); }

class EndWaits : public form_it::FormWindowTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_endwaits")); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FormWindowTest::SetUp());
        ASSERT_TRUE(x_.has_server()) << "no Xvfb";
        ASSERT_TRUE(x_.has_window_manager()) << "no openbox";
        fs::copy_file(QEL_QUILLMARK, qel_ / "QuillmarkII.exe");
        xdisplay::use_display(x_, env_);
    }
    void TearDown() override {
        // The programs first, while their X server runs; then the server.
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        for (int round = 0; round < 3; ++round)
            for (pid_t p : qel_test::own_children())
                if (!x_.owns(p)) {
                    kill(p, SIGCONT);
                    kill(p, SIGKILL);
                    waitpid(p, nullptr, 0);
                }
        x_.stop();
        FormWindowTest::TearDown();
    }
    // The box or window titled `title` (its start) once a person could see it, and its
    // picture saved.
    std::optional<xdisplay::ClientWindow> on_screen(const std::string& title, const std::string& picture, int ms) {
        auto w = xdisplay::wait_client_window(x_.name(), title, ms);
        if (w) {
            // The window manager names the window in its list before it maps it: the picture
            // waits until the window is viewable (it and its frame mapped).
            xdisplay::XClient xc(x_.name());
            EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
                for (xcb_window_t v : xc.windows_of(w->pid))
                    if (xc.text(v, "_NET_WM_NAME").rfind(title, 0) == 0) return true;
                return false;
            })) << title << " never became viewable";
            EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / ("endwaits_" + picture + ".png")));
        }
        return w;
    }
    std::string ui_log() { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // The next key frames are these, of window 1 (each a readiness wait), in any order: a
    // window that takes two commands at once may send their keys one after the other.
    void expect_window_keys(std::vector<std::string> codes, const char* what) {
        std::vector<std::string> got;
        for (size_t i = 0; i < codes.size(); ++i) {
            auto r = host_.expect(frame(-1, 'K'), qel_test::kReadyMs);
            ASSERT_TRUE(r) << what << ": " << got.size() << " keys of " << codes.size();
            EXPECT_EQ(r->win, 1) << what;
            got.push_back(r->text());
        }
        std::sort(codes.begin(), codes.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, codes) << what;
    }
    // A connected frame with a text window: the time of an answer with the window running
    // (*control), then the window stopped (SIGSTOP; *tw its process).
    void stop_text_window(pid_t* tw, std::chrono::milliseconds* control) {
        ASSERT_NO_FATAL_FAILURE(connect());
        const win::HWND h = open_text_window();
        ASSERT_NE(h, 0u);
        *tw = win::window_process(h);
        *control = answer_control("taken by the running window");
        ASSERT_EQ(kill(*tw, SIGSTOP), 0);
    }
    // Host data for window n, in as few 'L' blocks as the length digits allow.
    void send_to(int n, std::string_view bytes) {
        while (!bytes.empty()) {
            const std::string_view part = bytes.substr(0, 88);
            ASSERT_TRUE(host_.send_block(n, 'L', part));
            bytes.remove_prefix(part.size());
        }
    }
    // An 'I' after what was sent, answered within the frame's send bound (and time for a
    // loaded machine): the frame gave up on a stopped window once.
    void expect_answer_within_send_bound(const char* what) {
        const auto took = qel_test::time_of([&] {
            ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
            EXPECT_TRUE(host_.expect(frame(99, 'I'), kvt::kSendStallMs + 20000))
                << what << ": the frame did not answer while a window was stopped";
        });
        std::fprintf(stderr, "%s: first answer after %lld ms\n", what, static_cast<long long>(took.count()));
    }
    // Screen data for the stopped window and an 'I': the frame gives its send up after its
    // bound for a peer that takes nothing, then answers (the bound, and time for a loaded
    // machine).
    void expect_answer_after_given_up_send(const std::string& screen) {
        send_screen(screen);
        expect_answer_within_send_bound("screen data for the stopped window");
    }
    // The time the frame takes to pass `screen` to window n (the text window unless named)
    // that takes it and to answer an 'I' after it: the control of the answers while a window
    // is stopped.
    std::chrono::milliseconds answer_control(const std::string& screen, int n = 1) {
        return qel_test::time_of([&] {
            send_to(n, screen);
            ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
            EXPECT_TRUE(host_.expect(frame(99, 'I'), qel_test::kReadyMs)) << "no answer with the windows running";
        });
    }
    // Sends screen data (to window n, the text window unless named) and an 'I': the answer
    // comes within the bound of the control (the same steps with the windows running: the
    // frame is to answer "at once" while a window it gave a send up on still has not taken
    // it). A frame that waited its send bound again would take kSendStallMs, far beyond that
    // bound unless the control itself took seconds; one that never answered, forever.
    void expect_prompt_answer(const std::string& screen, std::chrono::milliseconds control, const char* what,
                              int n = 1) {
        send_to(n, screen);
        const qel_test::ControlBound bound{control};
        const auto took = qel_test::time_of([&] {
            ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
            EXPECT_TRUE(host_.expect(frame(99, 'I'), static_cast<int>(bound.bound().count())))
                << what << ": no answer within " << bound.bound().count() << " ms (control " << control.count()
                << " ms)";
        });
        std::fprintf(stderr, "%s: control %lld ms, answer after %lld ms\n", what,
                     static_cast<long long>(control.count()), static_cast<long long>(took.count()));
    }

    // A connected frame with a text window (number 1) and a form window (number 2) that has
    // taken its first data.
    void open_text_and_form(win::HWND* text, win::HWND* form) {
        ASSERT_NO_FATAL_FAILURE(connect());
        *text = open_text_window();
        ASSERT_NE(*text, 0u);
        ASSERT_TRUE(host_.send_block(6, 'N', "1"));
        auto n = host_.expect(frame(6, 'N'), qel_test::kReadyMs);
        ASSERT_TRUE(n) << "no form window";
        ASSERT_EQ(std::atoi(n->text().c_str()), 2);
        *form = find_main_window(qel_test::kReadyMs, "Z0002 :");
        ASSERT_NE(*form, 0u);
        ASSERT_NO_FATAL_FAILURE(send_and_sync(2, *form, "\x1b[101;0;1W\x1b?HFN1;JOB$A\r"));
    }
    // Whether the window's whole rectangle (its frame included) stands at x, y, once it
    // does (a readiness wait).
    bool placed_at(win::HWND h, int x, int y) {
        win::RECT r{};
        const bool at = within(qel_test::kReadyMs, [&] { return win::get_window_rect(h, &r) && r.left == x && r.top == y; });
        if (!at) ADD_FAILURE() << "window at " << r.left << "," << r.top << ", not " << x << "," << y;
        return at;
    }
    xdisplay::XDisplay x_{1024, 768, true};
};

// The print program's error box for a folder that is not there, ended by a signal.
class PrintBoxSignal : public EndWaits, public ::testing::WithParamInterface<int> {};

TEST_P(PrintBoxSignal, EndsTheBoxAsItsCancelAndReplies) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const std::string text = "C:\\qel\\nofolder\\";
    send_screen("\x1b[900;" + std::to_string(text.size()) + "W" + text);
    // Started under ASan on a busy machine: a generous wait for the box.
    auto box = on_screen("QuillmarkII", std::string("print_box_") + sigabbrev_np(sig), 60000);
    ASSERT_TRUE(box) << "no box of the print program\n" << ui_log();
    ASSERT_GT(box->pid, 0);
    EXPECT_TRUE(qel_test::signal_in_mask(box->pid, "SigCgt", sig)) << "the print program does not catch the signal";
    ASSERT_EQ(kill(box->pid, sig), 0);
    EXPECT_TRUE(within(kEndMs, [&] { return !process_alive(box->pid); })) << "the print program still runs";
    // Its reply reached the text window, which tells the host with the print-end key.
    EXPECT_TRUE(host_.expect(frame(1, 'K', "47"), kEndMs)) << "no reply from the print program";
    EXPECT_TRUE(within(kEndMs, [&] { return !xdisplay::wait_client_window(x_.name(), "QuillmarkII", 0); }))
        << "its box stays on screen";
    // The box answered as closed.
    EXPECT_NE(ui_log().find("box|QuillmarkII|"), std::string::npos) << ui_log();
    // The text window and the frame go on.
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I'), kEndMs));
}

INSTANTIATE_TEST_SUITE_P(Signals, PrintBoxSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), signal_name);

// The print program started without arguments shows its system menu (a screen of its own);
// a signal closes it as cancelled and the program ends.
class SystemMenuSignal : public EndWaits, public ::testing::WithParamInterface<int> {};

TEST_P(SystemMenuSignal, ClosesTheMenuAndEnds) {
    const int sig = GetParam();
    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    opt.current_directory = "C:\\";
    auto quill = plat::process::start_host(qel_ / "QuillmarkII.exe", {}, opt,
                                           plat::process::join_command_line({"C:\\qel\\QuillmarkII.exe"}));
    ASSERT_TRUE(quill) << "the print program did not start";
    auto menu = on_screen(plat::text::cp932_to_utf8(plat::text::sj("システムメニュー")),
                          std::string("system_menu_") + sigabbrev_np(sig), 60000);
    ASSERT_TRUE(menu) << "no system menu\n" << ui_log();
    EXPECT_EQ(menu->pid, quill->pid());
    ASSERT_EQ(kill(quill->pid(), sig), 0);
    EXPECT_EQ(quill->wait(kEndMs), plat::process::WAIT_OBJECT_0) << "the print program still runs";
    EXPECT_NE(ui_log().find("screen|"), std::string::npos) << ui_log();
}

INSTANTIATE_TEST_SUITE_P(Signals, SystemMenuSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), signal_name);

// A folder print shows its command line in a box of the text window, inside the frame's send
// of that host data: SIGTERM to the frame ends the frame (its wait for the send given up)
// and, through the frame's close, the text window.
TEST_F(EndWaits, FrameEndsWhileATextWindowHoldsItsSendInABox) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    const std::string text = "C:\\qel\\nofolder\\";
    send_screen("\x1b[901;" + std::to_string(text.size()) + "W" + text);
    auto box = on_screen("C:\\qel\\QuillmarkII.exe", "send_box", 30000);
    ASSERT_TRUE(box) << "no box of the folder print\n" << ui_log();
    EXPECT_EQ(box->pid, tw);
    ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
    EXPECT_EQ(kvt_->wait(kEndMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u) << "the frame died by the signal";
    EXPECT_TRUE(within(kEndMs, [&] { return !process_alive(tw); })) << "the text window still runs";
    EXPECT_TRUE(host_.expect_closed(kEndMs));
}

// A stopped text window (SIGSTOP) does not take the frame's sends: the frame gives the first
// one up after its bound, answers the host meanwhile held, answers at once from then on,
// and ends on SIGTERM; the text window, continued, ends with it.
TEST_F(EndWaits, AStoppedTextWindowDoesNotHoldTheFramesAnswers) {
    pid_t tw = 0;
    std::chrono::milliseconds control{};
    ASSERT_NO_FATAL_FAILURE(stop_text_window(&tw, &control));
    ASSERT_NO_FATAL_FAILURE(expect_answer_after_given_up_send("held in the frame's send"));
    // More data for the stopped window costs no second bound.
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer("more for the stopped window", control, "second request"));
    ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
    EXPECT_EQ(kvt_->wait(kEndMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u);
    ASSERT_EQ(kill(tw, SIGCONT), 0);
    EXPECT_TRUE(within(kEndMs, [&] { return !process_alive(tw); })) << "the text window outlived its frame";
}

// What the host sends a stopped text window is not lost: the frame's sends wait in order
// behind the one it gave up, and the window, continued, takes them all (CSI 2 F answers with
// the keys 7f and 41 once the window has taken every byte before it); from then on the
// frame's sends reach it again as ever.
TEST_F(EndWaits, AContinuedTextWindowTakesWhatWasSentWhileItWasStopped) {
    pid_t tw = 0;
    std::chrono::milliseconds control{};
    ASSERT_NO_FATAL_FAILURE(stop_text_window(&tw, &control));
    ASSERT_NO_FATAL_FAILURE(expect_answer_after_given_up_send("\x1b[2F"));
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer("\x1b[2F", control, "request behind the given-up send"));
    ASSERT_EQ(kill(tw, SIGCONT), 0);
    ASSERT_NO_FATAL_FAILURE(expect_window_keys({"7f", "41", "7f", "41"}, "what was sent while stopped"));
    // Sends reach the window again: it answers new data, and the frame answers as ever.
    send_screen("\x1b[2F");
    ASSERT_NO_FATAL_FAILURE(expect_window_keys({"7f", "41"}, "sent after the continue"));
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer("taken after the continue", control, "request after the continue"));
    EXPECT_TRUE(process_alive(tw));
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
}

// The lost link's question, answered by SIGTERM: No. The frame ends; nothing reconnects.
TEST_F(EndWaits, SigtermAnswersTheReconnectQuestionNo) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    host_.close();
    auto q = on_screen("NET STATUS ERROR", "reconnect_question", 30000);
    ASSERT_TRUE(q) << "no question\n" << ui_log();
    EXPECT_EQ(q->pid, kvt_->pid());
    ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
    EXPECT_EQ(kvt_->wait(kEndMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u);
    EXPECT_NE(ui_log().find("|IDNO"), std::string::npos) << ui_log();
    // A new frame would connect at once (its start-up connects to the same host).
    EXPECT_FALSE(host_.accept(5000)) << "a new frame connected";
    for (pid_t p : qel_test::own_children())
        if (!x_.owns(p)) {
            const std::string cmd = qel_test::read_file("/proc/" + std::to_string(p) + "/cmdline").value_or("");
            EXPECT_EQ(cmd.find("kvt.exe"), std::string::npos) << "a frame process runs: " << cmd;
        }
}

// SIGKILL of the frame: its text window and its form window end through their own close.
TEST_F(EndWaits, WindowsEndWithAKilledFrame) {
    win::HWND text = 0, form = 0;
    ASSERT_NO_FATAL_FAILURE(open_text_and_form(&text, &form));
    const pid_t tw = win::window_process(text), fw = win::window_process(form);
    ASSERT_GT(tw, 0);
    ASSERT_GT(fw, 0);
    const fs::path text_file = runtime_dir() / ("w" + std::to_string(text));
    ASSERT_TRUE(fs::exists(text_file));

    ASSERT_EQ(kill(kvt_->pid(), SIGKILL), 0);
    ASSERT_EQ(kvt_->wait(kEndMs), plat::process::WAIT_OBJECT_0);
    EXPECT_TRUE(within(kEndMs, [&] { return !process_alive(tw); })) << "the text window outlived its frame";
    EXPECT_TRUE(within(kEndMs, [&] { return !process_alive(fw); })) << "the form window outlived its frame";
    EXPECT_FALSE(fs::exists(text_file)) << "the text window did not end through its close";
}

// A window command of one child window asks the frame to act on another child's window
// (raise it, move it) while that other window is stopped (SIGSTOP): the frame's operation on
// the stopped window's process is given up after its send bound, and the frame answers the
// host; from then on what the host has it do to that window costs no wait; the window,
// continued, takes what was done to it meanwhile, in order, and the commands work again.
struct StoppedTarget {
    const char* name;
    int stopped;        // the window number stopped (1 the text window, 2 the form window)
    int acting;         // the window whose command asks the frame
    const char* first;  // the command while the other window is stopped
};

class WindowCommandOnAStoppedWindow : public EndWaits, public ::testing::WithParamInterface<StoppedTarget> {};

TEST_P(WindowCommandOnAStoppedWindow, CostsTheFrameItsSendBoundOnce) {
    const StoppedTarget& c = GetParam();
    win::HWND text = 0, form = 0;
    ASSERT_NO_FATAL_FAILURE(open_text_and_form(&text, &form));
    const win::HWND target = c.stopped == 1 ? text : form;
    const pid_t pid = win::window_process(target);
    const std::string move = "\x1b[112;" + std::to_string(c.stopped) + ";";
    // The control: the acting window moves the other one through the frame, both running.
    const auto control = answer_control(move + "20;20W", c.acting);
    ASSERT_TRUE(placed_at(target, 20, 20)) << "the command does not move the window";

    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    send_to(c.acting, c.first);
    ASSERT_NO_FATAL_FAILURE(expect_answer_within_send_bound(c.name));
    // More for the stopped window costs no second bound.
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer(move + "30;30W", control, "move of the stopped window", c.acting));
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);

    // Continued, the window takes the moves that waited for it, the last one last.
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(placed_at(target, 30, 30)) << "what the frame did meanwhile did not reach the window";
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer(move + "60;60W", control, "move after the continue", c.acting));
    EXPECT_TRUE(placed_at(target, 60, 60));
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / ("endwaits_" + std::string(c.name) + ".png")));
    EXPECT_TRUE(process_alive(win::window_process(text)));
    EXPECT_TRUE(process_alive(win::window_process(form)));
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WindowCommandOnAStoppedWindow,
    ::testing::Values(StoppedTarget{"RaiseOfAStoppedTextWindowByTheFormWindow", 1, 2, "\x1b[114;1;0W"},
                      StoppedTarget{"MoveOfAStoppedFormWindowByTheTextWindow", 2, 1, "\x1b[112;2;40;40W"}),
    [](const ::testing::TestParamInfo<StoppedTarget>& i) { return std::string(i.param.name); });

// The frame's own popup menu, its entry of a stopped text window chosen: the window is hidden
// (the frame starts its children so until the host shows them), so the frame asks whether to
// show it, and shows it on Yes; that show is given up after the frame's send bound, and the
// frame answers the host, at once from then on. Continued, the window takes the show; chosen
// again, it is raised and activated as ever.
TEST_F(EndWaits, ThePopupEntryOfAStoppedWindowCostsTheFrameItsSendBoundOnce) {
    // The popup answers with the text window's entry (window 1), the question Yes; then the
    // popup once more with that entry.
    tree_.write("ui.txt", "6100\nIDYES\n6100\n");
    win::HWND text = 0, form = 0;
    ASSERT_NO_FATAL_FAILURE(open_text_and_form(&text, &form));
    win::HWND frame_window = 0;
    for (win::HWND h : runtime_windows())
        if (win::window_process(h) == kvt_->pid() && win::get_parent(h) == 0 &&
            win::get_window_text(h).rfind("HOST", 0) == 0)
            frame_window = h;
    ASSERT_NE(frame_window, 0u);
    const auto control = answer_control(plat::text::sj("表示"));
    ASSERT_FALSE(win::is_window_visible(text));
    const pid_t tw = win::window_process(text);

    ASSERT_EQ(kill(tw, SIGSTOP), 0);
    // A right click on the frame, as a person's; the 'I' goes once the question has been
    // answered (its line in the log), so the frame takes it after it acted on the answer.
    ASSERT_TRUE(win::post_message(frame_window, win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0));
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return ui_log().find("|IDYES\n") != std::string::npos; }))
        << "the popup or its question did not answer\n" << ui_log();
    EXPECT_NE(ui_log().find("6100:Z0001"), std::string::npos) << ui_log();
    ASSERT_NO_FATAL_FAILURE(expect_answer_within_send_bound("popup entry of the stopped window"));
    // More for the stopped window costs no second bound.
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer("more for the stopped window", control, "second request"));
    EXPECT_FALSE(win::is_window_visible(text));
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);

    ASSERT_EQ(kill(tw, SIGCONT), 0);
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return win::is_window_visible(text); }))
        << "the show did not reach the continued window";
    ASSERT_TRUE(win::post_message(frame_window, win::WM_RBUTTONDOWN, win::MK_RBUTTON, 0));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return win::get_foreground_window() == text; }))
        << "the chosen window was not activated";
    ASSERT_NO_FATAL_FAILURE(expect_prompt_answer("taken after the continue", control, "request after the continue"));
    EXPECT_TRUE(x_.save_png(qel_test::artifacts_dir() / "endwaits_popup_entry_continued.png"));
    EXPECT_TRUE(process_alive(tw));
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
}

}  // namespace
