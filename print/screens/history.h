// The print history of the debug screen: print_history_pdat.txt (section HISTORY, keys
// "1".."n" oldest first, values the paths the data labels showed; CP932) and the history
// screen THistoryPdatForm, where an entry is chosen again or the list is tidied.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/ui/screen.h"

namespace quill::screens {

// Adds the path (CP932) as key n + 1 (n keys in the section; the next free number when
// that key is taken) unless a stored value, blanks at its ends stripped, equals it
// exactly. false when the file could not be written.
bool AddHistory(const std::string& history_file, const std::string& path);

class THistoryPdatForm {
public:
    explicit THistoryPdatForm(plat::win::HWND owner);
    ~THistoryPdatForm();
    std::string phdinf;      // the history file (Windows path, CP932)
    std::string SelectPdat;  // the chosen entry once accepted (CP932)

    int ShowModal();
    // 0 loaded, -1 empty history, -99 failure.
    int ReadHistoryFile();
    // 0 the chosen file exists, -1 it does not.
    int CheckSelectPDat();
    // Keeps the entries whose files exist, each once (letter case ignored), and writes the
    // file anew; the old file is replaced only by a complete new one.
    void RebuildPdatList();
    plat::ui::Screen& screen() { return *screen_; }

private:
    void Say(std::string_view utf8);
    plat::win::HWND owner_;
    std::unique_ptr<plat::ui::Screen> screen_;
};

}  // namespace quill::screens
