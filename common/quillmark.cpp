// The print program's version check and printer choice starts, and the image base folder
// program's start.
#include "common/quillmark.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "common/core/strfmt.h"
#include "plat/base/error/error.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/base/version/version.h"
#include "plat/ui/msgbox.h"
#include "plat/win/win.h"

namespace common {

namespace {

using plat::text::sj;
namespace ui = plat::ui;

// One printer choice or image folder program at a time per process: the wait dispatches
// messages, so the menu command could come again while the first program still runs.
bool g_running = false;

struct RunningGuard {
    RunningGuard() { g_running = true; }
    ~RunningGuard() { g_running = false; }
};

void box(plat::win::HWND owner, const std::string& text, const std::string& caption) {
    ui::message_box(owner, text, caption, ui::MB_OK);
}

// Reads one part: blanks, at least one digit, blanks. nullopt when it is anything else or
// does not fit int32.
std::optional<int32_t> version_part(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (i == n) return std::nullopt;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

// Starts `program` (a Windows path) with one optional argument, directly (no shell), in the
// caller's current folder, and waits for its end with the message loop running. The
// system error number when it could not start, 0 otherwise.
uint32_t run_and_wait(const std::string& program, const std::string& argument) {
    std::vector<std::string> items{program};
    if (!argument.empty()) items.push_back(argument);
    plat::process::StartOptions so;
    so.show = plat::process::SW_SHOWNORMAL;
    std::optional<plat::process::Process> p =
        plat::process::create_process(plat::process::join_command_line(items), so);
    if (!p) {
        uint32_t e = plat::error::last_error();
        return e != 0 ? e : plat::error::ERROR_FILE_NOT_FOUND;
    }
    RunningGuard guard;
    // The loop ends early only when the program is asked to quit; the started program then
    // runs on by itself.
    plat::win::run_modal_loop([&] { return p->wait(0) == plat::process::WAIT_OBJECT_0; });
    return 0;
}

}  // namespace

int GetFileVersionString(std::string_view path, std::string_view /*value_name*/, std::string* out) {
    std::optional<std::string> v = plat::version::file_version_string(path);
    if (!v || v->size() >= kVersionTextMax) return 0;
    if (out) *out = *v;
    return 1;
}

int ParseVersion(std::string_view text, int32_t out[4]) {
    auto fail = [&] {
        for (int i = 0; i < 4; ++i) out[i] = -1;
        return -1;
    };
    for (int i = 0; i < 4; ++i) out[i] = 0;
    if (text.empty()) return fail();
    int index = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The collection buffer holds 19 characters and its NUL.
        if (index >= 4 || part.size() >= kVersionPartMax) return fail();
        std::optional<int32_t> v = version_part(part);
        if (!v) return fail();
        out[index++] = *v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return 0;
}

int CompareVersion(std::string_view version, std::string_view minimum, std::string* message) {
    int32_t a[4], b[4];
    if (ParseVersion(version, a) != 0) {
        if (message) *message = sj("FileVersion情報に異常があります\n処理を中断します");
        return -99;
    }
    if (ParseVersion(minimum, b) != 0) {
        if (message) *message = sj("比較するバージョン指定に異常があります\n処理を中断します");
        return -99;
    }
    for (int i = 0; i < 4; ++i) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return 0;
}

bool quillmark_program_running() { return g_running; }

void DoQuillmarkSetting(plat::win::HWND owner, std::string_view drive, int flag) {
    if (g_running) return;
    const std::string caption = sj("QuillmarkII実行前エラー");
    const std::string path = std::string(drive) + "\\qel\\QuillmarkII.exe";
    if (!plat::version::locate(path)) {
        box(owner, sj("qel下にQuillmarkII.exeが存在していません\n処理を中断します"), caption);
        return;
    }
    std::string version;
    if (GetFileVersionString(path, "FileVersion", &version) != 1) {
        box(owner, sj("QuillmarkII.exeのFileVersion情報の取得に失敗しました\n処理を中断します"), caption);
        return;
    }
    std::string message;
    int cmp = CompareVersion(version, kQuillmarkMinVersion, &message);
    if (cmp == -99) {
        box(owner, message, caption);
        return;
    }
    if (cmp == -1) {
        std::string text = sj("FileVersion(") + version + sj(")が(") + std::string(kQuillmarkMinVersion) +
                           sj(")以前なため\nこの機能を使用することは出来ません\n処理を中断します");
        box(owner, text, caption);
        return;
    }
    uint32_t err = run_and_wait(path, flag == 1 ? "-prvprt" : "-winprt");
    if (err != 0) {
        box(owner, common::fmt_sj("CreateProcess実行エラー(%d)\n処理を中断します", static_cast<int>(err)), caption);
    }
}

void DoPellucid(plat::win::HWND owner, std::string_view drive) {
    if (g_running) return;
    const std::string caption = sj("Pellucin実行前エラー");
    const std::string path = std::string(drive) + "\\qel\\Pellucid.exe";
    if (!plat::version::locate(path)) {
        box(owner, sj("qel下にPellucin.exeが存在していません\n処理を中断します"), caption);
        return;
    }
    uint32_t err = run_and_wait(path, "");
    if (err != 0) {
        box(owner, common::fmt_sj("CreateProcess実行エラー(%d)\n処理を中断します", static_cast<int>(err)), caption);
    }
}

}  // namespace common
