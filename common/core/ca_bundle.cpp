/*
 * Seals text with a trailer and checks sealed text. checksum folds each printable byte into a
 * 32-bit sum that is rotated left one bit per byte. parse_trailer finds the first mark and reads
 * the stored hex checksum, the date word and a signed time behind it. check_text recomputes the
 * checksum over the text before the mark and turns the result into a verdict. seal appends such a
 * trailer to a body. load_constants supplies the seed and the rejected checksum from the suite's
 * settings file.
 */
#include "common/core/ca_bundle.h"

#include <cstdio>
#include <cstdlib>

#include "plat/base/profile/profile.h"

namespace common::ca_bundle {

namespace {

// Example: "  0x1F " reads as 31. A bare "0x" keeps its prefix because the prefix is stripped only
// when more follows, so the 'x' fails the digit test. Nine or more digits give nullopt rather than
// being truncated.
std::optional<uint32_t> parse_hex32(std::string value) {
    // Trim blanks and tabs; optional 0x; 1 to 8 hex digits, nothing behind.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.erase(value.begin());
    while (!value.empty() && blank(value.back())) value.pop_back();
    std::string_view v = value;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
    if (v.empty() || v.size() > 8) return std::nullopt;
    uint32_t out = 0;
    for (char c : v) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        out = (out << 4) | static_cast<uint32_t>(d);
    }
    return out;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Constants load_constants(const std::filesystem::path& suite_folder) {
    Constants c;
    plat::profile::Loaded loaded =
        plat::profile::load(plat::profile::File(suite_folder / std::string(kSettingsFileName)));
    // If the settings file fails to load, the default Constants are returned; a key that is
    // missing or does not parse keeps its default value.
    if (loaded.status != plat::profile::Status::ok) return c;
    if (auto v = loaded.document.find(kSettingsSection, kSeedKey)) {
        if (auto n = parse_hex32(*v)) c.seed = *n;
    }
    if (auto v = loaded.document.find(kSettingsSection, kRejectedKey)) {
        if (auto n = parse_hex32(*v)) c.rejected_checksum = *n;
    }
    return c;
}

uint32_t checksum(std::string_view bytes, uint32_t seed) {
    uint32_t sum = seed;
    for (unsigned char b : bytes) {
        // Bytes outside 33..127 are skipped, so blanks, line ends and control bytes leave the sum
        // unchanged. Example with seed 0 and "AB": 0x41, then (0x41 rotated to 0x82) ^ 0x42 =
        // 0xC0.
        if (b < 33 || b > 127) continue;
        sum = ((sum << 1) | (sum >> 31)) ^ b;
    }
    return sum;
}

std::optional<Trailer> parse_trailer(std::string_view text) {
    // Everything from the first NUL onward is ignored, as in check_text.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    const std::size_t mark = text.find(kTrailerMark);
    if (mark == std::string_view::npos) return std::nullopt;

    Trailer t;
    // The checksum covers exactly the bytes before the first mark.
    t.covered = mark;

    // Stored checksum: hexadecimal from 11 bytes after the start of the mark (the mark and
    // one separator), leading blanks skipped; a field without hex digits reads as 0.
    std::size_t p = mark + kTrailerMark.size() + 1;
    while (p < text.size() && text[p] == ' ') ++p;
    uint32_t stored = 0;
    int digits = 0;
    while (p < text.size() && is_hex_digit(text[p])) {
        // Like a C hex read into 32 bits: more than 8 digits keep the low ones.
        char c = text[p];
        // ORing with 0x20 folds 'A'..'F' onto 'a'..'f'.
        uint32_t d = (c <= '9') ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        stored = (stored << 4) | d;
        ++p;
        ++digits;
    }
    t.stored = digits > 0 ? stored : 0;

    // Time field: from the mark to the first blank and one past it (the checksum field),
    // over the checksum text, the blanks, the date word and the blanks.
    std::size_t q = mark;
    while (q < text.size() && text[q] != ' ') ++q;
    if (q < text.size()) ++q;
    // The offset points just past the first blank at or after the mark, which is where seal's "
    // %08X " field starts.
    t.checksum_offset = q;
    auto word_char = [&](std::size_t i) {
        return i < text.size() && text[i] != ' ' && text[i] != '\r' && text[i] != '\n' &&
               text[i] != '\t';
    };
    while (word_char(q)) ++q;
    while (q < text.size() && text[q] == ' ') ++q;
    const std::size_t date_start = q;
    while (word_char(q)) ++q;
    t.date = std::string(text.substr(date_start, q - date_start));
    while (q < text.size() && text[q] == ' ') ++q;
    t.time_offset = q;
    int64_t time = 0;
    bool neg = false;
    std::size_t r = q;
    if (r < text.size() && (text[r] == '-' || text[r] == '+')) {
        neg = text[r] == '-';
        ++r;
    }
    int tdigits = 0;
    // Reading stops after 18 digits, so the time cannot overflow int64_t; any further digits are
    // dropped.
    while (r < text.size() && text[r] >= '0' && text[r] <= '9' && tdigits < 18) {
        time = time * 10 + (text[r] - '0');
        ++r;
        ++tdigits;
    }
    t.time = tdigits > 0 ? (neg ? -time : time) : 0;
    return t;
}

Check check_text(std::string_view text, const Constants& constants, int64_t now) {
    Check c;
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    c.text_length = text.size();
    std::optional<Trailer> t = parse_trailer(text);
    if (!t) {
        c.verdict = Verdict::no_mark;
        c.time_offset = text.size();
        return c;
    }
    c.computed = checksum(text.substr(0, t->covered), constants.seed);
    c.stored = t->stored;
    c.time = t->time;
    c.time_offset = t->time_offset;
    // The mismatch test comes first, so rejected_edition is only reported for text whose checksum
    // is intact.
    if (c.computed != c.stored) {
        c.verdict = Verdict::checksum_mismatch;
        return c;
    }
    if (c.computed == constants.rejected_checksum) {
        c.verdict = Verdict::rejected_edition;
        return c;
    }
    c.verdict = Verdict::ok;
    // The age counts whole days in either direction. Example: a time 200000 s ahead of now gives
    // 2.
    const int64_t diff = t->time > now ? t->time - now : now - t->time;
    c.age_days = diff / 86400;
    return c;
}

std::string seal(std::string_view body, const Constants& constants, std::string_view date,
                 int64_t time, std::string_view domain, std::string_view line_end) {
    char head[64];
    // Only the body is summed. check_text reproduces this sum only when the body holds neither the
    // mark nor a NUL, because it stops at the first of either.
    std::snprintf(head, sizeof head, " %08X ", checksum(body, constants.seed));
    std::string out(body);
    out += kTrailerMark;
    out += head;
    out += date;
    out += ' ';
    out += std::to_string(time);
    out += ' ';
    out += domain;
    out += line_end;
    return out;
}

}  // namespace common::ca_bundle
