// Elsket.DLL stand-in: the local-tax send library. The form window's developer test loads
// it from qel\ulex\bin\ltax2\bin\DLL, calls Initialize with the settings folder and the
// login data, one operation, and Terminate (forms/efile/exports.h).
//
// Nothing leaves the workstation. Every operation writes its result file (efile_common.h)
// and returns 0, or -1 on error (then the result file says ERROR with its CODE):
// - Gamen_GNA00000_l(module, result): the portal screen, a box with the login (OK and
//   Cancel); the result names the screen and the answer (CANCEL, CODE=-4, when cancelled).
// - Proc_RNFPD003U_l(send list, result): the send: the list is copied into a fresh folder
//   of the outbox qel\ulex\outbox on the library's drive, beside "request.txt" with the
//   login data (never the password). CODE -5: no list.
// - Gamen_GNG01010_l(result): the message box screen, a box telling the messages (none).
// - Proc_RNCPE001U_l(basic-information file, result): writes the basic-information
//   registration file from the login data. CODE -5: no path, -7: it cannot be written.
// Before its work every operation replaces its result file by the answer of an operation
// that has not ended (ERROR, CODE=-20); a result path where that cannot be written, or one
// naming the operation's input, makes it return -1 without work or result.
// Without Initialize (or after one refused for a missing user id or password) every
// operation fails with CODE -2; a screen in a program without boxes fails with CODE -8.
// Each call appends "Elsket <export> <arguments>" to $QEL_STANDIN_LOG, the password as ****.
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <string>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "standins/efile/result_clash.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"
#include "forms/efile/exports.h"
#include "standins/efile/efile_host.h"
#include "standins/result_file.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using plat::text::sj;

struct Login {
    bool ready = false;
    std::string folder, user_id, user_name, payer_id;
    bool agent = false;
};

Login& login() {
    static Login l;
    return l;
}

std::string u8(const char* cp932) { return plat::text::cp932_to_utf8(cp932 ? cp932 : ""); }
std::string text(const char* s) { return s ? s : ""; }

// Writes the result; the operation's return value.
int report(const std::string& ret, const efile::Result& r, const char* op) {
    bool written = efile::write_result(ret, r);
    efile::log_line(std::string("Elsket ") + op + " result " + r.word + " " + std::to_string(r.code) +
                    (written ? "" : " (not written)"));
    if (!written) std::fprintf(stderr, "Elsket: %s: the result file cannot be written\n", op);
    return written && r.word != "ERROR" ? 0 : -1;
}

// Before an operation's work its result file holds the answer of an operation that has not
// ended, so an earlier result never answers for this one; false (the operation does
// nothing) when that cannot be written.
bool begin(const std::string& ret, const char* op) {
    if (standin::replace_result(ret, efile::unfinished_result().text())) return true;
    efile::log_line(std::string("Elsket ") + op + " result not written, nothing done");
    std::fprintf(stderr, "Elsket: %s: the result file cannot be written; nothing was done\n", op);
    return false;
}

efile::Result failed(int code, const char* message) {
    efile::Result r;
    r.code = code;
    r.add("MESSAGE", message);
    return r;
}

// The drive of this library (the outbox lies on it).
char own_drive() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_drive), &info) && info.dli_fname)
        if (auto win = plat::path::to_windows(info.dli_fname); win && !win->empty()) return (*win)[0];
    return 'C';
}

int screen(const char* op, const std::string& ret, const char* id, const std::string& body, plat::ui::UINT style) {
    if (!begin(ret, op)) return -1;
    if (!login().ready) return report(ret, failed(-2, "not initialised"), op);
    if (!efile::host_has_boxes()) return report(ret, failed(-8, "no screen can be shown"), op);
    int answer = plat::ui::message_box(0, sj(body), sj(std::string("地方税送信 ") + id), style);
    efile::Result r;
    r.add("SCREEN", id);
    r.add("ANSWER", answer == plat::ui::IDOK ? "IDOK" : answer == plat::ui::IDCANCEL ? "IDCANCEL" : std::to_string(answer));
    if (answer == plat::ui::IDCANCEL) {
        r.word = "CANCEL";
        r.code = -4;
    } else {
        r.word = "OK";
        r.code = 0;
    }
    return report(ret, r, op);
}

}  // namespace

EXPORT int Initialize(const char* settings_folder, const char* user_id, const char* user_name, const char* password,
                      int agent, const char* payer_id) {
    return efile::guarded<int>("Elsket", -1, [&]() -> int {
        efile::log_line("Elsket Initialize " + u8(settings_folder) + " " + u8(user_id) + " " + u8(user_name) + " **** " +
                        std::to_string(agent) + " " + u8(payer_id));
        auto& l = login();
        l = Login{};
        if (!user_id || !*user_id || !password || !*password) {
            std::fprintf(stderr, "Elsket: Initialize without user id or password\n");
            return -1;
        }
        l.ready = true;
        l.folder = text(settings_folder);
        l.user_id = user_id;
        l.user_name = text(user_name);
        l.payer_id = text(payer_id);
        l.agent = agent == 1;
        return 0;
    });
}

