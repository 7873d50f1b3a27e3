// Fuzz target for the frame's outside inputs besides the host link and its settings files,
// each through its real routine:
//   0  the external-character pattern files gaiji.pat / gaiji2.pat (read_gaiji_records)
//   1  a link key file "ango_NNNN" in a scratch drive tree (find_link_key), NNNN from the
//      next two bytes, and the check text the 'z' command derives from two numbers
//   2  the frame's command line (parse_options); boxes answer by default
//   3  the relay's report file as the frame reads it (its text and, when ready, its port)
// The first input byte picks the input; the rest is its bytes.
// fuzz-libs: qel_frame
// fuzz-max-len: 65536 (pattern files of many characters, a command line, a key file)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "frame/gaiji.h"
#include "frame/kvt.h"
#include "frame/link.h"
#include "frame/startup.h"
#include "fuzz_support.h"

using namespace kvt;

namespace {

std::filesystem::path key_folder_host;

void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    key_folder_host = fuzz_support::drive("frame", 'C') / "qel" / "kvnet";
    std::filesystem::create_directories(key_folder_host);
}

void gaiji_file(std::string_view bytes) {
    for (const GaijiRecord& r : read_gaiji_records(bytes)) {
        const int need = gaiji_pattern_bytes(r.size);
        CHECK(need > 0 && r.bits.size() == static_cast<std::size_t>(need));
        // A record read back from its own encoding is the same record.
        const std::string again = gaiji_record(r.jis, r.size, r.bits);
        const auto back = read_gaiji_records(again);
        CHECK(back.size() == 1 && back[0].jis == r.jis && back[0].size == r.size && back[0].bits == r.bits);
    }
}

void link_key(Kvt& k, const uint8_t* p, std::size_t n) {
    if (n < 2) return;
    const int number = 1000 + (p[0] | p[1] << 8) % 3000;
    std::filesystem::remove_all(key_folder_host);
    std::filesystem::create_directories(key_folder_host);
    char name[16];
    std::snprintf(name, sizeof name, "ango_%04d", number);
    std::ofstream(key_folder_host / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(p + 2), static_cast<std::streamsize>(n - 2));
    std::string path = "untouched";
    const int found = find_link_key(k, "C:\\qel\\kvnet", &path);
    CHECK(found == 0 || found == number);
    CHECK(found == 0 ? path == "untouched" : path == std::string("C:\\qel\\kvnet\\") + name);
    // A key that is taken carries its own number in its first two bytes.
    if (found) CHECK(n >= 4 && (p[2] | p[3] << 8) == number);
    if (n >= 10) {
        int32_t a = 0, b = 0;
        for (int i = 0; i < 4; ++i) a |= int32_t(p[2 + i]) << (8 * i), b |= int32_t(p[6 + i]) << (8 * i);
        CHECK(derive_check_text(a, b).size() == 10);
    }
}

void report(std::string_view raw) {
    const std::string text = relay_report_text(raw);
    CHECK(text.size() <= 78 && text.find('\0') == std::string::npos);
    const int port = relay_report_port(text);
    CHECK(port >= 0 && port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    init_once();
    const uint8_t* p = data + 1;
    const std::size_t n = size - 1;
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    switch (data[0] % 4) {
        case 0: gaiji_file(bytes); break;
        case 1: {
            auto k = std::make_unique<Kvt>();
            link_key(*k, p, n);
            break;
        }
        case 2: {
            auto k = std::make_unique<Kvt>();
            k->opt.SysDrv = "C:";
            (void)parse_options(*k, bytes);
            CHECK(k->opt.option_host.size() < 100);
            break;
        }
        case 3: report(bytes); break;
    }
    return 0;
}
