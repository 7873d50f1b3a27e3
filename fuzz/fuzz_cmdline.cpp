// Splits arbitrary bytes as a command line (CP932 and UTF-16) and checks that joining the
// items gives a line that splits back to the same items.
// fuzz-max-len: 65536 (a command line of 32767 characters, the system's limit, as UTF-16)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plat/base/process/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace plat::process;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto items = split_command_line(bytes);
    if (split_command_line(join_command_line(items)) != items) std::abort();

    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    auto witems = split_command_line(std::u16string_view(wide));
    if (split_command_line(join_command_line(witems)) != witems) std::abort();
    return 0;
}
