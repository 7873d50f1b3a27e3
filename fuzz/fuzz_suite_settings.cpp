// Fuzz target for the settings files of the text window, the form window and the relay
// (the frame's own readers have a target of their own), each through its real
// reader:
//   0  the text window's kvtwterm.txt (kvtw parse_kvtw_settings)
//   1  the form window's kvgp2term.txt (kvgp2 parse_term_settings)
//   2  the relay's qel_link.ini (relay load_settings, from a scratch folder)
// The first input byte picks the file; the rest is its text. Besides "no crash" the target
// checks that every text value stays within its line and that reading is stable: the same text
// read twice gives the same settings.
// fuzz-libs: qel_textwin qel_forms qel_relay
// fuzz-max-len: 65536 (settings files of many lines and long values)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "relay/settings.h"
#include "textwin/settings.h"
#include "fuzz_support.h"

namespace {

// A value stays within its line: the readers split lines at LF and drop the CR before it;
// a lone CR inside a line is part of the value, as the file holds it. A NUL ends a value.
bool within_line(std::string_view s) {
    return s.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

void kvtw_file(std::string_view text) {
    kvtw::KvtwSettings a, b;
    kvtw::parse_kvtw_settings(a, text);
    kvtw::parse_kvtw_settings(b, text);
    CHECK(within_line(a.debug_title));
    CHECK(a.debug == b.debug && a.esc104_wait == b.esc104_wait && a.new_debug == b.new_debug &&
          a.debug_title == b.debug_title && a.kvt_readwrite == b.kvt_readwrite);
}

void kvgp2_file(std::string_view text) {
    // The window objects are large (their element tables): two are kept, and the parts the
    // reader writes are set back to their start values for every input.
    static auto a = std::make_unique<kvgp2::Kvgp2>();
    static auto b = std::make_unique<kvgp2::Kvgp2>();
    for (kvgp2::Kvgp2* k : {a.get(), b.get()}) {
        k->set = kvgp2::Settings{};
        k->ef = kvgp2::EfileParams{};
    }
    kvgp2::parse_term_settings(*a, text);
    kvgp2::parse_term_settings(*b, text);
    const kvgp2::Settings& s = a->set;
    for (const std::string* v : {&s.etax_dll_path, &s.etax_bin_path, &s.eltax_bin_path, &s.ulex_exe_path,
                                 &s.etax_tmp_path, &s.etax_send_exe, &s.eltax_send_exe, &s.etax_sign_dll,
                                 &s.eltax_sign_dll, &s.debug_title})
        CHECK(within_line(*v));
    CHECK(s.debug == b->set.debug && s.etax_send_exe == b->set.etax_send_exe &&
          s.debug_title == b->set.debug_title && s.logdebug == b->set.logdebug);
}

void relay_file(std::string_view text) {
    const auto& dir = fuzz_support::scratch("suite-settings");
    {
        std::ofstream out(dir / "qel_link.ini", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const relay::Settings a = relay::load_settings(dir);
    const relay::Settings b = relay::load_settings(dir);
    for (const std::string* v : {&a.default_target, &a.former_domain, &a.current_domain, &a.usage_example,
                                 &a.udp_question, &a.udp_answer})
        CHECK(v->find('\n') == std::string::npos);
    CHECK(a.default_target == b.default_target && a.udp_answer == b.udp_answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: kvtw_file(text); break;
        case 1: kvgp2_file(text); break;
        case 2: relay_file(text); break;
    }
    return 0;
}
