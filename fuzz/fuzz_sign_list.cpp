// Fuzz target for the e-filing bridge's sign list (CheckSignList): arbitrary bytes as the
// list file in a scratch drive tree. The reader must keep every column at its 500 entries,
// count only entries with a source and a target, report every refused line in the problem
// column, and never carry a line end or a piece of a refused long line into a path. Every
// entry comes, in order, from one whole line of the input that may stand (its bytes before
// the LF at most kSignLineMax, no NUL or other control byte inside a path once blanks and
// control bytes at both ends of each path are dropped): a line that holds a NUL inside a
// path or runs past the bound gives no entry, whatever follows the NUL.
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
#include <vector>

#include "forms/efile/bridge.h"
#include "forms/kvgp2.h"
#include "fuzz_support.h"

namespace {

// The lines of the input that may give an entry (see above), in order: each without its
// LF and the CR before it.
std::vector<std::string_view> clean_lines(std::string_view in) {
    std::vector<std::string_view> out;
    while (!in.empty()) {
        const std::size_t lf = in.find('\n');
        std::string_view line = in.substr(0, lf);
        in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
        if (line.size() > kvgp2::efile::kSignLineMax) continue;
        // Each path without what stands at its ends (bytes up to the blank, and DEL).
        auto inner = [](std::string_view p) {
            auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
            while (!p.empty() && edge(p.front())) p.remove_prefix(1);
            while (!p.empty() && edge(p.back())) p.remove_suffix(1);
            return p;
        };
        const std::size_t comma = line.find(',');
        bool clean = true;
        for (std::string_view part : {comma == std::string_view::npos ? std::string_view() : line.substr(0, comma),
                                      comma == std::string_view::npos ? line : line.substr(comma + 1)})
            for (char c : inner(part)) clean = clean && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        if (clean) out.push_back(line);
    }
    return out;
}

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
    // Each entry, source and signed file, lies in one clean line after the line of the
    // entry before it.
    const auto lines = clean_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t next = 0;
    for (int i = 0; i < valid; ++i) {
        const std::string& source = cols[0][i];
        const std::string& target = cols[1][i];
        while (next < lines.size()) {
            const std::size_t at = lines[next].find(source);
            if (at != std::string_view::npos && lines[next].find(target, at + source.size()) != std::string_view::npos) break;
            ++next;
        }
        CHECK(next < lines.size());
        ++next;
    }
    k->ef = kvgp2::EfileParams{};
    return 0;
}
