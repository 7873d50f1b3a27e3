// Printer and paper choice (GetProfile and its helpers) and the printer's device set-up
// (gprint_paper), over the platform's printers (plat::print).
#include "print/engine/printer.h"

#include <algorithm>
#include <exception>
#include <string>

#include "common/core/strfmt.h"
#include "plat/base/fs/fs.h"
#include "plat/base/net/lookup.h"
#include "plat/base/text/text.h"
#include "print/engine/engine.h"
#include "print/engine/select_dialog.h"

namespace quill {

namespace pp = plat::print;
using common::fmt_sj;
using plat::text::sj;

namespace {

// The process's printer object: the list and the selected index. The selection made for
// one engine holds for the rest of the process, like the platform printer object it
// stands for; the list is read afresh each time it is asked for.
struct PrinterObject {
    bool selected = false;  // an explicit selection was made
    std::string name;       // selected printer (UTF-8)
};
PrinterObject& printer_object() {
    static PrinterObject p;
    return p;
}

std::vector<std::string> platform_names() { return pp::printer_names(); }

// The five papers of the paper codes, short and long side in millimetres.
struct PaperMm {
    int code, s, l;
};
constexpr PaperMm kPaperMm[] = {{130, 297, 420}, {kPaperA4, 210, 297}, {150, 148, 210}, {240, 257, 364}, {250, 182, 257}};
const PaperMm* paper_mm(int code) {
    for (const PaperMm& p : kPaperMm)
        if (p.code == code) return &p;
    return nullptr;
}

void log0(TQuillmarkII& eng, std::string_view cp932) { eng.WriteCriticalLog(cp932, 0); }
void crit(TQuillmarkII& eng, std::string_view cp932) { eng.WriteCriticalLog(cp932, 2); }

}  // namespace

std::string PrintServerTrouble(bool* ending) {
    *ending = false;
    switch (pp::server_trouble()) {
    case pp::ServerTrouble::ending:
        *ending = true;
        return {};
    case pp::ServerTrouble::not_answering:
        return fmt_sj("■印刷サーバーが応答しません\n印刷サーバーから%d秒間応答がなかったため、処理を中止しました。\n"
                      "印刷サーバーが動作しているか確認して下さい。",
                      pp::kServerSilenceMs / 1000);
    case pp::ServerTrouble::too_slow:
        return fmt_sj("■印刷サーバーの応答が遅すぎます\n印刷サーバーの応答が%d秒以内に終わらなかったため、処理を中止しました。\n"
                      "印刷サーバーとネットワークの状態を確認して下さい。",
                      pp::kServerSilenceMs / 1000);
    case pp::ServerTrouble::no_such_server:
        return sj("■印刷サーバーが見つかりません\n印刷サーバー名 ") + plat::text::utf8_to_cp932(pp::server_trouble_server()) +
               sj(" は名前サーバーに登録がないため、処理を中止しました。\n印刷サーバーの名前を確認して下さい。");
    case pp::ServerTrouble::name_server_silent:
        return sj("■名前サーバーが応答しません\n印刷サーバー名 ") + plat::text::utf8_to_cp932(pp::server_trouble_server()) +
               fmt_sj(" の問い合わせに名前サーバーが%d秒間応答しなかったため、処理を中止しました。\n"
                      "ネットワークと名前サーバーの設定を確認して下さい。",
                      plat::net::waited_s(pp::server_trouble_waited_ms()));
    case pp::ServerTrouble::name_server_failed:
        return sj("■名前サーバーが印刷サーバー名を解決できません\n印刷サーバー名 ") +
               plat::text::utf8_to_cp932(pp::server_trouble_server()) +
               sj(" の問い合わせに名前サーバーが解決できないと応答したため、処理を中止しました。\n"
                  "ネットワークと名前サーバーの設定を確認して下さい。");
    case pp::ServerTrouble::refused:
        return sj("■印刷サーバーに接続できません\n印刷サーバー ") + plat::text::utf8_to_cp932(pp::server_trouble_server()) +
               sj(" への接続が拒否されたため、処理を中止しました。\n"
                  "印刷サーバーが動作しているか、印刷サーバー名を確認して下さい。");
    case pp::ServerTrouble::user_file:
        return sj("■印刷設定ファイルに異常があります\n") + plat::text::utf8_to_cp932(pp::server_trouble_file()) +
               sj("\n通常のファイルでないか、大きすぎるため読み込めません。処理を中止しました。\n"
                  "このファイルを確認して下さい。");
    default:
        return {};
    }
}

std::vector<std::string> PrinterList() {
    std::vector<std::string> out;
    for (const auto& n : platform_names()) out.push_back(plat::text::utf8_to_cp932(n));
    return out;
}

namespace {

// The selected printer's place in a printer list (the default printer, first, when none is
// selected or the selected one is gone); -1 for an empty list.
int current_index_in(const std::vector<std::string>& names) {
    if (names.empty()) return -1;
    auto& po = printer_object();
    if (po.selected) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == po.name) return static_cast<int>(i);
    }
    return 0;  // the default printer comes first
}

}  // namespace

