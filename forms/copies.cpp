// The file copies of ESC [ 210 W.
#include "forms/copies.h"

#include <algorithm>
#include <vector>

#include "common/core/strfmt.h"
#include "common/paths_logs.h"
#include "common/text_helpers.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/ui/msgbox.h"

namespace kvgp2 {

namespace fs = std::filesystem;

namespace {

// The longest line of a copy list (the list is read in lines of at most 499 bytes).
constexpr std::size_t kListLineMax = 499;

void box(Kvgp2& k, const std::string& text, const char* caption_utf8) {
    ops(k).message_box(k.st.sitahwnd, text, sj(caption_utf8), plat::ui::MB_OK);
}

// Drive and folder of a path without the closing "\" ("C:\a\b.txt" -> "C:\a").
std::string folder_of(std::string_view path) {
    const plat::path::SplitPath sp = plat::path::split_path(path);
    return common::CutTailString(sp.drive + sp.dir, "\\");
}

// Blanks and control characters (U+0020 and below) off both ends.
std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<uint8_t>(s[a]) <= 0x20) ++a;
    while (b > a && static_cast<uint8_t>(s[b - 1]) <= 0x20) --b;
    return std::string(s.substr(a, b - a));
}

std::optional<fs::path> normal_host(std::string_view win_path) {
    auto h = plat::path::to_host(win_path);
    if (!h) return std::nullopt;
    return h->lexically_normal();
}

// Whether two paths name one file (the same place after links).
bool same_file(std::string_view a, std::string_view b) {
    auto ha = plat::path::to_host(a), hb = plat::path::to_host(b);
    if (!ha || !hb) return false;
    auto pa = plat::path::physical(*ha), pb = plat::path::physical(*hb);
    return pa && pb && *pa == *pb;
}

// The copy is refused: the copy failure box with "access denied", the reason in the log.
void refused_copy(Kvgp2& k, const std::string& src, const std::string& dst, const std::string& why,
                  const char* caption_utf8) {
    WriteErrorLog(k, common::fmt_sj("210: コピーを中止しました(%s->%s): ", src.c_str(), dst.c_str()) + why + "\n", 0);
    box(k, common::fmt_sj("コピーに失敗しました(%s->%s)\nエラーコード(%d)", src.c_str(), dst.c_str(),
                          static_cast<int>(plat::error::ERROR_ACCESS_DENIED)),
        caption_utf8);
}

// The suite's deletion rule's reason for refusing to delete or replace a path, as the log
// says it; empty when the rule allows it.
std::string refusal_reason(plat::fs::Refusal r) {
    using plat::fs::Refusal;
    switch (r) {
    case Refusal::none: return {};
    case Refusal::empty_path: return sj("パスが空です");
    case Refusal::outside_tree: return sj("パスがドライブの外にあります");
    case Refusal::drive_root: return sj("ドライブのルートフォルダです");
    case Refusal::suite_folder: return sj("スイートのフォルダを含むフォルダです");
    case Refusal::suite_program: return sj("スイートのプログラムかそれを含むフォルダです");
    case Refusal::suite_settings: return sj("スイートの設定ファイルです");
    case Refusal::suite_certificate: return sj("スイートの証明書かそれを含むフォルダです");
    }
    return sj("削除できないパスです");
}

// Why a copy from src to dst is refused; empty when it may run. The copy replaces its
// destination, and with deletes_source (statuses 1 and 5) it deletes its source: both only
// where the suite's deletion rule allows, so the request is refused whole before anything
// is copied.
std::string refuse_copy(std::string_view src, std::string_view dst, bool deletes_source) {
    std::string why = refuse_path(src);
    if (why.empty()) why = refuse_path(dst);
    if (why.empty() && same_file(src, dst)) why = sj("コピー元とコピー先が同じファイルです");
    if (std::string r; why.empty() && !(r = refusal_reason(plat::fs::removal_refusal(dst))).empty())
        why = sj("コピー先：") + r;
    if (std::string r; why.empty() && deletes_source && !(r = refusal_reason(plat::fs::removal_refusal(src))).empty())
        why = sj("コピー元：") + r;
    return why;
}

