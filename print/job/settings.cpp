// The print settings file quill_mark.inf: reader, writer of a new file, and the legacy
// command-line options that fill a first file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "print/job/job.h"

namespace qel::job {

namespace {

namespace pf = plat::profile;
using plat::text::sj;

// Reads a decimal floating-point number the way the system's number format does: the
// whole value must be a number (blanks around it allowed); anything else gives nullopt.
std::optional<double> parse_decimal(std::string_view text) {
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Leading number part of an item (strtod rule); no number gives 0.
double leading_decimal(std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v)) return 0.0;
    return v;
}

std::string decimal_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The usual date and time texts: yyyy/mm/dd, yyyy-mm-dd, each optionally followed by
// hh:nn or hh:nn:ss. nullopt for anything else (or an impossible date).
std::optional<std::time_t> parse_date_time(std::string_view text) {
    std::string s(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char sep1 = 0, sep2 = 0;
    int n = 0;
    int got = std::sscanf(s.c_str(), "%d%c%d%c%d%n", &y, &sep1, &mo, &sep2, &d, &n);
    if (got != 5 || sep1 != sep2 || (sep1 != '/' && sep1 != '-')) return std::nullopt;
    std::string rest = s.substr(static_cast<size_t>(n));
    size_t b = rest.find_first_not_of(' ');
    if (b != std::string::npos) {
        rest = rest.substr(b);
        int m = 0;
        if (std::sscanf(rest.c_str(), "%d:%d:%d%n", &h, &mi, &se, &m) == 3 && m == (int)rest.size()) {
        } else if (se = 0, std::sscanf(rest.c_str(), "%d:%d%n", &h, &mi, &m) == 2 &&
                               m == (int)rest.size()) {
        } else {
            return std::nullopt;
        }
    }
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || se < 0 || se > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || tm.tm_mday != d) return std::nullopt;
    return t;
}

// A log switch with a time limit ("0": none): turned off once the limit has passed. False
// for a limit that is no date and time.
bool apply_time_limit(int& flag, const std::string& limit) {
    if (limit == "0" || flag == 0) return true;
    auto t = parse_date_time(limit);
    if (!t) return false;
    if (*t < std::time(nullptr)) flag = 0;
    return true;
}

}  // namespace

