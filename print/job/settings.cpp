// The print settings file quill_mark.inf: reader, writer of a new file, and the legacy
// command-line options that fill a first file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "plat/base/profile/profile.h"
#include "common/core/strfmt.h"
#include "plat/base/text/text.h"
#include "print/job/job.h"

namespace quill::job {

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

// A log switch with a time limit ("0": none): turned off once the limit has passed. False
// for a limit that is no date and time.
bool apply_time_limit(int& flag, const std::string& limit) {
    if (limit == "0" || flag == 0) return true;
    auto t = ParseDateTime(limit);
    if (!t) return false;
    if (*t < std::time(nullptr)) flag = 0;
    return true;
}

bool after_plog_limit(TForm1& f) { return apply_time_limit(f.plog, f.plogTimeLimit); }
bool after_dolog_limit(TForm1& f) { return apply_time_limit(f.dolog, f.dologTimeLimit); }
bool after_sleep_time(TForm1& f) {
    if (f.pSleepSelect != 1) f.pSleepTime = 0;
    return true;
}
// The image base folder's kind: 1 without a backslash (empty, or a drive alone), else 0; a
// value with a backslash of 3 characters or fewer (a drive root) is refused and emptied.
bool after_base_folder(TForm1& f) {
    f.baseFolderKind = 0;
    if (plat::text::find_char_cp932(f.BASEFOLDER, '\\') == std::string::npos) {
        f.baseFolderKind = 1;
    } else if (f.BASEFOLDER.size() <= 3) {
        f.ShowBox(common::fmt_sj("イメージ画像ベースフォルダ設定値が異常です(%s)\n設定値は無効として処理します",
                                 f.BASEFOLDER.c_str()));
        f.BASEFOLDER.clear();
    }
    return true;
}

// The clean-up masks are written as quoted masks joined by commas ("*.pdat","*.txt"). The
// profile layer drops a pair of quotes that encloses a whole value, which would leave
// *.pdat","*.txt: a first mask ending in a quote, matching no file. A value whose only
// quotes are those of "," separators lost exactly that pair: it is put back, so the value
// reads as the masks it was written with.
bool after_pdat2_ext(TForm1& f) {
    std::string& v = f.pdat2_ext;
    if (v.empty() || v.front() == '"' || v.back() == '"') return true;
    size_t quotes = 0, separators = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '"') continue;
        ++quotes;
        if (i + 2 < v.size() && v[i + 1] == ',' && v[i + 2] == '"') {
            ++separators;
            ++quotes;
            i += 2;
        }
    }
    if (separators > 0 && quotes == 2 * separators) v = "\"" + v + "\"";
    return true;
}

using K = SettingKey;
constexpr auto I = SettingType::integer;
constexpr auto D = SettingType::decimal;
constexpr auto T = SettingType::text;
constexpr auto Current = SettingWrite::current;
constexpr auto Zero = SettingWrite::zero;
constexpr auto Empty = SettingWrite::empty;
constexpr auto No = SettingWrite::none;
constexpr const char* kHeld = nullptr;  // a missing key keeps the value held before reading

