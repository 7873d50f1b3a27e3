// Fenwold.exe and Garrow.exe stand-ins: the national-tax and local-tax send programs (one
// source, the name from QEL_STANDIN_NAME). The form window starts them as
//   <program> MODE=<m> USER_ID=<id> USER_NAME=<name> PASSWORD=<pw> RET=<result>
//             PUT=<send list> DAIRI=<TRUE|FALSE> PAYER_ID=<id> GET=<path>
// waits until they are ready for input and relies on the result file at RET.
//
// Nothing leaves the workstation: what would be sent is kept in a fresh folder of the
// outbox qel\ulex\outbox on the program's drive: "request.txt" with the items of the call
// (the password is never written down) and a copy of the file PUT names, when it exists.
// MODE "1" is the send of a list: PUT names a send list, one file a line (blanks around a
// name and empty lines do not count); every listed file is sent, so each is copied into the
// outbox too ("<n>_<name>", n counting the list's files from 1).
// The result file (efile_common.h): OK (CODE=0) with MODE, OUTBOX and SENT (the copied
// file's name, empty when none; for a list, [FILES] names the listed files); or ERROR with
// CODE -1 (MODE is no send mode "0" to "8"), -3 (no USER_ID), -4 (no PASSWORD), -5 (MODE
// "1" and no file at PUT, or a send list that names no file), -6 (DAIRI neither TRUE nor
// FALSE), -7 (the outbox cannot be written), -8 (MODE "1" and a listed file that does not
// exist: MESSAGE names it; nothing is sent).
// The ending signals are held from the program's first moment (efile_common.h begin_run).
// Once the result path is known to name neither the file to send, nor the send list, nor a
// file it names, and before the list is checked, the result file is replaced by the answer
// of a run that has not ended (ERROR, CODE=-20; an ending signal, also one held until then,
// answers CANCEL, CODE=-21), and the final answer follows only at the end: a result that
// could not be written (a name no file can have, a folder, a missing folder or one that
// takes no new file, a read-only or immutable file), or one that names the file to send,
// the send list or a file it names, sends nothing and gets no result, so no send goes out
// unreported. While another run holds the result path (its lock) nothing is sent and
// nothing written either (exit status 4).
// Each listed file copied is logged ("<name> sent <n> <file>").
// A command line whose items cannot be read (an item missing, repeated or out of order)
// is refused without a result file: the RET it names cannot be trusted.
// The call goes to $QEL_STANDIN_LOG with the password masked.
// Exit status: 0 OK, 2 ERROR or CANCEL, 3 no result written, 4 the result path is another
// run's.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/path/place.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "standins/efile/efile_common.h"
#include "standins/result_file.h"

#ifndef QEL_STANDIN_NAME
#define QEL_STANDIN_NAME "Fenwold"
#endif

