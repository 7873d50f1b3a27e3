// Replays a fuzz corpus without libFuzzer: every file named on the command line (or found
// in a folder named there) is handed to the target once. A crash or sanitizer report fails
// the run; an empty corpus or an input that cannot be read fails too, so a missing corpus
// cannot pass unnoticed.
//
// Takes the target's libFuzzer options as ./run fuzz passes them, and holds the corpus and
// the dictionary to them:
//   -max_len=N   a seed longer than N fails the run (libFuzzer would cut it short, so the
//                seed would never be run as written);
//   -dict=FILE   every line must be one libFuzzer takes (blank, a # comment, or
//                [name=]"text" with the escapes \\ \" \xHH); a line it would refuse fails
//                the run, as it would stop ./run fuzz.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A target's own set-up before its options and inputs are read, when it has one (as
// libFuzzer calls it).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A dictionary line as libFuzzer parses it: optional name (letters, digits, '_') and '=',
// then a quoted text whose escapes are \\, \" and \xHH, nothing after the closing quote.
bool dict_line_ok(std::string_view l) {
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    if (l.empty() || l.front() == '#') return true;
    std::size_t i = 0;
    while (i < l.size() && l[i] != '"' && l[i] != '=') ++i;
    if (i < l.size() && l[i] == '=') ++i;
    if (i >= l.size() || l[i] != '"' || l.back() != '"' || l.size() - i < 2) return false;
    for (std::size_t j = i + 1; j + 1 < l.size(); ++j) {
        if (l[j] == '"') return false;
        if (l[j] != '\\') continue;
        if (j + 2 >= l.size()) return false;
        const char e = l[j + 1];
        if (e == '\\' || e == '"') {
            ++j;
        } else if (e == 'x' && j + 3 < l.size() && is_hex(l[j + 2]) && is_hex(l[j + 3])) {
            j += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    std::size_t max_len = 0;  // 0: no bound given
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, 9) == "-max_len=") {
            max_len = std::strtoull(argv[i] + 9, nullptr, 10);
            if (max_len == 0) {
                std::fprintf(stderr, "replay: bad option %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        if (arg.substr(0, 6) == "-dict=") {
            std::ifstream dict(std::string(arg.substr(6)));
            if (!dict) {
                std::fprintf(stderr, "replay: cannot read the dictionary %s\n", argv[i] + 6);
                return 2;
            }
            std::string line;
            for (int n = 1; std::getline(dict, line); ++n) {
                if (!dict_line_ok(line)) {
                    std::fprintf(stderr, "replay: %s:%d: not a dictionary entry: %s\n", argv[i] + 6, n,
                                 line.c_str());
                    return 2;
                }
            }
            continue;
        }
        // (Relative paths were made absolute by the target's LLVMFuzzerInitialize when it
        // moves its working folder.)
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (fs::exists(p)) {
            files.push_back(p);  // a file, or a FIFO read to its end as libFuzzer reads it
        } else {
            std::fprintf(stderr, "replay: no such input: %s\n", argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: the corpus is empty\n");
        return 2;
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (max_len != 0 && bytes.size() > max_len) {
            std::fprintf(stderr, "replay: %s has %zu bytes, more than the target's -max_len=%zu\n",
                         f.c_str(), bytes.size(), max_len);
            return 2;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs\n", files.size());
    return 0;
}
