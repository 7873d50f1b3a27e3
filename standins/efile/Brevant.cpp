// Brevant.dll stand-in: the national-tax signing library. The form window loads it from
// qel\ulex\bin for one signing run, binds its eight exports by name (forms/efile/exports.h) and
// calls Init with its main window, GetCertificate, the two validity texts, SignToReport for
// each file of the sign list, and Term; then it unloads the library.
//
// The certificates on offer are those of the store "cert" beside the library
// (efile_sign.h); the user chooses one in a list dialog owned by the form window (scripted
// through the form window's user-interface layer). Each file is signed for real, with an
// enveloped XML signature. What goes wrong is also told to the form window as WM_COPYDATA
// with dwData 'S' and the text (CP932, NUL included), which it shows in its box.
// A certificate outside its validity period is refused when chosen (GetCertificate gives
// -1 and tells why) and never signs (SignToReport gives -6).
// Each call appends "Brevant <export> <arguments>" to $QEL_STANDIN_LOG.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"
#include "forms/efile/exports.h"
#include "standins/efile/efile_host.h"
#include "standins/efile/efile_sign.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using plat::text::sj;

struct State {
    bool ready = false;
    uint32_t window = 0;
    bool chosen = false;
    efile::Certificate cert;
    // The validity texts handed out: one buffer per export, so the caller may hold both.
    std::string not_before, not_after;
};

State& state() {
    static State s;
    return s;
}

// Tells the form window (WM_COPYDATA 'S'); also to stderr for a person reading the logs.
void tell(const std::string& utf8) {
    std::fprintf(stderr, "Brevant: %s\n", utf8.c_str());
    efile::log_line("Brevant message " + utf8);
    auto& s = state();
    if (!s.window || !efile::host_has_messages()) return;
    std::string text = sj(utf8);
    plat::win::COPYDATASTRUCT cds;
    cds.dwData = 'S';
    cds.cbData = static_cast<uint32_t>(text.size() + 1);
    cds.lpData = text.c_str();
    plat::win::send_message(s.window, plat::win::WM_COPYDATA, 0, reinterpret_cast<plat::win::LPARAM>(&cds));
}

// The store: the folder "cert" beside this library.
std::string store_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&tell), &info) && info.dli_fname) {
        if (auto win = plat::path::to_windows(info.dli_fname)) {
            size_t sep = plat::path::last_separator(*win);
            if (sep != std::string::npos) return win->substr(0, sep) + "\\cert";
        }
    }
    return plat::path::suite_folder() + "\\ulex\\bin\\cert";
}

}  // namespace

EXPORT int Init(uint32_t hwnd) {
    return efile::guarded<int>("Brevant", 0, [&]() -> int {
        efile::log_line("Brevant Init " + std::to_string(hwnd));
        auto& s = state();
        if (s.ready) efile::sign_shutdown();
        s = State{};
        s.window = hwnd;
        std::string why;
        if (!efile::sign_init(&why)) {
            tell("署名機能の初期化に失敗しました: " + why);
            return 0;
        }
        s.ready = true;
        return 1;
    });
}

EXPORT int Term() {
    return efile::guarded<int>("Brevant", 0, [&]() -> int {
        efile::log_line("Brevant Term");
        auto& s = state();
        if (s.ready) efile::sign_shutdown();
        s = State{};
        return 1;
    });
}

