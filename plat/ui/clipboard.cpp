/*
 * Emulates the Windows clipboard calls on Qt's clipboard. The process-wide open flag in g_clip
 * gates every set and get call, so these must come between open_clipboard and close_clipboard.
 * Setting a format rebuilds Qt's MIME data from the text and image already there plus the new one.
 * CF_TEXT is converted through UTF-16, so both text formats read back the same text. The two int
 * helpers wrap a whole open, use and close sequence.
 */
#include "plat/ui/clipboard.h"
#include "plat/image/image_qt.h"

#include "plat/base/text/text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <functional>

namespace plat::ui {

namespace {

// open is set by open_clipboard and cleared by close_clipboard; every set and get call requires
// it.
struct ClipState {
    bool open = false;
    HWND owner = 0;
};
ClipState g_clip;

QClipboard* board() {
    // Null when there is no application object, or it is only a QCoreApplication, since the
    // clipboard needs a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// The data handed to Qt is rebuilt from what is on the clipboard plus the new format, so
// several formats set between open and close all stay available.
void put(const std::function<void(QMimeData&)>& add) {
    QClipboard* cb = board();
    auto* md = new QMimeData;
    // Only the text and the image carry over; any other MIME formats already on the clipboard are
    // dropped.
    if (const QMimeData* cur = cb->mimeData()) {
        if (cur->hasText()) md->setText(cur->text());
        if (cur->hasImage()) md->setImageData(cur->imageData());
    }
    add(*md);
    cb->setMimeData(md);
}

// Cuts at the first NUL, so u"ab\0c" becomes u"ab"; without a NUL the whole view is kept.
std::u16string until_nul(std::u16string_view s) {
    auto n = s.find(u'\0');
    return std::u16string(n == std::u16string_view::npos ? s : s.substr(0, n));
}

}  // namespace

bool open_clipboard(HWND owner) {
    if (g_clip.open || !board()) return false;
    g_clip.open = true;
    g_clip.owner = owner;
    return true;
}

bool close_clipboard() {
    if (!g_clip.open) return false;
    g_clip.open = false;
    return true;
}

bool empty_clipboard() {
    if (!g_clip.open) return false;
    board()->setMimeData(new QMimeData);
    return true;
}

// Needs no open clipboard. CF_TEXT and CF_UNICODETEXT both map to Qt text, CF_BITMAP and CF_DIB to
// its image, and any other format gives false.
bool is_clipboard_format_available(UINT format) {
    QClipboard* cb = board();
    if (!cb) return false;
    const QMimeData* md = cb->mimeData();
    if (!md) return false;
    switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT: return md->hasText();
    case CF_BITMAP:
    case CF_DIB: return md->hasImage();
    }
    return false;
}

bool set_clipboard_text_data(UINT format, std::string_view cp932) {
    // This path checks the open state and the NUL itself, after the whole string is converted.
    if (format == CF_UNICODETEXT)
        return set_clipboard_unicode_data(plat::text::cp932_to_utf16(cp932));
    if (format != CF_TEXT || !g_clip.open) return false;
    auto n = cp932.find('\0');
    if (n != std::string_view::npos) cp932 = cp932.substr(0, n);
    QString t = QString::fromStdU16String(plat::text::cp932_to_utf16(cp932));
    put([&](QMimeData& md) { md.setText(t); });
    return true;
}

bool set_clipboard_unicode_data(std::u16string_view text) {
    if (!g_clip.open) return false;
    QString t = QString::fromStdU16String(until_nul(text));
    put([&](QMimeData& md) { md.setText(t); });
    return true;
}

bool set_clipboard_bitmap_data(const plat::image::Bitmap& bitmap) {
    if (!g_clip.open || bitmap.empty()) return false;
    QImage image = plat::image::to_qimage(bitmap);
    // Converting to RGB32 discards alpha, so the pasted image is opaque.
    if (!bitmap.has_alpha) image = image.convertToFormat(QImage::Format_RGB32);
    put([&](QMimeData& md) { md.setImageData(image); });
    return true;
}

std::optional<std::string> get_clipboard_text_data() {
    auto u = get_clipboard_unicode_data();
    if (!u) return std::nullopt;
    // CF_TEXT is derived from the Unicode text, so text put through either set call is readable
    // here.
    return plat::text::utf16_to_cp932(*u);
}

std::optional<std::u16string> get_clipboard_unicode_data() {
    if (!g_clip.open) return std::nullopt;
    const QMimeData* md = board()->mimeData();
    if (!md || !md->hasText()) return std::nullopt;
    return md->text().toStdU16String();
}

std::optional<plat::image::Bitmap> get_clipboard_bitmap_data() {
    if (!g_clip.open) return std::nullopt;
    const QMimeData* md = board()->mimeData();
    if (!md || !md->hasImage()) return std::nullopt;
    QImage img = qvariant_cast<QImage>(md->imageData());
    if (img.isNull()) return std::nullopt;
    return plat::image::from_qimage(img);
}

int get_clipboard_text(char16_t* buffer, size_t size) {
    // Gives 0 when the caller already holds the clipboard open, since open_clipboard refuses a
    // second open.
    if (!open_clipboard(0)) return 0;
    int result = 0;
    // Needs room for the NUL: with size 5, four characters fit and give 1, five give 0.
    if (auto text = get_clipboard_unicode_data(); text && buffer && text->size() < size) {
        std::copy(text->begin(), text->end(), buffer);
        buffer[text->size()] = u'\0';
        result = 1;
    }
    close_clipboard();
    return result;
}

int set_clipboard_text(const char16_t* text) {
    if (!text) return 0;
    if (!open_clipboard(0)) return 0;
    // If emptying fails nothing is set, but the clipboard is still closed below.
    bool ok = empty_clipboard() && set_clipboard_unicode_data(std::u16string_view(text));
    close_clipboard();
    return ok ? 1 : 0;
}

}  // namespace plat::ui
