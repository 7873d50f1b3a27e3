// Engine logs (print log, critical log, analysis log, printed list), settings dumps, INI
// helpers, the base drive, printer offsets and user fill patterns.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/clock/clock.h"
#include "plat/base/path/path.h"
#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;

namespace detail {

// An empty path gives no host path, so callers that test the result treat it as a file that does
// not exist; any other path is passed to plat::path::to_host.
std::optional<std::filesystem::path> host_of(const std::string& win_path) {
    if (win_path.empty()) return std::nullopt;
    return plat::path::to_host(win_path);
}

// Every log file here is written with these bytes, so each CP932 character becomes one or two
// 16-bit little-endian units, never single bytes.
std::string utf16_bytes(std::string_view cp932) {
    return plat::text::encode_utf16le(plat::text::cp932_to_utf16(cp932), false);
}

// Worked example: the text a, "b,c" "" gives three items: a, b,c and an empty item, because a pair
// of quotes marks an item even when nothing lies between them. A quote in the middle of unquoted
// text starts quoting there, so ab"c d" is the single item abc d.
std::vector<std::string> comma_text_items(std::string_view text) {
    // Commas and blanks separate items; double quotes group ("" inside quotes is one
    // quote). Empty items are not kept.
    std::vector<std::string> items;
    std::string cur;
    // have records that an item has begun, even if it holds no characters yet; this is the only
    // way a quoted empty item survives the emptiness checks below.
    bool quoted = false, have = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cur.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            have = true;
        } else if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Runs of separators such as ", ," add nothing, because cur is empty and have is false
            // after the first one.
            if (have || !cur.empty()) items.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    // The last item is flushed here; an unclosed quote makes everything up to the end of the text
    // part of that item.
    if (have || !cur.empty()) items.push_back(cur);
    return items;
}

}  // namespace detail

using namespace detail;

// Both streams are opened elsewhere (OpenPrintLog and the analysis setup) and are closed only here
// if still open.
EngineLogs::~EngineLogs() {
    if (print_stream) std::fclose(print_stream);
    if (analysis_stream) std::fclose(analysis_stream);
}

// Owner 0 and the OK button only; the title is always QuillmarkII.
void TQuillmarkII::ShowMessage(std::string_view text) {
    plat::ui::message_box(0, text, "QuillmarkII", plat::ui::MB_OK);
}

// A non-empty path switches the print log on; an empty path stores the empty name but leaves the
// flag as it was.
void TQuillmarkII::SetLogFileName(const std::string& path) {
    log.print_log_path = path;
    if (!path.empty()) log.print_log = 1;
}

// ---- writers -----------------------------------------------------------------------------------

void TQuillmarkII::WriteAnalysisLog(std::string_view text) {
    // With no analysis stream open, lines are dropped silently; each line is flushed at once so
    // the log is complete up to the last record even if the process ends abruptly.
    if (!log.analysis_stream) return;
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), log.analysis_stream);
    std::fflush(log.analysis_stream);
}

// Routing: a copy goes to the analysis log when analysis is on; when the print log is on, the text
// goes there (if its stream is open) and nothing else happens, even for kind 2. Only with the
// print log off does kind 2 reach the critical log file, which is opened for append, written and
// closed on every call.
void TQuillmarkII::WriteCriticalLog(std::string_view text, int kind) {
    if (log.analysis == 1) WriteAnalysisLog(text);
    if (log.print_log == 1) {
        if (log.print_stream) {
            const std::string bytes = utf16_bytes(text);
            std::fwrite(bytes.data(), 1, bytes.size(), log.print_stream);
            std::fflush(log.print_stream);
        }
        return;
    }
    if (kind != 2) return;
    auto host = host_of(log.critical_log_path);
    // Existence is tested before the append opens the file, so the number in the failure message
    // is 2 for a file that was there and 65280 for one that was not, the same two mode values
    // OpenPrintLog reports.
    const bool existed = host && std::filesystem::exists(*host);
    std::FILE* f = host ? plat::fs::open_host_file(*host, "ab") : nullptr;
    bool ok = f != nullptr;
    if (f) {
        std::string entry = sj("@@@@@@@ 例外発生 @@@@@@：");
        entry.append(text);
        entry.push_back('\n');
        const std::string bytes = utf16_bytes(entry);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose must succeed as well, so a buffered write that fails only on close still counts
        // as a failure.
        ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok)
        ShowMessage(fmt_sj("CriticalLog Error: LogFile Open Errorの為、ログは残りません\n%s(%d)\n",
                           log.critical_log_path.c_str(), existed ? 2 : 65280));
}

