// A small PDF writer for raster pages: each page is one image (1-bit, grey or RGB, chosen
// from its pixels, Flate-compressed row by row) placed on a page of the paper's size.
// Pages stream to the file as they end, so one page raster is in memory at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QImage>

namespace plat::print::detail {

class PdfWriter {
public:
    PdfWriter() = default;
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Opens (creates or replaces) the file, mode 0600 when create_private.
    bool open(const std::string& path, const std::string& title, bool create_private);
    // One page: paper size in points; the image covers the rectangle whose top-left corner
    // lies (x, y) points from the paper's top-left, at dpi pixels per inch.
    bool add_page(const QImage& page, double paper_w_pt, double paper_h_pt, double x_pt,
                  double y_pt, int dpi_x, int dpi_y);
    // Writes the page tree, cross-reference table and trailer, and closes the file.
    bool finish();
    // Closes without finishing (the file stays as it is).
    void close();
    int pages() const { return int(page_ids_.size()); }

private:
    int new_object();
    void begin_object(int id);
    bool write(const std::string& s);
    bool write(const void* data, size_t n);
    std::FILE* f_ = nullptr;
    uint64_t pos_ = 0;
    bool failed_ = false;
    std::vector<uint64_t> offsets_;  // by object number - 1
    std::vector<int> page_ids_;
    std::string title_;
};

}  // namespace plat::print::detail
