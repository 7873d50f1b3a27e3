// The form window's outside effects on the window layer.
#include "forms/winops.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "common/host_menu.h"
#include "common/text_helpers.h"
#include "forms/kvgp2.h"
#include "forms/paint.h"
#include "plat/base/error/error.h"
#include "plat/base/process/process.h"
#include "plat/gdi/gdi.h"
#include "plat/image/image.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/controls.h"
#include "plat/ui/menu.h"
#include "plat/ui/ime.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/scroll.h"

namespace kvgp2 {

namespace w = plat::win;

// Writes the BEL character to standard error instead of calling a sound routine, so whether
// anything is heard depends on where stderr leads.
void WinFormOps::beep() { std::fputc('\a', stderr); }

// To another process's window (the frame) with the layer's bound: one that does not answer
// holds the window once for that bound; later sends wait in order without holding it.
LRESULT WinFormOps::send(HWND h, UINT m, WPARAM wp, LPARAM lp) { return w::send_message(h, m, wp, lp); }

bool WinFormOps::show_window(HWND h, int c) { return w::show_window(h, c); }

bool WinFormOps::set_window_pos(HWND h, HWND a, int x, int y, int cx, int cy, UINT f) {
    return w::set_window_pos(h, a, x, y, cx, cy, f);
}

bool WinFormOps::bring_window_to_top(HWND h) { return w::bring_window_to_top(h); }
bool WinFormOps::set_foreground_window(HWND h) { return w::set_foreground_window(h); }
bool WinFormOps::minimize_window(HWND h) { return w::show_window(h, w::SW_MINIMIZE); }
bool WinFormOps::set_window_text(HWND h, std::string_view t) { return w::set_window_text(h, t); }
std::string WinFormOps::get_window_text(HWND h) { return w::get_window_text(h); }
bool WinFormOps::get_client_rect(HWND h, RECT* r) { return w::get_client_rect(h, r); }
bool WinFormOps::get_window_rect(HWND h, RECT* r) { return w::get_window_rect(h, r); }
bool WinFormOps::work_area(RECT* r) { return common::GetWorkArea(r) != 0; }

// Searches by window title alone, with no class name; the title is copied into a std::string so
// that c_str gives a null-terminated text.
bool WinFormOps::window_exists(std::string_view title) {
    return plat::win::find_window(nullptr, std::string(title).c_str()) != 0;
}

// True only when both values are positive; on false, *w and *h still hold what was read.
bool WinFormOps::screen_size(int* w, int* h) {
    *w = plat::win::get_system_metrics(0);
    *h = plat::win::get_system_metrics(1);
    return *w > 0 && *h > 0;
}

int WinFormOps::message_box(HWND o, std::string_view t, std::string_view c, unsigned s) {
    return plat::ui::message_box(o, t, c, s);
}

// Sets the open status only when it differs from the current one, so a call that asks for the
// present state changes nothing.
void WinFormOps::ime_open(HWND h, bool on) {
    if (plat::ui::ime_get_open_status(h) != on) plat::ui::ime_set_open_status(h, on);
}

// Places the composition window by a single point (CFS_POINT) rather than by a rectangle.
void WinFormOps::ime_set_pos(HWND h, int x, int y) {
    plat::ui::COMPOSITIONFORM f;
    f.dwStyle = plat::ui::CFS_POINT;
    f.ptCurrentPos = {x, y};
    plat::ui::ime_set_composition_window(h, f);
}

void WinFormOps::invalidate(HWND h, const RECT* r, bool erase) {
    // A null handle is skipped, so invalidating before the window exists does nothing.
    if (h) w::invalidate_rect(h, r, erase);
}

void WinFormOps::show_button(int id, bool on) {
    // The combo box id maps to st.combo; when that handle is still null, or for any other id, the
    // id is looked up among the buttons, and an unknown id is ignored.
    HWND h = id == COMBO_BOX_ID ? k_.st.combo : 0;
    if (!h) {
        auto it = k_.st.buttons.find(id);
        if (it == k_.st.buttons.end()) return;
        h = it->second;
    }
    w::show_window(h, on ? w::SW_SHOW : w::SW_HIDE);
}

void WinFormOps::set_button_text(int id, std::string_view t) {
    auto it = k_.st.buttons.find(id);
    if (it != k_.st.buttons.end()) plat::ui::set_control_text(it->second, t);
}

std::string WinFormOps::button_text(int id) {
    auto it = k_.st.buttons.find(id);
    // An unknown id or a failed read both give an empty text.
    return it == k_.st.buttons.end() ? std::string() : plat::ui::get_control_text(it->second).value_or("");
}

void WinFormOps::enable_button(int id, bool on) {
    auto it = k_.st.buttons.find(id);
    if (it != k_.st.buttons.end()) w::enable_window(it->second, on);
}

int WinFormOps::text_height(std::string_view face, int cell_h, int cell_w, std::string_view text) {
    using namespace plat::gdi;
    // Returns cell_h when no device context is available or measuring fails. Empty text is
    // measured as one space, so the font's line height still comes back.
    HDC dc = get_dc(k_.st.schwnd);
    if (!dc) return cell_h;
    HFONT f = CreateListFont(face, cell_h, cell_w);
    HFONT old = select_object(dc, f);
    SIZE s{};
    if (!get_text_extent_point(dc, text.empty() ? std::string_view(" ") : text, &s)) s.cy = cell_h;
    // The old font is put back before the temporary one is deleted, so the font is never deleted
    // while it is still selected into the DC.
    select_object(dc, old);
    delete_object(f);
    release_dc(k_.st.schwnd, dc);
    return s.cy;
}

uint32_t WinFormOps::start_program(std::string_view cmd, int show, uint32_t wait_ms) {
    plat::process::StartOptions opt;
    opt.show = show;
    auto p = plat::process::create_process(cmd, opt);
    if (!p) {
        uint32_t e = plat::error::last_error();
        // Returns 0 on success, otherwise the last error code. When that code is 0 it returns 2,
        // so a failure never reads as success.
        return e ? e : 2;
    }
    // Waits up to wait_ms for the new process to become idle for input; the result of the wait is
    // ignored.
    p->wait_input_idle(wait_ms);
    return 0;
}

void WinFormOps::scroll_window(HWND h, int dx, int dy) { w::scroll_window(h, dx, dy); }

void WinFormOps::set_scroll(HWND h, int bar, int max, int page, int pos) {
    plat::ui::SCROLLINFO si;
    si.fMask = plat::ui::SIF_RANGE | plat::ui::SIF_PAGE | plat::ui::SIF_POS;
    si.nMin = 0;
    si.nMax = max;
    // A negative page is clamped to 0 before the cast to UINT, so it cannot wrap to a huge page
    // size; the range always starts at 0 and the bar is redrawn.
    si.nPage = static_cast<UINT>(std::max(0, page));
    si.nPos = pos;
    plat::ui::set_scroll_info(h, bar, si, true);
}

void WinFormOps::update_window(HWND h) { w::update_window(h); }
// A negative key state means the high bit is set, that is, the key is down.
bool WinFormOps::key_down(int vk) { return w::get_key_state(vk) < 0; }
HWND WinFormOps::focus() { return w::get_focus(); }
void WinFormOps::set_focus(HWND h) { w::set_focus(h); }
void WinFormOps::yield() { std::this_thread::yield(); }
bool WinFormOps::client_to_screen(HWND h, POINT* p) { return w::client_to_screen(h, p); }
bool WinFormOps::screen_to_client(HWND h, POINT* p) { return w::screen_to_client(h, p); }
bool WinFormOps::is_iconic(HWND h) { return w::is_iconic(h); }
bool WinFormOps::shown_iconic(HWND h) { return w::shown_iconic(h); }

bool WinFormOps::scroll_info(HWND h, int bar, int* max, int* page, int* pos) {
    plat::ui::SCROLLINFO si;
    si.fMask = plat::ui::SIF_RANGE | plat::ui::SIF_PAGE | plat::ui::SIF_POS;
    // When the query fails, *max, *page and *pos are left untouched.
    if (!plat::ui::get_scroll_info(h, bar, si)) return false;
    *max = si.nMax;
    *page = static_cast<int>(si.nPage);
    *pos = si.nPos;
    return true;
}

void WinFormOps::set_cursor(HWND h, int idc) { w::set_window_cursor(h, idc); }

// Only the exact value 1 selects the wait cursor; any other value restores the arrow.
void WinFormOps::set_wait_cursor(int on) { w::set_window_cursor(k_.st.schwnd, on == 1 ? w::IDC_WAIT : w::IDC_ARROW); }

bool WinFormOps::clipboard_put(std::string_view text) {
    if (!plat::ui::open_clipboard(k_.st.sitahwnd)) return false;
    // The clipboard is emptied before the text is set, and it is closed whether or not setting
    // succeeded.
    plat::ui::empty_clipboard();
    const bool ok = plat::ui::set_clipboard_text_data(plat::ui::CF_TEXT, text);
    plat::ui::close_clipboard();
    return ok;
}

std::optional<std::string> WinFormOps::clipboard_get(std::size_t max_chars) {
    // With max_chars above 0, the text is read as UTF-16 into a buffer of that size, cut at the
    // first NUL and converted to CP932. With 0, CF_TEXT is read as it stands, and the result stays
    // empty when that format is absent.
    if (max_chars > 0) {
        std::u16string buf(max_chars, u'\0');
        if (!common::GetClipboardText(buf.data(), max_chars)) return std::nullopt;
        buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
        return plat::text::utf16_to_cp932(buf);
    }
    if (!plat::ui::open_clipboard(k_.st.sitahwnd)) return std::nullopt;
    std::optional<std::string> t;
    if (plat::ui::is_clipboard_format_available(plat::ui::CF_TEXT)) t = plat::ui::get_clipboard_text_data();
    plat::ui::close_clipboard();
    return t;
}

bool WinFormOps::copy_picture(HWND h, int x, int y, int cw, int ch) {
    // The picture is the whole window, rendered as PNG and decoded; only the requested rectangle's
    // overlap with it is kept.
    if (cw <= 0 || ch <= 0) return false;
    // The window as the screen shows it: its own surface with its child windows (drawing
    // window, buttons) on it.
    const std::string png = w::print_window(h);
    if (png.empty()) return false;
    plat::image::Bitmap all;
    std::string error;
    if (!plat::image::decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()),
                             plat::image::Kind::Png, &all, &error))
        return false;
    // The part (x, y, cw, ch) that lies in the picture.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    // The sums are computed in 64 bits so that x + cw cannot overflow. Example: x = -10, y = 5, cw
    // = 100, ch = 50 on an 80×40 picture gives left 0, top 5, right 80, bottom 40, so the part is
    // 80×35.
    const int64_t right = std::min<int64_t>(int64_t(x) + cw, all.width);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + ch, all.height);
    if (left >= right || top >= bottom) return false;
    plat::image::Bitmap part;
    part.width = int(right - left);
    part.height = int(bottom - top);
    part.pixels.reserve(size_t(part.width) * size_t(part.height));
    for (int64_t row = top; row < bottom; ++row) {
        // Pixels are stored row-major with all.width as the stride, so each row of the part is one
        // contiguous run of part.width pixels.
        const auto first = all.pixels.begin() + row * all.width + left;
        part.pixels.insert(part.pixels.end(), first, first + part.width);
    }
    // Here the clipboard is opened with h as its owner, whereas the text routines use st.sitahwnd.
    if (!plat::ui::open_clipboard(h)) return false;
    plat::ui::empty_clipboard();
    const bool ok = plat::ui::set_clipboard_bitmap_data(part);
    plat::ui::close_clipboard();
    return ok;
}

void WinFormOps::show_host_menu(HWND owner) { common::ShowHostMenu(k_.menu, owner); }

int WinFormOps::track_popup(uint32_t menu, UINT flags, int x, int y, HWND owner) {
    return plat::ui::track_popup_menu(menu, flags, x, y, owner);
}

}  // namespace kvgp2
