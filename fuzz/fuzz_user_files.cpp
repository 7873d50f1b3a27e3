// Fuzz target for the form window's per-form user files, through their real decoders:
//   0  the form's settings file (decode_settings for a form name): what is taken is written
//      again by encode_settings and reads back the same
//   1  the kind table StInfo.txt (decode_stinfo): every entry stays within its size and
//      holds no line end, tab or comment mark
//   2  the call-button file (decode_call_buttons): five records or nothing; what is taken
//      is written again and reads back the same
// The first input byte picks the file; the rest is its bytes.
// fuzz-libs: qel_forms
// fuzz-max-len: 65536 (user files past their tables' bounds)
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "forms/userfiles.h"
#include "fuzz_support.h"

namespace {

using namespace kvgp2;

bool same(const FormGeometry& a, const FormGeometry& b) {
    return a.title == b.title && a.wx == b.wx && a.wy == b.wy && a.width == b.width && a.height == b.height &&
           a.muld == b.muld && a.divd == b.divd && a.scx == b.scx && a.scy == b.scy;
}

void settings(std::string_view text) {
    const std::string_view name = "FORM01";
    FormGeometry g;
    if (!decode_settings(text, name, &g)) return;
    CHECK(g.title.size() <= 49);
    FormGeometry back;
    CHECK(decode_settings(encode_settings(g, name), name, &back));
    CHECK(same(g, back));
}

void stinfo(std::string_view text) {
    std::array<std::string, KIND_TABLE> table{};
    decode_stinfo(text, &table);
    for (const std::string& e : table) {
        CHECK(e.size() <= KIND_NAME_MAX);
        CHECK(e.find_first_of(std::string_view("\n\r\t;\0", 5)) == std::string::npos);
    }
}

void call_buttons(std::string_view bytes) {
    std::array<CallButton, CALL_BUTTONS> b{};
    const bool ok = decode_call_buttons(bytes, &b);
    if (!ok) {
        for (const CallButton& c : b) CHECK(c.text.empty() && c.used == 0);
        return;
    }
    CHECK(bytes.size() == CALL_BUTTONS * CALL_BUTTON_RECORD);
    std::array<CallButton, CALL_BUTTONS> back{};
    CHECK(decode_call_buttons(encode_call_buttons(b), &back));
    for (int i = 0; i < CALL_BUTTONS; ++i) {
        CHECK(b[i].text.size() <= 19);
        CHECK(back[i].text == b[i].text && back[i].used == b[i].used && back[i].lParam == b[i].lParam &&
              back[i].code == b[i].code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: settings(bytes); break;
        case 1: stinfo(bytes); break;
        case 2: call_buttons(bytes); break;
    }
    return 0;
}
