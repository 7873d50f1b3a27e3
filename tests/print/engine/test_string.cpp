// String records drawn onto a memory bitmap page: cell boxes, pitch and automatic width,
// faces by font class and substitution lists (compared with the drawing layer drawing the
// same characters in the expected face), the OCR face and its fall-backs, colours,
// external characters from pattern files, analysis and print-log lines, bounds.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "print/engine/engine.h"
#include "print/engine/engine_fixture.h"
#include "print/engine/font.h"
#include "support/odd_files.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

using namespace quill;

namespace {

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
using plat::text::sj;

constexpr int kW = 800, kH = 300;

// A white 32-bit page in a memory DC.
struct Page : engine_test::MemoryPage {
    Page() : MemoryPage(kW, kH) {}
};

bool ink(QRgb p) { return (p & 0xFFFFFF) != 0xFFFFFF; }

int ink_in(const QImage& img, int l, int t, int r, int b) {
    int n = 0;
    for (int y = std::max(t, 0); y < std::min(b, img.height()); ++y)
        for (int x = std::max(l, 0); x < std::min(r, img.width()); ++x) n += ink(img.pixel(x, y));
    return n;
}
int ink_total(const QImage& img) { return ink_in(img, 0, 0, img.width(), img.height()); }
// Leftmost and rightmost inked column (-1, -1 when none) within rows t..b-1.
std::pair<int, int> ink_columns(const QImage& img, int l, int r) {
    int lo = -1, hi = -1;
    for (int x = std::max(l, 0); x < std::min(r, img.width()); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (ink(img.pixel(x, y))) {
                if (lo < 0) lo = x;
                hi = x;
                break;
            }
    return {lo, hi};
}

// One character the reference page draws through the drawing layer directly.
struct RefGlyph {
    std::string text;  // CP932
    int x, y;
    std::string face;  // CP932
    int height, width;
    gdi::COLORREF colour = 0;
};

QImage reference(const std::vector<RefGlyph>& glyphs) {
    Page p;
    gdi::set_bk_mode(p.dc, gdi::TRANSPARENT);
    for (const RefGlyph& g : glyphs) {
        gdi::HFONT f = gdi::create_font(g.height, g.width, 0, 0, 0, 0, 0, 0, gdi::DEFAULT_CHARSET, 0, 0, 0,
                                        gdi::FF_ROMAN, g.face);
        gdi::HFONT was = gdi::select_object(p.dc, f);
        gdi::set_text_color(p.dc, g.colour);
        gdi::text_out(p.dc, g.x, g.y, g.text);
        gdi::select_object(p.dc, was);
        gdi::delete_object(f);
    }
    return p.image();
}

// The characters of a text at (x, y) with a pitch, one per byte (single-byte) or pair.
std::vector<RefGlyph> row(std::string_view text, bool dbl, int x, int y, int pitch,
                          const std::string& face, int h, int w, gdi::COLORREF colour = 0) {
    std::vector<RefGlyph> out;
    const std::size_t step = dbl ? 2 : 1;
    for (std::size_t i = 0; i < text.size(); i += step)
        out.push_back({std::string(text.substr(i, step)), x + int(i) * pitch, y, face, h, w, colour});
    return out;
}

using engine_test::utf16;
std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

class StringRecords : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        eng->font.pFontMin = sj("標準明朝");
        eng->font.pFontGot = sj("標準ゴシック");
        eng->SetFontSpecFileName("C:\\qel\\pfont.txt");
        eng->SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
        eng->out.drawTarget = page.dc;
        eng->out.scaleX = eng->out.scaleY = 1.0;
        FontState::log_once = 0;
    }
    void TearDown() override {
        eng.reset();
        gdi::clear_external_char_patterns();
    }
    // Loads the file and draws its string records in pass-3 order.
    void draw(const std::string& bytes) {
        eng->data.Load(bytes);
        eng->font.PrepareLists();
        for (std::size_t i = 0; i < eng->data.visit_count(); ++i)
            if (eng->data.opcode(i) == CMD_STRING) eng->gprint_string(i);
    }
    // Draws one record.
    void draw_one(uint8_t cls, uint8_t kind, uint8_t w, uint8_t h, int16_t pitch, std::string_view text,
                  uint16_t x = 100, uint16_t y = 50, uint8_t colour = 0) {
        PdatBuilder b;
        uint32_t t = b.text(text);
        b.string(colour, x, y, cls, kind, w, h, pitch, t).end();
        draw(b.bytes());
    }
    void open_print_log(const std::string& name = "plog.txt") {
        eng->log.print_log = 1;
        eng->log.print_log_path = "C:\\qel\\" + name;
        eng->log.print_stream = std::fopen((tree.drive('C') / "qel" / name).c_str(), "wb");
        ASSERT_NE(eng->log.print_stream, nullptr);
    }
    std::string print_log(const std::string& name = "plog.txt") {
        if (eng->log.print_stream) std::fflush(eng->log.print_stream);
        return qel_test::read_file(tree.drive('C') / "qel" / name).value_or("");
    }
    void open_analysis_log() { engine_test::open_analysis(*eng, tree.drive('C') / "qel" / "alog.txt"); }
    std::string analysis_log() { return engine_test::analysis_text(*eng, tree.drive('C') / "qel" / "alog.txt"); }
    void put_ocr_font_file() { tree.write("C/Windows/FONTS/ZOR_OCRB.TTF", "font"); }

