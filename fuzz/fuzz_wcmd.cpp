// Fuzz target for the text window's private window commands ESC [ n W and its ruled lines
// CSI ... G, through the byte interpreter with the window's own hooks (install_crt_hooks):
// the real command handler and the real ruled-line drawing into the two line masks. The
// window's geometry is real: the commands run on an (offscreen) window of the window layer,
// so window moves, the resize (resize_window), the input-method positions (set_ime_pos) and
// the client rectangle are the layer's own computations. After the host data the caret
// blinks and the window gets a WM_SIZE, as the timer and the window system would, so the
// stored input-method offsets are applied again. Sends do nothing, and the print and
// transfer starts build the command line the real start would run and check that the host's
// text stays the items it must be (the start itself is recorded, not run).
// The first input byte picks the character size and the line mode; the rest is host data.
// fuzz-libs: qel_textwin
// fuzz-max-len: 16384 (several host blocks of window commands and ruled lines)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

// The window layer's coordinate space (its geometry is cut to it).
constexpr int32_t COORD_MIN = -32768, COORD_MAX = 32767;

// The layer's window operations (set_window_pos, get_client_rect, ime_switch, set_ime_pos)
// are WinOps's own, and so is the resize, with one cut: the window of the fuzzer stays at
// most kSideMax pixels a side (a window's picture is made anew at every size, and one of
// 8192 pixels a side costs a quarter of a second an input; the layer's own size cut is
// tested in the window layer's tests). The rest is recorded.
constexpr int32_t kSideMax = 1024;

struct RecordOps : WinOps {
    int starts = 0;
    void resize_window(Kvtw& k, int32_t w, int32_t h) override {
        WinOps::resize_window(k, std::min(w, kSideMax), std::min(h, kSideMax));
    }
    bool set_window_pos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) override {
        return WinOps::set_window_pos(h, after, x, y, std::min(cx, kSideMax), std::min(cy, kSideMax), flags);
    }
    LRESULT send(HWND, UINT, WPARAM, LPARAM) override { return 0; }
    bool show_window(HWND, int) override { return true; }
    bool show_window_async(HWND, int) override { return true; }
    bool set_foreground_window(HWND) override { return true; }
    bool bring_window_to_top(HWND) override { return true; }
    HWND set_focus(HWND) override { return 0; }
    bool set_window_text(HWND, std::string_view t) override {
        CHECK(t.find('\0') == std::string_view::npos);
        return true;
    }
    HWND set_parent(HWND, HWND) override { return 0; }
    int system_metrics(int i) override { return i == SM_CXSCREEN ? 1920 : i == SM_CYSCREEN ? 1080 : 0; }
    void sleep_ms(uint32_t) override {}
    uint32_t tick_count() override { return 5000; }
    void select_printer(Kvtw&, int) override {}
    // The print program's command line keeps the host's print text whole as exactly one
    // item after -p (a text the window refuses starts nothing); a preview ends with -prv.
    void print_start(Kvtw& k, int code, std::string_view text) override {
        ++starts;
        const std::string prog = print_program_path(k);
        const std::optional<std::string> whole = whole_text(text, PRINT_TEXT_MAX);
        CHECK(whole.has_value() == (text.size() <= PRINT_TEXT_MAX && text.find('\0') == std::string_view::npos));
        if (!whole) return;
        const auto items = plat::process::split_command_line(print_command_line(k, prog, code, *whole));
        const bool prv = code == WCMD_PREVIEW;
        CHECK(items.size() >= (prv ? 4u : 3u));
        CHECK(items.front() == prog);
        const std::size_t p = items.size() - (prv ? 3 : 2);
        CHECK(items[p] == "-p");
        CHECK(items[p + 1] == text);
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
// line masks are made once and lent to every input's window, and so is the window the
// commands move and size (put back to its start for every input).
struct Masks {
    plat::gdi::HDC colour = nullptr, black = nullptr;
    HWND window = 0;
};

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return def_window_proc(h, m, w, l); }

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
    WNDCLASS wc;
    wc.class_name = "fuzz_wcmd";
    wc.proc = plain_proc;
    if (!register_class(wc)) std::abort();
    m.window = create_window("fuzz_wcmd", "Z0007 :", WS_OVERLAPPEDWINDOW, 0, 0, 660, 440);
    if (!m.window) std::abort();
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
    k.st.hwnd = masks.window;
    // The resize tells the frame through the layer's own send: no frame window here.
    k.st.f_hwnd = 0;
    k.st.win_no = 7;
    auto ops = std::make_unique<RecordOps>();
    k.wnd.ops = std::move(ops);
    k.dc.sink = &draw;
    install_crt_hooks(k);
    set_line_mode(k, (data[0] & 4) ? 20 : 25);
    k.dc.hmemdc_ = masks.colour;
    k.dc.hmemdc_N = masks.black;
    set_window_pos(masks.window, HWND_TOP, 0, 0, 660, 440, SWP_NOZORDER);
    crt_block(k, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    check_cursor(k);
    // The caret blinks (five timer ticks turn it), the window is sized: the input-method
    // position follows the stored offsets of ESC [ 132 W.
    k.scr.caret_enabled = true;
    k.wnd.active = 1;
    for (int i = 0; i < 10; ++i) blink_caret(k);
    show_caret(k, true);
    RECT cr{};
    CHECK(get_client_rect(masks.window, &cr));
    wm_size(k, masks.window, SIZE_RESTORED,
            static_cast<LPARAM>((static_cast<uint32_t>(cr.bottom) << 16) | static_cast<uint32_t>(cr.right)));
    check_cursor(k);
    // The window stays in the layer's coordinate space whatever the host asked.
    RECT wr{};
    CHECK(get_window_rect(masks.window, &wr));
    for (int32_t v : {wr.left, wr.top, wr.right, wr.bottom}) CHECK(v >= COORD_MIN && v <= COORD_MAX);
    CHECK(cr.right >= 0 && cr.right <= COORD_MAX && cr.bottom >= 0 && cr.bottom <= COORD_MAX);
    CHECK(k.dc.pattern >= 0 && k.dc.pattern <= 7);
    CHECK(k.wnd.ops.get() != nullptr);
    // The masks are lent, not the window's own.
    CHECK(k.dc.hmemdc_ == masks.colour && k.dc.hmemdc_N == masks.black);
    k.dc.hmemdc_ = k.dc.hmemdc_N = nullptr;
    k.dc.sink = nullptr;
    return 0;
}
