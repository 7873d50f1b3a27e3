// Controls as child windows: buttons, combo boxes, edit boxes and scroll bars.
//
// A control is a window of plat::win (its handle works with send_message, destroy_window
// and the other window calls) of one of the classes "BUTTON", "COMBOBOX", "EDIT" and
// "SCROLLBAR", whose window procedure lives here and which hosts a Qt widget filling the
// window. Messages that carry texts or buffers in lParam (CB_ADDSTRING, CB_GETLBTEXT,
// WM_SETTEXT, WM_GETTEXT) take pointers to NUL-terminated CP932 text, as the ANSI
// controls of Windows do; they work within the process only.
// Notifications go to the parent as WM_COMMAND (MAKEWPARAM(id, code), control handle),
// sent; scroll-bar controls send WM_HSCROLL / WM_VSCROLL with the control in lParam.
#pragma once

#include "plat/win/win.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::ui {

using plat::win::HWND;
using plat::win::LPARAM;
using plat::win::LRESULT;
using plat::win::UINT;
using plat::win::WPARAM;

using plat::win::HIWORD;
using plat::win::LOWORD;
using plat::win::MAKEWPARAM;

// ---- messages the controls understand (besides WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH) -----
using plat::win::WM_GETFONT;  // defined by the window layer
using plat::win::WM_SETFONT;

// Buttons.
constexpr UINT BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
               BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7,
               BS_AUTORADIOBUTTON = 0x9, BS_TYPEMASK = 0xF;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_CLICK = 0x00F5;
constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1;
constexpr UINT BN_CLICKED = 0;

// Combo boxes.
constexpr UINT CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
               CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100, CBS_NOINTEGRALHEIGHT = 0x400,
               CBS_DISABLENOSCROLL = 0x800;
constexpr UINT CB_GETEDITSEL = 0x0140, CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144,
               CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
               CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B,
               CB_FINDSTRING = 0x014C, CB_SETCURSEL = 0x014E, CB_SHOWDROPDOWN = 0x014F,
               CB_GETITEMDATA = 0x0150, CB_SETITEMDATA = 0x0151, CB_GETDROPPEDSTATE = 0x0157,
               CB_FINDSTRINGEXACT = 0x0158, CB_SETHORIZONTALEXTENT = 0x015E,
               CB_GETHORIZONTALEXTENT = 0x015D, CB_GETDROPPEDWIDTH = 0x015F,
               CB_SETDROPPEDWIDTH = 0x0160;
constexpr LRESULT CB_OKAY = 0, CB_ERR = -1, CB_ERRSPACE = -2;
constexpr UINT CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9,
               CBN_SELENDCANCEL = 10;

// Edit boxes (one line).
constexpr UINT ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
               ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800,
               ES_NUMBER = 0x2000;
constexpr UINT EM_SETSEL = 0x00B1, EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = 0x00C5,
               EM_SETREADONLY = 0x00CF;
constexpr UINT EN_CHANGE = 0x0300;

// Scroll-bar controls (their bar is SB_CTL, scroll.h).
constexpr UINT SBS_HORZ = 0x0, SBS_VERT = 0x1;

// Creates a control: class_name "BUTTON", "COMBOBOX", "EDIT" or "SCROLLBAR" (any case),
// style = the window styles of plat::win together with the control's own style bits,
// id = the control id its notifications carry. Returns 0 for an unknown class or when the
// window cannot be made.
HWND create_control(std::string_view class_name, std::string_view text_cp932, UINT style, int x,
                    int y, int width, int height, HWND parent, UINT id);
UINT control_id(HWND control);       // GetDlgCtrlID; 0 for no control
HWND control_parent(HWND control);   // the window that gets its notifications

// Text of a control (SetWindowText / GetWindowText on it).
bool set_control_text(HWND control, std::string_view text_cp932);
bool set_control_text_w(HWND control, std::u16string_view text);
std::optional<std::string> get_control_text(HWND control);

}  // namespace plat::ui
