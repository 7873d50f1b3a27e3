// Form commands ESC ? H ... CR and the element tables.
#include "forms/formcmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/core/strfmt.h"
#include "common/get_suuji.h"
#include "common/host_numbers.h"
#include "forms/bytepath.h"
#include "forms/kvgp2.h"
#include "forms/settings.h"
#include "forms/userfiles.h"
#include "forms/winstate.h"
#include "forms/zoom.h"
#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

namespace {

// A colour or pattern number modulo 16 as an 8-bit field: the remainder keeps the sign of
// the dividend and a negative one leaves its low 8 bits.
uint8_t mod16(int32_t v) { return static_cast<uint8_t>(v % 16); }

// The text after the n-th ";" counted from the command's first letter ("" when fewer).
std::string_view after_semicolons(std::string_view cmd, int n) {
    // Each pass finds the next ';' at or after pos and moves past it. The first field includes the
    // command letters: for "GG1;2;3;4;5;a.bmp" with n = 5 the result is "a.bmp", and with only
    // four ';' it is empty.
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = cmd.find(';', pos);
        if (pos == std::string_view::npos) return {};
        ++pos;
    }
    return cmd.substr(pos);
}

// Room is judged by count, not by rec.size(): rec may hold one uncounted record past count, which
// next_record hands out again.
bool table_room(const Table& t) { return t.count < TABLE_MAX; }

// The record after the counted ones (made when missing); callers check table_room first.
Element& next_record(Table& t) {
    // The record at index count is returned. rec grows by at most one entry, and an existing
    // uncounted record there is reused, so every caller first resets it to Element{}.
    const auto i = static_cast<std::size_t>(t.count);
    if (t.rec.size() <= i) t.rec.resize(i + 1);
    return t.rec[i];
}

void whole_repaint(Kvgp2& k) { k.zm.whole_repaint = 1; }

// co: the command's numbers in the coordinate range.
void box_record(Kvgp2& k, Table& t, uint8_t kind, int32_t col, const int32_t* co, int32_t pat) {
    // When the table is full, nothing is written and the command is lost.
    if (!table_room(t)) return;
    Element& e = next_record(t);
    e = Element{};
    e.kind = kind;
    e.colour = mod16(col);
    e.x1 = co[1];
    e.y1 = co[2];
    e.x2 = co[3];
    e.y2 = co[4];
    e.attr = static_cast<uint8_t>(pat);
    e.id = k.ft.text.id;
    if (e.attr == 0) return;  // not counted: the next command overwrites it
    // The corners are ordered so that x1 <= x2 and y1 <= y2. For example, 50;10;20;30 becomes x1 =
    // 20, y1 = 10, x2 = 50, y2 = 30.
    if (e.x1 > e.x2) std::swap(e.x1, e.x2);
    if (e.y1 > e.y2) std::swap(e.y1, e.y2);
    ++t.count;
}

// The text position moves by the step: positions stay in the coordinate range
// (common/host_numbers.h) however many characters a text has.
void step(TextState& ts) {
    // The sum is taken in 64 bits, so a position near the range edge plus a large step cannot
    // overflow before host_coord brings it back.
    ts.x = common::host_coord(static_cast<int64_t>(ts.x) + ts.dx);
    ts.y = common::host_coord(static_cast<int64_t>(ts.y) + ts.dy);
}

// The external-character conversion works on a copy. Each single-byte character and each
// lead/trail pair gets one record at the current position. A blank only moves the position, and a
// pair moves it twice. With x = 0 and dx = 8, "A B" gives A at 0 and B at 16.
void text_records(Kvgp2& k, Table& t, std::string_view raw) {
    std::string text(raw);
    gaiji_conv(text);
    TextState& ts = k.ft.text;
    std::size_t i = 0;
    while (i < text.size()) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        // Any control byte, such as the command's CR, ends the text.
        if (c < 0x20) break;
        if (c == 0x20) {
            step(ts);
            ++i;
            continue;
        }
        const bool lead = plat::text::is_form_lead(c);
        // A lead byte without its trail byte ends the text.
        if (lead && (i + 1 >= text.size() || static_cast<uint8_t>(text[i + 1]) < 0x20)) break;
        // The table limit holds for every record, not only before the command.
        if (!table_room(t)) break;
        Element& e = next_record(t);
        e = Element{};
        e.kind = K_TEXT;
        e.colour = static_cast<uint8_t>(ts.colour);
        e.x1 = static_cast<uint16_t>(ts.x);
        e.y1 = static_cast<uint16_t>(ts.y);
        e.tw = static_cast<uint8_t>(ts.width);
        e.th = static_cast<uint8_t>(ts.height);
        e.id = ts.id;
        e.font = static_cast<uint8_t>(ts.font);
        e.ch[0] = static_cast<char>(c);
        e.ch[1] = 0;
        e.ch[2] = 0;
        step(ts);
        ++i;
        if (lead) {
            // The check above guarantees the trail byte exists at i after the increment.
            e.ch[1] = text[i];
            step(ts);
            ++i;
        }
        // A record is counted only after it is fully filled.
        ++t.count;
    }
}