int CurrentPrinterIndex() { return current_index_in(platform_names()); }

// One printer list serves both the index and the name: each list is a request to CUPS.
std::string CurrentPrinterName() {
    auto names = platform_names();
    int i = current_index_in(names);
    if (i < 0) return {};
    return plat::text::utf8_to_cp932(names[static_cast<size_t>(i)]);
}

void SelectPrinterIndex(int index) {
    auto names = platform_names();
    if (index < 0 || index >= static_cast<int>(names.size())) return;
    printer_object().selected = true;
    printer_object().name = names[static_cast<size_t>(index)];
}

void SelectDefaultPrinterAgain() { printer_object() = PrinterObject{}; }

int FindPrinterIndex(TQuillmarkII&, std::string_view name) {
    if (name.empty()) return -1;
    auto list = PrinterList();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == name) return static_cast<int>(i);
    return -1;
}

std::string PlatformPrinterName(const TQuillmarkII& eng) {
    return plat::text::cp932_to_utf8(eng.prn.PrinterName);
}

namespace {

// The paper a paper code names (the hundreds say the series: 1 A, any other B; the rest the
// size), or empty: 340 names B4 as 240 does.
std::string paper_name_of(int c) {
    const int h = c / 100, r = c % 100;
    if (h == 1 && r == 30) return "A3";
    if (h == 1 && r == 40) return "A4";
    if (h == 1 && r == 50) return "A5";
    if (h != 1 && r == 40) return "B4";
    if (h != 1 && r == 50) return "B5";
    return {};
}

// The code of the size table for the paper a code names (340 gives 240); a code of no
// paper stays as it is.
int table_code_of(int c) {
    const std::string name = paper_name_of(c);
    if (name.empty()) return c;
    static constexpr struct { const char* name; int code; } kCodes[] = {
        {"A3", 130}, {"A4", kPaperA4}, {"A5", 150}, {"B4", 240}, {"B5", 250}};
    for (const auto& k : kCodes)
        if (name == k.name) return k.code;
    return c;
}

}  // namespace

void GetPaperSize(TQuillmarkII& eng) {
    std::string name = paper_name_of(eng.paper.paper);
    if (name.empty()) return;
    log0(eng, fmt_sj("【GetPaperSize】= 指定印刷用紙を [ %s ] にセット\n", name.c_str()));
    eng.prn.PaperName = std::move(name);
}

