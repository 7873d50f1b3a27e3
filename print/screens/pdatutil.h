// The print data utility TPDatUtility: for one chosen folder of print data files, copies
// every file into a folder per modification date (F\DATE\yyyymmdd) or the files matching a
// name and a date condition into F\HIT, and opens a result folder in the desktop's file
// manager. It never moves or deletes a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plat/ui/screen.h"

namespace quill::screens {

// Seconds since 1970-01-01 00:00 UTC of a local date ("yyyy/mm/dd") and time ("hh:mm:ss"),
// read as the job control reads dates; nullopt when either cannot be read.
std::optional<int64_t> ToUnixTime(const std::string& date, const std::string& time);

class TPDatUtility {
public:
    // base: the base drive root ("C:\"); the folder choice starts in base + "qel".
    TPDatUtility(plat::win::HWND owner, const std::string& base);
    ~TPDatUtility();
    int ShowModal();
    plat::ui::Screen& screen() { return *screen_; }

    void EnablePanels(bool on);
    void SortByDate();       // "日付フォルダ振り分け実行"
    void SearchExtract();    // "検索抽出実行"
    void OpenResult(bool hit);  // "Hitフォルダを開く" / "DATEフォルダを開く"

private:
    void Say(std::string_view utf8);
    std::string Folder();  // Label1 (CP932)
    plat::win::HWND owner_;
    std::string start_;
    std::unique_ptr<plat::ui::Screen> screen_;
};

}  // namespace quill::screens