void image_record(Kvgp2& k, std::string_view cmd, const int32_t* nu) {
    FormTables& ft = k.ft;
    const bool log = k.set.logdebug == 2;
    // This is the same test as image_count >= IMAGE_MAX. A full image list drops the command and
    // only logs it.
    if (ft.image_count > IMAGE_MAX - 1) {
        if (log) {
            work_log(k, "qel\\work\\ESC_H_GG.txt", common::fmt_sj("■win_no[%02d]: GGコマンド解析処理:コマンド数オーバー[MAX:50]", k.st.win_no));
            work_log(k, "qel\\work\\ESC_H_GG.txt",
                     common::fmt_sj("■win_no[%02d]: GGコマンド : nu値[0]=%d,[1]=%d,[2]=%d,[3]=%d.[4]=%d]", k.st.win_no, nu[0], nu[1],
                                    nu[2], nu[3], nu[4]));
        }
        return;
    }
    // The path is everything after the fifth ';' (the sixth field), cut to 999 bytes before
    // conversion.
    std::string path(fit(after_semicolons(cmd, 5), 999));
    gaiji_conv(path);
    if (log)
        work_log(k, "qel\\work\\ESC_H_GG.txt",
                 common::fmt_sj("■win_no[%02d]: GGコマンド解析処理:imgcnt=%d(加算前):file長=%d", k.st.win_no, ft.image_count,
                                static_cast<int>(path.size())));
    ImageRecord& r = ft.images[static_cast<std::size_t>(ft.image_count)];
    r = ImageRecord{};
    r.in_use = 0x12;
    r.format = static_cast<uint8_t>(nu[0]);
    r.x = static_cast<uint16_t>(nu[1]);
    r.y = static_cast<uint16_t>(nu[2]);
    r.w = static_cast<uint16_t>(nu[3]);
    // A height of 0 means the image's height equals its width.
    r.h = static_cast<uint16_t>(nu[4] == 0 ? nu[3] : nu[4]);
    // A converted path of 200 bytes or more is stored empty, but the record is still counted.
    r.path = path.size() >= 200 ? std::string() : path;
    if (log)
        work_log(k, "qel\\work\\ESC_H_GG.txt",
                 common::fmt_sj("■pimg[%02d]  : GGコマンド : 構造体内容[p1=0x%x, format=%d, x=%d, y=%d, xsize=%d, ysize=%d, filepath=%s]",
                                ft.image_count, r.in_use, r.format, r.x, r.y, r.w, r.h, r.path.c_str()));
    ++ft.image_count;
}

void reset_images(Kvgp2& k) {
    // Every slot is cleared, not only the counted ones.
    for (ImageRecord& r : k.ft.images) r = ImageRecord{};
    k.ft.image_count = 0;
}