// Every key of quill_mark.inf in the order the reader reads them: section, key, type, field,
// the value the form starts with, the value of a missing key (texts in UTF-8, numbers as
// decimal text), whether that value is relative to the base folder, the key's place in a
// new file (0: never written) and what is written there, and the rule that follows reading.
const SettingKey kKeys[] = {
    {"SETTING", "$PrnSelFormStyle", I, &TForm1::PrnSelFormStyle, nullptr, nullptr, "0", "0", false, 0, No},
    {"SETTING", "$PrinterSelect", I, &TForm1::PrinterSelect, nullptr, nullptr, "0", "0", false, 1, Zero},
    {"SETTING", "$pMaskOption", I, &TForm1::pMaskOption, nullptr, nullptr, "0", "0", false, 2, Current},
    {"SETTING", "$pmag", D, nullptr, &TForm1::pmag, nullptr, "0", "0", false, 3, Current},
    {"SETTING", "$pFontMin", T, nullptr, nullptr, &TForm1::pFontMin, "標準明朝", "標準明朝", false, 0, No},
    {"SETTING", "$pFontGot", T, nullptr, nullptr, &TForm1::pFontGot, "標準ゴシック", "標準ゴシック", false, 0, No},
    {"SETTING", "$pFontEscape", T, nullptr, nullptr, &TForm1::pFontEscape, "", "", false, 0, No},
    {"SETTING", "$pStringFontMin", T, nullptr, nullptr, &TForm1::pStringFontMin, "", "", false, 0, No},
    {"SETTING", "$pStringFontGot", T, nullptr, nullptr, &TForm1::pStringFontGot, "", "", false, 0, No},
    {"SETTING", "$pStringFontMin2", T, nullptr, nullptr, &TForm1::pStringFontMin2, "", "", false, 0, No},
    {"SETTING", "$pStringFontGot2", T, nullptr, nullptr, &TForm1::pStringFontGot2, "", "", false, 0, No},
    {"SETTING", "$pFontMinGrp", T, nullptr, nullptr, &TForm1::pFontMinGrp, "", "", false, 0, No},
    {"SETTING", "$pFontGotGrp", T, nullptr, nullptr, &TForm1::pFontGotGrp, "", "", false, 0, No},
    {"SETTING", "$pAutoFontWidth", I, &TForm1::pAutoFontWidth, nullptr, nullptr, "0", "0", false, 27, Current},
    {"SETTING", "$perr", I, &TForm1::perr, nullptr, nullptr, "0", "0", false, 4, Current},
    {"SETTING", "$pPCheck", I, &TForm1::pPCheck, nullptr, nullptr, "0", "1", false, 5, Current},
    {"SETTING", "$pcPaper", I, &TForm1::pcPaper, nullptr, nullptr, "0", "0", false, 6, Current},
    {"SETTING", "$pmap", I, &TForm1::pmap, nullptr, nullptr, "1", "1", false, 7, Current},
    {"SETTING", "$pdat", I, &TForm1::pdat, nullptr, nullptr, "0", "0", false, 8, Current},
    {"SETTING", "$plog", I, &TForm1::plog, nullptr, nullptr, "0", "0", false, 9, Current},
    {"SETTING", "$plogTimeLimit", T, nullptr, nullptr, &TForm1::plogTimeLimit, "0", "0", false, 0, No, true,
     after_plog_limit},
    {"SETTING", "$dolog", I, &TForm1::dolog, nullptr, nullptr, "0", "0", false, 17, Current},
    {"SETTING", "$dologTimeLimit", T, nullptr, nullptr, &TForm1::dologTimeLimit, "0", "0", false, 0, No, true,
     after_dolog_limit},
    {"SETTING", "$alog", I, &TForm1::alog, nullptr, nullptr, "0", "0", false, 10, Current},
    {"SETTING", "$pdatbkup", I, &TForm1::pdatbkup, nullptr, nullptr, "0", "0", false, 0, No},
    {"SETTING", "$pdatbkupdir", T, nullptr, nullptr, &TForm1::pdatbkupdir, "\\qel\\pdatbackup", "qel\\pdatbackup",
     true, 0, No},
    {"SETTING", "$pwidth", I, &TForm1::pwidth, nullptr, nullptr, "0", "0", false, 11, Current},
    {"SETTING", "$pwait", I, &TForm1::pwait, nullptr, nullptr, "0", "0", false, 12, Current},
    {"SETTING", "$pbar", I, &TForm1::pbar, nullptr, nullptr, "1", "1", false, 13, Current},
    {"SETTING", "$jpeg", I, &TForm1::jpeg, nullptr, nullptr, "0", "0", false, 14, Current},
    {"SETTING", "$jpath", T, nullptr, nullptr, &TForm1::jpath, "", "", false, 15, Empty},
    {"SETTING", "$jdpi", I, &TForm1::jdpi, nullptr, nullptr, "350", "350", false, 16, Current},
    {"SETTING", "$pSleepSelect", I, &TForm1::pSleepSelect, nullptr, nullptr, "0", "0", false, 0, No},
    {"SETTING", "$pSleepTime", I, &TForm1::pSleepTime, nullptr, nullptr, "0", "0", false, 0, No, true,
     after_sleep_time},
    {"PDF", "$pdf_fn_string", T, nullptr, nullptr, &TForm1::pdf_fn_string, "", kHeld, false, 19, Current},
    {"PDF", "$pdf_fn_check", I, &TForm1::pdf_fn_check, nullptr, nullptr, "0", "0", false, 20, Current},
    {"PDF", "$pdf_fn_length", I, &TForm1::pdf_fn_length, nullptr, nullptr, "0", "0", false, 21, Current},
    {"PDF", "$pdfbk", I, &TForm1::pdfbk, nullptr, nullptr, "1", "1", false, 22, Current},
    {"PDF", "$pdfspecial", I, &TForm1::pdfspecial, nullptr, nullptr, "0", "0", false, 23, Current},
    {"PDF", "$OutLinerPath", T, nullptr, nullptr, &TForm1::OutLinerPath,
     "c:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", "Program Files\\Antenna\\Outliner\\OutlinerCmd.exe",
     true, 24, Current},
    {"PDF", "$BookMarkPdfPath", T, nullptr, nullptr, &TForm1::BookMarkPdfPath, "c:\\vpdf", "vpdf", true, 25,
     Current},
    // The PDF device's name: read by the engine, only emptied by a new file's writer.
    {"PDF", "$path", T, nullptr, nullptr, nullptr, "", "", false, 18, Empty, false},
    {"SPECIAL", "$pfline", I, &TForm1::pfline, nullptr, nullptr, "0", "0", false, 26, Current},
    {"SPECIAL", "$IsImage", I, &TForm1::IsImage, nullptr, nullptr, "0", "0", false, 0, No},
    {"SPECIAL", "$ImageTransparent", I, &TForm1::ImageTransparent, nullptr, nullptr, "0", "0", false, 0, No},
    {"IMAGE", "$BASEFOLDER", T, nullptr, nullptr, &TForm1::BASEFOLDER, "", "", false, 0, No, true,
     after_base_folder},
    {"QK2", "$pdat2", I, &TForm1::pdat2, nullptr, nullptr, "0", "0", false, 28, Current},
    {"QK2", "$pdat2_time", I, &TForm1::pdat2_time, nullptr, nullptr, "1800", "1800", false, 29, Current},
    {"QK2", "$pdat2_ext", T, nullptr, nullptr, &TForm1::pdat2_ext, "\"*.pdat\",\"*.txt\"", "\"*.pdat\",\"*.txt\"",
     false, 30, Current, true, after_pdat2_ext},
    {"QK2", "$pdat2_Folder", T, nullptr, nullptr, &TForm1::pdat2_Folder, "\\qel\\bunsho", "\\qel\\bunsho", false,
     31, Current},
};