std::string GetPrinterSection(TQuillmarkII& eng) {
    const std::string& map = eng.set.winprinterset_path;
    if (map.empty() || !plat::fs::exists(map)) return {};
    log0(eng, fmt_sj("【CheckPrintSizePrinter : WinPrinterSet.inf内の用紙サイズプリンタ設定の確認】PaperColor = %d\n",
                     eng.out.PaperColor));
    log0(eng, sj("  ※PaperColorはcolorTable配列をチェックし、白と黒以外の色がある場合に 1 がセットされます\n"));
    std::string section = "DefaultPrinter";
    if (eng.out.PaperColor != 0) {
        log0(eng, sj("  PaperColorが0以外だったので、WinPrinterSet.infの[DefaultPrinter]セクションをチェックします\n"));
    } else {
        section += "Mono";
        log0(eng, sj("  PaperColorが0だったので、WinPrinterSet.infの[DefaultPrinterMono]セクションをチェックします\n"));
    }
    if (eng.prn.PaperName.empty()) return {};
    std::string v = TQuillmarkII::ReadIniString(map, section, eng.prn.PaperName, "");
    if (!v.empty())
        log0(eng, sj("  チェックしたセクションに設定があったので設定プリンタを返します[") + v + "]\n");
    return v;
}

std::string GetDefaultPrinter(TQuillmarkII&, const std::string& mapping_path) {
    return TQuillmarkII::ReadIniString(mapping_path, "DefaultPrinter", "SelectPrinter", "Default");
}

std::string GetPreviewPrinter(TQuillmarkII&, const std::string& mapping_path) {
    return TQuillmarkII::ReadIniString(mapping_path, "PreviewPrinter", "SelectPrinter", "Default");
}

std::string SelectPrinterDialog(TQuillmarkII&, std::string_view caption, std::string_view prompt,
                                std::string_view warning) {
    TSelPrn1 dlg;
    if (!caption.empty()) dlg.SetCaption(caption);
    if (!prompt.empty()) dlg.SetPrompt(prompt);
    if (!warning.empty()) dlg.SetEmptyWarning(warning);
    for (const auto& name : PrinterList()) dlg.AddDevice(name);
    dlg.ShowModal();
    return dlg.GetDevice();
}