int ReadInf(TForm1& f, const std::string& path, bool* missing) {
    if (missing) *missing = false;
    pf::Loaded loaded = pf::load(pf::File(path));
    if (loaded.status == pf::Status::missing) {
        if (missing) *missing = true;
        return 0;
    }
    if (loaded.status != pf::Status::ok) {
        f.ShowBox(Format("infが生成できませんでした(%s)", path.c_str()));
        return 0;
    }
    const pf::Document& doc = loaded.document;
    auto gi = [&](const char* sec, const char* key, int def) { return doc.get_int(sec, key, def); };
    auto gs = [&](const char* sec, const char* key, const std::string& def) {
        return doc.get_string(sec, key, def);
    };
    auto unreadable = [&]() {
        f.ShowBox(Format("infが読めませんでした(%s)", f.settingsPath.c_str()));
        return 0;
    };

    f.PrnSelFormStyle = gi("SETTING", "$PrnSelFormStyle", 0);
    f.PrinterSelect = gi("SETTING", "$PrinterSelect", 0);
    f.pMaskOption = gi("SETTING", "$pMaskOption", 0);
    f.pmag = parse_decimal(gs("SETTING", "$pmag", "0")).value_or(0.0);
    f.pFontMin = gs("SETTING", "$pFontMin", sj("標準明朝"));
    f.pFontGot = gs("SETTING", "$pFontGot", sj("標準ゴシック"));
    f.pFontEscape = gs("SETTING", "$pFontEscape", "");
    f.pStringFontMin = gs("SETTING", "$pStringFontMin", "");
    f.pStringFontGot = gs("SETTING", "$pStringFontGot", "");
    f.pStringFontMin2 = gs("SETTING", "$pStringFontMin2", "");
    f.pStringFontGot2 = gs("SETTING", "$pStringFontGot2", "");
    f.pFontMinGrp = gs("SETTING", "$pFontMinGrp", "");
    f.pFontGotGrp = gs("SETTING", "$pFontGotGrp", "");
    f.pAutoFontWidth = gi("SETTING", "$pAutoFontWidth", 0);
    f.perr = gi("SETTING", "$perr", 0);
    f.pPCheck = gi("SETTING", "$pPCheck", 1);
    f.pcPaper = gi("SETTING", "$pcPaper", 0);
    f.pmap = gi("SETTING", "$pmap", 1);
    f.pdat = gi("SETTING", "$pdat", 0);
    f.plog = gi("SETTING", "$plog", 0);
    f.plogTimeLimit = gs("SETTING", "$plogTimeLimit", "0");
    if (!apply_time_limit(f.plog, f.plogTimeLimit)) return unreadable();
    f.dolog = gi("SETTING", "$dolog", 0);
    f.dologTimeLimit = gs("SETTING", "$dologTimeLimit", "0");
    if (!apply_time_limit(f.dolog, f.dologTimeLimit)) return unreadable();
    f.alog = gi("SETTING", "$alog", 0);
    f.pdatbkup = gi("SETTING", "$pdatbkup", 0);
    f.pdatbkupdir = gs("SETTING", "$pdatbkupdir", f.baseDrive + "qel\\pdatbackup");
    f.pwidth = gi("SETTING", "$pwidth", 0);
    f.pwait = gi("SETTING", "$pwait", 0);
    f.pbar = gi("SETTING", "$pbar", 1);
    f.jpeg = gi("SETTING", "$jpeg", 0);
    f.jpath = gs("SETTING", "$jpath", "");
    f.jdpi = gi("SETTING", "$jdpi", 350);
    f.pSleepSelect = gi("SETTING", "$pSleepSelect", 0);
    f.pSleepTime = gi("SETTING", "$pSleepTime", 0);
    if (f.pSleepSelect != 1) f.pSleepTime = 0;
    f.pdf_fn_string = gs("PDF", "$pdf_fn_string", f.pdf_fn_string);
    f.pdf_fn_check = gi("PDF", "$pdf_fn_check", 0);
    f.pdf_fn_length = gi("PDF", "$pdf_fn_length", 0);
    f.pdfbk = gi("PDF", "$pdfbk", 1);
    f.pdfspecial = gi("PDF", "$pdfspecial", 0);
    f.OutLinerPath = gs("PDF", "$OutLinerPath",
                        f.baseDrive + "Program Files\\Antenna\\Outliner\\OutlinerCmd.exe");
    f.BookMarkPdfPath = gs("PDF", "$BookMarkPdfPath", f.baseDrive + "vpdf");
    f.pfline = gi("SPECIAL", "$pfline", 0);
    f.IsImage = gi("SPECIAL", "$IsImage", 0);
    f.ImageTransparent = gi("SPECIAL", "$ImageTransparent", 0);
    f.BASEFOLDER = gs("IMAGE", "$BASEFOLDER", "");
    f.baseFolderKind = 0;
    if (plat::text::find_char_cp932(f.BASEFOLDER, '\\') == std::string::npos) {
        f.baseFolderKind = 1;
    } else if (f.BASEFOLDER.size() <= 3) {
        f.ShowBox(Format("イメージ画像ベースフォルダ設定値が異常です(%s)\n設定値は無効として処理します",
                         f.BASEFOLDER.c_str()));
        f.BASEFOLDER.clear();
    }
    f.pdat2 = gi("QK2", "$pdat2", 0);
    f.pdat2_time = gi("QK2", "$pdat2_time", 1800);
    f.pdat2_ext = gs("QK2", "$pdat2_ext", "\"*.pdat\",\"*.txt\"");
    f.pdat2_Folder = gs("QK2", "$pdat2_Folder", "\\qel\\bunsho");
    return 1;
}

