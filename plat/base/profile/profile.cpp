#include "plat/base/profile/profile.h"

#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;

namespace plat::profile {

const char* status_name(Status s) {
    switch (s) {
    case Status::ok: return "ok";
    case Status::missing: return "missing";
    case Status::unreadable: return "unreadable";
    case Status::invalid_argument: return "invalid_argument";
    case Status::write_failed: return "write_failed";
    }
    return "?";
}

std::optional<stdfs::path> File::host() const {
    if (is_host_) return host_;
    return plat::path::to_host(win_);
}

namespace {

template <class Ch> using Str = std::basic_string<Ch>;
template <class Ch> using View = std::basic_string_view<Ch>;

// A file larger than this is no profile file; it is reported unreadable (and so never
// rewritten) instead of being loaded whole.
constexpr std::size_t kMaxFileBytes = plat::fs::kSettingsFileMax;

template <class Ch> bool is_blank(Ch c) { return c == Ch(' ') || c == Ch('\t'); }

template <class Ch> View<Ch> trim(View<Ch> s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Width of the character at s[i]: 2 for a Shift-JIS double-byte character (a lead byte
// followed by a trail byte) or a UTF-16 surrogate pair, else 1.
template <class Ch> std::size_t char_width(View<Ch> s, std::size_t i) {
    if constexpr (std::is_same_v<Ch, char>) {
        return plat::text::char_length_at(s, i);  // the suite's one Shift-JIS walking rule
    } else {
        return (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                s[i + 1] <= 0xDFFF)
                   ? 2
                   : 1;
    }
}

template <class Ch> Ch fold(Ch c) {
    return (c >= Ch('A') && c <= Ch('Z')) ? static_cast<Ch>(c + ('a' - 'A')) : c;
}

// Equal ignoring ASCII case. In CP932 both bytes of a double-byte character must match
// exactly: its trail byte may fall in 'A'..'Z' and is never folded.
template <class Ch> bool equal_nocase(View<Ch> a, View<Ch> b) {
    if constexpr (std::is_same_v<Ch, char>) return plat::text::equals_nocase_cp932(a, b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        std::size_t w = char_width(a, i);
        if (w == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
        } else if (fold(a[i]) != fold(b[i])) {
            return false;
        }
        i += w;
    }
    return true;
}

// At most max_len units of s, never ending inside a double-byte character.
template <class Ch> Str<Ch> truncate(Str<Ch> s, std::size_t max_len) {
    if (s.size() <= max_len) return s;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t w = char_width(View<Ch>(s), i);
        if (i + w > max_len) break;
        i += w;
    }
    s.resize(i);
    return s;
}

// One pair of matching quotes around the whole (trimmed) value is dropped.
template <class Ch> View<Ch> unquote(View<Ch> v) {
    if (v.size() >= 2 && (v.front() == Ch('"') || v.front() == Ch('\'')) && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

template <class Ch> Str<Ch> lit(const char* s) {
    Str<Ch> out;
    for (; *s; ++s) out.push_back(static_cast<Ch>(*s));
    return out;
}

enum class Kind { blank, comment, section, key, other };

template <class Ch> struct Line {
    Str<Ch> text;  // without its line end
    Str<Ch> eol;   // "\r\n", "\n" or "" (last line without a line end)
    Kind kind = Kind::other;
    Str<Ch> name;             // section name or key, trimmed
    std::size_t value_pos = 0;  // key lines: index just after '='
};

template <class Ch> void classify(Line<Ch>& l) {
    View<Ch> t = l.text;
    std::size_t i = 0;
    while (i < t.size() && is_blank(t[i])) ++i;
    l.name.clear();
    l.value_pos = 0;
    if (i == t.size()) {
        l.kind = Kind::blank;
    } else if (t[i] == Ch(';')) {
        l.kind = Kind::comment;
    } else if (t[i] == Ch('[')) {
        // The name runs to the last ']' of the line (Shift-JIS aware: 0x5D can be a trail
        // byte); text after it is ignored. Without ']' the line is no header.
        std::size_t close = View<Ch>::npos;
        for (std::size_t j = i + 1; j < t.size();) {
            std::size_t w = char_width(t, j);
            if (w == 1 && t[j] == Ch(']')) close = j;
            j += w;
        }
        if (close == View<Ch>::npos) {
            l.kind = Kind::other;
        } else {
            l.kind = Kind::section;
            l.name = Str<Ch>(trim(t.substr(i + 1, close - i - 1)));
        }
    } else {
        // '=' (0x3D) is never a trail byte, so a plain search is Shift-JIS safe.
        std::size_t eq = t.find(Ch('='), i);
        View<Ch> key = eq == View<Ch>::npos ? View<Ch>() : trim(t.substr(i, eq - i));
        if (key.empty()) {
            l.kind = Kind::other;
        } else {
            l.kind = Kind::key;
            l.name = Str<Ch>(key);
            l.value_pos = eq + 1;
        }
    }
}

template <class Ch> Str<Ch> value_of(const Line<Ch>& l) {
    return Str<Ch>(unquote(trim(View<Ch>(l.text).substr(l.value_pos))));
}

// True when the text ends in a lone Shift-JIS lead byte, which would swallow the byte
// written after it (the ']' of a header).
template <class Ch> bool ends_in_lead_byte(View<Ch> s) {
    if constexpr (std::is_same_v<Ch, char>) {
        std::size_t i = 0, last = 0;
        while (i < s.size()) {
            last = i;
            i += char_width(s, i);
        }
        return !s.empty() && last == s.size() - 1 &&
               plat::text::is_lead_byte(static_cast<unsigned char>(s[last]));
    } else {
        return false;
    }
}

template <class Ch> bool has_bad_char(View<Ch> s) {
    return std::any_of(s.begin(), s.end(),
                       [](Ch c) { return c == Ch('\r') || c == Ch('\n') || c == Ch(0); });
}

// The lines of one file in its own code units (bytes for CP932, UTF-16 units otherwise).
template <class Ch> class Body {
public:
    using Unit = Ch;
    std::vector<Line<Ch>> lines;

    static Body parse(View<Ch> text) {
        Body b;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find(Ch('\n'), pos);
            Line<Ch> l;
            if (nl == View<Ch>::npos) {
                l.text = Str<Ch>(text.substr(pos));
                pos = text.size();
            } else {
                std::size_t end = nl;
                if (end > pos && text[end - 1] == Ch('\r')) --end;
                l.text = Str<Ch>(text.substr(pos, end - pos));
                l.eol = Str<Ch>(text.substr(end, nl + 1 - end));
                pos = nl + 1;
            }
            classify(l);
            b.lines.push_back(std::move(l));
        }
        return b;
    }

    Str<Ch> join() const {
        Str<Ch> out;
        for (const auto& l : lines) {
            out += l.text;
            out += l.eol;
        }
        return out;
    }

    // [header, end) of every occurrence of the section, in file order.
    std::vector<std::pair<std::size_t, std::size_t>> ranges(View<Ch> section) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        View<Ch> want = trim(section);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind != Kind::section || !equal_nocase<Ch>(lines[i].name, want)) continue;
            std::size_t e = i + 1;
            while (e < lines.size() && lines[e].kind != Kind::section) ++e;
            out.emplace_back(i, e);
            i = e - 1;
        }
        return out;
    }

