/*
 * Hands out the lines of the QEL_UI_SCRIPT file one at a time and appends one line per element to
 * the QEL_UI_LOG file. The script is read once into a single process-wide ScriptState guarded by a
 * mutex. Each next_script_answer call takes the next line and splits it with parse_script_line.
 * reset_script clears that state, so the next call reads the file again from its start.
 * log_element builds its text with format_log_line and escape_log_text.
 */
#include "plat/ui/script.h"
#include "plat/base/fs/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace plat::ui {

namespace {

// Once loaded is true, an unreadable or empty file still counts as read: later calls return
// nullopt without reading again until the variable names another file.
struct ScriptState {
    std::mutex mu;
    bool loaded = false;
    std::string file;                // the QEL_UI_SCRIPT value the lines came from
    std::vector<std::string> lines;  // the whole file, read once
    size_t next = 0;
};

ScriptState& state() {
    static ScriptState s;
    return s;
}

// A file that cannot be read gives no lines, the same as an empty one; getline removes the LF but
// leaves any CR for parse_script_line to drop.
std::vector<std::string> read_lines(const std::string& file) {
    std::vector<std::string> out;
    auto bytes = plat::fs::read_host_file(file);
    if (!bytes) return out;
    std::istringstream in(*bytes);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 BOM
        first = false;
        out.push_back(line);
    }
    return out;
}

}  // namespace

// "IDOK@300" gives text "IDOK" and delay 300, while "x@" and "a@b" stay whole. At most 9 digits
// are taken, so atoi stays below INT_MAX; "a@1234567890" stays whole as text.
ScriptAnswer parse_script_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    ScriptAnswer a;
    auto at = line.rfind('@');
    if (at != std::string_view::npos && at + 1 < line.size()) {
        std::string_view digits = line.substr(at + 1);
        bool all = digits.size() <= 9;
        for (char c : digits) all = all && c >= '0' && c <= '9';
        if (all) {
            a.delay_ms = std::atoi(std::string(digits).c_str());
            line = line.substr(0, at);
        }
    }
    a.text = std::string(line);
    return a;
}

std::optional<ScriptAnswer> next_script_answer() {
    const char* env = std::getenv("QEL_UI_SCRIPT");
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!env || !*env) return std::nullopt;
    if (!s.loaded || s.file != env) {
        s.file = env;
        s.lines = read_lines(s.file);
        s.next = 0;
        s.loaded = true;
    }
    if (s.next >= s.lines.size()) return std::nullopt;
    return parse_script_line(s.lines[s.next++]);
}

void reset_script() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.loaded = false;
    s.file.clear();
    s.lines.clear();
    s.next = 0;
}

size_t script_position() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.next;
}

std::string escape_log_text(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\r') {
            // A CR LF pair becomes a single \n, so "a\r\nb" gives "a\nb" and not two line ends.
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string format_log_line(ElementKind kind, std::string_view caption, std::string_view text,
                            uint32_t style, std::string_view answer) {
    // Any kind other than box, menu or screen is written as dialog.
    const char* k = kind == ElementKind::box      ? "box"
                    : kind == ElementKind::menu   ? "menu"
                    : kind == ElementKind::screen ? "screen"
                                                  : "dialog";
    char hex[16];
    // A box with caption "T", text "Hi", style 0x24 and answer "IDYES" gives
    // "box|T|Hi|0x24|IDYES".
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(style));
    std::string line = k;
    line += '|';
    line += escape_log_text(caption);
    line += '|';
    line += escape_log_text(text);
    line += '|';
    line += hex;
    line += '|';
    line += escape_log_text(answer);
    return line;
}

void log_element(ElementKind kind, std::string_view caption, std::string_view text,
                 uint32_t style, std::string_view answer) {
    const char* file = std::getenv("QEL_UI_LOG");
    if (!file || !*file) return;
    std::string line = format_log_line(kind, caption, text, style, answer) + "\n";
    // Mode 0600 applies only when the file is created; an existing log keeps its permissions.
    int fd = plat::fs::open_named_host(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    // An interrupted write is retried. Any other error, or a write of zero bytes, ends the loop
    // and leaves the rest of the line unwritten.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace plat::ui