bool WriteDefaultInf(TForm1& f, const std::string& path) {
    // One load and one atomic write: keys the writer does not name keep their values, and a
    // file that exists but cannot be read is never written over.
    pf::MemFile mem{pf::File(path)};
    if (mem.load_status() == pf::Status::unreadable) {
        f.ShowBox(Format("infが生成できませんでした(%s)", f.settingsPath.c_str()));
        return false;
    }
    auto si = [&](const char* sec, const char* key, int v) { mem.set_int(sec, key, v); };
    auto ss = [&](const char* sec, const char* key, const std::string& v) {
        mem.set_string(sec, key, v);
    };
    si("SETTING", "$PrinterSelect", 0);
    si("SETTING", "$pMaskOption", f.pMaskOption);
    ss("SETTING", "$pmag", decimal_text(f.pmag));
    si("SETTING", "$perr", f.perr);
    si("SETTING", "$pPCheck", f.pPCheck);
    si("SETTING", "$pcPaper", f.pcPaper);
    si("SETTING", "$pmap", f.pmap);
    si("SETTING", "$pdat", f.pdat);
    si("SETTING", "$plog", f.plog);
    si("SETTING", "$alog", f.alog);
    si("SETTING", "$pwidth", f.pwidth);
    si("SETTING", "$pwait", f.pwait);
    si("SETTING", "$pbar", f.pbar);
    si("SETTING", "$jpeg", f.jpeg);
    ss("SETTING", "$jpath", "");
    si("SETTING", "$jdpi", f.jdpi);
    si("SETTING", "$dolog", f.dolog);
    ss("PDF", "$path", "");
    ss("PDF", "$pdf_fn_string", f.pdf_fn_string);
    si("PDF", "$pdf_fn_check", f.pdf_fn_check);
    si("PDF", "$pdf_fn_length", f.pdf_fn_length);
    si("PDF", "$pdfbk", f.pdfbk);
    si("PDF", "$pdfspecial", f.pdfspecial);
    ss("PDF", "$OutLinerPath", f.OutLinerPath);
    ss("PDF", "$BookMarkPdfPath", f.BookMarkPdfPath);
    si("SPECIAL", "$pfline", f.pfline);
    si("SETTING", "$pAutoFontWidth", f.pAutoFontWidth);
    si("QK2", "$pdat2", f.pdat2);
    si("QK2", "$pdat2_time", f.pdat2_time);
    ss("QK2", "$pdat2_ext", f.pdat2_ext);
    ss("QK2", "$pdat2_Folder", f.pdat2_Folder);
    if (mem.update_file() != pf::Status::ok) {
        f.ShowBox(Format("infが保存できませんでした(%s)", f.settingsPath.c_str()));
        return false;
    }
    return true;
}

void ParseLegacyOptions(TForm1& f, const std::vector<std::string>& args) {
    // A value belongs to its option and is never read as an option itself; a value option
    // that is the last item has no value and changes nothing.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string item = plat::text::lower_cp932(args[i]);
        bool has_next = i + 1 < args.size();
        const std::string next = has_next ? args[i + 1] : std::string();
        if (item == "-e") {
            f.perr = 1;
        } else if (item == "-e2") {
            f.perr = 2;
        } else if (item == "-g") {
            f.pdat = 1;
        } else if (item == "-f") {
            f.plog = 1;
        } else if (item == "-x" || item == "-a" || item == "-l" || item == "-t") {
            if (!has_next) break;
            if (item == "-x") {
                f.pmag = leading_decimal(next);
            } else if (item == "-a") {
                int v = ReadDecimal(next);
                f.pmap = (v < 0 || v > 7) ? 1 : v;
            } else if (item == "-l") {
                f.pwidth = ReadDecimal(next);
            } else {
                f.pwait = ReadDecimal(next);
            }
            ++i;
        } else if (item == "-h" || item == "-pd" || item == "-p") {
            ++i;  // the values of the run's own options are no legacy options either
        }
    }
    WriteDefaultInf(f, f.settingsPath);
}

}  // namespace qel::job