int GetProfile(TQuillmarkII& eng) {
    std::string fallback;
    if (PrinterList().empty()) return -1;
    std::string& name = eng.prn.PrinterName;
    const std::string dlg_caption = sj("出力プリンタ選択画面");
    const std::string dlg_prompt = sj("出力するデバイスを選択して下さい。");
    const std::string dlg_warning =
        sj("印刷をするプリンタが選択されていません。\n印刷はキャンセルされますがよろしいですか？");
    const std::string cancel_text =
        sj("プリンタの選択が取り消されました。\n通常使用するプリンタで印刷します");
    if (eng.set.output_kind == 1) {
        std::string candidate;
        if (!eng.set.inf_path.empty() && plat::fs::exists(eng.set.inf_path))
            candidate = TQuillmarkII::ReadIniString(eng.set.inf_path, "PDF", "$path", "");
        if (FindPrinterIndex(eng, candidate) == -1) candidate.clear();
        GetPaperSize(eng);
        if (candidate.empty()) {
            try {
                std::string r = SelectPrinterDialog(eng, "", "", "");
                // "Cancel" (the warning answered No) is no device: it is never stored as
                // one, and the run goes on to the current printer below.
                if (r != "Cancel") TQuillmarkII::WriteIniString(eng.set.inf_path, "PDF", "$path", r);
                if (r.empty()) return -2;
                candidate = r;
            } catch (const std::exception&) {
                eng.ShowMessage(sj("PDFドライバ選択画面処理中に例外が発生しました"));
                return -2;
            }
        }
        name = candidate;
        fallback = sj("PDF出力デバイスが存在しない又は異常がありました。\n通常使用するプリンタをセットします");
        if (eng.prn.RestorePrinterName.empty()) eng.prn.RestorePrinterName = CurrentPrinterName();
    } else if (eng.set.output_kind == 2 || eng.set.printer_select == 1) {
        bool kind2 = eng.set.output_kind == 2;
        if (kind2 && eng.set.printer_select != 1) {
            eng.ShowMessage(sj("プリンター選択後印刷指定を受けましたが、quill_mark.infで許可されてません。\nプリンター選択後印刷を行う場合は、quill_mark.infで許可して下さい"));
            return -5;
        }
        std::string r = SelectPrinterDialog(eng, dlg_caption, dlg_prompt, dlg_warning);
        if (r.empty()) return kind2 ? -4 : -3;
        GetPaperSize(eng);  // the data's paper also on a printer chosen on the screen
        name = r;
        // "Cancel" (the warning answered No) is no printer: it falls back to the current
        // printer below, with a message that says so.
        if (r == "Cancel") fallback = cancel_text;
    } else if (!eng.set.cmdline_printer.empty()) {
        name = eng.set.cmdline_printer;
        GetPaperSize(eng);  // the data's paper also on the -pd printer
        fallback = sj("実行時引数プリンタデバイス指定されたデバイスが存在しない又は異常がありました。\n通常使用するプリンタをセットします");
    } else {
        GetPaperSize(eng);
        name = GetPrinterSection(eng);
        if (!name.empty()) {
            log0(eng, sj("【WinPrinterSet.infに、用紙サイズに対応するプリンターが設定されていました。】[") +
                          name + sj("]を印刷するプリンターに設定しました\n"));
        } else {
            log0(eng, sj("【WinPrinterSet.infに、用紙サイズに対応するプリンター設定はありませんでした。】\n"));
            const std::string& map = eng.set.winprinterset_path;
            if (eng.set.preview == 1) {
                log0(eng, sj("【プレビュー用印刷プリンターを取得します】\n"));
                name = GetPreviewPrinter(eng, map);
                if (name.empty())
                    log0(eng, sj("【WinPrinterSet.infに、プレビュー用プリンター設定はありませんでした。】\n"));
                else
                    log0(eng, sj("【WinPrinterSet.infから、プレビュー用プリンターを取得しました】[") + name +
                                  sj("]を印刷するプリンターへ設定しました\n"));
            } else {
                log0(eng, sj("【WIN直デフォルト印刷プリンターを取得します】\n"));
                name = GetDefaultPrinter(eng, map);
                if (name.empty())
                    log0(eng, sj("【WinPrinterSet.infに、デフォルトプリンター設定はありませんでした。】\n"));
                else
                    log0(eng, sj("【WinPrinterSet.infから、デフォルトプリンターを取得しました】[") + name +
                                  sj("]を印刷するプリンターへ設定しました\n"));
            }
        }
        if (name == "Default" || name.empty()) {
            name = CurrentPrinterName();
            if (name.empty()) {
                crit(eng, sj("WinPrinterSet.infが存在しないか、Default指定・用紙サイズ対応プリンター指定が無い時、通常使うプリンタを印刷プリンタへ設定する処理で例外発生"));
                crit(eng, fmt_sj("  ■Printer()->Printers->Strings[Printer()->PrinterIndex(%d)] = GetLastError(%d) : []\n",
                                 CurrentPrinterIndex(), pp::last_error()));
                return -7;
            }
            log0(eng, sj("【通常使うプリンターへ印刷します。】[") + name +
                          sj("]を印刷するプリンターへ設定しました\n"));
        } else {
            fallback = sj("WinPrinterSet.infに、設定されているプリンターが、端末内に登録されているプリンターとして存在していません。\n通常使用するプリンタで印刷します");
        }
    }
    // Common tail.
    if (FindPrinterIndex(eng, name) == -1) {
        crit(eng, fallback);
        eng.ShowMessage(fallback);
        name = CurrentPrinterName();
    }
    if (name.empty()) {
        eng.ShowMessage(sj("プリンタードライバーの取得に失敗しました。\n印刷するプリンタードライバーが存在するかチェックして下さい。"));
        return -6;
    }
    eng.WritePrintedList("", sj("『出力プリンタ(ドライバ)：") + name + sj("』"), 4);
    SelectPrinterIndex(FindPrinterIndex(eng, name));
    return 0;
}

// ---- device set-up ---------------------------------------------------------------------------

