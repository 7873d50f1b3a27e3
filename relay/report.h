// The relay's report file: one 80-byte record that the frame polls.
//
// Each report rewrites the file from its start: the text cut to 78 bytes (never inside a
// double-byte character), padded with blanks to at least 30 bytes, then zero bytes up to 80.
// The first byte is the kind: 'D' progress, 'E' error, 'S' certificate problem (or the end
// of a check-only run), 'A' ready ("A:%d" with the local port).
//
// Texts are CP932 bytes; common::fmt_sj formats them from a printf format written in UTF-8
// (Japanese literals in the source) and CP932 arguments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace relay {

inline constexpr std::size_t kReportRecordSize = 80;
inline constexpr std::size_t kReportTextMax = 78;
inline constexpr std::size_t kReportPadTo = 30;

// The 80-byte record for a report text.
std::string report_record(std::string_view cp932_text);

// Thrown by Report::set in strict mode when a record the frame still waits for could not
// be written; main ends the relay with common::relay_exit::kReportUnwritable.
class ReportUnwritable : public std::runtime_error {
public:
    ReportUnwritable(const std::filesystem::path& file, int error);
    int error() const { return error_; }

private:
    int error_;
};

class Report {
public:
    // file: the report file (-r). folder: where proxy_rplog.txt is looked for (the
    // working folder). echo: "-t" also prints each padded text as "'%s'\n" on stdout.
    Report(std::filesystem::path file, std::filesystem::path folder, bool echo);

    // report_set: replaces the record. The 80 bytes go into a new file (mode 0600) beside
    // the report file, which is then renamed over it: a reader sees the old record or the
    // new one, never an empty or partial file, and a link planted at the name is replaced,
    // never followed. False when the record could not be written (error() tells why); in
    // strict mode that throws ReportUnwritable instead, as long as the frame still waits for
    // reports (until release()).
    // When proxy_rplog.txt exists in the folder, the line is appended to it and the writer
    // pauses rplog_pause_ms (one second in the product).
    bool set(std::string_view cp932_text);

    // Strict mode (the program): a record that cannot be written ends the relay.
    void set_strict(bool strict) { strict_ = strict; }
    // The frame has connected (or will not any more): later records are best effort.
    void release() { needed_ = false; }

    // Deletes the report file (after the frame has connected).
    void remove_file();

    // The system error number of the last record that could not be written (0: none).
    int error() const { return error_; }

    const std::filesystem::path& file() const { return file_; }
    // The last text reported (as given, before cutting and padding).
    const std::string& last() const { return last_; }
    // How many reports were written; for the tests.
    int count() const { return count_; }

    void set_rplog_pause_ms(int ms) { rplog_pause_ms_ = ms; }

private:
    std::filesystem::path file_;
    std::filesystem::path folder_;
    bool echo_ = false;
    int rplog_pause_ms_ = 1000;
    bool strict_ = false;
    bool needed_ = true;
    int error_ = 0;
    std::string last_;
    int count_ = 0;
};

}  // namespace relay
