// Outside effects of the form window's logic: windows, messages, boxes, the input method,
// repaint requests, button states and program starts. The program's FormOps uses the
// window layer (winops.cpp); tests derive a recorder. The logic never calls the window
// layer itself, so the byte path, the form commands and the zoom run without windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvgp2 {

using plat::win::HWND;
using plat::win::LPARAM;
using plat::win::LRESULT;
using plat::win::POINT;
using plat::win::RECT;
using plat::win::UINT;
using plat::win::WPARAM;

struct FormOps {
    virtual ~FormOps() = default;
    virtual void beep() {}
    // A blocking send: to the frame, to another form window or to one of the own windows.
    virtual LRESULT send(HWND, UINT, WPARAM, LPARAM) { return 0; }
    virtual bool show_window(HWND, int) { return false; }
    virtual bool set_window_pos(HWND, HWND, int, int, int, int, UINT) { return false; }
    virtual bool bring_window_to_top(HWND) { return false; }
    virtual bool set_foreground_window(HWND) { return false; }
    virtual bool minimize_window(HWND) { return false; }  // CloseWindow
    virtual bool set_window_text(HWND, std::string_view) { return false; }
    virtual std::string get_window_text(HWND) { return {}; }
    virtual bool get_client_rect(HWND, RECT*) { return false; }
    virtual bool get_window_rect(HWND, RECT*) { return false; }
    // The desktop's work area; false when it cannot be had.
    virtual bool work_area(RECT*) { return false; }
    // The screen's size in pixels (GetSystemMetrics 0 and 1); false when unknown.
    virtual bool screen_size(int*, int*) { return false; }
    // A message box; returns the answer (IDOK ...).
    virtual int message_box(HWND, std::string_view /*text cp932*/, std::string_view /*caption cp932*/,
                            unsigned /*style*/) { return 1; }
    // Input method of the main window: open or close; composition window at (x, y).
    virtual void ime_open(HWND, bool) {}
    virtual void ime_set_pos(HWND, int, int) {}
    // Repaint request of a rectangle of a window (nullptr: the whole client area).
    virtual void invalidate(HWND, const RECT*, bool) {}
    // Buttons of the main window by command id.
    virtual void show_button(int, bool) {}
    virtual void set_button_text(int, std::string_view /*cp932*/) {}
    virtual std::string button_text(int) { return {}; }
    virtual void enable_button(int, bool) {}
    // Mouse cursor of the drawing window: 1 the hourglass, any other value the arrow.
    virtual void set_wait_cursor(int) {}
    // Height of a text in a font (face, cell height, cell width) on the drawing window.
    virtual int text_height(std::string_view /*face*/, int cell_h, int /*cell_w*/, std::string_view) {
        return cell_h;
    }
    // Starts a program from a command line (no shell) and waits at most wait_ms for it to
    // be ready for input. 0 on success, else the system error number.
    virtual uint32_t start_program(std::string_view /*command line cp932*/, int /*show*/, uint32_t /*wait_ms*/) {
        return 2;
    }
    // Moves the own drawing window's contents (ScrollWindow) and the scroll bar.
    virtual void scroll_window(HWND, int, int) {}
    virtual void set_scroll(HWND, int /*bar*/, int /*max*/, int /*page*/, int /*pos*/) {}
    virtual void update_window(HWND) {}
    // Whether a key is held (GetKeyState's high bit).
    virtual bool key_down(int) { return false; }
    // Whether a top-level window with this title (CP932, exact) exists (CheckAlreadyWindow).
    virtual bool window_exists(std::string_view) { return false; }
    // The window with the keyboard focus; moving it.
    virtual HWND focus() { return 0; }
    virtual void set_focus(HWND) {}
    // Points between a window's client coordinates and the screen.
    // Gives up the rest of the time slice (Sleep(0)).
    virtual void yield() {}
    virtual bool client_to_screen(HWND, POINT*) { return false; }
    virtual bool screen_to_client(HWND, POINT*) { return false; }
    virtual bool is_iconic(HWND) { return false; }
    // Whether the window system shows the window iconified now (plat::win::shown_iconic).
    virtual bool shown_iconic(HWND) { return false; }
    // A scroll bar of a window as it stands (maximum and page after the bar's own rules).
    virtual bool scroll_info(HWND, int /*bar*/, int* /*max*/, int* /*page*/, int* /*pos*/) { return false; }
    // The mouse cursor over a window, by its system cursor number (IDC_...).
    virtual void set_cursor(HWND, int /*idc*/) {}
    // The clipboard's text (CP932): put replaces the clipboard's content; get gives the
    // text, or nothing when there is none or it cannot be had. A max_chars above 0 refuses
    // a text of that many characters or more.
    virtual bool clipboard_put(std::string_view /*cp932*/) { return false; }
    virtual std::optional<std::string> clipboard_get(std::size_t /*max_chars*/) { return std::nullopt; }
    // The picture of a window's client area (with its child windows) from (x, y), w x h
    // pixels, put on the clipboard as a bitmap; false when nothing could be copied.
    virtual bool copy_picture(HWND, int /*x*/, int /*y*/, int /*w*/, int /*h*/) { return false; }
    // Shows a popup menu at a screen point; its choice comes back as WM_COMMAND to the owner.
    // The host-defined popup menu (ESC [ 300 W) at the mouse, owned by the window.
    virtual void show_host_menu(HWND) {}
    virtual int track_popup(uint32_t /*menu*/, UINT /*flags*/, int /*x*/, int /*y*/, HWND /*owner*/) { return 0; }
};

}  // namespace kvgp2