EXPORT int GetCertificate() {
    return efile::guarded<int>("Brevant", -1, [&]() -> int {
        efile::log_line("Brevant GetCertificate");
        auto& s = state();
        s.chosen = false;
        if (!s.ready) {
            tell("署名機能が初期化されていません");
            return -1;
        }
        std::string folder = store_folder();
        std::vector<std::string> problems;
        auto certs = efile::list_store(folder, &problems);
        for (const auto& p : problems) efile::log_line("Brevant store " + p);
        if (certs.empty()) {
            tell("署名に使用できる証明書がありません: " + plat::text::cp932_to_utf8(folder));
            return -1;
        }
        if (!efile::host_has_dialogs()) {
            tell("証明書を選択する画面を表示できません");
            return -1;
        }
        std::vector<std::string> items;
        for (const auto& c : certs) {
            efile::log_line("Brevant GetCertificate offers " + c.label());
            items.push_back(sj(c.label()));
        }
        int i = plat::ui::list_choice_dialog(s.window, sj("証明書の選択"), sj("署名に使用する証明書を選択して下さい"), items, 0);
        if (i < 0 || i >= static_cast<int>(certs.size())) {
            efile::log_line("Brevant GetCertificate cancelled");
            return 0;
        }
        const efile::Certificate& cert = certs[static_cast<size_t>(i)];
        efile::log_line("Brevant GetCertificate chosen " + cert.label());
        // A certificate outside its validity period cannot sign: refused with the reason.
        std::string why;
        if (!efile::valid_at(cert, std::time(nullptr), &why)) {
            tell("この証明書は使用できません: " + why + " " + cert.subject);
            return -1;
        }
        s.cert = cert;
        s.chosen = true;
        return 1;
    });
}

EXPORT int SignToReport(const char* source, const char* signed_file) {
    return efile::guarded<int>("Brevant", efile::kSignFailed, [&]() -> int {
        std::string src = source ? source : "";
        std::string dst = signed_file ? signed_file : "";
        efile::log_line("Brevant SignToReport " + plat::text::cp932_to_utf8(src) + " " + plat::text::cp932_to_utf8(dst));
        auto& s = state();
        if (!s.ready || !s.chosen) {
            tell("証明書が選択されていないので署名できません: " + plat::text::cp932_to_utf8(src));
            return 0;
        }
        std::string why;
        int r = efile::sign_file(s.cert, src, dst, &why);
        if (r != efile::kSigned) tell("署名できませんでした[" + plat::text::cp932_to_utf8(src) + "]: " + why);
        return r;
    });
}

// Never called by the form window; they must exist for its binding. They do nothing.
EXPORT int Display() {
    efile::log_line("Brevant Display");
    return 0;
}

#ifndef QEL_BREVANT_WITHOUT_VERIFYRESPONSE
EXPORT int VerifyResponse() {
    efile::log_line("Brevant VerifyResponse");
    return 0;
}
[[maybe_unused]] static constexpr efile::BrevantVerifyResponse kVerify = &VerifyResponse;
#endif

EXPORT const char* toStringNotBeforeLocalDate() {
    return efile::guarded<const char*>("Brevant", "", [&]() -> const char* {
        efile::log_line("Brevant toStringNotBeforeLocalDate");
        auto& s = state();
        s.not_before = s.chosen ? s.cert.not_before : "";
        return s.not_before.c_str();
    });
}

EXPORT const char* toStringNotAfterLocalDate() {
    return efile::guarded<const char*>("Brevant", "", [&]() -> const char* {
        efile::log_line("Brevant toStringNotAfterLocalDate");
        auto& s = state();
        s.not_after = s.chosen ? s.cert.not_after : "";
        return s.not_after.c_str();
    });
}

// The exports match the types the callers bind.
[[maybe_unused]] static constexpr efile::BrevantInit kInit = &Init;
[[maybe_unused]] static constexpr efile::BrevantTerm kTerm = &Term;
[[maybe_unused]] static constexpr efile::BrevantGetCertificate kGet = &GetCertificate;
[[maybe_unused]] static constexpr efile::BrevantSignToReport kSign = &SignToReport;
[[maybe_unused]] static constexpr efile::BrevantDisplay kDisplay = &Display;
[[maybe_unused]] static constexpr efile::BrevantValidity kFrom = &toStringNotBeforeLocalDate;
[[maybe_unused]] static constexpr efile::BrevantValidity kTo = &toStringNotAfterLocalDate;