    std::optional<std::size_t> find_key(View<Ch> section, View<Ch> key) const {
        View<Ch> want = trim(key);
        if (want.empty()) return std::nullopt;
        for (auto [h, e] : ranges(section))
            for (std::size_t i = h + 1; i < e; ++i)
                if (lines[i].kind == Kind::key && equal_nocase<Ch>(lines[i].name, want)) return i;
        return std::nullopt;
    }

    std::optional<Str<Ch>> find(View<Ch> section, View<Ch> key) const {
        if (auto i = find_key(section, key)) return value_of(lines[*i]);
        return std::nullopt;
    }

    std::vector<Str<Ch>> section_names() const {
        std::vector<Str<Ch>> out;
        for (const auto& l : lines) {
            if (l.kind != Kind::section) continue;
            bool seen = std::any_of(out.begin(), out.end(), [&](const Str<Ch>& n) {
                return equal_nocase<Ch>(n, l.name);
            });
            if (!seen) out.push_back(l.name);
        }
        return out;
    }

    std::vector<std::pair<Str<Ch>, Str<Ch>>> entries(View<Ch> section) const {
        std::vector<std::pair<Str<Ch>, Str<Ch>>> out;
        for (auto [h, e] : ranges(section)) {
            for (std::size_t i = h + 1; i < e; ++i) {
                if (lines[i].kind != Kind::key) continue;
                bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) {
                    return equal_nocase<Ch>(kv.first, lines[i].name);
                });
                if (!seen) out.emplace_back(lines[i].name, value_of(lines[i]));
            }
        }
        return out;
    }

    static bool valid_key(View<Ch> key) {
        return !key.empty() && key.find(Ch('=')) == View<Ch>::npos && key.front() != Ch('[') &&
               key.front() != Ch(';') && !has_bad_char(key);
    }

    Status set(View<Ch> section_in, View<Ch> key_in, View<Ch> value) {
        View<Ch> section = trim(section_in);
        View<Ch> key = trim(key_in);
        if (!valid_key(key) || has_bad_char(section) || has_bad_char(value) ||
            ends_in_lead_byte(section))
            return Status::invalid_argument;
        const Str<Ch> crlf = lit<Ch>("\r\n");
        if (auto i = find_key(section, key)) {
            // Replace in place: the key as spelled in the file, '=' and the blanks after it
            // stay; the old value goes.
            Line<Ch>& l = lines[*i];
            std::size_t p = l.value_pos;
            while (p < l.text.size() && is_blank(l.text[p])) ++p;
            l.text.resize(p);
            l.text += value;
            classify(l);
            return Status::ok;
        }
        Line<Ch> kl;
        kl.text = Str<Ch>(key) + Ch('=') + Str<Ch>(value);
        kl.eol = crlf;
        classify(kl);
        auto rs = ranges(section);
        if (!rs.empty()) {
            // After the last key line of the section's first occurrence (or its header), so
            // blank lines and comments before the next section stay where they are.
            auto [h, e] = rs.front();
            std::size_t at = h + 1;
            for (std::size_t i = h + 1; i < e; ++i)
                if (lines[i].kind == Kind::key) at = i + 1;
            if (lines[at - 1].eol.empty()) lines[at - 1].eol = crlf;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(kl));
            return Status::ok;
        }
        if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = crlf;
        Line<Ch> hl;
        hl.text = Ch('[') + Str<Ch>(section) + Ch(']');
        hl.eol = crlf;
        classify(hl);
        lines.push_back(std::move(hl));
        lines.push_back(std::move(kl));
        return Status::ok;
    }

    Status erase_key(View<Ch> section, View<Ch> key_in) {
        View<Ch> key = trim(key_in);
        auto rs = ranges(section);
        for (auto it = rs.rbegin(); it != rs.rend(); ++it)
            for (std::size_t i = it->second; i-- > it->first + 1;)
                if (lines[i].kind == Kind::key && equal_nocase<Ch>(lines[i].name, key))
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        return Status::ok;
    }

    Status erase_section(View<Ch> section) {
        auto rs = ranges(section);
        for (auto it = rs.rbegin(); it != rs.rend(); ++it)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(it->first),
                        lines.begin() + static_cast<std::ptrdiff_t>(it->second));
        return Status::ok;
    }
};

