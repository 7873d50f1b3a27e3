// The frame stopped while a person goes on working in its windows, on an X server of the
// test's own (Xvfb, 1024 x 768) with openbox: the real frame kvt, a text window kvtw and a
// form window kvgp2. The frame is stopped (SIGSTOP); a key typed into the text window and
// the pointer moved over the form window hold each window in its send to the frame for the
// send bound; then thousands of pointer moves over the form window and keys typed into
// both windows are held by the windows for the frame, in order. The frame, continued
// (SIGCONT), takes what was held: it answers the form window's pointer moves without a wait
// for its children, and the window layer serves only a few requests inside a wait, so the
// frame lives; the keys typed meanwhile reach the host in order, and so do the keys typed
// after. Pictures: heldmoves_held.png (both windows painting again while the frame is
// stopped, thousands of moves later), heldmoves_continued.png.
#include "window_sends_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace winsends_it;

namespace {

class HeldMoves : public WindowSendsTest {
protected:
    HeldMoves() { pictures_ = "heldmoves_"; }
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_heldmoves")); }

    // n pointer moves over the form window's part, each to another point of a small grid
    // around its centre (the toolkit passes no move to the point the pointer is at).
    void moves_over_form(int n) {
        const QPoint c = parts_[1].center();
        for (int i = 0; i < n; ++i) xa_.move_pointer(c + QPoint(i % 40 - 20, (i / 40) % 20 - 10));
    }

    // The window manager gives the keyboard to the window of process pid (X window w).
    void keyboard_to(xcb_window_t w, pid_t pid) {
        xc_.activate(w);
        ASSERT_NE(xc_.wait_focus(pid, ""), 0u) << "the window of process " << pid << " did not get the keyboard";
    }
};

TEST_F(HeldMoves, AFrameContinuedAfterThousandsOfHeldMovesLivesAndTakesTheKeysInOrder) {
    ASSERT_NO_FATAL_FAILURE(open_windows());
    const size_t frames_before_stop = host_.frames().size();
    std::vector<QImage> before;
    for (const QRect& r : parts_) before.push_back(x_.screen().copy(r));
    for (const QImage& img : before) ASSERT_TRUE(shows_something(img)) << "a window shows nothing to compare";

    // Both windows held in a send to the stopped frame, each given up after the bound.
    ASSERT_EQ(kill(kvt_->pid(), SIGSTOP), 0);
    ASSERT_TRUE(xc_.type("a"));
    xa_.move_pointer(parts_[1].center() + QPoint(30, 15));
    EXPECT_TRUE(within(kvt::kSendStallMs + qel_test::kReadyMs, [&] {
        const std::string e = errors();
        return count_of(e, given_up_line(tpid_)) == 1 && count_of(e, given_up_line(fpid_)) == 1;
    })) << "a window did not give its send to the stopped frame up\n"
        << errors();

    // Thousands of moves over the form window, keys typed into both between them.
    constexpr int kMovesPerRound = 2000;
    moves_over_form(kMovesPerRound);
    ASSERT_TRUE(xc_.type("b"));
    ASSERT_NO_FATAL_FAILURE(keyboard_to(fx_, fpid_));
    moves_over_form(kMovesPerRound);
    ASSERT_TRUE(xc_.type("cd"));
    moves_over_form(kMovesPerRound);
    ASSERT_NO_FATAL_FAILURE(keyboard_to(tx_, tpid_));
    ASSERT_TRUE(xc_.type("e"));
    moves_over_form(kMovesPerRound);
    // Each window has taken all of it (it paints what is uncovered after it, in turn).
    xa_.cover_and_uncover(parts_);
    const Painted p = wait_painted(parts_, before, qel_test::kReadyMs);
    picture("held");
    ASSERT_TRUE(p.text && p.form) << "a window did not take what it was given while the frame was stopped";
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << errors();

    // Continued, the frame takes what both held for it, in order, and lives.
    ASSERT_EQ(kill(kvt_->pid(), SIGCONT), 0);
    const std::vector<std::string> text_keys{"61", "62", "65"}, form_keys{"63", "64"};
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        return keys_of(1, frames_before_stop).size() >= text_keys.size() &&
               keys_of(2, frames_before_stop).size() >= form_keys.size();
    })) << "the keys typed while the frame was stopped did not come";
    EXPECT_EQ(keys_of(1, frames_before_stop), text_keys);
    EXPECT_EQ(keys_of(2, frames_before_stop), form_keys);
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        const std::string e = errors();
        return count_of(e, answers_again_line(tpid_)) == 1 && count_of(e, answers_again_line(fpid_)) == 1;
    })) << errors();
    ASSERT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended\n" << errors();

    // Keys typed afterwards reach the host in order, from both windows.
    ASSERT_TRUE(xc_.type("f"));
    ASSERT_NO_FATAL_FAILURE(keyboard_to(fx_, fpid_));
    ASSERT_TRUE(xc_.type("g"));
    EXPECT_TRUE(within(qel_test::kReadyMs, [&] {
        return keys_of(1, frames_before_stop).size() > text_keys.size() &&
               keys_of(2, frames_before_stop).size() > form_keys.size();
    })) << "the keys typed after the frame was continued did not come";
    EXPECT_EQ(keys_of(1, frames_before_stop), (std::vector<std::string>{"61", "62", "65", "66"}));
    EXPECT_EQ(keys_of(2, frames_before_stop), (std::vector<std::string>{"63", "64", "67"}));
    picture("continued");
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended\n" << errors();
    EXPECT_TRUE(process_alive(tpid_));
    EXPECT_TRUE(process_alive(fpid_));
    EXPECT_EQ(count_of(errors(), "did not answer"), 2u) << errors();
}

}  // namespace
