// Image records: the image base folder rule, picture files stretched into their rectangle
// (with or without a transparent colour), the missing-file mark and the picture test page.
#include "print/engine/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "common/picture.h"
#include "plat/image/image.h"
#include "print/engine/engine.h"
#include "print/engine/engine_internal.h"

namespace quill {

using plat::text::sj;
using namespace detail;
namespace gdi = plat::gdi;


namespace img {

// Passes the engine's kMaxPath limit to the shared rule; the result code and *reason are
// common::picture's.
int RewriteImagePath(std::string_view base, uint8_t base_kind, std::string* path, std::string* reason) {
    return common::picture::RewriteImagePath(base, base_kind, path, reason, kMaxPath);
}

// ---- the pictures of a job ------------------------------------------------------------------------

using common::picture::DrawPrepared;
using common::picture::LoadPicture;
using common::picture::OverWhite;
using common::picture::PreparedPicture;
using common::picture::PreparePixels;

// Both maps share one key prefix per file. files holds what was last learned of a file (stamp,
// header, failure). pictures holds the decoded results under that prefix plus "k" (keyed) or "p"
// (plain) plus the JPEG decode scale.
struct PictureStore::Impl {
    // What tells one state of a file from another: its kind, size and modification time,
    // taken without opening it, so a FIFO or a device is remembered like any other file.
    struct Stamp {
        bool regular = false;
        uint64_t size = 0;
        int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    // A stat failure, such as a missing file, gives no stamp; Get then neither looks up nor stores
    // anything for that path. Modification time counts in nanoseconds.
    static std::optional<Stamp> stamp_of(const std::filesystem::path& host) {
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) return std::nullopt;
        return Stamp{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    // One file of one kind as last seen: its stamp, its header, and why it cannot be used.
    struct File {
        Stamp stamp;
        PictureHeader header;
        bool have_header = false;
        std::string reason;  // empty: usable
    };
    struct Kept {
        PreparedPicture picture;
        uint64_t last_use = 0;
    };
    std::map<std::string, File> files;    // host path + kind
    std::map<std::string, Kept> pictures;  // file key + drawing + decode scale
    PreparedPicture oversize;              // the last picture too large to keep
    // bytes is the sum of bytes() of every kept picture; clock only grows and stamps each use for
    // make_room.
    std::size_t budget = kBudget;
    std::size_t bytes = 0, decodes = 0;
    uint64_t clock = 0;

    // The map is ordered, so all keys starting with file_key lie together from lower_bound on;
    // each is erased and its size taken off bytes.
    void drop_file(const std::string& file_key) {
        for (auto it = pictures.lower_bound(file_key); it != pictures.end() && it->first.compare(0, file_key.size(), file_key) == 0;) {
            bytes -= it->second.picture.bytes();
            it = pictures.erase(it);
        }
    }
    // Evicts the least recently used picture by a linear scan until need fits or nothing is left.
    // Example: with budget 100, bytes 90, need 30 and an oldest entry of 40, removing it gives 50
    // + 30, which fits, and the loop stops.
    void make_room(std::size_t need) {
        while (!pictures.empty() && bytes + need > budget) {
            auto oldest = pictures.begin();
            for (auto it = pictures.begin(); it != pictures.end(); ++it)
                if (it->second.last_use < oldest->second.last_use) oldest = it;
            bytes -= oldest->second.picture.bytes();
            pictures.erase(oldest);
        }
    }
};

PictureStore::PictureStore(std::size_t budget) : impl_(std::make_unique<Impl>()) { impl_->budget = budget; }
PictureStore::~PictureStore() = default;

// decodes and clock are not reset.
void PictureStore::Clear() {
    impl_->pictures.clear();
    impl_->files.clear();
    impl_->oversize = PreparedPicture();
    impl_->bytes = 0;
}
std::size_t PictureStore::bytes() const { return impl_->bytes; }
std::size_t PictureStore::decodes() const { return impl_->decodes; }

const PreparedPicture* PictureStore::Get(int kind, const std::string& path, int dest_w, int dest_h,
                                         bool transparent, std::string* reason) {
    Impl& m = *impl_;
    // A path with no host form has no stamp, like one stat fails on: it is decoded on every call
    // and never kept.
    auto host = path.empty() ? std::nullopt : plat::path::to_host(path);
    const std::optional<Impl::Stamp> stamp = host ? Impl::stamp_of(*host) : std::nullopt;
    const bool stamped = stamp.has_value();
    // The file key ends in a byte no path holds, so one file's keys never prefix another's.
    const std::string file_key = stamped ? host->string() + '\0' + std::to_string(kind) + '\1' : std::string();
    // JPEG is never keyed, so a transparent and a plain request for one JPEG share the "p" entry.
    const bool keyed = transparent && kind != kJpeg;
    Impl::File* file = nullptr;
    if (stamped) {
        auto it = m.files.find(file_key);
        // A changed size, time or kind of file drops every decoded picture of that file and its
        // record, so it is decoded anew below.
        if (it != m.files.end() && it->second.stamp != *stamp) {
            m.drop_file(file_key);
            m.files.erase(it);
            it = m.files.end();
        }
        if (it != m.files.end()) {
            file = &it->second;
            // A remembered failure is returned without touching the file again until its stamp
            // changes.
            if (!file->reason.empty()) {
                *reason = file->reason;
                return nullptr;
            }
            // A JPEG with a known header may be kept at several decode scales, one per scale
            // JpegScaleFor picks for the destination size; other kinds use 1.
            const int denom = kind == kJpeg && file->have_header
                                  ? common::picture::JpegScaleFor(file->header.width, file->header.height, dest_w, dest_h)
                                  : 1;
            auto kept = m.pictures.find(file_key + (keyed ? "k" : "p") + std::to_string(denom));
            if (kept != m.pictures.end()) {
                kept->second.last_use = ++m.clock;
                return &kept->second.picture;
            }
        }
    }

    // Read and decode (a FIFO or a device is refused unopened, and remembered as such).
    plat::image::Bitmap bmp;
    PictureHeader header;
    int denom = 1;
    header.width = header.height = 0;
    // Counted before the outcome is known, so failed reads count as decodes too.
    ++m.decodes;
    const std::string why = LoadPicture(kind, path, dest_w, dest_h, &bmp, &header, &denom);
    // The stamp, header and reason are recorded even on failure, which lets later calls get the
    // reason without a read. A 0 x 0 header counts as none, so a later lookup uses scale 1.
    if (stamped) {
        Impl::File& f = m.files[file_key];
        f.stamp = *stamp;
        f.header = header;
        f.have_header = header.width != 0 || header.height != 0;
        f.reason = why;
    }
    if (!why.empty()) {
        *reason = why;
        return nullptr;
    }
    PreparedPicture picture;
    if (transparent && kind == kPng) {
        // Blended over white; the colour then at the bottom left is left out.
        for (auto& p : bmp.pixels) p = OverWhite(p);
        // Only the RGB bits are compared, so every pixel anywhere in the picture with the bottom
        // left colour is left out, not just a border.
        const uint32_t key = bmp.at(0, bmp.height - 1) & 0xFFFFFF;
        picture = PreparePixels(bmp, true, [key](uint32_t p) { return (p & 0xFFFFFF) == key; });
    } else if (transparent && kind == kBmp) {
        const uint32_t key = bmp.at(0, bmp.height - 1) & 0xFFFFFF;
        picture = PreparePixels(bmp, true, [key](uint32_t p) { return (p & 0xFFFFFF) == key; });
    } else if (transparent && kind == kGif) {
        // GIF leaves out pixels whose alpha byte is 0, and passes its own alpha flag where PNG and
        // BMP pass true.
        picture = PreparePixels(bmp, bmp.has_alpha, [](uint32_t p) { return (p >> 24) == 0; });
    } else {
        // Pictures with alpha are drawn onto a white bitmap first; BMP and JPEG pixels count
        // as opaque.
        if (bmp.has_alpha && (kind == kPng || kind == kGif))
            for (auto& p : bmp.pixels) p = OverWhite(p);
        picture = PreparePixels(bmp, false, [](uint32_t) { return false; });
    }
    // A failed preparation leaves the file record without a reason, so the next call decodes
    // again.
    if (!picture.ok) {
        *reason = std::string(common::picture::KindName(kind)) + ": no bitmap for the picture";
        return nullptr;
    }
    const std::size_t need = picture.bytes();
    // Unstamped pictures and ones larger than the whole budget go to the single oversize slot,
    // which the next such picture replaces; this is why a result is valid only until the next
    // call.
    if (!stamped || need > m.budget) {
        m.oversize = std::move(picture);
        return &m.oversize;
    }
    m.make_room(need);
    Impl::Kept& kept = m.pictures[file_key + (keyed ? "k" : "p") + std::to_string(denom)];
    // operator[] may return an entry already kept under this key; its old size comes off bytes
    // before the new picture replaces it, so bytes stays the sum.
    m.bytes -= kept.picture.bytes();
    kept.picture = std::move(picture);
    kept.last_use = ++m.clock;
    m.bytes += need;
    return &kept.picture;
}

}  // namespace img

using namespace img;

namespace {

std::string picture_error_text() { return sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。"); }

std::string draw_picture(TQuillmarkII& eng, int kind, const std::string& path,
                         const gdi::RECT& rect, bool transparent) {
    // Kinds outside PNG..JPEG, kMissing among them, draw nothing and return an empty text, so they
    // count as success.
    if (kind < kPng || kind > kJpeg) return {};
    try {
        // The engine's rectangles lie within 2^29 either way: their sizes fit int.
        const int dest_w = static_cast<int>(std::clamp<int64_t>(int64_t(rect.right) - rect.left, 0, INT32_MAX));
        const int dest_h = static_cast<int>(std::clamp<int64_t>(int64_t(rect.bottom) - rect.top, 0, INT32_MAX));
        std::string reason;
        const PreparedPicture* picture = eng.pictures->Get(kind, path, dest_w, dest_h, transparent, &reason);
        bool ok = picture != nullptr;
        if (ok) {
            ok = DrawPrepared(eng.out.drawTarget, rect, *picture);
            if (!ok) eng.WriteCriticalLog(sj("【image処理】画像の描画に失敗しました\n"), 0);
        } else {
            eng.WriteCriticalLog(fmt_sj("【image処理】画像ファイルを読み込めません : [%s]\n", reason.c_str()), 0);
        }
        return ok ? std::string() : picture_error_text();
    } catch (const std::exception& e) {
        eng.WriteCriticalLog(fmt_sj("【image処理】画像の読み込みで例外が発生しました : [%s]\n", e.what()), 0);
        return picture_error_text();
    }
}

}  // namespace

std::string DrawPicture(TQuillmarkII& eng, int kind, const std::string& path, const gdi::RECT& rect) {
    return draw_picture(eng, kind, path, rect, false);
}

std::string DrawPictureTransparent(TQuillmarkII& eng, int kind, const std::string& path,
                                   const gdi::RECT& rect) {
    // The transparent flag is cleared for JPEG here as well as in Get.
    return draw_picture(eng, kind, path, rect, kind != kJpeg);
}

void DrawMissingMark(TQuillmarkII& eng, int mark_w, int mark_h, const gdi::RECT& rect) {
    common::picture::DrawMissingMark(eng.out.drawTarget, mark_w, mark_h, rect);
}

// Logs each step, and path changes only on 0. A result other than 1, -1 or 0 from the shared rule
// is logged as an exception with its reason and returns -2.
int ApplyImageBaseFolder(TQuillmarkII& eng, std::string& path) {
    auto w = [&eng](const std::string& t) { eng.WriteCriticalLog(t, 0); };
    const std::string& base = eng.set.image_base;
    w(sj("《image処理》Pellucid処理開始 : イメージ画像ベースフォルダ設定値を処理します\n"));
    w(fmt_sj("             コマンドで送られて来た画像パス[%s]\n", path.c_str()));
    std::string reason;
    std::string rewritten = path;
    const int r = common::picture::ApplyImageBase(base, eng.set.base_kind, &rewritten, &reason, kMaxPath);
    if (r == 1) {
        w(sj("             イメージ画像ベースフォルダ設定がないので、ベースフォルダ処理は行いません\n"));
        w(sj("             コマンドから送られて来た画像パスで描画処理を行います\n"));
        return 1;
    }
    if (r == -1) {
        w(sj("             イメージ画像ベースフォルダ設定値のドライブ又はフォルダは存在しません\n"));
        w(sj("             イメージ画像は表示されません\n"));
        w(sj("             取得イメージ画像ベースフォルダ設定 : [") + base + "]\n");
        return -1;
    }
    if (r == 0) {
        w(sj(eng.set.base_kind == 1 ? "             ドライブ指定時処理\n" : "             フォルダ指定時処理\n"));
        w(fmt_sj("               設定値[%s]\n", base.c_str()));
        w(fmt_sj("               作成した画像ファイルパス[%s]\n", rewritten.c_str()));
        path = std::move(rewritten);
        w(sj("             イメージ画像ベースフォルダ設定処理は正常に終了しました。\n"));
        return 0;
    }
    w(sj("             イメージ画像ベースフォルダ設定処理で例外が発生しました\n"));
    w(sj("               例外 : [") + reason + "]\n");
    return -2;
}

// ---- the records ---------------------------------------------------------------------------------

namespace {

void log_missing(TQuillmarkII& eng, const std::string& path) {
    eng.WriteCriticalLog(fmt_sj("【image描画】画像が存在していません。取得画像パス[%s]\n", path.c_str()), 0);
    eng.WriteCriticalLog(sj("             [転送元・転送先]ファイル名、ファイルパス、フォルダアクセス権などを確認して下さい\n"), 0);
}

// Writes a fixed message at (20, 60) of the canvas, not inside the picture's rectangle.
void draw_missing_text(TQuillmarkII& eng) {
    gdi::HDC dc = eng.out.drawTarget;
    if (!dc) return;
    // 20 points at the canvas's resolution (the picture of image output is a 96-dpi canvas).
    const int dpi = eng.set.image_output == 1 ? 96 : (eng.out.dpiY > 0 ? eng.out.dpiY : 96);
    // (20 x dpi + 36) / 72 rounds 20 points to whole pixels, half up: at 96 dpi 1956 / 72 = 27 for
    // the exact 26.67.
    gdi::HFONT f = gdi::create_font(-(20 * dpi + 36) / 72, 0, 0, 0, gdi::FW_BOLD, 0, 0, 0,
                                    gdi::DEFAULT_CHARSET, 0, 0, gdi::NONANTIALIASED_QUALITY, 0, "Tahoma");
    gdi::HFONT old = gdi::select_object(dc, f);
    const gdi::COLORREF text = gdi::set_text_color(dc, gdi::RGB(255, 0, 0));
    const gdi::COLORREF back = gdi::set_bk_color(dc, gdi::RGB(255, 255, 255));
    const int mode = gdi::set_bk_mode(dc, gdi::OPAQUE);
    gdi::text_out(dc, 20, 60,
                  sj("IMAGE FILE ERROR : 描画指定されている画像が存在していないため、画像の描画はできませんでした"));
    // Each setting is restored only when its set call reported a previous value; the font is
    // deleted after the old one is selected back.
    if (mode) gdi::set_bk_mode(dc, mode);
    if (back != gdi::CLR_INVALID) gdi::set_bk_color(dc, back);
    if (text != gdi::CLR_INVALID) gdi::set_text_color(dc, text);
    if (old) gdi::select_object(dc, old);
    gdi::delete_object(f);
}

}  // namespace

void TQuillmarkII::gprint_image(std::size_t index) {
    const ImageRecord rec = data.Image(index);
    // 1. The path; one longer than a path may be is never used, not even cut (a cut path
    // names another file): the record is handled as a missing picture.
    std::string path;
    const std::string_view raw = GetDataText(rec.path, 0);
    // A too-long path leaves path empty and skips the base rule; the file test below then always
    // takes the missing branch.
    const bool too_long = raw.size() > kMaxPath;
    if (too_long) {
        WriteCriticalLog(fmt_sj("【image描画】画像パスが長すぎるため使用しません(%zu byte, 上限 %zu byte)\n",
                                raw.size(), kMaxPath), 0);
    } else {
        path.assign(raw);
        // 2. The base folder rule.
        if (ApplyImageBaseFolder(*this, path) < 0) return;
    }
    // 3. The rectangle: both sizes by the horizontal scale.
    const double x = (rec.x + ofs.offsetX) * out.scaleX;
    const double y = (rec.y + ofs.offsetY) * out.scaleY;
    const double w = rec.width * out.scaleX;
    // Example: width 100 and scaleX 2 give w 200; with height 0, h is also 200, a square.
    double h = rec.height * out.scaleX;
    if (h == 0) h = w;
    // Device coordinates stay within 2^29 either way, so the rectangle's width and height
    // (and every step of the stretch) are defined whatever offset, scale and size made it.
    const gdi::RECT rect{clamp_dev(x), clamp_dev(y), clamp_dev(x + w), clamp_dev(y + h)};
    int kind = rec.kind;
    // 4.
    WriteCriticalLog(sj("【image描画】情報解析完了：描画処理開始\n"), 0);
    // 5. A missing file.
    if (too_long || !plat::fs::file_exists(path)) {
        log_missing(*this, path);
        kind = kMissing;
        switch (set.is_image) {
            case 0:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。デフォルト処理又は指定オプションにより"
                                        "画像描画領域に×を描画します[%d]\n", set.is_image), 0);
                // The mark's bitmap takes the clamped drawn size of the rectangle.
                DrawMissingMark(*this, clamp_dev(w), clamp_dev(h), rect);
                break;
            case 2:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションによりエラーメッセージを"
                                        "描画します[%d]\n", set.is_image), 0);
                draw_missing_text(*this);
                break;
            case 3:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションにより描画しません[%d]\n",
                                        set.is_image), 0);
                return;
            case 4:
                WriteCriticalLog(fmt_sj("【image処理】指定画像が存在していません。指定オプションにより印刷状況ウィンドウを"
                                        "表示します[%d]\n", set.is_image), 0);
                return;
            default: break;
        }
    }
    // 6., 7.
    WriteCriticalLog(fmt_sj("【image処理】取得画像パス[%s]を描画します\n", path.c_str()), 0);
    WriteCriticalLog(fmt_sj("【image処理】画像形式 : [%d](1:PNG, 2:BITMAP, 3:GIF, 4:JPEG)\n", kind), 0);
    std::string error;
    try {
        // Only img_transparent 1 selects the transparent drawing.
        if (set.img_transparent == 1) {
            WriteCriticalLog(fmt_sj("【image処理】透過処理[img_transparent=%d]で画像を描画します\n", set.img_transparent), 0);
            error = DrawPictureTransparent(*this, kind, path, rect);
        } else {
            WriteCriticalLog(fmt_sj("【image処理】非透過処理[img_transparent=%d]で画像を描画します\n", set.img_transparent), 0);
            error = DrawPicture(*this, kind, path, rect);
        }
    } catch (const std::exception& e) {
        // 8.
        const std::string text = sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。\n") + e.what();
        WriteCriticalLog(text, 0);
        ShowMessage(text);
        return;
    }
    // 9. Analysis lines.
    if (log.analysis != 1) return;
    const int filter = AnalysisLogFilter(log.filters[5], 1);
    if (filter == -99) {
        WriteAnalysisLog(sj("解析ログ処理中にgprint_imageで例外が発生し正しいログは出力されませんでした。"));
        return;
    }
    if (filter != 0) return;
    WriteAnalysisLog(fmt_sj("\n【画像印刷】：画像形式(%d) : 1:PNG, 2:BMP, 3:GIF, 4:JPEG", kind));
    WriteAnalysisLog(sj("  ※画像形式が-99の場合は、画像パスのファイルが存在しない場合で、代わりに×が描画されています"));
    // The before line shows the unscaled origin with the scaled sizes; both lines give w and h
    // unclamped.
    WriteAnalysisLog(fmt_sj("範囲（計算前）：x1(%.0f), y1(%.0f), x_size(%.0f), y_size(%.0f)",
                            rec.x + ofs.offsetX, rec.y + ofs.offsetY, w, h));
    WriteAnalysisLog(fmt_sj("範囲（計算後）：x1(%.0f), y1(%.0f), x_size(%.0f), y_size(%.0f)", x, y, w, h));
    WriteAnalysisLog(sj("画像パス(") + path + ")");
    if (!error.empty()) {
        WriteAnalysisLog(error);
        WriteAnalysisLog(sj(" JPEG エラー #53の場合は、コマンドで指定した画像形式と画像が違っている場合に起きます。"));
        WriteAnalysisLog(sj("  拡張子が合っていても、画像がその通りの形式とは限りません。"));
        WriteAnalysisLog(sj("  確認するには、fileコマンド/unixか、識別してくれるサイトなどを利用してください。"));
    }
    WriteAnalysisLog("");
}

