// Fuzz target for the text decoders and the Shift-JIS walking helpers. Every input is read
// as CP932, EUC-JP, UTF-8 and UTF-16LE; besides "no crash" the target checks the properties
// callers rely on and traps when one breaks.
// fuzz-max-len: 65536 (texts of many characters in every encoding)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat/base/text/text.h"
#include "fuzz_support.h"

namespace t = plat::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // CP932: one UTF-16 unit per character; re-encoding is stable after one pass.
    const std::u16string u = t::cp932_to_utf16(in);
    CHECK(u.size() <= in.size());
    const std::string once = t::utf16_to_cp932(u);
    CHECK(t::utf16_to_cp932(t::cp932_to_utf16(once)) == once);
    CHECK(t::utf8_to_cp932(t::cp932_to_utf8(in)) == once);

    // Walking: the character lengths tile the text, and the trail test agrees with them.
    size_t chars = 0;
    for (size_t i = 0; i < in.size(); ++chars) {
        const size_t len = t::char_length_at(in, i);
        CHECK(len == 1 || len == 2);
        CHECK(!t::is_trail_at(in, i));
        if (len == 2) CHECK(t::is_trail_at(in, i + 1));
        i += len;
    }
    CHECK(chars == u.size());
    const size_t cut = size % 17;
    const std::string_view head = t::truncate_cp932(in, cut);
    CHECK(head.size() <= cut && head == in.substr(0, head.size()));
    CHECK(head.size() == in.size() || head.size() + 1 >= cut);
    CHECK(head.size() == in.size() || !t::is_trail_at(in, head.size()));
    const size_t slash = t::rfind_char_cp932(in, '\\');
    if (slash != std::string_view::npos) {
        CHECK(in[slash] == '\\' && !t::is_trail_at(in, slash));
        CHECK(t::find_char_cp932(in, '\\', slash) == slash);
    }

    // Case folding keeps the length and never touches the second byte of a character.
    const std::string up = t::upper_cp932(in), low = t::lower_cp932(in);
    CHECK(up.size() == in.size() && low.size() == in.size());
    for (size_t i = 0; i < in.size(); ++i)
        if (t::is_trail_at(in, i)) CHECK(up[i] == in[i] && low[i] == in[i]);
    CHECK(t::equals_nocase_cp932(up, low));
    const int ab = t::compare_nocase_cp932(in, up), ba = t::compare_nocase_cp932(up, in);
    CHECK(ab == 0 && ba == 0);

    // EUC-JP both ways, width and kana mapping.
    const std::string sj = t::eucjp_to_cp932(in);
    CHECK(t::eucjp_to_cp932(t::cp932_to_eucjp(sj)).size() <= sj.size() * 2);
    t::lcmap_string(in, t::LCMAP_FULLWIDTH);
    t::lcmap_string(in, t::LCMAP_HALFWIDTH | t::LCMAP_KATAKANA);
    const std::u16string wide = t::lcmap_string(u, t::LCMAP_FULLWIDTH | t::LCMAP_HIRAGANA);
    CHECK(wide.size() <= u.size());
    CHECK(t::lcmap_string(u, t::LCMAP_HALFWIDTH).size() <= u.size() * 2);

    // UTF-8 and UTF-16LE.
    const std::u16string from8 = t::utf8_to_utf16(in);
    const std::string back8 = t::utf16_to_utf8(from8);
    CHECK(t::utf8_to_utf16(back8) == from8);
    const std::u16string le = t::decode_utf16le(in);
    if (size % 2 == 0 && !t::has_utf16le_bom(in)) CHECK(t::encode_utf16le(le, false) == in);
    t::utf16_to_cp932(le);
    return 0;
}
