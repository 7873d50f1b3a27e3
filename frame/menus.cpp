#include "frame/menus.h"

#include "frame/kvt.h"

void update_frame_menu(Kvt&, int) {}
void scroll_virtual_screen(Kvt&) {}
void check_child_edges(Kvt&) {}
void OnPopup(Kvt&, plat::win::WPARAM, plat::win::LPARAM) {}
void OnChildMenu(Kvt&, int) {}
void set_virtual_step(Kvt&, int) {}
void show_window_titles(Kvt&) {}
void move_child_window(Kvt&, plat::win::HWND, plat::win::UINT, plat::win::WPARAM, plat::win::LPARAM) {}
void Onwindowtopbottom(Kvt&, plat::win::HWND, plat::win::WPARAM, plat::win::LPARAM) {}
