// The form window's outside effects on the window layer.
#pragma once

#include "forms/ops.h"

namespace kvgp2 {

struct Kvgp2;

// FormOps bound to one Kvgp2. WinMain builds one on its stack and points k.ops at it for the run.
// The ForgetOps guard is declared after it, so k.ops is reset to null before this object is
// destroyed, on every return path.
struct WinFormOps : FormOps {
    // Only a reference to k is kept, so k must outlive this object; the object never owns or
    // copies the form state.
    explicit WinFormOps(Kvgp2& k) : k_(k) {}
    void beep() override;
    LRESULT send(HWND, UINT, WPARAM, LPARAM) override;
    bool show_window(HWND, int) override;
    bool set_window_pos(HWND, HWND, int, int, int, int, UINT) override;
    bool bring_window_to_top(HWND) override;
    bool set_foreground_window(HWND) override;
    bool minimize_window(HWND) override;
    bool set_window_text(HWND, std::string_view) override;
    std::string get_window_text(HWND) override;
    bool get_client_rect(HWND, RECT*) override;
    bool get_window_rect(HWND, RECT*) override;
    bool work_area(RECT*) override;
    bool screen_size(int*, int*) override;
    int message_box(HWND, std::string_view, std::string_view, unsigned) override;
    void ime_open(HWND, bool) override;
    void ime_set_pos(HWND, int, int) override;
    void invalidate(HWND, const RECT*, bool) override;
    void show_button(int, bool) override;
    void set_button_text(int, std::string_view) override;
    std::string button_text(int) override;
    void enable_button(int, bool) override;
    int text_height(std::string_view, int, int, std::string_view) override;
    uint32_t start_program(std::string_view, int, uint32_t) override;
    void scroll_window(HWND, int, int) override;
    void set_scroll(HWND, int, int, int, int) override;
    void update_window(HWND) override;
    bool key_down(int) override;
    bool window_exists(std::string_view) override;
    HWND focus() override;
    void set_focus(HWND) override;
    void yield() override;
    bool client_to_screen(HWND, POINT*) override;
    bool screen_to_client(HWND, POINT*) override;
    bool is_iconic(HWND) override;
    bool shown_iconic(HWND) override;
    bool scroll_info(HWND, int, int*, int*, int*) override;
    void set_cursor(HWND, int) override;
    void set_wait_cursor(int) override;
    bool clipboard_put(std::string_view) override;
    std::optional<std::string> clipboard_get(std::size_t) override;
    bool copy_picture(HWND, int, int, int, int) override;
    int track_popup(uint32_t, UINT, int, int, HWND) override;
    void show_host_menu(HWND) override;

private:
    // This is the form state that every override works on. It is a reference, so it is fixed at
    // construction and cannot be rebound, and the type cannot be copy-assigned.
    Kvgp2& k_;
};

}  // namespace kvgp2