    Page page;
};

const std::string kMin = sj("標準明朝"), kGot = sj("標準ゴシック"), kMsGot = sj("ＭＳ ゴシック");
// 7-bit JIS texts of the double-byte records and their Shift-JIS forms.
const std::string kJisKabu = "\x33\x74\x3C\x30\x32\x71\x3C\x52";  // 株式会社
const std::string kSjKabu = sj("株式会社");
const std::string kJisAiu = "\x24\x22\x24\x24\x24\x26";  // あいう
const std::string kSjAiu = sj("あいう");

// ---- font description ------------------------------------------------------------------------

TEST_F(StringRecords, FontDescriptionFromTheRecordAndScale) {
    struct Case {
        double scale;
        uint8_t w, h;
        int auto_width;
        int height, width;
    } cases[] = {
        {3.75, 10, 20, 0, 75, 37},  // trunc(20 x 3.75), trunc(10 x 3.75)
        {3.75, 10, 20, 1, 75, 0},   // automatic width: the face's natural width
        {1.0, 0, 0, 0, 0, 0},
        {2.6517857, 255, 255, 0, 676, 676},
    };
    for (const Case& c : cases) {
        PdatBuilder b;
        b.string(0, 0, 0, 1, 1, c.w, c.h, 10, b.text("A")).end();
        eng->data.Load(b.bytes());
        eng->out.scaleX = eng->out.scaleY = c.scale;
        gdi::LOGFONT lf;
        lf.lfFaceName = "left over";
        SetFontMetrics(*eng, 0, &lf, c.auto_width);
        EXPECT_EQ(lf.lfHeight, c.height) << c.scale;
        EXPECT_EQ(lf.lfWidth, c.width) << c.scale;
        EXPECT_EQ(lf.lfWeight, 0);
        EXPECT_EQ(lf.lfCharSet, gdi::DEFAULT_CHARSET);
        EXPECT_EQ(lf.lfPitchAndFamily, 0x10);
        EXPECT_EQ(lf.lfItalic + lf.lfUnderline + lf.lfStrikeOut, 0);
        EXPECT_TRUE(lf.lfFaceName.empty());
    }
}

// ---- faces ------------------------------------------------------------------------------------

TEST_F(StringRecords, FaceByFontClassAndCharacterKind) {
    // The two faces draw these texts differently, so a wrong choice shows.
    ASSERT_NE(reference(row("AB8", false, 100, 50, 30, kMin, 40, 20)),
              reference(row("AB8", false, 100, 50, 30, kGot, 40, 20)));
    ASSERT_NE(reference(row(kSjAiu, true, 100, 50, 20, kMin, 40, 20)),
              reference(row(kSjAiu, true, 100, 50, 20, kGot, 40, 20)));
    struct Case {
        uint8_t cls, kind;
        const std::string& face;
    } cases[] = {
        {1, 1, kMin}, {0, 1, kMin}, {4, 1, kMin}, {9, 3, kMin}, {3, 1, kGot},
        {2, 3, kGot}, {7, 3, kGot}, {3, 2, kGot},
        {2, 1, kMsGot},  // OCR without the OCR font file
    };
    for (const Case& c : cases) {
        Page p;
        eng = std::make_unique<TQuillmarkII>();
        eng->font.pFontMin = kMin, eng->font.pFontGot = kGot;
        eng->out.drawTarget = p.dc;
        eng->out.scaleX = eng->out.scaleY = 1.0;
        eng->SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
        const bool dbl = c.kind >= 3;
        draw_one(c.cls, c.kind, 20, 40, dbl ? 20 : 30, dbl ? kJisAiu : "AB8");
        EXPECT_EQ(p.image(), reference(row(dbl ? kSjAiu : "AB8", dbl, 100, 50, dbl ? 20 : 30, c.face, 40, 20)))
            << "class " << int(c.cls) << " kind " << int(c.kind);
    }
}