// Deletes the folder that held the copied sources, unless it is refused (then logged).
void delete_source_folder(Kvgp2& k, const std::string& folder, const std::vector<std::string>& keep) {
    std::string why;
    for (const std::string& d : keep) {
        why = refuse_tree(folder, d);
        if (!why.empty()) break;
    }
    if (!why.empty()) {
        WriteErrorLog(k, common::fmt_sj("210: コピー元フォルダは削除しません(%s): ", folder.c_str()) + why + "\n", 0);
        return;
    }
    plat::fs::delete_named_tree(folder);
}

// Creates the destination folder (one level) when it is missing.
bool make_destination_folder(const std::string& dst) {
    const std::string folder = folder_of(dst);
    if (folder.empty() || plat::fs::is_directory(folder)) return true;
    return plat::fs::create_directory(folder);
}

}  // namespace

std::string refuse_path(std::string_view win_path) {
    if (trim(win_path).empty()) return sj("パスが空です");
    const plat::path::Parsed parsed = plat::path::parse(win_path);
    if (parsed.kind == plat::path::Kind::unc) return sj("ネットワークパスです");
    for (const std::string& c : parsed.components) {
        // Windows drops trailing dots and blanks of a name, so "..." and ".. " are "..".
        if (c != "." && c.find_first_not_of(". ") == std::string::npos) return sj("パスに..があります");
        for (char ch : c)
            if (static_cast<uint8_t>(ch) < 0x20) return sj("パスに制御文字があります");
    }
    auto host = plat::path::to_host(win_path);
    if (!host || !plat::path::confined(*host)) return sj("パスがドライブの外にあります");
    // Through a link: the physical place differs from the written one.
    auto root = plat::path::physical(plat::path::drives_root());
    auto phys = plat::path::physical(*host);
    if (!root || !phys) return sj("パスがリンクを通っています");
    const fs::path written = host->lexically_normal().lexically_relative(plat::path::drives_root().lexically_normal());
    const fs::path real = phys->lexically_relative(*root);
    if (written != real) return sj("パスがリンクを通っています");
    return {};
}

std::string refuse_tree(std::string_view folder, std::string_view keep) {
    std::string why = refuse_path(folder);
    if (!why.empty()) return why;
    // "C:" (the folder of a file in a drive's root folder) names the drive itself here.
    if (plat::path::parse(folder).components.empty()) return sj("ドライブのルートフォルダです");
    why = refusal_reason(plat::fs::removal_refusal(folder));
    if (!why.empty()) return why;
    auto f = normal_host(folder);
    if (!f) return sj("パスがドライブの外にあります");
    fs::path rel;
    if (auto kp = normal_host(keep); kp && plat::path::lexically_under(*kp, *f, &rel))
        return sj("コピー先を含むフォルダです");
    return {};
}

int32_t Do210S(Kvgp2& k) {
    const std::string src = k.rq.src210, dst = k.rq.dst210;
    const int32_t status = k.rq.s210;
    if (src.empty() || !plat::fs::exists(src) || plat::fs::is_directory(src)) {
        box(k, common::fmt_sj("コピー元ファイルが存在していません(%s)", src.c_str()), "Do210S実行エラー");
        return -1;
    }
    if (std::string why = refuse_copy(src, dst, status == 1); !why.empty()) {
        refused_copy(k, src, dst, why, "Do210S実行エラー(dos_ftp長文回避用コマンド)");
        return -3;
    }
    if (!make_destination_folder(dst)) {
        box(k, common::fmt_sj("コピー先のディレクトリが作成できませんでした(%s)", folder_of(dst).c_str()), "Do210S実行エラー");
        return -2;
    }
    if (!plat::fs::copy_file(src, dst, false)) {
        const uint32_t err = plat::error::last_error();
        if (err == plat::error::ERROR_FILE_EXISTS)
            box(k, common::fmt_sj("コピーに失敗しました(%s->%s)\n同名のファイルが存在しているのでコピーに失敗しました。", src.c_str(), dst.c_str()),
                "Do210S実行エラー(dos_ftp長文回避用コマンド)");
        else
            box(k, common::fmt_sj("コピーに失敗しました(%s->%s)\nエラーコード(%d)", src.c_str(), dst.c_str(), static_cast<int>(err)),
                "Do210S実行エラー(dos_ftp長文回避用コマンド)");
        return -3;
    }
    if (status == 2) {
        delete_source_folder(k, folder_of(src), {dst});
        return 0;
    }
    if (status == 1 && !plat::fs::delete_named_file(src)) {
        box(k, common::fmt_sj("コピー元ファイルの削除に失敗しました(%s)", src.c_str()), "Do210S実行エラー");
        return -4;
    }
    return 0;
}