// Graphics records with the given id are taken out of table m and hidden in table a. Each hidden
// record's area is marked changed so it is repainted.
void qe(Kvgp2& k, int32_t id) {
    Table& m = k.ft.m;
    // Each flag marks an m record found here, so the compaction below can drop it.
    std::vector<bool> hit(static_cast<std::size_t>(m.count), false);
    for (int32_t i = 0; i < m.count; ++i) {
        Element& e = m.rec[static_cast<std::size_t>(i)];
        // Only the low three bits name the base kind. Adding 10 marks the record as matched.
        uint8_t base = e.kind & 7;
        if ((base == K_PBOX || base == K_TEXT) && e.id == id) {
            e.kind = static_cast<uint8_t>(e.kind + 10);
            hit[static_cast<std::size_t>(i)] = true;
        }
    }
    for (int32_t i = 0; i < k.ft.a_count; ++i) {
        Element& e = k.ft.a[static_cast<std::size_t>(i)];
        uint8_t base = e.kind & static_cast<uint8_t>(~0x70);
        if (e.id != id) continue;
        if (base == K_PBOX) {
            e.kind |= K_HIDDEN;
            // The box corners are inclusive, so the changed area reaches one past x2 and y2.
            set_change_rect(k, e.x1, e.y1, e.x2 + 1, e.y2 + 1);
        } else if (base == K_TEXT) {
            e.kind |= K_HIDDEN;
            // The width covers the one or two bytes of ch. With tw = 8, a double-byte character
            // marks x1 to x1 + 18.
            int32_t len = static_cast<int32_t>(strnlen(e.ch, 2));
            set_change_rect(k, e.x1, e.y1, e.x1 + len * e.tw + 2, e.y1 + e.th + 1);
        }
    }
    // Every record marked here goes, whether a merge has shown it already or not (a
    // record kept with its marked kind would come back at the next merge).
    int32_t kept = 0;
    // The kept records move to the front in their order. Records whose kind is above 16 are
    // dropped too, not only those matched in this call.
    for (int32_t i = 0; i < m.count; ++i) {
        const Element& e = m.rec[static_cast<std::size_t>(i)];
        if (hit[static_cast<std::size_t>(i)] || e.kind > 16) continue;
        m.rec[static_cast<std::size_t>(kept++)] = e;
    }
    // Slots past the new count are reset, so no old record waits there for next_record.
    for (int32_t i = kept; i < m.count; ++i) m.rec[static_cast<std::size_t>(i)] = Element{};
    m.count = kept;
}

void button_text(Kvgp2& k, std::string_view cmd) {
    // B<n>;<text>
    std::string s(cmd.substr(1));
    // The command must read B, a number, ';' and then the text. Numbers outside 1..BUTTONS are
    // ignored.
    const char* p = s.c_str();
    int32_t n = common::get_suuji(&p);
    if (*p != ';') return;
    if (n < 1 || n > BUTTONS) return;
    std::string text = fit(p + 1, 199);
    gaiji_conv(text);
    // Button number 1 has the control id 1000.
    const int id = 999 + n;
    ops(k).set_button_text(id, text);
    if (k.set.logdebug == 1)
        work_log(k, "qel\\work\\button.txt", common::fmt_sj("■win_no[%02d]:ボタン文字[%s]", k.st.win_no, text.c_str()));
    // Buttons 11 to 16 get their text, but their visibility and their button_shown entry stay as
    // they were.
    if (n >= 11 && n <= 16) return;
    // A text that is empty or only blanks hides the button; any other byte shows it.
    bool show = has_nonblank(text) != 0;
    k.ft.button_shown[static_cast<std::size_t>(n - 1)] = show;
    ops(k).show_button(id, show);
    // These flags are only ever set here, never cleared.
    if (show && n == 18) k.ft.button18_flag = true;
    if (show && n == 19) k.ft.button19_flag = true;
}

// One byte of a form name as a double-byte character: a lead byte with its trail as they
// are, any other byte as its full-width form. The name becomes folder and file names, so
// nothing of it may stay a path character: a byte without a full-width form (a lead byte
// without a trail, DEL, an unassigned byte) becomes "＿" instead of staying as it is.
std::string full_width(std::string_view field) {
    // A valid pair is copied as it is. Each other byte goes through the full-width mapping and is
    // kept only when that yields one double-byte character. For example, "A1" becomes two
    // full-width characters of two bytes each.
    static const std::string kNoForm = sj("＿");
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(field[i]);
        if (plat::text::is_form_lead(c)) {
            const uint8_t t = i + 1 < field.size() ? static_cast<uint8_t>(field[i + 1]) : 0;
            if (plat::text::is_lead_byte(c) && plat::text::is_trail_byte(t)) {
                out += field.substr(i, 2);
                ++i;
            } else {
                out += kNoForm;
            }
            continue;
        }
        std::string w = plat::text::lcmap_string(std::string(1, static_cast<char>(c)), plat::text::LCMAP_FULLWIDTH);
        // A result that is not exactly a lead byte plus one more byte counts as having no
        // full-width form.
        const bool dbcs = w.size() == 2 && plat::text::is_form_lead(static_cast<uint8_t>(w[0]));
        out += dbcs ? w : kNoForm;
    }
    return out;
}

