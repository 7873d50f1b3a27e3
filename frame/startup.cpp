#include "frame/startup.h"

#include "frame/kvt.h"

bool parse_options(Kvt&, std::string_view) { return true; }
bool frame_startup(Kvt&, std::string_view) { return true; }
plat::win::HWND create_frame_window(Kvt&, int) { return 0; }
int WinMain(Kvt&, std::string_view, int) { return 0; }
bool on_timer_tick(Kvt&) { return false; }
void timeup(Kvt&, plat::win::HWND) {}
void paint_frame(Kvt&, plat::win::HWND) {}
void frame_exit(Kvt&) {}
std::string frame_help_text() { return {}; }
