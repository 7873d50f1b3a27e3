// Spooler information of the debug screen: the state of a printer and of its printing jobs
// in words, read from the print system (the printer is opened for use only, never with
// administration rights).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::screens {

// The words of the conditions: one text (UTF-8) per PRINTER_STATUS_* bit of the printer, in
// the spooler's order, then, when none of them is an error, one per JOB_STATUS_* condition
// of each printing job. -1 is never returned; otherwise as CollectPrinterStatus.
int CollectConditions(uint32_t printer_status, const std::vector<uint32_t>& job_statuses,
                      std::vector<std::string>& texts);

// Appends one text (UTF-8) per condition of the printer (name: the queue name, UTF-8) and
// then, when no printer condition is an error, per condition of each printing job.
// -1 the printer could not be read, 2 a printer error, 1 a job error, 0 neither.
int CollectPrinterStatus(const std::string& printer, std::vector<std::string>& texts);

// The lines the spooler tab appends for one press of its button (UTF-8).
std::vector<std::string> SpoolerReport(const std::string& printer);

}  // namespace quill::screens
