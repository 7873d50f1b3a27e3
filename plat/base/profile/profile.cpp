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

// Order ignoring ASCII case (strcmp-like: <0, 0, >0): names that are equal in this order
// are the same section or key. In CP932 both bytes of a double-byte character must match
// exactly: its trail byte may fall in 'A'..'Z' and is never folded. In UTF-16 a unit of a
// surrogate pair is never a letter, so folding unit by unit is the same rule.
template <class Ch> int compare_nocase(View<Ch> a, View<Ch> b) {
    if constexpr (std::is_same_v<Ch, char>) {
        return plat::text::compare_nocase_cp932(a, b);
    } else {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            Ch x = fold(a[i]), y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        if (a.size() == b.size()) return 0;
        return a.size() < b.size() ? -1 : 1;
    }
}

template <class Ch> bool equal_nocase(View<Ch> a, View<Ch> b) {
    return a.size() == b.size() && compare_nocase(a, b) == 0;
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

// The lines of one file in its own code units (bytes for CP932, UTF-16 units otherwise),
// with an index of its sections and keys.
//
// The index is made in one pass over the lines whenever they change (parse, a key line added
// or removed, a section removed), and every lookup is a binary search in it: a caller that
// reads every key of a large file (a print list of many thousand entries) costs n log n, not
// a walk over the whole file per key. Ordered by name rather than hashed, so no file can
// make the lookups slow by its choice of names.
template <class Ch> class Body {
public:
    using Unit = Ch;
    using Range = std::pair<std::size_t, std::size_t>;  // [header, end) of one occurrence

    static Body parse(View<Ch> text) {
        Body b;
        b.lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), Ch('\n'))) + 1);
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
            b.lines_.push_back(std::move(l));
        }
        b.reindex();
        return b;
    }

    Str<Ch> join() const {
        Str<Ch> out;
        for (const auto& l : lines_) {
            out += l.text;
            out += l.eol;
        }
        return out;
    }

    bool has_section(View<Ch> section) const { return section_of(section) != nullptr; }

    std::optional<std::size_t> find_key(View<Ch> section, View<Ch> key) const {
        View<Ch> want = trim(key);
        if (want.empty()) return std::nullopt;
        const Section* sec = section_of(section);
        if (!sec) return std::nullopt;
        // The first of the equal keys in the order is the one nearest the top of the file.
        auto it = std::lower_bound(sec->keys.begin(), sec->keys.end(), want,
                                   [&](std::size_t line, View<Ch> w) {
                                       return compare_nocase<Ch>(lines_[line].name, w) < 0;
                                   });
        if (it == sec->keys.end() || !equal_nocase<Ch>(lines_[*it].name, want)) return std::nullopt;
        return *it;
    }

    std::optional<Str<Ch>> find(View<Ch> section, View<Ch> key) const {
        if (auto i = find_key(section, key)) return value_of(lines_[*i]);
        return std::nullopt;
    }

    std::vector<Str<Ch>> section_names() const {
        std::vector<Str<Ch>> out;
        out.reserve(sections_.size());
        for (const auto& sec : sections_) out.push_back(lines_[sec.ranges.front().first].name);
        return out;
    }

    std::vector<std::pair<Str<Ch>, Str<Ch>>> entries(View<Ch> section) const {
        std::vector<std::pair<Str<Ch>, Str<Ch>>> out;
        const Section* sec = section_of(section);
        if (!sec) return out;
        // The first line of each key (the first of its run in the order), then file order.
        std::vector<std::size_t> first;
        for (std::size_t i = 0; i < sec->keys.size(); ++i)
            if (i == 0 || !equal_nocase<Ch>(lines_[sec->keys[i - 1]].name, lines_[sec->keys[i]].name))
                first.push_back(sec->keys[i]);
        std::sort(first.begin(), first.end());
        out.reserve(first.size());
        for (std::size_t i : first) out.emplace_back(lines_[i].name, value_of(lines_[i]));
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
            // stay; the old value goes. The line stays a key line of the same name, so the
            // index holds.
            Line<Ch>& l = lines_[*i];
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
        if (const Section* sec = section_of(section)) {
            // After the last key line of the section's first occurrence (or its header), so
            // blank lines and comments before the next section stay where they are.
            auto [h, e] = sec->ranges.front();
            std::size_t at = h + 1;
            for (std::size_t i = h + 1; i < e; ++i)
                if (lines_[i].kind == Kind::key) at = i + 1;
            if (lines_[at - 1].eol.empty()) lines_[at - 1].eol = crlf;
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(kl));
            reindex();
            return Status::ok;
        }
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = crlf;
        Line<Ch> hl;
        hl.text = Ch('[') + Str<Ch>(section) + Ch(']');
        hl.eol = crlf;
        classify(hl);
        lines_.push_back(std::move(hl));
        lines_.push_back(std::move(kl));
        reindex();
        return Status::ok;
    }

    Status erase_key(View<Ch> section, View<Ch> key_in) {
        View<Ch> key = trim(key_in);
        const Section* sec = section_of(section);
        if (!sec) return Status::ok;
        // Every line of the key, in all occurrences of the section: one pass over the lines.
        std::vector<bool> drop(lines_.size(), false);
        bool any = false;
        for (auto [h, e] : sec->ranges)
            for (std::size_t i = h + 1; i < e; ++i)
                if (lines_[i].kind == Kind::key && equal_nocase<Ch>(lines_[i].name, key))
                    any = drop[i] = true;
        if (any) remove_lines(drop);
        return Status::ok;
    }

    Status erase_section(View<Ch> section) {
        const Section* sec = section_of(section);
        if (!sec) return Status::ok;
        std::vector<bool> drop(lines_.size(), false);
        for (auto [h, e] : sec->ranges)
            for (std::size_t i = h; i < e; ++i) drop[i] = true;
        remove_lines(drop);
        return Status::ok;
    }

