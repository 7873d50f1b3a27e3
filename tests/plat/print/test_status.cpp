// How the print server's printer and job states and state reasons become the spooler's
// PRINTER_STATUS_* and JOB_STATUS_* conditions (the words of the spooler tab follow them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/print/print.h"
#include "plat/print/print_internal.h"

namespace pr = plat::print;

namespace {

// Each row pairs a printer state, its reason keywords and the accepting flag with the exact mask
// printer_status_bits must return, so a missing bit fails as surely as an extra one.
TEST(StatusBits, PrinterStatesAndReasons) {
    struct Case {
        // Only these three states appear; state 4 alone already yields PRINTING and PROCESSING
        // together.
        int state;  // 3 idle, 4 processing, 5 stopped
        // Several reasons in one row must combine: the last row expects PAUSED, OFFLINE and
        // TONER_LOW at once.
        std::vector<std::string> reasons;
        // With an idle state and no reasons, false alone gives PRINTER_STATUS_NOT_AVAILABLE.
        bool accepting;
        // Built by OR-ing the PRINTER_STATUS_* constants; 0 means no condition at all.
        pr::DWORD bits;
    };
    // For an unknown keyword only the -error suffix counts: fuser-over-temp-error gives
    // PRINTER_STATUS_ERROR, while the -warning keywords give 0.
    const Case cases[] = {
        {3, {}, true, 0},
        {4, {}, true, pr::PRINTER_STATUS_PRINTING | pr::PRINTER_STATUS_PROCESSING},
        {5, {"paused"}, true, pr::PRINTER_STATUS_PAUSED},
        {3, {}, false, pr::PRINTER_STATUS_NOT_AVAILABLE},
        // Pausing is not deleting.
        {4, {"moving-to-paused"}, true,
         pr::PRINTER_STATUS_PRINTING | pr::PRINTER_STATUS_PROCESSING | pr::PRINTER_STATUS_PAUSED},
        {3, {"media-empty-error"}, true, pr::PRINTER_STATUS_PAPER_OUT},
        {3, {"media-needed"}, true, pr::PRINTER_STATUS_PAPER_OUT},
        {3, {"media-jam-error"}, true, pr::PRINTER_STATUS_PAPER_JAM},
        {3, {"media-low-report"}, true, pr::PRINTER_STATUS_PAPER_PROBLEM},
        {3, {"input-tray-missing"}, true, pr::PRINTER_STATUS_PAPER_PROBLEM},
        {3, {"offline-report"}, true, pr::PRINTER_STATUS_OFFLINE},
        {3, {"shutdown"}, true, pr::PRINTER_STATUS_OFFLINE},
        {3, {"timed-out"}, true, pr::PRINTER_STATUS_NOT_AVAILABLE},
        {3, {"toner-empty-error"}, true, pr::PRINTER_STATUS_NO_TONER},
        {3, {"marker-supply-empty-error"}, true, pr::PRINTER_STATUS_NO_TONER},
        {3, {"toner-low-warning"}, true, pr::PRINTER_STATUS_TONER_LOW},
        {3, {"marker-supply-low-report"}, true, pr::PRINTER_STATUS_TONER_LOW},
        {3, {"door-open"}, true, pr::PRINTER_STATUS_DOOR_OPEN},
        {3, {"cover-open-error"}, true, pr::PRINTER_STATUS_DOOR_OPEN},
        {3, {"interlock-open"}, true, pr::PRINTER_STATUS_DOOR_OPEN},
        {3, {"output-area-full"}, true, pr::PRINTER_STATUS_OUTPUT_BIN_FULL},
        {3, {"spool-area-full"}, true, pr::PRINTER_STATUS_OUT_OF_MEMORY},
        {3, {"connecting-to-device"}, true, pr::PRINTER_STATUS_WAITING},
        {3, {"power-save"}, true, pr::PRINTER_STATUS_POWER_SAVE},
        {3, {"sleep"}, true, pr::PRINTER_STATUS_POWER_SAVE},
        {3, {"warming-up"}, true, pr::PRINTER_STATUS_WARMING_UP},
        {3, {"stopping"}, true, pr::PRINTER_STATUS_BUSY},
        {3, {"other"}, true, pr::PRINTER_STATUS_USER_INTERVENTION},
        // An unknown reason is an error only with its error severity.
        {3, {"fuser-over-temp-error"}, true, pr::PRINTER_STATUS_ERROR},
        {3, {"fuser-over-temp-warning", "cups-insecure-filter-warning"}, true, 0},
        {5, {"paused", "offline-report", "toner-low-report"}, true,
         pr::PRINTER_STATUS_PAUSED | pr::PRINTER_STATUS_OFFLINE | pr::PRINTER_STATUS_TONER_LOW},
    };
    // Runs every row even after a failure, since EXPECT_EQ does not stop the test.
    for (const Case& c : cases) {
        std::string what = std::to_string(c.state);
        // Builds a label such as "5 paused offline-report toner-low-report", so a failure names
        // the row that broke.
        for (const auto& r : c.reasons) what += " " + r;
        EXPECT_EQ(pr::detail::printer_status_bits(c.state, c.reasons, c.accepting), c.bits) << what;
    }
}

// Checks job_status_bits the same way, from a job state and its reasons without any accepting
// flag; states outside 3 to 9, such as 0 and -1, must give 0.
TEST(StatusBits, JobStatesAndReasons) {
    struct Case {
        // State 6 with no reasons still counts as printing, blocked by the device: PRINTING |
        // BLOCKED_DEVQ.
        int state;  // 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled, 8 aborted, 9 completed
        std::vector<std::string> reasons;
        pr::DWORD bits;
    };
    // Both the job- and the plain form of aborted-by-system give JOB_STATUS_ERROR, and a completed
    // job keeps PRINTED | COMPLETE, adding ERROR only with job-completed-with-errors.
    const Case cases[] = {
        {3, {"none"}, 0},
        {3, {"job-incoming"}, pr::JOB_STATUS_SPOOLING},
        {4, {"job-hold-until-specified"}, pr::JOB_STATUS_PAUSED},
        {5, {"job-printing"}, pr::JOB_STATUS_PRINTING},
        {5, {"job-data-insufficient"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_SPOOLING},
        // Stopped while being processed: still the printing job, held up by its device.
        {6, {}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_BLOCKED_DEVQ},
        {6, {"printer-stopped"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_BLOCKED_DEVQ | pr::JOB_STATUS_OFFLINE},
        {5, {"printer-stopped-partly"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_OFFLINE},
        {5, {"media-empty-error"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_PAPEROUT},
        {5, {"media-needed"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_PAPEROUT},
        {5, {"processing-to-stop-point"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_DELETING},
        {7, {"job-canceled-by-user"}, pr::JOB_STATUS_DELETED | pr::JOB_STATUS_DELETING},
        {8, {"aborted-by-system"}, pr::JOB_STATUS_ERROR},
        {8, {"job-aborted-by-system"}, pr::JOB_STATUS_ERROR},
        {5, {"document-format-error"}, pr::JOB_STATUS_PRINTING | pr::JOB_STATUS_ERROR},
        {9, {"job-completed-with-errors"}, pr::JOB_STATUS_PRINTED | pr::JOB_STATUS_COMPLETE | pr::JOB_STATUS_ERROR},
        {9, {"job-completed-successfully"}, pr::JOB_STATUS_PRINTED | pr::JOB_STATUS_COMPLETE},
        {0, {}, 0},
        {-1, {}, 0},
    };
    // Every row is checked, failures included, each reported under its own label.
    for (const Case& c : cases) {
        std::string what = std::to_string(c.state);
        // A row with no reasons yields just the state, e.g. "6" or "-1".
        for (const auto& r : c.reasons) what += " " + r;
        EXPECT_EQ(pr::detail::job_status_bits(c.state, c.reasons), c.bits) << what;
    }
}

}  // namespace
