// Fuzz target for the text window's graphics commands on real planes (offscreen drawing).
// The first input byte picks the character size; the rest is split at CR into commands,
// each sent as ESC ? G <command> CR through the byte interpreter after graphics mode is
// switched on. After every command the plane and screen state the window relies on is
// checked.
// fuzz-libs: qel_textwin
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "textwin/crt.h"
#include "textwin/graph.h"
#include "textwin/kvtw.h"
#include "textwin/screen.h"
#include "textwin_fuzz.h"

using namespace kvtw;

namespace {

using namespace textwin_fuzz;

struct GraphHooks : CrtHooks {
    void graph_cmd(Kvtw& k, std::string_view text) override { graph_command(k, text); }
};

void check(const Kvtw& k) {
    check_cursor(k);
    CHECK(k.dc.cur_plane >= 0 && k.dc.cur_plane < PLANE_SLOTS);
    CHECK(k.dc.plane_col >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!fuzz_support::window_layer("graph")) std::abort();
    const int cs = char_size(data[0]);
    auto kp = std::make_unique<Kvtw>();
    Kvtw& k = *kp;
    NoDraw draw;
    GraphHooks hooks;
    set_char_size(k, cs);
    k.st.wcolor[3] = plat::gdi::RGB(0, 200, 0);
    k.dc.font = plat::gdi::create_font(cs, cs / 2, 0, 0, 400, 0, 0, 0, plat::gdi::SHIFTJIS_CHARSET, 0, 0, 0,
                                       plat::gdi::FIXED_PITCH, "");
    init_screen(k);
    k.dc.sink = &draw;
    k.crt.hooks = &hooks;
    crt_block(k, "\x1b?GI\r");
    check(k);
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (!rest.empty()) {
        size_t cr = rest.find('\r');
        std::string_view cmd = rest.substr(0, cr);
        rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
        crt_block(k, "\x1b?G" + std::string(cmd) + "\r");
        check(k);
    }
    flush_text(k);
    k.dc.sink = nullptr;
    release_drawing(k);
    return 0;
}
