/*
 * Works on one chosen folder of pdat files; the folder path is kept only as the text of Label1,
 * which Folder() reads back. The work panels and the open buttons stay disabled until a folder has
 * been chosen. SortByDate copies every file into DATE\yyyymmdd by the local day of its
 * modification time. SearchExtract copies the files that match a name and an optional date or date
 * range into HIT. OpenResult opens either result folder, or the searched folder when that one is
 * missing. Every message goes through Say as a message box.
 */
#include "print/screens/pdatutil.h"
#include "print/screens/placement.h"

#include <QWidget>
#include <cstdio>
#include <ctime>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/process/process.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/ui/dialogs.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/screen_qt.h"
#include "print/job/job.h"

namespace quill::screens {

using plat::text::cp932_to_utf8;
using plat::text::utf8_to_cp932;
using plat::ui::ControlKind;

namespace {

// The local date of a modification time (ns since 1970) as yyyymmdd.
std::string local_day(int64_t ns) {
    // Whole seconds, truncated toward zero; the rest of the nanoseconds is dropped.
    std::time_t t = static_cast<std::time_t>(ns / 1000000000);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Room for any field values (a year past 9999 gives a longer text, never a cut one).
    char b[48];
    // The year is widened before adding 1900, and the month is 0-based, so a tm_mon of 2 prints as
    // "03"; every field is zero padded to a fixed width.
    std::snprintf(b, sizeof b, "%04lld%02d%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}

}  // namespace

std::optional<int64_t> ToUnixTime(const std::string& date, const std::string& time) {
    // The two texts are joined with a single space, so a space inside either one, or an empty
    // time, would change what the joined text means. Such input is refused here and never reaches
    // ParseDateTime.
    if (date.find(' ') != std::string::npos || time.empty() || time.find(' ') != std::string::npos) return std::nullopt;
    auto t = quill::job::ParseDateTime(date + " " + time);
    if (!t) return std::nullopt;
    return static_cast<int64_t>(*t);
}

// The folder dialog opens at start_; Label1 starts empty, so Folder() is empty until a choice is
// made.
TPDatUtility::TPDatUtility(plat::win::HWND owner, const std::string& base) : owner_(owner), start_(base + "qel") {
    screen_ = std::make_unique<plat::ui::Screen>("TPDatUtility", "PDatUtility", 640, 440);
    auto& s = *screen_;
    s.add(ControlKind::label, "Label2", {8, 10, 130, 20}, "［必須］検索フォルダ:");
    // Label1 is drawn like a read-only field, because the path can only be set through the dialog.
    qt_widget(s.add(ControlKind::label, "Label1", {140, 10, 360, 20}))->setStyleSheet(
        "QLabel { background: white; border: 1px solid gray; }");
    s.add(ControlKind::button, "SpeedButton1", {508, 6, 124, 28}, "検索フォルダ指定").on_click([this] {
        plat::ui::PathDialog d{plat::ui::PathDialogKind::folder, "検索フォルダ指定", start_, "", ""};
        // A cancelled dialog keeps a folder chosen earlier. Only when none was ever chosen are the
        // panels switched off again.
        if (auto chosen = plat::ui::path_dialog(screen_->hwnd(), d)) {
            screen_->at("Label1").set_text(cp932_to_utf8(*chosen));
            EnablePanels(true);
        } else if (screen_->at("Label1").text().empty()) {
            EnablePanels(false);
        }
    });
    s.add(ControlKind::label, "Label3", {8, 36, 624, 18}, "各処理を行うためのpdatファイルが格納されているフォルダを指定します。");

    s.add(ControlKind::group_box, "Panel2", {8, 60, 624, 80});
    s.add(ControlKind::button, "SpeedButton2", {8, 10, 200, 30}, "日付フォルダ振り分け実行", "Panel2").on_click([this] { SortByDate(); });
    s.add(ControlKind::label, "Label4", {208, 8, 412, 18}, "指定フォルダ内のpdatファイルを日付フォルダ別に振り分けコピーします。", "Panel2");
    s.add(ControlKind::label, "Label5", {208, 28, 412, 18}, "検索フォルダ\\DATE\\各日付フォルダ下にコピーします。", "Panel2");

    s.add(ControlKind::group_box, "Panel3", {8, 146, 624, 230});
    const char* p3 = "Panel3";
    s.add(ControlKind::label, "Label6", {8, 12, 110, 20}, "検索ファイル名", p3);
    s.add(ControlKind::edit, "Edit1", {120, 10, 300, 22}, "", p3);
    // Unchecking also clears CheckBox1 and disables the range fields, so SearchExtract never sees
    // a range without the date condition.
    s.add(ControlKind::check_box, "CheckBox2", {8, 40, 200, 20}, "日付を条件に追加する", p3).on_click([this] {
        const bool on = screen_->at("CheckBox2").checked();
        for (const char* n : {"DateTimePicker1", "DateTimePicker2", "Label7", "CheckBox1"}) screen_->at(n).set_enabled(on);
        if (!on) {
            screen_->at("CheckBox1").set_checked(false);
            for (const char* n : {"DateTimePicker3", "DateTimePicker4", "Label8"}) screen_->at(n).set_enabled(false);
        }
    });
    s.add(ControlKind::label, "Label7", {8, 68, 24, 20}, "自", p3);
    // The pickers are plain edits whose texts are passed as typed to ToUnixTime, in the yyyy/mm/dd
    // and hh:mm:ss forms of their initial values.
    s.add(ControlKind::edit, "DateTimePicker1", {36, 66, 110, 22}, "2008/01/01", p3);
    s.add(ControlKind::edit, "DateTimePicker2", {152, 66, 90, 22}, "00:00:00", p3);
    s.add(ControlKind::check_box, "CheckBox1", {260, 66, 140, 20}, "範囲指定を行う", p3).on_click([this] {
        const bool on = screen_->at("CheckBox1").checked();
        for (const char* n : {"DateTimePicker3", "DateTimePicker4", "Label8"}) screen_->at(n).set_enabled(on);
    });
    s.add(ControlKind::label, "Label8", {8, 96, 24, 20}, "至", p3);
    s.add(ControlKind::edit, "DateTimePicker3", {36, 94, 110, 22}, "2008/01/01", p3);
    s.add(ControlKind::edit, "DateTimePicker4", {152, 94, 90, 22}, "23:59:59", p3);
    // The date controls stay disabled until CheckBox2 is checked.
    for (const char* n : {"DateTimePicker1", "DateTimePicker2", "DateTimePicker3", "DateTimePicker4", "CheckBox1", "Label7",
                          "Label8"})
        s.at(n).set_enabled(false);
    s.add(ControlKind::button, "SpeedButton3", {8, 126, 200, 30}, "検索抽出実行", p3).on_click([this] { SearchExtract(); });
    s.add(ControlKind::label, "Label9", {8, 162, 608, 18}, "指定ファイル名、指定日付を条件に指定フォルダ内を検索します。", p3);
    s.add(ControlKind::label, "Label10", {8, 182, 608, 18}, "該当したpdatファイルは検索フォルダ下にHITフォルダを作成しそこにコピーされます。", p3);
    s.add(ControlKind::label, "Label11", {8, 202, 608, 18}, "検索フォルダ\\HIT下にコピーします。", p3);

    s.add(ControlKind::panel, "Panel4", {8, 384, 624, 48});
    s.add(ControlKind::button, "SpeedButton6", {0, 8, 200, 32}, "DATEフォルダを開く", "Panel4").on_click([this] { OpenResult(false); });
    s.add(ControlKind::button, "SpeedButton5", {208, 8, 200, 32}, "Hitフォルダを開く", "Panel4").on_click([this] { OpenResult(true); });
    s.add(ControlKind::button, "SpeedButton4", {464, 8, 160, 32}, "終    了", "Panel4").on_click([this] {
        screen_->close(plat::ui::kScreenOk);
    });
    // Panel4 itself stays enabled here, so the finish button works before a folder is chosen.
    for (const char* n : {"Panel2", "Panel3", "SpeedButton5", "SpeedButton6"}) s.at(n).set_enabled(false);
}

TPDatUtility::~TPDatUtility() = default;

int TPDatUtility::ShowModal() {
    PlaceOnWorkArea(*screen_);
    // Returns the screen's close result; the finish button closes with kScreenOk.
    return screen_->show_modal(owner_);
}

void TPDatUtility::Say(std::string_view utf8) {
    plat::ui::message_box(screen_->hwnd(), utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
}

// Label1 shows UTF-8, while the file functions take CP932, hence the conversion back.
std::string TPDatUtility::Folder() { return utf8_to_cp932(screen_->at("Label1").text()); }

void TPDatUtility::EnablePanels(bool on) {
    for (const char* n : {"Panel2", "Panel3", "Panel4", "SpeedButton2", "SpeedButton3", "SpeedButton5", "SpeedButton6"})
        screen_->at(n).set_enabled(on);
}

namespace {
std::vector<std::string> pdat_files(const std::string& folder) {
    quill::job::TForm1 none;  // the listing needs no form state
    std::vector<std::string> list;
    // The folder gets a trailing backslash before it is combined with the pattern.
    quill::job::GetFileList(none, list, folder + "\\", 0, "*.pdat");
    return list;
}
}  // namespace

void TPDatUtility::SortByDate() {
    const std::string f = Folder();
    // An empty folder stops the work with a message.
    if (f.empty()) return Say("検索フォルダを指定して下さい");
    auto files = pdat_files(f);
    if (files.empty()) return Say("pdatファイルが１つもなかったため、処理を中断します。");
    const std::string base = f + "\\DATE";
    if (!plat::fs::is_directory(base) && !plat::fs::create_directories(base))
        return Say("仕分ベースフォルダの作成に失敗しました。\n処理を中断します。");
    std::string last_day;
    for (const auto& file : files) {
        // A file whose modification time cannot be read counts as time 0 and lands in the local
        // day of that instant.
        const std::string day = local_day(plat::fs::modification_time(file).value_or(0));
        const std::string target = base + "\\" + day;
        // The folder is checked or created only when the day differs from the previous file's, so
        // a run of same-day files costs one check.
        if (day != last_day && !plat::fs::is_directory(target) && !plat::fs::create_directories(target))
            return Say("仕分日付フォルダの作成に失敗しました。\n処理を中断します。");
        last_day = day;
        const std::string name(plat::path::last_component(file));
        // A failed copy ends the whole pass; files copied before it stay where they are.
        if (!plat::fs::copy_file(file, target + "\\" + name, true))
            return Say("仕分日付毎のファイルコピーに作成に失敗しました。\n処理を中断します。");
    }
}

void TPDatUtility::SearchExtract() {
    auto& s = *screen_;
    const std::string f = Folder();
    if (f.empty()) return Say("検索フォルダを指定して下さい");
    auto files = pdat_files(f);
    if (files.empty()) return Say("pdatファイルが１つもなかったため、処理を中断します。");
    const std::string hit = f + "\\HIT";
    // The HIT folder is created before the date fields are checked, so a bad date still leaves an
    // empty HIT folder behind.
    if (!plat::fs::is_directory(hit) && !plat::fs::create_directories(hit))
        return Say("検索該当ベースフォルダの作成に失敗しました。\n処理を中断します。");
    const std::string want = utf8_to_cp932(s.at("Edit1").text());
    const bool by_date = s.at("CheckBox2").checked(), range = s.at("CheckBox1").checked();
    std::optional<int64_t> t1, t2;
    if (by_date) {
        t1 = ToUnixTime(s.at("DateTimePicker1").text(), s.at("DateTimePicker2").text());
        if (range) t2 = ToUnixTime(s.at("DateTimePicker3").text(), s.at("DateTimePicker4").text());
        // Every date is validated before any file is copied.
        if (!t1 || (range && !t2)) return Say("日付または時刻の指定が正しくありません。");
    }
    for (const auto& file : files) {
        const std::string name(plat::path::last_component(file));
        // The name must equal the file's last component exactly; an empty name field matches every
        // file.
        if (!want.empty() && name != want) continue;
        if (by_date) {
            const int64_t m = plat::fs::modification_time(file).value_or(0) / 1000000000;
            // Without a range the modification second must equal t1 exactly. With a range both
            // ends are inclusive: from 00:00:00 to 23:59:59 of one day takes every file modified
            // that day. A t2 before t1 selects nothing.
            if (range ? (m < *t1 || m > *t2) : m != *t1) continue;
        }
        if (!plat::fs::copy_file(file, hit + "\\" + name, true))
            return Say("条件一致したファイルコピーに作成に失敗しました。\n処理を中断します。");
    }
}

void TPDatUtility::OpenResult(bool hit) {
    const std::string f = Folder();
    if (f.empty()) return Say("検索フォルダを指定して下さい");
    std::string target = f + (hit ? "\\HIT" : "\\DATE");
    // A missing result folder is reported, and the searched folder is opened in its place.
    if (!plat::fs::is_directory(target)) {
        Say(hit ? "HITフォルダが存在していないので、検索指定フォルダをオープンします。"
                : "DATEフォルダが存在していないので、検索指定フォルダをオープンします。");
        target = f;
    }
    // The folder goes to the desktop's opener as one argument; nothing parses it again.
    plat::process::shell_execute("open", target, "", "", plat::win::SW_SHOWNORMAL);
}

}  // namespace quill::screens