// A number of the table (decimal text of a literal).
int table_int(const char* text) { return std::atoi(text); }

}  // namespace

std::span<const SettingKey> SettingsKeys() { return kKeys; }

std::string SettingText(const TForm1& f, const SettingKey& k) {
    switch (k.type) {
    case SettingType::integer: return k.integer ? std::to_string(f.*k.integer) : std::string();
    case SettingType::decimal: return k.decimal ? decimal_text(f.*k.decimal) : std::string();
    case SettingType::text: return k.text ? f.*k.text : std::string();
    }
    return {};
}

void ApplyInitialSettings(TForm1& f) {
    for (const SettingKey& k : kKeys) {
        if (k.integer) f.*k.integer = table_int(k.initial);
        if (k.decimal) f.*k.decimal = std::strtod(k.initial, nullptr);
        if (k.text) f.*k.text = sj(k.initial);
    }
    f.baseFolderKind = 1;
}

int ReadInf(TForm1& f, const std::string& path, bool* missing) {
    if (missing) *missing = false;
    pf::Loaded loaded = pf::load(pf::File(path));
    if (loaded.status == pf::Status::missing) {
        if (missing) *missing = true;
        return 0;
    }
    if (loaded.status != pf::Status::ok) {
        f.ShowBox(common::fmt_sj("infが生成できませんでした(%s)", path.c_str()));
        return 0;
    }
    const pf::Document& doc = loaded.document;
    for (const SettingKey& k : kKeys) {
        if (!k.read) continue;
        if (k.integer) {
            f.*k.integer = doc.get_int(k.section, k.key, table_int(k.absent));
        } else if (k.decimal) {
            // Text that is no number reads as 0, as a missing key does.
            f.*k.decimal = parse_decimal(doc.get_string(k.section, k.key, k.absent)).value_or(0.0);
        } else if (k.text) {
            const std::string absent = k.absent == kHeld ? f.*k.text
                                                         : (k.absentFromBase ? f.baseDrive : std::string()) + sj(k.absent);
            f.*k.text = doc.get_string(k.section, k.key, absent);
        }
        if (k.afterRead && !k.afterRead(f)) {
            f.ShowBox(common::fmt_sj("infが読めませんでした(%s)", f.settingsPath.c_str()));
            return 0;
        }
    }
    return 1;
}

