// Where Windows paths lead: whether two paths name one file, also a file not made yet, and
// whether the files a run writes clash with each other or with what it reads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::path {

// Where a Windows path leads, whether the file exists or not: its physical place (links,
// "..", the case of existing names resolved) as a Windows path; nullopt when empty or
// outside the tree. Two paths name one file when their places are names_equal.
std::optional<std::string> file_place(std::string_view win_path);
// Whether two Windows paths name one file (file_place); false when either has no place.
bool same_file(std::string_view a, std::string_view b);
// The index of the first of `outputs` (Windows paths) that names the same file as another
// output or as one of `inputs` (files a run writes that would overwrite each other or what
// it reads); nullopt when none. Paths without a place (empty ones) clash with nothing.
std::optional<std::size_t> first_clash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

}  // namespace plat::path
