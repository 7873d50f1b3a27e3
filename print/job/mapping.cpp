// The paper-to-printer mapping screens without their widgets, and the helpers the settings
// screens share (boxes, single-byte test, opening quill_mark.inf for a change).
#include <algorithm>
#include <utility>

#include "plat/base/fs/fs.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/job/setting_forms.h"
#include "print/job/setting_forms_internal.h"

namespace quill::job {

namespace pf = plat::profile;
namespace ui = plat::ui;
using plat::text::sj;

// The caption is moved into the returned function, so it stays valid after the caller's string is
// gone; every box it shows has no owner window (0) and returns the message box's result.
BoxFn ScreenBox(std::string caption) {
    return [caption = std::move(caption)](std::string_view text, unsigned style) {
        return ui::message_box(0, text, caption, style);
    };
}

// A UTF-16 unit counts as single-byte only when its CP932 form is exactly one byte long.
bool IsAnkChar(char16_t c) { return plat::text::utf16_to_cp932(std::u16string(1, c)).size() == 1; }

// An empty text passes, because all_of is true over no characters.
bool IsAnkText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return IsAnkChar(c); });
}

std::string CouldNotWrite(const std::string& path) {
    return sj("infが保存できませんでした(") + path + ")";
}

namespace detail {

// quill_mark.inf is read into memory here; nothing reaches the disk until commit.
SettingsEdit::SettingsEdit(TForm1& form) : form_(form), mem_(pf::File(form.GetInfPath())) {
    // A missing file starts as a first run writes it, so a single key never stands alone.
    if (mem_.load_status() == pf::Status::missing) PutDefaultInfKeys(form_, mem_);
}

// Only an unreadable file blocks a change: a missing one is created by the write.
bool SettingsEdit::readable() const { return mem_.load_status() != pf::Status::unreadable; }

// ok_ never turns back to true, so after one refused key every later set returns false and commit
// writes nothing, not even the keys that were accepted.
bool SettingsEdit::set(std::string_view section, std::string_view key, std::string_view value) {
    if (mem_.set_string(section, key, value) != pf::Status::ok) ok_ = false;
    return ok_;
}

// Three checks stop the write, in this order: an earlier refused key, a file that could not be
// read, and then the write itself failing.
bool SettingsEdit::commit() { return ok_ && readable() && mem_.update_file() == pf::Status::ok; }

}  // namespace detail

// ---- the lists ------------------------------------------------------------------------------

namespace {

// Item 0 of the lists whose empty value means the usual printer.
constexpr const char* kDefaultItem = "通常使うプリンター（デフォルト）";
constexpr const char* kPaperItem =
    "Win直デフォルトプリンターに出力（設定がない場合は、通常使うプリンターに出力）";

// Read and write order of the colour screen; the older screen has the first seven.
const MappingList kColourLists[] = {
    {"cb1", false, "DefaultPrinter", "SelectPrinter", "Win直デフォルトプリンター設定", kDefaultItem},
    {"cb3", false, "DefaultPrinter", "A5", "A5指定時出力プリンター設定", kPaperItem},
    {"cb4", false, "DefaultPrinter", "A4", "A4指定時出力プリンター設定", kPaperItem},
    {"cb5", false, "DefaultPrinter", "A3", "A3指定時出力プリンター設定", kPaperItem},
    {"cb6", false, "DefaultPrinter", "B5", "B5指定時出力プリンター設定", kPaperItem},
    {"cb7", false, "DefaultPrinter", "B4", "B4指定時出力プリンター設定", kPaperItem},
    {"cb2", true, "PDF", "$path", "PDF出力プリンター設定", kDefaultItem},
    {"mcb3", false, "DefaultPrinterMono", "A5", "A5指定時出力プリンター設定", kPaperItem},
    {"mcb4", false, "DefaultPrinterMono", "A4", "A4指定時出力プリンター設定", kPaperItem},
    {"mcb5", false, "DefaultPrinterMono", "A3", "A3指定時出力プリンター設定", kPaperItem},
    {"mcb6", false, "DefaultPrinterMono", "B5", "B5指定時出力プリンター設定", kPaperItem},
    {"mcb7", false, "DefaultPrinterMono", "B4", "B4指定時出力プリンター設定", kPaperItem},
    {"pcb1", false, "PreviewPrinter", "SelectPrinter", "プレビュー印刷時プリンター設定", kDefaultItem},
};

}  // namespace