// Returns 0 when the print log is off or its stream is ready, -1 when the existing file's size
// cannot be read, -2 when it cannot be opened; both failures switch the print log off and leave
// the text in error_text. An existing file below 31000 bytes is appended to: 30999 bytes appends,
// 31000 bytes starts a new file with "wb".
int TQuillmarkII::OpenPrintLog() {
    if (log.print_log != 1) {
        log.print_stream = nullptr;
        return 0;
    }
    constexpr int mode_create = 65280, mode_append = 2;
    int mode = mode_create;
    auto host = host_of(log.print_log_path);
    // An already open stream is reused as it is, so the size test and the mode matter only for the
    // first call.
    if (host && !log.print_stream && std::filesystem::exists(*host)) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*host, ec);
        if (ec) {
            log.print_log = 0;
            std::string t = fmt_sj("gprintMain : LogFile stat Errorの為、ログは残りません\n%s(%d)\n",
                                   log.print_log_path.c_str(), mode);
            // print_log is already 0 here, so this kind 0 message reaches only the analysis log,
            // never the print log or the critical log file.
            WriteCriticalLog(t, 0);
            log.error_text = t;
            return -1;
        }
        if (size < 31000) mode = mode_append;
    }
    if (!log.print_stream) {
        log.print_stream = host ? plat::fs::open_host_file(*host, mode == mode_append ? "ab" : "wb") : nullptr;
        if (!log.print_stream) {
            log.print_log = 0;
            log.error_text = fmt_sj("gprintMain : LogFile Open Errorの為、ログは残りません\n%s(%d)\n",
                                    log.print_log_path.c_str(), mode);
            return -2;
        }
    }
    // The banner travels through WriteCriticalLog, so with the stream just opened it is the first
    // text written to the print log for this job.
    WriteCriticalLog(sj("\n【■■■■■■■■■■ QuillmarkII 印刷処理スタート") + "(" +
                         SelfVersion.StringVersion + ")" + sj(" ■■■■■■■■■■】\n"),
                     0);
    return 0;
}

// Returns -1 when number is listed in the filter (the caller writes nothing), 0 when it is not
// listed or the filter is empty (the caller writes its lines), and -99 on an item that is not a
// whole decimal number. Items are checked in order, so with filter "5,x" the number 5 gives -1 but
// 3 gives -99.
int TQuillmarkII::AnalysisLogFilter(std::string_view filter, int number) {
    for (const std::string& item : comma_text_items(filter)) {
        const char* s = item.c_str();
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(s, &end, 10);
        // The range test keeps the result within 32 bits where long is wider; trailing characters
        // such as "5a" make the item invalid.
        if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return -99;
        if (v == number) return -1;
    }
    return 0;
}

std::string CTimeText(const plat::clock::SystemTime& t) {
    // The C library's fixed form, whatever the locale: English names, the day padded with
    // a blank, 24 characters and a line feed.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = t.day_of_week >= 0 && t.day_of_week < 7 ? days[t.day_of_week] : "???";
    const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : "???";
    // %.2d pads with zeros through its precision, so a time of nine hours, five minutes and four
    // seconds prints as 09:05:04; the year has no width.
    return fmt("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", day, month, t.day, t.hour, t.minute, t.second, t.year);
}

std::string TQuillmarkII::TimeStamp() { return TimeStamp(plat::clock::local_time()); }

// Unlike CTimeText, month, hour, minute and second are padded with blanks, not zeros, the day is
// not padded at all, and the stamp ends with a blank after the closing bracket.
std::string TQuillmarkII::TimeStamp(const plat::clock::SystemTime& t) {
    return fmt("<%4d/%2d/%d", t.year, t.month, t.day) +
           fmt(" %2d:%2d:%2d> ", t.hour, t.minute, t.second);
}

