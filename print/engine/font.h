// Fonts of the string records: the font description of a record, the OCR face, the face
// lookup in the substitution lists, and the external-character patterns.
//
// The host names no font: a record gives a font class (Mincho, Gothic or OCR), a character
// kind, a cell size and a pitch. Faces come from the settings (FontState) and are CP932
// names as the settings spell them ("標準明朝", "ＭＳ ゴシック", "VELMORAC OCR-B"); the
// drawing layer maps them onto the installed faces (plat::gdi::resolve_face).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plat/gdi/gdi.h"
#include "print/engine/engine.h"

namespace quill {

// The description of a string record's font, face left empty: cell height
// trunc(byte 9 x Y scale), width trunc(byte 8 x X scale), or 0 (the face's natural width)
// when auto_font_width is not 0; weight 0, no italic, underline or strike-out,
// DEFAULT_CHARSET, default precisions and quality, FF_ROMAN with default pitch.
void SetFontMetrics(const TQuillmarkII& eng, std::size_t index, plat::gdi::LOGFONT* lf,
                    int auto_font_width);

// The OCR face of the job (also kept in eng.font.ocr_face): the face of pfont.txt
// ([OCR] FONT) when the printer offers it; else, when the OCR font file exists, the first
// of "VELMORAC OCR-B" and "ベルモラＯＣＲ－Ｂ" the printer offers; else "ＭＳ ゴシック".
// The choice is written to the print log.
std::string GetOcrFontName(TQuillmarkII& eng, const std::string& ocr_font_file);

// The face for a text (a whole text or one character, CP932) from a substitution list
// (item 0 a face, items 1.. texts): item 0 (or def_face when it is empty) when the text,
// after the blank removal of the escape flags (1 leading, 2 trailing, 4 all blanks),
// equals one of the items 1.. exactly; def_face otherwise. An escape text that is not a
// number gives def_face; a text left empty, or an empty def_face, gives "標準明朝". kind
// is not used in the decision.
std::string FindFont(std::string_view text, const TCsvComma2& list, std::string_view def_face,
                     int kind, std::string_view escape);
// The same with the list already in CP932 (item 0 first).
std::string FindFont(std::string_view text, const std::vector<std::string>& list_cp932,
                     std::string_view def_face, int kind, std::string_view escape);

// True when this system draws the face (CP932) with a font of its own: an installed family,
// or a name of the drawing layer's face table whose font is installed. A face that would
// only be replaced by the Mincho or Gothic stand-in gives false.
bool InstalledFace(std::string_view face);

// Registers the patterns of one external-character pattern file (records "%05X:%04d:%04d:"
// of JIS code, byte count and size followed by the pattern bytes, "FFFF:" at the end) with
// the drawing layer. JIS rows 0x76 and 0x77 become the Shift-JIS user-defined codes
// 0xF79F.. and 0xF840.., row 0x2D the codes 0xF9A1... Reading stops at the end mark or at
// the first malformed record. Returns the number of patterns taken (0 for a missing file).
int LoadExternalCharFile(std::string_view win_path);

// A font of the job made from the description and the face (at most 31 bytes, cut on a
// character boundary); the job keeps it, so a later record with the same description and
// face takes the same handle. nullptr when the font cannot be made.
plat::gdi::HFONT TextFont(FontState& font, const plat::gdi::LOGFONT& desc, std::string_view face);
// The CP932 items of one of the four lists: 0 listMin, 1 listGot, 2 listMin2, 3 listGot2.
const std::vector<std::string>& ListItems(FontState& font, int which);
// Reads gaiji.pat and gaiji2.pat of the pattern folder once per job.
void LoadExternalChars(FontState& font);

}  // namespace quill