// The older screen keeps only the first seven entries, cb1 to cb7, with cb2 (PDF) last. A choice's
// index is its position in this span.
std::span<const MappingList> MappingLists(bool colour) {
    return colour ? std::span<const MappingList>(kColourLists)
                  : std::span<const MappingList>(kColourLists, 7);
}

// Rows come in display order, which is not storage order. The colour screen shows cb2 second and
// pairs each colour paper with its mono list, for example A4 as cb4 then mcb4. The pointers point
// into the static table.
std::vector<const MappingList*> ScreenRows(bool colour) {
    const char* const colour_rows[] = {"cb1", "cb2", "cb4", "mcb4", "cb3", "mcb3", "cb7",
                                       "mcb7", "cb5", "mcb5", "cb6", "mcb6", "pcb1"};
    const char* const old_rows[] = {"cb1", "cb2", "cb3", "cb4", "cb5", "cb6", "cb7"};
    std::vector<const MappingList*> out;
    auto lists = MappingLists(colour);
    auto add = [&](const char* n) {
        for (const MappingList& l : lists)
            if (std::string_view(l.name) == n) out.push_back(&l);
    };
    if (colour)
        for (const char* n : colour_rows) add(n);
    else
        for (const char* n : old_rows) add(n);
    return out;
}

// ---- the screen ---------------------------------------------------------------------------------

PrinterMapping::PrinterMapping(TForm1& form, bool colour, std::vector<std::string> printers, BoxFn box)
    : form_(form), colour_(colour), printers_(std::move(printers)), box_(std::move(box)) {
    // There is one choice per list, at the list's index in MappingLists, and every choice starts
    // at item 0.
    choice_.assign(MappingLists(colour_).size(), 0);
    if (colour_) {
        // Only the colour screen has preview fields. Each field has its own character limit (20,
        // 5, 20, 20).
        preview_ = {
            {"ptitleheaderedit", "TitleHeader", 20, "Label22", "Label23", "", "", "", ""},
            {"pdriveedit", "Drive", 5, "Label26", "Label27", "", "", "", ""},
            {"pfolderedit", "Folder", 20, "Label30", "Label31", "", "", "", ""},
            {"pfileedit", "File", 20, "Label34", "Label35", "", "", "", ""},
        };
    }
    // With no printer drivers nothing is loaded. closingMode_ 1 lets CloseQuery close the screen
    // without asking.
    if (printers_.empty()) {
        box_(sj("Windowsに登録されているプリンタードライバーが１つもありません\nプリンタードライバーをインストール後に設定可能です"),
             ui::MB_OK | ui::MB_ICONINFORMATION);
        closingMode_ = 1;
        return;
    }
    LoadSettings();
}

std::string PrinterMapping::Caption() const {
    return sj(colour_ ? "プリンター設定ユーティリティ モノクロ・カラー切替版" : "プリンター設定ユーティリティ");
}

// The search is by exact name. A name outside this screen's lists, such as "mcb4" on the older
// screen, gives nullptr.
const MappingList* PrinterMapping::find(std::string_view list) const {
    for (const MappingList& l : MappingLists(colour_))
        if (list == l.name) return &l;
    return nullptr;
}

// Item 0 is the list's fixed text, so item i above 0 is printers_[i - 1].
std::vector<std::string> PrinterMapping::Items(std::string_view list) const {
    const MappingList* l = find(list);
    if (!l) return {};
    std::vector<std::string> items{sj(l->item0)};
    items.insert(items.end(), printers_.begin(), printers_.end());
    return items;
}

