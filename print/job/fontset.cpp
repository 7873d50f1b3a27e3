// The font settings screen without its widgets: the faces of Mincho and Gothic text, the
// substitution lists, the compared text's blank flags and the automatic font width.
#include <charconv>
#include <utility>

#include "plat/base/profile/profile.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "print/engine/engine.h"
#include "print/job/setting_forms.h"
#include "print/job/setting_forms_internal.h"

namespace quill::job {

namespace pf = plat::profile;
namespace ui = plat::ui;
using plat::text::sj;

namespace {

// A whole decimal integer (blanks around it allowed); nullopt for anything else.
std::optional<int> whole_int(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    int v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// The bit-set keys: the check boxes of bits 1, 2 and 4; a value that is no integer is
// reported and leaves the boxes unchecked.
int read_bits(const std::string& text, const char* key, const BoxFn& box) {
    if (text.empty()) return 0;
    auto v = whole_int(text);
    if (!v) {
        box(sj(key) + sj("設定値に異常がありますので、設定値は無視しました[") + text + "]",
            ui::MB_OK | ui::MB_ICONINFORMATION);
        return 0;
    }
    return *v & 7;
}

// Each panel of substitution lists: face control, memo, key, the half-width check box bit
// (0: none) and the message of a list without a face.
struct Panel {
    int combo, memo;
    const char* key;
    int FontSettings::*group;
    const char* missing;
};
const Panel kPanels[] = {
    {2, 0, "$pStringFontMin", &FontSettings::minGrp, "明朝体指定半角特定文字フォントの指定がありません"},
    {3, 1, "$pStringFontGot", &FontSettings::gotGrp, "ゴシック体指定半角特定文字フォントの指定がありません"},
    {4, 2, "$pStringFontMin2", nullptr, "明朝体指定全角特定文字フォントの指定がありません"},
    {5, 3, "$pStringFontGot2", nullptr, "ゴシック体指定全角特定文字フォントの指定がありません"},
};

}  // namespace

FontSettings::FontSettings(TForm1& form, std::vector<std::string> faces, BoxFn box)
    : form_(form), box_(std::move(box)) {
    pf::Loaded inf = pf::load(pf::File(form_.GetInfPath()));
    const pf::Document& d = inf.document;  // empty unless read
    const std::string fontMin = d.get_string("SETTING", "$pFontMin", sj("標準明朝"));
    const std::string fontGot = d.get_string("SETTING", "$pFontGot", sj("標準ゴシック"));
    const std::string escapeText = d.get_string("SETTING", "$pFontEscape", "");
    const std::string lists[4] = {d.get_string("SETTING", "$pStringFontMin", ""),
                                  d.get_string("SETTING", "$pStringFontGot", ""),
                                  d.get_string("SETTING", "$pStringFontMin2", ""),
                                  d.get_string("SETTING", "$pStringFontGot2", "")};
    const std::string minGrpText = d.get_string("SETTING", "$pFontMinGrp", "");
    const std::string gotGrpText = d.get_string("SETTING", "$pFontGotGrp", "");
    const int autoWidthValue = d.get_int("SETTING", "$pAutoFontWidth", 0);

    faces_ = {sj("標準明朝"), sj("標準ゴシック")};
    faces_.insert(faces_.end(), std::make_move_iterator(faces.begin()), std::make_move_iterator(faces.end()));

    std::string listFaces[4];
    for (int i = 0; i < 4; ++i) listFaces[i] = SplitFontList(i, lists[i]);
    SelectFont(0, fontMin);
    SelectFont(1, fontGot);
    for (int i = 0; i < 4; ++i) SelectFont(2 + i, listFaces[i]);
    minGrp = read_bits(minGrpText, "$pFontMinGrp", box_);
    gotGrp = read_bits(gotGrpText, "$pFontGotGrp", box_);
    escape = read_bits(escapeText, "$pFontEscape", box_);
    autoWidth = autoWidthValue != 0;
}

std::string FontSettings::CountLine() const {
    return sj("選択できるフォント数：") + std::to_string(faces_.size()) + sj(" 個");
}

void FontSettings::SelectFont(int comboIndex, std::string_view face) {
    if (comboIndex < 0 || comboIndex >= 6) return;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i] == face) combo[static_cast<size_t>(comboIndex)] = static_cast<int>(i);
}

