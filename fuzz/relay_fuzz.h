// Shared pieces of the relay's fuzz targets: the test host's key set (tools/udphost) and
// the ID its datagrams carry, which the relay expects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "relay/cipher.h"

namespace relay_fuzz {

[[noreturn]] inline void fault(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// One key set seals as the host and opens as the relay.
inline const relay::PacketCipher& cipher() {
    static const relay::PacketCipher c(
        relay::KeySet::from("hk1-abcd", "hk2-efgh", "hk3-ijkl", "hk4-mnop"));
    if (!c.ok()) fault("relay fuzz", "test keys refused (is the legacy provider there?)");
    return c;
}

inline constexpr std::string_view kId = "QH";

}  // namespace relay_fuzz
