// Fuzz target for the frame's two settings readers: arbitrary bytes as the settings file
// kvterm.txt (read_term_settings) or as the host chooser's result kvqelhost.txt
// (read_host_selection), in a private drive tree. Boxes take their default answers; the
// "exit" of the result file is caught instead of ending the process.
//
// The first input byte chooses: bit 0 the result file instead of the settings file. The rest
// is the file.
//
// Checks, for every input: the host table holds at most 40 entries from a settings file, no
// text value holds a byte the reader never stores (0xFF, line ends, tabs), and texts keep
// their bounds (host items 49 bytes, login texts 199, fonts 49).
// fuzz-libs: qel_frame
// fuzz-max-len: 65536 (settings files past their 40 host items and 200-entry tables)
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/kvt.h"
#include "frame/settings.h"
#include "plat/win/win.h"
#include "fuzz_support.h"

using namespace kvt;

namespace {

namespace fs = std::filesystem;

fs::path g_root;
int g_exit_code = -1;

bool set_up_once() {
    g_root = fuzz_support::scratch("settings");
    fs::create_directories(g_root / "drives" / "C" / "qel");
    if (!fuzz_support::window_layer("settings")) return false;
    host_selection_exit = [](int code) { g_exit_code = code; };
    return true;
}

// A text the reader stored: none of the bytes it never keeps.
void check_text(const std::string& s, size_t max) {
    CHECK(s.size() <= max);
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        CHECK(b != 0xFF && b != '\r' && b != '\n' && b != '\t' && b != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up_once();
    CHECK(ready);
    if (size == 0) return 0;
    const bool host_file = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const fs::path qel = g_root / "drives" / "C" / "qel";
    std::error_code ec;
    fs::remove(qel / "kvterm.txt", ec);
    fs::remove(qel / "kvqelhost.txt", ec);
    std::ofstream(qel / (host_file ? "kvqelhost.txt" : "kvterm.txt"), std::ios::binary) << bytes;

    auto k = std::make_unique<Kvt>();
    k->opt.SysDrv = "C:";
    k->opt.own_path = "C:\\qel\\kvt.exe";
    k->opt.edition = 110;
    g_exit_code = -1;
    if (host_file) {
        read_host_selection(*k);
        CHECK(g_exit_code == -1 || g_exit_code == 1);
    } else {
        CHECK(read_term_settings(*k) == 0);
        CHECK(host_count(*k) <= HOST_READ_MAX);
        for (const auto& t : k->set.login_msg) check_text(t, LOGIN_MSG_LEN);
        // Quoted blanks may stay in these values; every other rule holds.
        check_text(k->set.font1, FONT_LEN);
        check_text(k->set.font2, FONT_LEN);
        check_text(k->set.auto_start, AUTO_START_LEN);
        check_text(k->set.debug_title, 99);
    }
    for (int i = 0; i < host_count(*k); ++i) {
        // "host=" and the entry's text and parameter text: 49 bytes at most.
        CHECK(5 + k->set.host_name[i].size() + k->set.host_ango[i].size() <= 49);
        check_text(k->set.host_name[i], HOST_TEXT_LEN);
        check_text(k->set.host_ango[i], HOST_TEXT_LEN);
    }
    return 0;
}
