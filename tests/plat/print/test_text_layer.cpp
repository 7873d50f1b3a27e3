// The hidden text layer of printed PDFs: texts drawn on document pages through plat::gdi come
// out of pdftotext (poppler-utils) in order and at their places, while the page images stay
// exactly the rasters that were drawn. Runs against the private CUPS server of ./run test
// (queue QEL_PDF, 300 dpi, 5 mm margins) and on PDF file devices.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "plat/base/text/text.h"
#include "plat/gdi/gdi_qt.h"
#include "support/gdi_fixture.h"  // a QGuiApplication for the text calls
#include "plat/print/pdf_writer.h"
#include "plat/print/print.h"
#include "support/test_support.h"

namespace pr = plat::print;
namespace gdi = plat::gdi;
namespace fs = std::filesystem;
using plat::text::sj;

namespace {

struct Output {
    int code = -1;
    std::string out, err;
};
Output run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Output o;
    if (!p.waitForFinished(60000)) return o;
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = p.readAllStandardOutput().toStdString();
    o.err = p.readAllStandardError().toStdString();
    return o;
}
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string pdftotext(const fs::path& pdf, bool layout, int page = 0) {
    QStringList args;
    if (layout) args << "-layout";
    if (page) args << "-f" << QString::number(page) << "-l" << QString::number(page);
    args << "-enc" << "UTF-8" << q(pdf) << "-";
    Output o = run("pdftotext", args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "") << "pdftotext complains";
    return o.out;
}

// Words of a page with their boxes in points (pdftotext -bbox).
struct Word {
    std::string text;
    double x0, y0, x1, y1;
};
std::vector<Word> words(const fs::path& pdf, int page) {
    Output o = run("pdftotext", {"-bbox", "-enc", "UTF-8", "-f", QString::number(page), "-l",
                                 QString::number(page), q(pdf), "-"});
    EXPECT_EQ(o.code, 0) << o.err;
    std::vector<Word> out;
    QRegularExpression re(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    auto it = re.globalMatch(QString::fromStdString(o.out));
    while (it.hasNext()) {
        auto m = it.next();
        out.push_back({m.captured(5).toStdString(), m.captured(1).toDouble(),
                       m.captured(2).toDouble(), m.captured(3).toDouble(),
                       m.captured(4).toDouble()});
    }
    return out;
}
const Word* find_word(const std::vector<Word>& ws, const std::string& text) {
    for (const Word& w : ws)
        if (w.text == text) return &w;
    return nullptr;
}

// Each of wanted appears in text, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const std::string& w : wanted) {
        size_t found = text.find(w, at);
        EXPECT_NE(found, std::string::npos) << "'" << w << "' (in order) missing from:\n" << text;
        if (found != std::string::npos) at = found + w.size();
    }
}

// The first image of page n, as it is stored in the PDF (pdfimages, lossless).
QImage stored_image(const fs::path& pdf, int page, const fs::path& dir) {
    fs::path stem = dir / ("img" + std::to_string(page));
    Output o = run("pdfimages", {"-png", "-f", QString::number(page), "-l", QString::number(page),
                                 q(pdf), q(stem)});
    EXPECT_EQ(o.code, 0) << o.err;
    return QImage(q(fs::path(stem.string() + "-000.png")))
        .convertToFormat(QImage::Format_RGB32);
}
// Page n rendered at dpi (pdftoppm).
QImage rendered(const fs::path& pdf, int page, int dpi, const fs::path& dir) {
    fs::path stem = dir / ("render" + std::to_string(page));
    Output o = run("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page), "-l",
                                QString::number(page), "-png", "-singlefile", q(pdf), q(stem)});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "") << "pdftoppm complains";
    return QImage(q(fs::path(stem.string() + ".png"))).convertToFormat(QImage::Format_RGB32);
}
int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return n;
}
// The same page image in a PDF of our writer without any text, to compare renderings with.
fs::path plain_pdf(const QImage& image, double paper_w_pt, double paper_h_pt, int dpi,
                   const fs::path& dir) {
    fs::path out = dir / "plain.pdf";
    pr::detail::PdfWriter w;
    EXPECT_TRUE(w.open(out.string(), "plain", true));
    const QImage page = image.convertToFormat(QImage::Format_RGB32);
    const pr::detail::PageRaster raster{page.constBits(), page.width(), page.height(), size_t(page.bytesPerLine())};
    EXPECT_TRUE(w.add_page(raster, paper_w_pt, paper_h_pt, 0, 0, dpi, dpi));
    EXPECT_TRUE(w.finish());
    return out;
}

