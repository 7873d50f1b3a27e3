// Fuzz target for the reader of the window-state file WindowInfo.txt: arbitrary bytes as
// the file. Whole records only are taken, texts stay within their fields, writing the
// table and reading it again gives the same table, and the parent and child transitions
// run over whatever the file held.
// fuzz-libs: qel_forms
// fuzz-max-len: 65536 (two whole window tables of 23,200 bytes and a cut one)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "forms/kvgp2.h"
#include "forms/winstate.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvgp2;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto k = std::make_unique<Kvgp2>();
    decode_wstate(bytes, &k->wstate);
    const std::size_t whole = std::min(size / WSTATE_RECORD, WSTATE_RECORDS);
    for (std::size_t i = 0; i < WSTATE_RECORDS; ++i) {
        const WState& r = k->wstate[i];
        CHECK(r.Text.size() < 20 && r.title.size() < 200);
        CHECK(r.Text.find('\0') == std::string::npos && r.title.find('\0') == std::string::npos);
        if (i >= whole) CHECK(r.hw == 0 && r.Text.empty());
    }
    std::string again = encode_wstate(k->wstate);
    CHECK(again.size() == WSTATE_BYTES);
    WStateTable back;
    decode_wstate(again, &back);
    for (std::size_t i = 0; i < WSTATE_RECORDS; ++i) {
        CHECK(back[i].hw == k->wstate[i].hw && back[i].level == k->wstate[i].level);
        CHECK(back[i].Text == k->wstate[i].Text && back[i].title == k->wstate[i].title);
    }
    k->st.win_no = size ? data[0] % 100 : 0;
    k->st.sitahwnd = 7;
    CheckParent(*k);
    CheckChild(*k);
    for (const WState& r : k->wstate) CHECK(r.Text.size() < 20);
    return 0;
}
