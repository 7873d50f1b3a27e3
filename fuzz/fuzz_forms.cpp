// Fuzz target for the form window's byte path with its form commands: host bytes through
// OnCopyData / gp_crt into the ESC [ interpreter and gp_esc_h, the element tables, the
// zoom merge and the input frame, without windows. The first input byte picks the set-up
// (input frame style, zoom steps, ratio); the rest arrives in blocks whose sizes the data
// chooses. A command that sends to the own window (F6, F24, WM_COMMAND) brings in more
// host data from inside the command, as a box's loop would. After every block the state
// the painters and the window procedure rely on is checked. Files go to a private drive
// tree (in memory when /dev/shm is there).
//
// One window object is kept and made anew in place after every input, so every input meets
// a fresh object: only the storage of its G, M and display tables is handed to the new
// object (emptied, as a fresh object has them), as the real window keeps its tables from
// form to form. The files the commands write stay in the drive tree.
// fuzz-libs: qel_forms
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

#include "forms/bytepath.h"
#include "forms/formcmd.h"
#include "forms/kvgp2.h"
#include "forms/msgs.h"
#include "forms/zoom.h"
#include "fuzz_support.h"

namespace {

using namespace kvgp2;

constexpr HWND kFrame = 11, kMain = 12, kDraw = 13;

struct NestedOps : FormOps {
    Kvgp2* k = nullptr;
    int depth = 0;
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
            OnCopyData(*k, CD_CRT_DATA, reinterpret_cast<const uint8_t*>(nested), sizeof nested - 1);
            --depth;
        }
        (void)l;
        return 0;
    }
    int text_height(std::string_view, int h, int, std::string_view) override { return h; }
};

void private_drive_tree() {
    static bool done = false;
    if (done) return;
    done = true;
    // The tree lies in memory where there is a tmpfs: the commands write their files whole
    // and sync them (file and folder), which on a disk waits milliseconds for every file.
    char shm[] = "/dev/shm/qel_fuzz_forms_XXXXXX";
    char tmp[] = "/tmp/qel_fuzz_forms_XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) std::abort();
    static std::string tree = dir;
    std::filesystem::create_directories(std::filesystem::path(tree) / "C" / "qel" / "kvinf");
    setenv("QEL_DRIVES", tree.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
    });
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
    for (int32_t i = 0; i < k.ft.a_count; ++i) {
        const Element& e = k.ft.a[static_cast<std::size_t>(i)];
        CHECK((e.kind & 7) <= 7);
        if ((e.kind & 7) == K_TEXT) CHECK(e.ch[2] == 0);
    }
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
    private_drive_tree();
    Kvgp2& k = window();
    NestedOps o;
    o.k = &k;
    k.ops = &o;
    k.st.base = "C:\\";
    k.st.f_hwnd = kFrame;
    k.st.sitahwnd = kMain;
    k.st.schwnd = kDraw;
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
        OnCopyData(k, CD_CRT_DATA, data + i, n);
        check(k);
        i += n;
    }
    bai_merge(k);
    check(k);
    renew_window();
    return 0;
}
