// Fuzz target for the text window's graphics commands on real planes (offscreen drawing).
// The first input byte picks the character size; the rest is split at CR into commands,
// each sent as ESC ? G <command> CR through the byte interpreter after graphics mode is
// switched on. After every command the plane and screen state the window relies on is
// checked.
//
// Every input gets a fresh window object around the drawing objects of the window the
// last input of the same character size used: its brushes, font and ruled-line masks, and
// the planes its graphics-mode end kept as spares (the window's own reuse: a spare is
// cleared to the background like a new plane). So an input does not pay for making twelve
// large planes and two masks; its pens are dropped, the rest of the window starts anew.
// fuzz-libs: qel_textwin
// fuzz-max-len: 16384 (some hundred graphics commands)
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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
    // Plane numbers 0..13 can be shown; slot 13 is never made, its users test for that.
    CHECK(k.dc.cur_plane >= 0 && k.dc.cur_plane < PLANE_NUMBERS);
    CHECK(k.dc.plane_col >= 0);
}

// The drawing objects a window keeps from one input to the next (graphics mode already
// ended, so the planes are spares).
void carry_drawing(Tzdc& to, Tzdc& from) {
    to.br_bg = std::exchange(from.br_bg, nullptr);
    to.br_black = std::exchange(from.br_black, nullptr);
    to.br_white = std::exchange(from.br_white, nullptr);
    to.font = std::exchange(from.font, nullptr);
    to.hmemdc_ = std::exchange(from.hmemdc_, nullptr);
    to.hmemdc_N = std::exchange(from.hmemdc_N, nullptr);
    to.hbitmap_ = std::exchange(from.hbitmap_, nullptr);
    to.hbitmap_N = std::exchange(from.hbitmap_N, nullptr);
    to.old_ = std::exchange(from.old_, nullptr);
    to.old_N = std::exchange(from.old_N, nullptr);
    to.mask_w = from.mask_w;
    to.mask_h = from.mask_h;
    to.spare_planes = std::exchange(from.spare_planes, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!fuzz_support::window_layer("graph")) std::abort();
    const int cs = char_size(data[0]);
    static NoDraw draw;
    static GraphHooks hooks;
    static std::array<std::unique_ptr<Kvtw>, 4> windows;
    std::unique_ptr<Kvtw>& window = windows[data[0] & 3];
    if (!window) {
        window = std::make_unique<Kvtw>();
        Kvtw& k = *window;
        set_char_size(k, cs);
        k.st.wcolor[3] = plat::gdi::RGB(0, 200, 0);
        k.dc.font = plat::gdi::create_font(cs, cs / 2, 0, 0, 400, 0, 0, 0, plat::gdi::SHIFTJIS_CHARSET, 0, 0,
                                           0, plat::gdi::FIXED_PITCH, "");
        init_screen(k);
        k.dc.sink = &draw;
    } else {
        // The window object starts anew around the drawing objects it keeps; its pens go.
        // Brushes, font and masks exist, so the start-up keeps them (its mask sizing goes
        // to the sink, as every later one does).
        Kvtw& k = *window;
        get_pen(k, 0, 0, 0);
        Tzdc kept;
        carry_drawing(kept, k.dc);
        std::destroy_at(&k);
        std::construct_at(&k);
        carry_drawing(k.dc, kept);
        set_char_size(k, cs);
        k.st.wcolor[3] = plat::gdi::RGB(0, 200, 0);
        k.dc.sink = &draw;
        init_screen(k);
    }
    Kvtw& k = *window;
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
    if (k.dc.graphics) leave_graphics(k);
    return 0;
}
