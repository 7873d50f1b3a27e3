// Menus: menu bars of windows and popup menus (TrackPopupMenu).
//
// A menu handle names a menu of this process (as on Windows, handles are not shared
// between processes). Menus keep their items in a model; the Qt menus are built from it
// each time a menu is shown, so check marks, greying and texts are always current.
#pragma once

#include "plat/win/win.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::ui {

using plat::win::HWND;
using plat::win::LPARAM;
using plat::win::LRESULT;
using plat::win::UINT;
using plat::win::WPARAM;

using HMENU = uint32_t;

// ---- item flags (Win32 values) -------------------------------------------------------------
constexpr UINT MF_STRING = 0x0, MF_ENABLED = 0x0, MF_UNCHECKED = 0x0, MF_BYCOMMAND = 0x0,
               MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_BITMAP = 0x4, MF_CHECKED = 0x8,
               MF_POPUP = 0x10, MF_MENUBARBREAK = 0x20, MF_MENUBREAK = 0x40,
               MF_HILITE = 0x80, MF_OWNERDRAW = 0x100, MF_BYPOSITION = 0x400,
               MF_SEPARATOR = 0x800, MF_DEFAULT = 0x1000, MF_RIGHTJUSTIFY = 0x4000,
               MF_HELP = 0x4000;

// ---- TrackPopupMenu flags ------------------------------------------------------------------
constexpr UINT TPM_LEFTBUTTON = 0x0, TPM_LEFTALIGN = 0x0, TPM_TOPALIGN = 0x0,
               TPM_RIGHTBUTTON = 0x2, TPM_CENTERALIGN = 0x4, TPM_RIGHTALIGN = 0x8,
               TPM_VCENTERALIGN = 0x10, TPM_BOTTOMALIGN = 0x20, TPM_NONOTIFY = 0x80,
               TPM_RETURNCMD = 0x100;

// ---- messages the menus send -----------------------------------------------------------------
using plat::win::WM_DRAWITEM;  // defined by the window layer
using plat::win::WM_INITMENU;
using plat::win::WM_MEASUREITEM;
// (WM_COMMAND and WM_INITMENUPOPUP come from plat/win/win.h.)

// ---- owner-draw ------------------------------------------------------------------------------
constexpr UINT ODT_MENU = 1, ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 0x1, ODS_GRAYED = 0x2, ODS_DISABLED = 0x4, ODS_CHECKED = 0x8,
               ODS_FOCUS = 0x10;

// lParam of WM_MEASUREITEM (valid during the call only). The owner fills in the size.
struct MEASUREITEMSTRUCT {
    UINT CtlType = ODT_MENU;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    uintptr_t itemData = 0;
};
// lParam of WM_DRAWITEM (valid during the call only). The item is drawn through hDC, a
// device context of the drawing layer (plat::gdi::HDC) over the item's picture (rcItem
// gives its size, origin 0,0); the menu deletes it after the call, so the owner puts back
// the objects it selected but need not restore colours or modes. The owner returns TRUE
// when it drew the item; otherwise the item's text is drawn plainly.
struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_MENU;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;
    uintptr_t hwndItem = 0;  // the menu handle for menus
    uintptr_t hDC = 0;
    plat::win::RECT rcItem;
    uintptr_t itemData = 0;
};

// ---- menus -----------------------------------------------------------------------------------
HMENU create_menu();        // a menu bar
HMENU create_popup_menu();  // a popup or submenu
// Destroys the menu and its submenus; false for an unknown handle.
bool destroy_menu(HMENU menu);
bool is_menu(HMENU menu);

// id_or_submenu is the command id, or with MF_POPUP the submenu's handle (the submenu then
// belongs to the menu). text in CP932 (ignored for separators). With MF_OWNERDRAW the text
// is kept for the plain fall-back drawing and item_data is passed to the owner.
bool append_menu(HMENU menu, UINT flags, uintptr_t id_or_submenu, std::string_view text_cp932 = {},
                 uintptr_t item_data = 0);
// Inserts before the item named by position (MF_BYPOSITION: index, -1 / past the end
// appends; MF_BYCOMMAND: command id, searched in submenus too).
bool insert_menu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu,
                 std::string_view text_cp932 = {}, uintptr_t item_data = 0);
// Replaces the item named by position with a new one.
bool modify_menu(HMENU menu, UINT position, UINT flags, uintptr_t id_or_submenu,
                 std::string_view text_cp932 = {}, uintptr_t item_data = 0);
// Removes an item; delete_menu also destroys its submenu, remove_menu leaves it alive.
bool delete_menu(HMENU menu, UINT position, UINT flags);
bool remove_menu(HMENU menu, UINT position, UINT flags);

// Previous state (MF_CHECKED or MF_UNCHECKED; MF_ENABLED/MF_GRAYED/MF_DISABLED), or
// 0xFFFFFFFF (-1) when the item does not exist. Checking is MF_CHECKED / MF_UNCHECKED,
// enabling MF_ENABLED / MF_GRAYED / MF_DISABLED, each | MF_BYCOMMAND or MF_BYPOSITION.
UINT check_menu_item(HMENU menu, UINT item, UINT flags);
UINT enable_menu_item(HMENU menu, UINT item, UINT flags);
// The item's flags (MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_POPUP, ...;
// for a submenu item also its item count << 8 as Windows does), 0xFFFFFFFF when missing.
UINT get_menu_state(HMENU menu, UINT item, UINT flags);
int get_menu_item_count(HMENU menu);  // -1 for an unknown menu
// Command id of the item at a position; 0xFFFFFFFF for a submenu or a missing item.
UINT get_menu_item_id(HMENU menu, int position);
HMENU get_sub_menu(HMENU menu, int position);  // 0 when that item has no submenu
// The item's text (CP932); nullopt when the item does not exist.
std::optional<std::string> get_menu_string(HMENU menu, UINT item, UINT flags);
bool set_menu_item_text(HMENU menu, UINT item, UINT flags, std::string_view text_cp932);

// ---- a window's menu bar --------------------------------------------------------------------
// Shows the menu as the window's menu bar (0 removes it). A choice posts WM_COMMAND (id,
// 0) to the window; before a menu of the bar opens the window gets WM_INITMENU and
// WM_INITMENUPOPUP (sent).
bool set_menu(HWND hwnd, HMENU menu);
HMENU get_menu(HWND hwnd);
// Rebuilds the bar's titles after items of the bar itself changed.
bool draw_menu_bar(HWND hwnd);

// ---- popup menus ------------------------------------------------------------------------------
// Shows a popup menu at the screen point (x, y) and returns when it closes. The owner gets
// WM_INITMENU and WM_INITMENUPOPUP first (sent), and WM_MEASUREITEM / WM_DRAWITEM for
// owner-drawn items. The choice: without TPM_RETURNCMD it is posted to the owner as
// WM_COMMAND (id, 0) and the result is non-zero when an item was chosen; with
// TPM_RETURNCMD the id is returned (0: cancelled) and no WM_COMMAND comes. Scripted and
// logged as a "menu" element; the script answer is a command id or 0.
int track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner);

// The text a menu element writes into the log: its items in order, each "id:text"
// (with " [checked]" / " [grayed]" / " [disabled]"), "-" for separators, ">text" for a
// submenu followed by its items, each prefixed by one more ">". Joined by line feeds.
std::string describe_menu(HMENU menu);

}  // namespace plat::ui