// API texts into a body's code units and back. CP932 <-> UTF-16 follows the code page
// rules (a character CP932 cannot hold becomes '?').
template <class Ch> Str<Ch> units(std::string_view s) {
    if constexpr (std::is_same_v<Ch, char>) return Str<Ch>(s);
    else return plat::text::cp932_to_utf16(s);
}
template <class Ch> Str<Ch> units(std::u16string_view s) {
    if constexpr (std::is_same_v<Ch, char>) return plat::text::utf16_to_cp932(s);
    else return Str<Ch>(s);
}
template <class A, class Ch> Str<A> api(const Str<Ch>& s) {
    if constexpr (std::is_same_v<A, Ch>) return s;
    else if constexpr (std::is_same_v<A, char>) return plat::text::utf16_to_cp932(s);
    else return plat::text::cp932_to_utf16(s);
}

}  // namespace

std::optional<int> parse_int(std::string_view value) {
    std::string_view v = unquote(trim(value));
    std::size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
    std::size_t start = i;
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > 2147483648LL) return std::nullopt;
    }
    if (i == start) return std::nullopt;
    if (neg) n = -n;
    if (n > 2147483647LL) return std::nullopt;
    return static_cast<int>(n);
}

// ---- Document -------------------------------------------------------------------------

namespace {
using AnyBody = std::variant<Body<char>, Body<char16_t>>;
}