namespace {

const std::vector<std::string> kMarkers = {" MODE=", " USER_ID=", " USER_NAME=", " PASSWORD=", " RET=",
                                           " PUT=",  " DAIRI=",   " PAYER_ID=",  " GET="};

const std::string kName = QEL_STANDIN_NAME;

int finish(const efile::Result& r) {
    if (!efile::finish_run(r)) {
        std::fprintf(stderr, "%s: the result file cannot be written\n", kName.c_str());
        efile::log_line(kName + " result not written");
        return 3;
    }
    efile::log_line(kName + " result " + r.word + " " + std::to_string(r.code));
    return r.word == "OK" ? 0 : 2;
}

// The files a send list names, one a line, trimmed; nullopt when the list cannot be read.
std::optional<std::vector<std::string>> listed_files(const std::string& list) {
    auto bytes = plat::fs::read_file(list);
    if (!bytes) return std::nullopt;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        std::size_t end = bytes->find('\n', pos);
        if (end == std::string::npos) end = bytes->size();
        std::size_t b = pos, e = end;
        while (b < e && static_cast<unsigned char>((*bytes)[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>((*bytes)[e - 1]) <= 0x20) --e;
        if (e > b) out.push_back(bytes->substr(b, e - b));
        pos = end + 1;
    }
    return out;
}

// Whether a result can be written at the path: a name a file can have, not a folder, in a
// folder that takes a new file (the result is written beside its place, then renamed
// there; tried here with a temporary file that is removed again).
bool result_writable(const std::string& ret) {
    const auto full = plat::path::full_path(ret);
    if (!full || !plat::path::to_host(ret) || plat::fs::is_directory(ret)) return false;
    int fd = -1;
    std::string folder = full->substr(0, plat::path::last_separator(*full));
    if (folder.size() == 2) folder += '\\';  // the drive's root
    const auto probe = plat::fs::temp_file_name(folder, "ret", 0, &fd);
    if (!probe) return false;
    ::close(fd);
    return plat::fs::delete_file(*probe);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

int main() {
    plat::process::init();
    standin::hold_end_signals();
    const std::string line = plat::process::command_line();
    const std::string rest = line.substr(std::min(line.size(), line.find(' ')));
    efile::log_line_cp932(kName + efile::mask_item(rest, kMarkers, " PASSWORD="));
    std::string error;
    auto items = efile::parse_items(line, kMarkers, &error);
    if (!items) {
        std::fprintf(stderr, "%s: %s\n", kName.c_str(), error.c_str());
        efile::log_line(kName + " refused " + error);
        return 3;
    }
    const auto& it = *items;
    const std::string& mode = it[" MODE="];
    const std::string& ret = it[" RET="];
    const std::string& put = it[" PUT="];
    const std::string dairi = upper(it[" DAIRI="]);
    // The result must be able to report the send, or nothing is sent; a result written over
    // the file to send, the send list or a file it names would destroy what is sent.
    const bool put_exists = plat::fs::file_exists(put);
    std::optional<std::vector<std::string>> listed;
    if (mode == "1" && put_exists) listed = listed_files(put);
    std::vector<std::string> inputs{put};
    if (listed) inputs.insert(inputs.end(), listed->begin(), listed->end());
    // The program and its libraries too: a result written over them would replace them.
    if (efile::result_names_run_file(ret, inputs, efile::own_program_files())) {
        std::fprintf(stderr, "%s: the result file is a file to send or a file the run reads; nothing was sent\n", kName.c_str());
        efile::log_line(kName + " refused the result file names a file to send");
        return 3;
    }
    bool busy = false;
    std::string lock_error;
    if (!result_writable(ret) || !efile::begin_run(ret, &busy, &lock_error)) {
        if (busy) return efile::refuse_busy_result(kName, ", nothing sent");
        return efile::refuse_unwritable_result(kName, ", nothing sent", lock_error);
    }
    efile::Result r;
    r.add("MODE", mode);
    if (mode.size() != 1 || mode[0] < '0' || mode[0] > '8') {
        r.code = -1;
        r.add("MESSAGE", "unknown send mode");
        return finish(r);
    }
    if (it[" USER_ID="].empty()) {
        r.code = -3;
        r.add("MESSAGE", "no user id");
        return finish(r);
    }
    if (it[" PASSWORD="].empty()) {
        r.code = -4;
        r.add("MESSAGE", "no password");
        return finish(r);
    }
    if (mode == "1" && !put_exists) {
        r.code = -5;
        r.add("MESSAGE", "send list not found");
        return finish(r);
    }
    if (dairi != "TRUE" && dairi != "FALSE") {
        r.code = -6;
        r.add("MESSAGE", "DAIRI is neither TRUE nor FALSE");
        return finish(r);
    }
    std::vector<std::string> files;
    if (mode == "1") {
        if (!listed) {
            r.code = -5;
            r.add("MESSAGE", "send list cannot be read");
            return finish(r);
        }
        files = std::move(*listed);
        if (files.empty()) {
            r.code = -5;
            r.add("MESSAGE", "the send list names no file");
            return finish(r);
        }
        for (const auto& f : files)
            if (!plat::fs::file_exists(f)) {
                r.code = -8;
                r.add("MESSAGE", "listed file not found: " + f);
                return finish(r);
            }
    }
    const std::string own = efile::own_windows_folder();
    auto outbox = efile::make_outbox_folder(own.empty() ? 'C' : own[0], kName);
    std::string request;
    for (const auto& m : kMarkers) {
        if (m == " PASSWORD=") continue;
        request += m.substr(1) + it[m] + "\r\n";
    }
    std::string sent;
    bool ok = outbox && plat::fs::write_file(*outbox + "\\request.txt", request);
    if (ok && put_exists) {
        sent = efile::file_name_of(put);
        ok = plat::fs::copy_file(put, *outbox + "\\" + sent, true);
    }
    {
        // The outbox folder is read once for all the copies, not once for each (its
        // copies' names, each new and of its own number, are never in another case there).
        plat::path::FolderListings listings;
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            const std::string copy = std::to_string(i + 1) + "_" + efile::file_name_of(files[i]);
            ok = plat::fs::copy_file(files[i], *outbox + "\\" + copy, true);
            if (ok) efile::log_line(kName + " sent " + std::to_string(i + 1) + " " + plat::text::cp932_to_utf8(files[i]));
        }
    }
    if (!ok) {
        r.code = -7;
        r.add("MESSAGE", "the outbox cannot be written");
        return finish(r);
    }
    r.word = "OK";
    r.code = 0;
    r.add("OUTBOX", *outbox);
    r.add("SENT", sent);
    if (!files.empty()) {
        r.tail.push_back("[FILES]");
        r.tail.insert(r.tail.end(), files.begin(), files.end());
    }
    return finish(r);
}