int IsPrinterDuplex(TQuillmarkII& eng) {
    long v = pp::device_capabilities(PlatformPrinterName(eng), pp::DC_DUPLEX, nullptr, nullptr);
    log0(eng, fmt_sj("【両面印刷可能】= [%ld] 1以外:不可能、1:可能\n", v));
    if (v == 1) return 0;
    log0(eng, sj("  ■両面印刷はサポートされていませんでした\n"));
    return -99;
}

int CheckPaperSize(TQuillmarkII& eng, int16_t paper, int width, int height) {
    const std::string dev = PlatformPrinterName(eng);
    const pp::DEVMODE* dm = eng.prn.have_devmode ? &eng.prn.devmode : nullptr;
    bool by_size = width != 0 && height != 0;
    long n = pp::device_capabilities(dev, pp::DC_PAPERS, nullptr, dm);
    if (n == 0 || n == -1) {
        crit(eng, sj("  ■印刷できる用紙が１つも取得できませんでした\n"));
        return PAPER_NOT_SUPPORTED;
    }
    std::vector<uint16_t> codes(static_cast<size_t>(n));
    pp::device_capabilities(dev, pp::DC_PAPERS, codes.data(), dm);
    log0(eng, fmt_sj("【指定可能用紙種類】= [%ld]種類\n", n));
    std::vector<plat::gdi::POINT> sizes;
    if (by_size) {
        log0(eng, sj("【印刷可能用紙判定方法】= 用紙サイズ比較\n"));
        sizes.resize(static_cast<size_t>(n));
        if (pp::device_capabilities(dev, pp::DC_PAPERSIZE, sizes.data(), dm) != n) sizes.clear();
    } else {
        log0(eng, sj("【印刷可能用紙判定方法】= 用紙定数比較\n"));
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        if (!by_size && codes[i] == static_cast<uint16_t>(paper)) {
            log0(eng, fmt_sj("  ■印刷したい用紙はサポートされています(用紙定数比較[%d])\n", paper));
            return codes[i];
        }
        if (by_size && i < sizes.size() && sizes[i].x == width && sizes[i].y == height) {
            log0(eng, fmt_sj("  ■印刷したい用紙はサポートされています(用紙サイズ比較[%dx%d])\n", width, height));
            return codes[i];
        }
    }
    log0(eng, sj("  ■印刷したい用紙はサポートされていませんでした\n"));
    return PAPER_NOT_SUPPORTED;
}

int GetPrinterInfo(TQuillmarkII& eng) {
    int code = 0;
    const std::string dev = PlatformPrinterName(eng);
    // Opened for use: reading its capabilities and printing is all the job does.
    pp::PRINTER_DEFAULTS defaults;
    defaults.DesiredAccess = pp::PRINTER_ACCESS_USE;
    if (eng.prn.hPrinter) pp::close_printer(eng.prn.hPrinter);
    eng.prn.hPrinter = nullptr;
    if (!pp::open_printer(dev, &eng.prn.hPrinter, &defaults)) {
        code = pp::last_error() ? pp::last_error() : pp::ERROR_INVALID_PRINTER_NAME;
        eng.SetErrorMessage(fmt_sj("  ■OpenPrinterエラー GetLastError(%d)\n", code));
        crit(eng, eng.GetErrorMessage());
        eng.prn.hPrinter = nullptr;
    }
    // A fresh device mode from the driver's defaults.
    auto dm = pp::default_devmode(dev);
    if (!dm) {
        code = pp::last_error() ? pp::last_error() : pp::ERROR_INVALID_PRINTER_NAME;
        eng.SetErrorMessage(fmt_sj("  ■GetDevModeエラー GetLastError(%d)\n", code));
        crit(eng, eng.GetErrorMessage());
        eng.prn.have_devmode = false;
    } else {
        eng.prn.devmode = *dm;
        eng.prn.have_devmode = true;
    }
    return code;
}