void PutDefaultInfKeys(const TForm1& f, pf::Document& doc) {
    std::vector<const SettingKey*> order;
    for (const SettingKey& k : kKeys)
        if (k.writeOrder > 0) order.push_back(&k);
    std::sort(order.begin(), order.end(),
              [](const SettingKey* a, const SettingKey* b) { return a->writeOrder < b->writeOrder; });
    for (const SettingKey* k : order) {
        if (k->write == SettingWrite::zero)
            doc.set_string(k->section, k->key, "0");
        else if (k->write == SettingWrite::empty)
            doc.set_string(k->section, k->key, "");
        else
            doc.set_string(k->section, k->key, SettingText(f, *k));
    }
}

bool WriteDefaultInf(TForm1& f, const std::string& path) {
    // One load and one atomic write: keys the writer does not name keep their values, and a
    // file that exists but cannot be read is never written over.
    pf::MemFile mem{pf::File(path)};
    if (mem.load_status() == pf::Status::unreadable) {
        f.ShowBox(common::fmt_sj("infが生成できませんでした(%s)", f.settingsPath.c_str()));
        return false;
    }
    PutDefaultInfKeys(f, mem);
    if (mem.update_file() != pf::Status::ok) {
        f.ShowBox(common::fmt_sj("infが保存できませんでした(%s)", f.settingsPath.c_str()));
        return false;
    }
    return true;
}

void ParseLegacyOptions(TForm1& f, const std::vector<std::string>& args) {
    // Every item is compared with every option; a value is the next item, which is compared
    // in its turn as well. A value option that is the last item has no value and changes
    // nothing.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string item = plat::text::lower_cp932(args[i]);
        const bool has_next = i + 1 < args.size();
        const std::string next = has_next ? args[i + 1] : std::string();
        if (item == "-x" && has_next) f.pmag = leading_decimal(next);
        if (item == "-e") f.perr = 1;
        if (item == "-e2") f.perr = 2;
        if (item == "-a" && has_next) {
            const int v = ReadDecimal(next);
            f.pmap = (v < 0 || v > 7) ? 1 : v;
        }
        if (item == "-g") f.pdat = 1;
        if (item == "-f") f.plog = 1;
        if (item == "-l" && has_next) f.pwidth = ReadDecimal(next);
        if (item == "-t" && has_next) f.pwait = ReadDecimal(next);
    }
    WriteDefaultInf(f, f.settingsPath);
}

std::optional<std::time_t> ParseDateTime(std::string_view text) {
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

}  // namespace quill::job
