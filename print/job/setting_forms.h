// What the print program's settings screens do, without their widgets: the paper-to-printer
// mapping (WinPrinterSet.inf and the PDF device of quill_mark.inf), the font settings, the
// settings file's switches and reset, and the user fill patterns. Each class holds the
// state of its screen's controls (choices, texts, check boxes) and performs its buttons;
// the screens in print/screens show that state and call these operations.
//
// Files are changed whole: every save loads the file once, edits it in memory and writes it
// beside and renames it (plat::profile), so a save either lands completely or leaves the
// file as it was; a file that exists but cannot be read is never written over. A missing
// quill_mark.inf that a save needs is first created with the keys of a new file
// (PutDefaultInfKeys), as a first run would, so the user's choices are never dropped.
//
// Message boxes go through a BoxFn (the screens' own boxes; tests answer them). Texts are
// CP932 like every text of the print program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print/job/job.h"

namespace quill::job {

// Shows a message box: (text, MB_* style) -> IDOK, IDCANCEL, IDYES or IDNO.
using BoxFn = std::function<int(std::string_view text, unsigned style)>;
// The platform's scripted message box with the given caption (CP932).
BoxFn ScreenBox(std::string caption);

// Whether one UTF-16 character becomes exactly one byte in code page 932 (characters it
// cannot represent become one substitute byte, so they count as single-byte).
bool IsAnkChar(char16_t c);
bool IsAnkText(std::u16string_view text);  // true for the empty text

// The message of a settings file that could not be written.
std::string CouldNotWrite(const std::string& path);

// ---- paper-to-printer mapping screens ------------------------------------------------------

// One printer list of a mapping screen.
struct MappingList {
    const char* name;     // control: "cb1", "cb2", "cb3".."cb7", "mcb3".."mcb7", "pcb1"
    bool inSettingsFile;  // quill_mark.inf (the PDF device) instead of WinPrinterSet.inf
    const char* section;
    const char* key;
    const char* caption;  // row caption (UTF-8)
    const char* item0;    // the text of item 0, no particular printer (UTF-8)
};
// The lists of the colour/monochrome screen (colour true) or the older one, in the order
// they are read and written (rows on screen: ScreenRows).
std::span<const MappingList> MappingLists(bool colour);
// The lists in their on-screen order, top to bottom.
std::vector<const MappingList*> ScreenRows(bool colour);

// One preview-file field of the colour screen's preview tab.
struct PreviewField {
    const char* name;          // "ptitleheaderedit", "pdriveedit", "pfolderedit", "pfileedit"
    const char* key;           // TitleHeader, Drive, Folder, File of [PreviewPrinter]
    int limit;                 // characters
    const char* referenceName, *warningName;  // the two labels
    std::string text;          // the field
    std::string loaded;        // what the field was filled with (a changed field is saved)
    std::string reference, warning;  // label texts
};

class PrinterMapping {
public:
    // colour: TPrinterToAPaperColor; otherwise TPrinterToAPaper. printers: the installed
    // printers in platform order. Builds the lists and, when there is a printer, loads the
    // stored choices (LoadSettings); without a printer it shows the no-printer message and
    // the screen is not to be shown (Usable() false).
    PrinterMapping(TForm1& form, bool colour, std::vector<std::string> printers, BoxFn box);

    bool colour() const { return colour_; }
    bool Usable() const { return !printers_.empty(); }
    std::string Caption() const;

    // Items of a list: item 0 text, then the printers.
    std::vector<std::string> Items(std::string_view list) const;
    int Choice(std::string_view list) const;            // -1 for an unknown list
    bool Choose(std::string_view list, int index);      // false: no such list or item
    // The value a list stores: "" for item 0, else the printer name.
    std::string Value(std::string_view list) const;

    std::vector<PreviewField>& preview() { return preview_; }
    const std::vector<PreviewField>& preview() const { return preview_; }
    PreviewField* Field(std::string_view name);

    void LoadSettings();
    // SelectDevice: item 0 for "" and "Default", else the first equal item; a stored name
    // that is not installed leaves item 0 and shows its message.
    void SelectDevice(std::string_view list, std::string_view stored);

    // "保存して終了": true when everything was written and the screen closes.
    bool Save();
    // "全部デフォルトに戻す": asks first; true when the screen closes.
    bool Reset();
    // "キャンセルして終了" sets closing mode 2; every close asks unless the mode is 1.
    void CancelButton() { closingMode_ = 2; }
    bool CloseQuery();
    int closingMode() const { return closingMode_; }

private:
    const MappingList* find(std::string_view list) const;
    TForm1& form_;
    bool colour_;
    std::vector<std::string> printers_;
    BoxFn box_;
    std::vector<int> choice_;  // per MappingLists entry
    std::vector<PreviewField> preview_;
    int closingMode_ = 0;
};

// ---- font settings -------------------------------------------------------------------------

class FontSettings {
public:
    // Reads the keys of section SETTING of the settings file and fills the controls; faces:
    // the faces the printer offers (after the two standard names).
    FontSettings(TForm1& form, std::vector<std::string> faces, BoxFn box);