std::string FontSettings::SplitFontList(int memoIndex, std::string_view value) {
    // The print engine splits these lists with the strict rule ("" inside quotes is one
    // quote), so the screen reads them the same way.
    TCsvComma2 csv;
    csv.Split(plat::text::cp932_to_utf16(value), 0);
    auto& lines = memo[static_cast<size_t>(memoIndex)];
    lines.clear();
    const auto& cols = csv.columns();
    for (size_t i = 1; i < cols.size(); ++i) lines.push_back(plat::text::utf16_to_cp932(cols[i]));
    return cols.empty() ? std::string() : plat::text::utf16_to_cp932(cols[0]);
}

std::string FontSettings::ListValue(std::string_view face, const std::vector<std::string>& lines) {
    std::string out(face);
    out += ',';
    for (const std::string& line : lines) {
        out += '"';
        for (char c : line) {
            out += c;
            if (c == '"') out += '"';  // a quote is doubled, so the text stays one column
        }
        out += "\",";
    }
    return out;
}

std::string FontSettings::face_of(int comboIndex) const {
    const int c = combo[static_cast<size_t>(comboIndex)];
    return c >= 0 && c < static_cast<int>(faces_.size()) ? faces_[static_cast<size_t>(c)] : std::string();
}

bool FontSettings::Save() {
    focus_.clear();
    // Every panel is checked before anything is written.
    for (const Panel& p : kPanels) {
        if (!face_of(p.combo).empty()) continue;
        const bool grouped = p.group && (this->*p.group & 1);
        if (!memo[static_cast<size_t>(p.memo)].empty() || grouped) {
            box_(sj(p.missing), ui::MB_OK | ui::MB_ICONINFORMATION);
            focus_ = "ComboBox" + std::to_string(p.combo + 1);
            return false;
        }
    }
    detail::SettingsEdit inf(form_);
    inf.set("SETTING", "$pFontEscape", escape ? std::to_string(escape) : std::string());
    inf.set("SETTING", "$pAutoFontWidth", autoWidth ? "1" : "0");
    const std::string fontMin = face_of(0).empty() ? sj("標準明朝") : face_of(0);
    const std::string fontGot = face_of(1).empty() ? sj("標準ゴシック") : face_of(1);
    inf.set("SETTING", "$pFontMin", "\"" + fontMin + "\"");
    inf.set("SETTING", "$pFontGot", "\"" + fontGot + "\"");
    for (const Panel& p : kPanels) {
        const std::string face = face_of(p.combo);
        inf.set("SETTING", p.key, face.empty() ? std::string() : ListValue(face, memo[static_cast<size_t>(p.memo)]));
        if (p.group) inf.set("SETTING", p.combo == 2 ? "$pFontMinGrp" : "$pFontGotGrp", std::to_string(this->*p.group));
    }
    if (!inf.commit()) {
        box_(CouldNotWrite(form_.GetInfPath()), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    return true;
}

void FontSettings::ClearPanel(int panel) {
    if (panel < 0 || panel >= 4) return;
    const Panel& p = kPanels[panel];
    combo[static_cast<size_t>(p.combo)] = -1;
    if (p.group) this->*p.group &= ~1;
    memo[static_cast<size_t>(p.memo)].clear();
}

bool FontSettings::ResetAll() {
    if (box_(sj("全ての設定を初期化してもよろしいですか？"), ui::MB_OKCANCEL | ui::MB_ICONINFORMATION) != ui::IDOK)
        return false;
    combo = {0, 1, -1, -1, -1, -1};
    escape = 0;
    autoWidth = false;
    minGrp &= ~1;
    gotGrp &= ~1;
    for (auto& m : memo) m.clear();
    return true;
}

}  // namespace quill::job
