// The frame's menus, popups and child requests: the menu bar and its checks, the host popup,
// the child-window menu, the virtual screen over the child windows, and the Z-order and
// position requests that children send for other windows.
//
// Everything runs on the frame's window thread. Every window number that arrives in a
// message (a child's request, a popup choice) is bounded to the child table before use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ui/menu.h"
#include "plat/win/win.h"

namespace kvt {

struct Kvt;

// Command ids of the menu bar that the routines here look at.
inline constexpr int IDM_HOST_FIRST = 3000;    // host items 3000..3021
inline constexpr int IDM_HOST_ITEMS = 22;
inline constexpr int IDM_ZOOM_ITEMS = 21;      // zoom items 3100..3120 (3120: the first ratio)
inline constexpr int IDM_TEST = 1099;          // window titles and the test flag
inline constexpr int IDM_VSTEP_FIRST = 1290;   // virtual screen off, 10 .. 50 pixels
inline constexpr int IDM_POPUP_FIRST = 6000;   // host popup entries (6000..6019 act)
inline constexpr int IDM_POPUP_ACTING = 20;
inline constexpr int IDM_CHILD_FIRST = 6100;   // child windows by table index (6100..6129)
inline constexpr int IDM_CONNECT_FIRST = 1600; // "connect to host j" items of the popup

// Entries of the host popup table (link.h): 50 of 40 bytes.
inline constexpr int POPUP_ENTRIES = 50;
inline constexpr int POPUP_ENTRY_SIZE = 40;

// The in-house test hosts: a host list holding one of them turns the test mode 1, 2 or 3
// on (the child kind whose start command 1099 can replace by a look at its command line).
inline constexpr std::array<const char*, 3> kTestHostNames{"qel-test-text", "qel-test-form",
                                                           "qel-test-type3"};

// Edge bits of check_child_edges (WndState::edge_marks, low nibble now, high nibble painted).
inline constexpr uint8_t EDGE_LEFT = 1, EDGE_TOP = 2, EDGE_RIGHT = 4, EDGE_BOTTOM = 8;

// State of the menus and the virtual screen.
struct MenuState {
    int16_t test_mode = 0;        // 0..3, from the host list at every host-menu fill
    int32_t host_count = 0;       // host items put into the menu by the last fill
    bool zoom_menu = false;       // the host menu became the zoom menu (once per frame)
    int32_t pending_x = 0;        // WM__POS_X, used by the next WM__POS_Y
    std::string title;            // the title built by the last update_frame_menu
};

// The menu bar of the frame (the template), CP932 texts. The caller owns the handle.
plat::ui::HMENU build_frame_menu();
// The frame's title for the current host, connection state and settings (CP932, at most
// 999 bytes).
std::string frame_title(const Kvt& k);
// A host entry as the menus show it: without a leading "ssl:" (any case).
std::string_view host_display_name(std::string_view host);
// The popup entry i (0..49) of the host's 'P' commands; empty past the table.
std::string_view host_popup_entry(const Kvt& k, int i);
// The child windows above the frame in Z order, as both popups list them: the items (id
// 6100 + table index, title) and whether any running child was met on the walk.
struct ChildItem {
    int id = 0;
    std::string title;  // CP932
};
std::vector<ChildItem> child_items_in_z_order(Kvt& k, bool* child_met);
// The host-menu commands for a child's popup (what OnPopup sends for wParam 1), in order.
std::vector<std::string> child_popup_commands(Kvt& k);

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

}  // namespace kvt