int PrinterMapping::Choice(std::string_view list) const {
    const MappingList* l = find(list);
    // The list's index is its pointer's distance from the start of the span; an unknown list gives
    // -1.
    return l ? choice_[static_cast<size_t>(l - MappingLists(colour_).data())] : -1;
}

bool PrinterMapping::Choose(std::string_view list, int index) {
    const MappingList* l = find(list);
    // Valid indexes run from 0 to printers_.size(), counting item 0. With 3 printers, 0 to 3 are
    // accepted and 4 is refused.
    if (!l || index < 0 || index > static_cast<int>(printers_.size())) return false;
    choice_[static_cast<size_t>(l - MappingLists(colour_).data())] = index;
    return true;
}

std::string PrinterMapping::Value(std::string_view list) const {
    int c = Choice(list);
    // Item 0 gives an empty string, which is what Save writes for the usual printer.
    return c > 0 ? printers_[static_cast<size_t>(c - 1)] : std::string();
}

PreviewField* PrinterMapping::Field(std::string_view name) {
    for (PreviewField& p : preview_)
        if (name == p.name) return &p;
    return nullptr;
}

// Item 0 is chosen first. An empty or "Default" value stays there silently; a name that matches no
// printer exactly also stays at item 0, but a box names it.
void PrinterMapping::SelectDevice(std::string_view list, std::string_view stored) {
    Choose(list, 0);
    if (stored.empty() || stored == "Default") return;
    for (size_t i = 0; i < printers_.size(); ++i) {
        if (printers_[i] == stored) {
            Choose(list, static_cast<int>(i) + 1);
            return;
        }
    }
    box_(sj("以前設定していたドライバーは存在していませんでした[") + std::string(stored) + "]",
         ui::MB_OK | ui::MB_ICONINFORMATION);
}

void PrinterMapping::LoadSettings() {
    pf::Loaded map = pf::load(pf::File(form_.GetWinPrinterSetPath()));
    for (const MappingList& l : MappingLists(colour_)) {
        // cb2 is kept in quill_mark.inf, not in the mapping file, and is loaded after this loop.
        if (l.inSettingsFile) continue;
        Choose(l.name, 0);
        // If the mapping file could not be loaded, every list stays at item 0 without a box.
        if (map.status == pf::Status::ok)
            SelectDevice(l.name, map.document.get_string(l.section, l.key, ""));
    }
    for (PreviewField& p : preview_) {
        p.text.clear();
        if (map.status != pf::Status::ok) continue;
        const std::string value = map.document.get_string("PreviewPrinter", p.key, "");
        if (value.empty()) continue;
        const std::u16string wide = plat::text::cp932_to_utf16(value);
        p.reference = sj("infファイル設定値(参考) : [") + value + "]";
        // A field whose text has full-width characters stays empty and shows only the warning and
        // the stored value for reference.
        if (!IsAnkText(wide)) {
            p.warning = sj("※設定に全角が入っているので再設定が必要です");
        } else if (wide.size() > static_cast<size_t>(p.limit)) {
            // Every character is single-byte here, so cutting bytes cuts characters. With limit 5,
            // "ABCDEFG" becomes "ABCDE".
            p.text = value.substr(0, static_cast<size_t>(p.limit));
            p.warning = sj("※設定がANK" + std::to_string(p.limit) + "文字以上あったので、" +
                           std::to_string(p.limit) + "文字以降は削除しています");
        } else {
            p.text = value;
            p.warning.clear();
        }
        // loaded is what the screen first showed; Save compares against it to tell which fields
        // were edited.
        p.loaded = p.text;
    }
    Choose("cb2", 0);
    pf::Loaded inf = pf::load(pf::File(form_.GetInfPath()));
    if (inf.status == pf::Status::ok) {
        const std::string pdf = inf.document.get_string("PDF", "$path", "");
        if (!pdf.empty()) SelectDevice("cb2", pdf);
    }
}

