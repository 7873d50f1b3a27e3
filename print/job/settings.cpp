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

#include "common/core/settings_table.h"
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

namespace st = common::settings;
constexpr auto I = st::Type::integer;
constexpr auto D = st::Type::decimal;
constexpr auto T = st::Type::text;
constexpr auto N = st::Type::name;  // a file or folder name: whole or refused
constexpr auto Current = st::Write::current;
constexpr auto Zero = st::Write::zero;
constexpr auto Empty = st::Write::empty;

// Every key of quill_mark.inf in the order the reader reads them: key, type, field, the value
// the form starts with, the rule that follows reading, section, the value of a missing key
// (texts in UTF-8, numbers as decimal text; none: the value held before reading), whether
// that value is relative to the base folder, the key's place in a new file (none: never
// written) and what is written there.
const SettingKey kKeys[] = {
    {.name = "$PrnSelFormStyle", .type = I, .integer = &TForm1::PrnSelFormStyle, .initial = "0",
     .section = "SETTING", .absent = "0"},
    {.name = "$PrinterSelect", .type = I, .integer = &TForm1::PrinterSelect, .initial = "0",
     .section = "SETTING", .absent = "0", .write_order = 1, .write_as = Zero},
    {.name = "$pMaskOption", .type = I, .integer = &TForm1::pMaskOption, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 2, .write_as = Current},
    {.name = "$pmag", .type = D, .decimal = &TForm1::pmag, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 3, .write_as = Current},
    {.name = "$pFontMin", .type = T, .text = &TForm1::pFontMin, .initial = "標準明朝", .section = "SETTING",
     .absent = "標準明朝"},
    {.name = "$pFontGot", .type = T, .text = &TForm1::pFontGot, .initial = "標準ゴシック", .section = "SETTING",
     .absent = "標準ゴシック"},
    {.name = "$pFontEscape", .type = T, .text = &TForm1::pFontEscape, .initial = "", .section = "SETTING",
     .absent = ""},
    {.name = "$pStringFontMin", .type = T, .text = &TForm1::pStringFontMin, .initial = "",
     .section = "SETTING", .absent = ""},
    {.name = "$pStringFontGot", .type = T, .text = &TForm1::pStringFontGot, .initial = "",
     .section = "SETTING", .absent = ""},
    {.name = "$pStringFontMin2", .type = T, .text = &TForm1::pStringFontMin2, .initial = "",
     .section = "SETTING", .absent = ""},
    {.name = "$pStringFontGot2", .type = T, .text = &TForm1::pStringFontGot2, .initial = "",
     .section = "SETTING", .absent = ""},
    {.name = "$pFontMinGrp", .type = T, .text = &TForm1::pFontMinGrp, .initial = "", .section = "SETTING",
     .absent = ""},
    {.name = "$pFontGotGrp", .type = T, .text = &TForm1::pFontGotGrp, .initial = "", .section = "SETTING",
     .absent = ""},
    {.name = "$pAutoFontWidth", .type = I, .integer = &TForm1::pAutoFontWidth, .initial = "0",
     .section = "SETTING", .absent = "0", .write_order = 27, .write_as = Current},
    {.name = "$perr", .type = I, .integer = &TForm1::perr, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 4, .write_as = Current},
    {.name = "$pPCheck", .type = I, .integer = &TForm1::pPCheck, .initial = "0", .section = "SETTING",
     .absent = "1", .write_order = 5, .write_as = Current},
    {.name = "$pcPaper", .type = I, .integer = &TForm1::pcPaper, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 6, .write_as = Current},
    {.name = "$pmap", .type = I, .integer = &TForm1::pmap, .initial = "1", .section = "SETTING",
     .absent = "1", .write_order = 7, .write_as = Current},
    {.name = "$pdat", .type = I, .integer = &TForm1::pdat, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 8, .write_as = Current},
    {.name = "$plog", .type = I, .integer = &TForm1::plog, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 9, .write_as = Current},
    {.name = "$plogTimeLimit", .type = T, .text = &TForm1::plogTimeLimit, .initial = "0",
     .after = after_plog_limit, .section = "SETTING", .absent = "0"},
    {.name = "$dolog", .type = I, .integer = &TForm1::dolog, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 17, .write_as = Current},
    {.name = "$dologTimeLimit", .type = T, .text = &TForm1::dologTimeLimit, .initial = "0",
     .after = after_dolog_limit, .section = "SETTING", .absent = "0"},
    {.name = "$alog", .type = I, .integer = &TForm1::alog, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 10, .write_as = Current},
    {.name = "$pdatbkup", .type = I, .integer = &TForm1::pdatbkup, .initial = "0", .section = "SETTING",
     .absent = "0"},
    {.name = "$pdatbkupdir", .type = N, .text = &TForm1::pdatbkupdir, .initial = "\\qel\\pdatbackup",
     .section = "SETTING", .absent = "qel\\pdatbackup", .absent_from_base = true},
    {.name = "$pwidth", .type = I, .integer = &TForm1::pwidth, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 11, .write_as = Current},
    {.name = "$pwait", .type = I, .integer = &TForm1::pwait, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 12, .write_as = Current},
    {.name = "$pbar", .type = I, .integer = &TForm1::pbar, .initial = "1", .section = "SETTING",
     .absent = "1", .write_order = 13, .write_as = Current},
    {.name = "$jpeg", .type = I, .integer = &TForm1::jpeg, .initial = "0", .section = "SETTING",
     .absent = "0", .write_order = 14, .write_as = Current},
    {.name = "$jpath", .type = N, .text = &TForm1::jpath, .initial = "", .section = "SETTING", .absent = "",
     .write_order = 15, .write_as = Empty},
    {.name = "$jdpi", .type = I, .integer = &TForm1::jdpi, .initial = "350", .section = "SETTING",
     .absent = "350", .write_order = 16, .write_as = Current},
    {.name = "$pSleepSelect", .type = I, .integer = &TForm1::pSleepSelect, .initial = "0",
     .section = "SETTING", .absent = "0"},
    {.name = "$pSleepTime", .type = I, .integer = &TForm1::pSleepTime, .initial = "0",
     .after = after_sleep_time, .section = "SETTING", .absent = "0"},
    {.name = "$pdf_fn_string", .type = T, .text = &TForm1::pdf_fn_string, .initial = "", .section = "PDF",
     .write_order = 19, .write_as = Current},
    {.name = "$pdf_fn_check", .type = I, .integer = &TForm1::pdf_fn_check, .initial = "0", .section = "PDF",
     .absent = "0", .write_order = 20, .write_as = Current},
    {.name = "$pdf_fn_length", .type = I, .integer = &TForm1::pdf_fn_length, .initial = "0", .section = "PDF",
     .absent = "0", .write_order = 21, .write_as = Current},
    {.name = "$pdfbk", .type = I, .integer = &TForm1::pdfbk, .initial = "1", .section = "PDF", .absent = "1",
     .write_order = 22, .write_as = Current},
    {.name = "$pdfspecial", .type = I, .integer = &TForm1::pdfspecial, .initial = "0", .section = "PDF",
     .absent = "0", .write_order = 23, .write_as = Current},
    {.name = "$OutLinerPath", .type = N, .text = &TForm1::OutLinerPath,
     .initial = "c:\\Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", .section = "PDF", .absent = "Program Files\\Antenna\\Outliner\\OutlinerCmd.exe", .absent_from_base = true, .write_order = 24, .write_as = Current},
    {.name = "$BookMarkPdfPath", .type = N, .text = &TForm1::BookMarkPdfPath, .initial = "c:\\vpdf",
     .section = "PDF", .absent = "vpdf", .absent_from_base = true, .write_order = 25, .write_as = Current},
    // The PDF device's name: read by the engine, only emptied by a new file's writer.
    {.name = "$path", .type = T, .initial = "", .section = "PDF", .absent = "", .readable = false,
     .write_order = 18, .write_as = Empty},
    {.name = "$pfline", .type = I, .integer = &TForm1::pfline, .initial = "0", .section = "SPECIAL",
     .absent = "0", .write_order = 26, .write_as = Current},
    {.name = "$IsImage", .type = I, .integer = &TForm1::IsImage, .initial = "0", .section = "SPECIAL",
     .absent = "0"},
    {.name = "$ImageTransparent", .type = I, .integer = &TForm1::ImageTransparent, .initial = "0",
     .section = "SPECIAL", .absent = "0"},
    {.name = "$BASEFOLDER", .type = N, .text = &TForm1::BASEFOLDER, .initial = "", .after = after_base_folder,
     .section = "IMAGE", .absent = ""},
    {.name = "$pdat2", .type = I, .integer = &TForm1::pdat2, .initial = "0", .section = "QK2", .absent = "0",
     .write_order = 28, .write_as = Current},
    {.name = "$pdat2_time", .type = I, .integer = &TForm1::pdat2_time, .initial = "1800", .section = "QK2",
     .absent = "1800", .write_order = 29, .write_as = Current},
    {.name = "$pdat2_ext", .type = T, .text = &TForm1::pdat2_ext, .initial = "\"*.pdat\",\"*.txt\"",
     .after = after_pdat2_ext, .section = "QK2", .absent = "\"*.pdat\",\"*.txt\"", .write_order = 30,
     .write_as = Current},
    {.name = "$pdat2_Folder", .type = N, .text = &TForm1::pdat2_Folder, .initial = "\\qel\\bunsho",
     .section = "QK2", .absent = "\\qel\\bunsho", .write_order = 31, .write_as = Current},
};

}  // namespace