gdi::HFONT font(int height, int width, const char* face = "ＭＳ ゴシック") {
    return gdi::create_font(height, width, 0, 0, gdi::FW_NORMAL, 0, 0, 0, gdi::SHIFTJIS_CHARSET, 0,
                            0, 0, gdi::FIXED_PITCH, sj(face));
}

// The page of the tests, drawn the same on any DC (the printer page and a plain image that
// is the expected raster): ASCII and Japanese texts of several sizes, a text drawn one
// character at a time as the print engine does, a user-defined character, a line.
struct PageFonts {
    gdi::HFONT big = font(80, 40), mid = font(48, 24), small = font(24, 0, "ＭＳ 明朝");
    ~PageFonts() {
        gdi::delete_object(big);
        gdi::delete_object(mid);
        gdi::delete_object(small);
    }
};
void draw_page(gdi::HDC dc, const PageFonts& f, int dy) {
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::HFONT old = gdi::select_object(dc, f.big);
    ASSERT_TRUE(gdi::text_out(dc, 100, 100 + dy, sj("請求書")));
    gdi::select_object(dc, f.mid);
    ASSERT_TRUE(gdi::text_out(dc, 100, 300 + dy, "Invoice No. 2024-0315"));
    gdi::select_object(dc, f.small);
    ASSERT_TRUE(gdi::text_out(dc, 100, 420 + dy, sj("お支払期限 令和6年4月30日")));
    // One character at a time, each cell 24 pixels on from the last.
    gdi::select_object(dc, f.mid);
    const std::string company = sj("株式会社テスト商事");
    for (size_t i = 0; i < company.size(); i += 2)
        ASSERT_TRUE(gdi::text_out(dc, 100 + int(i) * 24, 520 + dy, company.substr(i, 2)));
    // Opaque text with a colour and spacing given per byte; right-aligned amount.
    gdi::set_bk_mode(dc, gdi::OPAQUE);
    gdi::set_text_color(dc, gdi::RGB(200, 0, 0));
    const std::string amount = sj("合計 12,345円");
    std::vector<int> dx(amount.size(), 26);
    ASSERT_TRUE(gdi::ext_text_out(dc, 100, 620 + dy, 0, nullptr, amount, dx.data()));
    gdi::set_text_color(dc, 0);
    gdi::set_text_align(dc, gdi::TA_RIGHT | gdi::TA_TOP);
    ASSERT_TRUE(gdi::text_out(dc, 1200, 720 + dy, "TOTAL 98765"));
    gdi::set_text_align(dc, gdi::TA_LEFT | gdi::TA_TOP);
    // A user-defined character between two kanji.
    ASSERT_TRUE(gdi::text_out(dc, 100, 820 + dy, sj("外") + "\xF0\x40" + sj("字")));
    gdi::move_to_ex(dc, 100, 900 + dy, nullptr);
    gdi::line_to(dc, 1100, 900 + dy);
    gdi::select_object(dc, old);
}
// What pdftotext finds of that page, in reading order.
const std::vector<std::string> kPageTexts = {
    "請求書", "Invoice No. 2024-0315", "お支払期限 令和6年4月30日", "株式会社テスト商事",
    "合計",   "12,345円",             "TOTAL 98765",              "外\xEE\x80\x80字"};

// The raster the page should hold: the same drawing on a plain image of the page's size.
QImage expected_raster(gdi::HDC printer_dc, const PageFonts& f, int dy = 0) {
    QImage img(gdi::get_device_caps(printer_dc, gdi::HORZRES),
               gdi::get_device_caps(printer_dc, gdi::VERTRES), QImage::Format_RGB32);
    img.fill(0xFFFFFFFFu);
    gdi::HDC dc = gdi::create_image_dc(&img);
    draw_page(dc, f, dy);
    gdi::delete_dc(dc);
    return img;
}

class TextLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A user-defined character with a pattern: a filled box.
        std::vector<uint8_t> bits(16 * 2, 0xFF);
        ASSERT_TRUE(gdi::set_external_char_pattern(0xE000, 16, bits));
    }
    void TearDown() override { gdi::clear_external_char_patterns(); }
    qel_test::TempDir dir_;
};

class QueueTextLayerTest : public TextLayerTest {
protected:
    void SetUp() override {
        if (!std::getenv("CUPS_SERVER") || !std::getenv("QEL_CUPS_DIR"))
            GTEST_SKIP() << "CUPS_SERVER / QEL_CUPS_DIR not set: these tests need the private "
                            "CUPS server that ./run test starts (tools/cups/qel-cups start DIR)";
        TextLayerTest::SetUp();
    }
    qel_test::TempDir home_;
    qel_test::ScopedEnv home_env_{"HOME", home_.path().string()};
    qel_test::ScopedEnv lpdest_{"LPDEST", std::nullopt};
    qel_test::ScopedEnv printer_{"PRINTER", std::nullopt};

