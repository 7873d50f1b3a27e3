// The result file of an earlier run, cleared before a step that writes a new one starts.
#include "forms/earlier_result.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/core/strfmt.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

namespace {

// The answer written over the file in place (truncated, not replaced). False when it
// cannot be. A write in place goes through every hard link of the file: the file opened is
// judged by what it is (the deletion rule's identities and contents) before it is cut.
bool overwrite_in_place(const std::string& file, std::string_view text) {
    const int fd = plat::fs::open_named(file, O_WRONLY);
    if (fd < 0) return false;
    bool ok = plat::fs::file_refusal(fd) == plat::fs::Refusal::none && ::ftruncate(fd, 0) == 0 &&
              plat::fs::write_all(fd, text.data(), text.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<std::string> clear_earlier_result(const std::string& path, std::string_view failure, std::string_view label) {
    if (path.empty()) return std::nullopt;
    const std::string what = plat::text::sj(label);
    if (plat::fs::removal_refusal(path) != plat::fs::Refusal::none)
        return common::fmt_sj("%s[%s]は削除も上書きもできないので実行できません", what.c_str(), path.c_str());
    if (!plat::fs::exists(path) || plat::fs::delete_named_file(path)) return std::nullopt;
    const uint32_t error = plat::error::last_error();
    const std::string reason = plat::error::format_message(error).value_or(std::to_string(error));
    if (overwrite_in_place(path, failure))
        return common::fmt_sj("前回の%s[%s]を削除できないので実行できません\n(%s)\n異常終了の結果を書き込みました", what.c_str(),
                              path.c_str(), reason.c_str());
    return common::fmt_sj("前回の%s[%s]を削除も上書きもできないので実行できません\n(%s)\n前回の結果が残っています", what.c_str(),
                          path.c_str(), reason.c_str());
}

}  // namespace kvgp2
