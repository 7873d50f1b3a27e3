// How the waits of a window program end from outside (kept apart from win.h, which every
// file of the suite includes):
// - An ending signal caught through route_end_signals (win.h) ends every wait of the
//   program, not only its own loop: a run_modal_loop without a timeout (a box, a menu, a
//   dialog, a screen) ends at once (false), also one begun afterwards, so each ends as its
//   cancel (plat/ui); a send_message to another process stops waiting for its answer (0;
//   the message still goes out); the program's close then comes from its loop.
// - A sender can bound its wait for another process's answer (send_message_timeout).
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

// watch_process_end (win.h) for the process of another process's window `other` (one this
// process did not start, such as the frame of a child window): once that process has ended
// (or at once when the window is gone already), `msg` (wParam as given, lParam its process
// id) is posted to `hwnd`, once. False for a handle of this process or a window not of
// this process.
bool watch_process_end(HWND other, HWND hwnd, UINT msg, WPARAM wParam);

}  // namespace plat::win
