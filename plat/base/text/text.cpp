// Text conversions and Shift-JIS helpers.
//
// CP932 is converted through two tables built once from the C library's "CP932" converter:
// a decode table (every single byte and every lead/trail pair to one UTF-16 unit) and an
// encode table (every UTF-16 unit to its CP932 code, chosen the way Windows chooses among
// duplicates). After that no converter state is involved, so invalid input and characters
// CP932 cannot hold are handled here, one character at a time.
#include "plat/base/text/text.h"
#include "plat/base/text/names.h"

#include <iconv.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace plat::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;  // undecodable UTF-8 / UTF-16
constexpr char16_t kCp932Default = 0x30FB;  // KATAKANA MIDDLE DOT: undecodable CP932

// The tables are built from the C library's converters. Without them every double-byte
// character would silently turn into a substitute, so a missing converter stops the
// program with a clear message instead.
[[noreturn]] void fail_tables(const char* charset) {
    std::fprintf(stderr, "plat::text: the C library cannot convert %s (gconv modules missing?)\n",
                 charset);
    std::abort();
}

iconv_t open_converter(const char* charset) {
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) fail_tables(charset);
    return cd;
}

// Decodes one multi-byte sequence with a fresh iconv state; 0 when it does not convert to
// exactly one BMP character.
char16_t iconv_one(iconv_t cd, const unsigned char* in, size_t len) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char inbuf[4];
    for (size_t i = 0; i < len; ++i) inbuf[i] = static_cast<char>(in[i]);
    unsigned char outbuf[8];
    char* ip = inbuf;
    size_t il = len;
    char* op = reinterpret_cast<char*>(outbuf);
    size_t ol = sizeof outbuf;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return 0;
    if (sizeof outbuf - ol != 2) return 0;  // nothing, or a surrogate pair
    char16_t u = static_cast<char16_t>(outbuf[0] | (outbuf[1] << 8));
    if (u >= 0xD800 && u <= 0xDFFF) return 0;
    return u;
}

struct Cp932Tables {
    // decode[b] for single bytes (b < 0x100), decode[(lead << 8) | trail] for pairs.
    // 0 marks an unassigned pair.
    std::array<char16_t, 0x10000> decode{};
    // encode[u] = CP932 code (a single byte is below 0x100); 0 = no CP932 form.
    std::array<uint16_t, 0x10000> encode{};
};

// The lead bytes in the order their pairs win when several CP932 codes decode to the same
// character: JIS X 0208 rows first, then the NEC special row 13, then the IBM extensions
// (0xFA-0xFC), then the NEC-selected copies of the IBM extensions (0xED-0xEE), then the
// user-defined rows. This is the choice Windows makes when it encodes (U+2252 -> 0x81E0,
// U+2160 -> 0x8754, U+2170 -> 0xFA40, U+FFE2 -> 0x81CA).
std::vector<unsigned> lead_priority() {
    std::vector<unsigned> v;
    for (unsigned l = 0x81; l <= 0x84; ++l) v.push_back(l);
    for (unsigned l = 0x88; l <= 0x9F; ++l) v.push_back(l);
    for (unsigned l = 0xE0; l <= 0xEA; ++l) v.push_back(l);
    v.push_back(0x87);
    for (unsigned l = 0xFA; l <= 0xFC; ++l) v.push_back(l);
    v.push_back(0xED);
    v.push_back(0xEE);
    for (unsigned l = 0xF0; l <= 0xF9; ++l) v.push_back(l);
    v.push_back(0x85);
    v.push_back(0x86);
    for (unsigned l = 0xEB; l <= 0xEC; ++l) v.push_back(l);
    v.push_back(0xEF);
    return v;
}

