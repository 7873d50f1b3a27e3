// Corvale.exe stand-in: the local-tax signing program. The form window starts it as
//   <folder>Corvale.exe PUT=<sign list> RET=<result file>
// and relies on the result file at RET.
//
// The sign list has one entry a line: the file to sign, a comma, the signed file to
// write (blanks and control characters around each are dropped). It is read as the form
// window reads its sign lists (forms/efile/sign_list.h): a line longer than 499 bytes,
// or one with a control byte inside a path (a NUL; a lone CR, so a list with CR-only line
// ends is one such line), is refused whole: reported as not signed ("<file>,1", the file
// with '?' for each control byte) and logged with the reason. The user chooses a
// certificate of the store "cert" beside the program in a list dialog (scripted through
// QEL_UI_SCRIPT), and every listed file is signed for real (efile_sign.h).
// The ending signals are held from the program's first moment (efile_common.h begin_run).
// Once the result path is known to name no file of the run (the sign list, a file to sign,
// a signed file to write, a certificate store entry, the program or its libraries), and
// before the list is checked, the result file is replaced by the answer of a run that has
// not ended (ERROR, CODE=-20; an ending signal, also one held until then, answers CANCEL,
// CODE=-21, and once signing has begun its "[FILES]" lists the lines done, a file being
// signed when the signal comes done first); a result path where that cannot be written,
// or one that names a file of the run, is refused without a result file and nothing is
// signed; so is one that another run holds (its lock; exit status 4). The signed files
// are held the same way from before the certificate choice until the run ends, and the
// files to sign with a shared hold (no other run writes them meanwhile); a signed file
// whose lock cannot be made (its folder missing) is never written: its line is "<file>,1"
// and logged at once.
// The result file (efile_common.h): OK (CODE=0, every file signed), NG (CODE=1, some file
// not), CANCEL (CODE=-4, the certificate choice was cancelled), or ERROR with CODE -1 (no
// sign list), -2 (no certificate in the store), -3 (the signature cannot be set up), -5
// (the list names no file), -6 (the chosen certificate is outside its validity period;
// MESSAGE tells which date refuses it), -7 (a signed file of the list is another line's
// signed file, a file to sign, the sign list or the result file: MESSAGE names it; nothing
// is signed), -8 (a file of the list is another run's, held by a run still going: one it
// signs, writes or reads as a file to sign; MESSAGE says which; nothing is signed), -9
// (the command line cannot be read: no result file). Then
// "[FILES]" and one line "<file>,<code>" per list line: 0 signed, 1 not signed, 2 the
// file does not exist, 3 no file name, 4 no signed-file name.
// Each file signed or not is logged ("Corvale signed <file>", "Corvale not signed ...").
// Exit status: 0 OK, 1 NG, 2 CANCEL or ERROR, 3 no result written, 4 the result path is
// another run's.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/path/place.h"
#include "plat/base/text/text.h"
#include "plat/base/process/process.h"
#include "plat/ui/dialogs.h"
#include "plat/win/win.h"
#include "forms/efile/sign_list.h"
#include "standins/efile/efile_common.h"
#include "standins/efile/efile_sign.h"
#include "standins/result_file.h"

