#include "relay/settings.h"

#include "common/core/ca_bundle.h"
#include "plat/base/profile/profile.h"

namespace relay {

Settings load_settings(const std::filesystem::path& folder) {
    Settings s;
    plat::profile::Loaded loaded = plat::profile::load(plat::profile::File(
        folder / std::string(common::ca_bundle::kSettingsFileName)));
    if (loaded.status != plat::profile::Status::ok) return s;
    const plat::profile::Document& d = loaded.document;
    auto take = [&](const char* section, const char* key, std::string& out) {
        if (auto v = d.find(section, key)) out = *v;
    };
    take(kSettingsSection, "DefaultTarget", s.default_target);
    take(kSettingsSection, "FormerDomain", s.former_domain);
    take(kSettingsSection, "CurrentDomain", s.current_domain);
    take(kSettingsSection, "UsageExample", s.usage_example);
    take(kUdpSection, "Question", s.udp_question);
    take(kUdpSection, "Answer", s.udp_answer);
    return s;
}

}  // namespace relay
