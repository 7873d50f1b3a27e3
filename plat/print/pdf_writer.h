// A small PDF writer for raster pages: each page is one image (1-bit, grey or RGB, chosen
// from its pixels, Flate-compressed row by row) placed on a page of the paper's size.
// Pages stream to the file as they end, so one page raster is in memory at a time.
//
// The texts drawn on a page (plat::gdi::TEXT_RUN) go over the image as invisible text
// (render mode 3) at the places they were drawn, so the PDF can be searched and its texts
// copied. They use one font per document: a Type0 font (Identity-H, two-byte codes given
// out in the order the characters first appear) whose ToUnicode map gives each code its
// Unicode character; its widths are all one em, and each character is stretched
// horizontally (Tz) to the width of its cell. Invisible text needs no glyphs, so no font
// program is embedded. A page without texts has no text and no font.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/gdi/gdi.h"

namespace plat::print::detail {

// A page's picture as the writer reads it: width x height 32-bit pixels 0x??RRGGBB (the top
// byte is not read), rows top to bottom, each row bytes_per_line after the one above. The
// writer only reads the pixels, during add_page.
struct PageRaster {
    const uint8_t* bits = nullptr;
    int width = 0, height = 0;
    size_t bytes_per_line = 0;

    const uint32_t* row(int y) const {
        return reinterpret_cast<const uint32_t*>(bits + size_t(y) * bytes_per_line);
    }
    bool empty() const { return !bits || width <= 0 || height <= 0; }
};

class PdfWriter {
public:
    PdfWriter() = default;
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Opens (creates or replaces) the file, mode 0600 when create_private.
    bool open(const std::string& path, const std::string& title, bool create_private);
    // One page: paper size in points; the image covers the rectangle whose top-left corner
    // lies (x, y) points from the paper's top-left, at dpi pixels per inch. texts (in the
    // image's pixels) become the page's invisible text layer. on_block (when set) runs after
    // every 512 rows of the picture and every 64 KiB block of its compressed data; false
    // from it stops the page (the result is false and cancelled() true).
    bool add_page(const PageRaster& page, double paper_w_pt, double paper_h_pt, double x_pt,
                  double y_pt, int dpi_x, int dpi_y,
                  const std::vector<plat::gdi::TEXT_RUN>* texts = nullptr,
                  const std::function<bool()>& on_block = {});
    bool cancelled() const { return cancelled_; }
    // Writes the page tree, cross-reference table and trailer, and closes the file.
    bool finish();
    // Closes without finishing (the file stays as it is).
    void close();
    int pages() const { return int(page_ids_.size()); }
    // The errno of the first write that failed (0: none failed, or no errno told why).
    int error() const { return error_; }

private:
    int new_object();
    // The two-byte code of a character in the document's text font (given out on first use).
    unsigned code_of(char32_t ch);
    std::string text_layer(const std::vector<plat::gdi::TEXT_RUN>& texts, double paper_h_pt,
                           double x_pt, double y_pt, int dpi_x, int dpi_y);
    void write_fonts();
    // The resource number of a family's text font (given out on first use).
    size_t font_of(const std::string& family);
    void begin_object(int id);
    bool write(const std::string& s);
    bool write(const void* data, size_t n);
    std::FILE* f_ = nullptr;
    uint64_t pos_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool cancelled_ = false;
    std::vector<uint64_t> offsets_;  // by object number - 1
    std::vector<int> page_ids_;
    std::string title_;
    // The text fonts: one per family the texts were drawn in, each named after it, all
    // sharing one CID font, descriptor and character map (object font_ and the next two;
    // 0 until a page has text); the characters by code.
    int font_ = 0;
    std::vector<std::string> families_;  // by resource number - 1 (/F1, /F2, ...)
    std::vector<int> family_ids_;        // their Type0 objects
    std::vector<bool> page_fonts_;       // the fonts the page being written uses
    std::unordered_map<char32_t, unsigned> codes_;
    std::vector<char32_t> chars_;  // by code - 1
};

}  // namespace plat::print::detail