    // Prints the pages drawn by draw (one call per page) to QEL_PDF and gives the file the
    // queue wrote.
    fs::path print(const pr::DEVMODE& dm, int pages, const std::function<void(gdi::HDC, int)>& draw) {
        gdi::HDC dc = pr::create_printer_dc("QEL_PDF", &dm);
        EXPECT_NE(dc, nullptr);
        if (!dc) return {};
        std::string title = "pp-text-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        int job = pr::start_doc(dc, {title, ""});
        EXPECT_GT(job, 0) << pr::last_error_text();
        for (int p = 0; p < pages; ++p) {
            EXPECT_EQ(pr::start_page(dc), 1);
            draw(dc, p);
            EXPECT_EQ(pr::end_page(dc), 1);
        }
        EXPECT_EQ(pr::end_doc(dc), job);
        EXPECT_TRUE(pr::delete_dc(dc));
        qel_test::within(qel_test::kReadyMs, [&] {
            auto j = pr::get_job(job);
            return j && j->state >= 7;
        });
        fs::path pdf = fs::path(std::getenv("QEL_CUPS_DIR")) / "out" / "QEL_PDF" / (title + ".pdf");
        EXPECT_TRUE(fs::exists(pdf)) << pdf;
        return pdf;
    }
};

}  // namespace

TEST_F(TextLayerTest, DirectPdfFileHasTheTextsAtTheirPlacesOverAnUnchangedImage) {
    PageFonts f;
    gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_PORTRAIT, 144);
    ASSERT_NE(dc, nullptr);
    fs::path out = dir_.path() / "text.pdf";
    ASSERT_EQ(pr::start_doc(dc, {"text", out.string()}), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    draw_page(dc, f, 0);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::end_doc(dc), 1);
    const QImage want = expected_raster(dc, f);
    ASSERT_TRUE(pr::delete_dc(dc));

    Output info = run("pdfinfo", {q(out)});
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.err, "") << "pdfinfo complains";
    expect_in_order(pdftotext(out, true), kPageTexts);
    expect_in_order(pdftotext(out, false), kPageTexts);

    // Places: the cell's left edge and top at 144 dpi, in points (x / 2); the box of a word is
    // its cells' width and about the cell's height.
    auto ws = words(out, 1);
    struct Want {
        const char* word;
        double left, top, right, height;
    } wants[] = {
        {"請求書", 50, 50, 50 + 3 * 80 / 2.0, 40},
        {"Invoice", 50, 150, 50 + 7 * 12, 24},
        {"株式会社テスト商事", 50, 260, 50 + 9 * 24, 24},
        {"TOTAL", 600 - 11 * 12, 360, 600 - 6 * 12, 24},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.word);
        const Word* got = find_word(ws, w.word);
        ASSERT_NE(got, nullptr);
        EXPECT_NEAR(got->x0, w.left, 1.0);
        EXPECT_NEAR(got->x1, w.right, 1.5);
        EXPECT_NEAR(got->y0, w.top, w.height * 0.15);
        EXPECT_NEAR(got->y1 - got->y0, w.height, w.height * 0.2);
    }

    // The page image is the raster that was drawn, pixel for pixel, and the invisible text
    // paints nothing over it.
    QImage stored = stored_image(out, 1, dir_.path());
    EXPECT_EQ(differing(stored, want), 0);
    const fs::path plain = plain_pdf(want, 2100 * 72 / 254.0, 2970 * 72 / 254.0, 144, dir_.path());
    EXPECT_EQ(differing(rendered(out, 1, 144, dir_.path()), rendered(plain, 1, 144, dir_.path())), 0);
}