// The number after "FN" becomes FileNo. The text after its ';', up to the first control byte,
// holds up to three '$'-separated fields: the job folder, the form, and the read data.
void form_name(Kvgp2& k, std::string_view cmd) {
    FormTables& ft = k.ft;
    std::string s(cmd.substr(2));
    const char* p = s.c_str();
    ft.FileNo = common::get_suuji(&p);
    // The folder texts start from their start values at every form name, so a second
    // form in one window gets its own folders (and never grows past the fields).
    ft.SaveDir = log_folder(k);
    ft.SaveFile.clear();
    ft.ChoboDir.clear();
    ft.ReadData = {};
    std::string_view name = *p == ';' ? std::string_view(p + 1) : std::string_view();
    std::size_t end = 0;
    while (end < name.size() && static_cast<uint8_t>(name[end]) >= 0x20) ++end;
    name = name.substr(0, end);
    std::array<std::string, 3> fields;
    int dollars = 0;
    std::size_t start = 0;
    // When a lead byte has a next byte, that next byte is skipped, so a trail byte equal to '$'
    // never splits a field. "JOB$FORM$DAT" gives three fields, and any field after a third '$' is
    // ignored.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && plat::text::is_form_lead(static_cast<uint8_t>(name[i])) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (i == name.size() || name[i] == '$') {
            if (dollars < 3) fields[static_cast<std::size_t>(dollars)] = full_width(name.substr(start, i - start));
            if (i < name.size()) ++dollars;
            start = i + 1;
        }
    }
    const std::size_t kMax = FOLDER_TEXT_SIZE - 1;
    // A long job name is cut before the folder's closing "\\", which always stays.
    ft.SaveDir = dollars >= 1 ? fit(ft.SaveDir + fields[0], kMax - 1) + "\\" : fit(ft.SaveDir + fields[0], kMax);
    ft.SaveFile = fit(fields[1], kMax);
    ft.ReadData[0] = fit(fields[2], kMax);
    ft.ChoboDir = fit(ft.SaveFile, kMax);
    // With exactly one '$' there is no third field, and the read data names fall back to MYDATA
    // and MYLOOK.
    if (dollars == 1) {
        ft.ReadData[0] = "MYDATA";
        ft.ReadData[1] = "MYLOOK";
    }
    WriteErrorLog(k, common::fmt_sj("【ACCESS(%s)】\n", ft.SaveDir.c_str()), 1);
    // A folder that cannot be created is only logged, and the form name is still set up.
    if (!plat::fs::is_directory(ft.SaveDir) && !plat::fs::create_directories(ft.SaveDir))
        WriteErrorLog(k, common::fmt_sj("ERROR : プログラムフォルダの作成に失敗(%s)\n", ft.SaveDir.c_str()), 0);
    screen_size_check(k);
    // WindowSaveDir uses SizeDir as it stands after screen_size_check.
    ft.WindowSaveDir = fit(ft.SaveDir + ft.SizeDir + ft.ChoboDir + "\\", kMax);
    ft.StringSaveDir = fit(ft.SaveDir + sj("文字登録\\"), kMax);
    ft.ButtonSaveDir = fit(ft.SaveDir + sj("ﾎﾞﾀﾝ登録\\"), kMax);
    ft.SPButtonSaveDir = ft.SaveDir;
    for (std::string* t : {&ft.SaveFile, &ft.ReadData[0], &ft.ReadData[1]}) {
        *t = fit(*t + ".txt", kMax);
        gaiji_conv(*t);
    }
    // The user-file state is reset before fn_user_files runs for the new form.
    k.uf.file = {};
    k.uf.geom = {};
    WriteErrorLog(k, common::fmt_sj("【ウィンドウ設定ファイル名:ReadData[0](%s)】\n", ft.ReadData[0].c_str()), 1);
    WriteErrorLog(k, common::fmt_sj("【ウィンドウ設定ファイル名:ReadData[1](%s)】\n", ft.ReadData[1].c_str()), 1);
    WriteErrorLog(k, common::fmt_sj("【ウィンドウ設定ファイル名:SaveFile(%s)】\n", ft.SaveFile.c_str()), 1);
    WriteErrorLog(k, common::fmt_sj("【ウィンドウ設定ファイルフォルダ名:SaveDir(%s)】\n", ft.SaveDir.c_str()), 1);
    WriteErrorLog(k, common::fmt_sj("【画面サイズフォルダ名:SizeDir(%s)】\n", ft.SizeDir.c_str()), 1);
    WriteErrorLog(k, common::fmt_sj("【帳票フォルダ名:ChoboDir(%s)】\n", ft.ChoboDir.c_str()), 1);
    if (k.set.logdebug == 8) {
        const std::string file = "qel\\work\\kvgp2_filepath.txt";
        work_log(k, file, "SaveDir=" + ft.SaveDir);
        work_log(k, file, "SaveFile=" + ft.SaveFile);
        work_log(k, file, "ChoboDir=" + ft.ChoboDir);
        work_log(k, file, "ReadData[0]=" + ft.ReadData[0]);
        work_log(k, file, "WindowSaveDir=" + ft.WindowSaveDir);
    }
    if (ft.FileNo >= 1 && ft.FileNo <= 255) ops(k).show_button(1502, false);
    fn_user_files(k);
}

