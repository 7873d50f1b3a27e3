// A new folder of a unique name for the suite's own use (outside the drive tree too), as
// create_unique_host (fs.h) makes a file: the last six characters of templ ("XXXXXX", as
// mkdtemp) are replaced and the folder is made exclusively with mode 0700. False with
// errno and the last error set.
#pragma once

#include <string>

namespace plat::fs {

bool create_unique_folder_host(std::string& templ);

}  // namespace plat::fs