int SetPrinterProperty(TQuillmarkII& eng, int paper_check_mode) {
    struct Row { const char* name; int16_t dm; int w, h; const char* unsup; const char* set; };
    static const Row rows[] = {
        {"A3", pp::DMPAPER_A3, 2970, 4200, "【SetPrinterProperty】= 印刷用紙を [ (A3は未サポートなため) A4 ] にセット\n", "【SetPrinterProperty】= 印刷用紙を [ A3 ] にセット\n"},
        {"A4", pp::DMPAPER_A4, 2100, 2970, "【SetPrinterProperty】= 印刷用紙を [ A4は未サポートだけど、仕様で A4 ] にセット\n", "【SetPrinterProperty】= 印刷用紙を [ A4 ] にセット\n"},
        {"A5", pp::DMPAPER_A5, 1480, 2100, "【SetPrinterProperty】= 印刷用紙を [ (A5は未サポートなため) A4 ] にセット\n", "【SetPrinterProperty】= 印刷用紙を [ A5 ] にセット\n"},
        {"B4", pp::DMPAPER_B4, 2570, 3640, "【SetPrinterProperty】= 印刷用紙を [ (B4は未サポート) A4 ] にセット\n", "【SetPrinterProperty】= 印刷用紙を [ B4 ] にセット\n"},
        {"B5", pp::DMPAPER_B5, 1820, 2570, "【SetPrinterProperty】= 印刷用紙を [ (B5は未サポート) A4 ] にセット\n", "【SetPrinterProperty】= 印刷用紙を [ B5 ] にセット\n"},
    };
    if (!eng.prn.have_devmode) {
        log0(eng, sj("  ■DocumentProperties関数 Error\n"));
        log0(eng, sj("  ■DEVMODEアップデートに失敗\n"));
        return -1;
    }
    pp::DEVMODE& dm = eng.prn.devmode;
    if (eng.paper.kind_byte == 1) {
        if (IsPrinterDuplex(eng) == -99) {
            eng.set.command_kind = 3;
        } else {
            dm.dmCollate = pp::DMCOLLATE_TRUE;
            dm.dmFields |= pp::DM_DUPLEX | pp::DM_COLLATE;
            dm.dmDuplex = eng.paper.orientation == 0 ? pp::DMDUP_VERTICAL : pp::DMDUP_HORIZONTAL;
        }
    } else {
        dm.dmDuplex = pp::DMDUP_SIMPLEX;
    }
    dm.dmPaperSize = pp::DMPAPER_A4;
    dm.dmFields |= pp::DM_PAPERSIZE;
    log0(eng, sj("【SetPrinterProperty】= デフォルト設定[ A4 ]。指定印刷用紙がサポートしてない場合も [ A4 ] に設定されます\n"));
    for (const Row& r : rows) {
        if (eng.prn.PaperName != r.name) continue;
        int c = paper_check_mode != 0 ? CheckPaperSize(eng, r.dm, r.w, r.h) : CheckPaperSize(eng, r.dm, 0, 0);
        if (c == PAPER_NOT_SUPPORTED) {
            log0(eng, sj(r.unsup));
            eng.prn.PaperName = "A4";
        } else {
            log0(eng, sj(r.set));
            dm.dmPaperSize = static_cast<int16_t>(c);
        }
        break;
    }
    // Orientation and copies travel in the same device mode.
    dm.dmOrientation = eng.paper.orientation != 0 ? pp::DMORIENT_LANDSCAPE : pp::DMORIENT_PORTRAIT;
    dm.dmCopies = eng.paper.copies == 0 ? 1 : eng.paper.copies;
    dm.dmFields |= pp::DM_ORIENTATION | pp::DM_COPIES;
    if (dm.dmDuplex == pp::DMDUP_SIMPLEX) dm.dmFields |= pp::DM_DUPLEX;
    pp::DEVMODE out;
    int r = eng.prn.hPrinter
                ? pp::document_properties(eng.prn.hPrinter, PlatformPrinterName(eng), &out, &dm,
                                          pp::DM_IN_BUFFER | pp::DM_OUT_BUFFER)
                : -1;
    if (r != pp::IDOK) {
        log0(eng, sj("  ■DocumentProperties関数 Error\n"));
        log0(eng, sj("  ■DEVMODEアップデートに失敗\n"));
        if (eng.prn.hPrinter) pp::close_printer(eng.prn.hPrinter);
        eng.prn.hPrinter = nullptr;
        return -1;
    }
    dm = out;
    log0(eng, sj("【SetPrinterProperty】= <<<<<<<<<<<<<<<< End >>>>>>>>>>>>>>>>>\n"));
    return 0;
}

