// Boxes for CP932 texts and thin system helpers.
#include "common/text_helpers.h"
#include "plat/base/error/error.h"
#include "plat/base/text/text.h"
#include "plat/ui/clipboard.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace common {

int MessageBoxAtoW(std::string_view text, std::string_view caption) {
    return plat::ui::message_box_w(0, plat::text::cp932_to_utf16(text), plat::text::cp932_to_utf16(caption), plat::ui::MB_OK);
}

uint32_t GetWorkArea(plat::win::RECT* rect) {
    plat::win::RECT area;
    if (rect && plat::win::get_work_area(&area)) {
        *rect = area;
        return 1;
    }
    // A failure must not read as success: callers test the result for non-zero, so it is
    // 0 here, with the reason left in the last error.
    plat::error::set_last_error(rect ? plat::error::ERROR_NOT_SUPPORTED
                                     : plat::error::ERROR_INVALID_PARAMETER);
    return 0;
}

int GetClipboardText(char16_t* buffer, std::size_t size) {
    if (!buffer) return 0;
    return plat::ui::get_clipboard_text(buffer, size);
}

}  // namespace common
