/*
 * Builds a popup menu from the stored records, tracks it at a point derived from the cursor and
 * the window, and destroys it before returning, so no menu outlives a ShowHostMenu call.
 */
#include <cstring>

#include "common/host_menu.h"
#include "plat/ui/menu.h"
#include "plat/win/win.h"

namespace common {

plat::win::POINT HostMenuPoint(plat::win::HWND menu_window) {
    plat::win::POINT p;
    plat::win::get_cursor_pos(&p);
    plat::win::RECT r;
    plat::win::get_window_rect(menu_window, &r);
    plat::win::client_to_screen(menu_window, &p);
    // With the cursor at (300,400), the client origin at (108,131) and the window rect's left and
    // top at (100,100), p becomes (408,531) and the menu opens at (298,391).
    return {p.x - (r.left + 10), p.y - (r.top + 40)};
}

void ShowHostMenu(const HostMenu& menu, plat::win::HWND menu_window) {
    plat::ui::HMENU popup = plat::ui::create_popup_menu();
    if (!popup) return;
    // The count is clamped to 0..50, so a bad count never indexes past the records.
    const int count = menu.count < 0                   ? 0
                      : menu.count > kHostMenuMaxItems ? kHostMenuMaxItems
                                                       : menu.count;
    for (int i = 0; i < count; ++i) {
        const HostMenuRecord& r = menu.records[static_cast<std::size_t>(i)];
        if (r.flags == kHostMenuSeparator) {
            plat::ui::append_menu(popup, plat::ui::MF_SEPARATOR, 0);
        } else {
            // strnlen bounds the text by the record even when no terminator is present.
            std::string_view text(r.text, strnlen(r.text, sizeof r.text));
            plat::ui::append_menu(popup, r.flags, static_cast<uint32_t>(r.id), text);
        }
    }
    plat::win::POINT at = HostMenuPoint(menu_window);
    // The choice is posted to menu_window as WM_COMMAND; the result is not needed.
    plat::ui::track_popup_menu(popup, plat::ui::TPM_RIGHTBUTTON, at.x, at.y, menu_window);
    plat::ui::destroy_menu(popup);
}

}  // namespace common
