// Font, printer and paper list files.
#include "print/job/lists.h"

#include <exception>
#include <optional>
#include <vector>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/print/print.h"
#include "plat/ui/ui.h"
#include "print/engine/printer.h"
#include "print/job/job.h"

namespace quill::job {

using plat::text::sj;

namespace {

// Closing line that each of the three lists appends after its last entry, just before MakeList
// writes the file.
const char* const kEndLine = "\n ------------------ END ------------------\n";

// Descriptions of the Windows paper codes 1..118 (8-bit texts; 0xBD and 0xBE stand for
// the half and three-quarter signs).
const char* const kPaperNames[] = {
    "Letter 8 1/2 x 11 in",
    "Letter Small 8 1/2 x 11 in",
    "Tabloid 11 x 17 in",
    "Ledger 17 x 11 in",
    "Legal 8 1/2 x 14 in",
    "Statement 5 1/2 x 8 1/2 in",
    "Executive 7 1/4 x 10 1/2 in",
    "A3 297 x 420 mm",
    "A4 210 x 297 mm",
    "A4 Small 210 x 297 mm",
    "A5 148 x 210 mm",
    "B4 (JIS) 250 x 354",
    "B5 (JIS) 182 x 257 mm",
    "Folio 8 1/2 x 13 in",
    "Quarto 215 x 275 mm",
    "10x14 in",
    "11x17 in",
    "Note 8 1/2 x 11 in",
    "Envelope #9 3 7/8 x 8 7/8",
    "Envelope #10 4 1/8 x 9 1/2",
    "Envelope #11 4 1/2 x 10 3/8",
    "Envelope #12 4 \xBE x 11",
    "Envelope #14 5 x 11 1/2",
    "C size sheet",
    "D size sheet",
    "E size sheet",
    "Envelope DL 110 x 220mm",
    "Envelope C5 162 x 229 mm",
    "Envelope C3  324 x 458 mm",
    "Envelope C4  229 x 324 mm",
    "Envelope C6  114 x 162 mm",
    "Envelope C65 114 x 229 mm",
    "Envelope B4  250 x 353 mm",
    "Envelope B5  176 x 250 mm",
    "Envelope B6  176 x 125 mm",
    "Envelope 110 x 230 mm",
    "Envelope Monarch 3.875 x 7.5 in",
    "6 3/4 Envelope 3 5/8 x 6 1/2 in",
    "US Std Fanfold 14 7/8 x 11 in",
    "German Std Fanfold 8 1/2 x 12 in",
    "German Legal Fanfold 8 1/2 x 13 in",
    "B4 (ISO) 250 x 353 mm",
    "Japanese Postcard 100 x 148 mm",
    "9 x 11 in",
    "10 x 11 in",
    "15 x 11 in",
    "Envelope Invite 220 x 220 mm",
    "RESERVED--DO NOT USE",
    "RESERVED--DO NOT USE",
    "Letter Extra 9 \xBD x 12 in",
    "Legal Extra 9 \xBD x 15 in",
    "Tabloid Extra 11.69 x 18 in",
    "A4 Extra 9.27 x 12.69 in",
    "Letter Transverse 8 \xBD x 11 in",
    "A4 Transverse 210 x 297 mm",
    "Letter Extra Transverse 9\xBD x 12 in",
    "SuperA/SuperA/A4 227 x 356 mm",
    "SuperB/SuperB/A3 305 x 487 mm",
    "Letter Plus 8.5 x 12.69 in",
    "A4 Plus 210 x 330 mm",
    "A5 Transverse 148 x 210 mm",
    "B5 (JIS) Transverse 182 x 257 mm",
    "A3 Extra 322 x 445 mm",
    "A5 Extra 174 x 235 mm",
    "B5 (ISO) Extra 201 x 276 mm",
    "A2 420 x 594 mm",
    "A3 Transverse 297 x 420 mm",
    "A3 Extra Transverse 322 x 445 mm",
    "Japanese Double Postcard 200 x 148 mm",
    "A6 105 x 148 mm",
    "Japanese Envelope Kaku #2",
    "Japanese Envelope Kaku #3",
    "Japanese Envelope Chou #3",
    "Japanese Envelope Chou #4",
    "Letter Rotated 11 x 8 1/2 11 in",
    "A3 Rotated 420 x 297 mm",
    "A4 Rotated 297 x 210 mm",
    "A5 Rotated 210 x 148 mm",
    "B4 (JIS) Rotated 364 x 257 mm",
    "B5 (JIS) Rotated 257 x 182 mm",
    "Japanese Postcard Rotated 148 x 100 mm",
    "Double Japanese Postcard Rotated 148 x 200 mm",
    "A6 Rotated 148 x 105 mm",
    "Japanese Envelope Kaku #2 Rotated",
    "Japanese Envelope Kaku #3 Rotated",
    "Japanese Envelope Chou #3 Rotated",
    "Japanese Envelope Chou #4 Rotated",
    "B6 (JIS) 128 x 182 mm",
    "B6 (JIS) Rotated 182 x 128 mm",
    "12 x 11 in",
    "Japanese Envelope You #4",
    "Japanese Envelope You #4 Rotated",
    "PRC 16K 146 x 215 mm",
    "PRC 32K 97 x 151 mm",
    "PRC 32K(Big) 97 x 151 mm",
    "PRC Envelope #1 102 x 165 mm",
    "PRC Envelope #2 102 x 176 mm",
    "PRC Envelope #3 125 x 176 mm",
    "PRC Envelope #4 110 x 208 mm",
    "PRC Envelope #5 110 x 220 mm",
    "PRC Envelope #6 120 x 230 mm",
    "PRC Envelope #7 160 x 230 mm",
    "PRC Envelope #8 120 x 309 mm",
    "PRC Envelope #9 229 x 324 mm",
    "PRC Envelope #10 324 x 458 mm",
    "PRC 16K Rotated",
    "PRC 32K Rotated",
    "PRC 32K(Big) Rotated",
    "PRC Envelope #1 Rotated 165 x 102 mm",
    "PRC Envelope #2 Rotated 176 x 102 mm",
    "PRC Envelope #3 Rotated 176 x 125 mm",
    "PRC Envelope #4 Rotated 208 x 110 mm",
    "PRC Envelope #5 Rotated 220 x 110 mm",
    "PRC Envelope #6 Rotated 230 x 120 mm",
    "PRC Envelope #7 Rotated 230 x 160 mm",
    "PRC Envelope #8 Rotated 309 x 120 mm",
    "PRC Envelope #9 Rotated 324 x 229 mm",
    "PRC Envelope #10 Rotated 458 x 324 mm",
};
// Pins the table at 118 entries, so the bound in PaperName equals 118 and the index code - 1 stays
// within 0..117.
static_assert(std::size(kPaperNames) == 118);

// Every outcome of the list makers is reported through this single OK box, with the CP932 text
// passed through unchanged.
void show(std::string_view text_cp932) {
    plat::ui::message_box(0, text_cp932, "QuillmarkII", plat::ui::MB_OK);
}

// The common steps around the content: path check, printer object, the content, the file
// and the closing message. content appends the list to `text` and returns the result (0:
// written). The file is written beside and renamed over the old one, so a full disk or a
// missing right leaves the earlier list whole and is reported as a failure, never as a
// list that was made. A list that stops early (a paper list of an unknown printer) is
// written as far as it got, as before.
template <class Content>
int MakeList(std::string& text, std::string& kept_path, std::string_view path, const char* printer_error,
             const char* file_error, Content content) {
    // An empty path stops here with -3, before kept_path, the printer check or any message box.
    if (path.empty()) return -3;
    // The member path is updated before the printer check, so it names the requested file even
    // when a later step fails.
    kept_path = std::string(path);
    // The printer object is prepared only when the platform lists a printer.
    if (PrinterList().empty()) {
        // No printer means the printer object cannot be prepared: the caller's printer text is
        // shown and no file is touched.
        show(sj(printer_error));
        return -1;
    }
    // The member text is emptied first so that a previous Make cannot leave lines behind; content
    // fills it only through WriteLine.
    text.clear();
    // The content's result is kept but does not stop the write: a list that ended early, for
    // example -7 after its header, is still written as far as it got.
    int result = content();
    const bool written = plat::fs::write_file(kept_path, text);
    // The error code is read right after the write, so the reason shown below belongs to the write
    // and not to later steps.
    const uint32_t why = plat::error::last_error();
    text.clear();
    // The built text is not needed after writing, so its memory is released; between calls the
    // member stays empty.
    text.shrink_to_fit();
    if (!written) {
        // Trailing CR and LF are stripped from the system text so that the box does not end with
        // blank lines; an unknown code leaves the reason empty.
        std::string reason = plat::error::format_message(why).value_or(std::string());
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        show(sj(file_error) + "\n" + kept_path + "\n" + reason);
        // A write failure returns -2 even when content reported its own error, so -2 takes
        // precedence over the content's result.
        return -2;
    }
    // A nonzero content result is passed on without the success box, although the partial file has
    // already been written.
    if (result != 0) return result;
    show(kept_path + sj("を作成しました"));
    return 0;
}

}  // namespace

// ---- fonts -----------------------------------------------------------------------------

int TFontList::WriteLine(std::string_view text) {
    // Appends the bytes as they are, with no conversion and no added line feed, and never fails.
    text_.append(text);
    return 0;
}

// Header lines first, then the installed face names, then the end line; the two message texts are
// used only for a missing printer and a failed write.
int TFontList::Make(std::string_view path) {
    return MakeList(text_, path_, path,
                    "TPrinter生成時にエラーが発生しました。\nプリンタ設定に異常がある可能性があります。",
                    "pfontlist.txtの作成に失敗しました。\nフォントリストは作成されません", [&] {
                        for (const char* line :
                             {"\nフォントリストファイル\n", "フォントリストは、pfont.txt内に設定する際に\n",
                              "正しいフォント名を設定するためのものです。\n",
                              "このリストからOCRフォントとして変更したいフォント名を\n",
                              "コピーして、pfont.txt内の設定へペーストして下さい。\n",
                              "\n[使用できるフォントリスト]\n"})
                            WriteLine(sj(line));
                        // Face names are written exactly as installed_faces returns them, one per
                        // line with an LF.
                        for (const std::string& face : plat::gdi::installed_faces()) WriteLine(face + "\n");
                        WriteLine(kEndLine);
                        return 0;
                    });
}

// ---- printers --------------------------------------------------------------------------

int TPrinterList::WriteLine(std::string_view text) {
    text_.append(text);
    return 0;
}

// Lists every printer the platform reports and marks the current one; the content never fails, so
// only -3, -1 or -2 can be returned besides 0.
int TPrinterList::Make(std::string_view path) {
    return MakeList(text_, path_, path,
                    "TPrinterのタイトル設定時にエラーが発生しました。\nプリンタ設定に異常がある可能性があります。",
                    "pprinterlist.txtの作成に失敗しました。\nプリンターリストは作成されません", [&] {
                        for (const char* line :
                             {"\nプリンタリストファイル\n",
                              "プリンタリストは、Windowsへ登録されているプリンタドライバを\n",
                              "リストとして出力しています。\n",
                              "リスト名の頭が■の場合は、通常使用するプリンタに設定されています。\n",
                              "\n[Windowsへ登録されているプリンタドライバリスト]\n"})
                            WriteLine(sj(line));
                        std::vector<std::string> printers = PrinterList();
                        int current = CurrentPrinterIndex();
                        // The current index is compared with each position: for printers {A, B, C}
                        // with current 1 the lines are □A, ■B, □C; an index outside the list marks
                        // none.
                        for (size_t i = 0; i < printers.size(); ++i)
                            WriteLine(sj(int(i) == current ? "■" : "□") + printers[i] + "\n");
                        WriteLine(kEndLine);
                        return 0;
                    });
}

// ---- papers ----------------------------------------------------------------------------

int TPrinterPaperList::WriteLine(std::string_view text) {
    text_.append(text);
    return 0;
}

// Codes map one to one onto the table: code 9 gives entry 8, "A4 210 x 297 mm"; 0, negative codes
// and codes above 118 give an empty string.
std::u16string TPrinterPaperList::PaperName(int code) {
    if (code < 1 || code > int(std::size(kPaperNames))) return {};
    // The 8-bit table text is converted through CP932 so that the caller receives UTF-16.
    return plat::text::cp932_to_utf16(kPaperNames[code - 1]);
}

int TPrinterPaperList::Make(std::string_view path, std::u16string_view printer) {
    return MakeList(
        text_, path_, path,
        "TPrinterへタイトル設定時にエラーが発生しました。\nプリンタ設定に異常がある可能性があります。",
        "ppaperlist.txtの作成に失敗しました。\n印刷可能用紙リストは作成されません", [&]() -> int {
            for (const char* line : {"\n印刷可能用紙リストファイル\n",
                                     "印刷可能用紙リストは、Windowsへ登録されている選択したプリンタドライバが\n",
                                     "サポートしている用紙をリストとして出力しています。\n"})
                WriteLine(sj(line));
            // The printer: the current one, or the first of the list with exactly this name.
            std::vector<std::string> printers = PrinterList();
            // chosen stays empty when no printer qualifies, and that leads to -7 below.
            std::string chosen;  // CP932, as the printer object names it
            if (printer.empty()) {
                int current = CurrentPrinterIndex();
                // An empty name means the current printer, used only when its index lies inside
                // the list.
                if (current >= 0 && current < int(printers.size())) chosen = printers[current];
            } else {
                // The UTF-16 name is converted to CP932 so that it can be compared byte for byte
                // with the list entries; the first exact match wins.
                std::string wanted = plat::text::utf16_to_cp932(printer);
                for (const std::string& p : printers)
                    if (p == wanted) {
                        chosen = p;
                        break;
                    }
            }
            // The printer line is written even for an empty name, so a -7 list ends with "■[]".
            WriteLine(sj("\n■[") + chosen + sj("]プリンタドライバの印刷可能用紙リスト\n"));
            if (chosen.empty()) return -7;
            // One reading of the driver's data, so that the count, the codes, the names and
            // the sizes always describe the same papers.
            std::optional<plat::print::Capabilities> caps;
            // Both a thrown exception and an empty result give -4, so the caller cannot tell the
            // two apart.
            try {
                caps = plat::print::get_capabilities(plat::text::cp932_to_utf8(chosen));
            } catch (const std::exception&) {
                return -4;
            }
            if (!caps) return -4;
            // Duplex support is written as 1 or 0, matching the legend in the same line.
            WriteLine(common::fmt_sj("【両面印刷可能】= [%ld] 1以外:不可能、1:可能\n", long(caps->duplex ? 1 : 0)));
            if (caps->papers.empty()) {
                WriteLine(sj("  ■印刷できる用紙は１つもありませんでした\n"));
                // A printer without papers leaves a file with the header, the duplex line and this
                // notice, and returns -5.
                return -5;
            }
            WriteLine(common::fmt_sj("【指定可能用紙種類】= [%ld]種類\n", long(caps->papers.size())));
            WriteLine(sj("□印刷可能用紙\n"));
            // n is a 1-based running number: the first paper prints as [001], the tenth as [010].
            int n = 0;
            for (const plat::print::Paper& paper : caps->papers) {
                ++n;
                std::string name = plat::text::utf8_to_cp932(paper.name);
                std::string description = plat::text::utf16_to_cp932(PaperName(paper.code));
                WriteLine("------------------------------------------\n");
                WriteLine(common::fmt_sj("  [%03d]<用紙名:【%s】>\n", n, name.c_str()));
                // Codes outside 1..118 print with an empty description, since PaperName returns
                // nothing for them.
                WriteLine(common::fmt_sj("       <定  数:[%03d]:%s>\n", paper.code, description.c_str()));
                WriteLine(common::fmt_sj("       <サイズ:%d x %d>\n\n", paper.width, paper.height));
            }
            WriteLine("\n");
            // This line has no LF of its own; the next write ends it.
            WriteLine(sj("■") + chosen + sj("の印刷可能な用紙リスト"));
            WriteLine("\n");
            WriteLine(kEndLine);
            return 0;
        });
}

}  // namespace quill::job
