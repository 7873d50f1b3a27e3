// Print documents: printer and PDF file DCs, pages drawn through plat::gdi, CUPS jobs.
#include <cups/cups.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "plat/base/error/error.h"
#include "plat/base/process/process.h"
#include "plat/gdi/gdi_qt.h"
#include "plat/base/fs/fs.h"
#include "plat/print/job_name.h"
#include "plat/print/pdf_writer.h"
#include "plat/print/print.h"
#include "plat/print/print_internal.h"

namespace plat::print {
namespace {

struct Doc {
    bool pdf_device = false;  // create_pdf_dc
    std::string printer;
    DEVMODE devmode;
    plat::gdi::DEVICE_CAPS caps;
    double paper_w_pt = 0, paper_h_pt = 0;
    std::string pwg;  // the job's media
    // Document state.
    bool started = false;
    bool in_page = false;
    int job = 0;
    std::string title;
    std::string path;      // PDF being written
    bool temp = false;     // path is our temporary file (sent to CUPS, then removed)
    // The temporary file and the note of its CUPS job (path + ".job") are held with an
    // exclusive flock while the document lives, so the next print program's start removes
    // and cancels only what no running print holds.
    int temp_fd = -1;
    int note_fd = -1;
    std::string note;
    // A file document: the file it is for. The PDF is written beside it (path) and renamed
    // over it when the document ends, so a document that cannot be written or is aborted
    // leaves an earlier file of that name as it was.
    std::string target;
    detail::PdfWriter pdf;
    std::unique_ptr<QImage> page;
    std::vector<plat::gdi::TEXT_RUN> texts;  // drawn on the open page: its text layer
    AbortProc abort_proc;                    // runs at each spooled block
    // While spooling calls the abort procedure: an abort_doc or delete_dc from inside it
    // only asks for the cancel, which the spooling carries out when the procedure returns.
    bool spooling = false;
    bool cancel_asked = false;
};

std::map<HDC, std::unique_ptr<Doc>>& docs() {
    static std::map<HDC, std::unique_ptr<Doc>> m;
    return m;
}

Doc* find(HDC dc) {
    auto it = docs().find(dc);
    if (it == docs().end()) {
        detail::set_error(ERROR_INVALID_HANDLE, "not a printer DC");
        return nullptr;
    }
    return it->second.get();
}

// Fills the device caps from the paper (portrait 0.1 mm), margins (0.01 mm, portrait),
// orientation and resolution. Landscape turns the paper a quarter counter-clockwise: the
// portrait left margin becomes the bottom one.
void geometry(Doc* d, int w01, int h01, int ml, int mt, int mr, int mb, bool landscape, int dpi_x,
              int dpi_y) {
    if (landscape) {
        std::swap(w01, h01);
        int l = mt, t = mr, r = mb, b = ml;
        ml = l, mt = t, mr = r, mb = b;
    }
    auto px = [](double tenths_mm, int dpi) { return int(std::lround(tenths_mm * dpi / 254.0)); };
    auto mpx = [](int hundredths_mm, int dpi) { return int(std::lround(hundredths_mm * dpi / 2540.0)); };
    plat::gdi::DEVICE_CAPS& c = d->caps;
    c.technology = plat::gdi::DT_RASPRINTER;
    c.dpi_x = dpi_x;
    c.dpi_y = dpi_y;
    c.physical_width = px(w01, dpi_x);
    c.physical_height = px(h01, dpi_y);
    c.offset_x = mpx(ml, dpi_x);
    c.offset_y = mpx(mt, dpi_y);
    c.horz_res = std::max(1, c.physical_width - c.offset_x - mpx(mr, dpi_x));
    c.vert_res = std::max(1, c.physical_height - c.offset_y - mpx(mb, dpi_y));
    d->paper_w_pt = w01 * 72.0 / 254.0;
    d->paper_h_pt = h01 * 72.0 / 254.0;
}

// The process ends while documents are open: not through a program's own end (it ends
// or deletes its documents first) but through an exit that no loop of the program returns
// from, above all the toolkit's own exit(1) when the X server goes away. Each open
// document is cancelled as an abort cancels it (its CUPS job, its temporary or part file,
// the note of its job), so nothing waits for the next start to clean it up.
void cancel_document(Doc* d, HDC dc);

void cancel_docs_at_exit() {
    for (auto& [dc, d] : docs()) {
        (void)dc;
        if (d->started) cancel_document(d.get(), nullptr);
    }
}

HDC register_doc(std::unique_ptr<Doc> d) {
    HDC dc = plat::gdi::create_device_dc(d->caps);
    if (!dc) {
        detail::set_error(ERROR_NOT_ENOUGH_MEMORY, "no device context");
        return nullptr;
    }
    docs().emplace(dc, std::move(d));
    // Registered after the table exists, so it runs before the table is destroyed.
    static const bool at_exit = std::atexit(cancel_docs_at_exit) == 0;
    (void)at_exit;
    return dc;
}

void drop_file(Doc* d) {
    d->pdf.close();
    if (!d->path.empty()) ::unlink(d->path.c_str());
    d->path.clear();
    d->target.clear();
    if (d->temp_fd >= 0) ::close(d->temp_fd);
    d->temp_fd = -1;
}

// The job is over (sent, cancelled or never made): its note goes.
void forget_job(Doc* d) {
    if (!d->note.empty()) ::unlink(d->note.c_str());
    if (d->note_fd >= 0) ::close(d->note_fd);
    d->note.clear();
    d->note_fd = -1;
}

// Notes the job of a temporary file beside it.
void note_job(Doc* d) {
    if (!d->temp || d->path.empty()) return;
    std::string note = d->path + ".job";
    const int fd = detail::note_job_file(note, d->printer, d->job);
    if (fd < 0) return;
    d->note = note;
    d->note_fd = fd;
}

// An ending signal (plat::process::end_signal) cancels the document like its abort
// procedure would: the process is about to end.
bool ending() { return plat::process::end_signal() != 0; }

// Asks the server to cancel a job: true when it did, or the job is over already. A cancel
// still goes out after an ending signal, within its own short bound.
bool cancel_on_server(const std::string& printer, int job) {
    detail::ServerCall call(detail::ServerCall::Kind::cleanup);
    if (!call) return false;
    const ipp_status_t st = cupsCancelJob2(call.http(), printer.c_str(), job, 0);
    if (call.given_up()) {
        call.set_error(ERROR_NOT_READY);
        return false;
    }
    return st <= IPP_STATUS_OK_EVENTS_COMPLETE || st == IPP_STATUS_ERROR_NOT_FOUND ||
           st == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

// The note of a job that could not be cancelled stays (no longer held), so the next print
// program's start cancels the job (remove_print_leftovers).
void leave_note(Doc* d) {
    if (d->note_fd >= 0) ::close(d->note_fd);
    d->note_fd = -1;
    d->note.clear();
}

void end_state(Doc* d, HDC dc) {
    plat::gdi::set_dc_image(dc, nullptr);
    plat::gdi::set_dc_text_log(dc, nullptr);
    d->texts.clear();
    d->page.reset();
    d->in_page = false;
    d->started = false;
    d->job = 0;
    d->temp = false;
    d->cancel_asked = false;
    forget_job(d);
}

// The one cancel of a document (abort_doc, an end_doc that fails or has no page, delete_dc,
// the exit handler): its CUPS job is cancelled when it has one, its temporary or part file
// is removed, the note of its job goes (or stays unheld when the server could not cancel
// the job), and the document is over. dc is null at the exit, where the DC layer may be
// gone already: only the document's own state is reset then.
void cancel_document(Doc* d, HDC dc) {
    const bool has_job = d->temp && d->job > 0;
    const bool cancelled = !has_job || cancel_on_server(d->printer, d->job);
    drop_file(d);
    if (!cancelled) leave_note(d);
    forget_job(d);
    if (dc) {
        end_state(d, dc);
    } else {
        d->started = false;
        d->in_page = false;
        d->job = 0;
        d->temp = false;
    }
}

// The error number of a document whose file could not be written: the system's reason
// when the writer knows it (a full disk, ...).
int write_error(const Doc& d) {
    return d.pdf.error() != 0 ? static_cast<int>(plat::error::from_errno(d.pdf.error())) : ERROR_WRITE_FAULT;
}

// A fresh empty file beside target (".<name>.<random>.part"), created with the mode a new
// file of that name would get, or the mode of the file it replaces; "" when none can be made
// (errno tells why).
std::string sibling_part_path(const std::string& target) {
    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The part file's name holds as much of the name as a 255-byte file name leaves room
    // for (cut at a UTF-8 character boundary): a long name still gets its part file.
    std::string stem = name;
    constexpr size_t kPartExtra = 1 + 13 + 5;  // ".", ".%012llx", ".part"
    if (stem.size() + kPartExtra > 255) {
        size_t end = 255 - kPartExtra;
        while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
        stem.resize(end);
    }
    for (int i = 0; i < 100; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
        std::string part = folder + "." + stem + suffix;
        int fd = plat::fs::open_named_host(part, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        if (existed) (void)::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
        return part;
    }
    errno = EEXIST;
    return "";
}

constexpr const char* kTempPrefix = "qel-print-";

std::string temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

namespace detail {

std::string temp_pdf_path(int* fd) {
    std::string templ = temp_folder() + "/" + kTempPrefix + "XXXXXX";
    *fd = plat::fs::create_unique_host_held(templ);
    return *fd < 0 ? std::string() : templ;
}

int note_job_file(const std::string& note, const std::string& printer, int job) {
    const int fd = plat::fs::create_held_host(note);
    if (fd < 0) return -1;
    const std::string text = printer + "\n" + std::to_string(job) + "\n";
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        ::unlink(note.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace detail

HDC create_printer_dc(std::string_view printer, const DEVMODE* devmode) {
    DEVMODE dm;
    if (document_properties(nullptr, printer, &dm, devmode,
                            DM_OUT_BUFFER | (devmode ? DM_IN_BUFFER : 0)) != IDOK)
        return nullptr;
    auto caps = get_capabilities(printer);
    if (!caps) return nullptr;
    const Paper* p = caps->find(dm.dmPaperSize);
    if (!p) {
        detail::set_error(ERROR_INVALID_PARAMETER, "printer offers no paper");
        return nullptr;
    }
    auto d = std::make_unique<Doc>();
    d->printer = std::string(printer);
    d->devmode = dm;
    d->pwg = p->pwg;
    int dpi_x = dm.dmPrintQuality > 0 ? dm.dmPrintQuality : caps->default_resolution.x;
    int dpi_y = dm.dmYResolution > 0 ? dm.dmYResolution : dpi_x;
    geometry(d.get(), p->width, p->height, p->margin_left, p->margin_top, p->margin_right,
             p->margin_bottom, dm.dmOrientation == DMORIENT_LANDSCAPE, dpi_x, dpi_y);
    return register_doc(std::move(d));
}

HDC create_pdf_dc(int paper, int orientation, int dpi) {
    int w = 0, h = 0;
    if (!detail::paper_geometry(paper, &w, &h) || dpi < 36 || dpi > 2400) {
        detail::set_error(ERROR_INVALID_PARAMETER, "unknown paper or resolution");
        return nullptr;
    }
    auto d = std::make_unique<Doc>();
    d->pdf_device = true;
    d->devmode.dmPaperSize = int16_t(paper);
    d->devmode.dmOrientation = int16_t(orientation == DMORIENT_LANDSCAPE ? DMORIENT_LANDSCAPE
                                                                        : DMORIENT_PORTRAIT);
    d->devmode.dmPaperWidth = int16_t(w);
    d->devmode.dmPaperLength = int16_t(h);
    d->devmode.dmPrintQuality = d->devmode.dmYResolution = int16_t(dpi);
    geometry(d.get(), w, h, 0, 0, 0, 0, orientation == DMORIENT_LANDSCAPE, dpi, dpi);
    return register_doc(std::move(d));
}

int start_doc(HDC dc, const DOCINFO& doc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    if (d->started) {
        detail::set_error(ERROR_INVALID_PARAMETER, "document already started");
        return SP_ERROR;
    }
    if (ending()) {
        detail::set_error(ERROR_PRINT_CANCELLED, "");
        return SP_ERROR;
    }
    d->title = doc.lpszDocName;
    bool to_file = d->pdf_device || !doc.lpszOutput.empty();
    if (to_file) {
        d->target = !doc.lpszOutput.empty() ? doc.lpszOutput
                                            : (doc.lpszDocName.empty() ? "document" : doc.lpszDocName) + ".pdf";
        d->temp = false;
        d->path = sibling_part_path(d->target);
        if (d->path.empty()) {
            detail::set_error(ERROR_OPEN_FAILED, "cannot write " + d->target + ": " + std::strerror(errno));
            d->target.clear();
            return SP_ERROR;
        }
    } else {
        d->path = detail::temp_pdf_path(&d->temp_fd);
        d->temp = true;
        if (d->path.empty()) {
            detail::set_error(ERROR_OPEN_FAILED, "cannot make a temporary file");
            return SP_ERROR;
        }
    }
    if (!d->pdf.open(d->path, d->title, d->temp)) {
        detail::set_error(ERROR_OPEN_FAILED, "cannot write " + (d->temp ? d->path : d->target));
        drop_file(d);
        return SP_ERROR;
    }
    if (to_file) {
        d->job = 1;
    } else {
        const DEVMODE& dm = d->devmode;
        cups_option_t* options = nullptr;
        int n = 0;
        n = cupsAddOption("media", d->pwg.c_str(), n, &options);
        n = cupsAddOption("sides",
                          dm.dmDuplex == DMDUP_VERTICAL     ? "two-sided-long-edge"
                          : dm.dmDuplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                            : "one-sided",
                          n, &options);
        n = cupsAddIntegerOption("copies", std::max<int>(1, dm.dmCopies), n, &options);
        n = cupsAddIntegerOption("orientation-requested",
                                 dm.dmOrientation == DMORIENT_LANDSCAPE ? 4 : 3, n, &options);
        if (dm.dmCopies > 1)
            n = cupsAddOption("multiple-document-handling",
                              dm.dmCollate == DMCOLLATE_TRUE ? "separate-documents-collated-copies"
                                                             : "separate-documents-uncollated-copies",
                              n, &options);
        std::string res = std::to_string(d->caps.dpi_x) + "x" + std::to_string(d->caps.dpi_y) + "dpi";
        if (d->caps.dpi_x == d->caps.dpi_y) res = std::to_string(d->caps.dpi_x) + "dpi";
        n = cupsAddOption("printer-resolution", res.c_str(), n, &options);
        const std::string title = job_name(d->title);
        int job = 0;
        {
            detail::ServerCall call;
            if (call) {
                job = cupsCreateJob(call.http(), d->printer.c_str(), title.c_str(), n, options);
                if (call.given_up()) {
                    // A job the server made but never told of is unknown here; the
                    // server drops a job whose document never comes.
                    call.set_error(ERROR_NOT_READY);
                    job = 0;
                } else if (job <= 0) {
                    call.set_error(ERROR_NOT_READY);
                }
            }
        }
        cupsFreeOptions(n, options);
        if (job <= 0) {
            drop_file(d);
            return SP_ERROR;
        }
        d->job = job;
        note_job(d);
    }
    d->started = true;
    detail::set_error(ERROR_SUCCESS, "");
    return d->job;
}

int start_page(HDC dc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    if (!d->started) {
        detail::set_error(ERROR_INVALID_PARAMETER, "no document");
        return SP_ERROR;
    }
    if (ending()) {
        abort_doc(dc);
        return SP_ERROR;
    }
    if (d->in_page) return 1;  // a page is open already: keep drawing on it
    auto img = std::make_unique<QImage>(d->caps.horz_res, d->caps.vert_res, QImage::Format_RGB32);
    if (img->isNull()) {
        detail::set_error(ERROR_NOT_ENOUGH_MEMORY, "no memory for the page");
        return SP_ERROR;
    }
    img->fill(0xFFFFFFFFu);
    d->page = std::move(img);
    plat::gdi::set_dc_image(dc, d->page.get());
    d->texts.clear();
    plat::gdi::set_dc_text_log(dc, &d->texts);
    d->in_page = true;
    return 1;
}

int end_page(HDC dc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    if (!d->in_page) {
        detail::set_error(ERROR_INVALID_PARAMETER, "no page");
        return SP_ERROR;
    }
    double x_pt = d->caps.offset_x * 72.0 / d->caps.dpi_x;
    double y_pt = d->caps.offset_y * 72.0 / d->caps.dpi_y;
    std::function<bool()> on_block = [d, dc] {
        return (!d->abort_proc || d->abort_proc(dc, 0)) && !d->cancel_asked && !ending();
    };
    d->spooling = true;
    const QImage& page = *d->page;
    const detail::PageRaster raster{page.constBits(), page.width(), page.height(), size_t(page.bytesPerLine())};
    bool ok = d->pdf.add_page(raster, d->paper_w_pt, d->paper_h_pt, x_pt, y_pt, d->caps.dpi_x,
                              d->caps.dpi_y, &d->texts, on_block);
    d->spooling = false;
    plat::gdi::set_dc_image(dc, nullptr);
    plat::gdi::set_dc_text_log(dc, nullptr);
    d->texts.clear();
    d->page.reset();
    d->in_page = false;
    if (!ok && d->pdf.cancelled()) {
        abort_doc(dc);  // the abort procedure said stop: nothing of the job is printed
        return SP_ERROR;
    }
    if (!ok) {
        detail::set_error(write_error(*d), "cannot write " + d->path);
        return SP_ERROR;
    }
    return 1;
}

int end_doc(HDC dc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    if (!d->started) {
        detail::set_error(ERROR_INVALID_PARAMETER, "no document");
        return SP_ERROR;
    }
    if (d->in_page && end_page(dc) == SP_ERROR) {
        int why = last_error();
        abort_doc(dc);
        detail::set_error(why, why == ERROR_PRINT_CANCELLED ? "" : "the last page could not be written");
        return SP_ERROR;
    }
    if (ending()) {
        abort_doc(dc);
        return SP_ERROR;
    }
    int job = d->job;
    bool empty = d->pdf.pages() == 0;
    if (!d->pdf.finish()) {
        const int why = write_error(*d);
        const std::string text = "cannot write " + d->path;
        abort_doc(dc);  // (it says "cancelled")
        detail::set_error(why, text);
        return SP_ERROR;
    }
    if (!d->temp) {
        // A file document: the finished file takes the place of any earlier one.
        d->pdf.close();
        if (::rename(d->path.c_str(), d->target.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            drop_file(d);
            end_state(d, dc);
            detail::set_error(ERROR_WRITE_FAULT, "cannot write " + d->target + ": " + why);
            return SP_ERROR;
        }
        d->path.clear();
        d->target.clear();
        end_state(d, dc);
        detail::set_error(ERROR_SUCCESS, "");
        return job;
    }
    if (empty) {
        // Nothing was drawn: nothing goes to paper.
        cancel_document(d, dc);
        return job;
    }
    bool ok = false, cancelled = false;
    int why_code = ERROR_WRITE_FAULT;
    std::string why;
    int fd = plat::fs::open_named_host(d->path, O_RDONLY);
    if (fd >= 0) {
        const std::string title = job_name(d->title);
        // One step with the server; each block handed on gets the server's bound anew, so
        // a slow server that takes the document is never given up, a silent one is.
        detail::ServerCall call;
        if (call && cupsStartDocument(call.http(), d->printer.c_str(), job, title.c_str(), CUPS_FORMAT_PDF,
                                      1) == HTTP_STATUS_CONTINUE) {
            ok = true;
            char buf[65536];
            ssize_t n;
            while (ok && (n = ::read(fd, buf, sizeof buf)) > 0) {
                call.restart_clock();
                ok = cupsWriteRequestData(call.http(), buf, size_t(n)) == HTTP_STATUS_CONTINUE;
                if (ok) {
                    d->spooling = true;
                    bool go_on = (!d->abort_proc || d->abort_proc(dc, 0)) && !d->cancel_asked && !ending();
                    d->spooling = false;
                    if (!go_on) ok = false, cancelled = true;
                }
            }
            if (!call.given_up()) {
                call.restart_clock();
                ipp_status_t st = cupsFinishDocument(call.http(), d->printer.c_str());
                ok = ok && st <= IPP_STATUS_OK_EVENTS_COMPLETE;
            }
        }
        if (!ok) {
            if (call.given_up() || !call) {
                if (call) call.set_error(ERROR_WRITE_FAULT);
                why_code = last_error();
                why = last_error_text();
                cancelled = cancelled || why_code == ERROR_PRINT_CANCELLED;
            } else {
                why = std::string("the printer did not take the document: ") + cupsLastErrorString();
            }
        }
        ::close(fd);
    } else {
        why = "cannot read " + d->path;
    }
    if (!ok) {
        cancel_document(d, dc);
        if (cancelled)
            detail::set_error(ERROR_PRINT_CANCELLED, "");
        else
            detail::set_error(why_code, why);
        return SP_ERROR;
    }
    drop_file(d);
    end_state(d, dc);
    detail::set_error(ERROR_SUCCESS, "");
    return job;
}

int abort_doc(HDC dc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    if (!d->started) return 1;
    if (d->spooling) {
        d->cancel_asked = true;
        detail::set_error(ERROR_PRINT_CANCELLED, "");
        return 1;
    }
    cancel_document(d, dc);  // a half-written PDF file is no output either
    detail::set_error(ERROR_PRINT_CANCELLED, "");
    return 1;
}

bool delete_dc(HDC dc) {
    Doc* d = find(dc);
    if (!d) return plat::gdi::delete_dc(dc);
    if (d->spooling) {
        // Called from the abort procedure: the DC is in use; its document is cancelled.
        d->cancel_asked = true;
        detail::set_error(ERROR_INVALID_PARAMETER, "the DC is spooling");
        return false;
    }
    if (d->started) abort_doc(dc);
    plat::gdi::set_dc_image(dc, nullptr);
    plat::gdi::set_dc_text_log(dc, nullptr);
    docs().erase(dc);
    return plat::gdi::delete_dc(dc);
}

int remove_print_leftovers() {
    const std::string folder = temp_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kTempPrefix, 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    // Notes first: a job is cancelled before its file goes.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const bool na = a.size() > 4 && a.compare(a.size() - 4, 4, ".job") == 0;
        const bool nb = b.size() > 4 && b.compare(b.size() - 4, 4, ".job") == 0;
        return na != nb ? na : a < b;
    });
    // The print server is asked once per printer for its active jobs, over one connection
    // for the whole sweep, however many notes name that printer.
    struct Active {
        bool asked = false;  // the server answered (a printer it does not know included)
        std::set<int> jobs;
    };
    std::map<std::string, Active> active;
    std::optional<detail::ServerCall> call;
    auto active_on = [&](const std::string& printer) -> const Active& {
        if (auto it = active.find(printer); it != active.end()) return it->second;
        Active a;
        if (!call) call.emplace();
        if (*call && !call->given_up()) {
            call->restart_clock();
            cups_job_t* jobs = nullptr;
            const int count = cupsGetJobs2(call->http(), &jobs, printer.c_str(), 1, CUPS_WHICHJOBS_ACTIVE);
            for (int i = 0; i < count; ++i) a.jobs.insert(jobs[i].id);
            cupsFreeJobs(count, jobs);
            a.asked = !call->given_up() && (count > 0 || cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE ||
                                             cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND);
        }
        return active.emplace(printer, std::move(a)).first->second;
    };
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        int fd = plat::fs::open_named_host(path, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        // Only this user's regular files, and only those no running print holds.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0) {
            char buf[512];
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            const std::string text = n > 0 ? std::string(buf, size_t(n)) : std::string();
            const size_t nl = text.find('\n');
            const std::string printer = nl == std::string::npos ? std::string() : text.substr(0, nl);
            const int job = nl == std::string::npos ? 0 : std::atoi(text.c_str() + nl + 1);
            if (!printer.empty() && job > 0) {
                // Only a job of this user that has not completed: never another user's job.
                // A note whose job could not be asked after stays for a later start.
                const Active& a = active_on(printer);
                if (!a.asked || (a.jobs.count(job) && !cancel_on_server(printer, job))) {
                    ::close(fd);
                    continue;
                }
            }
        }
        if (::unlink(path.c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

int set_abort_proc(HDC dc, AbortProc proc) {
    Doc* d = find(dc);
    if (!d) return SP_ERROR;
    d->abort_proc = std::move(proc);
    return 1;
}

int dc_job_id(HDC dc) {
    Doc* d = find(dc);
    return d && d->started && !d->pdf_device && d->temp ? d->job : 0;
}

std::optional<DEVMODE> dc_devmode(HDC dc) {
    Doc* d = find(dc);
    if (!d) return std::nullopt;
    return d->devmode;
}

}  // namespace plat::print