    // The face list of every face control: "標準明朝", "標準ゴシック", then the faces.
    const std::vector<std::string>& faces() const { return faces_; }
    std::string CountLine() const;  // "選択できるフォント数：N 個"

    // Face controls ComboBox1..ComboBox6 (index 0..5): the chosen item or -1.
    std::array<int, 6> combo{-1, -1, -1, -1, -1, -1};
    // Memo1..Memo4: lines.
    std::array<std::vector<std::string>, 4> memo;
    // Bits of $pFontMinGrp (hanmin_chk1/2/3) and $pFontGotGrp (hangot_chk1/2/3), and of
    // $pFontEscape (CheckBox1..3); CheckBox4: automatic width.
    int minGrp = 0, gotGrp = 0, escape = 0;
    bool autoWidth = false;

    // SelectFont: the last item equal to the face; none equal leaves the choice.
    void SelectFont(int comboIndex, std::string_view face);
    // Fills a memo from a list value (face, then the texts) and returns the face.
    std::string SplitFontList(int memoIndex, std::string_view value);
    // The list form of a face and memo lines: the face, then each line quoted (a quote in
    // it doubled) and followed by a comma.
    static std::string ListValue(std::string_view face, const std::vector<std::string>& lines);

    // "設定保存": checks the panels, then writes every key in one write. true: closes.
    // false: a panel without a face (focus() names its face control) or a write failure.
    bool Save();
    const std::string& focus() const { return focus_; }
    void ClearPanel(int panel);  // "初期化" of panel 0..3 (BitBtn3..6)
    bool ResetAll();             // "全初期化" (asks first); nothing is written

private:
    std::string face_of(int comboIndex) const;
    TForm1& form_;
    std::vector<std::string> faces_;
    BoxFn box_;
    std::string focus_;
};

// ---- settings file screen ------------------------------------------------------------------

class InfSettings {
public:
    // The warning every opening shows first.
    InfSettings(TForm1& form, BoxFn box);
    // Check boxes: $pdat, $plog, $alog, $dolog, $pdatbkup.
    bool pdat = false, plog = false, alog = false, dolog = false, pdatbkup = false;
    std::vector<std::string> lines;  // the read-only text view

    void FormShow();      // reads the five keys
    bool Reload();        // "inf読み込み": the file's lines into the view; false: not read
    bool Save();          // "設定保存": one write; the view is loaded again
    bool DefaultBack();   // "初期値へ戻す": backup, new file in place; check boxes re-read

private:
    TForm1& form_;
    BoxFn box_;
};

// ---- fill pattern screen -------------------------------------------------------------------

class MaskSettings {
public:
    static constexpr int kRows = 30;       // pattern rows shown
    static constexpr int kEditable = 16;   // rows 1..16 are used
    static std::string DefaultPattern(int n);  // 1..16; "" otherwise

    MaskSettings(TForm1& form, BoxFn box);

    std::array<std::string, kRows> field;  // MPat1..MPat30 (index 0..29)
    const std::string& target() const { return target_; }  // "" printers in general
    std::string TargetLine() const;  // Label32
    bool large() const { return large_; }  // the pattern panel is in view
    const std::string& finishCaption() const { return finishCaption_; }  // SpeedButton4
    void SetFinishCaption(std::string caption) { finishCaption_ = std::move(caption); }

    // The per-printer pattern file beside the settings file.
    std::string PrinterPatternPath() const;
    void LoadPatterns();
    void LoadPrinterPatterns(const std::string& printer);
    void SetDefaultPattern(int n);
    void SetAllDefaultPatterns();

    void FormShow() { large_ = false; }
    bool Option0();  // writes $pMaskOption 0; true: the screen closes
    bool Option1();  // writes 1
    void Option2();  // opens the pattern panel for printers in general
    // The printer choice's result: "" printers in general, a name its patterns; "Cancel"
    // and "Default" are no printer and leave the target as it was.
    void ChoosePrinter(const std::string& result);
    // "設定保存": true when written.
    bool SavePatterns();

private:
    TForm1& form_;
    BoxFn box_;
    std::string target_;
    bool large_ = false;
    std::string finishCaption_;
};

}  // namespace quill::job