TEST_F(QueueTextLayerTest, PdfQueueKeepsTheTextLayerOnEveryPage) {
    PageFonts f;
    pr::DEVMODE dm = *pr::default_devmode("QEL_PDF");
    dm.dmFields = pr::DM_PAPERSIZE;
    dm.dmPaperSize = pr::DMPAPER_A4;
    QImage want[2];
    fs::path pdf = print(dm, 2, [&](gdi::HDC dc, int page) {
        if (page == 0) draw_page(dc, f, 0);
        if (page == 1) draw_page(dc, f, 1500);  // the same lower down
        want[page] = expected_raster(dc, f, page ? 1500 : 0);
    });
    ASSERT_FALSE(pdf.empty());
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        expect_in_order(pdftotext(pdf, true, page), kPageTexts);
        // 300 dpi with a 5 mm (14.17 pt) margin: x = 14.17 + px * 0.24.
        auto ws = words(pdf, page);
        const Word* w = find_word(ws, "Invoice");
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->x0, 14.17 + 100 * 0.24, 1.0);
        EXPECT_NEAR(w->y0, 14.17 + (300 + (page - 1) * 1500) * 0.24, 48 * 0.24 * 0.15);
        EXPECT_EQ(differing(stored_image(pdf, page, dir_.path()), want[page - 1]), 0);
    }
}

TEST_F(QueueTextLayerTest, LandscapeJobTurnsTheTextWithThePage) {
    PageFonts f;
    pr::DEVMODE dm = *pr::default_devmode("QEL_PDF");
    dm.dmFields = pr::DM_PAPERSIZE | pr::DM_ORIENTATION;
    dm.dmPaperSize = pr::DMPAPER_A4;
    dm.dmOrientation = pr::DMORIENT_LANDSCAPE;
    QImage want;
    fs::path pdf = print(dm, 1, [&](gdi::HDC dc, int) {
        draw_page(dc, f, 0);
        want = expected_raster(dc, f);
    });
    ASSERT_FALSE(pdf.empty());
    // The landscape page lies turned on the portrait sheet (the filter sets /Rotate); laid
    // out, its texts read as before. (Without -layout pdftotext gives the lines of turned
    // text bottom to top, but every text is there.)
    expect_in_order(pdftotext(pdf, true), kPageTexts);
    const std::string raw = pdftotext(pdf, false);
    for (const std::string& t : kPageTexts) EXPECT_NE(raw.find(t), std::string::npos) << t;
    // The page's top-left lies at the sheet's bottom-left: "Invoice" runs up the sheet from
    // x = 14.17 + 300 * 0.24 (its top edge), y = 842 - 14.17 - 100 * 0.24 (its left edge).
    auto ws = words(pdf, 1);
    const Word* w = find_word(ws, "Invoice");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->y1, 841.89 - 14.17 - 100 * 0.24, 1.0);
    EXPECT_NEAR(w->y1 - w->y0, 7 * 24 * 0.24, 1.5);
    EXPECT_NEAR(w->x0, 14.17 + 300 * 0.24, 48 * 0.24 * 0.2);
    EXPECT_EQ(differing(stored_image(pdf, 1, dir_.path()), want), 0);
}

TEST_F(TextLayerTest, LandscapeFileAndAPageWithoutTextHasNoTextLayer) {
    PageFonts f;
    gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_LANDSCAPE, 72);
    ASSERT_NE(dc, nullptr);
    fs::path out = dir_.path() / "mixed.pdf";
    ASSERT_EQ(pr::start_doc(dc, {"mixed", out.string()}), 1);
    // Page 1: lines only. Page 2: texts. Page 3: text drawn on a memory bitmap and copied to
    // the page, which is a picture, not text.
    ASSERT_EQ(pr::start_page(dc), 1);
    gdi::move_to_ex(dc, 10, 10, nullptr);
    gdi::line_to(dc, 500, 300);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    gdi::HFONT fnt = font(24, 12), old = gdi::select_object(dc, fnt);
    ASSERT_TRUE(gdi::text_out(dc, 600, 20, "Landscape right"));
    gdi::HFONT mincho = font(24, 12, "ＭＳ 明朝");
    gdi::select_object(dc, mincho);
    ASSERT_TRUE(gdi::text_out(dc, 20, 20, "Landscape left"));
    gdi::select_object(dc, fnt);
    gdi::delete_object(mincho);
    ASSERT_EQ(pr::end_page(dc), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    gdi::HDC mem = gdi::create_compatible_dc(dc);
    gdi::HBITMAP bmp = gdi::create_compatible_bitmap(nullptr, 300, 40);
    gdi::HBITMAP old_bmp = gdi::select_object(mem, bmp);
    gdi::HFONT old_mem_font = gdi::select_object(mem, fnt);
    gdi::pat_blt(mem, 0, 0, 300, 40, gdi::WHITENESS);
    ASSERT_TRUE(gdi::text_out(mem, 0, 0, "Bitmap only"));
    ASSERT_TRUE(gdi::bit_blt(dc, 50, 50, 300, 40, mem, 0, 0, gdi::SRCCOPY));
    gdi::select_object(mem, old_mem_font);
    gdi::select_object(mem, old_bmp);
    gdi::delete_object(bmp);
    gdi::delete_dc(mem);
    ASSERT_EQ(pr::end_page(dc), 1);
    gdi::select_object(dc, old);
    gdi::delete_object(fnt);
    ASSERT_EQ(pr::end_doc(dc), 1);
    ASSERT_TRUE(pr::delete_dc(dc));

    EXPECT_EQ(run("pdfinfo", {q(out)}).code, 0);
    auto blank = [](const std::string& s) { return s.find_first_not_of(" \n\f") == std::string::npos; };
    EXPECT_TRUE(blank(pdftotext(out, false, 1)));
    EXPECT_TRUE(blank(pdftotext(out, false, 3)));
    expect_in_order(pdftotext(out, true, 2), {"Landscape left", "Landscape right"});
    // Fonts only where there is text.
    for (int page = 1; page <= 3; ++page) {
        Output fonts = run("pdffonts", {"-f", QString::number(page), "-l", QString::number(page), q(out)});
        EXPECT_EQ(fonts.code, 0);
        EXPECT_EQ(fonts.out.find("Identity-H") != std::string::npos, page == 2) << fonts.out;
        // One font per face the texts were drawn in, named after it.
        EXPECT_EQ(fonts.out.find("IPAGothic") != std::string::npos, page == 2) << fonts.out;
        EXPECT_EQ(fonts.out.find("IPAMincho") != std::string::npos, page == 2) << fonts.out;
    }
    // The right-hand text lies on the right of the landscape page (842 pt wide).
    auto ws = words(out, 2);
    const Word* w = find_word(ws, "right");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->x0, 600 + 10 * 12, 1.0);
}

