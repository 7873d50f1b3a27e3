// The external-character save: the user-defined characters drawn dot by dot into the
// pattern files gaiji.pat and gaiji2.pat of the suite folder.
#include "frame/gaiji.h"

#include <cstdio>
#include <string>

#include "common/text_helpers.h"
#include "frame/kvt.h"
#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/fs/rewrite.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/ui.h"

namespace kvt {

namespace gdi = plat::gdi;
namespace ui = plat::ui;
using plat::text::sj;

namespace {

struct SizeRow {
    int size, bytes, per_column, x, y, cell_w, cell_h;
};
constexpr SizeRow kSizes[] = {
    {16, 32, 2, 1, 1, 8, 16},
    {24, 72, 3, 1, 1, 12, 24},
    {36, 180, 5, 3, 6, 17, 34},
    {64, 512, 8, 1, 1, 32, 64},
};

const SizeRow* size_row(int size) {
    for (const auto& r : kSizes)
        if (r.size == size) return &r;
    return nullptr;
}

const char* const kCaption = "端末";

// One pattern as the drawing layer takes it: columns of (size + 7) / 8 bytes. A 36-dot
// pattern of the file holds 40 rows per column; the drawing layer reads the first 36.
bool register_pattern(uint16_t sjis, int size, const std::vector<uint8_t>& bits) {
    char32_t pua = gdi::pua_from_cp932(sjis);
    if (!pua) return false;
    return gdi::set_external_char_pattern(pua, size, std::span<const uint8_t>(bits.data(), bits.size()));
}

// The source pattern size a character is drawn from for the given target size.
int source_size(const std::map<int, std::vector<uint8_t>>& have, int target) {
    if (target != 36 && have.count(target)) return target;
    for (int s : {64, 24, 16})
        if (have.count(s)) return s;
    return 0;
}

struct FileSpec {
    const char* name;      // under SysDrv\qel
    const char* question;  // UTF-8
    const char* done;      // UTF-8
    bool with64;
};
constexpr FileSpec kMain{"gaiji.pat", "外字の保存をしますか", "外字の保存完了\n終了します", false};
constexpr FileSpec k64{"gaiji2.pat", "64bit外字の保存をしますか", "64bit外字の保存完了\n終了します", true};

void save_file(Kvt& k, const FileSpec& spec, bool& mark) {
    if (mark) return;
    if (ui::message_box(k.opt.hwnd, sj(spec.question), sj(kCaption), ui::MB_YESNOCANCEL) != ui::IDYES) return;
    mark = true;
    const std::string folder = k.opt.SysDrv + "\\qel\\";
    const std::string path = folder + spec.name;
    // The file is rebuilt from the patterns both files hold, as they stand under its lock.
    // One that is there but cannot be read is never written over (its patterns would be
    // lost), and nothing is drawn from a set with a file left out.
    std::string unread;  // the other file, when it is the one that could not be read
    uint32_t unread_error = 0;
    const plat::fs::Rewrite r = plat::fs::rewrite_file(
        path, gdi::kExternalCharFileMax, [&](const plat::fs::FileRead& own) -> std::optional<std::string> {
            GaijiSources sources;
            for (const char* name : {kMain.name, k64.name}) {
                if (std::string_view(name) == spec.name) {
                    add_gaiji_sources(sources, own.bytes);
                    continue;
                }
                const plat::fs::FileRead other = plat::fs::read_file_judged(folder + name, gdi::kExternalCharFileMax);
                if (!other.may_rewrite()) {
                    unread = folder + name;
                    unread_error = other.error;
                    return std::nullopt;
                }
                add_gaiji_sources(sources, other.bytes);
            }
            return build_gaiji_file(sources, spec.with64);
        });
    if (r != plat::fs::Rewrite::written) {
        const uint32_t err = r == plat::fs::Rewrite::unchanged ? unread_error : plat::error::last_error();
        std::string msg = r == plat::fs::Rewrite::write_failed ? plat::error::format_message(err).value_or("")
                      : unread.empty() ? sj("ファイルを読み込みできないため、書き換えずにそのまま残しました。")
                                       : unread + sj(" を読み込みできないため、書き換えずにそのまま残しました。");
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        char no[16];
        std::snprintf(no, sizeof no, "%u", err);
        ui::message_box(k.opt.hwnd,
                        sj("外字ファイルを保存できませんでした\n") + path + "\n" + msg + "(" + no + ")",
                        sj(kCaption), ui::MB_OK | ui::MB_ICONERROR);
        mark = false;  // nothing was saved: the command may try again
        return;
    }
    ui::message_box(k.opt.hwnd, sj(spec.done), sj(kCaption), ui::MB_OK);
}

}  // namespace

int gaiji_pattern_bytes(int size) {
    const SizeRow* r = size_row(size);
    return r ? r->bytes : 0;
}

std::string gaiji_record(int jis, int size, const std::vector<uint8_t>& bits) {
    char head[32];
    std::snprintf(head, sizeof head, "%05X:%04d:%04d:", static_cast<unsigned>(jis) & 0xFFFFFu,
                  static_cast<int>(bits.size()) % 10000, size % 10000);
    return std::string(head, 16) + std::string(bits.begin(), bits.end());
}

std::vector<GaijiRecord> read_gaiji_records(std::string_view d) {
    std::vector<GaijiRecord> out;
    for (auto& r : gdi::read_external_char_records(d)) {
        GaijiRecord g;
        g.jis = r.jis;
        g.size = r.size;
        g.bits = std::move(r.bits);
        out.push_back(std::move(g));
    }
    return out;
}

uint16_t gaiji_sjis_from_jis(int jis) { return gdi::external_char_sjis_from_jis(jis); }

std::vector<GaijiChar> gaiji_characters(bool with_block3) {
    std::vector<GaijiChar> out;
    unsigned lead = 0xF7, trail = 0x9F;
    int jis = 0x7621;
    for (int i = 0; i < 188; ++i) {
        if (i == 94) {
            lead = 0xF8;
            trail = 0x40;
            jis = 0x7721;
        }
        out.push_back({static_cast<uint16_t>((lead << 8) | trail), jis});
        ++trail;
        ++jis;
        if (trail == 0x7F) trail = 0x80;
    }
    if (with_block3)
        for (int i = 0; i < 92; ++i) out.push_back({static_cast<uint16_t>(0xF9A1 + i), 0x2D21 + i});
    return out;
}

std::vector<uint8_t> render_gaiji_pattern(int size, uint16_t sjis) {
    const SizeRow* row = size_row(size);
    if (!row) return {};
    std::vector<uint8_t> bits(static_cast<size_t>(row->bytes), 0);
    gdi::HFONT font = gdi::create_font(row->cell_h, row->cell_w, 0, 0, gdi::FW_NORMAL, 0, 0, 0, gdi::SHIFTJIS_CHARSET,
                                       gdi::OUT_DEFAULT_PRECIS, gdi::CLIP_DEFAULT_PRECIS, gdi::DEFAULT_QUALITY,
                                       gdi::FIXED_PITCH, sj("ＭＳ明朝"));
    // A new memory DC holds a monochrome bitmap, so the compatible bitmap is monochrome.
    gdi::HDC dc = gdi::create_compatible_dc(nullptr);
    gdi::HBITMAP bmp = dc ? gdi::create_compatible_bitmap(dc, 100, 100) : nullptr;
    if (font && dc && bmp) {
        gdi::HBITMAP old_bmp = gdi::select_object(dc, bmp);
        {
            plat::win::RECT r{0, 0, 99, 99};
            gdi::fill_rect(dc, &r, static_cast<gdi::HBRUSH>(gdi::get_stock_object(gdi::WHITE_BRUSH)));
        }
        gdi::set_bk_color(dc, 0xFFFFFF);
        gdi::set_text_color(dc, 0);
        gdi::HFONT old_font = gdi::select_object(dc, font);
        const char text[2] = {static_cast<char>(sjis >> 8), static_cast<char>(sjis & 0xFF)};
        common::wTextOut(dc, row->x, row->y, std::string_view(text, 2), 2, 1);
        for (int i = 0; i < size; ++i)
            for (int j = 0; j < row->per_column; ++j) {
                uint8_t b = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (gdi::get_pixel(dc, i + 1, 8 * j + bit + 1) == 0) b = static_cast<uint8_t>(b | (1u << bit));
                bits[static_cast<size_t>(i * row->per_column + j)] = b;
            }
        gdi::select_object(dc, old_font);
        gdi::select_object(dc, old_bmp);
    }
    if (dc) gdi::delete_dc(dc);
    if (bmp) gdi::delete_object(bmp);
    if (font) gdi::delete_object(font);
    return bits;
}

void add_gaiji_sources(GaijiSources& sources, std::string_view file_bytes) {
    for (auto& r : read_gaiji_records(file_bytes)) {
        uint16_t sjis = gaiji_sjis_from_jis(r.jis);
        if (!sjis || r.size == 36) continue;
        sources[sjis][r.size] = std::move(r.bits);
    }
}

std::string build_gaiji_file(const GaijiSources& sources, bool with64) {
    const auto chars = gaiji_characters(!with64);
    // Each size is drawn in one pass with the drawing layer holding, for every character,
    // exactly the pattern it is drawn from.
    std::map<int, std::vector<std::vector<uint8_t>>> drawn;
    const std::vector<int> sizes = with64 ? std::vector<int>{64} : std::vector<int>{36, 16, 24};
    static const std::map<int, std::vector<uint8_t>> kNone;
    for (int size : sizes) {
        gdi::clear_external_char_patterns();
        for (const auto& c : chars) {
            auto it = sources.find(c.sjis);
            const auto& have = it == sources.end() ? kNone : it->second;
            if (int s = source_size(have, size)) register_pattern(c.sjis, s, have.at(s));
        }
        auto& out = drawn[size];
        for (const auto& c : chars) out.push_back(render_gaiji_pattern(size, c.sjis));
    }
    gdi::clear_external_char_patterns();

    std::string file;
    for (size_t i = 0; i < chars.size(); ++i) {
        const bool block3 = (chars[i].sjis >> 8) == 0xF9;
        for (int size : sizes) {
            if (block3 && size == 36) continue;
            file += gaiji_record(chars[i].jis, size, drawn[size][i]);
        }
    }
    file += "FFFF:";
    return file;
}

void save_gaiji_main(Kvt& k) { save_file(k, kMain, k.col.gaiji.saved); }
void save_gaiji64(Kvt& k) { save_file(k, k64, k.col.gaiji.saved64); }

void save_gaiji(Kvt& k) {
    save_gaiji_main(k);
    save_gaiji64(k);
}

}  // namespace kvt
