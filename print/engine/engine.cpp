// The engine object and the print run: read the file, pass 1 (paper and palette), the
// printer set-up and document on the first page, the scale, pass 2 (fills), pass 3
// (lines, circles, texts, pictures), and the page end (next page, document end, or a JPEG
// file in image output).
#include "print/engine/engine.h"
#include "plat/base/fs/fs.h"
#include "print/engine/image.h"
#include "print/engine/print_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "plat/base/clock/clock.h"
#include "plat/base/error/error.h"
#include "plat/base/text/text.h"
#include "plat/image/image.h"
#include "plat/print/print.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;
using namespace detail;
namespace gdi = plat::gdi;
namespace pp = plat::print;

// ---- page device ---------------------------------------------------------------------------------

struct PageOutput::Document {
    // Printer output: the printer DC with its open document and page.
    gdi::HDC printer_dc = nullptr;
    // Set only after start_doc succeeds and cleared after end_doc, so abort_printer cancels a
    // spooled document with abort_doc only when one is really open.
    bool doc_open = false;
    // True only between a start_page that succeeded and its end_page, so end_page() never ends a
    // page that was not started (a failed start_page leaves it false).
    bool page_open = false;
    // Image output: a memory DC over the page bitmap.
    gdi::HDC image_dc = nullptr;
    // The 32-bit page bitmap made by begin_picture; owned here and deleted only in free_image.
    gdi::HBITMAP image_bitmap = nullptr;
    // The bitmap image_dc held before the page bitmap was selected into it; putting it back before
    // delete_dc frees the page bitmap from the DC so that delete_object can remove it.
    gdi::HBITMAP image_old = nullptr;
    // Page size in pixels as begin_picture computed it; zero while no page bitmap exists.
    int image_w = 0, image_h = 0;

    // Releases the image-output page in order: old bitmap back into the DC, the DC deleted, then
    // the bitmap. Every handle is checked and then nulled, so a second call does nothing.
    void free_image() {
        if (image_dc) {
            if (image_old) gdi::select_object(image_dc, image_old);
            gdi::delete_dc(image_dc);
        }
        if (image_bitmap) gdi::delete_object(image_bitmap);
        image_dc = nullptr;
        image_bitmap = image_old = nullptr;
        image_w = image_h = 0;
    }
    // Cancels rather than ends: an open document is dropped with abort_doc so nothing half-drawn
    // reaches the printer, then the DC is deleted and both flags cleared, which makes a repeated
    // call a no-op.
    void abort_printer() {
        if (printer_dc) {
            if (doc_open) pp::abort_doc(printer_dc);
            pp::delete_dc(printer_dc);
        }
        printer_dc = nullptr;
        doc_open = page_open = false;
    }
    // Both releases are no-ops when AbortOutput or end_page already freed everything.
    ~Document() {
        abort_printer();
        free_image();
    }
};

PageOutput::PageOutput() : doc(std::make_unique<Document>()) {}
// Defaulted here, where Document is complete, because the unique_ptr's deleter needs Document's
// full definition.
PageOutput::~PageOutput() = default;

// ---- small helpers -------------------------------------------------------------------------------

std::string ExtractFilePath(std::string_view path) {
    // Up to the last "\\" or ":" by character (a trail byte 0x5C is none).
    const std::size_t bs = plat::text::rfind_char_cp932(path, '\\');
    const std::size_t colon = plat::text::rfind_char_cp932(path, ':');
    std::size_t cut = 0;
    if (bs != std::string_view::npos) cut = bs + 1;
    // The cut is just past whichever separator comes last: "C:\data\a.dat" gives bs 7, colon 1,
    // cut 8, so "C:\data\"; "C:a.dat" gives "C:"; a name with neither gives "".
    if (colon != std::string_view::npos) cut = std::max(cut, colon + 1);
    return std::string(path.substr(0, cut));
}

