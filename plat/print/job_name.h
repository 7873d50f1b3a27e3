// The job name a print server and a PDF printer take for a document's title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::print {

// The longest job name: a name attribute holds 255 bytes, and a PDF printer writes the job
// as "<job name>.pdf", which must fit a 255-byte file name.
constexpr std::size_t kJobNameBytes = 255 - 4;

// The job name of a title (UTF-8). A title that is valid UTF-8, not empty, at most
// kJobNameBytes long and not of the tagged shape below is its own job name. Every other
// title (a longer one: a data file's path is a document's title, and paths run to 499
// bytes) is tagged, never cut into the title of another document: its start, at a
// character boundary (a byte that is no UTF-8 shown as '_'; an empty title as "document"),
// then "~" and sixteen hexadecimal digits of the SHA-256 of the whole title. A title that
// already ends in "~" and sixteen lower-case hexadecimal digits is tagged too, so no title
// names the job of another, and SHA-256 cannot be steered to a chosen tag: two titles that
// differ anywhere give two job names, each at most kJobNameBytes of valid UTF-8.
std::string job_name(std::string_view title);

}  // namespace plat::print
