// Win32 error numbers, the thread's last error, and the system message texts.
//
// Callers keep testing the numbers a Windows program tests (GetLastError() == 2 and so
// on), so the layer reports failures with those numbers, and FormatMessage's texts come
// from our own table of Japanese messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat::error {

// ---- error numbers (Win32 values) ------------------------------------------------------
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_BAD_FORMAT = 11;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_INVALID_DRIVE = 15;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BAD_PATHNAME = 161;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t ERROR_NO_ASSOCIATION = 1155;
constexpr uint32_t ERROR_DDE_FAIL = 1156;
constexpr uint32_t ERROR_DLL_NOT_FOUND = 1157;
constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr uint32_t ERROR_CANCELLED = 1223;

// ---- the calling thread's last error (GetLastError / SetLastError) ----------------------
uint32_t last_error();
void set_last_error(uint32_t code);

// The Win32 number for an errno value, as the callers would see it after the same
// failure on Windows (ENOENT -> 2, EACCES/EPERM -> 5, EEXIST -> 80, ENOSPC -> 112, ...).
// Values without a closer match give ERROR_INVALID_FUNCTION (never 0: a failure stays a
// failure).
uint32_t from_errno(int err);

// ---- FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM) -----------------------------------------
// The system text of an error number, ending in CR LF as Windows gives it. nullopt for a
// number without a text (FormatMessage fails; last_error() is then
// ERROR_MR_MID_NOT_FOUND).
std::optional<std::u16string> format_message_w(uint32_t code);
// The same text as CP932 bytes (FormatMessageA).
std::optional<std::string> format_message(uint32_t code);

}  // namespace plat::error
