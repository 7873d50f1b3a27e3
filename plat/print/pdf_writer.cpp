// Raster-page PDF writer (see pdf_writer.h).
#include "plat/base/fs/fs.h"
#include "plat/print/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat::print::detail {
namespace {

// Formats a PDF number with at most four decimals and no trailing zeros, so 12.5 gives "12.5" and
// 3.0 gives "3". A tiny negative value such as -0.00001 prints as "-0.0000" and is trimmed down to
// "-", which is then returned as "0".
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s.empty() || s == "-" ? "0" : s;
}

// A PDF text string: UTF-16BE with a byte-order mark, as a hex string.
std::string pdf_text(const std::string& utf8) {
    // QString holds UTF-16, so a character beyond the BMP already arrives as two QChars and is
    // written as its surrogate pair, four hex digits each.
    QString q = QString::fromUtf8(utf8);
    std::string out = "<FEFF";
    char buf[8];
    for (QChar c : q) {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(c.unicode()));
        out += buf;
    }
    return out + ">";
}

// The whole of s, Flate-compressed (zlib format, as /FlateDecode reads it).
bool deflate_all(const std::string& s, std::string* out) {
    // compressBound gives the worst-case compressed size, so the single compress2 call at level 6
    // has room. The buffer is then cut to the length zlib reports.
    uLongf n = compressBound(uLong(s.size()));
    out->assign(size_t(n), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out->data()), &n,
                  reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 6) != Z_OK)
        return false;
    out->resize(size_t(n));
    return true;
}

// The UTF-16BE hex digits of a character (a surrogate pair beyond the BMP).
std::string utf16_hex(char32_t ch) {
    char buf[16];
    // U+1F600 minus 0x10000 is 0xF600. The high ten bits, 0x3D, give D83D and the low ten bits,
    // 0x200, give DE00, so the result is "D83DDE00".
    if (ch > 0xFFFF) {
        ch -= 0x10000;
        std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(0xD800 + (ch >> 10)),
                      unsigned(0xDC00 + (ch & 0x3FF)));
    } else {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(ch));
    }
    return buf;
}

// The name of the text font. It is never drawn (render mode 3), so no program goes with it.
constexpr const char* kTextFont = "/QelHiddenText";

// A family as a PDF font name, as a PostScript name spells it: blanks dropped, characters
// outside letters, digits, '-', '_', '+' and '.' written as #XX; no family gives the
// layer's own name.
std::string font_name(const std::string& family) {
    // "Times New Roman" gives "/TimesNewRoman" and "Noto (Sans)" gives "/Noto#28Sans#29". A family
    // that is empty or made only of blanks leaves just "/", and kTextFont is used instead.
    std::string out = "/";
    char buf[8];
    for (unsigned char c : family) {
        if (c == ' ') continue;
        if (std::isalnum(c) || c == '-' || c == '_' || c == '+' || c == '.') {
            out += char(c);
        } else {
            std::snprintf(buf, sizeof buf, "#%02X", c);
            out += buf;
        }
    }
    return out.size() > 1 ? out : std::string(kTextFont);
}

}  // namespace

// Closing without finish() leaves a file that has no cross-reference table or trailer.
PdfWriter::~PdfWriter() { close(); }

bool PdfWriter::open(const std::string& path, const std::string& title, bool create_private) {
    close();
    // With create_private the file is created with mode 0600, otherwise 0666 before the umask.
    // O_TRUNC empties an existing file.
    int fd = plat::fs::open_named_host(path, O_WRONLY | O_CREAT | O_TRUNC, create_private ? 0600 : 0666);
    if (fd < 0) return false;
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
        ::close(fd);
        return false;
    }
    // Every piece of per-document state is reset, so one writer can produce several documents in
    // turn.
    pos_ = 0;
    failed_ = false;
    error_ = 0;
    offsets_.clear();
    page_ids_.clear();
    title_ = title;
    font_ = 0;
    families_.clear();
    family_ids_.clear();
    codes_.clear();
    chars_.clear();
    // The second line holds bytes above 0x7F, which marks the file as binary.
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // Object ids are 1-based and given out in order, so these two calls always yield 1 and 2. The
    // trailer and the /Parent of each page rely on those numbers.
    new_object();  // 1: catalog, written at the end
    new_object();  // 2: page tree, written at the end
    return !failed_;
}

void PdfWriter::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

int PdfWriter::new_object() {
    offsets_.push_back(0);
    return int(offsets_.size());
}

void PdfWriter::begin_object(int id) {
    // The object's byte offset is recorded for the cross-reference table that finish() writes.
    offsets_[size_t(id) - 1] = pos_;
    write(std::to_string(id) + " 0 obj\n");
}

