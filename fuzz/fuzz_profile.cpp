// Fuzz target for the profile-file reader: arbitrary bytes parsed as a profile file (CP932,
// or UTF-16LE when they start with its byte-order mark). Checks that
//  - an unedited document gives back exactly the bytes it was read from;
//  - lookups, listings and integer reads never fail on any input;
//  - on a CP932 file, lookups (names spelled in another case and with blanks around them,
//    names that are not there) and the list of sections give what an independent reading
//    of the same bytes gives: a walk over the lines as the format is written down, without
//    the reader's index (first key line of the name in any header of the section's name);
//  - a key written in memory reads back as written, and the rewritten text parses to the
//    same value again; after edits every listing is what the edited text read afresh gives.
// fuzz-max-len: 1048576 (a profile file of 100,000 short keys)
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pf = plat::profile;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// ---- the independent reading (CP932) -------------------------------------------------

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Equal names: the same characters, ASCII letters of one-byte characters in either case,
// double-byte characters byte for byte.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t la = plat::text::char_length_at(a, i), lb = plat::text::char_length_at(b, i);
        if (la != lb) return false;
        if (la == 1 ? lower(a[i]) != lower(b[i]) : a.substr(i, 2) != b.substr(i, 2)) return false;
        i += la;
    }
    return true;
}

// The name with the case of its one-byte ASCII letters turned.
std::string other_case(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t w = plat::text::char_length_at(out, i);
        char& c = out[i];
        if (w == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (w == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        i += w;
    }
    return out;
}

struct RefLine {
    bool header = false;  // else a key line
    std::string name;     // trimmed
    std::string value;    // key lines: trimmed, one pair of matching quotes dropped
};

// The header and key lines of the text, in file order.
std::vector<RefLine> ref_lines(std::string_view text) {
    std::vector<RefLine> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size() || line[i] == ';') continue;
        if (line[i] == '[') {
            std::size_t close = std::string_view::npos;
            for (std::size_t j = i + 1; j < line.size(); j += plat::text::char_length_at(line, j))
                if (line[j] == ']' && plat::text::char_length_at(line, j) == 1) close = j;
            if (close != std::string_view::npos) out.push_back({true, std::string(trimmed(line.substr(i + 1, close - i - 1))), {}});
            continue;
        }
        const std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(i, eq - i));
        if (key.empty()) continue;
        std::string_view v = trimmed(line.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        out.push_back({false, std::string(key), std::string(v)});
    }
    return out;
}

// The value of a key in a section: the first key line of that name under any header of the
// section's name (key lines before the first header belong to none).
std::optional<std::string> ref_find(const std::vector<RefLine>& lines, std::string_view section, std::string_view key) {
    section = trimmed(section);
    key = trimmed(key);
    if (key.empty()) return std::nullopt;
    bool in = false;
    for (const RefLine& l : lines) {
        if (l.header) in = same_name(l.name, section);
        else if (in && same_name(l.name, key)) return l.value;
    }
    return std::nullopt;
}

// Lookups of the document against the independent reading: the list of sections, and (in
// a file of at most 4096 header and key lines) for the first 64 key lines each key in its own section and in the first one, spelled as
// in the file, in the other case with blanks around, and with a character more.
void check_against_reference(const pf::Document& doc, std::string_view bytes) {
    const std::vector<RefLine> lines = ref_lines(bytes);
    std::vector<std::string> sections;
    for (const RefLine& l : lines) {
        if (!l.header) continue;
        if (sections.size() > 1000) break;  // (the list is compared for files of at most 1000 sections)
        if (std::none_of(sections.begin(), sections.end(), [&](const std::string& s) { return same_name(s, l.name); }))
            sections.push_back(l.name);
    }
    if (sections.size() <= 1000) check(doc.section_names() == sections);
    if (lines.size() > 4096) return;  // (each lookup below walks every line)
    const std::string none = "\x01";
    auto same = [&](std::string_view s, std::string_view k) {
        check(doc.get_string(std::string(s), std::string(k), none) == ref_find(lines, s, k).value_or(none));
    };
    std::string section;
    int looked = 0;
    for (const RefLine& l : lines) {
        if (l.header) {
            section = l.name;
            continue;
        }
        if (section.empty() && sections.empty()) continue;
        if (++looked > 64) break;
        for (const std::string& s : {section, sections.empty() ? section : sections.front()}) {
            same(s, l.name);
            same(" " + other_case(s) + "\t", "\t" + other_case(l.name) + " ");
            same(s, l.name + "x");
        }
    }
}

}  // namespace

// Runs the checks through the text face that matches the file, so no name is changed by a
// code page conversion on the way.
template <class Ch> void run(pf::Document& doc) {
    using S = std::basic_string<Ch>;
    auto t = [](const char* a) { return S(a, a + std::char_traits<char>::length(a)); };
    std::vector<S> sections;
    if constexpr (std::is_same_v<Ch, char>) sections = doc.section_names();
    else sections = doc.section_names_w();
    sections.push_back(t("SETTING"));
    sections.push_back(S());
    for (const auto& s : sections) {
        for (const auto& [k, v] : doc.entries(s)) {
            check(doc.get_string(s, k, t("\x01")) == v);
            (void)doc.get_int(s, k, 7);
            check(doc.get_string(s, k, S(), 3).size() <= 3);
        }
        (void)doc.get_string(s, t("$pmag"), t("d"));
        (void)doc.keys(s);
    }

    // Write one key in memory and read it back, from the document and from its bytes.
    const S& section = sections.front();
    S key = t("k\x41");
    S value = t("v \x5D\"x");
    if (doc.set_string(section, key, value) != pf::Status::ok) return;
    check(doc.get_string(section, key, t("\x01")) == value);
    pf::Document again = pf::Document::parse(doc.serialize());
    check(again.encoding() == doc.encoding());
    check(again.get_string(section, key, t("\x01")) == value);
    check(again.entries(section) == doc.entries(section));
    check(doc.delete_key(section, key) == pf::Status::ok);
    check(doc.get_string(section, key, t("\x01")) == t("\x01"));
    check(doc.delete_section(section) == pf::Status::ok);
    check(!doc.has_section(section));
    // The edited document reads as its own text read afresh.
    pf::Document fresh = pf::Document::parse(doc.serialize());
    for (const auto& s : sections) check(fresh.entries(s) == doc.entries(s));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pf::Document doc = pf::Document::parse(bytes);
    check(doc.serialize() == bytes);
    if (doc.encoding() == pf::Encoding::cp932) {
        check_against_reference(doc, bytes);
        run<char>(doc);
    } else {
        run<char16_t>(doc);
    }
    // A double-byte key through the CP932 face, on either encoding.
    pf::Document d2 = pf::Document::parse(bytes);
    if (d2.set_string("SETTING", "\x83\x41", "\x83\x5D") == pf::Status::ok) {
        check(d2.get_string("setting", "\x83\x41", "") == "\x83\x5D");
    }
    return 0;
}
