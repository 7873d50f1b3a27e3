// The one check of a stand-in's result path against what its run reads or writes.
#include "standins/efile/result_clash.h"

#include <cstdio>

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"

namespace efile {

std::optional<std::string> result_clash(const std::string& ret, const std::string& input, const std::string& what) {
    switch (const plat::fs::Refusal why = plat::fs::removal_refusal(ret)) {
    case plat::fs::Refusal::none:
    case plat::fs::Refusal::empty_path:
    case plat::fs::Refusal::outside_tree:
        break;  // no result file can be there: the first answer is refused on its own
    default:
        return "a file of the suite that is never replaced (" + std::string(plat::fs::refusal_text(why)) + ")";
    }
    if (!input.empty() && result_names_run_file(ret, {input}, {}))
        return what + " " + plat::text::cp932_to_utf8(input);
    if (result_names_run_file(ret, {}, own_program_files())) return "a file the program runs from";
    return std::nullopt;
}

int refuse_clashing_result(const std::string& program, const std::string& ret, const std::string& clash) {
    std::fprintf(stderr, "%s: the result file %s names %s; nothing was done\n", program.c_str(),
                 plat::text::cp932_to_utf8(ret).c_str(), clash.c_str());
    log_line(program + " refused the result file names " + clash);
    return 3;
}

}  // namespace efile
