// Fuzz target for the job name a print server and a PDF printer take for a document's title
// (plat::print::job_name). The input is two titles: its first byte says how many of the
// following bytes are the first title, the rest is the second.
//
// Checks, for every input:
//  - each job name is at most 251 bytes of valid UTF-8;
//  - two titles that differ anywhere give two job names, and equal titles the same one;
//  - a title written as another title's job name (a data file named exactly so) never gets
//    that job name unless it is that title itself.
// fuzz-libs: qel_plat_print
// fuzz-max-len: 1200 (titles past the 251-byte bound: data paths run to 499 bytes)
#include "plat/print/job_name.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fault(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "fuzz_job_name: %s\n[%.*s]\n[%.*s]\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

// Well-formed UTF-8 (no overlong form, no surrogate, at most U+10FFFF).
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        const auto d = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
            return false;
        i += n;
    }
    return true;
}

void check_one(const std::string& title, const std::string& name) {
    if (name.size() > plat::print::kJobNameBytes) fault("job name over 251 bytes", title, name);
    if (!valid_utf8(name)) fault("job name is no valid UTF-8", title, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.size() < data[0] ? rest.size() : data[0];
    // The first title as given, and the second one made longer by repeating it, so titles
    // past the bound are reached from short inputs.
    const std::string a(rest.substr(0, split));
    std::string b(rest.substr(split));
    if (!b.empty() && b[0] == '*') b = b.substr(1) + a + a;
    const std::string na = plat::print::job_name(a), nb = plat::print::job_name(b);
    check_one(a, na);
    check_one(b, nb);
    if ((a == b) != (na == nb)) fault(a == b ? "one title, two job names" : "two titles, one job name", a, b);
    // A title spelt as another's job name.
    for (const std::string* n : {&na, &nb}) {
        const std::string& title = n == &na ? a : b;
        if (*n != title && plat::print::job_name(*n) == *n) fault("a title took a tagged job name", title, *n);
    }
    return 0;
}