std::span<const SettingKey> SettingsKeys() { return kKeys; }

std::string SettingText(const TForm1& f, const SettingKey& k) {
    switch (k.type) {
    case st::Type::integer: return k.integer ? std::to_string(f.*k.integer) : std::string();
    case st::Type::decimal: return k.decimal ? decimal_text(f.*k.decimal) : std::string();
    case st::Type::text:
    case st::Type::name: return k.text ? f.*k.text : std::string();
    case st::Type::custom: break;
    }
    return {};
}

void ApplyInitialSettings(TForm1& f) {
    st::apply_initial(SettingsKeys(), f);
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
    // The file's reading rule: the profile reader's value of the section's key as it stands
    // (numbers by its integer rule; a decimal that is no number reads as 0).
    for (const SettingKey& k : kKeys) {
        if (!k.readable) continue;
        if (k.integer) {
            f.*k.integer = doc.get_int(k.section, k.name, common::atol32(k.absent));
        } else if (k.decimal) {
            // Text that is no number reads as 0, as a missing key does.
            f.*k.decimal = parse_decimal(doc.get_string(k.section, k.name, k.absent)).value_or(0.0);
        } else if (k.text) {
            const std::string absent = !k.absent ? f.*k.text
                                                 : (k.absent_from_base ? f.baseDrive : std::string()) + sj(k.absent);
            f.*k.text = doc.get_string(k.section, k.name, absent);
        }
        if (k.after && !k.after(f)) {
            f.ShowBox(common::fmt_sj("infが読めませんでした(%s)", f.settingsPath.c_str()));
            return 0;
        }
    }
    return 1;
}

void PutDefaultInfKeys(const TForm1& f, pf::Document& doc) {
    std::vector<const SettingKey*> order;
    for (const SettingKey& k : kKeys)
        if (k.write_order > 0) order.push_back(&k);
    std::sort(order.begin(), order.end(),
              [](const SettingKey* a, const SettingKey* b) { return a->write_order < b->write_order; });
    for (const SettingKey* k : order) {
        if (k->write_as == st::Write::zero)
            doc.set_string(k->section, k->name, "0");
        else if (k->write_as == st::Write::empty)
            doc.set_string(k->section, k->name, "");
        else
            doc.set_string(k->section, k->name, SettingText(f, *k));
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