bool PdfWriter::write(const std::string& s) { return write(s.data(), s.size()); }

bool PdfWriter::write(const void* data, size_t n) {
    // Once a write fails, every later write is refused. pos_ still advances on that failed call,
    // so offsets after a failure are meaningless, and failed_ together with error_ carries the
    // outcome.
    if (failed_ || !f_) return false;
    if (n && std::fwrite(data, 1, n, f_) != n) {
        failed_ = true;
        error_ = errno;
    }
    pos_ += n;
    return !failed_;
}

// Gives each distinct character a two-byte Identity-H code in first-use order, starting at 1.
// chars_[code - 1] is the character, which write_fonts maps back to Unicode.
unsigned PdfWriter::code_of(char32_t ch) {
    // What has no Unicode meaning (a lone surrogate, a non-character, beyond U+10FFFF) is
    // given as the replacement character.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) || (ch & 0xFFFE) == 0xFFFE)
        ch = 0xFFFD;
    // Codes 1..0xFFFE; the last one is kept for the replacement character.
    if (!codes_.count(ch) && chars_.size() >= 0xFFFD) ch = 0xFFFD;
    auto it = codes_.find(ch);
    if (it != codes_.end()) return it->second;
    chars_.push_back(ch);
    unsigned code = unsigned(chars_.size());
    codes_.emplace(ch, code);
    return code;
}

std::string PdfWriter::text_layer(const std::vector<plat::gdi::TEXT_RUN>& texts,
                                  double paper_h_pt, double x_pt, double y_pt, int dpi_x,
                                  int dpi_y) {
    // Converts device pixels to points. At 300 dpi one pixel is 0.24 pt.
    const double sx = 72.0 / dpi_x, sy = 72.0 / dpi_y;
    std::string out;
    std::string size, scale;  // as last set
    size_t font = 0;
    char buf[16];
    // Marks which families this page uses, so add_page lists only those in the page's /Font
    // resources.
    page_fonts_.assign(families_.size(), false);
    for (const plat::gdi::TEXT_RUN& run : texts) {
        if (run.height <= 0 || run.chars.empty()) continue;
        // A 50-pixel cell at 300 dpi gives a 12 pt font size.
        const double em = run.height * sy;  // font size: the cell height
        // PDF measures y upward from the bottom, so the baseline is the paper height less the
        // offset and the run's top plus ascent.
        const std::string base = num(paper_h_pt - y_pt - (run.top + run.ascent) * sy);
        const size_t f = font_of(run.family);
        // font_of may have just added a family, which makes the flag vector one short.
        if (page_fonts_.size() < f) page_fonts_.resize(f, false);
        page_fonts_[f - 1] = true;
        // Tf is emitted only when the size text or the font changes. The same holds for Tz below,
        // which keeps the stream short.
        if (num(em) != size || f != font) {
            size = num(em);
            font = f;
            out += "/F" + std::to_string(f) + " " + size + " Tf\n";
        }
        // Characters of one width standing side by side go out as one string; every glyph
        // is one em wide, stretched to the width of its cell.
        for (size_t i = 0; i < run.chars.size();) {
            // A group extends while the widths match and each character starts exactly w pixels
            // after the previous one. Any gap or width change starts a new Tm and Tj.
            const int w = run.chars[i].width;
            size_t j = i + 1;
            while (j < run.chars.size() && run.chars[j].width == w &&
                   run.chars[j].x == run.chars[j - 1].x + w)
                ++j;
            // The glyph is 1000 units, one em, wide, so the horizontal scale in percent is the
            // cell width in points over em. A 25-pixel cell at 300 dpi is 6 pt, and at 12 pt it
            // gives Tz 50.
            std::string tz = num(100.0 * std::max(w, 1) * sx / em);
            // A scale that rounds to zero is kept just above zero.
            if (tz == "0") tz = "0.0001";
            if (tz != scale) {
                scale = tz;
                out += scale + " Tz\n";
            }
            out += "1 0 0 1 " + num(x_pt + run.chars[i].x * sx) + " " + base + " Tm <";
            for (; i < j; ++i) {
                std::snprintf(buf, sizeof buf, "%04X", code_of(run.chars[i].ch));
                out += buf;
            }
            out += "> Tj\n";
        }
    }
    if (out.empty()) return out;
    // Render mode 3 makes the text invisible: it can be selected and searched, but only the raster
    // is seen.
    return "BT 3 Tr\n" + out + "ET\n";
}

// Font indices are 1-based, matching the /F<n> names used in text_layer. Each new family's object
// id stays 0 until a page that uses it is written.
size_t PdfWriter::font_of(const std::string& family) {
    for (size_t i = 0; i < families_.size(); ++i)
        if (families_[i] == family) return i + 1;
    families_.push_back(family);
    family_ids_.push_back(0);  // its object is given out with the page that uses it
    return families_.size();
}

