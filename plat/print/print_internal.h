// Internal helpers shared by the printer and document parts of plat/print.
#pragma once

#include <string>
#include <vector>

#include "plat/print/print.h"

namespace plat::print::detail {

void set_error(int code, std::string text);
DWORD printer_status_bits(int state, const std::vector<std::string>& reasons, bool accepting);
DWORD job_status_bits(int state, const std::vector<std::string>& reasons);
// Portrait size in 0.1 mm of the papers a PDF file device offers.
bool paper_geometry(int code, int* w, int* h);

}  // namespace plat::print::detail
