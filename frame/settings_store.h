// The reading rules the frame's two settings readers share: kvterm.txt (settings.cpp)
// and the host chooser's result kvqelhost.txt (hostsel.cpp). Internal to the frame.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace kvt {

struct Kvt;
struct Settings;

namespace detail {

// Reading buffer: 4096 bytes filled with 0xFF; at most 4092 stored bytes.
constexpr size_t kBufSize = 4096;
constexpr size_t kStoreMax = 4092;

// The stored bytes of a settings or host file; always followed by at least four 0xFF bytes
// and a NUL, so compares over a key's length stay inside.
struct Stored {
    std::string buf;  // kBufSize + 1 bytes
    size_t used = 0;  // stored bytes
};

// Reads the file's bytes as the readers store them: blanks and tabs dropped, line ends and
// "$" end an item (zero byte). settings_rules: the kvterm.txt rules besides (quotes keep
// blanks, "!" ends an item and the next character goes to *bang).
// next_byte gives the file's bytes one at a time as a text-mode read does (EOF at the end).
Stored read_stored(const std::function<int()>& next_byte, bool settings_rules, std::string* bang);
// The next byte of a file read whole, as a text-mode read gives it (a CR before LF is
// dropped), or EOF; pos advances.
int text_mode_byte(std::string_view bytes, size_t& pos);
// The end of the scan: the first 0xFF byte (the stored length at most). A zero byte is put
// there, so the last item ends at the end of what was read even when the file's last line
// has no line end: its value never runs on into the unfilled rest of the buffer.
size_t scan_end(Stored& s);
// Takes one host item at p ("host=..."): the next entry of the host table, split at the
// first "ango" (any case) into host text and scrambling parameter text. An item of 1 to 49
// characters counts; a longer one is not taken. Returns whether it was taken.
bool take_host_item(Kvt& k, const char* p, int& count);
bool take_host_item(Settings& set, const char* p, int& count);
// System-modal boxes of the readers.
void info_box(plat::win::HWND owner, const std::string& text, const std::string& caption);
void error_box(plat::win::HWND owner, const std::string& text, const std::string& caption);

}  // namespace detail
}  // namespace kvt
