// The settings file screen without its widgets: five switches of quill_mark.inf, the file
// as text, and the reset to a new file's keys.
#include <utility>

#include "plat/base/fs/fs.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/engine/engine.h"
#include "print/job/setting_forms.h"
#include "print/job/setting_forms_internal.h"

namespace quill::job {

namespace pf = plat::profile;
namespace ui = plat::ui;
using plat::text::sj;

InfSettings::InfSettings(TForm1& form, BoxFn box) : form_(form), box_(std::move(box)) {
    box_(sj("quill_mark.infを編集すると印刷が出来なくなる可能性があります。\n理解されていない方のみでの編集は止めて下さい"),
         ui::MB_OK | ui::MB_ICONWARNING);
}

void InfSettings::FormShow() {
    pf::Loaded inf = pf::load(pf::File(form_.GetInfPath()));
    const pf::Document& d = inf.document;  // empty unless read: every box unchecked
    pdat = d.get_int("SETTING", "$pdat", 0) == 1;
    plog = d.get_int("SETTING", "$plog", 0) == 1;
    alog = d.get_int("SETTING", "$alog", 0) == 1;
    dolog = d.get_int("SETTING", "$dolog", 0) == 1;
    pdatbkup = d.get_int("SETTING", "$pdatbkup", 0) == 1;
}

bool InfSettings::Reload() {
    lines.clear();
    auto bytes = plat::fs::read_file(form_.GetInfPath());
    if (!bytes) {
        box_(sj("ファイルを読み込めませんでした(") + form_.GetInfPath() + ")", ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    std::string text = plat::text::has_utf16le_bom(*bytes)
                           ? plat::text::utf16_to_cp932(plat::text::decode_utf16le(bytes->substr(2)))
                           : *bytes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool InfSettings::Save() {
    detail::SettingsEdit inf(form_);
    inf.set("SETTING", "$pdat", pdat ? "1" : "0");
    if (plog) inf.set("SETTING", "$plogTimeLimit", "0");
    inf.set("SETTING", "$plog", plog ? "1" : "0");
    inf.set("SETTING", "$alog", alog ? "1" : "0");
    if (dolog) inf.set("SETTING", "$dologTimeLimit", "0");
    inf.set("SETTING", "$dolog", dolog ? "1" : "0");
    inf.set("SETTING", "$pdatbkup", pdatbkup ? "1" : "0");
    const bool ok = inf.commit();
    if (!ok) box_(CouldNotWrite(form_.GetInfPath()), ui::MB_OK | ui::MB_ICONERROR);
    Reload();
    return ok;
}

bool InfSettings::DefaultBack() {
    const std::string& path = form_.GetInfPath();
    if (plat::fs::exists(path) &&
        box_(path + sj("は既に存在しています。\n現設定をデフォルト設定に変更してもよろしいですか？\n"
                       "（PDFドライバやWIN直プリンタ設定もなくなります）"),
             ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK)
        return false;
    if (!plat::fs::copy_file(path, ChangeFileExt(path, ".bak"), false)) {
        box_(sj("バックアップファイルの作成に失敗しました。\n選択された処理はキャンセルされます"), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // The new file is written beside the old one and renamed over it: until it is in place
    // the old file stays whole, and a failure leaves it as it was.
    pf::Document fresh;
    PutDefaultInfKeys(form_, fresh);
    if (pf::save(pf::File(path), fresh) != pf::Status::ok) {
        box_(sj("デフォルト設定へ戻す過程でエラーが発生しました。\n選択された処理はキャンセルされます"),
             ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    Reload();
    FormShow();  // the boxes show what the new file holds
    return true;
}

}  // namespace quill::job
