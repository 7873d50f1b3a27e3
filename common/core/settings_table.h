// The settings-file engine: one typed key table per settings file. A key names its field
// (a whole number, a decimal number or a text of the file's object) or its own reader, the
// limits and the start value of the field, where the file's writer puts it, and its line
// of the help text. Each file keeps its own reading rule (how an item names a key, how
// lines are cut, what is trimmed); the engine gives the rules the files share: the key at
// an item, the typed store, the start values and the help text from the table.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/core/text.h"
#include "plat/base/text/text.h"

namespace common::settings {

using common::atol32;
using common::starts_with;

// How an item of a file names a key.
enum class Match {
    prefix,           // the item starts with the name, byte for byte; the rest is the value
    prefix_any_case,  // the same, ASCII letters in any case, double-byte characters whole
    whole,            // the item is the name (a key of a sectioned file)
};

// Whether the item names the key under the rule (names are ASCII).
bool names_key(std::string_view item, const char* name, Match rule);

// The line rule of the key=value files read through a fixed line buffer: the text is cut
// into lines at LF, a line longer than piece bytes is read in pieces of piece bytes (the
// rest is a line of its own), and a piece shorter than min_bytes is skipped. With
// line_end_counts the LF that ends a line counts towards min_bytes (the buffer keeps it).
struct LineRule {
    std::size_t piece;
    std::size_t min_bytes;
    bool line_end_counts;
};

// Calls fn(piece) for every piece of the text the rule keeps, in order.
template <class Fn>
void for_each_line(std::string_view text, const LineRule& rule, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const bool ended = end != std::string_view::npos;
        std::string_view raw = text.substr(pos, ended ? end - pos : std::string_view::npos);
        pos = ended ? end + 1 : text.size();
        while (true) {
            const std::string_view piece = raw.substr(0, rule.piece);
            raw.remove_prefix(piece.size());
            const std::size_t counted =
                piece.size() + (rule.line_end_counts && raw.empty() && ended ? 1 : 0);
            if (counted >= rule.min_bytes) fn(piece);
            if (raw.empty()) break;
        }
    }
}

enum class Type {
    integer,  // atol32, then the limits
    decimal,  // strtod of the value
    text,     // a text shown to the user: the value cut to `max` bytes (whole characters; 0: not cut)
    name,     // a file or folder name: the value whole when it fits in `max` bytes (0: any
              // length); a longer one is refused whole (a cut would name another file): the
              // field keeps what it held and the reader's refusal hook is told
    custom,   // the key's own reader only
};

// A number outside lo..hi becomes fallback.
struct Limits {
    int32_t lo = INT32_MIN;
    int32_t hi = INT32_MAX;
    int32_t fallback = 0;
};

// What a new file's writer puts into a key of a sectioned file.
enum class Write { none, current, zero, empty };

// The key's part of the help text. A key with a heading has a section of its own:
// "□heading□オプション", the text, "ex)" and the example, then the lines of `values`
// (separated by LF), each indented. A key without a heading is a line of the section
// before it: its name (without "=") and the text.
struct Help {
    const char* heading = nullptr;
    const char* text = nullptr;  // UTF-8
    const char* example = nullptr;
    const char* values = nullptr;
};

// One key of a file. Obj holds the fields, Ctx is what a reading goes through (the file's
// reading state; Obj itself for a plain file), Out what the file's writer writes into.
template <class Obj, class Ctx = Obj, class Out = Ctx>
struct Key {
    const char* name;  // as the file names it ("debug=" for key=value lines)
    Type type = Type::custom;
    int32_t Obj::*integer = nullptr;
    double Obj::*decimal = nullptr;
    std::string Obj::*text = nullptr;
    std::size_t max = 0;   // texts: bytes kept
    Limits limits{};       // integers
    const char* initial = nullptr;  // start value (UTF-8; numbers as decimal text); nullptr: the field's own
    // The key's own reader: takes the value instead of the typed store.
    void (*read)(Ctx&, std::string_view value) = nullptr;
    // A rule applied right after the typed store; false stops the reading.
    bool (*after)(Ctx&) = nullptr;
    // Sectioned files: the section, the value of a missing key (nullptr: the value held),
    // whether that value is relative to the base folder, and whether the key is read.
    const char* section = nullptr;
    const char* absent = nullptr;
    bool absent_from_base = false;
    bool readable = true;
    // The writer: the text written before the value (key=value files, in table order) or
    // the key's own writer; sectioned files: the key's place in a new file (0: never
    // written) and what is written there.
    const char* head = nullptr;
    void (*write)(Out&) = nullptr;
    int write_order = 0;
    Write write_as = Write::none;
    Help help{};
};

// The key the item names, or nullptr (the first in table order).
template <class K>
const K* find_key(std::span<const K> table, std::string_view item, Match rule) {
    for (const K& key : table)
        if (names_key(item, key.name, rule)) return &key;
    return nullptr;
}

// A number after the key's limits.
template <class K>
int32_t limited(const K& key, int32_t v) {
    return v < key.limits.lo || v > key.limits.hi ? key.limits.fallback : v;
}

// What a reader does with a name value its key refused (too long for the field): it
// writes the refusal where it reports its other refused values.
template <class Ctx>
using Refused = void (*)(Ctx&, const char* key_name, std::string_view value, std::size_t max);

// Reads the value into the key's field (or through its own reader), then its rule. False
// when the rule stops the reading. A refused name goes to `refused` (when given).
template <class Obj, class Ctx, class Out>
bool store(const Key<Obj, Ctx, Out>& key, Obj& obj, Ctx& ctx, std::string_view value,
           Refused<Ctx> refused = nullptr) {
    if (key.read) {
        key.read(ctx, value);
    } else {
        switch (key.type) {
        case Type::integer: obj.*key.integer = limited(key, atol32(value)); break;
        case Type::decimal: obj.*key.decimal = std::strtod(std::string(value).c_str(), nullptr); break;
        case Type::text:
            obj.*key.text = std::string(key.max ? plat::text::truncate_cp932(value, key.max) : value);
            break;
        case Type::name:
            if (key.max == 0 || value.size() <= key.max)
                obj.*key.text = std::string(value);
            else if (refused)
                refused(ctx, key.name, value, key.max);
            break;
        case Type::custom: break;
        }
    }
    return key.after ? key.after(ctx) : true;
}

// The start values of every key that names one.
template <class Obj, class Ctx, class Out>
void apply_initial(std::span<const Key<Obj, Ctx, Out>> table, Obj& obj) {
    for (const auto& key : table) {
        if (!key.initial) continue;
        if (key.integer) obj.*key.integer = static_cast<int32_t>(std::atol(key.initial));
        if (key.decimal) obj.*key.decimal = std::strtod(key.initial, nullptr);
        if (key.text) obj.*key.text = plat::text::sj(key.initial);
    }
}

// The key's name as the help text shows it: without the "=" of a key=value file.
std::string help_name(std::string_view name);

// The help text's section of a key with a heading (UTF-8), followed by `more` lines.
std::string help_section(const Help& help, std::string_view more = {});
// The line of a key without a heading (UTF-8, indented, with its line end).
std::string help_item(std::string_view name, const Help& help);

// The help text of a table (UTF-8): every key in table order.
template <class K>
std::string help_text(std::span<const K> table) {
    std::string t;
    for (const K& key : table)
        t += key.help.heading ? help_section(key.help) : help_item(key.name, key.help);
    return t;
}

}  // namespace common::settings