// A size that scales to 0 falls back to a 16-dot cell.
int32_t cell_height(const Kvgp2& k, int32_t size) {
    int32_t h = scale(k, size);
    return h == 0 ? 16 : h;
}

void input_field(Kvgp2& k, std::string_view cmd, const int32_t* nu, const int32_t* co, int c, bool ns) {
    InputFrame& in = k.in;
    in.select_mode = 0;
    // When no ';' follows the first number, there is no field description and the input field is
    // removed.
    if (c == 0) {
        remove_input_field(k);
        return;
    }
    const int32_t attr = nu[5];
    // The attribute packs three values. For 12345: kind = 12345 & 1 = 1, size = 1234 % 100 = 34,
    // and extra = 12345 / 1000 = 12.
    const int32_t size = (attr / 10) % 100;
    std::string_view text = after_semicolons(cmd, 6);
    if (ns) {
        SelectList& sl = k.ft.select;
        in.select_mode = 1;
        sl.pen_width = 3;
        sl.shadow = 1;
        sl.text_colour = 0x323232;
        sl.back_colour = 0xFFBF80;
        sl.frame_colour = 0x5A5A5A;
        sl.sel_text_colour = 0xFFFFFF;
        sl.sel_back_colour = 0xFF0000;
        sl.extra = 6;
        sl.placement = 6;
        sl.gap = 4;
        sl.face = k.st.font1;
        sl.char_size = size;
        std::string all = fit(text, 3000);
        sl.items.fill(std::string());
        sl.count = 0;
        std::size_t start = 0;
        // Items are separated by TAB after the text is cut to 3000 bytes. A trailing TAB gives one
        // empty last item: "a\tb\t" makes three items.
        while (sl.count < SELECT_ITEMS) {
            std::size_t tab = all.find('\t', start);
            std::string item = all.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            sl.items[static_cast<std::size_t>(sl.count++)] = fit(item, SELECT_ITEM_SIZE - 1);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        const int32_t sel = nu[4];
        // nu[4] is a 1-based item number. Any other value leaves the held text empty.
        if (sel >= 1 && sel <= sl.count) {
            in.held_text = fit(sl.items[static_cast<std::size_t>(sel - 1)], HELD_TEXT_SIZE - 1);
            gaiji_conv(in.held_text);
        } else {
            in.held_text.clear();
        }
        sl.cell_h = cell_height(k, size);
        sl.cell_w = sl.cell_h == 16 && scale(k, size) == 0 ? 8 : sl.cell_h / 2;
        sl.list_height = 0;
        // The list's height is each item's text height plus 4, added over all items.
        for (int32_t i = 0; i < sl.count; ++i)
            sl.list_height += ops(k).text_height(sl.face, sl.cell_h, sl.cell_w, sl.items[static_cast<std::size_t>(i)]) + 4;
    } else {
        in.held_text = fit(text, HELD_TEXT_SIZE - 1);
        gaiji_conv(in.held_text);
    }
    in.input_kind = attr & 1;
    in.char_size = size;
    in.extra = attr / 1000;
    in.cell_h = cell_height(k, size);
    in.cell_w = scale(k, size) == 0 ? 8 : in.cell_h / 2;
    WriteFuncList(k, common::fmt_sj(ns ? "NS COMMAND: 入力枠属性(%d),FONT高(%d), FONT幅(%d), 等倍FONT高(%d), Kind(%d) \n"
                            : "NW COMMAND: 入力枠属性(%d),FONT高(%d), FONT幅(%d), 等倍FONT高(%d), Kind(%d) \n",
                                    in.input_kind, in.cell_h, in.cell_w, size, in.extra));
    // Place, size and the cursor's character index are geometry: in the coordinate range.
    setNewWindow(k, 1, co[0], co[1], co[2], co[3], ns ? co[4] + 1000 : co[4]);
    if (ns) fep_on(k, 0);
}

void popup_item(Kvgp2& k, std::string_view cmd, const int32_t* nu) {
    FormTables& ft = k.ft;
    int32_t main = nu[0], sub = nu[1];
    if (main == 0) {
        ClearPopUp(k);
        return;
    }
    bool marked = false;
    // A sub number of 1000 or more marks the item. For example, 1003 gives the marked item 3.
    if (sub >= 1000) {
        sub -= 1000;
        marked = true;
    }
    // Ten groups of 70 items: anything outside is ignored.
    if (main < 1 || main > POPUP_GROUPS || sub < 0 || sub > POPUP_ITEMS) return;
    std::string text = fit(after_semicolons(cmd, 2), 99);
    gaiji_conv(text);
    // The text is fitted before and after the conversion, because the conversion can change its
    // length.
    text = fit(text, POPUP_TEXT_SIZE - 1);
    ft.pMainNo = main;
    ft.pMainSub = sub;
    // pu_groups keeps the highest group number seen so far.
    ft.pu_groups = std::max(ft.pu_groups, main);
    if (marked) {
        ft.pu_marked_main = main - 1;
        ft.pu_marked_sub = sub;
        if (sub == 1) ops(k).show_button(1000, false);
    }
    // pu_count counts every accepted item, group headings included.
    ++ft.pu_count;
    if (ft.pu_marked_sub >= 0 && ft.pu_marked_sub >= ft.pu_count) ops(k).show_button(1001, false);
    const std::size_t g = static_cast<std::size_t>(main - 1);
    // Sub 0 names the group and empties all of its items.
    if (sub == 0) {
        ft.pMainStr[g] = text;
        ft.pSubStr[g].fill(std::string());
        WriteErrorLog(k, common::fmt_sj("【メニュー大項目登録:pMainStr[pMainNo(%d)-1=%s】", main, text.c_str()), 2);
        return;
    }
    ft.pSubStr[g][static_cast<std::size_t>(sub - 1)] = text;
    WriteErrorLog(k, common::fmt_sj("【大項目中リスト登録:pSubStr[pMainNo(%d)-1][pMainSub(%d)-1]=%s】", main, sub, text.c_str()), 2);
    // Only the first four items of group 1 show a pair of buttons: 2000 + n and 2005 + n, with n
    // from 0 to 3.
    if (main == 1 && ft.call_buttons_shown < 4) {
        ops(k).show_button(2000 + ft.call_buttons_shown, true);
        ops(k).show_button(2005 + ft.call_buttons_shown, true);
        ++ft.call_buttons_shown;
    }
}

}  // namespace