// The list file lives at qel\plog\printedList.log below the base drive and is appended to; once it
// passes 1000000 bytes it is deleted and created anew. Any open or write failure switches the
// printed list off for the rest of the run after one message.
void TQuillmarkII::WritePrintedList(std::string_view extra, std::string_view text, int kind) {
    if (log.printed_list != 1) return;
    // GetBaseDrive ends the process itself when the drive's folder cannot be found.
    const std::string path = GetBaseDrive() + "qel\\plog\\printedList.log";
    constexpr int mode_create = 65280, mode_append = 2;
    int mode = mode_create;
    auto host = host_of(path);
    if (host && std::filesystem::exists(*host)) {
        mode = mode_append;
        std::error_code ec;
        auto size = std::filesystem::file_size(*host, ec);
        // When the size cannot be read the file stays in append mode; a failed delete also keeps
        // appending, after the message.
        if (!ec && size > 1000000) {
            if (std::filesystem::remove(*host, ec) && !ec)
                mode = mode_create;
            else
                ShowMessage(path + sj("のサイズが1000000byteを超えましたが削除に失敗しました\n"
                                      "ディスク容量が圧迫されているようでしたら手動で削除してください。"));
        }
    }
    std::FILE* f = host ? plat::fs::open_host_file(*host, mode == mode_append ? "ab" : "wb") : nullptr;
    const std::string fail = fmt_sj("printedList.log Error: File Open Errorの為、ログは残りません\n%s(%d)\n",
                                    path.c_str(), mode);
    if (!f) {
        log.printed_list = 0;
        ShowMessage(fail);
        return;
    }
    std::string line;
    const int copies = prn.devmode.dmCopies;
    // kind selects the line form: 0 the text as given, 3 a marker prefix, 4 a time stamp, 2 a time
    // stamp with copies and extra, and every other value adds the orientation word as well.
    switch (kind) {
    case 0:
        line = std::string(text);
        break;
    case 3:
        line = "<-------------------> " + std::string(text);
        break;
    case 4:
        line = TimeStamp() + std::string(text) + "\n";
        break;
    case 2:
        line = TimeStamp() + std::string(text) +
               fmt_sj(",[部数%d],[%s]\n", copies, std::string(extra).c_str());
        break;
    default: {
        const char* word = prn.devmode.dmOrientation == plat::print::DMORIENT_PORTRAIT    ? "縦方向"
                           : prn.devmode.dmOrientation == plat::print::DMORIENT_LANDSCAPE ? "横方向"
                                                                                 : "方向不明";
        line = TimeStamp() + std::string(text) +
               fmt(",[%s%d],[%s],[%s]\n", sj("部数").c_str(), copies, sj(word).c_str(),
                   std::string(extra).c_str());
    }
    }
    const std::string bytes = utf16_bytes(line);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        log.printed_list = 0;
        ShowMessage(fail);
    }
}

// The first argument is not used; code 0 means the platform's last error, and a code with no
// message text gives an empty string.
std::string TQuillmarkII::GetSystemErrorText(std::string_view, uint32_t code) {
    if (code == 0) code = plat::error::last_error();
    auto text = plat::error::format_message(code);
    return text ? *text : std::string();
}

// ---- settings dumps ----------------------------------------------------------------------------

int TQuillmarkII::LogTerminalName() {
    // Reading at most 255 bytes into a zeroed buffer keeps the name terminated even when
    // gethostname truncates it without a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        uint32_t err = plat::error::from_errno(errno);
        std::string t = fmt_sj("<<<<<<<<<< 印刷を実行した端末名の取得に失敗しました(%d) >>>>>>>>>>\n", err);
        WriteCriticalLog(t, 0);
        log.error_text = t;
        return -1;
    }
    // A computer name holds at most 15 characters.
    std::string n(name);
    if (n.size() > 15) n.resize(15);
    WriteCriticalLog(fmt_sj("【端末名取得】印刷を実行した端末のコンピュータ名：[%s]\n", n.c_str()), 0);
    // The same name also goes to the printed list as a time-stamped kind 4 line.
    WritePrintedList("", fmt_sj("『出力端末名：%s』", n.c_str()), 4);
    return 0;
}

