// Fuzz target for the programs' option parsers, each through its real routine:
//   0  the text window's command line (kvtw parse_command_line), the start-up record named
//      by -T read from a scratch drive tree
//   1  the form window's command line (kvgp2 parse_command_line)
//   2  the relay's arguments (NUL-separated) and its target text
//   3  the diagnostic tool's arguments (NUL-separated)
// The first input byte picks the parser; the rest is the command line. Boxes answer by
// default (offscreen, no script). Paths that name devices or system folders are not
// offered: a fuzzer must not read from them.
// fuzz-libs: qel_textwin qel_forms qel_relay qel_ssl_telnet_core
// fuzz-max-len: 65536 (a command line of 32767 characters and past it)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/kvgp2.h"
#include "forms/startup.h"
#include "relay/options.h"
#include "relay/settings.h"
#include "relay/telnet/telnet.h"
#include "textwin/kvtw.h"
#include "textwin/startup.h"
#include "fuzz_support.h"

namespace {

// A scratch drive tree with one readable start-up record (C:\rec.tmp, 456 bytes), made once.
void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    std::ofstream(fuzz_support::drive("options", 'C') / "rec.tmp", std::ios::binary) << std::string(456, '1');
}

std::vector<std::string> split_nul(std::string_view s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        std::size_t end = s.find('\0', at);
        if (end == std::string_view::npos) end = s.size();
        out.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool names_system_path(std::string_view s) {
    for (std::string_view bad : {"/dev", "/proc", "/sys", "/run", "..", "//"})
        if (s.find(bad) != std::string_view::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    init_once();
    const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (names_system_path(line)) return 0;
    switch (data[0] % 4) {
        case 0: {
            auto k = std::make_unique<kvtw::Kvtw>();
            if (kvtw::parse_command_line(*k, line) == kvtw::ParseResult::ok) {
                CHECK(k->st.win_no == k->st.full_wno % 100);
                CHECK(k->st.title.size() < 32);
            }
            CHECK(k->st.host.size() <= static_cast<std::size_t>(kvtw::HOST_NAME_MAX_TW));
            break;
        }
        case 1: {
            // The window object is large (its element table); one is kept and the parts the
            // command line reaches are set back to their start values.
            static auto k = std::make_unique<kvgp2::Kvgp2>();
            k->st = kvgp2::StartState{};
            k->set = kvgp2::Settings{};
            (void)kvgp2::parse_command_line(*k, line);
            break;
        }
        case 2: {
            const std::vector<std::string> args = split_nul(line);
            const relay::Options o = relay::parse_command_line(args);
            // The first argument that is not an option is the target (an empty one too).
            CHECK(!o.target_given || o.target.empty() || o.target[0] != '-');
            const relay::Settings settings;
            const relay::Target t = relay::parse_target(line.substr(0, line.find('\0')), settings);
            CHECK(t.omq_port >= 1 && t.omq_port <= 65535);
            CHECK(t.omq_host.find('/') == std::string::npos);
            break;
        }
        case 3: {
            std::vector<std::string> args = split_nul(line);
            args.insert(args.begin(), "qel_ssl_telnet");
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const telnet::Options o = telnet::parse_args(static_cast<int>(args.size()), argv.data());
            CHECK(o.url.empty() || o.url.rfind("https:", 0) == 0);
            CHECK(!o.usage_self || o.usage);
            break;
        }
    }
    return 0;
}
