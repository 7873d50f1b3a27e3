// Text conversions and Shift-JIS helpers.
#include "plat/base/text/text.h"
#include "plat/base/text/names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace t = plat::text;

namespace {

// "95 5C 41" -> the bytes 0x95 0x5C 0x41. Expectations are written as bytes so that they do
// not depend on the converters under test.
std::string B(const char* hex) {
    std::string out;
    unsigned v = 0;
    int n = 0;
    for (const char* p = hex; *p; ++p) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) continue;
        v = v * 16 + static_cast<unsigned>(d);
        if (++n == 2) {
            out.push_back(static_cast<char>(v));
            v = 0;
            n = 0;
        }
    }
    return out;
}

std::string hex(std::string_view s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string hex16(std::u16string_view s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Every double-byte code whose lead byte lies up to `last_lead`: a lead byte and a trail byte.
std::vector<std::string> double_byte_codes(unsigned last_lead) {
    std::vector<std::string> codes;
    for (unsigned lead = 0x81; lead <= last_lead; ++lead) {
        if (!t::is_lead_byte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (t::is_trail_byte(static_cast<unsigned char>(trail)))
                codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    return codes;
}

}  // namespace

// ---- CP932 <-> Unicode ------------------------------------------------------------------

TEST(TextCp932, RoundTripTable) {
    struct Case { const char* utf8; const char* cp932; };
    const Case cases[] = {
        {"A\\~", "41 5C 7E"},            // backslash and tilde stay themselves
        {"表", "95 5C"},                  // 0x5C as trail byte
        {"ソ", "83 5C"},
        {"能", "94 5C"},
        {"あ漢", "82 A0 8A BF"},
        {"＼～∥－￠￡￢―", "81 5F 81 60 81 61 81 7C 81 91 81 92 81 CA 81 5C"},
        {"①⑳Ⅰ№㈱℡", "87 40 87 53 87 54 87 82 87 8A 87 84"},  // NEC row 13
        {"ⅰ纊髙﨑＂＇", "FA 40 FA 5C FB FC FA B1 FA 57 FA 56"},    // IBM extensions
        {"\xEE\x80\x80", "F0 40"},        // U+E000, first user-defined code
        {"\xEE\x82\xBC", "F1 40"},        // U+E0BC, 188 codes further
        {"\xEE\x9D\x97", "F9 FC"},        // U+E757, last user-defined code
        {"｡ｱｶﾞﾟ", "A1 B1 B6 DE DF"},     // half-width katakana
        {"\xC2\x80", "80"},               // the unassigned single bytes keep their values
        {"\xEF\xA3\xB0\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3", "A0 FD FE FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string bytes = B(c.cp932);
        EXPECT_EQ(hex(t::utf8_to_cp932(c.utf8)), hex(bytes));
        EXPECT_EQ(t::cp932_to_utf8(bytes), c.utf8);
        EXPECT_EQ(t::cp932_to_utf16(bytes), t::utf8_to_utf16(c.utf8));
        EXPECT_EQ(hex(t::utf16_to_cp932(t::utf8_to_utf16(c.utf8))), hex(bytes));
    }
    EXPECT_EQ(t::sj("表示"), B("95 5C 8E A6"));
    EXPECT_EQ(t::utf8_to_cp932(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextCp932, DuplicateCodesEncodeToTheOneWindowsPicks) {
    struct Case { const char* in; const char* utf8; const char* out; };
    const Case cases[] = {
        {"87 90", "≒", "81 E0"},  // NEC row 13 copy of a JIS X 0208 sign -> JIS code
        {"87 9A", "∵", "81 E6"},
        {"FA 5B", "∵", "81 E6"},  // IBM copy -> JIS code
        {"EE F9", "￢", "81 CA"},
        {"FA 54", "￢", "81 CA"},
        {"FA 4A", "Ⅰ", "87 54"},  // IBM Roman numeral -> NEC row 13
        {"FA 58", "㈱", "87 8A"},
        {"EE EF", "ⅰ", "FA 40"},  // NEC-selected IBM extension -> IBM extension
        {"ED 40", "纊", "FA 5C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(t::cp932_to_utf8(B(c.in)), c.utf8);
        EXPECT_EQ(hex(t::utf8_to_cp932(c.utf8)), hex(B(c.out)));
    }
}

TEST(TextCp932, WholeCodeSpaceIsConsistent) {
    // Every assigned double-byte code decodes to one character that encodes back to a code
    // decoding to that same character. Exactly the duplicate codes (NEC row 13 copies of
    // JIS signs, the NEC-selected IBM extensions, the IBM copies of NEC row 13 signs) encode
    // to another code.
    int assigned = 0, moved = 0, user = 0;
    for (const std::string& code : double_byte_codes(0xFC)) {
        const std::u16string u = t::cp932_to_utf16(code);
        ASSERT_EQ(u.size(), 1u) << hex(code);
        if (u[0] == 0x30FB && code != B("81 45")) continue;  // unassigned
        ++assigned;
        if (u[0] >= 0xE000 && u[0] <= 0xF8FF) ++user;
        const std::string back = t::utf16_to_cp932(u);
        ASSERT_EQ(back.size(), 2u) << hex(code);
        EXPECT_EQ(t::cp932_to_utf16(back), u) << hex(code);
        if (back != code) {
            ++moved;
            const unsigned lead = static_cast<unsigned char>(code[0]);
            EXPECT_TRUE(lead == 0x87 || lead == 0xED || lead == 0xEE || lead == 0xFA)
                << hex(code) << " -> " << hex(back);
        }
    }
    EXPECT_EQ(user, 1880);     // 0xF040-0xF9FC
    EXPECT_EQ(moved, 398);     // the duplicate codes of CP932
}

TEST(TextCp932, OneQuestionMarkPerCharacterItCannotHold) {
    struct Case { const char* utf8; const char* cp932; };
    const Case cases[] = {
        {"A😀B", "41 3F 42"},                 // emoji (surrogate pair) -> one '?'
        {"𠮷野家", "3F 96 EC 89 C6"},          // non-BMP kanji
        {"x€y😀z", "78 3F 79 3F 7A"},
        {"é¥‾", "3F 3F 3F"},                  // no best-fit guesses
        {"😀😀", "3F 3F"},
        {"?", "3F"},
        {"\xC3", "3F"},                        // truncated sequence
        {"\xE3\x81", "3F"},
        {"\xE3\x81" "A", "3F 41"},
        {"\xFF" "A", "3F 41"},
        {"\xC0\xAF", "3F 3F"},                 // overlong
        {"\xED\xA0\x80", "3F 3F 3F"},          // UTF-8 encoded surrogate
        {"〜−‖¢£¬—", "81 60 81 7C 81 61 81 91 81 92 81 CA 81 5C"},  // JIS forms of CP932 signs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(hex(t::utf8_to_cp932(c.utf8)), hex(B(c.cp932)));
    }
    EXPECT_EQ(t::utf16_to_cp932(u"a\xD800" u"b"), "a?b");  // lone high surrogate
    EXPECT_EQ(t::utf16_to_cp932(u"\xDC00\xD800"), "??");   // reversed pair
    EXPECT_EQ(t::utf16_to_cp932(u"\xD83D\xDE00"), "?");
    EXPECT_EQ(t::utf16_to_cp932(u"\xD83D"), "?");
}

TEST(TextCp932, InvalidBytesDecodeLikeWindows) {
    struct Case { const char* cp932; const char16_t* utf16; };
    const Case cases[] = {
        {"81", u"\u30FB"},                        // lone lead byte at the end
        {"82 A0 82", u"\u3042\u30FB"},
        {"81 20", u"\u30FB "},                    // invalid trail: lead alone, trail kept
        {"41 81 0A 42", u"A\u30FB\nB"},
        {"81 7F", u"\u30FB\x7F"},
        {"85 40", u"\u30FB"},                     // unassigned pair: one character
        {"EB 9F 41", u"\u30FBA"},
        {"FC FC", u"\u30FB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp932);
        EXPECT_EQ(hex16(t::cp932_to_utf16(B(c.cp932))), hex16(c.utf16));
        EXPECT_EQ(t::cp932_to_utf8(B(c.cp932)), t::utf16_to_utf8(c.utf16));
    }
}

// ---- exact conversions (names of files) ---------------------------------------------------

TEST(TextCp932Exact, NamesConvertExactlyOrNotAtAll) {
    struct Case { const char* cp932; const char* utf8; };  // utf8 nullptr: refused
    const Case cases[] = {
        {"85 40", nullptr},                    // unassigned pairs
        {"85 41", nullptr},
        {"61 85 40 2E 74 78 74", nullptr},     // a<85 40>.txt
        {"63 83", nullptr},                    // lone lead byte at the end
        {"83 20 78", nullptr},                 // lead byte before a byte that is no trail byte
        {"83 7F", nullptr},
        {"EB 9F", nullptr},
        {"61 81 45 2E 74 78 74", "a・.txt"},   // the middle dot itself is a character
        {"83 7C", "ポ"}, {"95 5C", "表"}, {"83 5C", "ソ"},
        {"83 5B 83 5D 83 7E 83 40 83 7B", "ゼゾミァボ"},  // trail bytes [ ] ~ @ {
        {"F0 40", "\uE000"}, {"F9 FC", "\uE757"},          // user-defined rows
        {"87 40", "①"}, {"87 54", "Ⅰ"}, {"81 E0", "≒"},
        {"87 90", nullptr},                    // NEC row 13 copy of 81 E0
        {"FA 40", "ⅰ"}, {"FA 55", "￤"}, {"FA 5C", "纊"},
        {"FA 4A", nullptr},                    // IBM copy of 87 54
        {"ED 40", nullptr},                    // NEC-selected copy of FA 5C
        {"EE F9", nullptr},                    // NEC-selected copy of 81 CA
        {"B1 DD", "ｱﾝ"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp932);
        const auto got = t::cp932_to_utf8_exact(B(c.cp932));
        if (!c.utf8) {
            EXPECT_EQ(got, std::nullopt) << *got;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.utf8);
        EXPECT_EQ(t::utf8_to_cp932_exact(c.utf8), B(c.cp932));
    }
}

TEST(TextCp932Exact, WholeCodeSpaceAgreesWithARoundTrip) {
    // A pair converts exactly when the display conversions bring back its own bytes with no
    // substitute character on the way: no other pair.
    int exact = 0;
    for (const std::string& code : double_byte_codes(0xFC)) {
        const std::u16string u = t::cp932_to_utf16(code);
        const bool round = (u[0] != 0x30FB || code == B("81 45")) && t::utf16_to_cp932(u) == code;
        const auto got = t::cp932_to_utf8_exact(code);
        ASSERT_EQ(got.has_value(), round) << hex(code);
        if (!got) continue;
        ++exact;
        EXPECT_EQ(*got, t::utf16_to_utf8(u)) << hex(code);
        EXPECT_EQ(t::utf8_to_cp932_exact(*got), code) << hex(code);
    }
    EXPECT_GT(exact, 7000 + 1880);  // JIS X 0208, NEC row 13, IBM rows and the user rows
    // Every single byte that is no lead byte converts exactly, the five unassigned ones too.
    for (unsigned b = 0; b < 0x100; ++b) {
        if (t::is_lead_byte(static_cast<unsigned char>(b))) continue;
        const std::string one(1, static_cast<char>(b));
        const auto got = t::cp932_to_utf8_exact(one);
        ASSERT_TRUE(got.has_value()) << hex(one);
        EXPECT_EQ(t::utf8_to_cp932_exact(*got), one) << hex(one);
    }
}

TEST(TextCp932Exact, HostNamesThatCp932CannotSpellAreRefused) {
    const char* refused[] = {
        "b〜.txt",          // WAVE DASH: CP932 holds it only as U+FF5E (81 60)
        "−", "‖", "¢", "—",  // the other JIS forms of CP932 signs
        "café", "€", "😀", "\xFF" "a", "\xC3", "\xED\xA0\x80", "\uFFFD",
    };
    for (const char* r : refused) EXPECT_EQ(t::utf8_to_cp932_exact(r), std::nullopt) << r;
    EXPECT_EQ(t::utf8_to_cp932_exact("b～.txt"), B("62 81 60 2E 74 78 74"));
    EXPECT_EQ(t::utf8_to_cp932_exact(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextUtf, Utf8AndUtf16) {
    EXPECT_EQ(t::utf8_to_utf16("a😀あ"), u"a\xD83D\xDE00\x3042");
    EXPECT_EQ(t::utf16_to_utf8(u"a\xD83D\xDE00\x3042"), "a😀あ");
    EXPECT_EQ(t::utf16_to_utf8(u"\xD800x"), "\xEF\xBF\xBDx");  // unpaired -> U+FFFD
    EXPECT_EQ(t::utf8_to_utf16("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");  // > U+10FFFF
    EXPECT_EQ(t::utf8_to_utf16("\xF0\x9F\x98"), u"\xFFFD");
}

// ---- EUC-JP -----------------------------------------------------------------------------

TEST(TextUtf, Cp932AndUtf16BothDirections) {
    EXPECT_EQ(t::cp932_to_utf16(t::sj("売上ｶﾅ abc")), u"売上ｶﾅ abc");
    EXPECT_EQ(t::utf16_to_cp932(u"売上ｶﾅ abc"), t::sj("売上ｶﾅ abc"));
    EXPECT_EQ(t::cp932_to_utf16(""), u"");
    // A character CP932 cannot hold becomes one '?'.
    EXPECT_EQ(t::utf16_to_cp932(u"a\u00e9b"), "a?b");
    // ソ ends in 0x5C; it stays one character.
    EXPECT_EQ(t::cp932_to_utf16(t::sj("C:\\ソ\\")), u"C:\\ソ\\");
}

TEST(TextEucJp, ToCp932) {
    struct Case { const char* euc; const char* cp932; };
    const Case cases[] = {
        {"41 A4 A2", "41 82 A0"},            // JIS X 0208 pair
        {"B4 C1 BB FA", "8A BF 8E 9A"},      // 漢字
        {"A5 BD", "83 5C"},                  // ソ, 0x5C trail on the CP932 side
        {"A1 C1 A1 C0", "81 60 81 5F"},      // ～ ＼
        {"8E B1 8E DF", "B1 DF"},            // SS2 half-width katakana
        {"AD A1 AD EA", "87 40 87 8A"},      // NEC row 13
        {"F5 A1 FE FE", "F0 40 F4 FC"},      // user-defined rows 85-94
        {"8F F5 A1", "F5 40"},               // user-defined rows through SS3
        {"8F F3 F3", "FA 40"},               // IBM extension through SS3
        {"8F B0 A1 41", "3F 41"},            // JIS X 0212 kanji: no CP932 form
        {"8F A9 A1", "3F"},                  // JIS X 0212 letter (Æ) without CP932 form
        {"8F A2 B7", "81 60"},               // JIS X 0212 tilde, read as ～ like A1 C1
        {"8E 41", "3F 41"},                  // SS2 without a kana
        {"8E", "3F"},
        {"8F A1", "3F 3F"},                  // truncated SS3
        {"A4", "3F"},                        // lone first byte
        {"A4 41", "3F 41"},
        {"80 A0 FF", "3F 3F 3F"},
        {"A9 A1", "3F"},                     // unassigned row 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.euc);
        EXPECT_EQ(hex(t::eucjp_to_cp932(B(c.euc))), hex(B(c.cp932)));
    }
}

TEST(TextEucJp, FromCp932) {
    struct Case { const char* cp932; const char* euc; };
    const Case cases[] = {
        {"41 82 A0 5C", "41 A4 A2 5C"},
        {"83 5C 95 5C", "A5 BD C9 BD"},
        {"B1 DF", "8E B1 8E DF"},
        {"87 40", "AD A1"},
        {"F0 40 F4 FC", "F5 A1 FE FE"},
        {"F5 40", "8F F5 A1"},
        {"FA 40", "8F F3 F3"},
        {"ED 40", "8F D4 E3"},               // 纊, as its IBM extension twin
        {"87 90", "A2 E2"},                  // ≒ of NEC row 13, as the JIS X 0208 sign
        {"81", "3F"},                        // lone lead byte
        {"81 0A", "3F 0A"},
        {"85 40", "3F"},                     // unassigned pair
        {"80 A0", "3F 3F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp932);
        EXPECT_EQ(hex(t::cp932_to_eucjp(B(c.cp932))), hex(B(c.euc)));
    }
}

TEST(TextEucJp, EveryJisX0208CodeRoundTrips) {
    // All JIS X 0208 rows of CP932 (and half-width katakana) go to EUC-JP and back intact.
    int pairs = 0;
    for (const std::string& code : double_byte_codes(0xEA)) {
        const std::u16string u = t::cp932_to_utf16(code);
        if (u == u"\u30FB" && code != B("81 45")) continue;
        if (t::utf16_to_cp932(u) != code) continue;  // duplicate code
        const std::string euc = t::cp932_to_eucjp(code);
        ASSERT_EQ(euc.size(), 2u) << hex(code);
        EXPECT_EQ(t::eucjp_to_cp932(euc), code) << hex(code);
        ++pairs;
    }
    EXPECT_EQ(pairs, 6879 + 83 - 9);  // JIS X 0208 + NEC row 13 (less its 9 JIS copies)
    for (unsigned b = 0xA1; b <= 0xDF; ++b) {
        const std::string k(1, static_cast<char>(b));
        EXPECT_EQ(t::eucjp_to_cp932(t::cp932_to_eucjp(k)), k);
    }
}

// ---- UTF-16LE files ---------------------------------------------------------------------

TEST(TextUtf16le, BomHandling) {
    struct Case { const char* bytes; const char16_t* text; bool bom; };
    const Case cases[] = {
        {"FF FE 41 00 42 30", u"A\u3042", true},
        {"41 00 42 30", u"A\u3042", false},
        {"FF FE", u"", true},
        {"", u"", false},
        {"FF FE FF FE 41 00", u"\xFEFF" u"A", true},  // only the first BOM is dropped
        {"41 00 FF FE", u"A\xFEFF", false},          // a BOM inside the text stays
        {"FE FF 00 41", u"\xFFFE\x4100", false},      // big-endian bytes are not swapped
        {"3D D8 00 DE", u"\xD83D\xDE00", false},
        {"41 00 42", u"A\xFFFD", false},              // odd trailing byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string bytes = B(c.bytes);
        EXPECT_EQ(t::has_utf16le_bom(bytes), c.bom);
        EXPECT_EQ(hex16(t::decode_utf16le(bytes)), hex16(c.text));
    }
    EXPECT_EQ(hex(t::encode_utf16le(u"A\u3042", true)), "FF FE 41 00 42 30");
    EXPECT_EQ(hex(t::encode_utf16le(u"A\u3042", false)), "41 00 42 30");
    EXPECT_EQ(hex(t::encode_utf16le(u"", true)), "FF FE");
    EXPECT_EQ(hex(t::encode_utf16le(u"\xD83D\xDE00", false)), "3D D8 00 DE");
    const std::u16string text = u"表\\ソ\xD83D\xDE00";
    EXPECT_EQ(t::decode_utf16le(t::encode_utf16le(text, true)), text);
    EXPECT_EQ(t::decode_utf16le(t::encode_utf16le(text, false)), text);
}

// ---- width and kana mapping -------------------------------------------------------------

TEST(TextLcmap, Utf16Cases) {
    struct Case { const char* in; uint32_t flags; const char* out; };
    const uint32_t F = t::LCMAP_FULLWIDTH, H = t::LCMAP_HALFWIDTH;
    const uint32_t HI = t::LCMAP_HIRAGANA, KA = t::LCMAP_KATAKANA;
    const Case cases[] = {
        {"ｶﾞ", F, "ガ"},
        {"ガ", H, "ｶﾞ"},
        {"ﾊﾟﾋﾞｳﾞﾂﾞﾄﾞ", F, "パビヴヅド"},
        {"パビヴヅド", H, "ﾊﾟﾋﾞｳﾞﾂﾞﾄﾞ"},
        {"ｱﾞﾏﾟ", F, "ア゛マ゜"},            // no voiced form: marks stay separate
        {"ﾞｶ", F, "゛カ"},
        {"ｶ", F, "カ"},                       // a final kana without a mark
        {"ｧｯｰ｡｢｣､･ｦﾝ", F, "ァッー。「」、・ヲン"},
        {"ァッー。「」、・ヲン゛゜", H, "ｧｯｰ｡｢｣､･ｦﾝﾞﾟ"},
        {"A1 z~\\\"'", F, "Ａ１　ｚ～＼＂＇"},
        {"Ａ１　ｚ～＼＂＇", H, "A1 z~\\\"'"},
        {"¥¢", F, "￥￠"},
        {"￥￠", H, "¥¢"},
        {"あいう漢字ヰヱ", H, "あいう漢字ヰヱ"},   // no half-width forms
        {"漢字ｶﾅ😀", F, "漢字カナ😀"},
        {"カタカナヴヶヽ", HI, "かたかなゔゖゝ"},
        {"ひらがなゔゞ", KA, "ヒラガナヴヾ"},
        {"ｶﾞｷﾞ", HI | F, "がぎ"},
        {"がっこう", KA | H, "ｶﾞｯｺｳ"},
        {"がっこう", H, "がっこう"},
        {"ガッコウ", HI | H, "がっこう"},
        {"ABC", HI, "ABC"},
        {"ｶﾞ", HI | KA, ""},                  // contradictory flags fail
        {"ｶﾞ", F | H, ""},
        {"ｶﾞ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(t::utf16_to_utf8(t::lcmap_string(t::utf8_to_utf16(c.in), c.flags)), c.out);
    }
    EXPECT_EQ(t::LCMAP_HIRAGANA, 0x00100000u);
    EXPECT_EQ(t::LCMAP_KATAKANA, 0x00200000u);
    EXPECT_EQ(t::LCMAP_HALFWIDTH, 0x00400000u);
    EXPECT_EQ(t::LCMAP_FULLWIDTH, 0x00800000u);
}

TEST(TextLcmap, Cp932Overload) {
    struct Case { const char* in; uint32_t flags; const char* out; };
    const Case cases[] = {
        {"B6 DE", t::LCMAP_FULLWIDTH, "83 4B"},         // ｶﾞ -> ガ
        {"83 4B", t::LCMAP_HALFWIDTH, "B6 DE"},
        {"41 5C 7E 20", t::LCMAP_FULLWIDTH, "82 60 81 5F 81 60 81 40"},
        {"22 27", t::LCMAP_FULLWIDTH, "FA 57 FA 56"},  // ＂＇ exist only as IBM codes
        {"95 5C 83 5C", t::LCMAP_HALFWIDTH, "95 5C BF"},
        {"82 A0", t::LCMAP_KATAKANA | t::LCMAP_HALFWIDTH, "B1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(hex(t::lcmap_string(B(c.in), c.flags)), hex(B(c.out)));
    }
}

// ---- Shift-JIS walking ------------------------------------------------------------------

// The three lead-byte tests at every edge of their ranges, and the trail-byte test beside
// them: one row per byte value where any of them changes its answer.
TEST(TextSjis, LeadByteVariantsAtTheirEdges) {
    struct Row {
        unsigned char byte;
        bool lead, wide, form, trail;
    };
    const Row rows[] = {
        {0x00, false, false, false, false}, {0x3F, false, false, false, false},
        {0x40, false, false, false, true},  {0x7E, false, false, false, true},
        {0x7F, false, false, false, false}, {0x80, false, true, true, true},
        {0x81, true, true, true, true},     {0x9F, true, true, true, true},
        {0xA0, false, false, false, true},  {0xA1, false, false, false, true},
        {0xDF, false, false, false, true},  {0xE0, true, true, true, true},
        {0xEF, true, true, true, true},     {0xFC, true, true, true, true},
        {0xFD, false, true, true, false},   {0xFE, false, true, true, false},
        {0xFF, false, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.byte));
        EXPECT_EQ(t::is_lead_byte(r.byte), r.lead);
        EXPECT_EQ(t::is_wide_lead(r.byte), r.wide);
        EXPECT_EQ(t::is_form_lead(r.byte), r.form);
        EXPECT_EQ(t::is_trail_byte(r.byte), r.trail);
    }
    // Whole ranges: the common test lies inside the form window's, which lies inside the
    // wide one, and the three differ only at 0x80 and 0xFD..0xFF.
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const auto c = static_cast<unsigned char>(b);
        SCOPED_TRACE(b);
        if (t::is_lead_byte(c)) {
            EXPECT_TRUE(t::is_form_lead(c));
        }
        if (t::is_form_lead(c)) {
            EXPECT_TRUE(t::is_wide_lead(c));
        }
        const bool edge = b == 0x80 || b >= 0xFD;
        if (!edge) {
            EXPECT_EQ(t::is_lead_byte(c), t::is_wide_lead(c));
            EXPECT_EQ(t::is_form_lead(c), t::is_wide_lead(c));
        }
    }
}

TEST(TextSjis, CharLengthAndTrailTest) {
    const std::string s = B("95 5C 5C 41 82 82 82");  // 表 \ A (0x82 0x82) 0x82
    const size_t len[] = {2, 1, 1, 1, 2, 2, 1, 0, 0};
    const bool trail[] = {false, true, false, false, false, true, false, false, false};
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t::char_length_at(s, i), len[i]);
        EXPECT_EQ(t::is_trail_at(s, i), trail[i]);
    }
    // A lead byte before a byte that cannot be a trail byte is a character of its own.
    EXPECT_EQ(t::char_length_at(B("81 0A"), 0), 1u);
    EXPECT_FALSE(t::is_trail_at(B("81 0A"), 1));
    EXPECT_TRUE(t::is_trail_at(B("41 81 40"), 2));
}

TEST(TextSjis, Truncate) {
    struct Case { const char* in; size_t max; const char* out; };
    const Case cases[] = {
        {"82 A0 82 A2", 4, "82 A0 82 A2"},
        {"82 A0 82 A2", 3, "82 A0"},
        {"82 A0 82 A2", 1, ""},
        {"82 A0 82 A2", 0, ""},
        {"82 A0 82 A2", 99, "82 A0 82 A2"},
        {"41 82 A0", 2, "41"},
        {"95 5C 5C", 2, "95 5C"},
        {"95 5C 5C", 1, ""},
        {"41 81 0A", 2, "41 81"},  // a lead byte that is a character on its own
        {"B1 B2 B3", 2, "B1 B2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " max " + std::to_string(c.max));
        EXPECT_EQ(hex(t::truncate_cp932(B(c.in), c.max)), hex(B(c.out)));
    }
}

TEST(TextSjis, SubstrByCharacters) {
    struct Case { const char* in; size_t first, max; const char* out; };
    const Case cases[] = {
        {"83 41 30 30 34 32 2E 70", 1, 100, "30 30 34 32 2E 70"},  // ア0042.p from its second character
        {"95 5C 30 30", 1, 100, "30 30"},                          // 表00: never from the 5C byte
        {"50 30 30", 1, 100, "30 30"},
        {"50", 1, 100, ""},
        {"", 1, 100, ""},
        {"82 A0 82 A2 82 A4", 0, 2, "82 A0 82 A2"},
        {"82 A0 82 A2 82 A4", 1, 1, "82 A2"},
        {"41 81 0A 42", 1, 2, "81 0A"},  // a lead byte alone is one character
        {"41 42", 5, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " from " + std::to_string(c.first));
        EXPECT_EQ(hex(t::substr_chars(B(c.in), c.first, c.max)), hex(B(c.out)));
    }
}

TEST(TextSjis, FindSkipsTrailBytes) {
    const std::string path = B("43 3A 5C 95 5C 5C 83 5C 2E 74 78 74");  // C:\表\ソ.txt
    EXPECT_EQ(t::rfind_char_cp932(path, '\\'), 5u);
    EXPECT_EQ(t::find_char_cp932(path, '\\'), 2u);
    EXPECT_EQ(t::find_char_cp932(path, '\\', 3), 5u);
    EXPECT_EQ(t::find_char_cp932(path, '\\', 6), std::string_view::npos);
    EXPECT_EQ(t::find_char_cp932(path, '.'), 8u);
    EXPECT_EQ(t::rfind_char_cp932(B("95 5C 83 5C"), '\\'), std::string_view::npos);
    EXPECT_EQ(t::rfind_char_cp932(B("83 40 40"), '@'), 2u);  // 0x40 as trail, then alone
    EXPECT_EQ(t::find_char_cp932(B("83 40 40"), '@'), 2u);
    EXPECT_EQ(t::find_char_cp932(B("41 B1"), static_cast<char>(0xB1)), 1u);
    EXPECT_EQ(t::find_char_cp932("", 'a'), std::string_view::npos);
    EXPECT_EQ(t::find_char_cp932("abc", 'a', 10), std::string_view::npos);
}

TEST(TextSjis, CaseFoldingLeavesDoubleByteCharactersAlone) {
    struct Case { const char* in; const char* upper; const char* lower; };
    const Case cases[] = {
        {"61 62 7A 41 5A 30 5F", "41 42 5A 41 5A 30 5F", "61 62 7A 61 7A 30 5F"},
        {"83 61", "83 61", "83 61"},                    // 'a' as trail byte
        {"83 41 61", "83 41 41", "83 41 61"},            // 'A' as trail byte, then a letter
        {"8A 61 62", "8A 61 42", "8A 61 62"},
        {"82 60 82 81", "82 60 82 81", "82 60 82 81"},  // full-width Ａａ unchanged
        {"81 0A 61", "81 0A 41", "81 0A 61"},            // lead byte before a non-trail
        {"61 81", "41 81", "61 81"},                    // lone lead at the end
        {"B1 DF", "B1 DF", "B1 DF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(hex(t::upper_cp932(B(c.in))), hex(B(c.upper)));
        EXPECT_EQ(hex(t::lower_cp932(B(c.in))), hex(B(c.lower)));
    }
}

TEST(TextSjis, CompareNoCase) {
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"ssl:", "SSL:", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"abd", "ABC", 1},
        {"ab", "abc", -1},
        {"_", "A", -1},                          // letters fold to lower case
        {"\x82\x60", "\x82\x81", -1},            // Ａ / ａ: double-byte letters do not fold
        {"\x83\x61", "\x83\x41", 1},             // trail bytes 'a' / 'A' are not folded
        {"\x95\x5C" "A", "\x95\x5C" "a", 0},
        {"\x83\x61", "\x83\x0A", 1},           // ャ against a lead byte alone + LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int r = t::compare_nocase_cp932(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = t::compare_nocase_cp932(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
        EXPECT_EQ(t::equals_nocase_cp932(c.a, c.b), c.sign == 0);
    }
}
