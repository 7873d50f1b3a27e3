// Fuzz target for the form window's byte path with its form commands: host bytes through
// OnCopyData / gp_crt into the ESC [ interpreter and gp_esc_h, the element tables, the
// zoom merge and the input frame, without windows. The first input byte picks the set-up
// (input frame style, zoom steps, ratio); the rest arrives in blocks whose sizes the data
// chooses. A command that sends to the own window (F6, F24, WM_COMMAND) brings in more
// host data from inside the command, as a box's loop would. After every block the state
// the painters and the window procedure rely on is checked. Files go to a private drive
// tree (in memory when /dev/shm is there).
//
// The window geometry is the window layer's own: the main, drawing and input-frame windows
// are real (offscreen) windows, and window moves, repaint requests, client rectangles and
// input-method positions go to the layer. After the data the changed area is repainted on
// a small picture (64 x 48 pixels, the update area of a window that size) with the field
// and its caret, and the input-method position is set: what the host's numbers reach on
// the screen.
//
// One window object is kept and made anew in place after every input, so every input meets
// a fresh object: only the storage of its G, M and display tables is handed to the new
// object (emptied, as a fresh object has them), as the real window keeps its tables from
// form to form. The files the commands write stay in the drive tree.
// fuzz-libs: qel_forms
// fuzz-max-len: 262144 (a form past the element tables' 20,000 records (a dense ledger is 150 KB))
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "common/host_numbers.h"
#include "forms/bytepath.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/paint.h"
#include "forms/winops.h"
#include "forms/zoom.h"
#include "fuzz_support.h"
#include "plat/gdi/gdi.h"

namespace {

using namespace kvgp2;

constexpr HWND kFrame = 11;
// The real windows (made once): main, drawing and input frame.
HWND kMain = 0, kDraw = 0, kFrameWin = 0;
constexpr int kPaintW = 64, kPaintH = 48, kSideMax = 1024;

struct NestedOps : FormOps {
    Kvgp2* k = nullptr;
    WinFormOps* layer = nullptr;
    int depth = 0;
    // The windows of the fuzzer stay at most kSideMax pixels a side (a window's picture is
    // made anew at every size; the layer's own size cut is tested in its tests).
    bool set_window_pos(HWND h, HWND a, int x, int y, int cx, int cy, UINT f) override {
        return layer->set_window_pos(h, a, x, y, std::min(cx, kSideMax), std::min(cy, kSideMax), f);
    }
    bool get_client_rect(HWND h, RECT* r) override { return layer->get_client_rect(h, r); }
    void ime_set_pos(HWND h, int x, int y) override { layer->ime_set_pos(h, x, y); }
    void invalidate(HWND h, const RECT* r, bool erase) override { layer->invalidate(h, r, erase); }
    HWND focus() override { return kMain; }
    LRESULT send(HWND to, UINT msg, WPARAM w, LPARAM l) override {
        if (to == kDraw && (msg == plat::win::WM_VSCROLL || msg == plat::win::WM_HSCROLL)) {
            scroll_common(*k, false, 0, 0, msg == plat::win::WM_HSCROLL ? hscroll_increment(*k, w) : 0,
                          msg == plat::win::WM_VSCROLL ? vscroll_increment(*k, w) : 0);
            return 0;
        }
        if (to == kDraw && msg == plat::win::WM_USER + 1) {
            scroll_common(*k, true, 600, 400, 0, 0);
            return 0;
        }
        if (to == kMain && depth == 0) {
            ++depth;
            static const char nested[] = "\x1b?HGF1;5;5;50;50;2\r\x1b[105;2Wab\x1b?HQE0\r";
            OnCopyData(*k, common::CD_CRT_DATA, reinterpret_cast<const uint8_t*>(nested), sizeof nested - 1);
            --depth;
        }
        (void)l;
        return 0;
    }
    int text_height(std::string_view, int h, int, std::string_view) override { return h; }
};

plat::win::LRESULT plain_proc(HWND h, UINT m, plat::win::WPARAM w, plat::win::LPARAM l) {
    return plat::win::def_window_proc(h, m, w, l);
}

// The window layer (offscreen) with its scratch drive tree (in memory where there is a
// tmpfs: the commands write their files whole and sync them, which on a disk waits
// milliseconds for every file), the three windows and the picture the repaint draws on.
plat::gdi::HDC init_once() {
    static plat::gdi::HDC dc = nullptr;
    if (dc) return dc;
    if (!fuzz_support::window_layer("forms")) std::abort();
    std::filesystem::create_directories(fuzz_support::scratch("forms") / "drives" / "C" / "qel" / "kvinf");
    plat::win::WNDCLASS wc;
    wc.class_name = "fuzz_forms";
    wc.proc = plain_proc;
    if (!plat::win::register_class(wc)) std::abort();
    kMain = plat::win::create_window("fuzz_forms", "form", plat::win::WS_OVERLAPPEDWINDOW, 0, 0, 640, 480);
    kDraw = plat::win::create_window("fuzz_forms", "", plat::win::WS_OVERLAPPEDWINDOW, 0, 0, 600, 400);
    kFrameWin = plat::win::create_window("fuzz_forms", "", plat::win::WS_OVERLAPPEDWINDOW, 0, 0, 100, 20);
    if (!kMain || !kDraw || !kFrameWin) std::abort();
    dc = plat::gdi::create_compatible_dc(nullptr);
    plat::gdi::select_object(dc, plat::gdi::create_compatible_bitmap(dc, kPaintW, kPaintH));
    return dc;
}

// The checks are not instrumented for coverage: their comparisons would only feed the
// fuzzer the same constants for every input, after every block.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void check(const Kvgp2& k) {
    CHECK(k.bp.len >= 0 && k.bp.len <= SEQ_MAX);
    CHECK(k.ft.g.count >= 0 && k.ft.g.count <= TABLE_MAX);
    CHECK(k.ft.m.count >= 0 && k.ft.m.count <= TABLE_MAX);
    CHECK(k.ft.a_count >= 0 && k.ft.a_count <= 2 * TABLE_MAX);
    CHECK(k.ft.a[static_cast<std::size_t>(k.ft.a_count)].kind == K_FREE);
    CHECK(k.ft.image_count >= 0 && k.ft.image_count <= IMAGE_MAX);
    for (const ImageRecord& r : k.ft.images) CHECK(r.path.size() < 200);
    CHECK(k.in.held_text.size() < HELD_TEXT_SIZE);
    CHECK(k.ft.select.count >= 0 && k.ft.select.count <= SELECT_ITEMS);
    for (const std::string& s : k.ft.select.items) CHECK(s.size() < SELECT_ITEM_SIZE);
    for (const KeyText& e : k.bp.keys) CHECK(std::memchr(e.text, 0, KEY_TEXT_SIZE) != nullptr);
    for (const std::string* s : {&k.ft.SaveDir, &k.ft.SaveFile, &k.ft.ChoboDir, &k.ft.WindowSaveDir,
                                 &k.ft.StringSaveDir, &k.ft.ButtonSaveDir, &k.ft.ReadData[0], &k.ft.ReadData[1]})
        CHECK(s->size() < FOLDER_TEXT_SIZE);
    for (const auto& g : k.ft.pSubStr)
        for (const std::string& s : g) CHECK(s.size() < POPUP_TEXT_SIZE);
    CHECK(k.zm.divd != 0 && k.zm.muld != 0);
    CHECK(k.ef.riyoushaNo.size() < 50 && k.ef.etaxApiPassword.size() < 100 && k.ef.dairi_hantei.size() < 10);
    CHECK(k.ef.F6_MODE.size() <= 500 && k.ef.sendMODE.size() < 500);
    CHECK(k.rq.t210.size() < 500 && k.rq.src210.size() < 500 && k.rq.TempFName.size() < 1000);
    // Geometry stays in the host coordinate range (common/host_numbers.h).
    auto in_range = [](int64_t v) { return v >= -common::HOST_COORD_MAX && v <= common::HOST_COORD_MAX; };
    for (const Table* t : {&k.ft.g, &k.ft.m})
        for (int32_t i = 0; i < t->count; ++i) {
            const Element& e = t->rec[static_cast<std::size_t>(i)];
            CHECK(in_range(e.x1) && in_range(e.y1) && in_range(e.x2) && in_range(e.y2));
        }
    for (int32_t i = 0; i < k.ft.a_count; ++i) {
        const Element& e = k.ft.a[static_cast<std::size_t>(i)];
        CHECK((e.kind & 7) <= 7);
        if ((e.kind & 7) == K_TEXT) CHECK(e.ch[2] == 0);
        CHECK(in_range(e.x1) && in_range(e.y1) && in_range(e.x2) && in_range(e.y2));
    }
    CHECK(in_range(k.zm.posx) && in_range(k.zm.posy) && in_range(k.ft.text.x) && in_range(k.ft.text.y));
}