int has_nonblank(std::string_view text) {
    // A NUL ends the text. Any other byte than a blank, a TAB included, counts as non-blank.
    for (char c : text) {
        if (c == 0) break;
        if (c != ' ') return 1;
    }
    return 0;
}

void reset_table(Table& t) {
    t.rec.clear();
    t.count = 0;
}

// Either full table blocks every command from GL on, including commands that touch only the text
// state or the other table.
bool tables_full(const Kvgp2& k) { return k.ft.g.count >= TABLE_MAX || k.ft.m.count >= TABLE_MAX; }

int32_t GetParentWindowNo(Kvgp2& k) {
    WriteFuncList(k, "GetParentWindowNo\n");
    int32_t f = k.ft.FileNo;
    // FileNo 123 gives 23, and 12345 gives (12345 / 1000) % 100 = 12. Values 0 and below give 0.
    if (f >= 1 && f <= 255) return f % 100;
    if (f >= 256) return (f / 1000) % 100;
    return 0;
}

void remove_input_field(Kvgp2& k) {
    // Kind 5 is set before setNewWindow is called with mode 2 and zero geometry.
    k.in.input_kind = 5;
    setNewWindow(k, 2, 0, 0, 0, 0, 0);
}

// One-letter commands (I, FN, E, B, D) are handled before any numbers are read. Two-letter
// commands get their numbers parsed into nu and co first.
void gp_esc_h(Kvgp2& k, std::string_view cmd) {
    FormTables& ft = k.ft;
    if (cmd.empty()) return;
    const char c0 = cmd[0];
    const char c1 = cmd.size() > 1 ? cmd[1] : 0;
    if (c0 == 'I') {
        reset_images(k);
        reset_table(ft.g);
        reset_table(ft.m);
        whole_repaint(k);
        if (k.set.logdebug == 2)
            work_log(k, "qel\\work\\ESC_H_GG.txt", common::fmt_sj("■win_no[%02d]: Iコマンドで、pimg構造体の初期化", k.st.win_no));
        return;
    }
    if (c0 == 'F' && c1 == 'N') {
        form_name(k, cmd);
        return;
    }
    if (c0 == 'E') return;
    // "BA" carries a number, so it goes on to the two-letter commands below.
    if (c0 == 'B' && c1 != 'A') {
        button_text(k, cmd);
        return;
    }
    if (c0 == 'D') {
        bai_merge(k);
        fflush_crt(k, 0);
        return;
    }
    if (cmd.size() < 2) return;
    // Two-letter commands: up to 15 numbers, each followed by ";" to go on.
    std::string s(cmd.substr(2));
    const char* p = s.c_str();
    int32_t nu[16] = {};
    int c = 0;
    // c counts the ';' that follow numbers. "GH1;10;20;30;40" gives five numbers and c = 4, and a
    // single number gives c = 0.
    for (int i = 0; i < 15; ++i) {
        nu[i] = common::get_suuji(&p);
        if (*p != ';') break;
        ++p;
        ++c;
    }
    // The same numbers as positions, offsets, sizes and indexes (common/host_numbers.h);
    // identifiers, colours, kinds and table numbers are read from nu as they came.
    int32_t co[16] = {};
    for (int i = 0; i < 16; ++i) co[i] = common::host_coord(nu[i]);
    if (k.set.logdebug == 2) {
        std::string raw(cmd);
        work_log(k, "qel\\work\\ESC_BUF.txt", common::fmt_sj("■win_no[%02d]: escbuf解析前 : nuc=%d : escbuf[%s]", k.st.win_no, c, raw.c_str()));
        work_log(k, "qel\\work\\ESC_BUF.txt",
                 common::fmt_sj("■win_no[%02d]: escbuf解析後 : nuc=%d : nu[0]=%d,[1]=%d,[2]=%d,[3]=%d,[4]=%d,[5]=%d,[6]=%d,[7]=%d(7つまで)",
                                k.st.win_no, c, nu[0], nu[1], nu[2], nu[3], nu[4], nu[5], nu[6], nu[7]));
    }
    auto is = [&](const char* two) { return c0 == two[0] && c1 == two[1]; };
    if (is("PL")) {
        if (nu[0] < 0 || nu[0] >= PALETTE_SIZE) return;
        // The palette entry packs nu[1] into the low byte, then nu[2] and nu[3]. For example,
        // 255;128;0 gives 0x0080FF.
        k.st.palette[static_cast<std::size_t>(nu[0])] =
            static_cast<uint32_t>(nu[1] & 0xFF) | (static_cast<uint32_t>(nu[2] & 0xFF) << 8) |
            (static_cast<uint32_t>(nu[3] & 0xFF) << 16);
        return;
    }
    if (is("GG")) {
        if (c >= 4) image_record(k, cmd, nu);
        return;
    }
    if (is("GI")) {
        reset_images(k);
        reset_table(ft.g);
        whole_repaint(k);
        return;
    }
    if (is("MI")) {
        reset_table(ft.m);
        whole_repaint(k);
        return;
    }
    if (is("MQ")) {
        // This id goes on every later text and box record, and QE uses it to find them.
        ft.text.id = nu[0];
        return;
    }
    // From GL on, nothing is taken while a table is full.
    if (tables_full(k)) return;
    // A line or an arc: the next graphics record with its colour and two points.
    auto two_point_record = [&](uint8_t kind) -> Element& {
        Element& e = next_record(ft.g);
        e = Element{};
        e.kind = kind;
        e.colour = mod16(nu[0]);
        e.x1 = co[1];
        e.y1 = co[2];
        e.x2 = co[3];
        e.y2 = co[4];
        return e;
    };
    if (is("GL")) {
        // Six numbers are needed: the style is the sixth field, read again as text.
        if (c < 5) return;
        Element& e = two_point_record(K_LINE);
        // The sixth field is read as hexadecimal.
        unsigned style = 0;
        std::string_view f6 = after_semicolons(cmd, 5);
        std::string f6s(f6.substr(0, std::min<std::size_t>(f6.size(), 64)));
        // At most 64 bytes are read as hexadecimal, so "ff" gives 255. Text that is not
        // hexadecimal gives style 0.
        if (std::sscanf(f6s.c_str(), "%x", &style) != 1) style = 0;
        e.attr = static_cast<uint16_t>(style);
        ++ft.g.count;
    } else if (is("GC")) {
        if (c < 5) return;
        Element& e = two_point_record(K_ARC);
        // The arc's attribute is nu[5] as it came, not reduced modulo 16.
        e.attr = nu[5];
        ++ft.g.count;
    } else if (is("GH")) {
        // The pattern is fixed at 1, so a GH box is always counted.
        if (c >= 4) box_record(k, ft.g, K_CBOX, nu[0], co, 1);
    } else if (is("GF")) {
        // A pattern that is a multiple of 16 gives 0, and the box is not counted.
        if (c >= 5) box_record(k, ft.g, K_PBOX, nu[0], co, mod16(nu[5]));
    } else if (is("MF")) {
        if (c >= 5) box_record(k, ft.m, K_PBOX, nu[0], co, mod16(nu[5]));
    } else if (is("GK")) {
        if (c < 3) return;
        Element& e = next_record(ft.g);
        e = Element{};
        e.kind = K_MARK;
        e.colour = mod16(nu[0]);
        e.x1 = co[1];
        e.y1 = co[2];
        e.attr = mod16(nu[3]);
        ++ft.g.count;
    } else if (is("SF")) {
        if (c < 3) return;
        // The remainder keeps the sign, so -3 stays -3 here, unlike mod16.
        ft.text.colour = static_cast<int8_t>(nu[0] % 16);
        ft.text.font = nu[1] % 8;
        ft.text.width = co[2];
        ft.text.height = co[3];
    } else if (is("AM")) {
        ft.text.x = co[0];
        ft.text.y = co[1];
    } else if (is("SM")) {
        ft.text.dx = co[0];
        ft.text.dy = co[1];
    } else if (is("GM")) {
        // The text is everything after the two letters, read raw rather than from nu.
        text_records(k, ft.g, cmd.substr(2));
    } else if (is("MM")) {
        text_records(k, ft.m, cmd.substr(2));
    } else if (is("SC")) {
        ft.mouse_cursor = nu[0];
        // Only the value 1 turns on the wait cursor, and any other value turns it off.
        ops(k).set_wait_cursor(nu[0] == 1 ? 1 : 0);
    } else if (is("FP")) {
        fep_on(k, nu[0]);
    } else if (is("NS")) {
        input_field(k, cmd, nu, co, c, true);
    } else if (is("NW")) {
        input_field(k, cmd, nu, co, c, false);
    } else if (is("NU")) {
        if (nu[0] == 2) {
            // Value 2 sets state 1 and the second bar, then calls set_ba with 0. It does no merge
            // or flush.
            k.in.nu_state = 1;
            k.in.second_bar = true;
            set_ba(k, 0);
        } else {
            // A style number, not geometry: 0 and 1 are the two styles, -1 gives a field no
            // frame style (win_state = nu_state + 1 is 0); every other value means none of
            // these and behaves alike, so it is kept as -2 or 3 and the sum stays defined.
            k.in.nu_state = std::clamp<int32_t>(nu[0], -2, 3);
            bai_merge(k);
            fflush_crt(k, 0);
        }
    } else if (is("PU")) {
        popup_item(k, cmd, nu);
    } else if (is("BA")) {
        // The number is passed on as an unsigned value, so a negative one becomes a large value.
        set_ba(k, static_cast<unsigned>(nu[0]));
    } else if (is("QE")) {
        // QE takes the id from nu[0] as it came, with no range check.
        qe(k, nu[0]);
    }
}

}  // namespace kvgp2