int gprint_paper(TQuillmarkII& eng) {
    int r = GetPrinterInfo(eng);
    if (r != 0) {
        log0(eng, fmt_sj("GetPrinterInfo Error(code=%d)\n", r));
        return -1;
    }
    const std::string asked = eng.prn.PaperName;
    r = SetPrinterProperty(eng, eng.set.paper_check);
    if (r != 0) {
        log0(eng, fmt_sj("SetPrinterProperty Error(code=%d)\n", r));
        return -3;
    }
    // The paper the run chose, whichever code named it (340 is B4 as 240 is).
    const int p = table_code_of(eng.paper.paper);
    const int data_size = table_code_of(eng.paper.data_size);
    double mag = PaperMagnification(data_size, p, eng.set.scale_setting);
    // The printer lacks the paper and prints on A4 instead: a page laid out for a larger
    // paper is reduced to fit the A4 sheet (aspect kept) rather than cut off at its right
    // and bottom. Image output draws on the paper of the data, whatever the printer has.
    if (eng.set.image_output != 1 && eng.prn.PaperName != asked) {
        const double fit = FitMagnification(data_size, p, kPaperA4, mag);
        if (fit < mag) {
            log0(eng, fmt_sj("【SetPrinterProperty】= 用紙 [ %s ] のページは [ A4 ] に収まらないため縮小して印刷します"
                             " : 縮尺倍率 [ %f ] → [ %f ]\n",
                             asked.c_str(), mag, fit));
            mag = fit;
        }
    }
    eng.out.Magnification = mag;
    eng.WritePrintedList("", fmt_sj("[pr_set内容]copy_count(印刷部数指定:%d)", eng.paper.copies), 4);
    bool land = eng.paper.orientation != 0;
    if (const PaperMm* s = paper_mm(p)) {
        eng.out.paper_width_mm = land ? s->l : s->s;
        eng.out.paper_height_mm = land ? s->s : s->l;
    }
    eng.out.landscape = land ? 1 : 0;
    log0(eng, sj("【********** gprint_paper関数 End ***********】\n"));
    return 0;
}

double PaperMagnification(int data_size, int paper, double scale_setting) {
    // $pmag set: it decides. Beyond kMaxMagnification one unit is already wider than any
    // page, so larger values draw the same page; the cap keeps every scale finite.
    if (scale_setting > 0) return scale_setting < kMaxMagnification ? scale_setting : kMaxMagnification;
    if (data_size == paper) return 1.0;
    if (paper == 140 && data_size == 130) return 0.707142857;   // A3 data on A4
    if (paper == 140 && data_size == 240) return 0.815934065;   // B4 data on A4
    if (data_size == 140 && paper == 130) return 1.414141414;   // A4 data on A3
    if (data_size == 140 && paper == 240) return 1.225589225;   // A4 data on B4
    return 1.0;
}

double FitMagnification(int data_size, int paper, int used, double mag) {
    const PaperMm* u = paper_mm(used);
    const PaperMm* d = paper_mm(data_size);
    if (!d) d = paper_mm(paper);  // data of no known paper was laid out for the page's paper
    if (!u || !d || !(mag > 0)) return mag;
    // The page as drawn, short and long side (the orientation turns paper and page alike).
    const double w = d->s * mag, h = d->l * mag;
    const double f = std::min(u->s / w, u->l / h);
    return f < 1.0 ? mag * f : mag;
}

void ReleasePrinterChoice(TQuillmarkII& eng) {
    if (eng.prn.hPrinter) pp::close_printer(eng.prn.hPrinter);
    eng.prn.hPrinter = nullptr;
    eng.prn.have_devmode = false;
}

}  // namespace quill
