// The relay's report file: one 80-byte record that the frame polls.
//
// Each report rewrites the file from its start: the text cut to 78 bytes (never inside a
// double-byte character), padded with blanks to at least 30 bytes, then zero bytes up to 80.
// The first byte is the kind: 'D' progress, 'E' error, 'S' certificate problem (or the end
// of a check-only run), 'A' ready ("A:%d" with the local port).
//
// Texts are CP932 bytes. report_format() takes a printf format written in UTF-8 (Japanese
// literals in the source) and CP932 arguments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace relay {

inline constexpr std::size_t kReportRecordSize = 80;
inline constexpr std::size_t kReportTextMax = 78;
inline constexpr std::size_t kReportPadTo = 30;

// The 80-byte record for a report text.
std::string report_record(std::string_view cp932_text);

// printf into a std::string; the format is UTF-8 and converted to CP932 first, so a
// Japanese literal reaches the report as Shift-JIS. %s arguments are taken as they are.
std::string report_format(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));

class Report {
public:
    // file: the report file (-r). folder: where proxy_rplog.txt is looked for (the
    // working folder). echo: "-t" also prints each padded text as "'%s'\n" on stdout.
    Report(std::filesystem::path file, std::filesystem::path folder, bool echo);

    // report_set: rewrites the record. The file is created mode 0600 when missing, never
    // through a symbolic link; when it cannot be written the relay goes on without it.
    // When proxy_rplog.txt exists in the folder, the line is appended to it and the writer
    // pauses rplog_pause_ms (one second in the product).
    void set(std::string_view cp932_text);

    // Deletes the report file (after the frame has connected).
    void remove_file();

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
    std::string last_;
    int count_ = 0;
};

}  // namespace relay