std::string ExtractFileName(std::string_view path) {
    // ExtractFilePath returns a prefix of path, so its length is where the file name starts:
    // "C:\data\a.dat" gives "a.dat".
    return std::string(path.substr(ExtractFilePath(path).size()));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::size_t folder = ExtractFilePath(path).size();
    std::size_t dot = std::string_view::npos;
    // Only dots after the folder part count, and a lead byte is skipped together with its trail
    // byte; a lead byte in the last position is checked as a plain byte.
    for (std::size_t i = folder; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (plat::text::is_lead_byte(c) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (c == '.') dot = i;
    }
    // The last dot wins: "x.tar.gz" with ".jpg" gives "x.tar.jpg"; a name with no dot gets ext
    // appended whole.
    std::string out(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    out.append(ext);
    return out;
}

bool TQuillmarkII::PageFits(int dpi, double width_mm, double height_mm) {
    const int w = MmToDots(dpi, width_mm), h = MmToDots(dpi, height_mm);
    // The product is taken in 64 bits, so two large int sides cannot overflow it. Example: 200
    // dpi, 210 x 297 mm gives 1654 x 2339 dots, 3,868,706 pixels, which is then compared with
    // kMaxPagePixels.
    return w > 0 && h > 0 && uint64_t(w) * uint64_t(h) <= kMaxPagePixels;
}

namespace {

// The printer name and the document title are held as CP932, while the print layer takes UTF-8.
std::string to_utf8(std::string_view cp932) { return plat::text::cp932_to_utf8(cp932); }

}  // namespace

// ---- the engine object ----------------------------------------------------------------------------

TQuillmarkII::TQuillmarkII(plat::win::HWND owner) : pictures(std::make_unique<img::PictureStore>()) {
    set.owner = owner;
}

TQuillmarkII::~TQuillmarkII() {
    // A document still open here belongs to a job that stopped part-way: it is cancelled,
    // never printed half.
    AbortOutput();
}

int TQuillmarkII::MmToDots(int dpi, double mm) {
    // Saturates at the ends of int: any resolution and size give a defined count.
    return trunc_int(dpi * mm * 0.03937007874015748 + 0.5);
}

// The offset is added in file units before scaling, so it is not in dots. With scaleX 3.75 (600
// dpi, Magnification 1), pos 100 and offsetX 4 give 104 x 3.75 = 390, then clamp_dev.
int TQuillmarkII::DevX(double pos) const { return clamp_dev((pos + ofs.offsetX) * out.scaleX); }
int TQuillmarkII::DevY(double pos) const { return clamp_dev((pos + ofs.offsetY) * out.scaleY); }
// Sizes are scaled without the offset, since an offset moves a shape but does not change its size.
int TQuillmarkII::DevW(double size) const { return clamp_dev(size * out.scaleX); }
int TQuillmarkII::DevH(double size) const { return clamp_dev(size * out.scaleY); }

uint32_t TQuillmarkII::Colour(uint8_t index) const {
    // An index past the palette gives 0 (black in the layout SetPalette builds) instead of reading
    // beyond colorTable.
    return index < PdatFile::palette_size ? colorTable[index] : 0;
}

void TQuillmarkII::PaperSet(int index) {
    // Copies record index's paper fields into paper. CompulsionPaper 1, 2 or 3 replaces the size
    // with 140, 240 or 150 (A4, B4, A5 by the log's own table); any other value keeps the record's
    // size.
    const PaperSetRecord r = data.PaperSet(static_cast<std::size_t>(index));
    paper.orientation = r.orientation;
    paper.paper = r.paper;
    // Kept only so the log can show the size both before and after the override.
    const int16_t before = r.paper;
    if (set.CompulsionPaper == 1) paper.paper = 140;
    else if (set.CompulsionPaper == 2) paper.paper = 240;
    else if (set.CompulsionPaper == 3) paper.paper = 150;
    paper.data_size = r.data_size;
    // Only the low byte of command_kind is kept.
    paper.kind_byte = static_cast<uint8_t>(set.command_kind & 0xFF);
    paper.copies = r.copies;
    auto w = [this](const std::string& s) { WriteCriticalLog(s, 0); };
    w(fmt_sj("【用紙方向】= %d ( 0:port(垂直), 1:land(水平) )\n", paper.orientation));
    w(fmt_sj("【CompulsionPaper】= %d ( 1:A4に用紙sizeを強制指定, 2:B4に用紙sizeを強制指定, "
             "3:A5に用紙sizeを強制指定 )\n",
             set.CompulsionPaper));
    w(fmt_sj("【用紙size（CompulsionPaper計算前）】= %d ( A3=130, A4=140, A5=150, B4=240, B5=250 )\n", before));
    w(fmt_sj("【用紙size（CompulsionPaper計算後）】= %d ( A3=130, A4=140, A5=150, B4=240, B5=250 )\n",
             paper.paper));
    w(fmt_sj("【ユーザsize（データを作成した時のサイズ）】= %d ( A3=130, A4=140, A5=150, B4=240, B5=250 )\n",
             paper.data_size));
    w(sj("【ユーザsize > 用紙size の場合は、用紙sizeに縮小された形で印刷されますが、A5は拡大縮小しませんので注意】\n"));
    w(fmt_sj("【印刷部数】= %d\n", paper.copies));
}

void TQuillmarkII::SetPalette(int index) {
    const PalletRecord r = data.Pallet(static_cast<std::size_t>(index));
    // The palette holds 50 entries; a record for an index beyond them sets nothing.
    if (r.index >= PdatFile::palette_size) {
        WriteCriticalLog(fmt_sj("【colorTable[%02d]】= 範囲外のため無視 RGB( %d, %d, %d)\n", r.index,
                                r.red, r.green, r.blue),
                         0);
        return;
    }
    // Red in the low byte, green next, blue in the third: RGB(255, 128, 0) packs to 255 + 128 x
    // 256 = 0x0080FF. gprint's colour flag compares against 0 and 0xFFFFFF in this layout.
    colorTable[r.index] = r.red + r.green * 256u + r.blue * 65536u;
    WriteCriticalLog(fmt_sj("【colorTable[%02d]】= RGB( %d, %d, %d)\n", r.index, r.red, r.green, r.blue), 0);
}

void TQuillmarkII::EndProcess(int code) {
    // The output is cancelled first because std::exit does not unwind automatic objects, so no
    // destructor would close the document; a set end_process hook replaces std::exit.
    AbortOutput();
    if (end_process)
        end_process(code);
    else
        std::exit(code);
}

void TQuillmarkII::restore_printer() {
    // Does work only when a printer name was saved for restoring, and clears it, so AbortOutput
    // and finish_run may both call this without restoring twice.
    if (!prn.RestorePrinterName.empty()) {
        SelectDefaultPrinterAgain();
        prn.RestorePrinterName.clear();
    }
}

void TQuillmarkII::AbortOutput() {
    // fail, EndProcess and the destructor all come through here. drawTarget is cleared so that
    // nothing later draws into a deleted DC, and the printer choice and default printer are
    // released last.
    out.doc->abort_printer();
    out.doc->free_image();
    out.drawTarget = nullptr;
    ReleasePrinterChoice(*this);
    restore_printer();
}

std::string TQuillmarkII::analysis_path_now() {
    auto t = plat::clock::local_time();
    // The name carries local time to the second (alog_YYYYMMDD_hhmmss.txt), so two runs within one
    // second get the same file.
    return GetBaseDrive() + "qel\\palog\\alog_" +
           fmt("%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second) + ".txt";
}

// ---- the print run ---------------------------------------------------------------------------------

int TQuillmarkII::fail(const std::string& text) {
    // The text is kept for the caller, any output is cancelled, and -1 is returned, which gprint
    // passes straight on.
    log.error_text = text;
    AbortOutput();
    return -1;
}

int TQuillmarkII::server_trouble(const std::string& text) {
    // One box that says what the print server did: shown here and the process ended when
    // no caller waits, else the run's own failure box.
    WriteCriticalLog(text + "\n", 0);
    if (set.caller == 0) {
        ShowMessage(text);
        EndProcess(1);
        return -1;
    }
    return fail(text);
}

int TQuillmarkII::begin_output() {
    // Creates the printer DC with a copy of the stored DEVMODE, starts the document and its first
    // page, and only then makes the DC the draw target. Every failure goes through fail, so the DC
    // is released.
    auto& d = *out.doc;
    const std::string name = to_utf8(prn.PrinterName);
    pp::DEVMODE dm = prn.devmode;
    // The copy's device name is set to the printer being opened; prn.devmode itself is left
    // unchanged.
    dm.dmDeviceName = name;
    WriteCriticalLog(sj("【********** BeginDoc関数開始直前 ***********】\n"), 0);
    d.printer_dc = pp::create_printer_dc(name, &dm);
    // Spooling a page and handing the document on lets the messages through as well.
    if (d.printer_dc)
        pp::set_abort_proc(d.printer_dc, [this](pp::HDC, int) {
            // Returning true tells the spooler to go on with the job; the hook only pumps
            // messages.
            LetMessagesThrough();
            return true;
        });
    pp::DOCINFO info;
    info.lpszDocName = to_utf8(doc_title_);
    // A missing DC and a start_doc result of zero or less take the same path, which reports
    // last_error.
    if (!d.printer_dc || pp::start_doc(d.printer_dc, info) <= 0) {
        const int err = pp::last_error();
        std::string t = fmt_sj("  ■BeginDocで例外が発生 (%d) = GetLastError : [%s]\n", err,
                               plat::text::utf8_to_cp932(pp::last_error_text()).c_str());
        const int saved = log.print_log;
        log.print_log = 0;  // the entry must reach the critical log
        WriteCriticalLog(t, 2);
        log.print_log = saved;
        // Written a second time with print_log restored, so the entry also goes where level-0
        // entries go.
        WriteCriticalLog(t, 0);
        return fail(t);
    }
    // Set before start_page, so a failing start_page still has its document aborted by fail.
    d.doc_open = true;
    if (pp::start_page(d.printer_dc) <= 0) {
        return fail(fmt_sj("  ■BeginDocで例外が発生 (%d) = GetLastError : [%s]\n", pp::last_error(),
                           plat::text::utf8_to_cp932(pp::last_error_text()).c_str()));
    }
    d.page_open = true;
    out.drawTarget = d.printer_dc;
    WriteCriticalLog(sj("【********** BeginDoc関数開始直後 ***********】\n"), 0);
    return 0;
}

// One call prints one data file as one page; pageCount tells whether this is the document's first.
// The order matters: printer set-up needs pass 1's paper, the scale needs the DC's resolution, and
// fills come before pass 3 so lines and texts lie on top. It returns 0 or -1, or ends the process
// through EndProcess.
int TQuillmarkII::gprint(const std::string& path, const std::string& jpeg_folder) {
    // Counters are per file; finish_run logs them at the end of this file's page.
    count = RunCounters{};

    // 1. Analysis log.
    if (log.analysis == 1) {
        // A stream left open by the previous page is closed before this file's log starts.
        if (log.analysis_stream) {
            std::fclose(log.analysis_stream);
            log.analysis_stream = nullptr;
        }
        log.analysis_log_path = analysis_path_now();
        auto host = host_of(log.analysis_log_path);
        // An older file of the same name is removed; if removal fails, the stream opens in append
        // mode onto it and the user is told.
        if (host && std::filesystem::exists(*host)) {
            std::error_code ec;
            if (!std::filesystem::remove(*host, ec)) ShowMessage(sj("前回の解析ログに追加する形になってます"));
        }
        log.analysis_stream = host ? plat::fs::open_host_file(*host, "ab") : nullptr;
        WriteAnalysisLog(sj("########## 解析ログ出力開始 ############"));
    }

    // 2. First page: logs and the document title.
    if (out.pageCount == 0) {
        OpenPrintLog();
        LogTerminalName();
        LogOcrFontFile();
        LogSettings();
        // The title matters only to printer output. Order: an explicit title, a fixed name when
        // there is no path, then for preview folder + TitleHeader (default "Prev_") + file name,
        // so "C:\d\a.dat" becomes "C:\d\Prev_a.dat"; otherwise the path itself.
        if (set.image_output != 1) {
            if (!set.doc_title.empty())
                doc_title_ = set.doc_title;
            else if (path.empty())
                doc_title_ = sj("QuillmarkII印刷物");
            else if (set.preview == 1)
                doc_title_ = ExtractFilePath(path) +
                             ReadIniString(set.winprinterset_path, "PreviewPrinter", "TitleHeader", "Prev_") +
                             ExtractFileName(path);
            else
                doc_title_ = path;
        }
        LogFiles();
    }

    // 4. Debug caption.
    out.debug_caption = (set.run_mode != "2" && set.debug_caption_off == 0) ? path : std::string();

    // 3, 5. Read the file into the cleared table.
    auto host = host_of(path);
    // A path host_of cannot map and a file that will not load both fail, which also cancels a
    // document begun on an earlier page.
    if (!host || !data.LoadFile(host->string())) {
        std::string t = fmt_sj("印刷データオープンまたは読み込みで例外発生(%s) \n", path.c_str());
        WriteCriticalLog(t, 0);
        return fail(t);
    }
    // A file without an end record was cut short (a full disk, a transfer that broke off):
    // its record bytes would print as a garbage page. An empty file has no page at all.
    // Neither is printed; a document already begun is cancelled.
    if (!data.has_end()) {
        // loaded_bytes separates an empty file from a truncated one for the message.
        std::string t = data.loaded_bytes() == 0
                            ? fmt_sj("印刷データのサイズが0byteです(%s)\n印刷を行いません\n", path.c_str())
                            : fmt_sj("印刷データに終了コマンドがありません(%s)\n"
                                     "印刷データが途中で切れている可能性があるため印刷を行いません\n",
                                     path.c_str());
        WriteCriticalLog(t, 2);
        return fail(t);
    }

    // 6. Page start lines.
    WriteCriticalLog(fmt_sj("■□■□■□■□■□ %dページ印刷開始 □■□■□■□■□■\n", out.pageCount + 1), 0);
    {
        std::error_code ec;
        // The size only feeds the log; a stat error logs flag 1 with size 0.
        auto size = std::filesystem::file_size(*host, ec);
        LogDataFile(ec ? 1 : 0, path, ec ? 0L : static_cast<long>(size));
    }

    // 7. Pass 1: end record, paper and palette.
    PaperAndPalettePass();

    // 8. Colour flag.
    out.PaperColor = 0;
    // Colour is flagged when any entry is neither 0 nor 0xFFFFFF, which are black and white in
    // SetPalette's layout.
    for (uint32_t c : colorTable)
        if (c != 0 && c != 0xFFFFFF) out.PaperColor = 1;

    // 9. Printer set-up on the first page.
    if (out.pageCount == 0) {
        // -1 and -2 show a box (-2 is the PDF cancel), -3 to -6 end the process without one, and
        // any other value goes on to the paper set-up.
        const int r = GetProfile(*this);
        if (r == -1 || r == -2) {
            // A print server that gave no list tells why in its own box; an ending signal
            // that stopped the asking ends the run as a cancel, with no box.
            bool ending = false;
            // The print server is only asked about a -1 result.
            const std::string trouble = r == -1 ? PrintServerTrouble(&ending) : std::string();
            if (ending) {
                WriteCriticalLog(sj("  ■終了の指示を受けたため印刷を中止しました\n"), 0);
                EndProcess(1);
                return -1;
            }
            if (!trouble.empty()) return server_trouble(trouble);
            ShowMessage(r == -1 ? sj("  ■GetProfile関数エラー\nプリンタ設定に異常があります\n"
                                     "出力出来るプリンタ又はドライバ設定の確認をして下さい。")
                                : sj("  ■ＰＤＦ出力をキャンセルしました。\n"
                                     "再度ＰＤＦ出力を行う時にデバイス選択画面が表示されます"));
            // With no caller waiting, the process ends after the box instead of returning.
            if (set.caller == 0) {
                EndProcess(1);
                return -1;
            }
            std::string t = fmt_sj("  ■GetProfile = %d \n", r);
            WriteCriticalLog(t, 0);
            return fail(t);
        }
        if (r >= -6 && r <= -3) {
            EndProcess(1);
            return -1;
        }
        // A paper failure gets the same server check, but ends silently when no caller waits.
        const int p = gprint_paper(*this);
        if (p != 0) {
            bool ending = false;
            const std::string trouble = PrintServerTrouble(&ending);
            if (ending) {
                EndProcess(1);
                return -1;
            }
            if (!trouble.empty()) return server_trouble(trouble);
            if (set.caller == 0) {
                EndProcess(1);
                return -1;
            }
            std::string t = fmt_sj("  ■gprint_paperエラー ret[%d] \n", p);
            WriteCriticalLog(t, 0);
            return fail(t);
        }
        // Image output opens no printer document here; its page bitmap is made in step 12.
        if (set.image_output != 1 && begin_output() != 0) return -1;
    }

    // 10. Offsets.
    ReadOffsetFile();

    // 11. Font lists.
    font.PrepareLists();

    // 12. Resolution and scale.
    WriteCriticalLog(sj("【GetDeviceCaps関数 In】\n"), 0);
    if (set.image_output != 1) {
        out.dpiX = gdi::get_device_caps(out.drawTarget, gdi::LOGPIXELSX);
        out.dpiY = gdi::get_device_caps(out.drawTarget, gdi::LOGPIXELSY);
        WriteCriticalLog(sj("【GetDeviceCaps関数 Success】\n"), 0);
        WriteCriticalLog(sj("【印刷処理のため、座標をプリンタから取得したDPIを基準に計算します】\n"), 0);
    } else {
        WriteCriticalLog(sj("【GetDeviceCaps関数 Success】\n"), 0);
        WriteCriticalLog(sj("【画像出力のため、座標を 1px(dot) = 1/160インチで計算します】\n"), 0);
        // The bitmap is sized from set.jpeg_dpi directly, so it does not need out.dpiX set first.
        if (begin_picture() != 0) return -1;
        out.dpiX = out.dpiY = set.jpeg_dpi;
    }
    // 0.00625 is 1/160: file units are 1/160 inch, so 600 dpi gives 3.75 dots per unit, and a
    // Magnification of 0.5 makes the scale 1.875.
    const double fx = out.dpiX * 0.00625, fy = out.dpiY * 0.00625;
    out.scaleX = fx * out.Magnification;
    out.scaleY = fy * out.Magnification;
    LogScale(out.dpiX, out.dpiY, fx, fy);
    LogCommandSettings();

    // 13. The picture test page, first half.
    if (set.image_test == 1) gprint_imageTest(0);

    // 14. Pass 2: fills.
    if (FillPass() != 0) return -1;

    // 15. Debug caption.
    if (!out.debug_caption.empty() && set.caller == 0) draw_debug_caption();

    // 16. Pass 3: lines, circles, texts, pictures.
    DrawPass();

    // 17. The picture test page, second half.
    if (set.image_test == 1) gprint_imageTest(1);

    // 18. Page end.
    LetMessagesThrough();
    // Messages are let through on both sides of the page end, which may spool or encode the page.
    const int ended = end_page(path, jpeg_folder);
    LetMessagesThrough();
    return ended;
}

void TQuillmarkII::PaperAndPalettePass() {
    // Paper records count only on the first page, so later pages of one document keep its paper;
    // palette records apply on every page.
    const std::size_t visits = data.visit_count();
    for (std::size_t i = 0; i < visits; ++i) {
        const uint8_t op = data.opcode(i);
        if (op == CMD_PAPER_SET && out.pageCount == 0) {
            PaperSet(static_cast<int>(i));
        } else if (op == CMD_PALLET) {
            ++count.pallet;
            SetPalette(static_cast<int>(i));
        }
    }
    if (data.has_end()) {
        WriteCriticalLog(fmt_sj("【文字列エリア開始オフセット取得】string start offset(strcnt) = [%d]\n", data.strcnt()), 0);
        WriteCriticalLog(sj("【gprint_paper_set処理のみ終了】********** 印刷設定初期化処理のみ印字終了 **********\n"), 0);
        WriteCriticalLog(sj("【gprint_pallet処理のみ終了】********** データカウント、色テーブル初期化処理のみ印字終了 **********\n"), 0);
    }
}

// pdfSpecial 1 skips every fill. ReadMaskPatterns reports a bad pattern as its number negated, so
// -3 names $pMaskPat3.
int TQuillmarkII::FillPass() {
    const std::size_t visits = data.visit_count();
    if (set.pdfSpecial == 1) {
        WriteCriticalLog(sj("【塗り潰し処理】********** pdfSpecial=1 : 網掛け無し、白文字を黒文字へ変更する処理が設定されている **********\n"), 0);
    } else {
        WriteCriticalLog(sj("【塗り潰し処理】********** pdfSpecial=0 : 通常塗り潰し処理開始 **********\n"), 0);
        if (set.mask_option == 2) {
            WriteCriticalLog(sj("【塗り潰し処理時】********** 網掛パターン任意設定読み込み **********\n"), 0);
            const int bad = ReadMaskPatterns();
            if (bad != 0) {
                std::string t = fmt_sj("  ■網掛パターン設定エラー : $pMaskPat%d が16進数ではありません\n", -bad);
                WriteCriticalLog(t, 2);
                return fail(t);
            }
        }
        WriteCriticalLog(sj("【gprint_paint処理開始】********** 塗り潰し処理のみ印字処理開始 **********\n"), 0);
        for (std::size_t i = 0; i < visits; ++i) {
            // Every kMessageBatch-th record (indices batch-1, 2·batch-1, ...) lets messages
            // through during a long file.
            if (i % kMessageBatch == kMessageBatch - 1) LetMessagesThrough();
            if (data.opcode(i) != CMD_PAINT) continue;
            ++count.paint;
            gprint_paint(i);
        }
        if (data.has_end()) {
            WriteCriticalLog(sj("【gprint_paint処理終了】********** 塗り潰し処理のみ印字終了 **********\n"), 0);
            WriteCriticalLog(fmt_sj("  ■塗り潰し設定 : pmap_flg = [%d]\n", set.pmap_flg), 0);
        }
    }
    return 0;
}

void TQuillmarkII::DrawPass() {
    const std::size_t visits = data.visit_count();
    WriteCriticalLog(sj("【gprint_line, circle, string, image処理開始】********** 線、円、文字、画像処理のみ印字処理開始 **********\n"), 0);
    for (std::size_t i = 0; i < visits; ++i) {
        if (i % kMessageBatch == kMessageBatch - 1) LetMessagesThrough();
        const uint8_t op = data.opcode(i);
        // Paint, paper-set and pallet records belong to earlier passes and are passed over here,
        // so they never count as unknown.
        switch (op) {
        case CMD_LINE: ++count.line; gprint_line(i); break;
        case CMD_CIRCLE: ++count.circle; gprint_circle(i); break;
        case CMD_STRING: ++count.string; gprint_string(i); break;
        case CMD_IMAGE: ++count.image; gprint_image(i); break;
        case CMD_PAINT:
        case CMD_PAPER_SET:
        case CMD_PALLET: break;
        default:
            ++count.unknown;
            if (log.analysis == 1) WriteAnalysisLog(fmt_sj("【不明コマンド】：p1(0x%x)", op));
        }
    }
    if (data.has_end())
        WriteCriticalLog(sj("【gprint_line, circle, string, image処理終了】********** 線、円、文字、画像処理のみ印字終了 **********\n"), 0);
}

// The page is sized from the paper in mm at jpeg_dpi. No bitmap is made when PageFits fails, and
// no DC without a bitmap, so one image_dc check covers both failures.
int TQuillmarkII::begin_picture() {
    auto& d = *out.doc;
    // A page left over from an earlier run is freed first.
    d.free_image();
    const int w = MmToDots(set.jpeg_dpi, out.paper_width_mm);
    const int h = MmToDots(set.jpeg_dpi, out.paper_height_mm);
    // The JPEG resolution ($jdpi) decides the page's pixels: a page over the budget is
    // refused before any memory is taken.
    const bool fits = PageFits(set.jpeg_dpi, out.paper_width_mm, out.paper_height_mm);
    d.image_bitmap = fits ? gdi::create_bitmap(w, h, 1, 32, nullptr) : nullptr;
    d.image_dc = d.image_bitmap ? gdi::create_compatible_dc(nullptr) : nullptr;
    if (!d.image_dc) {
        std::string t = fmt_sj("  ■画像出力用ビットマップ作成エラー (%d x %d)\n", w, h);
        if (!fits)
            t += fmt_sj("    JPEG解像度[%d dpi]の用紙(%d x %d mm)は画像出力の上限(%llu画素)を超えるか0以下です\n",
                        set.jpeg_dpi, out.paper_width_mm, out.paper_height_mm,
                        static_cast<unsigned long long>(kMaxPagePixels));
        WriteCriticalLog(t, 2);
        return fail(t);
    }
    // The displaced bitmap is kept so that free_image can put it back.
    d.image_old = gdi::select_object(d.image_dc, d.image_bitmap);
    d.image_w = w;
    d.image_h = h;
    gdi::RECT all{0, 0, w, h};
    // A bitmap created without initial bits has undefined content, so the page is whitened before
    // anything is drawn.
    gdi::fill_rect(d.image_dc, &all, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));
    out.drawTarget = d.image_dc;
    return 0;
}

void TQuillmarkII::draw_debug_caption() {
    gdi::HDC dc = out.drawTarget;
    if (!dc) return;
    // 12 points at the device's resolution (the picture is drawn as a 96-dpi canvas).
    const int dpi = set.image_output == 1 ? 96 : (out.dpiY > 0 ? out.dpiY : 96);
    // -(12·dpi+36)/72 rounds 12 points to pixels; a negative height asks for the character height.
    // 600 dpi gives -7236/72 = -100; 96 dpi gives -16.
    gdi::HFONT f = gdi::create_font(-(12 * dpi + 36) / 72, 0, 0, 0, gdi::FW_NORMAL, 0, 0, 0,
                                    gdi::DEFAULT_CHARSET, 0, 0, gdi::NONANTIALIASED_QUALITY, 0, "Tahoma");
    // The old font goes back before the new one is deleted, so the DC never holds a deleted font.
    gdi::HFONT old = gdi::select_object(dc, f);
    gdi::set_text_color(dc, 0);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::text_out(dc, 20, 20, "DEBUG MODE :" + out.debug_caption);
    gdi::select_object(dc, old);
    gdi::delete_object(f);
}

// Image output saves the page as a JPEG and finishes the run without counting a page. Printer
// output either ends the document, on the last page, or feeds a new page and counts it.
int TQuillmarkII::end_page(const std::string& path, const std::string& jpeg_folder) {
    if (set.image_output == 1) {
        WriteCriticalLog(sj("【画像出力指定時処理(TJPEGImage)開始】\n"), 0);
        std::string name;
        if (log.analysis == 1) {
            // In analysis mode the JPEG is named after the analysis log, with the same base name.
            name = ChangeFileExt(log.analysis_log_path, ".jpg");
            WritePrintedList(name, fmt_sj("[頁%d]＞＞＞＞＞＞解析実行及び終了:非印刷", out.pageCount + 1), 1);
        } else {
            // jpeg_folder is joined without a separator, so it must end in one; with no folder,
            // "C:\d\a.dat" becomes "C:\d\a.jpg".
            name = (jpeg_folder.empty() ? ExtractFilePath(path) : jpeg_folder) +
                   ChangeFileExt(ExtractFileName(path), ".jpg");
            WritePrintedList(name, fmt_sj("[頁%d]＞＞＞＞＞＞画像処理実行及び終了:非印刷", out.pageCount + 1), 1);
        }
        if (save_picture(name) != 0) return -1;
        WriteCriticalLog(sj("【画像出力指定時処理(TJPEGImage処理)終了】\n"), 0);
        out.last_jpeg = name;
        return finish_run();
    }

    auto& d = *out.doc;
    WriteCriticalLog(sj("【********** 印刷実行(EndDoc, NewPage, 画像出力) 処理呼出 **********】\n"), 0);
    // The failure text is the system's message for last_error with trailing CR/LF removed, falling
    // back to the print layer's own text when there is none.
    auto end_failed = [&](const char* what) {
        // The system's reason for the failure (a full disk, ...), not the spool file's name
        // on this machine.
        std::string why = plat::error::format_message(static_cast<uint32_t>(pp::last_error())).value_or("");
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        if (why.empty()) why = plat::text::utf8_to_cp932(pp::last_error_text());
        std::string t = fmt_sj("【********** EndDoc関数 Error = [%s] ***********】\n", (std::string(what) + ": " + why).c_str());
        const int saved = log.print_log;
        WriteCriticalLog(t, 0);
        log.print_log = 0;
        WriteCriticalLog(t, 2);
        log.print_log = saved;
        return fail(t);
    };
    if (!d.printer_dc || !d.doc_open) return end_failed("no document");
    // final_file 1, or no new-page command with command_kind 0, ends the document; anything else
    // feeds a page on the same document.
    const bool last = set.final_file == 1 || (set.new_command == 0 && set.command_kind == 0);
    if (last) {
        WritePrintedList(path,
                         fmt_sj(set.final_file == 1 ? "[頁%d]＞＞＞＞＞＞最終印刷実行及び終了"
                                                    : "[頁%d]＞＞＞＞＞＞片面印刷実行及び終了",
                                out.pageCount + 1),
                         1);
        if (d.page_open && pp::end_page(d.printer_dc) <= 0) return end_failed("EndPage");
        d.page_open = false;
        if (pp::end_doc(d.printer_dc) <= 0) return end_failed("EndDoc");
        d.doc_open = false;
        pp::delete_dc(d.printer_dc);
        d.printer_dc = nullptr;
        out.drawTarget = nullptr;
        WriteCriticalLog(sj(set.final_file == 1 ? "【********** 最終印刷終了 : EndDoc関数発行 ***********】\n"
                                                : "【********** 片面印刷終了 : EndDoc関数発行 ***********】\n"),
                         0);
        // Only the single-sided end counts the page; a final_file end does not.
        if (set.final_file != 1) ++out.pageCount;
        return finish_run();
    }
    WritePrintedList(path, fmt_sj("[頁%d]＞＞＞＞＞＞印刷実行", out.pageCount + 1), 1);
    WritePrintedList("", sj("【両面or複数印刷処理のページ送り処理】"), 4);
    // The current page ends and the next starts on the same DC, which stays the draw target for
    // the following file.
    if (d.page_open && pp::end_page(d.printer_dc) <= 0) return end_failed("EndPage");
    d.page_open = false;
    if (pp::start_page(d.printer_dc) <= 0) return end_failed("NewPage");
    d.page_open = true;
    WriteCriticalLog(sj("【********** 両面or複数印刷ページ送り処理開始 : NewPage関数発行 ***********】\n"), 0);
    ++out.pageCount;
    return 0;
}

void ReduceToPagePalette(std::vector<uint32_t>& pixels) {
    // Each channel to the nearest of 0, 51, ..., 255: the 216 colours of a 6 x 6 x 6 cube.
    auto level = [](uint32_t v) { return (v + 25) / 51 * 51; };
    for (uint32_t& px : pixels)
        px = 0xFF000000u | (level((px >> 16) & 0xFF) << 16) | (level((px >> 8) & 0xFF) << 8) | level(px & 0xFF);
}

// Errors from the read, the path mapping and the encoder all collect in error and are reported
// once; encoding runs only when the bits and a host path exist.
int TQuillmarkII::save_picture(const std::string& name) {
    auto& d = *out.doc;
    plat::image::Bitmap bmp;
    std::string error;
    // The page picture in one read (0xFFRRGGBB, the layout the encoder takes).
    const bool have_bits = gdi::get_bitmap_bits(d.image_bitmap, bmp.pixels, &bmp.width, &bmp.height);
    if (!have_bits) error = "no page picture";
    // The copy holds the page now: the page bitmap goes before the encoder takes its share.
    d.free_image();
    out.drawTarget = nullptr;
    ReduceToPagePalette(bmp.pixels);
    auto host = host_of(name);
    // A refused path takes the system's text for ERROR_PATH_NOT_FOUND, with its line ends trimmed.
    if (have_bits && !host) {
        // A name the path mapper refuses (a link out of the drive tree, a device name) is a
        // path Windows would not find either: its text is the reason.
        const auto why = plat::error::format_message_w(plat::error::ERROR_PATH_NOT_FOUND);
        error = why ? plat::text::utf16_to_utf8(*why) : "path not found";
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    }
    if (!have_bits || !host ||
        !plat::image::encode_jpeg_file(bmp, kJpegQuality, set.jpeg_dpi, set.jpeg_dpi, host->string(), &error)) {
        std::string t = fmt_sj("  ■JPEG保存エラー(%s) : %s\n", name.c_str(), plat::text::utf8_to_cp932(error).c_str());
        WriteCriticalLog(t, 2);
        return fail(t);
    }
    // The on-screen page: the picture as it was saved, shown until the form is closed.
    if (set.show_on_screen == 1) {
        // The viewer gets the reduced pixels, so it shows exactly what was saved.
        TPrintViewer viewer(bmp.pixels.data(), bmp.width, bmp.height);
        viewer.ShowModal();
    }
    return 0;
}

// Called at the end of image output and of the last printer page; a page feed does not reach it.
int TQuillmarkII::finish_run() {
    // 19. Statistics.
    if (log.analysis == 1) {
        WriteAnalysisLog(fmt_sj("【総データ数】：[%d]", data.strcnt()));
        WriteAnalysisLog(fmt_sj("【パレットコマンド数】：[%d]", count.pallet));
        WriteAnalysisLog(fmt_sj("【塗り潰しコマンド数】：[%d]", count.paint));
        WriteAnalysisLog(fmt_sj("【線コマンド数】：[%d]", count.line));
        WriteAnalysisLog(fmt_sj("【円コマンド数】：[%d]", count.circle));
        WriteAnalysisLog(fmt_sj("【文字コマンド数】：[%d]", count.string));
        WriteAnalysisLog(fmt_sj("【イメージコマンド数】：[%d]", count.image));
        WriteAnalysisLog(fmt_sj("【不明コマンド数】：[%d]", count.unknown));
        WriteAnalysisLog("");
    }
    // 20, 21. Default printer again, printer resources released.
    restore_printer();
    ReleasePrinterChoice(*this);
    return 0;
}

void FontState::PrepareLists() {
    // Each text font list that is empty falls back to the matching base list, pFontMin or
    // pFontGot, and all four are split from their UTF-16 forms.
    if (pStringFontMin.empty()) pStringFontMin = pFontMin;
    if (pStringFontMin2.empty()) pStringFontMin2 = pFontMin;
    if (pStringFontGot.empty()) pStringFontGot = pFontGot;
    if (pStringFontGot2.empty()) pStringFontGot2 = pFontGot;
    listMin.Split(plat::text::cp932_to_utf16(pStringFontMin), 0);
    listGot.Split(plat::text::cp932_to_utf16(pStringFontGot), 0);
    listMin2.Split(plat::text::cp932_to_utf16(pStringFontMin2), 0);
    listGot2.Split(plat::text::cp932_to_utf16(pStringFontGot2), 0);
}

}  // namespace quill
