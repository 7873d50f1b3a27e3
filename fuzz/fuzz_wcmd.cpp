// Fuzz target for the text window's private window commands ESC [ n W and its ruled lines
// CSI ... G, through the byte interpreter with the window's own hooks (install_crt_hooks):
// the real command handler and the real ruled-line drawing into the two line masks. The
// outside effects go to a recorder: window moves and sends do nothing, and the print and
// transfer starts build the command line the real start would run and check that the host's
// text stays the items it must be (the start itself is recorded, not run).
// The first input byte picks the character size and the line mode; the rest is host data.
// fuzz-libs: qel_textwin
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/gdi/gdi.h"
#include "plat/win/win.h"
#include "textwin/crt.h"
#include "textwin/kvtw.h"
#include "textwin/printstart.h"
#include "textwin/screen.h"
#include "textwin/wcmd.h"
#include "textwin/wndproc.h"
#include "textwin_fuzz.h"

using namespace kvtw;
using namespace plat::win;

namespace {

using namespace textwin_fuzz;

constexpr HWND kSelf = 1234, kFrame = 999;

struct RecordOps : WinOps {
    int starts = 0;
    LRESULT send(HWND, UINT, WPARAM, LPARAM) override { return 0; }
    bool show_window(HWND, int) override { return true; }
    bool show_window_async(HWND, int) override { return true; }
    bool set_window_pos(HWND, HWND, int, int, int, int, UINT) override { return true; }
    bool set_foreground_window(HWND) override { return true; }
    bool bring_window_to_top(HWND) override { return true; }
    HWND set_focus(HWND) override { return 0; }
    bool set_window_text(HWND, std::string_view t) override {
        CHECK(t.find('\0') == std::string_view::npos);
        return true;
    }
    HWND set_parent(HWND, HWND) override { return 0; }
    bool get_client_rect(HWND, RECT* r) override {
        *r = RECT{0, 0, 640, 400};
        return true;
    }
    int system_metrics(int i) override { return i == SM_CXSCREEN ? 1920 : i == SM_CYSCREEN ? 1080 : 0; }
    void sleep_ms(uint32_t) override {}
    uint32_t tick_count() override { return 5000; }
    void resize_window(Kvtw&, int32_t, int32_t) override {}
    void ime_switch(Kvtw&, int) override {}
    void set_ime_pos(Kvtw&, int32_t, int32_t) override {}
    void select_printer(Kvtw&, int) override {}
    // The print program's command line keeps the host's print text as exactly one item
    // after -p, bounded as the window keeps it; a preview ends with -prv.
    void print_start(Kvtw& k, int code, std::string_view text) override {
        ++starts;
        const std::string prog = print_program_path(k);
        const auto items = plat::process::split_command_line(print_command_line(k, prog, code, text));
        const bool prv = code == WCMD_PREVIEW;
        CHECK(items.size() >= (prv ? 4u : 3u));
        CHECK(items.front() == prog);
        const std::size_t p = items.size() - (prv ? 3 : 2);
        CHECK(items[p] == "-p");
        CHECK(items[p + 1] == bounded_text(text, PRINT_TEXT_MAX));
        if (prv) CHECK(items.back() == "-prv");
    }
    // The transfer program gets the program and the host name as its first two items,
    // whatever the host's transfer text holds.
    void transfer_start(Kvtw&, std::string_view text) override {
        ++starts;
        static const std::string prog = "C:\\qel\\kvt_readwrite.exe", host = "host A";
        const auto items = plat::process::split_command_line(transfer_command_line(prog, host, text));
        CHECK(items.size() >= 2 && items[0] == prog && items[1] == host);
    }
};

// Drawing needs the window layer's (offscreen) application once per process; the two ruled
// line masks are made once and lent to every input's window.
struct Masks {
    plat::gdi::HDC colour = nullptr, black = nullptr;
};

const Masks& init_once() {
    static Masks m;
    static bool done = false;
    if (done) return m;
    done = true;
    if (!fuzz_support::window_layer("wcmd")) std::abort();
    // The largest mask the window makes: 300 columns of 16 dots and 25 rows of 32-dot text.
    for (plat::gdi::HDC* dc : {&m.colour, &m.black}) {
        *dc = plat::gdi::create_compatible_dc(nullptr);
        plat::gdi::select_object(*dc, plat::gdi::create_compatible_bitmap(*dc, 4816, 1100));
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Masks& masks = init_once();
    // A fresh window object for every input, made again in the same memory (a large block
    // allocated anew would be new pages each time).
    static const std::unique_ptr<Kvtw> kp = std::make_unique<Kvtw>();
    std::destroy_at(kp.get());
    std::construct_at(kp.get());
    Kvtw& k = *kp;
    NoDraw draw;
    set_char_size(k, char_size(data[0]));
    k.st.base = "C:\\";
    k.st.hwnd = kSelf;
    k.st.f_hwnd = kFrame;
    k.st.win_no = 7;
    auto ops = std::make_unique<RecordOps>();
    k.wnd.ops = std::move(ops);
    k.dc.sink = &draw;
    install_crt_hooks(k);
    set_line_mode(k, (data[0] & 4) ? 20 : 25);
    k.dc.hmemdc_ = masks.colour;
    k.dc.hmemdc_N = masks.black;
    crt_block(k, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    check_cursor(k);
    CHECK(k.dc.pattern >= 0 && k.dc.pattern <= 7);
    CHECK(k.wnd.ops.get() != nullptr);
    // The masks are lent, not the window's own.
    CHECK(k.dc.hmemdc_ == masks.colour && k.dc.hmemdc_N == masks.black);
    k.dc.hmemdc_ = k.dc.hmemdc_N = nullptr;
    k.dc.sink = nullptr;
    return 0;
}
