/*
 * Fills the fixed host menu table. Clearing zeroes the count and every record. Each add writes the
 * record at the current count and then advances it, so items keep the order in which they were
 * added.
 */
#include "common/host_menu.h"

#include <cstring>

#include "plat/base/text/text.h"

namespace common {

void ClearHostMenu(HostMenu& menu) {
    menu.count = 0;
    for (auto& r : menu.records) {
        r.id = 0;
        r.flags = 0;
        std::memset(r.text, 0, sizeof r.text);
    }
}

void AddHostMenu(HostMenu& menu, std::string_view text, int32_t id, int kind) {
    // A negative or full count drops the item, so the 51st add changes nothing.
    if (menu.count < 0 || menu.count >= kHostMenuMaxItems) return;
    HostMenuRecord& r = menu.records[static_cast<std::size_t>(menu.count)];
    if (kind == 0) {
        std::memset(r.text, 0, sizeof r.text);
        std::size_t nul = text.find('\0');
        if (nul != std::string_view::npos) text = text.substr(0, nul);
        // The text is cut to 199 bytes, so the zeroed 200th byte stays the terminator.
        std::string_view kept = plat::text::truncate_cp932(text, kHostMenuTextSize - 1);
        std::memcpy(r.text, kept.data(), kept.size());
        r.id = id;
        r.flags = kHostMenuString;
    } else if (kind == 1) {
        r.id = 0;
        r.flags = kHostMenuSeparator;
        std::memset(r.text, 0, sizeof r.text);
    } else {
        // An unknown kind leaves both the record and the count untouched.
        return;
    }
    ++menu.count;
}

}  // namespace common