EXPORT int Terminate() {
    return efile::guarded<int>("Elsket", 0, [&]() -> int {
        efile::log_line("Elsket Terminate");
        login() = Login{};
        return 0;
    });
}

EXPORT int Gamen_GNA00000_l(void* module, const char* ret) {
    return efile::guarded<int>("Elsket", -1, [&]() -> int {
        efile::log_line(std::string("Elsket Gamen_GNA00000_l ") + (module ? "module" : "null") + " " + u8(ret));
        const auto& l = login();
        return screen("Gamen_GNA00000_l", text(ret), "GNA00000",
                      "地方税ポータル\n利用者ID: " + plat::text::cp932_to_utf8(l.user_id) + "\n利用者名: " +
                          plat::text::cp932_to_utf8(l.user_name),
                      plat::ui::MB_OKCANCEL);
    });
}

EXPORT int Gamen_GNG01010_l(const char* ret) {
    return efile::guarded<int>("Elsket", -1, [&]() -> int {
        efile::log_line("Elsket Gamen_GNG01010_l " + u8(ret));
        return screen("Gamen_GNG01010_l", text(ret), "GNG01010", "受信したメッセージはありません。", plat::ui::MB_OK);
    });
}

EXPORT int Proc_RNFPD003U_l(const char* send_list, const char* ret) {
    return efile::guarded<int>("Elsket", -1, [&]() -> int {
        const char* op = "Proc_RNFPD003U_l";
        efile::log_line(std::string("Elsket ") + op + " " + u8(send_list) + " " + u8(ret));
        const auto& l = login();
        const std::string list = text(send_list);
        // A result written over the send list would destroy what is sent.
        if (auto clash = efile::result_clash(text(ret), list, "the send list")) {
            efile::refuse_clashing_result(std::string("Elsket ") + op, text(ret), *clash);
            return -1;
        }
        if (!begin(text(ret), op)) return -1;
        if (!l.ready) return report(text(ret), failed(-2, "not initialised"), op);
        if (list.empty() || !plat::fs::exists(list) || plat::fs::is_directory(list))
            return report(text(ret), failed(-5, "send list not found"), op);
        auto outbox = efile::make_outbox_folder(own_drive(), "Elsket");
        std::string request = "SETTINGS=" + l.folder + "\r\nUSER_ID=" + l.user_id + "\r\nUSER_NAME=" + l.user_name +
                              "\r\nDAIRI=" + (l.agent ? "TRUE" : "FALSE") + "\r\nPAYER_ID=" + l.payer_id + "\r\nPUT=" + list +
                              "\r\n";
        const std::string name = efile::file_name_of(list);
        if (!outbox || !plat::fs::write_file(*outbox + "\\request.txt", request) ||
            !plat::fs::copy_file(list, *outbox + "\\" + name, true))
            return report(text(ret), failed(-7, "the outbox cannot be written"), op);
        efile::Result r;
        r.word = "OK";
        r.code = 0;
        r.add("OUTBOX", *outbox);
        r.add("SENT", name);
        return report(text(ret), r, op);
    });
}

EXPORT int Proc_RNCPE001U_l(const char* base_info, const char* ret) {
    return efile::guarded<int>("Elsket", -1, [&]() -> int {
        const char* op = "Proc_RNCPE001U_l";
        efile::log_line(std::string("Elsket ") + op + " " + u8(base_info) + " " + u8(ret));
        const auto& l = login();
        const std::string file = text(base_info);
        if (auto clash = efile::result_clash(text(ret), file, "the basic-information file")) {
            efile::refuse_clashing_result(std::string("Elsket ") + op, text(ret), *clash);
            return -1;
        }
        if (!begin(text(ret), op)) return -1;
        if (!l.ready) return report(text(ret), failed(-2, "not initialised"), op);
        if (file.empty()) return report(text(ret), failed(-5, "no basic-information file path"), op);
        std::string content = "[BASEINFO]\r\nUSER_ID=" + l.user_id + "\r\nUSER_NAME=" + l.user_name + "\r\nPAYER_ID=" +
                              l.payer_id + "\r\nDAIRI=" + (l.agent ? "TRUE" : "FALSE") + "\r\nDATE=" + efile::local_stamp() +
                              "\r\n";
        if (!plat::fs::write_file(file, content))
            return report(text(ret), failed(-7, "the basic-information file cannot be written"), op);
        efile::Result r;
        r.word = "OK";
        r.code = 0;
        r.add("BASEINFO", file);
        return report(text(ret), r, op);
    });
}

[[maybe_unused]] static constexpr efile::ElsketInitialize kInit = &Initialize;
[[maybe_unused]] static constexpr efile::ElsketTerminate kTerm = &Terminate;
[[maybe_unused]] static constexpr efile::ElsketGamenGNA00000 kGna = &Gamen_GNA00000_l;
[[maybe_unused]] static constexpr efile::ElsketProcRNFPD003U kSend = &Proc_RNFPD003U_l;
[[maybe_unused]] static constexpr efile::ElsketGamenGNG01010 kMsg = &Gamen_GNG01010_l;
[[maybe_unused]] static constexpr efile::ElsketProcRNCPE001U kBase = &Proc_RNCPE001U_l;