// Four test pictures at fixed Windows paths, each in an 850 x 850 device square; position 1 shifts
// all of them 2020 to the right.
void TQuillmarkII::gprint_imageTest(int position) {
    struct TestPicture {
        int kind;
        const char* file;
        int left, top;
    };
    static const TestPicture pictures[4] = {
        {kPng, "C:\\qel\\ImageTEST\\TEST_QRコード画像.png", 300, 700},
        {kBmp, "C:\\qel\\ImageTEST\\TEST_透過あり.bmp", 1160, 700},
        {kGif, "C:\\qel\\ImageTEST\\TEST_透過あり.gif", 300, 1560},
        {kJpeg, "C:\\qel\\ImageTEST\\TEST_透過ない.jpg", 1160, 1560},
    };
    for (const TestPicture& p : pictures) {
        const int left = p.left + (position == 1 ? 2020 : 0);
        std::string path = sj(p.file);
        int kind = p.kind;
        // A failed base rule sets kMissing, so even an existing file is then not drawn; the mark
        // is drawn only when the file is missing.
        if (ApplyImageBaseFolder(*this, path) < 0) kind = kMissing;
        const gdi::RECT rect{left, p.top, left + 850, p.top + 850};
        if (!plat::fs::file_exists(path)) {
            log_missing(*this, path);
            DrawMissingMark(*this, 850, 850, rect);
            kind = kMissing;
        }
        // The returned error texts are dropped; failures show only in the print log.
        if (set.img_transparent == 1)
            DrawPictureTransparent(*this, kind, path, rect);
        else
            DrawPicture(*this, kind, path, rect);
    }
    if (log.analysis != 1) return;
    const int filter = AnalysisLogFilter(log.filters[5], 1);
    if (filter == -99) {
        WriteAnalysisLog(sj("解析ログ処理中にgprint_imageTestで例外が発生し正しいログは出力されませんでした。"));
        return;
    }
    if (filter != 0) return;
    WriteAnalysisLog(sj("\n【テスト画像印刷】：画像形式 全て : 1:PNG, 2:BMP, 3:GIF, 4:JPEG"));
    WriteAnalysisLog(sj("  ※左上:png画像、右上:bmp画像、左下:gif画像、右下:jpg画像"));
    WriteAnalysisLog(sj("  画像サイズ：テスト印刷では、画像のサイズまま"));
    WriteAnalysisLog(sj("  イメージ画像印刷テスト用ファイル名: qelqk_imageTest.各画像拡張子(png,bmp,gif,jpg)"));
    WriteAnalysisLog("");
}

}  // namespace quill
