// String records: the host's texts, each character placed on its own at a fixed advance
// (the pitch) in a face chosen from the font class, the character kind and the
// substitution lists of the settings.
#include <cmath>

#include "plat/base/text/text.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"
#include "print/engine/font.h"

namespace quill {

namespace gdi = plat::gdi;
using plat::text::sj;
using detail::fmt_sj;

namespace {

enum class FaceState { Ocr, Gothic, Mincho, Fixed };

// A group number of the settings: an empty text counts as 0; false for a text that is not
// a number.
bool group_number(const std::string& text, int* out) {
    *out = 0;
    if (text.empty()) return true;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        if (v < 10000000000LL) v = v * 10 + (text[i] - '0');
    }
    *out = v == 0 ? 0 : (neg ? -1 : 1);  // only "0 or not" matters
    return true;
}

// Positions further off than this cannot touch any page (bitmaps hold at most 32768
// pixels a side); characters there are not drawn.
constexpr double kFarOff = 16777216.0;

bool has_user_defined(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t n = plat::text::char_length_at(t, i);
        if (n == 0) break;
        const unsigned char lead = static_cast<unsigned char>(t[i]);
        if (n == 2 && lead >= 0xF0 && lead <= 0xF9) return true;
        i += n;
    }
    return false;
}

}  // namespace