std::unique_ptr<Cp932Tables> build_cp932() {
    auto t = std::make_unique<Cp932Tables>();
    // Single bytes.
    for (unsigned b = 0; b < 0x80; ++b) t->decode[b] = static_cast<char16_t>(b);
    for (unsigned b = 0xA1; b <= 0xDF; ++b) t->decode[b] = static_cast<char16_t>(0xFF61 + (b - 0xA1));
    // The five bytes CP932 leaves unassigned decode to fixed characters so that every byte
    // survives a round trip, as on Windows.
    t->decode[0x80] = 0x0080;
    t->decode[0xA0] = 0xF8F0;
    t->decode[0xFD] = 0xF8F1;
    t->decode[0xFE] = 0xF8F2;
    t->decode[0xFF] = 0xF8F3;
    for (unsigned b = 0; b < 0x100; ++b) {
        if (is_lead_byte(static_cast<unsigned char>(b))) continue;
        t->encode[t->decode[b]] = static_cast<uint16_t>(b);
    }
    t->encode[0] = 0;  // U+0000 is handled by the callers (code 0 also means "none")

    iconv_t cd = open_converter("CP932");
    {
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (!is_lead_byte(static_cast<unsigned char>(lead))) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!is_trail_byte(static_cast<unsigned char>(trail))) continue;
                const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                               static_cast<unsigned char>(trail)};
                t->decode[(lead << 8) | trail] = iconv_one(cd, pair, 2);
            }
        }
        iconv_close(cd);
    }
    if (t->decode[0x82A0] != 0x3042 || t->decode[0x955C] != 0x8868 || t->decode[0x8740] != 0x2460)
        fail_tables("CP932");
    // User-defined rows: 0xF040-0xF9FC <-> U+E000-U+E757, filled in here whatever the C
    // library does with them.
    {
        char16_t u = 0xE000;
        for (unsigned lead = 0xF0; lead <= 0xF9; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (trail == 0x7F) continue;
                t->decode[(lead << 8) | trail] = u++;
            }
    }
    for (unsigned lead : lead_priority()) {
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const unsigned code = (lead << 8) | trail;
            const char16_t u = t->decode[code];
            if (u != 0 && t->encode[u] == 0 && u >= 0x80) t->encode[u] = static_cast<uint16_t>(code);
        }
    }
    // Characters whose JIS-standard Unicode form differs from the one CP932 uses. Text from
    // Unix tools and input methods carries these forms for the very same JIS character, so
    // they encode to that character rather than to '?'.
    struct Alias { char16_t from, to; };
    static constexpr Alias kAliases[] = {
        {0x301C, 0xFF5E},  // WAVE DASH -> FULLWIDTH TILDE (0x8160)
        {0x2016, 0x2225},  // DOUBLE VERTICAL LINE -> PARALLEL TO (0x8161)
        {0x2212, 0xFF0D},  // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS (0x817C)
        {0x00A2, 0xFFE0},  // CENT SIGN (0x8191)
        {0x00A3, 0xFFE1},  // POUND SIGN (0x8192)
        {0x00AC, 0xFFE2},  // NOT SIGN (0x81CA)
        {0x2014, 0x2015},  // EM DASH -> HORIZONTAL BAR (0x815C)
    };
    for (const Alias& a : kAliases)
        if (t->encode[a.from] == 0) t->encode[a.from] = t->encode[a.to];
    return t;
}

const Cp932Tables& cp932() {
    static const std::unique_ptr<Cp932Tables> tables = build_cp932();
    return *tables;
}

// ---- EUC-JP -----------------------------------------------------------------------------
// EUC-JP is read with the vendor variant that matches CP932 (the C library's "EUC-JP-MS"):
// JIS X 0208 pairs, NEC row 13, user-defined rows 85-94 (two-byte and SS3) and the IBM
// extensions reachable through SS3. Other SS3 (JIS X 0212) characters have no CP932 form.
struct EucTables {
    // two[(c1 - 0xA1) * 94 + (c2 - 0xA1)], three[...] for 0x8F c1 c2: CP932 code, 0 = none.
    std::array<uint16_t, 94 * 94> two{};
    std::array<uint16_t, 94 * 94> three{};
    // CP932 code -> EUC-JP bytes (up to 3), by CP932 code.
    std::array<uint32_t, 0x10000> from_cp932{};  // packed big-endian, 0 = none
};