TEST_F(StringRecords, OcrFaceFromFontFileAndPrinterList) {
    ASSERT_TRUE(InstalledFace("VELMORAC OCR-B")) << "the OCR-B font (fonts-ocr-b) is not installed";
    EXPECT_FALSE(InstalledFace("No Such Face 123"));
    EXPECT_TRUE(InstalledFace(kGot));
    const auto ocr = reference(row("0123", false, 100, 50, 30, "OCR B", 40, 20));
    ASSERT_NE(ocr, reference(row("0123", false, 100, 50, 30, kMsGot, 40, 20)));

    // With the OCR font file and no pfont.txt: the printer's OCR-B face.
    put_ocr_font_file();
    open_print_log();
    draw_one(2, 1, 20, 40, 30, "0123");
    EXPECT_EQ(eng->font.ocr_face, "VELMORAC OCR-B");
    EXPECT_EQ(page.image(), ocr);
    const std::string log = print_log();
    EXPECT_EQ(count_of(log, utf16("【適用するOCRフォント名】:VELMORAC OCR-B\n")), 1u);
    EXPECT_EQ(count_of(log, utf16("  ■<<出力指定フォント:VELMORAC OCR-B>>\n")), 1u);

    // The face is kept for the job: a changed pfont.txt does not count any more.
    tree.write("C/qel/pfont.txt", "[OCR]\r\nFONT=IPAMincho\r\n");
    EXPECT_EQ(GetOcrFontName(*eng, "C:\\Windows\\FONTS\\ZOR_OCRB.TTF"), "VELMORAC OCR-B");
}