private:
    struct Section {
        std::vector<Range> ranges;      // every occurrence, in file order (at least one)
        std::vector<std::size_t> keys;  // its key lines, ordered by key, then by line
    };

    std::vector<Line<Ch>> lines_;
    std::vector<Section> sections_;    // in the order of their first header
    std::vector<std::size_t> by_name_; // indices into sections_, ordered by section name

    View<Ch> section_name(std::size_t s) const { return lines_[sections_[s].ranges.front().first].name; }

    const Section* section_of(View<Ch> section) const {
        View<Ch> want = trim(section);
        auto it = std::lower_bound(by_name_.begin(), by_name_.end(), want,
                                   [&](std::size_t s, View<Ch> w) {
                                       return compare_nocase<Ch>(section_name(s), w) < 0;
                                   });
        if (it == by_name_.end() || !equal_nocase<Ch>(section_name(*it), want)) return nullptr;
        return &sections_[*it];
    }

    void remove_lines(const std::vector<bool>& drop) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (!drop[i]) {
                if (out != i) lines_[out] = std::move(lines_[i]);
                ++out;
            }
        lines_.resize(out);
        reindex();
    }

    // One pass over the lines, and a sort of the headers and of each section's keys.
    void reindex() {
        sections_.clear();
        by_name_.clear();
        std::vector<std::size_t> headers;  // header lines in file order
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].kind == Kind::section) headers.push_back(i);
        // Headers by name (stable: file order among equal names); each run of equal names is
        // one section, numbered in the order of its first header.
        std::vector<std::size_t> order(headers.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return compare_nocase<Ch>(lines_[headers[x]].name, lines_[headers[y]].name) < 0;
        });
        std::vector<std::size_t> runs;  // position in order where each run starts
        for (std::size_t i = 0; i < order.size(); ++i)
            if (i == 0 || !equal_nocase<Ch>(lines_[headers[order[i - 1]]].name,
                                            lines_[headers[order[i]]].name))
                runs.push_back(i);
        std::vector<std::size_t> by_first(runs.size());  // runs in the order of their first header
        for (std::size_t r = 0; r < runs.size(); ++r) by_first[r] = r;
        std::sort(by_first.begin(), by_first.end(),
                  [&](std::size_t x, std::size_t y) { return order[runs[x]] < order[runs[y]]; });
        std::vector<std::size_t> id_of_run(runs.size());
        for (std::size_t s = 0; s < by_first.size(); ++s) id_of_run[by_first[s]] = s;
        std::vector<std::size_t> id_of_header(headers.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            std::size_t end = r + 1 < runs.size() ? runs[r + 1] : order.size();
            for (std::size_t i = runs[r]; i < end; ++i) id_of_header[order[i]] = id_of_run[r];
            by_name_.push_back(id_of_run[r]);
        }
        sections_.resize(runs.size());
        for (std::size_t p = 0; p < headers.size(); ++p) {
            std::size_t h = headers[p];
            std::size_t e = p + 1 < headers.size() ? headers[p + 1] : lines_.size();
            Section& sec = sections_[id_of_header[p]];
            sec.ranges.emplace_back(h, e);
            for (std::size_t i = h + 1; i < e; ++i)
                if (lines_[i].kind == Kind::key) sec.keys.push_back(i);
        }
        // Stable: the lines of one key stay in file order, so the first is the top one.
        for (auto& sec : sections_)
            std::stable_sort(sec.keys.begin(), sec.keys.end(), [&](std::size_t x, std::size_t y) {
                return compare_nocase<Ch>(lines_[x].name, lines_[y].name) < 0;
            });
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
            return b.has_section(units<Ch>(s));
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

// Read, edit and write back under the file's lock: the file layer's read-then-rewrite rule
// (one that is there but cannot be read is never written over).
template <class F> Status edit_file(const File& file, F&& edit) {
    auto host = file.host();
    if (!host) return Status::write_failed;
    Status s = Status::ok;
    const plat::fs::Rewrite r = plat::fs::rewrite_host_file(
        *host, kMaxFileBytes, [&](const plat::fs::FileRead& cur) -> std::optional<std::string> {
            const bool was_read = cur.found == plat::fs::Found::read;
            Document doc = was_read ? Document::parse(cur.bytes) : Document();
            s = edit(doc);
            if (s != Status::ok) return std::nullopt;
            std::string out = doc.serialize();
            if (was_read && out == cur.bytes) return std::nullopt;  // nothing changed
            if (!was_read && out.empty()) {
                s = Status::missing;  // deleting from a missing file does not create it
                return std::nullopt;
            }
            return out;
        });
    switch (r) {
    case plat::fs::Rewrite::written: return Status::ok;
    case plat::fs::Rewrite::unchanged: return s;
    case plat::fs::Rewrite::unreadable: return Status::unreadable;
    case plat::fs::Rewrite::write_failed: break;
    }
    return Status::write_failed;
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