int32_t Do210L(Kvgp2& k) {
    const std::string list = k.rq.t210;
    const int32_t status = k.rq.s210;
    const char* kErr = "Do210L実行エラー";
    if (list.empty() || !plat::fs::exists(list) || plat::fs::is_directory(list)) {
        box(k, common::fmt_sj("指定のリストファイルファイルが見つかりません(%s)", list.c_str()), "Do210L");
        return -1;
    }
    auto text = plat::fs::read_file(list);
    if (!text) {
        box(k, common::fmt_sj("210コマンド実行リストファイルのオープンに失敗しました(%s)", list.c_str()), kErr);
        return -2;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text->size(); ++i) {
        if (i < text->size() && (*text)[i] != '\n') continue;
        if (i < text->size() || start < text->size()) lines.push_back(text->substr(start, i - start));
        start = i + 1;
    }
    std::string last_src;
    std::vector<std::string> copied_to;
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t comma = line.find(',');
        // A line longer than a list line is refused whole: it would be read as two.
        const std::string src = comma == std::string::npos ? std::string() : trim(std::string_view(line).substr(0, comma));
        if (line.size() > kListLineMax || src.empty()) {
            box(k, sj("エラー：リストファイル内のコピー元ファイルパス指定に異常がありました\n(") + fit(line, kListLineMax), kErr);
            return -3;
        }
        const std::string dst = trim(std::string_view(line).substr(comma + 1));
        if (dst.empty()) {
            box(k, sj("エラー：リストファイル内のコピー先ファイルパス指定に異常がありました\n(") + line, kErr);
            return -4;
        }
        if (std::string why = refuse_copy(src, dst, status == 5); !why.empty()) {
            refused_copy(k, src, dst, why, kErr);
            return -5;
        }
        if (!make_destination_folder(dst)) {
            box(k, common::fmt_sj("コピー先のディレクトリが作成できませんでした(%s)", folder_of(dst).c_str()), kErr);
            return -7;
        }
        if (!plat::fs::copy_file(src, dst, false)) {
            box(k, common::fmt_sj("コピーに失敗しました(%s->%s)", src.c_str(), dst.c_str()), kErr);
            return -5;
        }
        copied_to.push_back(dst);
        if (status == 5 && !plat::fs::delete_named_file(src)) {
            box(k, common::fmt_sj("コピー元ファイルの削除に失敗しました(%s)", src.c_str()), kErr);
            return -6;
        }
        last_src = src;
    }
    // An empty list names no folder: nothing is deleted.
    if (status == 6 && !last_src.empty()) delete_source_folder(k, folder_of(last_src), copied_to);
    return 0;
}

int32_t run_copy_request(Kvgp2& k) {
    const int32_t s = k.rq.s210;
    int32_t r = 0;
    // The developer's 210 test (test mode 2) shows what the request names first.
    auto test_box = [&](const std::string& text, const char* caption) {
        if (k.st.test_mode == 2) ops(k).message_box(k.st.sitahwnd, text, sj(caption), 0);
    };
    if (s >= 0 && s <= 3) {
        test_box(k.rq.src210, "210コマンド(Single From)");
        test_box(k.rq.dst210, "210コマンド(Single To)");
        r = Do210S(k);
    } else if (s >= 4 && s <= 7) {
        test_box(k.rq.t210, "210コマンド(List)");
        r = Do210L(k);
    }
    k.rq.s210 = R210_IDLE;
    return r;
}

}  // namespace kvgp2