namespace {

using plat::text::sj;

const std::vector<std::string> kMarkers = {" PUT=", " RET="};

int finish(const efile::Result& r) {
    if (!efile::finish_run(r)) {
        std::fprintf(stderr, "Corvale: the result file cannot be written\n");
        efile::log_line("Corvale result not written");
        return 3;
    }
    efile::log_line("Corvale result " + r.word + " " + std::to_string(r.code));
    return r.word == "OK" ? 0 : r.word == "NG" ? 1 : 2;
}

struct Entry {
    std::string source, target;
    std::string refusal;  // why the line is refused whole; empty: an entry to sign
    bool said = false;    // the refusal is logged already
    // Where the names lead (find_places): nullopt for no name, or one outside the tree.
    std::optional<std::string> source_place{}, target_place{};
};

// The sign list's entries, read as the form window reads a sign list (forms/efile/sign_list.h:
// by bytes, each path trimmed, a line past the bound or with a control byte inside a path
// refused whole, its source shown with '?' for each control byte); empty lines do not
// count. nullopt when the list cannot be read whole (also one past the bound of a file
// read whole).
std::optional<std::vector<Entry>> read_list(const std::string& list) {
    if (list.empty() || plat::fs::is_directory(list)) return std::nullopt;
    std::FILE* fp = plat::fs::open_file(list, "rb");
    if (!fp) return std::nullopt;
    std::vector<Entry> out;
    const bool whole = signlist::read_sign_list(fp, [&](const signlist::SignLine& l) {
        if (l.verdict == signlist::SignLine::taken && l.source.empty() && l.target.empty()) return;
        Entry e{l.source, l.target, {}};
        if (l.verdict == signlist::SignLine::too_long)
            e.refusal = "the line is longer than " + std::to_string(signlist::kSignLineMax) + " bytes";
        else if (l.verdict == signlist::SignLine::control_byte)
            e.refusal = "a control byte inside a path";
        out.push_back(std::move(e));
    }, plat::fs::kWholeFileMax);
    const bool read = whole && !std::ferror(fp);
    std::fclose(fp);
    return read ? std::optional(std::move(out)) : std::nullopt;
}

// Where each file to sign and each signed file of the list leads (plat::path::file_place,
// each folder read once): found once per name, for the clash check and the locks alike.
void find_places(std::vector<Entry>& entries) {
    plat::path::FolderListings listings;  // the signed files do not exist yet: one reading of each folder
    for (auto& e : entries) {
        if (!e.refusal.empty()) continue;
        if (!e.source.empty()) e.source_place = plat::path::file_place(e.source);
        if (!e.source.empty() && !e.target.empty()) e.target_place = plat::path::file_place(e.target);
    }
}

// The first signed-file path of the list that another output or input also names (another
// line's signed file, a file to sign, the sign list, the result file); nullopt when none.
// Names are compared by their places, folded as the path mapper folds them.
std::optional<std::string> colliding_output(const std::vector<Entry>& entries, const std::string& list,
                                            const std::string& ret) {
    std::unordered_map<std::string, std::size_t> written;  // folded place -> signed files naming it
    std::unordered_set<std::string> read;
    for (const std::string& f : {list, ret})
        if (auto p = f.empty() ? std::nullopt : plat::path::file_place(f)) read.insert(plat::path::folded(*p));
    for (const auto& e : entries) {
        if (e.source_place) read.insert(plat::path::folded(*e.source_place));
        if (e.target_place) ++written[plat::path::folded(*e.target_place)];
    }
    for (const auto& e : entries) {
        if (!e.target_place) continue;
        const std::string key = plat::path::folded(*e.target_place);
        if (written[key] > 1 || read.count(key)) return e.target;
    }
    return std::nullopt;
}

// Whether the result path names a file of the run: the sign list, a file to sign, a
// signed file to write (an earlier run's signed output among them), a certificate store
// entry, the program or a library it runs with.
bool ret_names_run_file(const std::vector<Entry>& entries, const std::string& list, const std::string& ret,
                        const std::string& store) {
    std::vector<std::string> files{list};
    for (const auto& e : entries) {
        if (!e.refusal.empty()) continue;  // a line refused whole names no file the run touches
        files.push_back(e.source);
        files.push_back(e.target);
    }
    std::vector<std::string> own = efile::own_program_files();
    for (auto& f : efile::folder_entries(store)) own.push_back(std::move(f));
    return efile::result_names_run_file(ret, files, own);
}

// The locks of the files of the list (plat::fs::NameLocks: the same locks as result files,
// a few descriptors whatever the list's length), held until the process ends: each signed
// file exclusively, each file to sign shared, so no other run writes what this one reads
// or writes, and none reads what this one writes. False with *why when another run holds
// one. A signed file whose lock cannot be made (its folder missing: the name has no
// identity to lock yet) is never written: its line is refused here, at once, and stays
// refused whatever appears later.
bool hold_files(std::vector<Entry>& entries, plat::fs::NameLocks& locks, std::string* why) {
    for (auto& e : entries) {
        if (!e.refusal.empty() || e.source.empty() || e.target.empty()) continue;
        std::string reason = "the name leads to no file of the drive tree";
        const auto out = e.target_place ? locks.hold_place(*e.target_place, true, &reason)
                                        : plat::fs::NameLocks::Outcome::failed;
        if (out == plat::fs::NameLocks::Outcome::busy) {
            *why = "a signed file of the list is another run's: " + e.target;
            return false;
        }
        if (out == plat::fs::NameLocks::Outcome::failed) {
            e.refusal = "the signed file's lock cannot be made: " + reason;
            e.said = true;
            efile::log_line("Corvale not signed " + plat::text::cp932_to_utf8(e.source) + ": " + e.refusal);
            continue;
        }
        // A file to sign whose lock cannot be made does not exist (its folder is missing):
        // its line says so when it comes.
        if (e.source_place && locks.hold_place(*e.source_place, false, &reason) == plat::fs::NameLocks::Outcome::busy) {
            *why = "a file to sign of the list is another run's: " + e.source;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plat::process::init();
    standin::hold_end_signals();
    const std::string line = plat::process::command_line();
    efile::log_line_cp932("Corvale" + line.substr(std::min(line.size(), line.find(' '))));
    std::string error;
    auto items = efile::parse_items(line, kMarkers, &error);
    if (!items) {
        std::fprintf(stderr, "Corvale: %s\n", error.c_str());
        efile::log_line("Corvale refused " + error);
        return 3;
    }
    const std::string& list = (*items)[" PUT="];
    const std::string& ret = (*items)[" RET="];
    efile::Result r;
    r.add("LIST", list);
    const auto read = read_list(list);
    auto entries = read ? *read : std::vector<Entry>{};
    const std::string store = efile::own_windows_folder() + "\\cert";
    // A result written over a file the run reads or writes would destroy it.
    if (ret_names_run_file(entries, list, ret, store)) {
        std::fprintf(stderr, "Corvale: the result file is a file the run reads or writes; nothing was signed\n");
        efile::log_line("Corvale refused the result file names a file of the run");
        return 3;
    }
    bool busy = false;
    std::string lock_error;
    if (!efile::begin_run(ret, &busy, &lock_error)) {
        if (busy) return efile::refuse_busy_result("Corvale", ", nothing signed");
        return efile::refuse_unwritable_result("Corvale", ", nothing signed", lock_error);
    }
    if (!read) {
        r.code = -1;
        r.add("MESSAGE", "sign list not found");
        return finish(r);
    }
    find_places(entries);
    if (auto clash = colliding_output(entries, list, ret)) {
        r.code = -7;
        r.add("MESSAGE", "signed file named twice, or naming an input or the result file: " + *clash);
        return finish(r);
    }
    if (entries.empty()) {
        r.code = -5;
        r.add("MESSAGE", "the sign list names no file");
        return finish(r);
    }
    // The files of the list are this run's until it ends: a run over the same files (the
    // same list with another result file) or one that writes a file this one signs, still
    // going, makes this one sign nothing, so an OK stands only for files that carry this
    // run's signature over what was there when the run began.
    std::string held_by_other;
    plat::fs::NameLocks locks;
    if (!hold_files(entries, locks, &held_by_other)) {
        r.code = -8;
        r.add("MESSAGE", held_by_other);
        return finish(r);
    }
    std::vector<std::string> problems;
    auto certs = efile::list_store(store, &problems);
    for (const auto& p : problems) efile::log_line("Corvale store " + p);
    if (certs.empty()) {
        r.code = -2;
        r.add("MESSAGE", "no certificate in the store");
        return finish(r);
    }
    plat::win::init(argc, argv);
    std::vector<std::string> labels;
    for (const auto& c : certs) {
        efile::log_line("Corvale offers " + c.label());
        labels.push_back(sj(c.label()));
    }
    int choice = plat::ui::list_choice_dialog(0, sj("地方税署名: 証明書の選択"),
                                              sj("署名に使用する証明書を選択して下さい"), labels, 0);
    if (choice < 0 || choice >= static_cast<int>(certs.size())) {
        r.word = "CANCEL";
        r.code = -4;
        r.add("MESSAGE", "certificate choice cancelled");
        return finish(r);
    }
    const auto& cert = certs[static_cast<size_t>(choice)];
    r.add("CERTIFICATE", sj(cert.subject));
    std::string why;
    if (!efile::valid_at(cert, std::time(nullptr), &why)) {
        // Outside its validity period: refused with the reason, nothing is signed.
        efile::log_line("Corvale refused " + cert.label() + ": " + why);
        r.code = -6;
        r.add("MESSAGE", why);
        return finish(r);
    }
    if (!efile::sign_init(&why)) {
        r.code = -3;
        r.add("MESSAGE", why);
        return finish(r);
    }
    // An ending signal from here on answers CANCEL with the lines of the files done so far
    // (a file being signed when it comes is done first).
    std::vector<std::string> lines{"[FILES]"};
    efile::run_step([&] { return std::vector<std::string>{lines.front()}; });
    bool all = true;
    for (const auto& e : entries) {
        efile::run_step([&] {
            int code = 0;
            if (!e.refusal.empty()) {
                code = 1;
                if (!e.said)
                    efile::log_line("Corvale refused the list line of " + plat::text::cp932_to_utf8(e.source) +
                                    ": " + e.refusal);
            } else if (e.source.empty()) {
                code = 3;
            } else if (e.target.empty()) {
                code = 4;
            } else {
                int s = efile::sign_file(cert, e.source, e.target, &why);
                code = s == efile::kSigned ? 0 : s == efile::kSourceMissing ? 2 : 1;
                if (code != 0) efile::log_line("Corvale not signed " + plat::text::cp932_to_utf8(e.source) + ": " + why);
                else efile::log_line("Corvale signed " + plat::text::cp932_to_utf8(e.source));
            }
            all = all && code == 0;
            lines.push_back(e.source + "," + std::to_string(code));
            return std::vector<std::string>{lines.back()};
        });
    }
    efile::sign_shutdown();
    r.word = all ? "OK" : "NG";
    r.code = all ? 0 : 1;
    r.tail = std::move(lines);
    return finish(r);
}