// Returns 1 only for a regular file; a directory of that name counts as missing.
int TQuillmarkII::LogOcrFontFile() {
    auto host = host_of(log.fontspec_path);
    const bool exists = host && std::filesystem::is_regular_file(*host);
    WriteCriticalLog(
        exists ? fmt_sj("【外部OCRﾌｫﾝﾄ指定ﾌｧｲﾙ検索】 外部OCRﾌｫﾝﾄ指定ﾌｧｲﾙが存在しています。(%s)\n",
                        log.fontspec_path.c_str())
               : fmt_sj("【外部OCRﾌｫﾝﾄ指定ﾌｧｲﾙ検索】 外部OCRﾌｫﾝﾄ指定ﾌｧｲﾙが見つかりませんでした(%s)\n",
                        log.fontspec_path.c_str()),
        0);
    return exists ? 1 : 0;
}

// Every line is written with kind 0, so these settings reach the analysis log and print log but
// never the critical log file.
void TQuillmarkII::LogSettings() {
    auto w = [this](const std::string& s) { WriteCriticalLog(s, 0); };
    w(sj("【************** gprint() in QuillmarkII ****************】\n"));
    w(fmt_sj("【ログファイル】= %d(0:ログオフ 1:ログオン)\n", log.print_log));
    w(fmt_sj("【ログファイル名】= %s\n", log.print_log_path.c_str()));
    w(fmt_sj("【印刷データファイル削除】= %d(0:削除 1:保存)\n", set.keep_data));
    w(fmt_sj("【計算時端数】= %d(0:四捨五入 1:切り捨て 2:切り上げ)\n", set.width_flg));
    w(sj("【実行時間】= ") + CTimeText(plat::clock::local_time()));
    w(fmt_sj("【終了待ち時間】= %d mm/sec\n", set.wait_ms));
    w(fmt_sj("【親Windowハンドル】= %d \n", static_cast<int>(set.caller)));
    w(fmt_sj("【SetPrinter時エラー処理(QuillmrakIIでは未使用）】= %d(0:エラー処理有り、1:一部エラー処理無し、"
             "2:OS処理判別（テスト導入）) \n",
             set.printer_error_mode));
    w(fmt_sj("【縮尺値指定】= %f(0:自動縮尺指定、0以外:指定縮尺指定) \n", set.scale_setting));
    w(fmt_sj("【強制用紙指定】= %d(0:自動(データ通り)、1:A4、2:B4、3:A5) \n", set.CompulsionPaper));
}

// Besides logging, this sets ofs.offset_file, which ReadOffsetFile tests: it must run first or
// every printer offset stays 0.
void TQuillmarkII::LogFiles() {
    auto exists = [](const std::string& p) {
        auto h = host_of(p);
        return h && std::filesystem::exists(*h);
    };
    const bool l = exists(log.print_log_path), f = exists(log.fontspec_path),
               o = exists(ofs.offset_path);
    WriteCriticalLog(fmt_sj(l ? "【ログファイルパス】= [%s] : ログファイルは存在しています\n"
                              : "【ログファイルパス】= [%s] : ログファイルは存在していません\n",
                            log.print_log_path.c_str()),
                     0);
    WriteCriticalLog(fmt_sj(f ? "【外部フォントファイルパス】= [%s] : 外部フォントファイルは存在しています\n"
                              : "【外部フォントファイルパス】= [%s] : 外部フォントファイルは存在していません\n",
                            log.fontspec_path.c_str()),
                     0);
    WriteCriticalLog(fmt_sj(o ? "【オフセットファイルパス】= [%s] : オフセットファイルは存在しています\n"
                              : "【オフセットファイルパス】= [%s] : オフセットファイルは存在していません\n",
                            ofs.offset_path.c_str()),
                     0);
    ofs.offset_file = o ? 1 : 0;
}

void TQuillmarkII::LogDataFile(int stat_failed, const std::string& path, long size) {
    WriteCriticalLog(stat_failed ? fmt_sj("【印刷データファイル名】= %s(Unknown by stat error)\n", path.c_str())
                                 : fmt_sj("【印刷データファイル名】= %s(%ldbyte)\n", path.c_str(), size),
                     0);
}

