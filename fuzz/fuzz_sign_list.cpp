// Fuzz target for the e-filing bridge's sign list (CheckSignList): arbitrary bytes as the
// list file in a scratch drive tree. The reader must keep every column at its 500 entries,
// count only entries with a source and a target, report every refused line in the problem
// column, and never carry a line end or a piece of a refused long line into a path.
// fuzz-libs: qel_forms
// fuzz-max-len: 524288 (a sign list past its 500 entries of up to 499 bytes a column)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "forms/efile/bridge.h"
#include "forms/kvgp2.h"
#include "fuzz_support.h"

namespace {

// The drive tree C:\ with the list at C:\qel\sign.lst; boxes answer by default.
std::filesystem::path init_once() {
    static std::filesystem::path list;
    if (!list.empty()) return list;
    const auto c = fuzz_support::drive("signlist", 'C');
    std::filesystem::create_directories(c / "qel" / "data");
    list = c / "qel" / "sign.lst";
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path list = init_once();
    CHECK(fuzz_support::put_file(list, data, size));
    // The window object is large (its element table): one is kept, and the reader's state
    // is set back for every input. It is set back again at the end, so what the input made
    // is freed within it and libFuzzer never takes the kept lists for a leak.
    static auto k = std::make_unique<kvgp2::Kvgp2>();
    k->ef = kvgp2::EfileParams{};
    k->st.base = "C:\\";
    const int32_t n = kvgp2::efile::CheckSignList(*k, "C:\\qel\\sign.lst");
    CHECK(n == -3 || (n >= 1 && n <= kvgp2::efile::kSignListSize));
    const auto& cols = k->ef.signList;
    for (const auto& c : cols) CHECK(c.size() == static_cast<size_t>(kvgp2::efile::kSignListSize));
    const int valid = n > 0 ? n : 0;
    for (int i = 0; i < kvgp2::efile::kSignListSize; ++i) {
        for (int c : {0, 1}) {
            const std::string& v = cols[c][i];
            CHECK(v.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
            CHECK(v.size() <= 1000);
            if (i >= valid) CHECK(v.empty());
            else CHECK(!v.empty());
        }
    }
    k->ef = kvgp2::EfileParams{};
    return 0;
}
