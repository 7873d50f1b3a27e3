// Settings of the relay: deployment data and the words shared with the host, with built-in
// defaults, read from the suite's link settings file qel_link.ini (profile format) in the
// working folder (the suite folder). The CA bundle's integrity constants live in the same
// file, section [CaBundle] (common/core/ca_bundle.h).
//
//   [Relay]
//   DefaultTarget=ssl://kvhost.velmorac.example/guest   target when none is given
//   FormerDomain=velmorac.example.net                   a host ending in it ...
//   CurrentDomain=velmorac.example.com                  ... is rewritten to this one
//   UsageExample=ssl://kvhost.velmorac.example/guest    example in the usage text
//   [UdpHandshake]
//   Question=QEL-UDP-REQUEST                            the host's question line holds it
//   Answer=QEL-UDP-CLIENT EDITION                       followed by " %d \n" (edition)
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace relay {

struct Settings {
    std::string default_target = "ssl://kvhost.velmorac.example/guest";
    std::string former_domain = "velmorac.example.net";
    std::string current_domain = "velmorac.example.com";
    std::string usage_example = "ssl://kvhost.velmorac.example/guest";
    std::string udp_question = "QEL-UDP-REQUEST";
    std::string udp_answer = "QEL-UDP-CLIENT EDITION";
};

inline constexpr const char* kSettingsSection = "Relay";
inline constexpr const char* kUdpSection = "UdpHandshake";

// Built-in defaults overridden by the keys present in <folder>/qel_link.ini. An empty
// FormerDomain switches the rewrite off.
Settings load_settings(const std::filesystem::path& folder);
// Every key the relay reads, as (section, key).
std::vector<std::pair<std::string, std::string>> setting_names();

}  // namespace relay