std::unique_ptr<EucTables> build_euc() {
    auto e = std::make_unique<EucTables>();
    const Cp932Tables& t = cp932();
    iconv_t cd = open_converter("EUC-JP-MS");
    for (unsigned r = 0; r < 94; ++r) {
        for (unsigned c = 0; c < 94; ++c) {
            const unsigned char c1 = static_cast<unsigned char>(0xA1 + r);
            const unsigned char c2 = static_cast<unsigned char>(0xA1 + c);
            uint16_t code2 = 0, code3 = 0;
            if (r >= 84) {
                // User-defined rows 85-94 follow the CP932 user rows: two-byte form first,
                // then the SS3 form.
                const unsigned idx = (r - 84) * 94 + c;
                code2 = static_cast<uint16_t>(t.encode[0xE000 + idx]);
                code3 = static_cast<uint16_t>(t.encode[0xE000 + 940 + idx]);
            } else {
                const unsigned char two[2] = {c1, c2};
                const unsigned char three[3] = {0x8F, c1, c2};
                char16_t u = iconv_one(cd, two, 2);
                if (u) code2 = t.encode[u];
                u = iconv_one(cd, three, 3);
                if (u) code3 = t.encode[u];
            }
            e->two[r * 94 + c] = code2;
            e->three[r * 94 + c] = code3;
        }
    }
    iconv_close(cd);
    if (e->two[(0xA4 - 0xA1) * 94 + (0xA2 - 0xA1)] != 0x82A0) fail_tables("EUC-JP-MS");
    // Reverse: two-byte forms win over SS3 forms.
    for (unsigned i = 0; i < 94 * 94; ++i) {
        const unsigned c1 = 0xA1 + i / 94, c2 = 0xA1 + i % 94;
        if (e->three[i] && !e->from_cp932[e->three[i]])
            e->from_cp932[e->three[i]] = 0x8F0000u | (c1 << 8) | c2;
    }
    for (unsigned i = 0; i < 94 * 94; ++i) {
        const unsigned c1 = 0xA1 + i / 94, c2 = 0xA1 + i % 94;
        if (e->two[i]) {
            const uint32_t cur = e->from_cp932[e->two[i]];
            if (cur == 0 || cur > 0xFFFF) e->from_cp932[e->two[i]] = (c1 << 8) | c2;
        }
    }
    return e;
}

const EucTables& euc() {
    static const std::unique_ptr<EucTables> tables = build_euc();
    return *tables;
}

void put_cp932(std::string& out, uint16_t code) {
    if (code >= 0x100) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
}

// Reads one code point from UTF-8 at s[i]; advances i. Malformed input yields U+FFFD for the
// longest prefix that could have started a valid sequence (at least one byte).
char32_t next_utf8(std::string_view s, size_t& i) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no UTF-8 encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else { ++i; return kReplacement; }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) { i = j; return kReplacement; }
        const unsigned char b = static_cast<unsigned char>(s[j]);
        const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) { i = j; return kReplacement; }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes one BMP code unit (not a surrogate) to CP932, '?' when it has no form.
void encode_unit(std::string& out, char16_t u, const Cp932Tables& t) {
    if (u == 0) { out.push_back('\0'); return; }
    const uint16_t code = t.encode[u];
    if (code == 0) out.push_back('?');
    else put_cp932(out, code);
}

}  // namespace

// ---- conversions ------------------------------------------------------------------------

std::u16string cp932_to_utf16(std::string_view s) {
    const Cp932Tables& t = cp932();
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (!is_lead_byte(b)) {
            out.push_back(t.decode[b]);
            ++i;
            continue;
        }
        if (i + 1 < s.size() && is_trail_byte(static_cast<unsigned char>(s[i + 1]))) {
            const char16_t u = t.decode[(b << 8) | static_cast<unsigned char>(s[i + 1])];
            out.push_back(u ? u : kCp932Default);
            i += 2;
        } else {
            // A lead byte at the end or before a byte that cannot be a trail byte: the lead
            // byte alone becomes the default character, the next byte is read on its own.
            out.push_back(kCp932Default);
            ++i;
        }
    }
    return out;
}

std::string utf16_to_cp932(std::u16string_view s) {
    const Cp932Tables& t = cp932();
    std::string out;
    out.reserve(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
            out.push_back('?');
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out.push_back('?');
        } else {
            encode_unit(out, u, t);
        }
    }
    return out;
}

std::string utf8_to_cp932(std::string_view s) {
    const Cp932Tables& t = cp932();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = next_utf8(s, i);
        if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) out.push_back('?');
        else encode_unit(out, static_cast<char16_t>(cp), t);
    }
    return out;
}

std::string cp932_to_utf8(std::string_view s) { return utf16_to_utf8(cp932_to_utf16(s)); }

