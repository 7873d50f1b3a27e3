// Fuzz target for the profile-file reader: arbitrary bytes parsed as a profile file (CP932,
// or UTF-16LE when they start with its byte-order mark). Checks that
//  - an unedited document gives back exactly the bytes it was read from;
//  - lookups, listings and integer reads never fail on any input;
//  - a key written in memory reads back as written, and the rewritten text parses to the
//    same value again; after edits every listing is what the edited text read afresh gives.
// fuzz-max-len: 1048576 (a profile file of 100,000 short keys)
#include "plat/base/profile/profile.h"

#include <cstdint>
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
    if (doc.encoding() == pf::Encoding::cp932) run<char>(doc);
    else run<char16_t>(doc);
    // A double-byte key through the CP932 face, on either encoding.
    pf::Document d2 = pf::Document::parse(bytes);
    if (d2.set_string("SETTING", "\x83\x41", "\x83\x5D") == pf::Status::ok) {
        check(d2.get_string("setting", "\x83\x41", "") == "\x83\x5D");
    }
    return 0;
}
