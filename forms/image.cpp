// Images in forms.
#include "forms/image.h"

#include <algorithm>
#include <cmath>

#include "common/core/strfmt.h"
#include "common/picture.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "plat/base/fs/fs.h"
#include "plat/base/profile/profile.h"

namespace kvgp2 {

namespace gdi = plat::gdi;
namespace pic = common::picture;

namespace {

// The work path of a picture holds 1000 bytes.
constexpr std::size_t kWorkPathMax = 999;

constexpr const char* kImageLog = "qel\\work\\gprint_Image.txt";

// Lines for the picture log go through work_log under this relative name, and only while logdebug
// is 2.
int32_t trunc32(double v) {
    // NaN fails every comparison, so it lands here as INT32_MIN along with anything at or below
    // -2147483648. Values at or above 2147483647 clamp to INT32_MAX. Everything else truncates
    // toward zero, so -2.7 becomes -2.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// A line of gprint_Image.txt with its line end, as written at logdebug 2.
void image_log(const Kvgp2& k, const std::string& text) { work_log(k, kImageLog, text); }

// A box painting raises is shown once per window and cause: every whole repaint meets the
// same setting and the same picture again, and a box at each would come back at once.
void paint_box(Kvgp2& k, const std::string& cause, const std::string& text) {
    // insert's second member is false when the cause is already in the set, so a repeat is dropped
    // before any box is shown.
    if (!k.st.boxes_shown.insert(cause).second) return;
    ops(k).message_box(k.st.sitahwnd, text, "", 0);
}

// The cause key holds both the path and the reason, so each distinct picture and failure still
// gets its own single box.
void picture_error(Kvgp2& k, const std::string& path, const std::string& reason) {
    paint_box(k, "picture\n" + path + "\n" + reason,
              sj("画像出力で例外が発生しました。\nベルモラへ連絡して下さい。\n") + reason);
}

}  // namespace

bool read_image_base(Kvgp2& k, ImageBaseState* out) {
    const std::string inf = base_path(k, "qel\\quill_mark.inf");
    plat::profile::Status status = plat::profile::Status::ok;
    const std::string value = plat::profile::get_string(plat::profile::File(inf), "IMAGE", "$BASEFOLDER", "",
                                                        plat::profile::no_limit, &status);
    // Only an unreadable inf stops here. A missing key yields the empty default and goes on to
    // classification.
    if (status == plat::profile::Status::unreadable) {
        paint_box(k, "inf\n" + inf, common::fmt_sj("infが読めませんでした(%s)", inf.c_str()));
        return false;
    }
    const pic::ImageBase b = pic::ClassifyImageBase(value);
    if (k.set.logdebug == 2) {
        image_log(k, sj("■quill_mark.inf読込処理"));
        image_log(k, common::fmt_sj("    読み込んだイメージ画像ベースフォルダ[%s]", value.c_str()));
        image_log(k, sj(b.kind == 1 ? "    ドライブ指定設定" : "    フォルダ指定設定"));
    }
    // A refused value only raises the box. Its classified folder and kind are still stored, and
    // the function returns true.
    if (b.refused)
        paint_box(k, "base\n" + value,
                  common::fmt_sj("  イメージ画像ベースフォルダ設定値が異常です(%s)\n設定値は無効として処理します", value.c_str()));
    out->folder = b.folder;
    out->kind = b.kind;
    return true;
}

// Returns 0 with path rewritten, 1 when no base folder is set (path untouched), and -1 when the
// base does not exist. Without logging, any other result from ApplyImageBase is passed through as
// is; with logging it becomes -2. Callers treat every negative value as "do not draw".
int32_t ApplyImageBaseFolder(Kvgp2& k, const ImageBaseState& base, std::string& path) {
    const bool log = k.set.logdebug == 2;
    if (log) {
        image_log(k, sj("  《image処理》Pellucid処理開始 : イメージ画像ベースフォルダ設定値を処理します"));
        image_log(k, common::fmt_sj("    コマンドで送られて来た画像パス[%s]", path.c_str()));
    }
    std::string rewritten = path, reason;
    const int r = pic::ApplyImageBase(base.folder, base.kind, &rewritten, &reason, kWorkPathMax);
    if (!log) {
        // Path changes only on success, so a failed rewrite leaves the caller's path as sent.
        if (r == 0) path = rewritten;
        return r;
    }
    switch (r) {
    case 1:
        image_log(k, sj("      イメージ画像ベースフォルダ設定がないので、ベースフォルダ処理は行いません"));
        image_log(k, sj("      コマンドから送られて来た画像パスで描画処理を行います"));
        return 1;
    case -1:
        image_log(k, sj("      イメージ画像ベースフォルダ設定値のドライブ又はフォルダは存在しません"));
        image_log(k, sj("      イメージ画像は表示されません"));
        image_log(k, sj("      取得イメージ画像ベースフォルダ設定 : [") + base.folder + "]");
        return -1;
    case 0:
        image_log(k, sj(base.kind == 1 ? "      ドライブ指定時処理" : "      フォルダ指定時処理"));
        image_log(k, common::fmt_sj("      設定値[%s]", base.folder.c_str()));
        image_log(k, common::fmt_sj("      作成した画像ファイルパス[%s]", rewritten.c_str()));
        image_log(k, sj("  イメージ画像ベースフォルダ設定処理は正常に終了しました。"));
        path = rewritten;
        return 0;
    default:
        image_log(k, sj("  イメージ画像ベースフォルダ設定処理で例外が発生しました"));
        image_log(k, sj("    例外 : [") + reason + "]");
        return -2;
    }
}

// Each value is (muld*v + divd/2)/divd + 0.5, with integer halving of divd. Example: muld 3, divd
// 2, x 100, posx 10 gives (300+1)/2 - 10 + 0.5 = 141. A divd of 0 divides by 1 with no half term.
gdi::RECT image_rect(const Kvgp2& k, const ImageRecord& r, double* xs_out, double* ys_out, double* x1_out,
                     double* y1_out) {
    const double muld = k.zm.muld, divd = k.zm.divd == 0 ? 1 : k.zm.divd;
    const double h = static_cast<double>(k.zm.divd / 2);
    const double x1 = (muld * r.x + h) / divd - k.zm.posx + 0.5;
    const double y1 = (muld * r.y + h) / divd - k.zm.posy + 0.5;
    // Sizes get no scroll offset. With w 50 in the same zoom, (150+1)/2 + 0.5 = 76.
    const double xs = (muld * r.w + h) / divd + 0.5;
    const double ys = (muld * r.h + h) / divd + 0.5;
    if (xs_out) *xs_out = xs;
    if (ys_out) *ys_out = ys;
    if (x1_out) *x1_out = x1;
    if (y1_out) *y1_out = y1;
    // Right and bottom truncate the unrounded sums, 141 + 76 = 217, rather than adding already
    // truncated parts.
    return gdi::RECT{trunc32(x1), trunc32(y1), trunc32(x1 + xs), trunc32(y1 + ys)};
}

void gprint_Image(Kvgp2& k, gdi::HDC dc, const ImageBaseState& base, const ImageRecord& r) {
    const bool log = k.set.logdebug == 2;
    const int wn = k.st.win_no;
    if (log) {
        image_log(k, common::fmt_sj("■win_no[%02d]: gprint_Image解析前 : format[%d], x1[%d], y1[%d], x_size[%d], y_size[%d],file[%s]", wn,
                                    r.format, r.x, r.y, r.w, r.h, r.path.c_str()));
        image_log(k, sj("■Pellucid呼び出し"));
    }
    // The path is first clipped to the 999-byte work limit, the same limit passed on to the
    // base-folder rewrite.
    std::string path = fit(r.path, kWorkPathMax);
    // A result of 1 (no base set) still draws, using the path as the command sent it.
    if (ApplyImageBaseFolder(k, base, path) < 0) return;
    double xs = 0, ys = 0, x1 = 0, y1 = 0;
    gdi::RECT rect = image_rect(k, r, &xs, &ys, &x1, &y1);
    if (log) {
        const Zoom& z = k.zm;
        image_log(k, common::fmt_sj("■win_no[%02d]:  計算ベース倍率[%d/%d=%g]", wn, z.muld, z.divd,
                                    z.divd ? static_cast<double>(z.muld) / z.divd : 0.0));
        // Each value as ToWindow(value, scroll) + the half-pixel correction.
        const struct {
            const char* step;
            int value;
            long pos;
        } steps[] = {
            {"x1 = ToWindow(x1,posx) + hosei_x", r.x, static_cast<long>(z.posx)},
            {"y1 = ToWindow(y1,posy) + hosei_y", r.y, static_cast<long>(z.posy)},
            {"x_size = ToWindow(x_size,0) + hosei_x", r.w, 0},
            {"y_size = ToWindow(y_size,0) + hosei_y", r.h, 0},
        };
        // Logs the formula of image_rect once per coordinate, filled in with the actual zoom and
        // scroll.
        for (const auto& st : steps)
            image_log(k, common::fmt_sj("■win_no[%02d]:   %s : ToWindow(%g,%ld) + %g  : ((((%g*%d)+(%d/2))/%d)-%ld)", wn, st.step,
                                        static_cast<double>(st.value), st.pos, 0.5, static_cast<double>(st.value), z.muld,
                                        z.divd, z.divd, st.pos));
        image_log(k, common::fmt_sj("■win_no[%02d]: gprint_Image解析後 : format[%d], x1[%g], y1[%g], x_size[%g], y_size[%g], file[%s]", wn,
                                    r.format, x1, y1, xs, ys, path.c_str()));
    }
    // A local copy, so the override and the missing-file case never alter the record.
    int format = r.format;
    const bool present = plat::fs::file_exists(path);
    // For a missing file the mark is drawn into rect, and format becomes kMissing, so the switch
    // below ends without loading.
    if (!present) {
        format = pic::kMissing;
        pic::DrawMissingMark(dc, trunc32(xs), trunc32(ys), rect);
    }
    // The forced format replaces only format 1. Either outcome is written to GGFormat.txt
    // regardless of logdebug.
    if (k.set.GGFormat != 0) {
        if (format == 1) {
            work_log(k, "qel\\work\\GGFormat.txt",
                     common::fmt_sj("■win_no[%02d]: GGコマンド Format強制指定有 指定前[%d] -> 指定後[%d]", wn, format, k.set.GGFormat));
            format = k.set.GGFormat;
        } else {
            work_log(k, "qel\\work\\GGFormat.txt",
                     common::fmt_sj("■win_no[%02d]: GGコマンド Format強制指定有 指定前[%d] : GGコマンドが、PNG指定(1)以外のため強制指定は出来ません",
                                    wn, format));
        }
    }
    // Formats 1, 11, 21 and 98 all load as PNG and differ only in how rect is resized afterwards.
    int kind = 0;
    switch (format) {
    case 1: case 11: case 21: case 98: kind = pic::kPng; break;
    case 2: kind = pic::kBmp; break;
    case 3: kind = pic::kGif; break;
    case 4: kind = pic::kJpeg; break;
    default: return;  // -99 (missing) and unknown formats: nothing more
    }
    plat::image::Bitmap bmp;
    // The loader gets the target size from rect. An empty reason means bmp is filled.
    const std::string reason = pic::LoadPicture(kind, path, rect.right - rect.left, rect.bottom - rect.top, &bmp);
    if (!reason.empty()) {
        picture_error(k, path, reason);
        return;
    }
    // The same divide-by-zero guard and half term as image_rect, in integers this time.
    const int32_t muld = k.zm.muld, divd = k.zm.divd == 0 ? 1 : k.zm.divd, h = k.zm.divd / 2;
    // Format 11 keeps the picture's own pixel size at the computed origin.
    if (format == 11) {
        rect.right = rect.left + bmp.width;
        rect.bottom = rect.top + bmp.height;
    } else if (format == 21) {
        // Widening to 64 bits keeps width*muld from overflowing. Example: width 200, muld 3, divd
        // 2 gives (600+1)/2 = 300.
        rect.right = rect.left + static_cast<int32_t>((static_cast<int64_t>(bmp.width) * muld + h) / divd);
        rect.bottom = rect.top + static_cast<int32_t>((static_cast<int64_t>(bmp.height) * muld + h) / divd);
    } else if (format == 98) {
        // The drawing test scales the unrounded place and size by a fixed factor.
        const double dpi = 350, f = dpi * 0.00625 * 1.0;
        // The scroll is added back so the place is in form units. f is 350*0.00625 = 2.1875, so
        // posx 10 and x1 141 give 151*2.1875 = 330.3125, which truncates to 330.
        const double x2 = (k.zm.posx + x1) * f, y2 = (k.zm.posy + y1) * f;
        const double xs2 = xs * f, ys2 = ys * f;
        rect = gdi::RECT{trunc32(x2), trunc32(y2), trunc32(x2 + xs2), trunc32(y2 + ys2)};
        if (log) {
            image_log(k, common::fmt_sj("■win_no[%02d]: imgformt = 98 : 描画TEST用", wn));
            image_log(k, common::fmt_sj("■win_no[%02d]: imgfile[%s], Mag[%g]", wn, path.c_str(), f));
            image_log(k, common::fmt_sj("■win_no[%02d]: imageDPI[%d], w[%d], h[%d], gx[%g], gy[%g], XDPI[%g], YDPI[%g]", wn, bmp.dpi_x,
                                        bmp.width, bmp.height, f, f, dpi, dpi));
        }
    }
    // Pictures with transparency are drawn onto a white bitmap first.
    if (bmp.has_alpha)
        for (uint32_t& p : bmp.pixels) p = pic::OverWhite(p);
    // An empty or inverted rect skips drawing silently. Only a failed StretchBits shows a box,
    // once per path and reason.
    if (rect.right > rect.left && rect.bottom > rect.top &&
        !pic::StretchBits(dc, rect, bmp.width, bmp.height, 32, bmp.pixels.data(), gdi::SRCCOPY))
        picture_error(k, path, sj("画像の描画に失敗しました"));
}

}  // namespace kvgp2
