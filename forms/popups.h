// Popup menus of the drawing window: the user settings popup (zoom list, registration of
// the window geometry, information boxes), the other-forms popup (other form windows of
// the group, the host's form lists, the system menu, close all), the popups of an input
// field, the select list and the call buttons' lists; and the commands chosen in them,
// which come back to the drawing window as WM_COMMAND.
#pragma once

#include <cstdint>
#include <string_view>

#include "plat/win/win.h"

namespace kvgp2 {

struct Kvgp2;

void MySettingPopup(Kvgp2& k, plat::win::LPARAM lp);
void MakePopup(Kvgp2& k);
void MakeValuePopup(Kvgp2& k);
void MakeStringPopup(Kvgp2& k);
void MakeSelectPopup(Kvgp2& k);
// pMenu at a client point of the drawing window (lp), or at (x, y); bottom: the menu
// opens above the point.
void ShowPopup(Kvgp2& k, plat::win::LPARAM lp);
void ShowPopupScreen(Kvgp2& k, int x, int y, int bottom);
// Ctrl+Space: the popup of the input field's kind (0 the string popup, 1 the value popup,
// 5 the other-forms popup) at the field, then destroyed; other kinds show nothing.
void FieldPopup(Kvgp2& k);
// The popup menus made for one showing are destroyed: pMenu, pMenu1, pMenu2 and, with
// groups, the five group submenus.
void DestroyPopups(Kvgp2& k, bool groups);
void CallButtonSet(Kvgp2& k, int left, int top, int right, int bottom);
void CallSystemMenu(Kvgp2& k);

// The 1-based number of the first entry of the form list pSubStr[list] equal to text; -1
// when an empty entry comes first (or the list does not exist).
int32_t FindSubStr(const Kvgp2& k, std::string_view text, int list);
// The child-window call of call button j (0..4): the frame learns the button's form.
void child_window_call(Kvgp2& k, int j);

// A command of the drawing window (WM_COMMAND id).
void menu_command(Kvgp2& k, unsigned id);

}  // namespace kvgp2