TEST_F(StringRecords, OcrFaceFallBacks) {
    struct Case {
        const char* pfont;          // pfont.txt content, nullptr: none
        bool font_file;             // the OCR font file exists
        std::vector<std::string> printer;  // faces the printer offers
        std::string face;
        bool not_found_lines;
    } cases[] = {
        // The printer offers the OCR face, but without the file it is not looked for.
        {nullptr, false, {"VELMORAC OCR-B", kMsGot}, kMsGot, false},
        {nullptr, true, {"VELMORAC OCR-B", kMsGot}, "VELMORAC OCR-B", false},
        {nullptr, true, {sj("ベルモラＯＣＲ－Ｂ")}, sj("ベルモラＯＣＲ－Ｂ"), false},
        {nullptr, true, {kMsGot}, kMsGot, false},
        // pfont.txt names a face the printer offers: it wins.
        {"[OCR]\r\nFONT=My OCR\r\n", false, {"My OCR"}, "My OCR", false},
        // A face the printer lacks: the two lines, then the OCR-B search.
        {"[OCR]\r\nFONT=My OCR\r\n", true, {"VELMORAC OCR-B"}, "VELMORAC OCR-B", true},
        {"[OCR]\r\nFONT=My OCR\r\n", false, {"VELMORAC OCR-B"}, kMsGot, true},
        // Another section, or an empty value: as without the file.
        {"[FONT]\r\nFONT=My OCR\r\n", true, {"VELMORAC OCR-B"}, "VELMORAC OCR-B", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        fs::remove(tree.drive('C') / "qel" / "pfont.txt");
        fs::remove_all(tree.drive('C') / "Windows");
        if (c.pfont) tree.write("C/qel/pfont.txt", c.pfont);
        if (c.font_file) put_ocr_font_file();
        eng = std::make_unique<TQuillmarkII>();
        eng->SetFontSpecFileName("C:\\qel\\pfont.txt");
        open_print_log();
        const std::vector<std::string> offered = c.printer;
        eng->font.printer_has_font = [offered](std::string_view f) {
            return std::find(offered.begin(), offered.end(), std::string(f)) != offered.end();
        };
        EXPECT_EQ(GetOcrFontName(*eng, "C:\\Windows\\FONTS\\ZOR_OCRB.TTF"), c.face);
        EXPECT_EQ(eng->font.ocr_face, c.face);
        const std::string log = print_log();
        EXPECT_EQ(count_of(log, utf16("指定した外部フォント(My OCR)は見つかりませんでした\n")), c.not_found_lines ? 1u : 0u);
        EXPECT_EQ(count_of(log, utf16("デフォルトフォントが適用されます。\n")), c.not_found_lines ? 1u : 0u);
        EXPECT_EQ(count_of(log, utf16("【適用するOCRフォント名】:") +
                                    plat::text::encode_utf16le(plat::text::cp932_to_utf16(c.face), false)),
                  1u);
    }
}

TEST_F(StringRecords, MissingFaceFallsBackToMincho) {
    // A settings face no installed font carries: the description asks for a Roman face,
    // so the text comes out in Mincho, not in some other fallback.
    eng->font.pFontMin = "No Such Face 123";
    draw_one(1, 1, 20, 40, 30, "AB8");
    EXPECT_EQ(page.image(), reference(row("AB8", false, 100, 50, 30, kMin, 40, 20)));
}

TEST_F(StringRecords, FindFontTable) {
    struct Case {
        std::string text, list, def, escape, face;
    } cases[] = {
        {"1 2", "G,12", "D", "4", "G"},           // all blanks removed
        {"1 2", "G,12", "D", "", "D"},            // no escape flags: no match
        {" 12", "G,12", "D", "1", "G"},           // leading blanks
        {" 12", "G,12", "D", "2", "D"},           // only trailing ones removed
        {"12 \t", "G,12", "D", "2", "G"},
        {sj("\xe3\x80\x80" "12"), "G,12", "D", "1", "G"},  // ideographic space
        {"  ", "G,12", "D", "4", kMin},           // empty after removal
        {"12", "G,12", "", "", kMin},             // empty default face
        {"12", "G,12", "D", "x", "D"},            // escape text not a number
        {"12", ",12", "D", "", "D"},              // empty item 0: the default face
        {"12", "G", "D", "", "D"},                // no texts in the list
        {"b", "G,a,b,c", "D", "", "G"},
        {"B", "G,a,b,c", "D", "", "D"},           // case-sensitive
        {"ab", "G,a,b", "D", "", "D"},            // whole text only
        {kSjKabu, kGot + "," + kSjKabu, kMin, "", kGot},
    };
    for (const Case& c : cases) {
        TCsvComma2 list;
        list.Split(plat::text::cp932_to_utf16(c.list), 0);
        EXPECT_EQ(FindFont(c.text, list, c.def, 1, c.escape), c.face) << c.text << " in " << c.list;
    }
}

// ---- substitution on the page ---------------------------------------------------------------

TEST_F(StringRecords, PerCharacterSubstitution) {
    eng->font.pStringFontMin = kGot + ",0,1";
    draw_one(1, 1, 20, 40, 30, "0123");
    auto want = row("01", false, 100, 50, 30, kGot, 40, 20);
    for (auto& g : row("23", false, 160, 50, 30, kMin, 40, 20)) want.push_back(g);
    EXPECT_EQ(page.image(), reference(want));
    EXPECT_NE(page.image(), reference(row("0123", false, 100, 50, 30, kMin, 40, 20)));
}

TEST_F(StringRecords, WholeTextSubstitutionFixesTheFace) {
    // The whole text matches: drawn in Gothic with no per-character lookup (which would
    // find no character in the list and go back to Mincho).
    eng->font.pStringFontMin2 = kGot + "," + kSjKabu;
    draw_one(1, 3, 20, 40, 20, kJisKabu);
    EXPECT_EQ(page.image(), reference(row(kSjKabu, true, 100, 50, 20, kGot, 40, 20)));

    // A double-byte character of the list in another text: only that one changes.
    Page p;
    eng->out.drawTarget = p.dc;
    eng->font.pStringFontMin2 = kGot + "," + sj("い");
    draw_one(1, 3, 20, 40, 20, kJisAiu);
    auto want = row(sj("あ"), true, 100, 50, 20, kMin, 40, 20);
    want.push_back({sj("い"), 140, 50, kGot, 40, 20});
    want.push_back({sj("う"), 180, 50, kMin, 40, 20});
    EXPECT_EQ(p.image(), reference(want));
}

TEST_F(StringRecords, AlphanumericGroupNumbers) {
    struct Case {
        uint8_t cls;
        std::string min_grp, got_grp, list_min, list_got;
        std::vector<std::string> faces;  // per character of "0123"
    } cases[] = {
        // Mincho class with the Mincho group: item 0 of the single-byte Mincho list for the
        // whole text, no per-character lookup.
        {1, "1", "", kGot + ",2", "", {kGot, kGot, kGot, kGot}},
        {1, "0", "", kGot + ",2", "", {kMin, kMin, kGot, kMin}},
        {1, "", "", kGot + ",2", "", {kMin, kMin, kGot, kMin}},
        // Not a number: the group step is skipped.
        {1, "x", "", kGot + ",2", "", {kMin, kMin, kGot, kMin}},
        // Gothic classes use the Gothic group and list.
        {3, "", "2", "", kMin + ",9", {kMin, kMin, kMin, kMin}},
        {3, "1", "", "", kMin + ",1", {kGot, kMin, kGot, kGot}},
        // An empty item 0: the class's own face.
        {1, "1", "", ",2", "", {kMin, kMin, kMin, kMin}},
        // Class 4 draws in Mincho but follows the Gothic group.
        {4, "", "1", "", kGot + ",3", {kGot, kGot, kGot, kGot}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        Page p;
        eng = std::make_unique<TQuillmarkII>();
        eng->out.drawTarget = p.dc;
        eng->out.scaleX = eng->out.scaleY = 1.0;
        eng->font.pFontMin = kMin, eng->font.pFontGot = kGot;
        eng->font.pFontMinGrp = c.min_grp, eng->font.pFontGotGrp = c.got_grp;
        eng->font.pStringFontMin = c.list_min, eng->font.pStringFontGot = c.list_got;
        draw_one(c.cls, 1, 20, 40, 30, "0123");
        std::vector<RefGlyph> want;
        for (int i = 0; i < 4; ++i) want.push_back({std::string(1, char('0' + i)), 100 + 30 * i, 50, c.faces[i], 40, 20});
        EXPECT_EQ(p.image(), reference(want));
    }
}

// ---- geometry ---------------------------------------------------------------------------------

TEST_F(StringRecords, CharactersSitInTheirCellsAtThePitch) {
    struct Case {
        double scale;
        uint8_t kind;
        std::string text;  // as in the file
        int16_t pitch;
        uint8_t w, h;
        uint16_t x, y;
        std::vector<int> lefts;  // device x of each character cell
        int cell_w, cell_h, top;
    } cases[] = {
        {1.0, 1, "HHH", 16, 10, 20, 100, 50, {100, 116, 132}, 10, 20, 50},
        {1.0, 1, "HHH", -16, 10, 20, 300, 50, {300, 284, 268}, 10, 20, 50},  // right to left
        // Three double-byte characters, pitch 10 at 600 dpi: X, X + 75, X + 150.
        {3.75, 3, kJisAiu, 10, 8, 16, 40, 20, {150, 225, 300}, 60, 60, 75},
        {3.75, 3, kJisAiu, -10, 8, 16, 160, 20, {600, 525, 450}, 60, 60, 75},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        Page p;
        eng->out.drawTarget = p.dc;
        eng->out.scaleX = eng->out.scaleY = c.scale;
        draw_one(1, c.kind, c.w, c.h, c.pitch, c.text, c.x, c.y);
        const QImage img = p.image();
        int inside = 0;
        for (int l : c.lefts) {
            const int in = ink_in(img, l, c.top, l + c.cell_w, c.top + c.cell_h);
            EXPECT_GT(in, 0) << "cell at " << l;
            inside += in;
        }
        EXPECT_EQ(inside, ink_total(img)) << "ink outside the cells";
    }
}

TEST_F(StringRecords, OffsetsMoveTheText) {
    eng->ofs.offsetX = 12.5, eng->ofs.offsetY = -4;
    eng->out.scaleX = eng->out.scaleY = 2.0;
    draw_one(1, 1, 10, 20, 16, "HH", 40, 30);
    // X = (40 + 12.5) x 2 = 105, Y = (30 - 4) x 2 = 52, P = 32; cells 20 x 40.
    const QImage img = page.image();
    const int inside = ink_in(img, 105, 52, 125, 92) + ink_in(img, 137, 52, 157, 92);
    EXPECT_GT(ink_in(img, 105, 52, 125, 92), 0);
    EXPECT_GT(ink_in(img, 137, 52, 157, 92), 0);
    EXPECT_EQ(inside, ink_total(img));
}

TEST_F(StringRecords, AutomaticWidthUsesTheNaturalWidth) {
    // Fixed cells of 4 pixels squeeze each glyph into its cell.
    draw_one(1, 1, 4, 40, 40, "WM");
    auto [lo, hi] = ink_columns(page.image(), 100, 140);
    EXPECT_GE(lo, 100);
    EXPECT_LT(hi, 104);

    // Automatic width: the face's natural width for the height, still at the pitch.
    Page p;
    eng->out.drawTarget = p.dc;
    eng->set.auto_font_width = 1;
    draw_one(1, 1, 4, 40, 40, "WM");
    const QImage img = p.image();
    auto [lo2, hi2] = ink_columns(img, 100, 140);
    EXPECT_GT(hi2 - lo2, 12);
    EXPECT_EQ(img, reference(row("WM", false, 100, 50, 40, kMin, 40, 0)));
}

// ---- colours ----------------------------------------------------------------------------------

TEST_F(StringRecords, ColourFromThePaletteAndPdfSpecial) {
    struct Case {
        uint32_t palette;  // 0x00BBGGRR of entry 1
        uint8_t index;
        int pdf_special;
        QRgb drawn;        // 0xAARRGGBB of the ink, 0 for none
    } cases[] = {
        {0x0000FF, 1, 0, 0xFFFF0000},   // red
        {0xFFFFFF, 1, 1, 0xFF000000},   // white text drawn black in PDF output
        {0xFEFEFE, 1, 1, 0xFFFEFEFE},   // an almost-white keeps its colour
        {0x00FF00, 200, 0, 0xFF000000}, // an index outside the palette is black
        {0xFFFFFF, 1, 0, 0},            // white on white
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        Page p;
        eng->out.drawTarget = p.dc;
        eng->colorTable[1] = c.palette;
        eng->set.pdfSpecial = c.pdf_special;
        draw_one(1, 1, 20, 40, 30, "HW", 100, 50, c.index);
        const QImage img = p.image();
        int seen = 0, other = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QRgb px = img.pixel(x, y);
                if (!ink(px)) continue;
                ++seen;
                other += px != c.drawn;
            }
        if (c.drawn == 0) {
            EXPECT_EQ(seen, 0);
        } else {
            EXPECT_GT(seen, 50);
            EXPECT_EQ(other, 0);
        }
    }
}

// ---- external characters ------------------------------------------------------------------------

std::string pattern_record(int jis, int size, const std::vector<uint8_t>& bits) {
    char head[17];
    std::snprintf(head, sizeof head, "%05X:%04d:%04d:", jis, int(bits.size()), size);
    return std::string(head, 16) + std::string(bits.begin(), bits.end());
}

TEST_F(StringRecords, ExternalCharactersFromThePatternFiles) {
    // Row 86 character 1 (JIS 0x7621, Shift-JIS 0xF79F): the left half of a 24-dot cell.
    std::vector<uint8_t> left(24 * 3, 0);
    for (int col = 0; col < 12; ++col)
        for (int b = 0; b < 3; ++b) left[col * 3 + b] = 0xFF;
    // Row 87 character 1 (0x7721, 0xF840): the top rows of a 64-dot cell, in gaiji2.pat.
    std::vector<uint8_t> top(64 * 8, 0);
    for (int col = 0; col < 64; ++col) top[col * 8] = 0xFF;  // dots 0..7 of each column
    tree.write("C/qel/gaiji.pat", pattern_record(0x7621, 24, left) + "FFFF:");
    tree.write("C/qel/gaiji2.pat", pattern_record(0x7721, 64, top) + "FFFF:");

    eng->colorTable[1] = 0x0000FF;
    // "v!w!v\"": 0xF79F, 0xF840 and 0xF7A0 (no pattern: an empty cell).
    draw_one(1, 4, 12, 24, 12, "v!w!v\"", 100, 50, 1);
    const QImage img = page.image();
    // Character cells of 24 x 24 at 100, 124 and 148.
    EXPECT_EQ(ink_in(img, 100, 50, 112, 74), 12 * 24);
    EXPECT_EQ(ink_in(img, 112, 50, 124, 74), 0);
    EXPECT_EQ(ink_in(img, 124, 50, 148, 53), 24 * 3);  // 8 of 64 dots scaled to 24: 3 rows
    EXPECT_EQ(ink_in(img, 124, 53, 148, 74), 0);
    EXPECT_EQ(ink_in(img, 148, 50, 172, 74), 0);
    EXPECT_EQ(ink_total(img), 12 * 24 + 24 * 3);
    EXPECT_EQ(img.pixel(100, 50), 0xFFFF0000u);
}

TEST_F(StringRecords, ExternalCharacterFileReader) {
    std::vector<uint8_t> bits(16 * 2, 0x01);
    struct Case {
        std::string file;
        int taken;
    } cases[] = {
        {pattern_record(0x7621, 16, bits) + pattern_record(0x777E, 16, bits) + "FFFF:", 2},
        {pattern_record(0x2D21, 16, bits) + "FFFF:" + pattern_record(0x7622, 16, bits), 1},
        {pattern_record(0x3021, 16, bits) + pattern_record(0x7621, 16, bits), 1},  // not external: skipped
        {pattern_record(0x7621, 16, bits).substr(0, 30), 0},                      // cut short
        {"07621:0031:0016:" + std::string(31, '\x01'), 0},                         // wrong count
        {"0762X:0032:0016:" + std::string(32, '\x01'), 0},
        {pattern_record(0x7621, 20, std::vector<uint8_t>(60, 1)), 0},             // no such size
    };
    for (const Case& c : cases) {
        tree.write("C/qel/g.pat", c.file);
        EXPECT_EQ(LoadExternalCharFile("C:\\qel\\g.pat"), c.taken);
    }
    EXPECT_EQ(LoadExternalCharFile("C:\\qel\\missing.pat"), 0);
}

// A pattern file that is no regular file (a FIFO, a device, a socket, a folder, a link to
// a FIFO or a device, a link loop) or is longer than the bound is left out at once: no
// pattern is taken from it, nothing waits on it and no device is read without end.
TEST_F(StringRecords, OddExternalCharacterFilesAreLeftOut) {
    std::vector<uint8_t> bits(16 * 2, 0x01);
    std::string many;
    while (many.size() <= plat::gdi::kExternalCharFileMax) many += pattern_record(0x7621, 16, bits);
    tree.write("C/qel/big.pat", many);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadExternalCharFile("C:\\qel\\big.pat"), 0) << "a file past the bound was read";
    for (qel_test::Odd o : qel_test::kOddKinds) {
        SCOPED_TRACE(qel_test::odd_name(o));
        const std::string name = "odd" + std::to_string(static_cast<int>(o)) + ".pat";
        ASSERT_TRUE(qel_test::lay_odd(tree.root() / "C" / "qel" / name, o));
        EXPECT_EQ(LoadExternalCharFile("C:\\qel\\" + name), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // One record short of the bound is read whole.
    tree.write("C/qel/fits.pat", many.substr(0, many.size() - 2 * 48) + "FFFF:");
    EXPECT_GT(LoadExternalCharFile("C:\\qel\\fits.pat"), 0);
}

// ---- bounds -----------------------------------------------------------------------------------

TEST_F(StringRecords, BoundedTextsAndPositions) {
    // A text offset far outside the table: nothing to draw.
    draw_one(1, 1, 20, 40, 30, "", 100, 50);
    PdatBuilder b;
    b.string(0, 100, 50, 1, 1, 20, 40, 30, 0xFFFFFFF0u).end();
    draw(b.bytes());
    EXPECT_EQ(ink_total(page.image()), 0);

    // A text that runs to the end of the record table without a NUL: it is cut (9,999
    // bytes at most) and drawn from its start.
    PdatBuilder c;
    c.string(0, 100, 50, 1, 1, 10, 20, 16, 0).end();
    std::string bytes = c.bytes();
    bytes.resize(PdatFile::table_bytes, 'H');
    draw(bytes);
    const QImage img = page.image();
    for (int k = 0; k < 43; ++k) EXPECT_GT(ink_in(img, 100 + 16 * k, 50, 110 + 16 * k, 70), 0) << k;

    // Huge pitch, cell and scale: only the first character lands on the page, nothing breaks.
    Page p;
    eng->out.drawTarget = p.dc;
    eng->out.scaleX = eng->out.scaleY = 7.5;
    draw_one(1, 1, 255, 255, 32767, std::string(9999, 'H'), 0, 0);
    draw_one(1, 1, 255, 255, -32768, std::string(9999, 'H'), 65535, 65535);
    EXPECT_GT(ink_total(p.image()), 0);
    // A double-byte text of odd length ends before its last byte.
    Page q;
    eng->out.drawTarget = q.dc;
    eng->out.scaleX = eng->out.scaleY = 1.0;
    draw_one(1, 3, 20, 40, 20, "\x24\x22\x24", 100, 50);
    EXPECT_EQ(q.image(), reference(row(sj("あ"), true, 100, 50, 20, kMin, 40, 20)));
}

// ---- logs -------------------------------------------------------------------------------------

TEST_F(StringRecords, AnalysisLinesPerCharacter) {
    open_analysis_log();
    eng->out.scaleX = eng->out.scaleY = 1.5;
    eng->ofs.offsetX = 2;
    eng->colorTable[3] = 0x0000FF;
    PdatBuilder b;
    const uint32_t t1 = b.text("A1");
    const uint32_t t2 = b.text(kJisAiu.substr(0, 2));
    b.string(3, 10, 20, 1, 1, 8, 16, 12, t1).string(0, 30, 40, 3, 3, 8, 16, 12, t2).end();
    draw(b.bytes());
    const std::string want = sj(
        "【検索フォント名】= [C:\\Windows\\FONTS\\ZOR_OCRB.TTF]\n\n"
        "【半角文字列】：【A1】\n"
        "【半角文字】：上の文字列の中の[A]\nデータNO：[0]\n文字データアドレス：[0x0]\n"
        "コード:[0x41], 色(0xff), font名(標準明朝)\n"
        "座標（計算前）：x0(12), y0(20), ピッチ(12)\n座標（計算後）：x0(18), y0(30), ピッチ(18)\n"
        "文字種(1) 1:半角英数字,2:半角カナ,3:全角,4:外字(86,87区),5:13区\n"
        "文字高：(24), 文字幅(12), XDPI：(1.50), YDPI：(1.50)\nフォント：[標準明朝]\n\n"
        "【半角文字】：上の文字列の中の[1]\nデータNO：[0]\n文字データアドレス：[0x0]\n"
        "コード:[0x31], 色(0xff), font名(標準明朝)\n"
        "座標（計算前）：x0(12), y0(20), ピッチ(12)\n座標（計算後）：x0(18), y0(30), ピッチ(18)\n"
        "文字種(1) 1:半角英数字,2:半角カナ,3:全角,4:外字(86,87区),5:13区\n"
        "文字高：(24), 文字幅(12), XDPI：(1.50), YDPI：(1.50)\nフォント：[標準明朝]\n\n"
        "【全角文字列】：【あ】\n"
        "【全角文字】：上の文字列の中の[あ]\nデータNO：[1]\n文字データアドレス：[0x3]\n"
        "コード：[0x82][0xa0], 色(0x0), font名(標準ゴシック)\n"
        "座標（計算前）：x0(32), y0(40), ピッチ(12)\n座標（計算後）：x0(48), y0(60), ピッチ(18)\n"
        "文字種(3) 1:半角英数字,2:半角カナ,3:全角,4:外字(86,87区),5:13区\n"
        "文字高：(24), 文字幅(12), XDPI：(1.50), YDPI：(1.50)\nフォント：[標準ゴシック]\n\n");
    EXPECT_EQ(analysis_log(), want);
}

TEST_F(StringRecords, AnalysisLogNamesEachLongTextOnce) {
    // Three texts of 9,999 bytes (the longest a record draws): each text stands in the log
    // once, and the log grows with the characters, not with their square.
    open_analysis_log();
    FontState::log_once = 2;
    PdatBuilder b;
    const std::string single(9999, 'Q');
    std::string dbl;
    while (dbl.size() + 2 <= 9999) dbl += "\x24\x22";  // あ
    const std::string dbl_sj = [&] {
        std::string s;
        while (s.size() + 2 <= 9999) s += sj("あ");
        return s;
    }();
    const uint32_t t1 = b.text(single), t2 = b.text(dbl), t3 = b.text(std::string(9999, 'R'));
    // Far below the page (y 60000 at 300 pixels a unit): the characters are logged, not drawn.
    b.string(0, 10, 60000, 1, 1, 8, 16, 1, t1).string(0, 10, 60000, 3, 3, 8, 16, 1, t2);
    b.string(0, 10, 60000, 1, 2, 8, 16, 1, t3).end();
    eng->out.scaleX = eng->out.scaleY = 300;
    draw(b.bytes());
    const std::string log = analysis_log();
    EXPECT_EQ(count_of(log, single), 1u);
    EXPECT_EQ(count_of(log, dbl_sj), 1u);
    EXPECT_EQ(count_of(log, std::string(9999, 'R')), 1u);
    EXPECT_EQ(count_of(log, sj("【半角文字】：上の文字列の中の[Q]\n")), 9999u);
    EXPECT_EQ(count_of(log, sj("【全角文字】：上の文字列の中の[あ]\n")), 4999u);
    EXPECT_EQ(count_of(log, sj("【半角文字】：上の文字列の中の[R]\n")), 9999u);
    // About 400 bytes a character; the text written again per character made 310 MB.
    EXPECT_LT(log.size(), 25000u * 500u);
}

TEST_F(StringRecords, AnalysisFilters) {
    struct Case {
        std::string str_filter, font_filter, line;
        std::size_t lines;  // lines per record of two characters
    } cases[] = {
        {"5", "", "", 0},   // the record kind is filtered out
        {"1,2", "2", "", 0},
        {"1", "3", sj("データNO：[0]"), 2},
        {"x", "", sj("解析ログ処理中にgprint_string:strで例外が発生し正しいログは出力されませんでした。"), 2},
        {"", "y", sj("解析ログ処理中にgprint_string:fontで例外が発生し正しいログは出力されませんでした。"), 2},
    };
    FontState::log_once = 2;  // the OCR font file line has been written
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        eng = std::make_unique<TQuillmarkII>();
        eng->out.drawTarget = page.dc;
        eng->out.scaleX = eng->out.scaleY = 1.0;
        eng->font.pFontMin = kMin, eng->font.pFontGot = kGot;
        open_analysis_log();
        eng->log.filters[3] = c.str_filter;
        eng->log.filters[4] = c.font_filter;
        draw_one(1, 1, 8, 16, 10, "AB");
        const std::string log = analysis_log();
        if (c.line.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(count_of(log, c.line + "\n"), c.lines);
        }
    }
}

TEST_F(StringRecords, OncePerProcessLogLines) {
    put_ocr_font_file();
    open_print_log();
    PdatBuilder b;
    const uint32_t t = b.text("12");
    b.string(0, 10, 10, 1, 1, 8, 16, 10, t).string(0, 10, 40, 2, 1, 8, 16, 10, t).string(0, 10, 70, 2, 1, 8, 16, 10, t).end();
    draw(b.bytes());
    // A second engine in the same process writes neither line again.
    auto second = std::make_unique<TQuillmarkII>();
    std::swap(eng, second);
    eng->out.drawTarget = page.dc;
    eng->out.scaleX = eng->out.scaleY = 1.0;
    eng->SetOcrFontFilePath("C:\\Windows\\FONTS\\ZOR_OCRB.TTF");
    open_print_log("plog2.txt");
    draw(b.bytes());
    const std::string log2 = print_log("plog2.txt");
    EXPECT_EQ(count_of(log2, utf16("【検索フォント名】")), 0u);
    EXPECT_EQ(count_of(log2, utf16("出力指定フォント")), 0u);
    EXPECT_EQ(count_of(log2, utf16("【適用するOCRフォント名】:VELMORAC OCR-B\n")), 1u);  // its own job's choice
    std::swap(eng, second);
    const std::string log = print_log();
    const std::string search = utf16("【検索フォント名】= [C:\\Windows\\FONTS\\ZOR_OCRB.TTF]\n");
    const std::string face = utf16("  ■<<出力指定フォント:VELMORAC OCR-B>>\n");
    EXPECT_EQ(count_of(log, search), 1u);
    EXPECT_EQ(count_of(log, face), 1u);
    EXPECT_LT(log.find(search), log.find(face));
    EXPECT_EQ(FontState::log_once, 2);
}

}  // namespace
