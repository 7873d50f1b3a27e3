// A window's sends to a frame that does not answer, on an X server of the test's own (Xvfb,
// 1024 x 768) with openbox: the real frame kvt, a text window kvtw and a form window kvgp2.
// The frame is stopped (SIGSTOP); then a key is typed into the text window and the mouse
// moved over the form window, as a person does, and each window's send to the frame waits.
// Each window waits one send bound (the frame's own for its sends to them), gives the send
// up (one line on stderr naming the frame's process and the bound) and paints again: a
// part of it uncovered is painted anew, the form window takes its close from the window
// manager, which does not call it unanswering; from then on what either sends the frame
// goes out in order behind the given-up send without a wait, so the windows keep painting.
// The frame, continued, takes it all in order (the keys reach the host), and the windows'
// sends are answered as ever. An ending signal ends a window at once also inside its send.
// Pictures: winsends_running.png (both windows with the frame running),
// winsends_stopped_frame.png (both held in their sends: the part uncovered not painted),
// winsends_given_up.png (both painted again after the bound), winsends_continued.png,
// winsends_sigterm.png.
#include "window_sends_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace winsends_it;

namespace {

class WindowSends : public WindowSendsTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_winsends")); }
};

// The frame stopped: a key in the text window and the mouse over the form window each hold
// that window in its send for the frame's send bound, not for good. Then the window gives the
// send up (said once on stderr), paints what was uncovered, the form window takes its
// close from the window manager (which then does not call it unanswering), and further keys
// and moves cost no second bound. The frame, continued, takes what both sent meanwhile, in
// order, and answers their sends as ever.
TEST_F(WindowSends, AStoppedFrameCostsEachWindowOneSendBound) {
    ASSERT_NO_FATAL_FAILURE(open_windows());
    auto& xc = xc_;
    auto& xa = xa_;
    const xcb_window_t fx = fx_;
    const std::vector<QRect>& parts = parts_;
    const QPoint over_form = parts[1].center(), off_windows(5, 760);

    // The control: the same acts with the frame running, each taken at once (the key and the
    // close key reach the host; both windows paint what was uncovered).
    std::vector<QImage> before;
    for (const QRect& r : parts) before.push_back(x_.screen().copy(r));
    for (const QImage& img : before) ASSERT_TRUE(shows_something(img)) << "a window shows nothing to compare";
    const auto control = qel_test::time_of([&] {
        ASSERT_TRUE(xc.type("a"));
        ASSERT_TRUE(host_.expect(frame(1, 'K', "61"), qel_test::kReadyMs)) << "the typed key did not reach the host";
        xa.move_pointer(over_form);
        xa.close(fx);
        ASSERT_TRUE(host_.expect(frame(2, 'K', "51"), qel_test::kReadyMs)) << "the form window's close key did not come";
        xa.cover_and_uncover(parts);
        const Painted p = wait_painted(parts, before, qel_test::kReadyMs);
        ASSERT_TRUE(p.text && p.form) << "the running windows did not paint what was uncovered";
    });
    ASSERT_FALSE(HasFatalFailure());
    picture("running");
    xa.move_pointer(off_windows);
    ASSERT_NE(xc.wait_focus(tpid_, ""), 0u);
    EXPECT_EQ(count_of(errors(), "did not answer"), 0u) << errors();
    const size_t frames_before_stop = host_.frames().size();

    // (another point than the control's: the toolkit passes no move to the point it was at)
    Clock::time_point typed, moved;
    ASSERT_NO_FATAL_FAILURE(hold_both(over_form + QPoint(10, 10), "stopped_frame", &typed, &moved));
    // The window manager's close while the form window waits.
    xa.close(fx);
    // Each paints once its send is given up: the bound, and what the same acts cost here.
    const qel_test::ControlBound bound{control, milliseconds(kvt::kSendStallMs)};
    const auto limit = typed + bound.bound();
    bool called_unanswering = false;  // by the window manager, meanwhile
    const Painted p = wait_painted(
        parts, before, int(std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count()), [&] {
            if (xc.text(fx, "_NET_WM_VISIBLE_NAME").find("Not Responding") != std::string::npos) called_unanswering = true;
        });
    picture("given_up");
    ASSERT_TRUE(p.text) << "the text window did not paint again within " << bound.bound().count()
                        << " ms of its key (control " << control.count() << " ms)";
    ASSERT_TRUE(p.form) << "the form window did not paint again within " << bound.bound().count()
                        << " ms of the mouse move (control " << control.count() << " ms)";
    const auto text_after = std::chrono::duration_cast<milliseconds>(*p.text - typed);
    const auto form_after = std::chrono::duration_cast<milliseconds>(*p.form - moved);
    std::fprintf(stderr,
                 "painted again: the text window %lld ms after its key, the form window %lld ms after the move "
                 "(called unanswering by the window manager meanwhile: %s)\n",
                 static_cast<long long>(text_after.count()), static_cast<long long>(form_after.count()),
                 called_unanswering ? "yes" : "no");
    EXPECT_GE(text_after.count(), kvt::kSendStallMs) << "the text window gave its send up before the bound";
    EXPECT_GE(form_after.count(), kvt::kSendStallMs) << "the form window gave its send up before the bound";
    // Each said so once, naming the frame's process and the bound.
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return count_of(errors(), "did not answer") >= 2; })) << errors();
    EXPECT_EQ(count_of(errors(), given_up_line(tpid_)), 1u) << errors();
    EXPECT_EQ(count_of(errors(), given_up_line(fpid_)), 1u) << errors();
    // The window manager's close was taken: it does not call the form window unanswering.
    std::string shown;
    EXPECT_TRUE(within(int(bound.bound().count()), [&] {
        shown = xc.text(fx, "_NET_WM_VISIBLE_NAME");
        return shown.find("Not Responding") == std::string::npos;
    })) << "the window manager still calls the form window unanswering: " << shown;
    EXPECT_TRUE(process_alive(tpid_));
    EXPECT_TRUE(process_alive(fpid_));

    // More keys and moves for the stopped frame cost no second bound: the windows paint what
    // is uncovered after them within the control's bound.
    ASSERT_NE(xc.wait_focus(tpid_, ""), 0u);
    const qel_test::ControlBound again{control};
    const auto held = qel_test::time_of([&] {
        ASSERT_TRUE(xc.type("c"));
        xa.move_pointer(over_form + QPoint(25, 25));
        xa.cover_and_uncover(parts);
        const Painted q = wait_painted(parts, before, int(again.bound().count()));
        EXPECT_TRUE(q.text) << "the text window waited for the frame again";
        EXPECT_TRUE(q.form) << "the form window waited for the frame again";
    });
    std::fprintf(stderr, "later acts: painted after %lld ms (control %lld ms)\n", static_cast<long long>(held.count()),
                 static_cast<long long>(control.count()));
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << "a later send was given up once more\n" << errors();

    // Continued, the frame takes what both windows sent meanwhile, in order: the text
    // window's keys, the form window's close key; and their sends are answered again.
    ASSERT_EQ(kill(kvt_->pid(), SIGCONT), 0);
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return keys_of(1, frames_before_stop).size() >= 2; }));
    EXPECT_EQ(keys_of(1, frames_before_stop), (std::vector<std::string>{"62", "63"}));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return !keys_of(2, frames_before_stop).empty(); }));
    EXPECT_EQ(keys_of(2, frames_before_stop), std::vector<std::string>{"51"});
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        const std::string e = errors();
        return count_of(e, answers_again_line(tpid_)) == 1 && count_of(e, answers_again_line(fpid_)) == 1;
    })) << errors();
    ASSERT_TRUE(xc.type("d"));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] { return keys_of(1, frames_before_stop).size() >= 3; }));
    EXPECT_EQ(keys_of(1, frames_before_stop), (std::vector<std::string>{"62", "63", "64"}));
    picture("continued");
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << errors();
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT);
}