void PdfWriter::write_fonts() {
    // add_page reserved these three ids one after another, so they are consecutive.
    const int cid = font_, descriptor = font_ + 1, cmap = font_ + 2;
    for (size_t i = 0; i < families_.size(); ++i) {
        // A family whose object id is still 0 was never referenced by a written page, so no object
        // is written for it.
        if (!family_ids_[i]) continue;
        begin_object(family_ids_[i]);
        write("<< /Type /Font /Subtype /Type0 /BaseFont " + font_name(families_[i]) +
              " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid) +
              " 0 R] /ToUnicode " + std::to_string(cmap) + " 0 R >>\nendobj\n");
    }
    begin_object(cid);
    write(std::string("<< /Type /Font /Subtype /CIDFontType2 /BaseFont ") + kTextFont +
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
          " /FontDescriptor " + std::to_string(descriptor) +
          " 0 R /DW 1000 /CIDToGIDMap /Identity >>\nendobj\n");
    begin_object(descriptor);
    write(std::string("<< /Type /FontDescriptor /FontName ") + kTextFont +
          " /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120"
          " /CapHeight 700 /StemV 80 >>\nendobj\n");
    std::string map =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    char buf[16];
    // Each beginbfchar block holds at most 100 mappings, and code k + 1 maps back to chars_[k].
    for (size_t i = 0; i < chars_.size(); i += 100) {  // at most 100 entries a block
        const size_t n = std::min<size_t>(100, chars_.size() - i);
        map += std::to_string(n) + " beginbfchar\n";
        for (size_t k = i; k < i + n; ++k) {
            std::snprintf(buf, sizeof buf, "<%04X> <", unsigned(k + 1));
            map += buf + utf16_hex(chars_[k]) + ">\n";
        }
        map += "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    std::string packed;
    begin_object(cmap);
    // If compression fails, the CMap is written uncompressed rather than being dropped.
    if (deflate_all(map, &packed))
        write("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
              packed + "\nendstream\nendobj\n");
    else
        write("<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map +
              "\nendstream\nendobj\n");
}

bool PdfWriter::add_page(const PageRaster& page, double paper_w_pt, double paper_h_pt, double x_pt,
                         double y_pt, int dpi_x, int dpi_y,
                         const std::vector<plat::gdi::TEXT_RUN>* texts,
                         const std::function<bool()>& on_block) {
    // Refuses an empty page, a non-positive resolution, a closed file or one that has already
    // failed.
    if (!f_ || failed_ || page.empty() || dpi_x <= 0 || dpi_y <= 0) return false;
    const int w = page.width, h = page.height;
    // The smallest exact form: 1 bit when only black and white, grey when r = g = b.
    bool mono = true, grey = true;
    // The scan stops at the first coloured pixel. Mono implies grey, so a 0x808080 pixel keeps
    // grey and clears mono.
    for (int y = 0; y < h && grey; ++y) {
        const uint32_t* row = page.row(y);
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x] & 0xFFFFFF;
            uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r != g || g != b) {
                grey = mono = false;
                break;
            }
            if (p != 0 && p != 0xFFFFFF) mono = false;
        }
    }
    const int bits = mono ? 1 : 8;
    // A 10-pixel row takes 2 bytes in 1-bit form, 10 in grey and 30 in RGB.
    const size_t row_bytes = mono ? (size_t(w) + 7) / 8 : size_t(w) * (grey ? 1 : 3);

    // The stream length is not known until compression ends, so /Length points to a separate
    // object that is written afterwards.
    int image = new_object(), image_len = new_object();
    begin_object(image);
    write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
          std::to_string(h) + " /ColorSpace " + (grey ? "/DeviceGray" : "/DeviceRGB") +
          " /BitsPerComponent " + std::to_string(bits) + " /Filter /FlateDecode /Length " +
          std::to_string(image_len) + " 0 R >>\nstream\n");
    z_stream z{};
    // Sets failed_ and returns false in a single expression.
    if (deflateInit(&z, 6) != Z_OK) return failed_ = true, false;
    std::vector<uint8_t> row(row_bytes), out(1 << 16);
    uint64_t start = pos_;
    constexpr uint64_t kBlock = 1 << 16;
    uint64_t next_block = kBlock;
    auto go_on = [&] {
        if (!on_block || on_block()) return true;
        cancelled_ = failed_ = true;
        return false;
    };
    // The extra pass at y == h feeds no input and finishes the stream.
    for (int y = 0; y <= h; ++y) {
        // The caller is also asked whether to go on every 512 rows, so slow but well-compressed
        // pages can still be cancelled.
        if (y % 512 == 511 && !go_on()) {
            deflateEnd(&z);
            return false;
        }
        int flush = y == h ? Z_FINISH : Z_NO_FLUSH;
        if (y < h) {
            const uint32_t* src = page.row(y);
            if (mono) {
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < w; ++x)
                    if (src[x] & 0xFFFFFF) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (grey) {
                // Because r = g = b here, the low byte serves as the grey level.
                for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t(src[x] & 0xFF);
            } else {
                for (int x = 0; x < w; ++x) {
                    row[size_t(x) * 3] = uint8_t(src[x] >> 16);
                    row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
                    row[size_t(x) * 3 + 2] = uint8_t(src[x]);
                }
            }
            z.next_in = row.data();
            z.avail_in = uInt(row.size());
        } else {
            z.next_in = nullptr;
            z.avail_in = 0;
        }
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = deflate(&z, flush);
            write(out.data(), out.size() - z.avail_out);
            // One call per 64 KiB of compressed data written.
            if (pos_ - start >= next_block) {
                // This rounds up to the next 64 KiB boundary. After 150000 bytes the next check
                // falls at 196608.
                next_block = (pos_ - start) / kBlock * kBlock + kBlock;
                if (!go_on()) {
                    deflateEnd(&z);
                    return false;
                }
            }
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc != Z_STREAM_ERROR));
    }
    deflateEnd(&z);
    uint64_t length = pos_ - start;
    write("\nendstream\nendobj\n");
    begin_object(image_len);
    write(std::to_string(length) + "\nendobj\n");

    const double img_w = w * 72.0 / dpi_x, img_h = h * 72.0 / dpi_y;
    // The cm matrix stretches the unit image square to its size in points, with its bottom edge
    // placed measured from the top of the paper.
    std::string content = "q " + num(img_w) + " 0 0 " + num(img_h) + " " + num(x_pt) + " " +
                          num(paper_h_pt - y_pt - img_h) + " cm /Im0 Do Q\n";
    const std::string text =
        texts ? text_layer(*texts, paper_h_pt, x_pt, y_pt, dpi_x, dpi_y) : std::string();
    std::string fonts;
    int contents = new_object();
    begin_object(contents);
    if (text.empty()) {
        write("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
              "endstream\nendobj\n");
    } else {
        // One CID font, its descriptor and its ToUnicode CMap are reserved once, on the first page
        // with text, and are shared by every family.
        if (!font_) {
            font_ = new_object();  // the shared CID font, descriptor and ToUnicode
            new_object();
            new_object();
        }
        fonts = " /Font <<";
        for (size_t i = 0; i < page_fonts_.size(); ++i) {
            if (!page_fonts_[i]) continue;
            // A family gets its object id on the first page that uses it, and write_fonts writes
            // that object.
            if (!family_ids_[i]) family_ids_[i] = new_object();
            fonts += " /F" + std::to_string(i + 1) + " " + std::to_string(family_ids_[i]) + " 0 R";
        }
        fonts += " >>";
        std::string packed;
        if (!deflate_all(content + text, &packed)) return failed_ = true, false;
        write("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
              packed + "\nendstream\nendobj\n");
    }
    // The page object is written last so that it can refer to the image and contents ids reserved
    // above.
    int pg = new_object();
    begin_object(pg);
    write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(paper_w_pt) + " " +
          num(paper_h_pt) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
          " 0 R >>" + fonts + " >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
    page_ids_.push_back(pg);
    return !failed_;
}

bool PdfWriter::finish() {
    if (!f_) return false;
    // Objects 1 and 2 were reserved in open() and are written now, when every page id is known.
    begin_object(1);
    write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    if (font_) write_fonts();
    begin_object(2);
    std::string kids;
    for (int id : page_ids_) kids += std::to_string(id) + " 0 R ";
    write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_ids_.size()) +
          " >>\nendobj\n");
    int info = new_object();
    begin_object(info);
    write("<< /Title " + pdf_text(title_) + " /Producer (qel) >>\nendobj\n");
    uint64_t xref = pos_;
    // Entry 0 is the usual free entry. Each entry is exactly 20 bytes, a ten-digit offset followed
    // by " 00000 n " and a newline.
    write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    char buf[32];
    for (uint64_t off : offsets_) {
        std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
        write(buf);
    }
    write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
          std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    // Write failures, fflush and fclose are all checked. The first failure's errno is kept in
    // error_, and the file is closed in every case.
    bool ok = !failed_;
    if (ok && std::fflush(f_) != 0) {
        ok = false;
        error_ = errno;
    }
    if (std::fclose(f_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    f_ = nullptr;
    return ok;
}

}  // namespace plat::print::detail
