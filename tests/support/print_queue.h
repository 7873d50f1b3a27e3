// The sign that a print queue of the private CUPS server (tools/cups/qel-cups) has done
// everything sent to it before: the server prints one job of a queue at a time, in the order
// the jobs came, and the queue's backend moves a job's file into out/<queue>/ before the job
// ends. So once a page sent now has its file there, the file of any earlier job (one that
// should never have been printed, too) would be there as well: a check that no file came
// judges after this, not after a guessed time. Link qel_plat_print.
#pragma once

#include "plat/print/print.h"
#include "support/bounds.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qel_test {

// A one-page document sent to `queue` now, waited for until its file is in the queue's
// output folder (a readiness wait); whether it came. *why: what failed.
inline bool print_queue_done(const char* queue, std::string* why) {
    namespace pr = plat::print;
    const char* dir = std::getenv("QEL_CUPS_DIR");
    if (!dir) {
        *why = "QEL_CUPS_DIR is not set";
        return false;
    }
    const std::string title = "queue-done-" + std::to_string(::getpid()) + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    pr::HDC dc = pr::create_printer_dc(queue);
    if (!dc) {
        *why = std::string("no printer DC for ") + queue;
        return false;
    }
    const int job = pr::start_doc(dc, {title, ""});
    const bool sent = job > 0 && pr::start_page(dc) == 1 && pr::end_page(dc) == 1 && pr::end_doc(dc) == job;
    pr::delete_dc(dc);
    if (!sent) {
        *why = "the later page was not sent: " + pr::last_error_text();
        return false;
    }
    const std::filesystem::path file = std::filesystem::path(dir) / "out" / queue / (title + ".pdf");
    if (!within(kReadyMs, [&] { return std::filesystem::exists(file); })) {
        *why = "the later page never reached " + file.string();
        return false;
    }
    return true;
}

}  // namespace qel_test