// An ending signal to a window held in its send to the stopped frame ends it at once (its
// close runs; nothing it sends the frame then waits): as soon as a window that waits for
// nothing ends on it (the control), far from the send bound.
TEST_F(WindowSends, AnEndingSignalEndsAWindowInsideItsSend) {
    ASSERT_NO_FATAL_FAILURE(open_windows());
    // The control: another text window (window 3) ended by SIGTERM with the frame running.
    ASSERT_TRUE(host_.send_block(7, 'N', "0"));
    auto n = host_.expect(frame(7, 'N'), qel_test::kReadyMs);
    ASSERT_TRUE(n) << "no third window";
    ASSERT_EQ(n->text(), "03");
    const win::HWND third = find_text_window(qel_test::kReadyMs, "Z0003");
    ASSERT_NE(third, 0u);
    const pid_t third_pid = win::window_process(third);
    const auto control = qel_test::time_of([&] {
        ASSERT_EQ(kill(third_pid, SIGTERM), 0);
        ASSERT_TRUE(within(qel_test::kReadyMs, [&] { return !process_alive(third_pid); })) << "no end on SIGTERM";
    });
    ASSERT_FALSE(HasFatalFailure());
    xa_.move_pointer(parts_[1].center());
    xa_.move_pointer(QPoint(5, 760));
    ASSERT_NE(xc_.wait_focus(tpid_, ""), 0u);

    Clock::time_point typed, moved;
    ASSERT_NO_FATAL_FAILURE(hold_both(parts_[1].center() + QPoint(10, 10), "sigterm", &typed, &moved));
    const qel_test::ControlBound bound{control};
    const auto took = qel_test::time_of([&] {
        ASSERT_EQ(kill(tpid_, SIGTERM), 0);
        ASSERT_EQ(kill(fpid_, SIGTERM), 0);
        EXPECT_TRUE(within(int(bound.bound().count()), [&] { return !process_alive(tpid_); }))
            << "the text window did not end on SIGTERM within " << bound.bound().count() << " ms";
        EXPECT_TRUE(within(int(bound.bound().count()), [&] { return !process_alive(fpid_); }))
            << "the form window did not end on SIGTERM within " << bound.bound().count() << " ms";
    });
    std::fprintf(stderr, "ended %lld ms after SIGTERM (control %lld ms)\n", static_cast<long long>(took.count()),
                 static_cast<long long>(control.count()));
    EXPECT_LT(took.count(), kvt::kSendStallMs) << "a window waited out its send bound";
    // Ended, not given up.
    EXPECT_EQ(count_of(errors(), "did not answer"), 0u) << errors();
}

}  // namespace
