// How the waits of a window program end from outside (kept apart from win.h, which every
// file of the suite includes):
// - An ending signal caught through route_end_signals (win.h) ends every wait of the
//   program, not only its own loop: a run_modal_loop without a timeout (a box, a menu, a
//   dialog, a screen) ends at once (false), also one begun afterwards, so each ends as its
//   cancel (plat/ui); a send_message to another process stops waiting for its answer (0;
//   the message still goes out); the program's close then comes from its loop.
// - A sender can bound its wait for another process's answer (send_message_timeout); every
//   operation on another process's window, and every send_message to one, has such a bound
//   (set_window_op_bound).
// - A program can watch the process of another process's window (a child window its frame).
#pragma once

#include "plat/win/win.h"

namespace plat::win {

// SendMessageTimeout: send_message, waiting at most timeout_ms for another process's
// answer. True with *result (may be null) set when answered; false when the window is
// gone, the time passed or an ending signal gave the wait up. The message stays on its
// way and a late answer is dropped. Until the receiver has answered such a message, what
// this process sends or posts to the receiver's process waits here, in order, and goes
// out once it has (so the receiver never takes a later message inside its handling of the
// one given up, a box it holds the send in); a bounded send meanwhile returns false at
// once. A stopped or held receiver so costs the sender one time limit, not one per message.
bool send_message_timeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeout_ms, LRESULT* result);

// The bound of every wait of this process for another process to carry out an operation on
// one of its windows: show_window, set_window_pos / move_window, bring_window_to_top,
// set_foreground_window, enable_window, set_window_text, invalidate_window_rect,
// print_window, set_parent's attach and detach, what the layer tells attached windows, and
// send_message (a child window's send to its frame has the bound of the frame's sends to it).
// Such an operation waits at most timeout_ms for the owner's answer and is then given up
// by the rule of send_message_timeout, on the same connection: the request stays on its
// way, and until the owner has answered it, every later send, post or operation for that
// owner goes out behind it in order, a bounded send or an operation failing at once (false)
// instead of waiting. So a stopped or hung window costs the program one bound, not one per
// operation, and works as before once it answers again. Questions (text, rectangles, state,
// parent) never wait: they are answered from the registry. A negative value: no bound. A
// program that bounds its sends to other processes gives its operations the same bound
// (the frame: its send bound). The first give-up and the owner's answer after it are each
// told on stderr in one line naming the owner's process and the bound.
inline constexpr int kWindowOpBoundMs = 30000;  // until set
void set_window_op_bound(int timeout_ms);

// While a send waits for its answer, requests of other processes are served inside the
// wait (A -> B -> A works), but at most this many inside one another: one that arrives
// while as many are being served waits for the loop. A peer that sends thousands at once
// (a queue held for this process going out) so cannot deepen the stack without bound.
inline constexpr int kMaxServedInWaits = 8;

// watch_process_end (win.h) for the process of another process's window `other` (one this
// process did not start, such as the frame of a child window): once that process has ended
// (or at once when the window is gone already), `msg` (wParam as given, lParam its process
// id) is posted to `hwnd`, once. False for a handle of this process or a window not of
// this process.
bool watch_process_end(HWND other, HWND hwnd, UINT msg, WPARAM wParam);

}  // namespace plat::win