// The kept window object. After every input it is made anew: destroyed and constructed in
// place, then given back the storage of its element tables, emptied as a fresh object has
// them. Renewing at the end frees within the input what the input made, so libFuzzer sees
// no heap blocks outliving an input and never takes one for a leak.
Kvgp2& window() {
    static auto kp = std::make_unique<Kvgp2>();
    return *kp;
}

void renew_window() {
    Kvgp2* kp = &window();
    std::vector<Element> g = std::move(kp->ft.g.rec), m = std::move(kp->ft.m.rec), a = std::move(kp->ft.a);
    std::destroy_at(kp);
    std::construct_at(kp);
    CHECK(kp->ft.g.rec.empty() && kp->ft.m.rec.empty() && kp->ft.a.size() == 1);
    const Element free_record = kp->ft.a[0];
    g.clear();
    m.clear();
    a.assign(1, free_record);
    kp->ft.g.rec = std::move(g);
    kp->ft.m.rec = std::move(m);
    kp->ft.a = std::move(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const plat::gdi::HDC dc = init_once();
    Kvgp2& k = window();
    WinFormOps layer(k);
    NestedOps o;
    o.k = &k;
    o.layer = &layer;
    k.ops = &o;
    k.st.base = "C:\\";
    k.st.f_hwnd = kFrame;
    k.st.sitahwnd = kMain;
    k.st.schwnd = kDraw;
    k.st.newhwnd = kFrameWin;
    k.st.win_no = 3;
    k.st.font1 = "Mincho";
    const uint8_t setup = data[0];
    k.in.nu_state = setup & 1;
    k.st.bai = {static_cast<int16_t>(setup >> 5), 1, 1, 1, 1, static_cast<int16_t>((setup >> 2) & 7)};
    init_key_table(k);
    set_ba(k, (setup >> 1) & 1);
    scroll_common(k, true, 600, 400, 0, 0);
    check(k);
    size_t i = 1;
    while (i < size) {
        // Block sizes from 1 to 64 bytes, chosen by the data itself.
        size_t n = 1 + (data[i] & 63);
        n = std::min(n, size - i);
        OnCopyData(k, common::CD_CRT_DATA, data + i, n);
        check(k);
        i += n;
    }
    bai_merge(k);
    check(k);
    // The changed area's repaint request, the repaint of the window's picture (its cost is
    // that of the picture, whatever size the boxes have) and the input-method position.
    fflush_crt(k, 0);
    scpaint_2(k, dc, RECT{0, 0, kPaintW, kPaintH});
    fep_point_set(k, 0);
    check(k);
    renew_window();
    return 0;
}
