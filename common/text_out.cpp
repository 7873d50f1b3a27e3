// Text output with logs: each step runs under a guard of its own, a failure is logged with
// the system's error text and drawing goes on, so a bad text never ends the window.
#include <exception>
#include <string>

#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"

namespace common {

namespace {

using plat::text::sj;

const char kWideExceptionLog[] = "c:\\qel\\work\\wTextOut_exception.txt";
const char kByteExceptionLog[] = "c:\\qel\\work\\wTextOutA_exception.txt";

void log_line(const char* file, const std::string& text) {
    AppendLogFile(file, text, 1, 1, 0, "a+t");
}

// "WIN ERROR(%d)=" + [the system's text for the last error].
void log_error(const char* file) {
    uint32_t error = plat::error::last_error();
    log_line(file, "WIN ERROR(" + std::to_string(static_cast<int32_t>(error)) + ")=[" +
                       GetErrorMessageText(error) + "]");
}

void log_step_failure(const char* file, const std::string& step) {
    log_line(file, step);
    log_error(file);
}

// The bytes to draw: the whole text, or its first length bytes (never more than it has).
std::string_view chosen(std::string_view text, int length) {
    if (length > 0 && static_cast<std::size_t>(length) < text.size())
        return text.substr(0, static_cast<std::size_t>(length));
    return text;
}

std::string length_step(int length) {
    static const std::string kHead = sj("指定文字数[");
    static const std::string kTail = sj("]の文字取得処理 : 文字取得処理で例外発生");
    return kHead + std::to_string(length) + kTail;
}

}  // namespace

int wTextOutW(plat::gdi::HDC dc, int x, int y, std::string_view text, int length) {
    int result = 0;
    try {
        std::u16string wide;
        try {
            std::string_view part = chosen(text, length);
            // A double-byte character cut in two by the length is left out whole.
            if (length > 0 && !part.empty() && part.size() < text.size() &&
                plat::text::is_trail_at(text, part.size()))
                part.remove_suffix(1);
            wide = plat::text::cp932_to_utf16(part);
        } catch (...) {
            log_step_failure(kWideExceptionLog,
                             length <= 0 ? sj("文字列長のまま取得処理 : 文字取得処理で例外発生")
                                         : length_step(length));
        }
        try {
            result = plat::gdi::text_out_w(dc, x, y, wide) ? 1 : 0;
        } catch (...) {
            log_step_failure(kWideExceptionLog, sj("TextOutWで例外発生"));
            result = 0;
        }
    } catch (...) {
        log_step_failure(kWideExceptionLog, sj("wTextOutで例外発生"));
        result = 0;
    }
    return result;
}

int wTextOutA(plat::gdi::HDC dc, int x, int y, std::string_view text, int length) {
    int result = 0;
    try {
        std::string bytes;
        try {
            bytes = std::string(chosen(text, length));
        } catch (...) {
            log_step_failure(kByteExceptionLog,
                             length <= 0 ? sj("文字列長のまま取得処理 : 文字取得処理で例外発生")
                                         : length_step(length));
        }
        try {
            result = plat::gdi::text_out(dc, x, y, bytes) ? 1 : 0;
        } catch (...) {
            log_error(kByteExceptionLog);
            result = 0;
        }
    } catch (...) {
        log_step_failure(kByteExceptionLog, sj("wTextOutで例外発生"));
        result = 0;
    }
    return result;
}

void wTextOut(plat::gdi::HDC dc, int x, int y, std::string_view text, int length, int mode) {
    if (mode == kTextOutWideLogged || mode == kTextOutBytesLogged) {
        // The drive of the current folder (as GetPathParts with flag 1 gives it, without
        // touching the caller's path-parts buffer).
        std::string drive = plat::path::split_path(plat::path::current_directory()).drive;
        std::string file = drive + "\\qel\\work\\wTextOut.txt";
        static const std::string kWide = sj("■wTextOutW : 文字列[");
        static const std::string kBytes = sj("■wTextOutA : 文字列[");
        const std::string& head = mode == kTextOutWideLogged ? kWide : kBytes;
        AppendLogFile(file, head + std::string(text) + "]", 1, 1, 0, "a+t");
    }
    if (mode == kTextOutWide || mode == kTextOutWideLogged)
        wTextOutW(dc, x, y, text, length);
    else if (mode == kTextOutBytes || mode == kTextOutBytesLogged)
        wTextOutA(dc, x, y, text, length);
}

}  // namespace common
