/*
 * Keeps a history of chosen pdat paths in a profile file under one section and shows it as a pick
 * list. AddHistory appends a path unless it is already stored. THistoryPdatForm builds its
 * controls in the constructor. ShowModal needs phdinf set first; it loads the list through
 * ReadHistoryFile, and only then does the screen open. A double click or Enter stores the current
 * line in SelectPdat and checks it through CheckSelectPDat. F2 or its button runs RebuildPdatList,
 * which rewrites the file with only existing, distinct entries and then reloads the list.
 */
#include "print/screens/history.h"
#include "print/screens/placement.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/screen_qt.h"

namespace quill::screens {

namespace {

using plat::text::sj;
namespace profile = plat::profile;
// The one section that holds all entries, with keys "1", "2" and so on.
constexpr const char* kSection = "HISTORY";

// Strips spaces and tabs at both ends only; e.g. " a b\t" gives "a b", and an all-blank string
// gives "".
std::string trim_blanks(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The form's keys: F5 closes, F2 tidies, Enter in the list chooses.
class HistoryKeys : public QObject {
public:
    HistoryKeys(QObject* parent, std::function<void(int)> key) : QObject(parent), key_(std::move(key)) {}
    // Returns true for F2, F5, Return and Enter so the list does not handle them too; every other
    // event passes on.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int k = static_cast<QKeyEvent*>(e)->key();
        if (k != Qt::Key_F2 && k != Qt::Key_F5 && k != Qt::Key_Return && k != Qt::Key_Enter) return false;
        key_(k);
        return true;
    }

private:
    std::function<void(int)> key_;
};

}  // namespace

// Returns true without writing when any stored value, trimmed, equals path exactly (case counts;
// path itself is not trimmed). Example of the key: with keys "1", "2" and "4", the count of 3
// gives 4, which is taken, so "5" is used.
bool AddHistory(const std::string& history_file, const std::string& path) {
    profile::MemFile file{profile::File(history_file)};
    const auto keys = file.keys(kSection);
    for (const auto& k : keys)
        if (trim_blanks(file.get_string(kSection, k, "")) == path) return true;
    // Key n + 1; when the file has gaps and that key is taken, the next free one, so that no
    // entry is written over.
    size_t key = keys.size() + 1;
    while (file.find(kSection, std::to_string(key))) ++key;
    // The value is set in memory first, then the whole file is written; failure at either step
    // gives false.
    if (file.set_string(kSection, std::to_string(key), path) != profile::Status::ok) return false;
    return file.update_file() == profile::Status::ok;
}

THistoryPdatForm::THistoryPdatForm(plat::win::HWND owner) : owner_(owner) {
    using plat::ui::ControlKind;
    screen_ = std::make_unique<plat::ui::Screen>("THistoryPdatForm", "デバッグモード pdat利用履歴リスト", 684, 357);
    auto& s = *screen_;
    s.add(ControlKind::label, "Panel1", {8, 6, 668, 24});
    auto& list = s.add(ControlKind::list_box, "ListBox1", {8, 34, 668, 270});
    QFont f = qt_widget(list)->font();
    f.setPixelSize(15);
    qt_widget(list)->setFont(f);
    // Reads the list's current line, not a clicked index, so a double click and Enter pick the
    // same entry.
    auto choose = [this] {
        auto& l = screen_->at("ListBox1");
        SelectPdat = plat::text::utf8_to_cp932(l.text());
        CheckSelectPDat();
        screen_->close(plat::ui::kScreenOk);
    };
    list.on_dblclick([choose](int) { choose(); });
    // Parented to the list widget, so Qt deletes the filter together with that widget.
    auto* keys = new HistoryKeys(qt_widget(list), [this](int k) {
        if (k == Qt::Key_F5) {
            screen_->close(plat::ui::kScreenCancel);
        } else if (k == Qt::Key_F2) {
            RebuildPdatList();
        } else {
            SelectPdat = plat::text::utf8_to_cp932(screen_->at("ListBox1").text());
            CheckSelectPDat();
            screen_->close(plat::ui::kScreenOk);
        }
    });
    qt_widget(list)->installEventFilter(keys);
    s.add(ControlKind::button, "SpeedButton2", {8, 314, 200, 34}, "F2 pdat整理").on_click([this] { RebuildPdatList(); });
    s.add(ControlKind::button, "SpeedButton1", {476, 314, 200, 34}, "F5 終了").on_click([this] {
        screen_->close(plat::ui::kScreenCancel);
    });
}

THistoryPdatForm::~THistoryPdatForm() = default;

void THistoryPdatForm::Say(std::string_view utf8) {
    plat::ui::message_box(screen_->hwnd(), plat::text::utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
}

// phdinf must be set before this call. On both -1 and -99 from ReadHistoryFile the screen is never
// shown.
int THistoryPdatForm::ShowModal() {
    screen_->at("Panel1").set_text("履歴ファイルパス：[" + plat::text::cp932_to_utf8(phdinf) + "]");
    if (ReadHistoryFile() < 0) return plat::ui::kScreenCancel;  // the close request of the show
    PlaceOnWorkArea(*screen_);
    return screen_->show_modal(owner_);
}

// The list is emptied first, so any failure leaves it empty. Only an unreadable status gives -99;
// any other status goes on to count the keys. Values are read by keys "1" to n, where n is the
// number of keys in the section.
int THistoryPdatForm::ReadHistoryFile() {
    auto& list = screen_->at("ListBox1");
    list.set_items({});
    auto loaded = profile::load(profile::File(phdinf));
    if (loaded.status == profile::Status::unreadable) {
        Say("デバッグモード pdat利用履歴リスト読込処理で例外が発生しました。\r\n表示できません");
        return -99;
    }
    const size_t n = loaded.document.keys(kSection).size();
    if (n == 0) {
        Say("pdat履歴は存在していません。");
        return -1;
    }
    std::vector<std::string> items;
    for (size_t i = 1; i <= n; ++i)
        items.push_back(plat::text::cp932_to_utf8(loaded.document.get_string(kSection, std::to_string(i), "")));
    list.set_items(items);
    // The first line is preselected so that Enter picks an entry without a click.
    list.set_index(0);
    return 0;
}

// Trims SelectPdat in place before the check, and clears it when no file exists at that path.
int THistoryPdatForm::CheckSelectPDat() {
    SelectPdat = trim_blanks(SelectPdat);
    if (!plat::fs::file_exists(SelectPdat)) {
        Say("選択したpdatファイルは存在していません。");
        SelectPdat.clear();
        return -1;
    }
    return 0;
}

// Does nothing when the list is empty or the user answers anything but Yes; No is the default
// button.
void THistoryPdatForm::RebuildPdatList() {
    auto& list = screen_->at("ListBox1");
    if (list.count() < 1) return;
    if (plat::ui::message_box(screen_->hwnd(), sj("存在しないpdatファイルをリストから削除しますか？"), "QuillmarkII",
                              plat::ui::MB_YESNO | plat::ui::MB_ICONINFORMATION | plat::ui::MB_DEFBUTTON2) !=
        plat::ui::IDYES)
        return;
    // The tidy is a change over the file as it stands under its lock, not over the list read
    // when the screen opened: an entry a print run added meanwhile (AddHistory) is kept like
    // any other, and a file that cannot be read (past its bound, no read right, no regular
    // file) is left as it is.
    bool none_left = false, deleted = true;
    // Entries are kept in first-seen order, skipping paths with no file and case-folded repeats;
    // e.g. "C:\A.pdat" and then "c:\a.pdat" keep only the first. The kept entries are renumbered 1
    // to k, which closes any gaps that ReadHistoryFile's 1-to-n reading would miss.
    const plat::fs::Rewrite r =
        plat::fs::rewrite_file(phdinf, plat::fs::kSettingsFileMax, [&](const plat::fs::FileRead& old) {
            profile::Document doc = profile::Document::parse(old.bytes);
            std::vector<std::string> kept, folded;
            for (const auto& key : doc.keys(kSection)) {
                std::string p = trim_blanks(doc.get_string(kSection, key, ""));
                if (!plat::fs::file_exists(p)) continue;
                std::string fold = plat::text::lower_cp932(p);  // CP932 names compare with ASCII letters folded
                if (std::find(folded.begin(), folded.end(), fold) != folded.end()) continue;
                folded.push_back(fold);
                kept.push_back(p);
            }
            if (kept.empty()) {
                // Nothing left: the file goes, still under its lock (a run adding an entry
                // waits, then writes a new file).
                none_left = true;
                // A file that is already gone counts as deleted.
                deleted = !plat::fs::exists(phdinf) || plat::fs::delete_file(phdinf);
                return std::optional<std::string>();
            }
            doc.delete_section(kSection);
            for (size_t i = 0; i < kept.size(); ++i) doc.set_string(kSection, std::to_string(i + 1), kept[i]);
            return std::optional<std::string>(doc.serialize());
        });
    // Only these three outcomes count as failure; any other result of the rewrite goes on.
    if (r == plat::fs::Rewrite::unreadable || r == plat::fs::Rewrite::write_failed || !deleted) {
        Say("履歴ファイルの整理に失敗しました。");
        return;
    }
    if (none_left) {
        Say("整理後に存在するpdatファイルは１つもありませんでした。\r\n選択画面を終了します。");
        screen_->close(plat::ui::kScreenCancel);
        return;
    }
    // Reloads from the rewritten file, and closes the screen when that load is empty or fails.
    if (ReadHistoryFile() != 0) {
        screen_->close(plat::ui::kScreenCancel);
        return;
    }
    Say("pdat利用履歴リスト整理処理が正常に終了しました。");
}

}  // namespace quill::screens
