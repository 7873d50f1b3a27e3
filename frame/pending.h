// Routines of frame areas that are not built yet (menus and child requests, colours and
// zoom, the external-character save, the print program starts). Each does the least the
// rest of the frame needs today; the later work replaces the bodies, keeping the names.
// Frame code that needs one of them calls it from here; nobody defines a second copy.
#pragma once

#include <array>
#include <cstdint>

#include "plat/win/win.h"

struct Kvt;

// Colour table defaults: kind 1 at start (dark text on white), kind 0 (light on black).
// Entries 26 to 29 are not part of a reset (0 in a fresh table).
std::array<uint32_t, 36> default_colour_table(int kind);
void set_default_colours(Kvt& k, int kind);
// First paint: starts the 100 ms timer and the 20-tick countdown, once per process.
void first_display_info(Kvt& k, plat::win::HWND hwnd);

// Menus and child requests (not built yet: they do nothing).
void update_frame_menu(Kvt& k, int arg);
void scroll_virtual_screen(Kvt& k);
void check_child_edges(Kvt& k);
void OnPopup(Kvt& k, plat::win::WPARAM wParam, plat::win::LPARAM lParam);
void OnChildMenu(Kvt& k, int id);
void set_virtual_step(Kvt& k, int id);
void show_window_titles(Kvt& k);
void move_child_window(Kvt& k, plat::win::HWND hwnd, plat::win::UINT msg,
                       plat::win::WPARAM wParam, plat::win::LPARAM lParam);
void Onwindowtopbottom(Kvt& k, plat::win::HWND hwnd, plat::win::WPARAM wParam,
                       plat::win::LPARAM lParam);
// Colours, zoom and information (not built yet: they do nothing).
void choose_colour(Kvt& k, int id);
void choose_zoom_ratio(Kvt& k, int id);
void run_zoom_dialog(Kvt& k);
void show_environment(Kvt& k);
// External-character save and the print program's screens (not built yet).
void save_gaiji(Kvt& k);
void DoPellucid(Kvt& k);
void DoQuillmarkSetting(Kvt& k, int flag);
