#include "common/text_helpers.h"

#include <cstring>

#include "plat/base/text/text.h"

namespace common {

namespace {

// Every character of code U+0020 or below is a single byte 0x00-0x20 in CP932, and such a
// byte is never the second byte of a double-byte character (those are 0x40 and above), so
// trimming the bytes is the same as trimming the characters, and no other byte changes.
bool is_trimmed(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trimmed(std::string_view s, int mode) {
    if (mode < 0 || mode > 2) mode = 2;
    std::size_t nul = s.find('\0');
    if (nul != std::string_view::npos) s = s.substr(0, nul);
    if (mode == 0 || mode == 2)
        while (!s.empty() && is_trimmed(s.front())) s.remove_prefix(1);
    if (mode == 1 || mode == 2)
        while (!s.empty() && is_trimmed(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void TrimText(std::string& text, int mode) {
    text = std::string(trimmed(text, mode));
}

void TrimText(char* text, int mode) {
    if (!text) return;
    std::string_view t = trimmed(text, mode);
    std::memmove(text, t.data(), t.size());
    text[t.size()] = '\0';
}

std::string CutTailString(std::string_view text, std::string_view tail) {
    if (text.size() >= tail.size()) {
        std::size_t start = text.size() - tail.size();
        if (text.substr(start) == tail && !tail.empty() && !plat::text::is_trail_at(text, start))
            return std::string(text.substr(0, start));
    }
    return std::string(text);
}

int WindowsVersionClass(uint32_t platform_id, uint32_t major, uint32_t minor) {
    if (platform_id == VER_PLATFORM_WIN32_NT) return 3;
    if (platform_id == VER_PLATFORM_WIN32s) return 4;
    if (platform_id != VER_PLATFORM_WIN32_WINDOWS) return -1;
    // v = major + minor * 0.01, compared in hundredths to stay exact.
    uint64_t v = static_cast<uint64_t>(major) * 100u + minor;
    if (v <= 400) return 0;
    if (v < 490) return 1;
    return 2;
}

int GetWindowsVersion() {
    return WindowsVersionClass(VER_PLATFORM_WIN32_NT, 10, 0);
}

}  // namespace common
