// The fill pattern screen without its widgets: the pattern option of quill_mark.inf and the
// user's 8x8 patterns, for printers in general or for one printer (pr_quill_mark.inf).
#include <utility>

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

namespace {

// The built-in patterns 1 to 16, as 16 hexadecimal digits (top row first).
const char* const kDefaults[MaskSettings::kEditable] = {
    "55AA55AA55AA55AA", "1144114411441144", "1100440011004400", "1100000044000000",
    "0100000010000000", "1122448811224488", "0102040810204080", "1188442211884422",
    "0180402010080402", "1111111111111111", "1010101010101010", "FF000000FF000000",
    "FF00000000000000", "0182442810284482", "FF10101010101010", "1100040011004000",
};

std::string pattern_key(int n) { return "$pMaskPat" + std::to_string(n); }

}  // namespace

std::string MaskSettings::DefaultPattern(int n) {
    return n >= 1 && n <= kEditable ? kDefaults[n - 1] : "";
}

MaskSettings::MaskSettings(TForm1& form, BoxFn box) : form_(form), box_(std::move(box)) {
    finishCaption_ = sj("キャンセル（現設定を変更しない）");
    LoadPatterns();
}

std::string MaskSettings::TargetLine() const {
    return target_.empty() ? sj("対象：プリンター全般") : sj("対象：") + target_;
}

std::string MaskSettings::PrinterPatternPath() const {
    return ExtractFilePath(form_.GetInfPath()) + "pr_quill_mark.inf";
}

void MaskSettings::LoadPatterns() {
    pf::Loaded inf = pf::load(pf::File(form_.GetInfPath()));
    for (int n = 1; n <= kEditable; ++n)
        field[static_cast<size_t>(n - 1)] = inf.document.get_string("SETTING", pattern_key(n), "0");
}

void MaskSettings::LoadPrinterPatterns(const std::string& printer) {
    pf::Loaded pr = pf::load(pf::File(PrinterPatternPath()));
    for (int n = 1; n <= kEditable; ++n)
        field[static_cast<size_t>(n - 1)] = pr.document.get_string(printer, pattern_key(n), "0");
}

void MaskSettings::SetDefaultPattern(int n) {
    if (n >= 1 && n <= kEditable) field[static_cast<size_t>(n - 1)] = DefaultPattern(n);
}

void MaskSettings::SetAllDefaultPatterns() {
    for (int n = 1; n <= kEditable; ++n) SetDefaultPattern(n);
}

namespace {

bool write_option(TForm1& form, const BoxFn& box, int option) {
    detail::SettingsEdit inf(form);
    inf.set("SETTING", "$pMaskOption", std::to_string(option));
    if (inf.commit()) return true;
    box(CouldNotWrite(form.GetInfPath()), ui::MB_OK | ui::MB_ICONERROR);
    return false;
}

}  // namespace

bool MaskSettings::Option0() {
    if (!write_option(form_, box_, 0)) return false;
    box_(sj("網掛け設定をデフォルト設定に戻しました"), ui::MB_OK | ui::MB_ICONINFORMATION);
    return true;
}

bool MaskSettings::Option1() {
    if (!write_option(form_, box_, 1)) return false;
    box_(sj("網掛け設定を網掛け1番のみベタ塗りへ変更しました"), ui::MB_OK | ui::MB_ICONINFORMATION);
    return true;
}

void MaskSettings::Option2() {
    // The option itself is written with the first saved pattern: before that the engine
    // would fill every shaded area with patterns the user has not set.
    finishCaption_ = sj("設定終了");
    target_.clear();
    LoadPatterns();
    large_ = true;
}

void MaskSettings::ChoosePrinter(const std::string& result) {
    if (result == "Cancel" || result == "Default") return;  // no printer was chosen
    target_ = result;
    if (target_.empty())
        LoadPatterns();
    else
        LoadPrinterPatterns(target_);
}

bool MaskSettings::SavePatterns() {
    const std::string failed =
        sj("保存処理で異常が発生しました\n正しい設定が保存されていない可能性があります\n再度設定をして下さい。\n");
    int written = 0;
    if (target_.empty()) {
        detail::SettingsEdit inf(form_);
        for (int n = 1; n <= kEditable; ++n) {
            const std::string& text = field[static_cast<size_t>(n - 1)];
            if (text.empty()) continue;
            inf.set("SETTING", pattern_key(n), text);
            ++written;
        }
        if (written > 0) {
            inf.set("SETTING", "$pMaskOption", "2");
            if (!inf.commit()) {
                box_(failed, ui::MB_OK | ui::MB_ICONERROR);
                return false;
            }
        }
    } else {
        pf::MemFile pr{pf::File(PrinterPatternPath())};
        bool ok = pr.load_status() != pf::Status::unreadable;
        for (int n = 1; n <= kEditable; ++n) {
            const std::string& text = field[static_cast<size_t>(n - 1)];
            if (text.empty()) continue;
            // A name that cannot be a section (a line break in it) is refused, never written.
            if (pr.set_string(target_, pattern_key(n), text) != pf::Status::ok) ok = false;
            ++written;
        }
        if (written > 0 && (!ok || pr.update_file() != pf::Status::ok)) {
            box_(failed, ui::MB_OK | ui::MB_ICONERROR);
            return false;
        }
        // The printer's patterns take effect under option 2.
        if (written > 0 && !write_option(form_, box_, 2)) return false;
    }
    box_(target_ + sj("の設定が保存されました"), ui::MB_OK | ui::MB_ICONINFORMATION);
    return true;
}

}  // namespace quill::job
