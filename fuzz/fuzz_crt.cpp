// Fuzz target for the text window's byte interpreter with its CSI handler and screen model,
// drawing switched off. The first input byte picks the set-up (EUC-JP reading, no-wrap,
// 20-line mode, character size); the rest is host data. Window commands reach a hook that
// delivers more host data from inside the command, as a box's loop would. After every
// byte the state the rest of the window relies on is checked.
// Kept from one input to the next: the memory of the window object (about 90 KB). The object is
// made anew in it for every input (value-initialised as a fresh one is) and destroyed at
// the input's end, so no state of an input reaches the next; only the allocation of its
// memory, which the sanitizer's allocator maps and unmaps for a block this large, is
// saved.
// fuzz-libs: qel_textwin
// fuzz-max-len: 16384 (several host blocks of 2148 bytes: screens written, scrolled and redrawn)
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "textwin/crt.h"
#include "textwin/kvtw.h"
#include "textwin/screen.h"
#include "textwin_fuzz.h"

using namespace kvtw;

namespace {

using namespace textwin_fuzz;

struct NestedHooks : CrtHooks {
    int depth = 0;
    std::string_view nested;
    void w_command(Kvtw& k, const CsiParams&, std::string_view text) override {
        CHECK(text.find('\0') == std::string_view::npos);
        if (depth > 1) return;
        ++depth;
        crt_block(k, nested);
        --depth;
    }
    void graph_cmd(Kvtw&, std::string_view text) override {
        CHECK(!text.empty() && text.back() == '\r' && text.size() <= SEQ_CMD_MAX - 3);
    }
};

void check(const Kvtw& k) {
    check_cursor(k);
    const Screen& s = k.scr;
    CHECK(s.top >= 0 && s.top < s.bottom && s.bottom <= s.rows);
    CHECK(s.run.len >= 0 && s.run.len <= RUN_MAX);
    CHECK((s.attr & (ATTR_LEAD | ATTR_TRAIL)) == 0);
    CHECK(k.crt.seq_len >= 0 && k.crt.seq_len < SEQ_MAX);
    CHECK(k.crt.lead == 0 || (k.crt.lead >= 0x80 && k.crt.lead <= 0xFC));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    alignas(Kvtw) static unsigned char memory[sizeof(Kvtw)];
    Kvtw& k = *::new (memory) Kvtw();
    struct Destroy {
        Kvtw& k;
        ~Destroy() { k.~Kvtw(); }
    } destroy{k};
    NoDraw draw;
    NestedHooks hooks;
    hooks.nested = "\x1b[2J\x1b[5;7r\x82\xa0\n";
    k.dc.sink = &draw;
    k.crt.hooks = &hooks;
    set_char_size(k, char_size(setup >> 6));
    if (setup & 1) k.keys.recv_code = RECV_CODE_UJIS;
    set_line_mode(k, (setup & 2) ? 20 : 25);
    k.scr.nowrap = (setup & 4) != 0;
    check(k);
    for (size_t i = 1; i < size; ++i) {
        crt(k, data[i]);
        check(k);
    }
    flush_text(k);
    return 0;
}
