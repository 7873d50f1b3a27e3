// How the file and folder dialog (path_dialog) reads a name typed into it, as a plain
// function: the dialog and a script's answer both go through it, so both judge a name
// alike, and it can be tried without a window.
#pragma once

#include "plat/ui/dialogs.h"

#include <string>
#include <string_view>

namespace plat::ui {

// What a typed name leads to.
enum class NameVerdict {
    none,     // nothing to do (an empty name in a file dialog)
    take,     // the dialog ends with `path`
    replace,  // a save over the existing file `path`: taken once the user agrees to replace it
    show,     // `path` is a folder: the dialog shows it and stays
    refuse,   // refused with a box (`path`, then `reason`); the dialog stays
};

struct TypedName {
    NameVerdict verdict = NameVerdict::none;
    // CP932: the Windows path taken, replaced or shown (a full path, inside the drive tree);
    // for a refusal what was refused (the full path, or the typed text when it has none).
    std::string path;
    std::string reason;  // UTF-8: why it was refused
};

// Reads `typed` (UTF-8, exactly as typed: no blank is taken off; only the path mapper's own
// Windows rules shorten it) in the dialog of `kind` showing `folder` (a CP932 Windows path
// of the tree). A name the path mapper refuses or one reaching out of the drive tree is
// refused; an open needs an existing file, a save an existing folder and a file the suite's
// deletion rule lets be replaced (no program, settings file, certificate or key store of
// the suite: plat::fs::removal_refusal and plat::fs::is_key_store); a save over an
// existing file asks first (NameVerdict::replace).
TypedName judge_typed_name(PathDialogKind kind, std::string_view folder, std::string_view typed);

// The folder the dialog opens in (CP932): the request's folder when it is a folder of the
// tree, else the current folder, else the first drive of the tree.
std::string path_dialog_start(const PathDialog& d);

// The question before a save replaces a file (UTF-8), as Windows' save dialog asks it, and
// its caption; asked with MB_YESNO and No as the default answer.
std::string replace_question(std::string_view path);
inline constexpr const char* kReplaceCaption = "名前を付けて保存の確認";

}  // namespace plat::ui
