// The frame's menus, popups and child requests: the menu bar and its checks, the host popup,
// the child-window menu, the virtual screen over the child windows, and the Z-order and
// position requests that children send for other windows.
#pragma once

#include "plat/win/win.h"

struct Kvt;

// State of the menus and the virtual screen.
struct MenuState {};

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
