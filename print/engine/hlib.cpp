// TCsvComma2, THString and the version records.
#include <sys/utsname.h>

#include <charconv>
#include <cstdio>

#include "plat/base/version/version.h"
#include "print/engine/engine.h"

namespace quill {

// ---- TCsvComma2 -------------------------------------------------------------------------------

namespace {

// Gathers one column; characters beyond the 9999 a column holds are dropped.
struct ColumnBuffer {
    std::u16string text;
    void add(char16_t c) {
        // Characters past TCsvComma2::max_column are skipped while the quote state still advances,
        // so an over-long column is cut, not split.
        if (text.size() < TCsvComma2::max_column) text.push_back(c);
    }
};

// Appends empty columns until there are min_columns; a min_columns of 0 or below leaves the split
// as it is, and columns beyond it are kept.
void pad_columns(std::vector<std::u16string>& cols, int min_columns) {
    while (min_columns > 0 && static_cast<int>(cols.size()) < min_columns) cols.emplace_back();
}

}  // namespace

// A quote outside quotes discards what the column gathered so far and opens, a second quote
// closes, and a quote right after a closing one adds one quote and reopens. After a closing quote,
// other characters are dropped until the separator. Example: a,"b""c"x,d gives a, b"c and d.
// Always returns 0.
int TCsvComma2::Split(std::u16string_view line, int min_columns) {
    columns_.clear();
    ColumnBuffer buf;
    int state = 0;  // 0 outside quotes, 1 inside, 2 after a closing quote
    for (char16_t c : line) {
        if (c == separator && state != 1) {
            columns_.push_back(std::move(buf.text));
            buf.text.clear();
            state = 0;
        } else if (c == u'"') {
            if (state == 0) {
                buf.text.clear();
                state = 1;
            } else if (state == 1) {
                state = 2;
            } else {
                buf.add(u'"');
                state = 1;
            }
        } else if (state != 2) {
            buf.add(c);
        }
    }
    // The last column is kept only when it holds text, so a line ending in a separator or an empty
    // quoted column gives no trailing column before padding.
    if (!buf.text.empty()) columns_.push_back(std::move(buf.text));
    pad_columns(columns_, min_columns);
    return 0;
}

// Quotes open only at the start of an empty column and close only when the column has text. Inside
// quotes the separator is text, and a closing quote followed by anything but the separator is put
// back with that character. So "a""b" gives a""b, "" gives one quote, and "a"b,c stays one column
// a"b,c.
int TCsvComma2::SplitLenient(std::u16string_view line, int min_columns) {
    columns_.clear();
    ColumnBuffer buf;
    int state = 0;
    for (char16_t c : line) {
        if (state == 2) {
            if (c == separator) {
                columns_.push_back(std::move(buf.text));
                buf.text.clear();
                state = 0;
            } else {
                buf.add(u'"');
                buf.add(c);
                state = 1;
            }
        } else if (c == u'"' && buf.text.empty() && state == 0) {
            state = 1;
        } else if (c == u'"' && state == 1 && !buf.text.empty()) {
            state = 2;
        } else if (c == separator && state == 0) {
            columns_.push_back(std::move(buf.text));
            buf.text.clear();
        } else {
            buf.add(c);
        }
    }
    if (!buf.text.empty()) columns_.push_back(std::move(buf.text));
    pad_columns(columns_, min_columns);
    return 0;
}

// An index out of range and an empty column both give def, so a caller cannot tell them apart.
std::u16string TCsvComma2::GetColumn(int index, std::u16string_view def) const {
    if (index < 0 || index >= Count() || columns_[static_cast<std::size_t>(index)].empty())
        return std::u16string(def);
    return columns_[static_cast<std::size_t>(index)];
}

// ---- THString ---------------------------------------------------------------------------------

namespace {
// An empty text stands for the object's own text_, so an explicitly empty argument is never
// processed as empty.
std::u16string_view pick(std::u16string_view given, const std::u16string& own) {
    return given.empty() ? std::u16string_view(own) : given;
}
std::u16string_view pick_set(std::u16string_view set) {
    return set.empty() ? THString::default_set : set;
}
bool in_set(std::u16string_view set, char16_t c) { return set.find(c) != std::u16string_view::npos; }
}  // namespace

std::u16string THString::RemoveChars(std::u16string_view text, std::u16string_view set) const {
    std::u16string_view t = pick(text, text_), s = pick_set(set);
    std::u16string out;
    for (char16_t c : t)
        if (!in_set(s, c)) out.push_back(c);
    return out;
}

std::u16string THString::TrimLeftChars(std::u16string_view text, std::u16string_view set) const {
    std::u16string_view t = pick(text, text_), s = pick_set(set);
    std::size_t i = 0;
    while (i < t.size() && in_set(s, t[i])) ++i;
    return std::u16string(t.substr(i));
}

std::u16string THString::TrimRightChars(std::u16string_view text, std::u16string_view set) const {
    std::u16string_view t = pick(text, text_), s = pick_set(set);
    std::size_t n = t.size();
    while (n > 0 && in_set(s, t[n - 1])) --n;
    return std::u16string(t.substr(0, n));
}

// ---- version records ----------------------------------------------------------------------------

TSelfVersion SelfVersion;
TWindowsVersion WinVersion;

TSelfVersion ParseFileVersion(std::string_view text) {
    TSelfVersion v;
    uint32_t parts[4] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.', pos);
        std::string_view item = text.substr(pos, dot == std::string_view::npos ? text.npos : dot - pos);
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), parts[i]);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return {};
        if (i < 3) {
            if (dot == std::string_view::npos) return {};
            pos = dot + 1;
        }
    }
    v.Major = parts[0];
    v.Minor = parts[1];
    v.Revision = parts[2];
    v.Build = parts[3];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v.Major, v.Minor, v.Revision, v.Build);
    v.StringVersion = buf;
    return v;
}

void InitVersionRecords(const std::string& program_path) {
    // The flag is set before any work, so a run whose uname or version read fails is not retried
    // within the process.
    static bool done = false;
    if (done) return;
    done = true;

    // The platform's version: the kernel release numbers stand where the Windows version
    // stood; VerID keeps its formula (major x 10 + minor + 100).
    struct utsname u {};
    if (uname(&u) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        // Release "6.8.0-45-generic" gives major 6, minor 8, build 0 and VerID 6 x 10 + 8 + 100 =
        // 168; fewer than two numbers leave WinVersion untouched.
        if (std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build) >= 2) {
            WinVersion.Major = major;
            WinVersion.Minor = minor;
            WinVersion.Build = build;
            WinVersion.VerID = major * 10 + minor + 100;
        }
    }

    const std::string path = program_path.empty() ? std::string("/proc/self/exe") : program_path;
    auto block = plat::version::read_host_file(path);
    if (!block) return;
    auto value = block->query_string("\\StringFileInfo\\041103A4\\FileVersion");
    // A missing version block or FileVersion string leaves SelfVersion as it was.
    if (!value) return;
    SelfVersion = ParseFileVersion(*value);
}

}  // namespace quill
