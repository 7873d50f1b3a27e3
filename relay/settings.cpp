/*
 * Reads the relay's settings from the profile file in a given folder. A fixed table ties each
 * (section, key) pair to a text member of Settings. load_settings starts from the defaults built
 * into Settings and hands every value the file holds, with its key, to st::store. setting_names
 * lists the pairs of the same table, so the keys read and the keys listed stay the same set.
 */
#include "relay/settings.h"

#include "common/core/ca_bundle.h"
#include "common/core/settings_table.h"
#include "plat/base/profile/profile.h"

namespace relay {

namespace {

namespace st = common::settings;
using Key = st::Key<Settings>;
// Every key in the table is of this text type.
constexpr auto T = st::Type::text;

// Every key of the relay's sections: a key present in the file replaces the built-in value
// whole (the profile reader's value as it stands).
const Key kKeys[] = {
    {.name = "DefaultTarget", .type = T, .text = &Settings::default_target, .section = kSettingsSection},
    {.name = "FormerDomain", .type = T, .text = &Settings::former_domain, .section = kSettingsSection},
    {.name = "CurrentDomain", .type = T, .text = &Settings::current_domain, .section = kSettingsSection},
    {.name = "UsageExample", .type = T, .text = &Settings::usage_example, .section = kSettingsSection},
    {.name = "Question", .type = T, .text = &Settings::udp_question, .section = kUdpSection},
    {.name = "Answer", .type = T, .text = &Settings::udp_answer, .section = kUdpSection},
};

}  // namespace

// The pairs come in table order, with the section first, e.g. ("Relay", "DefaultTarget").
std::vector<std::pair<std::string, std::string>> setting_names() {
    std::vector<std::pair<std::string, std::string>> names;
    for (const Key& key : kKeys) names.emplace_back(key.section, key.name);
    return names;
}

Settings load_settings(const std::filesystem::path& folder) {
    Settings s;
    plat::profile::Loaded loaded = plat::profile::load(plat::profile::File(
        folder / std::string(common::ca_bundle::kSettingsFileName)));
    // A file that does not load with status ok is not an error here: every default comes back
    // unchanged.
    if (loaded.status != plat::profile::Status::ok) return s;
    const plat::profile::Document& d = loaded.document;
    // Keys the file lacks keep their defaults; keys the file holds outside the table are never
    // looked at.
    for (const Key& key : kKeys)
        if (auto v = d.find(key.section, key.name)) st::store(key, s, s, *v);
    return s;
}

}  // namespace relay
