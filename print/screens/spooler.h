// Spooler information of the debug screen: the state of a printer and of its printing jobs
// in words, read from the print system (the printer is opened for use only, never with
// administration rights).
#pragma once

#include <string>
#include <vector>

namespace quill::screens {

// Appends one text (UTF-8) per condition of the printer (name: the queue name, UTF-8) and
// then, when no printer condition is an error, per condition of each printing job.
// -1 the printer could not be read, 2 a printer error, 1 a job error, 0 neither.
int CollectPrinterStatus(const std::string& printer, std::vector<std::string>& texts);

// The lines the spooler tab appends for one press of its button (UTF-8).
std::vector<std::string> SpoolerReport(const std::string& printer);

}  // namespace quill::screens