bool PrinterMapping::Save() {
    // The preview fields are checked first: a field holds single-byte characters only, up
    // to its limit, or nothing is written.
    for (const PreviewField& p : preview_) {
        const std::u16string wide = plat::text::cp932_to_utf16(p.text);
        // Only edited fields are checked and written. An unedited field, even one left empty after
        // a full-width value, passes and keeps its stored key.
        if (p.text != p.loaded && (!IsAnkText(wide) || wide.size() > static_cast<size_t>(p.limit))) {
            box_(sj("プレビュー設定は半角") + std::to_string(p.limit) + sj("文字以内で入力して下さい[") + p.text + "]",
                 ui::MB_OK | ui::MB_ICONWARNING);
            return false;
        }
    }
    // The mapping file: a missing one is created (as every print run does), with the
    // choices; all keys go in one write.
    const std::string& map_path = form_.GetWinPrinterSetPath();
    pf::MemFile map{pf::File(map_path)};
    // An unreadable file still takes the keys in memory, but ok stays false, so it is never
    // written.
    bool ok = map.load_status() != pf::Status::unreadable;
    for (const MappingList& l : MappingLists(colour_))
        if (!l.inSettingsFile && map.set_string(l.section, l.key, Value(l.name)) != pf::Status::ok) ok = false;
    for (const PreviewField& p : preview_)
        if (p.text != p.loaded && map.set_string("PreviewPrinter", p.key, p.text) != pf::Status::ok) ok = false;
    if (!ok || map.update_file() != pf::Status::ok) {
        box_(CouldNotWrite(map_path), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // The mapping file is already written at this point, so if the quill_mark.inf write below
    // fails, the mapping choices stay saved.
    for (PreviewField& p : preview_) p.loaded = p.text;
    detail::SettingsEdit inf(form_);
    inf.set("PDF", "$path", Value("cb2"));
    if (!inf.commit()) {
        box_(CouldNotWrite(form_.GetInfPath()), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // Only a full save marks the screen as closable without asking.
    closingMode_ = 1;
    return true;
}

bool PrinterMapping::Reset() {
    // Any answer other than OK leaves both files untouched.
    if (box_(sj("設定が初期化されて保存されますが、よろしいですか？"), ui::MB_OKCANCEL | ui::MB_ICONWARNING) !=
        ui::IDOK)
        return false;
    const std::string& map_path = form_.GetWinPrinterSetPath();
    pf::MemFile map{pf::File(map_path)};
    // Only a file that loaded is cleared. A missing file stays missing. The results of set_string
    // are not checked; only the write is.
    if (map.load_status() == pf::Status::ok) {
        for (const MappingList& l : MappingLists(colour_))
            if (!l.inSettingsFile) map.set_string(l.section, l.key, "");
        if (map.update_file() != pf::Status::ok) {
            box_(CouldNotWrite(map_path), ui::MB_OK | ui::MB_ICONERROR);
            return false;
        }
    } else if (map.load_status() == pf::Status::unreadable) {
        box_(CouldNotWrite(map_path), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // quill_mark.inf is cleared only if it loads. A missing or unreadable file is passed over
    // without a box.
    pf::MemFile inf{pf::File(form_.GetInfPath())};
    if (inf.load_status() == pf::Status::ok) {
        inf.set_string("PDF", "$path", "");
        if (inf.update_file() != pf::Status::ok) {
            box_(CouldNotWrite(form_.GetInfPath()), ui::MB_OK | ui::MB_ICONERROR);
            return false;
        }
    }
    closingMode_ = 1;
    return true;
}

bool PrinterMapping::CloseQuery() {
    // After a save, a reset or a screen with no printers, the screen closes at once. Otherwise it
    // closes only if the user answers OK to losing the edits.
    if (closingMode_ == 1) return true;
    return box_(sj("編集した内容は保存されずに終了しますが、よろしいですか？"), ui::MB_OKCANCEL | ui::MB_ICONWARNING) ==
           ui::IDOK;
}

}  // namespace quill::job