// Only logs the values; scaleX, scaleY and Magnification must already be computed by the caller.
void TQuillmarkII::LogScale(int px, int py, double fx, double fy) {
    auto w = [this](const std::string& s) { WriteCriticalLog(s, 0); };
    w(sj("  ■ピクセル(Pixel) = 画素。出力可能な点の数。\n"));
    w(sj("    余談：ボクセル=3次元構造、テクセル=テクスチャ画面\n"));
    w(sj("  ■ディスプレイの幅の論理インチ当たりのピクセル数を求める\n"));
    w(fmt_sj("【ピクセル数(X座標)】= %d\n", px));
    w(fmt_sj("【ピクセル数(Y座標)】= %d\n", py));
    w(sj("  ■DPI(Dot per Inch) = １インチ当りのドット数\n"));
    w(sj("  ■DPI計算で160で割るのは元のコマンドが1/160インチで計算されている為\n"));
    w(fmt_sj("【XDPI( (%d)/160 )】= %f\n", px, fx));
    w(fmt_sj("【YDPI( (%d)/160 )】= %f\n", py, fy));
    w(fmt_sj("【用紙選択による縮尺倍率】: Magnification : [ %f ] 倍\n", out.Magnification));
    w(fmt_sj("【最終出力X座標縮尺】: XDPI * Magnification = [ %f ]倍 : 計算後\n", out.scaleX));
    w(fmt_sj("【最終出力Y座標縮尺】: YDPI * Magnification = [ %f ]倍 : 計算後\n", out.scaleY));
}

