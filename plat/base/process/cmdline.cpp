// Command lines as Windows splits and joins them (CommandLineToArgvW's rules, CP932 or
// UTF-16 text): the pure text side of the process layer.
#include "plat/base/process/process.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plat/base/text/text.h"

namespace plat::process {

namespace {

// ---- command-line splitting ------------------------------------------------------------

// Length of the character at i: 2 for a CP932 lead byte followed by a trail byte.
template <class C>
std::size_t unit_len(std::basic_string_view<C> s, std::size_t i, bool cp932) {
    if constexpr (sizeof(C) == 1) {
        if (cp932 && i + 1 < s.size() && plat::text::is_lead_byte(static_cast<unsigned char>(s[i])) &&
            plat::text::is_trail_byte(static_cast<unsigned char>(s[i + 1])))
            return 2;
    }
    (void)cp932;
    return 1;
}

template <class C>
uint32_t code(C c) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
}

template <class C>
bool blank(C c) {
    return c == C(' ') || c == C('\t');
}

template <class C>
std::vector<std::basic_string<C>> split_impl(std::basic_string_view<C> s, bool cp932) {
    using S = std::basic_string<C>;
    std::vector<S> out;
    if (auto nul = s.find(C(0)); nul != std::basic_string_view<C>::npos) s = s.substr(0, nul);
    if (s.empty()) return out;
    const std::size_t n = s.size();
    std::size_t i = 0;

    // The program name: no backslash processing.
    S first;
    if (s[0] == C('"')) {
        i = 1;
        while (i < n && s[i] != C('"')) {
            std::size_t len = unit_len(s, i, cp932);
            first.append(s.substr(i, len));
            i += len;
        }
        if (i < n) ++i;  // the closing quote
    } else {
        while (i < n && code(s[i]) > 0x20) {
            std::size_t len = unit_len(s, i, cp932);
            first.append(s.substr(i, len));
            i += len;
        }
    }
    out.push_back(std::move(first));
    while (i < n && blank(s[i])) ++i;

    while (i < n) {
        S cur;
        bool quoted = false;
        while (i < n) {
            C c = s[i];
            if (blank(c) && !quoted) break;
            if (c == C('\\')) {
                std::size_t k = i;
                while (k < n && s[k] == C('\\')) ++k;
                std::size_t count = k - i;
                if (k < n && s[k] == C('"')) {
                    cur.append(count / 2, C('\\'));
                    if (count % 2) {
                        cur.push_back(C('"'));
                        i = k + 1;
                    } else {
                        i = k;  // the quote is a delimiter, handled next
                    }
                } else {
                    cur.append(count, C('\\'));
                    i = k;
                }
                continue;
            }
            if (c == C('"')) {
                if (quoted && i + 1 < n && s[i + 1] == C('"')) {
                    // Two quotes inside a quoted part: one literal quote, and the quoted part ends.
                    cur.push_back(C('"'));
                    i += 2;
                    quoted = false;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            std::size_t len = unit_len(s, i, cp932);
            cur.append(s.substr(i, len));
            i += len;
        }
        out.push_back(std::move(cur));
        while (i < n && blank(s[i])) ++i;
    }
    return out;
}

template <class C>
std::basic_string<C> strip_nul(std::basic_string_view<C> s) {
    std::basic_string<C> r;
    for (C c : s)
        if (c != C(0)) r.push_back(c);
    return r;
}

template <class C>
std::basic_string<C> quote_first(std::basic_string_view<C> raw) {
    using S = std::basic_string<C>;
    S s = strip_nul(raw);
    bool has_quote = s.find(C('"')) != S::npos;
    bool needs_quotes = s.empty() ||
                        std::any_of(s.begin(), s.end(), [](C c) { return code(c) <= 0x20; });
    if (has_quote && !needs_quotes && s[0] != C('"')) return s;  // a quote inside a bare name
    if (has_quote) s.erase(std::remove(s.begin(), s.end(), C('"')), s.end());
    if (s.empty() || std::any_of(s.begin(), s.end(), [](C c) { return code(c) <= 0x20; }))
        return S(1, C('"')) + s + S(1, C('"'));
    return s;
}

template <class C>
std::basic_string<C> quote_arg(std::basic_string_view<C> raw, bool cp932) {
    using S = std::basic_string<C>;
    using SV = std::basic_string_view<C>;
    S s = strip_nul(raw);
    bool needs = s.empty() || std::any_of(s.begin(), s.end(), [](C c) {
                     return c == C(' ') || c == C('\t') || c == C('"');
                 });
    if (!needs) return s;
    SV v(s);
    S out(1, C('"'));
    bool after_lone_lead = false;  // the last byte written is a CP932 lead byte without its trail
    std::size_t i = 0;
    while (i < v.size()) {
        C c = v[i];
        if (c == C('\\') || c == C('"')) {
            std::size_t k = i;
            while (k < v.size() && v[k] == C('\\')) ++k;
            std::size_t count = k - i;
            bool close_after = false;
            if (after_lone_lead) {
                // A backslash written right after a lone lead byte would pair with it when
                // split again; step out of the quoted part so a quote separates them.
                out.push_back(C('"'));
                close_after = true;
            }
            if (k < v.size() && v[k] == C('"')) {
                out.append(2 * count + 1, C('\\'));
                out.push_back(C('"'));
                i = k + 1;
            } else if (k == v.size() || close_after) {
                // Followed by the closing (or re-opening) quote: doubled so that quote stays
                // a delimiter.
                out.append(2 * count, C('\\'));
                i = k;
            } else {
                out.append(count, C('\\'));
                i = k;
            }
            if (close_after) out.push_back(C('"'));
            after_lone_lead = false;
            continue;
        }
        std::size_t len = unit_len(v, i, cp932);
        out.append(v.substr(i, len));
        after_lone_lead = false;
        if constexpr (sizeof(C) == 1) {
            after_lone_lead = cp932 && len == 1 && plat::text::is_lead_byte(static_cast<unsigned char>(c));
        }
        i += len;
    }
    out.push_back(C('"'));
    return out;
}

template <class C>
std::basic_string<C> join_impl(const std::vector<std::basic_string<C>>& items, bool cp932) {
    std::basic_string<C> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0) {
            out = quote_first(std::basic_string_view<C>(items[0]));
        } else {
            out.push_back(C(' '));
            out += quote_arg(std::basic_string_view<C>(items[i]), cp932);
        }
    }
    return out;
}

}  // namespace

// ---- command lines -------------------------------------------------------------------------

std::vector<std::string> split_command_line(std::string_view cp932) {
    return split_impl<char>(cp932, true);
}
std::vector<std::u16string> split_command_line(std::u16string_view text) {
    return split_impl<char16_t>(text, false);
}
std::string join_command_line(const std::vector<std::string>& items) { return join_impl(items, true); }
std::u16string join_command_line(const std::vector<std::u16string>& items) {
    return join_impl(items, false);
}
std::string quote_argument(std::string_view cp932) { return quote_arg<char>(cp932, true); }

}  // namespace plat::process
