// The lines of a sign list, read alike by the form window (CheckSignList) and by the
// local-tax signing program it hands the list to unchecked: one entry a line, the file to
// sign before the first comma, the signed file after it.
//
// - The list is read by bytes up to each LF, never as C strings: a NUL is a byte of its
//   line like any other, and neither ends the line nor hides what follows it.
// - Each path is trimmed of blanks and control bytes at both ends (a TAB before a path,
//   the CR of a CR LF line end); a line without a comma has no source and the whole
//   trimmed line as signed file.
// - A line is refused whole, and no piece of it is taken for a path, when it is longer
//   than kSignLineMax bytes (without its LF) or when a path, once trimmed, still holds a
//   control byte (a NUL, an ESC, a lone CR: a list with CR-only line ends is one line of
//   that kind). No file has such a name. A refused line shows its source with every
//   control byte as '?', so its report stays one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace signlist {

// Longest sign-list line (bytes, without its line end); a longer line is refused whole.
inline constexpr std::size_t kSignLineMax = 499;
// Most bytes of a signed-file path taken from a line.
inline constexpr std::size_t kSignPathMax = 1000;
// Bytes of a line kept for its report: a source that fills a refused line's report.
inline constexpr std::size_t kSignLineKept = kSignPathMax + 1;

struct SignLine {
    enum Verdict { taken, too_long, control_byte };
    Verdict verdict = taken;
    // Trimmed; of a refused line, the source as its report shows it (control bytes as
    // '?'; of a line past the bound, from the bytes kept) and no target.
    std::string source, target;
};

inline bool is_sign_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

inline std::string trim_sign_path(std::string_view s) {
    auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F; };
    std::size_t b = 0, e = s.size();
    while (b < e && edge(s[b])) ++b;
    while (e > b && edge(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// A path for a report: control bytes shown as '?', so the report stays one line.
inline std::string shown_sign_path(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (is_sign_control(static_cast<unsigned char>(c))) c = '?';
    return out;
}

// A line's source path before the first comma and signed-file path after it (at most
// kSignPathMax bytes), both trimmed; a line without a comma has no source.
inline void split_sign_line(std::string_view line, std::string* source, std::string* target) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        source->clear();
        *target = trim_sign_path(line);
    } else {
        *source = trim_sign_path(line.substr(0, comma));
        *target = trim_sign_path(line.substr(comma + 1, kSignPathMax));
    }
}

// One line: `kept`, its first bytes (at most kSignLineKept), of `length` bytes in all.
inline SignLine sign_line(std::string_view kept, std::size_t length) {
    SignLine l;
    split_sign_line(kept, &l.source, &l.target);
    const bool comma = kept.find(',') != std::string_view::npos;
    auto has_control = [](std::string_view s) {
        for (char c : s)
            if (is_sign_control(static_cast<unsigned char>(c))) return true;
        return false;
    };
    if (length > kSignLineMax) {
        l.verdict = SignLine::too_long;
        if (!comma) l.source = l.target;  // the comma lies beyond what is kept
    } else if (has_control(l.source) || has_control(l.target)) {
        l.verdict = SignLine::control_byte;
    } else {
        return l;
    }
    l.source = shown_sign_path(l.source);
    l.target.clear();
    return l;
}

// Reads the list from fp to its end, giving take(SignLine) every line in file order (the
// empty rest after a last LF is no line). With max, it stops after max bytes and gives
// false when the list goes on beyond them (its lines so far given).
template <class Take>
bool read_sign_list(std::FILE* fp, Take&& take, std::uint64_t max = UINT64_MAX) {
    std::string kept;
    std::size_t length = 0;
    std::uint64_t read = 0;
    for (int c = std::getc(fp);; c = std::getc(fp)) {
        if (c != EOF && ++read > max) return false;
        if (c == EOF || c == '\n') {
            if (c == '\n' || length > 0) take(sign_line(kept, length));
            if (c == EOF) break;
            kept.clear();
            length = 0;
            continue;
        }
        ++length;
        if (kept.size() < kSignLineKept) kept.push_back(static_cast<char>(c));
    }
    return true;
}

}  // namespace signlist
