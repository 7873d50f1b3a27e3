// The font, printer and paper list files of the system menu: plain CP932 texts with LF line
// ends that help a user fill pfont.txt and the printer mapping (qel\pfontlist.txt,
// qel\pprinterlist.txt, qel\ppaperlist.txt). Each class writes its list from scratch.
//
// The printer object is the process's printer selection (print/engine/printer.h): its list
// is the platform's printer list, its current printer the one selected in this process
// (the default printer until a run selects another). Without any printer the printer
// object cannot be prepared (result -1).
//
// Each list is made in memory and written beside the old file, then renamed over it: a
// list that cannot be written (a full disk, no right, a missing folder) leaves the earlier
// file whole and says so with the system's reason.
//
// Results of Make: 0 written ("<path>を作成しました" shown); -3 empty path; -1 no printer
// object; -2 the file could not be written; paper list only: -7 no printer of that name,
// -4 the printer's capabilities could not be read, -5 the printer offers no paper, -6 the
// paper data could not be read.
#pragma once

#include <string>
#include <string_view>

namespace quill::job {

class TFontList {
public:
    int Make(std::string_view path);
    int WriteLine(std::string_view text);  // adds a text's bytes to the list being made; 0

private:
    std::string text_;  // the list while Make builds it
    std::string path_;
};

class TPrinterList {
public:
    int Make(std::string_view path);
    int WriteLine(std::string_view text);

private:
    std::string text_;  // the list while Make builds it
    std::string path_;
};

class TPrinterPaperList {
public:
    // printer: UTF-16 name, empty for the printer object's current printer.
    int Make(std::string_view path, std::u16string_view printer);
    int WriteLine(std::string_view text);
    // The description of a Windows paper code (1..118), as the SDK writes it beside the
    // DMPAPER constant; empty for any other code.
    static std::u16string PaperName(int code);

private:
    std::string text_;  // the list while Make builds it
    std::string path_;
};

}  // namespace quill::job
