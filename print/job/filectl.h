// File and text helpers of the job control: TFileControl deletes files and folders and
// creates folders; TStringChange maps characters between half and full width and between
// the kana forms, and replaces or removes listed characters. Neither keeps any state.
#pragma once

#include <string>
#include <string_view>

#include "plat/win/win.h"

namespace quill::job {

class TFileControl {
public:
    // Result when the path, less one trailing backslash, is empty.
    static constexpr int kEmptyPath = -10097;
    // mode 0: the file or the folder with everything in it (never asks, no recycle bin);
    // 1: one file; 2: one empty folder; other modes do nothing. 0 done (or nothing to
    // do), 1 failed. Every mode keeps to the platform's rule for named paths
    // (plat::fs::may_remove: drive roots, the suite folder, its programs and settings
    // files, links out of the tree are refused).
    int Delete(std::string_view path, plat::win::HWND owner, int mode) const;
    // flag 0: the folder and every missing parent (-2 when that fails); other flags do
    // nothing. -1 for an empty path, else 0.
    int MakeFolder(std::string_view path, int flag) const;
};

class TStringChange {
public:
    // Kinds of MapString.
    static constexpr int kFullWidth = 0, kHalfWidth = 1, kHiragana = 2, kKatakana = 3;
    // The text mapped as the kind says (other kinds: full width). Empty when the mapping
    // fails.
    std::u16string MapString(std::u16string_view text, int kind) const;
    // Replaces (mode 0: a backslash by "￥", any other listed character by its full-width
    // form) or removes (mode 1) the characters of the comma-separated list; other modes
    // keep the text. An empty list entry stands for "0". A surrogate pair is copied
    // whole. The result is CP932 ('?' for what CP932 cannot hold).
    std::string ReplaceChars(std::u16string_view text, std::u16string_view list, int mode) const;
    // The same on CP932 text and list.
    std::string ReplaceChars(std::string_view text, std::string_view list, int mode) const;
};

}  // namespace quill::job