TEST_F(TextLayerTest, CharactersOutsideCp932AndManyDistinctCharactersKeepTheFileSound) {
    gdi::HDC dc = pr::create_pdf_dc(pr::DMPAPER_A4, pr::DMORIENT_PORTRAIT, 100);
    ASSERT_NE(dc, nullptr);
    fs::path out = dir_.path() / "odd.pdf";
    ASSERT_EQ(pr::start_doc(dc, {"odd", out.string()}), 1);
    ASSERT_EQ(pr::start_page(dc), 1);
    gdi::HFONT fnt = font(20, 0), old = gdi::select_object(dc, fnt);
    // A character beyond the BMP, a lone surrogate, non-characters, a control character, a
    // PDF delimiter and a backslash; then CP932 bytes that map to nothing.
    ASSERT_TRUE(gdi::text_out_w(dc, 10, 10, u"Start\U0001F600\xD800\xFFFF\uFFFE\x01()\\End"));
    ASSERT_TRUE(gdi::text_out(dc, 10, 40, std::string("Bytes\x85\x40\xA0\xFD") + "Tail"));
    // More than a block of the ToUnicode map: 400 different kanji on 20 lines.
    std::u16string all;
    for (int line = 0; line < 20; ++line) {
        std::u16string s;
        for (int k = 0; k < 20; ++k) s += char16_t(0x4E00 + line * 20 + k);
        ASSERT_TRUE(gdi::text_out_w(dc, 10, 80 + line * 24, s));
        all += s + u"\n";
    }
    ASSERT_EQ(pr::end_page(dc), 1);
    gdi::select_object(dc, old);
    gdi::delete_object(fnt);
    ASSERT_EQ(pr::end_doc(dc), 1);
    ASSERT_TRUE(pr::delete_dc(dc));

    Output info = run("pdfinfo", {q(out)});
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.err, "");
    const std::string text = pdftotext(out, false);
    // The emoji comes through; what has no Unicode meaning becomes U+FFFD; the control
    // character draws nothing and is not there.
    expect_in_order(text, {"Start\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "()\\End",
                           "Bytes", "Tail"});
    // The kanji, in order, line by line.
    std::string kanji = plat::text::utf16_to_utf8(all);
    size_t at = 0;
    for (size_t line = 0; line < 20; ++line) {
        size_t end = kanji.find('\n', at);
        std::string one = kanji.substr(at, end - at);
        EXPECT_NE(text.find(one), std::string::npos) << "line " << line;
        at = end + 1;
    }
    const QImage stored = stored_image(out, 1, dir_.path());
    const fs::path plain = plain_pdf(stored, 2100 * 72 / 254.0, 2970 * 72 / 254.0, 100, dir_.path());
    EXPECT_EQ(differing(rendered(out, 1, 100, dir_.path()), rendered(plain, 1, 100, dir_.path())), 0);
}
