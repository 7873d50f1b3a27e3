/*
 * Holds the non-template parts of the settings engine. It decides whether an item names a key
 * under a match rule, and builds the help text's section and item lines from a key's Help. A null
 * text in Help is taken as empty.
 */
#include "common/core/settings_table.h"

#include "common/core/text.h"

namespace common::settings {

bool names_key(std::string_view item, const char* name, Match rule) {
    const std::string_view n(name);
    switch (rule) {
    case Match::prefix: return starts_with(item, n);
    case Match::prefix_any_case:
        // The names are ASCII: strcmp2 decides within the name's bytes, which the item has.
        return item.size() >= n.size() && strcmp2(item.data(), name, static_cast<int>(n.size())) == 0;
    case Match::whole: return item == n;
    }
    return false;
}

std::string help_name(std::string_view name) {
    // Only one trailing "=" is dropped, so "debug=" is shown as "debug".
    if (!name.empty() && name.back() == '=') name.remove_suffix(1);
    return std::string(name);
}

std::string help_section(const Help& help, std::string_view more) {
    std::string t = "\n□";
    t += help.heading ? help.heading : "";
    t += "□オプション\n";
    t += help.text ? help.text : "";
    t += "\n    ex)";
    t += help.example ? help.example : "";
    t += "\n";
    std::string_view values = help.values ? help.values : "";
    while (!values.empty()) {
        const std::size_t end = values.find('\n');
        t += "    ";
        t += values.substr(0, end);
        t += "\n";
        // A values text without a final LF still gives its last line, and one ending in LF adds no
        // empty line: "a\nb" gives two indented lines.
        values.remove_prefix(end == std::string_view::npos ? values.size() : end + 1);
    }
    t += more;
    return t;
}

std::string help_item(std::string_view name, const Help& help) {
    return "    " + help_name(name) + " : " + (help.text ? help.text : "") + "\n";
}

}  // namespace common::settings