struct Document::Impl {
    AnyBody body;
    std::string tail;  // UTF-16 files: an odd last byte, kept as it was
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(const Document& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
// A moved-from document is left empty, never without its body.
Document::Document(Document&& o) noexcept
    : impl_(std::exchange(o.impl_, std::make_unique<Impl>())) {}
Document& Document::operator=(const Document& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}
Document& Document::operator=(Document&& o) noexcept {
    std::swap(impl_, o.impl_);
    return *this;
}

Document Document::parse(std::string_view bytes) {
    Document d;
    if (plat::text::has_utf16le_bom(bytes)) {
        std::size_t even = bytes.size() & ~std::size_t{1};
        std::u16string text = plat::text::decode_utf16le(bytes.substr(0, even));
        d.impl_->body = Body<char16_t>::parse(text);
        d.impl_->tail = std::string(bytes.substr(even));
    } else {
        d.impl_->body = Body<char>::parse(bytes);
    }
    return d;
}

std::string Document::serialize() const {
    if (auto* b = std::get_if<Body<char>>(&impl_->body)) return b->join();
    return plat::text::encode_utf16le(std::get<Body<char16_t>>(impl_->body).join(), true) +
           impl_->tail;
}

Encoding Document::encoding() const {
    return std::holds_alternative<Body<char>>(impl_->body) ? Encoding::cp932 : Encoding::utf16le;
}


namespace {

template <class B> using UnitOf = typename std::decay_t<B>::Unit;

template <class A> std::optional<Str<A>> body_find(const AnyBody& v, View<A> s, View<A> k) {
    return std::visit(
        [&](const auto& b) -> std::optional<Str<A>> {
            using Ch = UnitOf<decltype(b)>;
            auto r = b.find(units<Ch>(s), units<Ch>(k));
            if (!r) return std::nullopt;
            return api<A, Ch>(*r);
        },
        v);
}

template <class A>
Str<A> body_get_string(const AnyBody& v, View<A> s, View<A> k, View<A> def, std::size_t max) {
    auto r = body_find<A>(v, s, k);
    return truncate<A>(r ? std::move(*r) : Str<A>(def), max);
}

template <class A> int body_get_int(const AnyBody& v, View<A> s, View<A> k, int def) {
    auto r = body_find<A>(v, s, k);
    if (!r) return def;
    return parse_int(units<char>(View<A>(*r))).value_or(def);
}

template <class A> bool body_has_section(const AnyBody& v, View<A> s) {
    return std::visit(
        [&](const auto& b) {
            using Ch = UnitOf<decltype(b)>;
            return !b.ranges(units<Ch>(s)).empty();
        },
        v);
}

template <class A> std::vector<Str<A>> body_section_names(const AnyBody& v) {
    return std::visit(
        [&](const auto& b) {
            using Ch = UnitOf<decltype(b)>;
            std::vector<Str<A>> out;
            for (const auto& n : b.section_names()) out.push_back(api<A, Ch>(n));
            return out;
        },
        v);
}

template <class A>
std::vector<std::pair<Str<A>, Str<A>>> body_entries(const AnyBody& v, View<A> s) {
    return std::visit(
        [&](const auto& b) {
            using Ch = UnitOf<decltype(b)>;
            std::vector<std::pair<Str<A>, Str<A>>> out;
            for (const auto& [k, val] : b.entries(units<Ch>(s)))
                out.emplace_back(api<A, Ch>(k), api<A, Ch>(val));
            return out;
        },
        v);
}

template <class A> std::vector<Str<A>> body_keys(const AnyBody& v, View<A> s) {
    std::vector<Str<A>> out;
    for (auto& kv : body_entries<A>(v, s)) out.push_back(std::move(kv.first));
    return out;
}

template <class A>
Status body_set(AnyBody& v, View<A> s, View<A> k, std::optional<View<A>> val) {
    return std::visit(
        [&](auto& b) {
            using Ch = UnitOf<decltype(b)>;
            if (!val) return b.erase_key(units<Ch>(s), units<Ch>(k));
            return b.set(units<Ch>(s), units<Ch>(k), units<Ch>(*val));
        },
        v);
}

template <class A> Status body_erase_section(AnyBody& v, View<A> s) {
    return std::visit(
        [&](auto& b) {
            using Ch = UnitOf<decltype(b)>;
            return b.erase_section(units<Ch>(s));
        },
        v);
}

template <class A> Str<A> int_text(int value) {
    std::string t = std::to_string(value);
    return Str<A>(t.begin(), t.end());
}

}  // namespace

// The CP932 and UTF-16 faces of the document differ only in their text type.
#define QEL_PROFILE_DOCUMENT_METHODS(A)                                                        \
    std::optional<Str<A>> Document::find(View<A> section, View<A> key) const {                 \
        return body_find<A>(impl_->body, section, key);                                        \
    }                                                                                          \
    Str<A> Document::get_string(View<A> section, View<A> key, View<A> def,                     \
                                std::size_t max_len) const {                                   \
        return body_get_string<A>(impl_->body, section, key, def, max_len);                    \
    }                                                                                          \
    int Document::get_int(View<A> section, View<A> key, int def) const {                       \
        return body_get_int<A>(impl_->body, section, key, def);                                \
    }                                                                                          \
    bool Document::has_section(View<A> section) const {                                        \
        return body_has_section<A>(impl_->body, section);                                      \
    }                                                                                          \
    std::vector<Str<A>> Document::keys(View<A> section) const {                                \
        return body_keys<A>(impl_->body, section);                                             \
    }                                                                                          \
    std::vector<std::pair<Str<A>, Str<A>>> Document::entries(View<A> section) const {          \
        return body_entries<A>(impl_->body, section);                                          \
    }                                                                                          \
    Status Document::set_string(View<A> section, View<A> key, std::optional<View<A>> value) {  \
        return body_set<A>(impl_->body, section, key, value);                                  \
    }                                                                                          \
    Status Document::set_int(View<A> section, View<A> key, int value) {                        \
        Str<A> t = int_text<A>(value);                                                         \
        return body_set<A>(impl_->body, section, key, View<A>(t));                             \
    }                                                                                          \
    Status Document::delete_key(View<A> section, View<A> key) {                                \
        return body_set<A>(impl_->body, section, key, std::nullopt);                           \
    }                                                                                          \
    Status Document::delete_section(View<A> section) {                                         \
        return body_erase_section<A>(impl_->body, section);                                    \
    }

QEL_PROFILE_DOCUMENT_METHODS(char)
QEL_PROFILE_DOCUMENT_METHODS(char16_t)
#undef QEL_PROFILE_DOCUMENT_METHODS

std::vector<std::string> Document::section_names() const {
    return body_section_names<char>(impl_->body);
}
std::vector<std::u16string> Document::section_names_w() const {
    return body_section_names<char16_t>(impl_->body);
}

// ---- files ----------------------------------------------------------------------------

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

struct ReadResult {
    Status status = Status::missing;
    std::string bytes;
    struct stat st {};
};

ReadResult read_bytes(const stdfs::path& p) {
    ReadResult r;
    // Through the gate: a FIFO, a device, a socket or a folder named like the file is
    // unreadable, and never opened blocking.
    Fd fd(plat::fs::open_named_host(p, O_RDONLY));
    if (!fd) {
        const uint32_t e = plat::error::last_error();
        r.status = (e == plat::error::ERROR_FILE_NOT_FOUND || e == plat::error::ERROR_PATH_NOT_FOUND)
                       ? Status::missing
                       : Status::unreadable;
        return r;
    }
    if (::fstat(fd.get(), &r.st) != 0 || !S_ISREG(r.st.st_mode) ||
        static_cast<unsigned long long>(r.st.st_size) > kMaxFileBytes) {
        r.status = Status::unreadable;
        return r;
    }
    r.bytes.reserve(static_cast<std::size_t>(r.st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || r.bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            r.status = Status::unreadable;
            r.bytes.clear();
            return r;
        }
        if (n == 0) break;
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    r.status = Status::ok;
    return r;
}

// Writers of one file take its advisory lock (plat::fs::FileLock, shared with every other
// writer of the suite) around the whole read-modify-write; readers need none because the
// file is only ever replaced whole (plat::fs::write_file_atomic: temporary file in the same
// folder, then rename; the mode stays; a link is followed).
Status write_whole(const stdfs::path& target, std::string_view bytes) {
    return plat::fs::write_file_atomic(target, bytes) ? Status::ok : Status::write_failed;
}

// Read, edit and write back under the file's lock.
template <class F> Status edit_file(const File& file, F&& edit) {
    auto host = file.host();
    if (!host) return Status::write_failed;
    const stdfs::path& target = *host;
    auto lock = plat::fs::FileLock::acquire(target);
    if (!lock) return Status::write_failed;
    // The file layer's read-then-rewrite rule: one that is there but cannot be read is never
    // written over.
    const plat::fs::FileRead cur = plat::fs::read_host_file_judged(target, kMaxFileBytes);
    if (!cur.may_rewrite()) return Status::unreadable;
    const bool was_read = cur.found == plat::fs::Found::read;
    Document doc = was_read ? Document::parse(cur.bytes) : Document();
    Status s = edit(doc);
    if (s != Status::ok) return s;
    std::string out = doc.serialize();
    if (was_read && out == cur.bytes) return Status::ok;  // nothing changed
    if (!was_read && out.empty()) return Status::missing;
    return write_whole(target, out);
}

template <class R, class F> R read_file(const File& file, Status* status, F&& fn) {
    Loaded l = load(file);
    if (status) *status = l.status;
    return fn(l.document);
}

}  // namespace

Loaded load(const File& file) {
    Loaded l;
    auto host = file.host();
    if (!host) {
        l.status = Status::missing;
        return l;
    }
    ReadResult r = read_bytes(*host);
    l.status = r.status;
    if (r.status == Status::ok) l.document = Document::parse(r.bytes);
    return l;
}

Status save(const File& file, const Document& doc) {
    auto host = file.host();
    if (!host) return Status::write_failed;
    auto lock = plat::fs::FileLock::acquire(*host);
    if (!lock) return Status::write_failed;
    return write_whole(*host, doc.serialize());
}

#define QEL_PROFILE_FILE_FUNCTIONS(A)                                                          \
    Str<A> get_string(const File& file, View<A> section, View<A> key, View<A> def,             \
                      std::size_t max_len, Status* status) {                                   \
        return read_file<Str<A>>(file, status, [&](const Document& d) {                        \
            return d.get_string(section, key, def, max_len);                                   \
        });                                                                                    \
    }                                                                                          \
    int get_int(const File& file, View<A> section, View<A> key, int def, Status* status) {     \
        return read_file<int>(file, status,                                                    \
                              [&](const Document& d) { return d.get_int(section, key, def); }); \
    }                                                                                          \
    std::vector<Str<A>> keys(const File& file, View<A> section, Status* status) {              \
        return read_file<std::vector<Str<A>>>(file, status,                                    \
                                              [&](const Document& d) { return d.keys(section); }); \
    }                                                                                          \
    std::vector<std::pair<Str<A>, Str<A>>> entries(const File& file, View<A> section,          \
                                                   Status* status) {                           \
        return read_file<std::vector<std::pair<Str<A>, Str<A>>>>(                              \
            file, status, [&](const Document& d) { return d.entries(section); });              \
    }                                                                                          \
    Status write_string(const File& file, View<A> section, View<A> key,                        \
                        std::optional<View<A>> value) {                                        \
        return edit_file(file, [&](Document& d) { return d.set_string(section, key, value); }); \
    }                                                                                          \
    Status delete_key(const File& file, View<A> section, View<A> key) {                        \
        return edit_file(file, [&](Document& d) { return d.delete_key(section, key); });       \
    }                                                                                          \
    Status delete_section(const File& file, View<A> section) {                                 \
        return edit_file(file, [&](Document& d) { return d.delete_section(section); });        \
    }

QEL_PROFILE_FILE_FUNCTIONS(char)
QEL_PROFILE_FILE_FUNCTIONS(char16_t)
#undef QEL_PROFILE_FILE_FUNCTIONS

std::vector<std::string> section_names(const File& file, Status* status) {
    return read_file<std::vector<std::string>>(
        file, status, [](const Document& d) { return d.section_names(); });
}
std::vector<std::u16string> section_names_w(const File& file, Status* status) {
    return read_file<std::vector<std::u16string>>(
        file, status, [](const Document& d) { return d.section_names_w(); });
}

Status write_int(const File& file, std::string_view section, std::string_view key, int value) {
    return edit_file(file, [&](Document& d) { return d.set_int(section, key, value); });
}

// ---- MemFile ----------------------------------------------------------------------------

MemFile::MemFile(const File& file) : file_(file) { reload(); }

Status MemFile::reload() {
    if (!lock_)
        if (auto host = file_.host()) lock_ = plat::fs::FileLock::acquire(*host);
    Loaded l = load(file_);
    load_status_ = l.status;
    static_cast<Document&>(*this) = std::move(l.document);
    return load_status_;
}

Status MemFile::update_file() {
    if (load_status_ == Status::unreadable) return Status::unreadable;
    auto host = file_.host();
    if (!host) return Status::write_failed;
    if (!lock_) lock_ = plat::fs::FileLock::acquire(*host);
    if (!lock_) return Status::write_failed;
    // What was loaded is written back only over a file that can still be read (or is gone).
    if (!plat::fs::may_rewrite_host(*host, kMaxFileBytes)) {
        lock_.release();
        return Status::unreadable;
    }
    Status s = write_whole(*host, serialize());
    lock_.release();
    if (s == Status::ok) load_status_ = Status::ok;
    return s;
}

}  // namespace plat::profile