std::optional<std::string> cp932_to_utf8_exact(std::string_view s) {
    const Cp932Tables& t = cp932();
    std::string out;
    out.reserve(s.size() * 3 / 2);
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        unsigned code = b;
        if (is_lead_byte(b)) {
            if (i + 1 >= s.size() || !is_trail_byte(static_cast<unsigned char>(s[i + 1]))) return std::nullopt;
            code = (b << 8) | static_cast<unsigned char>(s[i + 1]);
        }
        const char16_t u = t.decode[code];
        // U+0000 is the one character whose code is 0 in both tables.
        if (code != 0 && (u == 0 || t.encode[u] != code)) return std::nullopt;
        put_utf8(out, u);
        i += code >= 0x100 ? 2 : 1;
    }
    return out;
}

std::optional<std::string> utf8_to_cp932_exact(std::string_view s) {
    const Cp932Tables& t = cp932();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = next_utf8(s, i);
        // U+FFFD (also what malformed input reads as) has no CP932 form.
        if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        const char16_t u = static_cast<char16_t>(cp);
        const uint16_t code = t.encode[u];
        if (u != 0 && (code == 0 || t.decode[code] != u)) return std::nullopt;
        put_cp932(out, code);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = next_utf8(s, i);
        if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put_utf8(out, kReplacement);  // unpaired surrogate
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

std::string eucjp_to_cp932(std::string_view s) {
    const EucTables& e = euc();
    std::string out;
    out.reserve(s.size());
    auto in_gr = [](unsigned char c) { return c >= 0xA1 && c <= 0xFE; };
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
        } else if (b == 0x8E) {
            // SS2: half-width katakana.
            if (i + 1 < s.size() && is_halfwidth_kana(static_cast<unsigned char>(s[i + 1]))) {
                out.push_back(s[i + 1]);
                i += 2;
            } else {
                out.push_back('?');
                ++i;
            }
        } else if (b == 0x8F) {
            // SS3: JIS X 0212 plane.
            if (i + 2 < s.size() && in_gr(static_cast<unsigned char>(s[i + 1])) &&
                in_gr(static_cast<unsigned char>(s[i + 2]))) {
                const unsigned idx = (static_cast<unsigned char>(s[i + 1]) - 0xA1) * 94 +
                                     (static_cast<unsigned char>(s[i + 2]) - 0xA1);
                if (e.three[idx]) put_cp932(out, e.three[idx]);
                else out.push_back('?');
                i += 3;
            } else {
                out.push_back('?');
                ++i;
            }
        } else if (in_gr(b) && i + 1 < s.size() && in_gr(static_cast<unsigned char>(s[i + 1]))) {
            const unsigned idx = (b - 0xA1) * 94 + (static_cast<unsigned char>(s[i + 1]) - 0xA1);
            if (e.two[idx]) put_cp932(out, e.two[idx]);
            else out.push_back('?');
            i += 2;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

std::string cp932_to_eucjp(std::string_view s) {
    const EucTables& e = euc();
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
        } else if (is_halfwidth_kana(b)) {
            out.push_back(static_cast<char>(0x8E));
            out.push_back(static_cast<char>(b));
            ++i;
        } else if (is_lead_byte(b) && i + 1 < s.size() &&
                   is_trail_byte(static_cast<unsigned char>(s[i + 1]))) {
            // Duplicate codes (NEC row 13 copies, NEC-selected IBM extensions) go through
            // the code the character encodes to.
            const Cp932Tables& t = cp932();
            const char16_t u = t.decode[(b << 8) | static_cast<unsigned char>(s[i + 1])];
            const uint16_t canonical = u ? t.encode[u] : 0;
            const uint32_t euc_code = canonical ? e.from_cp932[canonical] : 0;
            if (euc_code > 0xFFFF) out.push_back(static_cast<char>(euc_code >> 16));
            if (euc_code) {
                out.push_back(static_cast<char>((euc_code >> 8) & 0xFF));
                out.push_back(static_cast<char>(euc_code & 0xFF));
            } else {
                out.push_back('?');
            }
            i += 2;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

std::u16string decode_utf16le(std::string_view bytes) {
    size_t i = has_utf16le_bom(bytes) ? 2 : 0;
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    if (i < bytes.size()) out.push_back(kReplacement);  // odd trailing byte
    return out;
}

std::string encode_utf16le(std::u16string_view text, bool with_bom) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    if (with_bom) out.append("\xFF\xFE", 2);
    for (char16_t u : text) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

bool has_utf16le_bom(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xFE;
}

}  // namespace plat::text

namespace plat::text {

// ---- Shift-JIS aware byte walking -------------------------------------------------------

size_t char_length_at(std::string_view s, size_t offset) {
    if (offset >= s.size()) return 0;
    if (is_lead_byte(static_cast<unsigned char>(s[offset])) && offset + 1 < s.size() &&
        is_trail_byte(static_cast<unsigned char>(s[offset + 1])))
        return 2;
    return 1;
}

bool is_trail_at(std::string_view s, size_t offset) {
    if (offset >= s.size()) return false;
    size_t i = 0;
    while (i < offset) {
        const size_t len = char_length_at(s, i);
        if (len == 2 && i + 1 == offset) return true;
        i += len;
    }
    return false;
}

std::string_view truncate_cp932(std::string_view s, size_t max_bytes) {
    if (max_bytes >= s.size()) return s;
    size_t i = 0;
    while (i < max_bytes) {
        const size_t len = char_length_at(s, i);
        if (i + len > max_bytes) break;
        i += len;
    }
    return s.substr(0, i);
}

std::string_view substr_chars(std::string_view s, size_t first, size_t max_chars) {
    size_t start = 0;
    for (size_t n = 0; n < first && start < s.size(); ++n) start += char_length_at(s, start);
    size_t end = start;
    for (size_t n = 0; n < max_chars && end < s.size(); ++n) end += char_length_at(s, end);
    return s.substr(start, end - start);
}

size_t find_char_cp932(std::string_view s, char c, size_t from) {
    for (size_t i = from; i < s.size(); i += char_length_at(s, i))
        if (s[i] == c && char_length_at(s, i) == 1) return i;
    return std::string_view::npos;
}

size_t rfind_char_cp932(std::string_view s, char c) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < s.size(); i += char_length_at(s, i))
        if (s[i] == c && char_length_at(s, i) == 1) found = i;
    return found;
}

namespace {

template <typename Fold>
std::string fold_cp932(std::string_view s, Fold fold) {
    std::string out(s);
    for (size_t i = 0; i < out.size();) {
        const size_t len = char_length_at(out, i);
        if (len == 1) out[i] = fold(out[i]);
        i += len;
    }
    return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string upper_cp932(std::string_view s) { return fold_cp932(s, ascii_upper); }
std::string lower_cp932(std::string_view s) { return fold_cp932(s, ascii_lower); }

int compare_nocase_cp932(std::string_view a, std::string_view b) {
    size_t i = 0;
    while (i < a.size() && i < b.size()) {
        const size_t la = char_length_at(a, i), lb = char_length_at(b, i);
        for (size_t k = 0; k < la || k < lb; ++k) {
            // Past the shorter character, compare raw bytes: a one-byte character then
            // differs at the byte where the other's trail byte sits.
            unsigned char ca = i + k < a.size() ? static_cast<unsigned char>(a[i + k]) : 0;
            unsigned char cb = i + k < b.size() ? static_cast<unsigned char>(b[i + k]) : 0;
            if (la == 1 && k == 0) ca = static_cast<unsigned char>(ascii_lower(static_cast<char>(ca)));
            if (lb == 1 && k == 0) cb = static_cast<unsigned char>(ascii_lower(static_cast<char>(cb)));
            if (ca != cb) return ca < cb ? -1 : 1;
        }
        i += la > lb ? la : lb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---- width and kana mapping -------------------------------------------------------------

namespace {

// Half-width katakana U+FF61-U+FF9F and the full-width characters they stand for.
constexpr char16_t kHalfToFull[0x3F] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3,  // FF61-FF68
    0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC,  // FF69-FF70
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF,  // FF71-FF78
    0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF,  // FF79-FF80
    0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD,  // FF81-FF88
    0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF,  // FF89-FF90
    0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA,  // FF91-FF98
    0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,          // FF99-FF9F
};

// Legacy signs and their full-width forms U+FFE0-U+FFE6.
constexpr char16_t kSignsHalf[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};

// The voiced (dakuten) form of a katakana, 0 when it has none.
char16_t voiced(char16_t k) {
    if ((k >= 0x30AB && k <= 0x30C2 && (k - 0x30AB) % 2 == 0) ||  // カ..チ
        k == 0x30C4 || k == 0x30C6 || k == 0x30C8)                 // ツ テ ト
        return static_cast<char16_t>(k + 1);
    if (k >= 0x30CF && k <= 0x30DB && (k - 0x30CF) % 3 == 0) return static_cast<char16_t>(k + 1);
    if (k == 0x30A6) return 0x30F4;  // ヴ
    if (k == 0x30EF) return 0x30F7;  // ヷ
    if (k == 0x30F2) return 0x30FA;  // ヺ
    return 0;
}
// The semi-voiced (handakuten) form, 0 when it has none (only the ハ row has one).
char16_t semi_voiced(char16_t k) {
    if (k >= 0x30CF && k <= 0x30DB && (k - 0x30CF) % 3 == 0) return static_cast<char16_t>(k + 2);
    return 0;
}

struct NarrowTable {
    // Full-width character -> up to two half-width characters (second 0 when one).
    std::array<std::array<char16_t, 2>, 0x10000> map{};
};

const NarrowTable& narrow_table() {
    static const std::unique_ptr<NarrowTable> table = [] {
        auto t = std::make_unique<NarrowTable>();
        for (char16_t c = 0x21; c <= 0x7E; ++c) t->map[c + 0xFEE0] = {c, 0};
        t->map[0x3000] = {0x20, 0};
        for (size_t i = 0; i < std::size(kSignsHalf); ++i) t->map[0xFFE0 + i] = {kSignsHalf[i], 0};
        for (char16_t h = 0xFF61; h <= 0xFF9F; ++h) {
            const char16_t full = kHalfToFull[h - 0xFF61];
            t->map[full] = {h, 0};
            if (const char16_t v = voiced(full)) t->map[v] = {h, 0xFF9E};
            if (const char16_t p = semi_voiced(full)) t->map[p] = {h, 0xFF9F};
        }
        // The combining marks narrow to the same half-width marks as the spacing ones.
        t->map[0x3099] = {0xFF9E, 0};
        t->map[0x309A] = {0xFF9F, 0};
        return t;
    }();
    return *table;
}

std::u16string to_fullwidth(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0x21 && c <= 0x7E) {
            out.push_back(static_cast<char16_t>(c + 0xFEE0));
        } else if (c == 0x20) {
            out.push_back(0x3000);
        } else if (c >= 0xFF61 && c <= 0xFF9F) {
            const char16_t full = kHalfToFull[c - 0xFF61];
            const char16_t next = i + 1 < s.size() ? s[i + 1] : 0;
            char16_t composed = 0;
            if (next == 0xFF9E) composed = voiced(full);
            else if (next == 0xFF9F) composed = semi_voiced(full);
            if (composed) {
                out.push_back(composed);
                ++i;
            } else {
                out.push_back(full);
            }
        } else {
            bool done = false;
            for (size_t k = 0; k < std::size(kSignsHalf); ++k)
                if (c == kSignsHalf[k]) {
                    out.push_back(static_cast<char16_t>(0xFFE0 + k));
                    done = true;
                    break;
                }
            if (!done) out.push_back(c);
        }
    }
    return out;
}

std::u16string to_halfwidth(std::u16string_view s) {
    const NarrowTable& t = narrow_table();
    std::u16string out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        const auto& m = t.map[c];
        if (m[0] == 0) {
            out.push_back(c);
        } else {
            out.push_back(m[0]);
            if (m[1]) out.push_back(m[1]);
        }
    }
    return out;
}

void to_hiragana(std::u16string& s) {
    for (char16_t& c : s)
        if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE) c = static_cast<char16_t>(c - 0x60);
}

void to_katakana(std::u16string& s) {
    for (char16_t& c : s)
        if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) c = static_cast<char16_t>(c + 0x60);
}

}  // namespace

std::u16string lcmap_string(std::u16string_view text, uint32_t flags) {
    const bool hira = flags & LCMAP_HIRAGANA, kata = flags & LCMAP_KATAKANA;
    const bool half = flags & LCMAP_HALFWIDTH, full = flags & LCMAP_FULLWIDTH;
    if ((hira && kata) || (half && full) || !(hira || kata || half || full)) return {};
    std::u16string out = full ? to_fullwidth(text) : std::u16string(text);
    if (hira) to_hiragana(out);
    if (kata) to_katakana(out);
    if (half) out = to_halfwidth(out);
    return out;
}

std::string lcmap_string(std::string_view cp932, uint32_t flags) {
    return utf16_to_cp932(lcmap_string(cp932_to_utf16(cp932), flags));
}

}  // namespace plat::text
