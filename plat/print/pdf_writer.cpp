// Raster-page PDF writer (see pdf_writer.h).
#include "plat/print/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <cstring>

namespace plat::print::detail {
namespace {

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
    QString q = QString::fromUtf8(utf8);
    std::string out = "<FEFF";
    char buf[8];
    for (QChar c : q) {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(c.unicode()));
        out += buf;
    }
    return out + ">";
}

}  // namespace

PdfWriter::~PdfWriter() { close(); }

bool PdfWriter::open(const std::string& path, const std::string& title, bool create_private) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    create_private ? 0600 : 0666);
    if (fd < 0) return false;
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
        ::close(fd);
        return false;
    }
    pos_ = 0;
    failed_ = false;
    offsets_.clear();
    page_ids_.clear();
    title_ = title;
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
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
    offsets_[size_t(id) - 1] = pos_;
    write(std::to_string(id) + " 0 obj\n");
}

bool PdfWriter::write(const std::string& s) { return write(s.data(), s.size()); }

bool PdfWriter::write(const void* data, size_t n) {
    if (failed_ || !f_) return false;
    if (n && std::fwrite(data, 1, n, f_) != n) failed_ = true;
    pos_ += n;
    return !failed_;
}

bool PdfWriter::add_page(const QImage& page, double paper_w_pt, double paper_h_pt, double x_pt,
                         double y_pt, int dpi_x, int dpi_y) {
    if (!f_ || failed_ || page.isNull() || dpi_x <= 0 || dpi_y <= 0) return false;
    const int w = page.width(), h = page.height();
    // The smallest exact form: 1 bit when only black and white, grey when r = g = b.
    bool mono = true, grey = true;
    for (int y = 0; y < h && grey; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(page.constScanLine(y));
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
    const size_t row_bytes = mono ? (size_t(w) + 7) / 8 : size_t(w) * (grey ? 1 : 3);

    int image = new_object(), image_len = new_object();
    begin_object(image);
    write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
          std::to_string(h) + " /ColorSpace " + (grey ? "/DeviceGray" : "/DeviceRGB") +
          " /BitsPerComponent " + std::to_string(bits) + " /Filter /FlateDecode /Length " +
          std::to_string(image_len) + " 0 R >>\nstream\n");
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return failed_ = true, false;
    std::vector<uint8_t> row(row_bytes), out(1 << 16);
    uint64_t start = pos_;
    for (int y = 0; y <= h; ++y) {
        int flush = y == h ? Z_FINISH : Z_NO_FLUSH;
        if (y < h) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(page.constScanLine(y));
            if (mono) {
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < w; ++x)
                    if (src[x] & 0xFFFFFF) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (grey) {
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
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc != Z_STREAM_ERROR));
    }
    deflateEnd(&z);
    uint64_t length = pos_ - start;
    write("\nendstream\nendobj\n");
    begin_object(image_len);
    write(std::to_string(length) + "\nendobj\n");

    const double img_w = w * 72.0 / dpi_x, img_h = h * 72.0 / dpi_y;
    std::string content = "q " + num(img_w) + " 0 0 " + num(img_h) + " " + num(x_pt) + " " +
                          num(paper_h_pt - y_pt - img_h) + " cm /Im0 Do Q\n";
    int contents = new_object();
    begin_object(contents);
    write("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
          "endstream\nendobj\n");
    int pg = new_object();
    begin_object(pg);
    write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(paper_w_pt) + " " +
          num(paper_h_pt) + "] /Resources << /XObject << /Im0 " + std::to_string(image) +
          " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
    page_ids_.push_back(pg);
    return !failed_;
}

bool PdfWriter::finish() {
    if (!f_) return false;
    begin_object(1);
    write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    begin_object(2);
    std::string kids;
    for (int id : page_ids_) kids += std::to_string(id) + " 0 R ";
    write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_ids_.size()) +
          " >>\nendobj\n");
    int info = new_object();
    begin_object(info);
    write("<< /Title " + pdf_text(title_) + " /Producer (qel) >>\nendobj\n");
    uint64_t xref = pos_;
    write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    char buf[32];
    for (uint64_t off : offsets_) {
        std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
        write(buf);
    }
    write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
          std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    bool ok = !failed_ && std::fflush(f_) == 0;
    ok = (std::fclose(f_) == 0) && ok;
    f_ = nullptr;
    return ok;
}

}  // namespace plat::print::detail
