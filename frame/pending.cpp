/*
 * Gives empty bodies to the routines that pending.h declares, so frame code that calls them links
 * and carries on unchanged; every one here ignores its arguments.
 */
#include "frame/pending.h"

#include "frame/kvt.h"

void set_default_colours(Kvt&, int) {}
void first_display_info(Kvt&, plat::win::HWND) {}
void update_frame_menu(Kvt&, int) {}
void scroll_virtual_screen(Kvt&) {}
void check_child_edges(Kvt&) {}
void OnPopup(Kvt&, plat::win::WPARAM, plat::win::LPARAM) {}
void OnChildMenu(Kvt&, int) {}
void set_virtual_step(Kvt&, int) {}
void show_window_titles(Kvt&) {}
void move_child_window(Kvt&, plat::win::HWND, plat::win::UINT, plat::win::WPARAM, plat::win::LPARAM) {}
void Onwindowtopbottom(Kvt&, plat::win::HWND, plat::win::WPARAM, plat::win::LPARAM) {}
void choose_colour(Kvt&, int) {}
void choose_zoom_ratio(Kvt&, int) {}
void run_zoom_dialog(Kvt&) {}
void show_environment(Kvt&) {}
void save_gaiji(Kvt&) {}
// The frame's menu command in quillmark.cpp calls the two-argument ::DoPellucid, which is a
// different function from this empty one.
void DoPellucid(Kvt&) {}
void DoQuillmarkSetting(Kvt&, int) {}