void TQuillmarkII::LogCommandSettings() {
    auto w = [this](const std::string& s) { WriteCriticalLog(s, 0); };
    w(fmt_sj("【出力コマンド数】= %d\n", data.strcnt()));
    w(fmt_sj("【マスク指定】= %d : 0:デフォルト, 1:網1のみベタ, 2:独自設定\n", set.mask_option));
    static const char* const kinds[] = {
        "塗り潰し処理を行わない",
        "Windows範囲塗り潰し処理 : Rectangle",
        "デフォルトパターン出力 : Windows Pattern",
        "外部BitMapパターン出力 : Export Bitmap",
        "出力時作成Bitmapパターン出力 : Make Bitmap",
        "Windows範囲塗り潰し処理（簡易版) : Rectangle",
        "ピクセル単位出力 : SetPixel",
        "Windows範囲塗り潰し処理（ベタ塗りテスト) : Rectangle",
    };
    // A pmap_flg outside 0 to 7 writes no method line at all.
    if (set.pmap_flg >= 0 && set.pmap_flg <= 7)
        w(fmt_sj("【塗り潰し種別】= %s(%d)%s\n", sj(kinds[set.pmap_flg]).c_str(), set.pmap_flg,
                 set.pmap_flg == 0 ? "" : " "));
    // The handle is shown truncated to 32 bits, so on a 64-bit host the value printed may differ
    // from the real one.
    w(fmt_sj("  ※描画先のアドレス(base) = 0x%x(NULL又は0の時は不具合)\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(out.drawTarget))));
}

// ---- settings files ----------------------------------------------------------------------------

std::string TQuillmarkII::ReadIniString(const std::string& file, const std::string& section,
                                        const std::string& key, const std::string& def) {
    // A missing file returns def without consulting the profile reader.
    auto host = host_of(file);
    if (!host || !std::filesystem::is_regular_file(*host)) return def;
    return plat::profile::get_string(plat::profile::File(*host), section, key, def);
}

void TQuillmarkII::WriteIniString(const std::string& file, const std::string& section,
                                  const std::string& key, const std::string& value) {
    plat::profile::write_string(plat::profile::File(file), section, key, std::string_view(value));
}

std::string TQuillmarkII::GetBaseDrive() {
    const std::string own = plat::path::module_file_name("QuillmarkII");
    const std::size_t sep = plat::path::first_separator(own);
    const std::string root = sep == std::string::npos ? own : own.substr(0, sep + 1);
    auto folder = root.size() >= 2 && root[1] == ':' ? plat::path::drive_folder(root[0]) : std::nullopt;
    if (!folder || !std::filesystem::is_directory(*folder)) {
        ShowMessage(sj("基準ドライブに異常があります。"));
        EndProcess(1);
    }
    return root;
}

// Numbers 2 to 14 each select a fixed raster operation code; 0, 1 and every other value fall back
// to 0x00CC0020.
uint32_t TQuillmarkII::RasterOpCode(int number) {
    switch (number) {
    case 2: return 0x008800C6;
    case 3: return 0x00440328;
    case 4: return 0x00EE0086;
    case 5: return 0x00C000CA;
    case 6: return 0x00BB0226;
    case 7: return 0x00550009;
    case 8: return 0x00000042;
    case 9: return 0x00FF0062;
    case 10: return 0x00330008;
    case 11: return 0x001100A6;
    case 12: return 0x00F00021;
    case 13: return 0x005A0049;
    case 14: return 0x00FB0A09;
    default: return 0x00CC0020;
    }
}

void TQuillmarkII::ReadOffsetFile() { ReadOffsetFile(CurrentPrinterName()); }

// Offsets are reset to 0 before anything else, so a printer without an entry, or a run where
// LogFiles found no offset file, prints unshifted. The entry in section OFSET is keyed by the
// printer name and holds x,y in millimetres.
void TQuillmarkII::ReadOffsetFile(const std::string& name) {
    WriteCriticalLog(fmt_sj("【印刷するプリンタ名】= %s\n", name.c_str()), 0);
    ofs.offsetX = 0;
    ofs.offsetY = 0;
    if (ofs.offset_file != 1) return;
    const std::string value = ReadIniString(ofs.offset_path, "OFSET", name, "0,0");
    auto items = comma_text_items(value);
    double v[2] = {0, 0};
    // Fewer than two items gives 0,0; items after the second are ignored. One unreadable value
    // zeroes both.
    bool ok = items.size() >= 2;
    for (int i = 0; ok && i < 2; ++i) {
        const char* s = items[static_cast<std::size_t>(i)].c_str();
        char* end = nullptr;
        v[i] = std::strtod(s, &end);
        ok = end != s && *end == '\0' && std::isfinite(v[i]);
    }
    if (!ok) v[0] = v[1] = 0;
    // An offset beyond a kilometre moves every record off any page, as a larger one would;
    // the cap keeps every position the drawing parts compute finite.
    for (double& mm : v) mm = std::clamp(mm, -OffsetPatterns::kMaxOffsetMm, OffsetPatterns::kMaxOffsetMm);
    WriteCriticalLog(fmt_sj("【pofset.txt設定】= オフセットx[%f], オフセットy[%f]\n", v[0], v[1]), 0);
    WriteCriticalLog(sj("  ※オフセットＸ，オフセットＹ共に０の場合は、設定自体が存在しない場合もあります。\n"), 0);
    // 160 units per inch divided by 25.4 millimetres per inch gives 6.299212598 units per
    // millimetre, so an offset of 10 mm becomes about 62.99 units of 1/160 inch.
    ofs.offsetX = v[0] * 6.299212598;
    ofs.offsetY = v[1] * 6.299212598;
}

// The per-printer file pr_quill_mark.inf beside inf_path is used only when it has a section named
// after the current printer; otherwise section SETTING of inf_path. A missing file returns 0 and
// leaves the patterns unchanged.
int TQuillmarkII::ReadMaskPatterns() {
    std::string file = set.inf_path, section = "SETTING";
    const std::string name = CurrentPrinterName();
    const std::string folder = ExtractFilePath(set.inf_path);
    const std::string pattern_file = folder + "pr_quill_mark.inf";
    if (auto host = host_of(pattern_file); host && std::filesystem::is_regular_file(*host) && !name.empty()) {
        if (!plat::profile::keys(plat::profile::File(*host), name).empty()) {
            file = pattern_file;
            section = name;
        }
    }
    auto host = host_of(file);
    if (!host || !std::filesystem::is_regular_file(*host)) return 0;
    ofs.patterns[0] = 0;
    // Keys $pMaskPat1 to $pMaskPat30 are read in order; a missing key reads as "0", an empty
    // pattern. The first bad value returns -i, with patterns 1 to i-1 already stored and the rest
    // unchanged.
    for (int i = 1; i <= 30; ++i) {
        const std::string text = ReadIniString(file, section, fmt("$pMaskPat%d", i), "0");
        // "$" + text read as hexadecimal: up to 16 hex digits, nothing else.
        bool ok = !text.empty() && text.size() <= 16;
        uint64_t v = 0;
        for (char c : text) {
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) {
                ok = false;
                break;
            }
            // A value shorter than 16 digits fills the low bytes, which are the bottom rows:
            // "FF00" gives 0x000000000000FF00, a full seventh row. The 16-digit limit means no
            // shift ever drops a digit.
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        if (!ok) return -i;
        ofs.patterns[i] = v;
    }
    return 0;
}

}  // namespace quill
