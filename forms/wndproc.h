// The window procedure of the class "gpterm", serving the main window, the drawing window
// and the input-frame window; and the program's start (WinMain).
#pragma once

#include <string_view>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

plat::win::LRESULT WndProc(plat::win::HWND hwnd, plat::win::UINT msg, plat::win::WPARAM wp, plat::win::LPARAM lp);
plat::win::LRESULT form_wndproc(Kvgp2& k, plat::win::HWND hwnd, plat::win::UINT msg, plat::win::WPARAM wp,
                                plat::win::LPARAM lp);

// The key steps of WM_KEYDOWN before the key routine (F6, F24, Ctrl+Home, Ctrl+End).
// True when the message is done.
bool special_key(Kvgp2& k, plat::win::HWND hwnd, unsigned vk);
// The e-filing step of F6 (by_key: the key vk; else the "6:実 行" button) for a window with
// a run prepared (f6_run_prepared): the debug boxes, the refusal of a run prepared with
// ESC [ 200 W alone, else the run; without a frame nothing is started.
void f6_efile_step(Kvgp2& k, bool by_key, unsigned vk);
// A button command of the main window.
void button_command(Kvgp2& k, unsigned id);
// The end of the window: everything released, the loop told to end.
void end_of_window(Kvgp2& k);

// Creates the family of windows and the buttons; false when the main window cannot be made.
bool create_windows(Kvgp2& k, int show);
// The program: start-up, windows, the hand-over to the frame, the loop.
int WinMain(Kvgp2& k, std::string_view cmdline, int show);

}  // namespace kvgp2