void TQuillmarkII::gprint_string(std::size_t index) {
    if (index >= PdatFile::max_records) return;
    const StringRecord r = data.String(index);
    // 1. Text mode.
    const bool dbl = r.double_byte();

    // 2. Font description; the first string record of the process names the OCR font file.
    gdi::LOGFONT desc;
    SetFontMetrics(*this, index, &desc, set.auto_font_width);
    if (FontState::log_once == 0) {
        WriteCriticalLog(fmt_sj("【検索フォント名】= [%s]\n", log.ocr_font_path.c_str()), 0);
        FontState::log_once = 1;
    }

    // 3. Face and state by the font class.
    FaceState state;
    std::string face;
    if (r.font_class == 2 && r.kind == 1) {
        face = GetOcrFontName(*this, log.ocr_font_path);
        if (FontState::log_once == 1) {
            WriteCriticalLog(fmt_sj("  ■<<出力指定フォント:%s>>\n", face.c_str()), 0);
            FontState::log_once = 2;
        }
        state = FaceState::Ocr;
    } else if (r.font_class == 2 || r.font_class == 3 || r.font_class == 7) {
        face = font.pFontGot;
        state = FaceState::Gothic;
    } else {
        face = font.pFontMin;
        state = FaceState::Mincho;
    }
    const bool gothic = state == FaceState::Gothic;
    const std::string def_face = gothic ? font.pFontGot : font.pFontMin;

    // 4. Alphanumeric group: the whole text in item 0 of the single-character list.
    if (state != FaceState::Ocr && r.kind == 1) {
        int min_grp = 0, got_grp = 0;
        if (group_number(font.pFontMinGrp, &min_grp) && group_number(font.pFontGotGrp, &got_grp)) {
            const bool got_class = r.font_class == 2 || r.font_class == 3 || r.font_class == 4;
            const int grp = got_class ? got_grp : min_grp;
            if (grp != 0) {
                const auto& items = ListItems(font, got_class ? 1 : 0);
                const std::string& fallback = got_class ? font.pFontGot : font.pFontMin;
                face = !items.empty() && !items[0].empty() ? items[0] : fallback;
                state = FaceState::Fixed;
            }
        }
    }

    // 5. The font into the page.
    gdi::HDC dc = out.drawTarget;
    gdi::select_object(dc, TextFont(font, desc, face));

    // 6. Colour; the text background is not painted.
    uint32_t colour = Colour(r.colour);
    if (set.pdfSpecial == 1 && colour == 0xFFFFFF) colour = 0;
    gdi::set_text_color(dc, colour);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::set_text_align(dc, gdi::TA_LEFT | gdi::TA_TOP | gdi::TA_NOUPDATECP);

    // 7. The text (at most 9,999 bytes, ending inside the table).
    const std::string text = data.StringText(r);
    const std::size_t n = text.size();
    if (dbl && has_user_defined(text)) LoadExternalChars(font);

    // 8. Whole-text substitution.
    const std::string& escape = font.pFontEscape;
    if (state == FaceState::Gothic || state == FaceState::Mincho) {
        face = FindFont(text, ListItems(font, gothic ? 3 : 2), def_face, r.kind, escape);
        gdi::select_object(dc, TextFont(font, desc, face));
        if (face != def_face) state = FaceState::Fixed;
    }

    // 9. Positions in device pixels.
    const double X = (r.x + ofs.offsetX) * out.scaleX;
    const double Y = (r.y + ofs.offsetY) * out.scaleY;
    const double P = r.pitch * out.scaleX;
    const int list_single = gothic ? 1 : 0, list_double = gothic ? 3 : 2;

    // 10, 11. One character at a time.
    const std::size_t step = dbl ? 2 : 1;
    // The analysis log names the whole text once, before its first character's lines.
    bool text_logged = false;
    for (std::size_t i = 0; i < n; i += step) {
        const std::string ch = text.substr(i, step);
        if (state == FaceState::Gothic || state == FaceState::Mincho) {
            face = FindFont(ch, ListItems(font, dbl ? list_double : list_single), def_face, r.kind, escape);
            gdi::select_object(dc, TextFont(font, desc, face));
        }
        const double cx = std::trunc(static_cast<double>(i) * P + X), cy = std::trunc(Y);
        if (std::fabs(cx) < kFarOff && std::fabs(cy) < kFarOff)
            gdi::text_out(dc, static_cast<int>(cx), static_cast<int>(cy), ch);

        // 12. Analysis lines.
        if (log.analysis != 1) continue;
        const int by_str = AnalysisLogFilter(log.filters[3], 5);
        if (by_str == -99) {
            WriteAnalysisLog(sj("解析ログ処理中にgprint_string:strで例外が発生し正しいログは出力されませんでした。"));
            continue;
        }
        if (by_str != 0) continue;
        const int by_font = AnalysisLogFilter(log.filters[4], 2);
        if (by_font == -99) {
            WriteAnalysisLog(sj("解析ログ処理中にgprint_string:fontで例外が発生し正しいログは出力されませんでした。"));
            continue;
        }
        if (by_font != 0) continue;
        const unsigned b0 = static_cast<unsigned char>(ch[0]);
        if (!text_logged) {
            WriteAnalysisLog(fmt_sj(dbl ? "【全角文字列】：【%s】" : "【半角文字列】：【%s】", text.c_str()));
            text_logged = true;
        }
        if (dbl) {
            const unsigned b1 = ch.size() > 1 ? static_cast<unsigned char>(ch[1]) : 0;
            WriteAnalysisLog(fmt_sj("【全角文字】：上の文字列の中の[%s]", ch.c_str()));
            WriteAnalysisLog(fmt_sj("データNO：[%d]", static_cast<int>(index)));
            WriteAnalysisLog(fmt_sj("文字データアドレス：[0x%x]", r.text));
            WriteAnalysisLog(fmt_sj("コード：[0x%x][0x%x], 色(0x%x), font名(%s)", b0, b1, colour, face.c_str()));
        } else {
            WriteAnalysisLog(fmt_sj("【半角文字】：上の文字列の中の[%c]", ch[0]));
            WriteAnalysisLog(fmt_sj("データNO：[%d]", static_cast<int>(index)));
            WriteAnalysisLog(fmt_sj("文字データアドレス：[0x%x]", r.text));
            WriteAnalysisLog(fmt_sj("コード:[0x%x], 色(0x%x), font名(%s)", b0, colour, face.c_str()));
        }
        WriteAnalysisLog(fmt_sj("座標（計算前）：x0(%.0f), y0(%.0f), ピッチ(%.0f)", r.x + ofs.offsetX,
                                r.y + ofs.offsetY, static_cast<double>(r.pitch)));
        WriteAnalysisLog(fmt_sj("座標（計算後）：x0(%.0f), y0(%.0f), ピッチ(%.0f)", X, Y, P));
        WriteAnalysisLog(fmt_sj("文字種(%d) 1:半角英数字,2:半角カナ,3:全角,4:外字(86,87区),5:13区", r.kind));
        WriteAnalysisLog(fmt_sj("文字高：(%ld), 文字幅(%ld), XDPI：(%.2f), YDPI：(%.2f)",
                                static_cast<long>(desc.lfHeight), static_cast<long>(desc.lfWidth),
                                out.scaleX, out.scaleY));
        WriteAnalysisLog(fmt_sj("フォント：[%s]", face.c_str()));
        WriteAnalysisLog("");
    }
}

}  // namespace quill
