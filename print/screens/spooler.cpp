/*
 * Turns a printer's spooler state into readable lines for the debug screen. CollectPrinterStatus
 * opens the named queue with use access, reads the printer's status word and the status of each of
 * its jobs, and hands them to CollectConditions. That function matches the words bit by bit
 * against two fixed tables of texts and grades the result. SpoolerReport wraps those texts in the
 * screen's fixed preamble, or replaces everything with a single failure line when the printer
 * cannot be read.
 */
#include "print/screens/spooler.h"

#include <optional>

#include "plat/print/print.h"

namespace quill::screens {

namespace {

namespace pr = plat::print;

// One status bit with its text; error marks the bits that push the result to 2 (printer) instead
// of only being reported.
struct Condition {
    pr::DWORD bit;
    const char* text;
    bool error;
};

// The table order is the order of the appended texts; a status with several bits set yields one
// text per bit, in this order.
constexpr Condition kPrinterConditions[] = {
    {pr::PRINTER_STATUS_ERROR, "プリンタは障害状態中です(PRINTER_STATUS_ERROR)", true},
    {pr::PRINTER_STATUS_PAPER_JAM, "プリンター紙詰まりが発生しています(PRINTER_STATUS_PAPER_JAM)", true},
    {pr::PRINTER_STATUS_PAPER_OUT, "プリンター用紙切れ(PRINTER_STATUS_PAPER_OUT)", true},
    {pr::PRINTER_STATUS_PAPER_PROBLEM, "印刷用紙に問題があります(PRINTER_STATUS_PAPER_PROBLEM)", true},
    {pr::PRINTER_STATUS_OUTPUT_BIN_FULL, "出力口が一杯です(PRINTER_STATUS_OUTPUT_BIN_FULL)", true},
    {pr::PRINTER_STATUS_NOT_AVAILABLE, "印刷できない状態です(PRINTER_STATUS_NOT_AVAILABLE)", true},
    {pr::PRINTER_STATUS_NO_TONER, "トナー切れ(PRINTER_STATUS_NO_TONER)", true},
    {pr::PRINTER_STATUS_OUT_OF_MEMORY, "プリンターのメモリー不足(PRINTER_STATUS_OUT_OF_MEMORY)", true},
    {pr::PRINTER_STATUS_OFFLINE, "プリンターがオフライン状態です(PRINTER_STATUS_OFFLINE)", true},
    {pr::PRINTER_STATUS_DOOR_OPEN, "プリンターカバーが開いています(PRINTER_STATUS_DOOR_OPEN)", true},
    {pr::PRINTER_STATUS_BUSY, "プリンターがビジー状態です(PRINTER_STATUS_BUSY)", false},
    {pr::PRINTER_STATUS_INITIALIZING, "プリンターは初期化中です(PRINTER_STATUS_INITIALIZING)", false},
    {pr::PRINTER_STATUS_IO_ACTIVE, "プリンターの入出力がアクティブな状態です(PRINTER_STATUS_IO_ACTIVE)", false},
    {pr::PRINTER_STATUS_MANUAL_FEED, "プリンターは手動フィード状態です(PRINTER_STATUS_MANUAL_FEED)", false},
    {pr::PRINTER_STATUS_PAGE_PUNT, "現ページの印刷はできません(PRINTER_STATUS_PAGE_PUNT)", true},
    {pr::PRINTER_STATUS_PAUSED, "一時停止状態です(PRINTER_STATUS_PAUSED)", false},
    {pr::PRINTER_STATUS_PENDING_DELETION, "削除の保留中です(PRINTER_STATUS_PENDING_DELETION)", false},
    {pr::PRINTER_STATUS_POWER_SAVE, "省電力モードになっています(PRINTER_STATUS_POWER_SAVE)", false},
    {pr::PRINTER_STATUS_PRINTING, "印刷中です(PRINTER_STATUS_PRINTING)", false},
    {pr::PRINTER_STATUS_PROCESSING, "SetPrinter関連の処理中です(PRINTER_STATUS_PROCESSING)", false},
    {pr::PRINTER_STATUS_SERVER_UNKNOWN, "プリンターの状態が不明です(PRINTER_STATUS_SERVER_UNKNOWN)", false},
    {pr::PRINTER_STATUS_TONER_LOW, "トナーが少なくなっています(PRINTER_STATUS_TONER_LOW)", false},
    {pr::PRINTER_STATUS_USER_INTERVENTION,
     "ユーザーの要求に対してエラーが発生しています(PRINTER_STATUS_USER_INTERVENTION)", false},
    {pr::PRINTER_STATUS_WAITING, "プリンターは印刷待ちになっています(PRINTER_STATUS_WAITING)", false},
    {pr::PRINTER_STATUS_WARMING_UP, "プリンターはウォーミングアップ中です(PRINTER_STATUS_WARMING_UP)", false},
};

// Every bit of this table counts as a job error when it is found, so no error flag decides
// anything here.
constexpr Condition kJobConditions[] = {
    {pr::JOB_STATUS_ERROR, "このジョブにエラーが発生しています(JOB_STATUS_ERROR)", true},
    {pr::JOB_STATUS_OFFLINE, "このジョブはオフライン中です(JOB_STATUS_OFFLINE)", true},
    {pr::JOB_STATUS_PAPEROUT, "このジョブは紙切れ中です(JOB_STATUS_PAPEROUT)", true},
    {pr::JOB_STATUS_BLOCKED_DEVQ, "このジョブはハードのエラーにより停止中です(JOB_STATUS_BLOCKED_DEVQ)", true},
};

}  // namespace

int CollectConditions(pr::DWORD printer_status, const std::vector<pr::DWORD>& job_statuses,
                      std::vector<std::string>& texts) {
    int printer_errors = 0;
    for (const auto& c : kPrinterConditions)
        if (printer_status & c.bit) {
            texts.push_back(c.text);
            if (c.error) ++printer_errors;
        }
    // A printer error ends the collection before the jobs are looked at, so no job text is
    // appended then. Example: PAPER_OUT plus TONER_LOW appends two texts, counts one error and
    // returns 2.
    if (printer_errors > 0) return 2;
    int job_errors = 0;
    for (pr::DWORD job : job_statuses) {
        // Only jobs that are printing right now are checked; a queued job with JOB_STATUS_ERROR
        // but without PRINTING adds nothing.
        if (!(job & pr::JOB_STATUS_PRINTING)) continue;
        for (const auto& c : kJobConditions)
            if (job & c.bit) {
                texts.push_back(c.text);
                ++job_errors;
            }
    }
    // Example: a printer with only BUSY set (a text, no error) and one printing job with PAPEROUT
    // gives two texts and returns 1.
    return job_errors > 0 ? 1 : 0;
}

int CollectPrinterStatus(const std::string& printer, std::vector<std::string>& texts) {
    // Reading the state needs no more than the user's own access.
    pr::PRINTER_DEFAULTS want;
    want.DesiredAccess = pr::PRINTER_ACCESS_USE;
    pr::HANDLE h{};
    // An empty name is refused before the spooler is asked, with the same -1 as a failed open.
    if (printer.empty() || !pr::open_printer(printer, &h, &want)) return -1;
    // Closes the handle on every return below, including the -1 when the printer info cannot be
    // read.
    struct Closer {
        pr::HANDLE h;
        ~Closer() { pr::close_printer(h); }
    } closer{h};
    // The info is looked up by the name the open handle reports, and the jobs are then enumerated
    // by the name in that info.
    std::optional<pr::PrinterInfo> info = pr::get_printer(pr::printer_name(h));
    if (!info) return -1;
    std::vector<pr::DWORD> jobs;
    for (const auto& job : pr::enum_jobs(info->name)) jobs.push_back(job.status);
    return CollectConditions(info->status, jobs, texts);
}

std::vector<std::string> SpoolerReport(const std::string& printer) {
    std::vector<std::string> texts, out;
    // Any negative result replaces the whole report with one line; texts gathered before the
    // failure are dropped.
    if (CollectPrinterStatus(printer, texts) < 0) return {"プリンター情報取得でエラーが発生しました"};
    out = {"この情報は、プリンター側で設定していないと取得できないものです。",
           "また以下の情報は、エラーなどが検出出来なかった場合は正常となります。",
           "従って、正常の情報が表示されていても検出出来ていないだけの可能性があります。"};
    // With no condition at all, one normal line; otherwise each text in brackets followed by a
    // blank line, so successive presses stay apart on the memo that keeps appending.
    if (texts.empty()) {
        out.push_back(">[プリンターは正常動作中です]");
    } else {
        for (const auto& t : texts) out.push_back(">[" + t + "]");
        out.push_back("");
    }
    return out;
}

}  // namespace quill::screens
