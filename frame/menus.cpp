// The frame's menus, popups and child requests.
#include "frame/menus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "common/host_menu.h"
#include "common/text_helpers.h"
#include "frame/framelog.h"
#include "frame/kvt.h"
#include "plat/base/text/text.h"
#include "plat/gdi/gdi.h"
#include "plat/ui/msgbox.h"
#include "common/core/strfmt.h"

namespace kvt {

namespace ui = plat::ui;
namespace win = plat::win;
using plat::text::sj;
using win::HWND;
using win::LPARAM;
using win::WPARAM;

namespace {

using common::fmt;
using common::fmt_sj;

constexpr size_t kTitleMax = 999;        // the title buffer holds 1000 bytes
constexpr size_t kChildTitleMax = 179;   // a child's title in the popups
constexpr size_t kListTitleMax = 199;    // a title in the test listing
constexpr int kZOrderWalkMax = 4096;     // guards the walk against a damaged order
// Example: a child's lParam of 40000 becomes 32767, and -50000 becomes -32767. The bound is
// symmetric, so -32768 is never produced.
constexpr int kCoordMax = 32767;         // window positions from a child's message

// The value is clamped at full LPARAM width before the narrowing cast. A wide value therefore
// cannot wrap when it becomes an int; it always lands in -32767..32767.
int clamp_coord(LPARAM v) {
    return static_cast<int>(std::clamp<LPARAM>(v, -kCoordMax, kCoordMax));
}

// The running entry of window number n (1..30) whose number matches, or nullptr.
CoproEntry* running_entry(Kvt& k, int n) {
    CoproEntry* e = child_entry(k, n);
    // An entry is refused when its stored number differs from n, when it is not in CO_ST_SETUP, or
    // when it has no window handle. Callers then drop the request without a word.
    if (e == nullptr || e->win_no != n || e->st != CO_ST_SETUP || e->co_hwnd == 0) return nullptr;
    return e;
}

// Screen size as the window procedure last took it; the metrics while it has not yet.
void screen_size(const Kvt& k, int* w, int* h) {
    *w = k.wnd.screen_w;
    *h = k.wnd.screen_h;
    // A width or height of zero or less counts as not yet taken. That dimension alone then falls
    // back to the system metric of the primary screen.
    if (*w <= 0) *w = win::get_system_metrics(win::SM_CXSCREEN);
    if (*h <= 0) *h = win::get_system_metrics(win::SM_CYSCREEN);
}

// Case-insensitive test of the first four bytes against "ssl:". The cast to unsigned char keeps
// CP932 bytes above 0x7F out of tolower's negative range. "SSL:abc" passes, and "ssl" fails on its
// length.
bool starts_with_ssl(std::string_view s) {
    if (s.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != "ssl:"[i]) return false;
    return true;
}

// Any state at or above ST_CONNECTED counts here, which depends on the order of the state
// constants. Both popups test for equality with ST_CONNECTED instead.
bool connected(const Kvt& k) { return k.link.conn_state >= ST_CONNECTED; }

// Moves a window by an offset from a position read earlier by the caller. Size, Z order and
// activation stay as they are.
void move_by(HWND h, int left, int top, int dx, int dy) {
    win::set_window_pos(h, 0, left + dx, top + dy, 0, 0,
                        win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

// Appends a popup submenu with its items: (id, UTF-8 text); id -1 is a separator.
struct Item {
    // A negative id makes a separator, and the text is then ignored.
    int id;
    const char* text;
};
// The returned popup is not attached to anything; add_sub hangs it under a parent.
ui::HMENU submenu(std::initializer_list<Item> items) {
    ui::HMENU m = ui::create_popup_menu();
    for (const Item& it : items) {
        if (it.id < 0)
            ui::append_menu(m, ui::MF_SEPARATOR, 0);
        else
            ui::append_menu(m, ui::MF_STRING, static_cast<uintptr_t>(it.id), sj(it.text));
    }
    return m;
}
// extra is ORed into MF_POPUP; the printer menu uses it for MF_RIGHTJUSTIFY.
void add_sub(ui::HMENU parent, ui::HMENU sub, const char* text, ui::UINT extra = 0) {
    ui::append_menu(parent, ui::MF_POPUP | extra, sub, sj(text));
}

// Makes sure the host items 3000 .. 3000 + n - 1 exist (a longer host list than the last
// fill left room for gets its items back, in order, before the next higher host item).
void restore_host_items(ui::HMENU bar, int n) {
    // The host popup is taken by position 1. This relies on build_frame_menu adding the file menu
    // first and the host menu second.
    ui::HMENU hosts = ui::get_sub_menu(bar, 1);
    if (!hosts) return;
    // At most 22 items are restored, although n may count up to 50 hosts.
    for (int j = 0; j < n && j < IDM_HOST_ITEMS; ++j) {
        const ui::UINT id = static_cast<ui::UINT>(IDM_HOST_FIRST + j);
        // A state of 0xFFFFFFFF marks an id missing from the menu. Ids that are present are left
        // alone.
        if (ui::get_menu_state(hosts, id, ui::MF_BYCOMMAND) != 0xFFFFFFFFu) continue;
        int pos = -1;
        const int count = ui::get_menu_item_count(hosts);
        for (int p = 0; p < count; ++p) {
            ui::UINT other = ui::get_menu_item_id(hosts, p);
            // Looks for the first host item with a higher id still in the menu, so that restored
            // items keep ascending order. Example: if 3004..3019 are gone and 3020 remains, 3004
            // is inserted at 3020's position.
            if (other != 0xFFFFFFFFu && other > id && other < IDM_HOST_FIRST + IDM_HOST_ITEMS) {
                pos = p;
                break;
            }
        }
        // pos stays -1 when no higher host item is in the menu; it is passed on as the unsigned
        // position. The text is empty until update_frame_menu sets it.
        ui::insert_menu(hosts, static_cast<ui::UINT>(pos), ui::MF_BYPOSITION | ui::MF_STRING, id, "");
    }
}

void log_104(Kvt& k, const std::string& text) {
    // Writes only at debug level 3, into kvt_104.txt.
    if (k.opt.debug == 3) frame_log(k, "kvt_104.txt", text);
}

}  // namespace

// ---- the template and the title ----------------------------------------------------------

ui::HMENU build_frame_menu() {
    // The order of the add_sub calls fixes the bar positions, and restore_host_items depends on
    // them.
    ui::HMENU bar = ui::create_menu();
    add_sub(bar,
            submenu({{1600, "接続(&E)"},
                     {1001, "切断(&C)"},
                     {1099, "試験(&T)"},
                     {1003, "保存(&S)"},
                     {1005, "環境(&V)"},
                     {1004, "終了(&X)"}}),
            "ﾌｧｲﾙ(&F)");
    ui::HMENU hosts = ui::create_popup_menu();
    // All 22 host items start empty. update_frame_menu writes their texts, deletes the surplus and
    // greys the rest.
    for (int j = 0; j < IDM_HOST_ITEMS; ++j)
        ui::append_menu(hosts, ui::MF_STRING, static_cast<uintptr_t>(IDM_HOST_FIRST + j), "");
    add_sub(bar, hosts, "ホスト選択(&D)");

    ui::HMENU opt = ui::create_popup_menu();
    add_sub(opt, submenu({{1216, "文字サイズ 16"}, {1220, "文字サイズ 20"}, {1224, "文字サイズ 24"},
                          {1232, "文字サイズ 32"}}),
            "文字サイズ");
    ui::append_menu(opt, ui::MF_STRING, 1400, sj("98キーボード"));
    ui::append_menu(opt, ui::MF_STRING, 1402, sj("Ｆ１１　無効"));
    add_sub(opt,
            submenu({{1290, "仮想画面 なし"},
                     {1291, "仮想画面 あり 低速"},
                     {1292, "仮想画面 あり  … "},
                     {1293, "仮想画面 あり 中速"},
                     {1294, "仮想画面 あり  … "},
                     {1295, "仮想画面 あり 高速"}}),
            "仮想画面");
    ui::append_menu(opt, ui::MF_STRING, 1401, sj("Ｆｅｐ自動制御禁止"));
    ui::append_menu(opt, ui::MF_STRING, 1098, sj("外字保存(&G)"));
    add_sub(opt, submenu({{1304, "左下"}, {1305, "左上"}, {1306, "カーソル"}}), "Ｆｅｐ位置");
    add_sub(opt, submenu({{1410, "ＫＲ５３１６"}, {1411, "財務メニュー"}, {1412, "販売メニュー"}, {1413, "なし"}}),
            "立ち上げ画面");
    ui::HMENU colours = ui::create_popup_menu();
    add_sub(colours, submenu({{1700, "○サーバー接続前"}, {1701, "○サーバー接続中"}}), "画面ベース表示色");
    add_sub(colours, submenu({{1702, "○全背景"}, {1703, "○文字"}, {1704, "○罫線"}, {1705, "○ＧＰ 文字･罫線"}}),
            "財務・販売 表示色");
    add_sub(colours,
            submenu({{1706, "○青色罫線変更"},
                     {1707, "　赤色罫線変更"},
                     {1708, "　紫色罫線変更"},
                     {1709, "　緑色罫線変更"},
                     {1710, "　水色罫線変更"},
                     {1711, "　黄色罫線変更"}}),
            "販売罫線色変更");
    add_sub(colours,
            submenu({{1713, "○黒色罫線変更"},
                     {1714, "　青色罫線変更"},
                     {1715, "　赤色罫線変更"},
                     {1716, "　紫色罫線変更"},
                     {1717, "　緑色罫線変更"},
                     {1718, "　橙色罫線変更"},
                     {1719, "　黄色罫線変更"},
                     {1712, "○全背景"},
                     {1720, "○入力欄"},
                     {1721, "○合計欄"},
                     {1722, "○入力枠"},
                     {1723, "○合計枠"},
                     {1724, "○枠文字"},
                     {1725, "○カーソル"}}),
            "ＲＶＸ表示色変更");
    ui::append_menu(colours, ui::MF_SEPARATOR, 0);
    ui::append_menu(colours, ui::MF_STRING, 1730, sj("復元（白地黒字）"));
    ui::append_menu(colours, ui::MF_STRING, 1731, sj("復元（黒地白字）"));
    add_sub(opt, colours, "画面色変更指定");
    ui::append_menu(opt, ui::MF_STRING, 1097, sj("倍率変更登録"));
    ui::append_menu(opt, ui::MF_STRING, 1096, sj("直プリンタ設定"));
    // 37828 and 37829 act as a pair: update_frame_menu checks exactly one of them from
    // printer_sel.
    add_sub(opt, submenu({{37828, "しない"}, {37829, "する"}}), "直印刷前プリンタ選択");
    ui::append_menu(opt, ui::MF_SEPARATOR, 0);
    ui::append_menu(opt, ui::MF_STRING, 1094, sj("イメージフォルダ設定"));
    add_sub(bar, opt, "オプション(&O)");

    add_sub(bar, submenu({{1096, "直プリンタ設定"}, {1095, "プレビュー設定"}}), "WINプリンタ", ui::MF_RIGHTJUSTIFY);
    add_sub(bar, submenu({{1100, "ﾊﾞｰｼﾞｮﾝ情報(&A)"}, {37827, "暗号チェック(&a)"}}), "\bﾍﾙﾌﾟ(&H)");
    return bar;
}

std::string_view host_display_name(std::string_view host) {
    // The view points into host, so host must outlive it. Example: "Ssl:alpha" gives "alpha", and
    // "alpha" comes back unchanged.
    return starts_with_ssl(host) ? host.substr(4) : host;
}

std::string frame_title(const Kvt& k) {
    std::string t = "HOST :  ";
    // A host given by option overrides the first configured host in the title.
    const std::string& host = !k.opt.option_host.empty() ? k.opt.option_host : k.set.host_name[0];
    t += host_display_name(host);
    t += sj("       ヴォルテン端末  ");
    t += connected(k) ? sj("接続中") : sj("接続してません");
    t += sj("　");
    t += !k.set.debug_title.empty() ? k.set.debug_title : sj("Vidode-V OMQ 会計システム");
    // The assembled title is cut to kTitleMax bytes by truncate_cp932, whatever the host and debug
    // texts add up to.
    return std::string(plat::text::truncate_cp932(t, kTitleMax));
}

std::string_view host_popup_entry(const Kvt& k, int i) {
    // Negative or too-large indices give an empty view, the same result an empty entry gives.
    if (i < 0 || i >= POPUP_ENTRIES) return {};
    // Entries sit back to back, 40 bytes each; entry 3 starts at byte 120.
    const char* p = k.link.popup_table.data() + static_cast<size_t>(i) * POPUP_ENTRY_SIZE;
    // strnlen stops at 40 bytes, so an entry filling its slot without a terminator still yields
    // exactly 40 bytes.
    return std::string_view(p, strnlen(p, POPUP_ENTRY_SIZE));
}

// ---- update_frame_menu -----------------------------------------------------------------------

void update_frame_menu(Kvt& k, int arg) {
    MenuState& M = k.menu;
    const HWND frame = k.opt.hwnd;
    const ui::HMENU menu = frame ? ui::get_menu(frame) : 0;
    const bool on = connected(k);
    // Both helpers run even when menu is 0, which happens when there is no frame window yet.
    auto check = [&](int id, bool flag) { check_menu_item(menu, static_cast<unsigned>(id), flag ? 1 : 0); };
    auto enable = [&](int id, bool flag) {
        ui::enable_menu_item(menu, static_cast<ui::UINT>(id), ui::MF_BYCOMMAND | (flag ? ui::MF_ENABLED : ui::MF_GRAYED));
    };

    // 1. Title; the direct-printer item goes when the print program is not used.
    M.title = frame_title(k);
    // Runs on every update. Once 1096 is gone by command, later calls find nothing to delete.
    if (k.set.winprint == 1 && menu) ui::delete_menu(menu, 1096, ui::MF_BYCOMMAND);
    // 2. Connect and cut.
    enable(1600, !on);
    enable(1001, on);
    // 3. Checks of the settings.
    check(IDM_TEST, k.kids.test_flag != 0);
    // Bit 1 of UP_DOWN_f drives 1400 and bit 4 drives 1402. Each flag is tested independently.
    check(1400, (k.set.UP_DOWN_f & 1) != 0);
    check(1402, (k.set.UP_DOWN_f & 4) != 0);
    check(1401, k.set.FEPOMIT != 0);
    // Start screens are compared by their menu text. A setting matching none of the three, and not
    // empty, leaves all four unchecked.
    check(1411, k.set.auto_start == sj("財務メニュー"));
    check(1410, k.set.auto_start == sj("ＫＲ５３１６"));
    check(1412, k.set.auto_start == sj("販売メニュー"));
    check(1413, k.set.auto_start.empty());
    // 4. Input-method position and the printer choice before direct printing.
    for (int id = 1304; id <= 1306; ++id) check(id, false);
    enable(37828, true);
    enable(37829, true);
    check(37829, k.set.printer_sel != 0);
    check(37828, k.set.printer_sel == 0);
    if (k.set.fep_kind >= 0 && k.set.fep_kind <= 2) check(1304 + k.set.fep_kind, true);
    // 5. Character sizes.
    for (int v = 8; v <= 32; v += 2) {
        enable(1200 + v, true);
        check(1200 + v, v == k.set.size);
    }
    // 6. The zoom menu takes the host menu's place, once in the frame's life.
    if (arg == 2 && !M.zoom_menu && menu) {
        M.zoom_menu = true;
        // Removes every host item except 3000, which stays as the insertion anchor.
        for (int id = IDM_HOST_FIRST + 1; id <= 3060; ++id) ui::delete_menu(menu, static_cast<ui::UINT>(id), ui::MF_BYCOMMAND);
        // Each zoom item is inserted before 3000, so they end up in order 3100, 3101, …, 3120
        // ahead of it. Step 7 replaces their texts.
        for (int i = 0; i < IDM_ZOOM_ITEMS; ++i)
            ui::insert_menu(menu, IDM_HOST_FIRST, ui::MF_BYCOMMAND | ui::MF_STRING,
                            static_cast<uintptr_t>(IDM_ZOOM_FIRST + i), fmt("XXX%02d", i));
        // With the anchor gone, only the zoom items remain in its place.
        ui::delete_menu(menu, IDM_HOST_FIRST, ui::MF_BYCOMMAND);
    }
    if (k.wnd.ctrl_seq == 4) {
        // 7. The zoom menu: the table's ratios, checked where a configured ratio equals one.
        fill_zoom_table(k);
        // Shown ratio is twice quot with three decimals; quot 0.5 reads 1.000. Checked only when
        // some configured ratio has exactly the same double value.
        for (int i = 0; i < ZOOM_TABLE_MAX; ++i) {
            const double q = k.col.zoom_table[static_cast<size_t>(i)].quot;
            const ui::UINT id = static_cast<ui::UINT>(IDM_ZOOM_FIRST + i);
            ui::set_menu_item_text(menu, id, ui::MF_BYCOMMAND, fmt_sj("表示率  %5.3f", q * 2.0));
            bool same = false;
            for (const common::BaiRatio& r : k.set.bairitu)
                if (r.quot == q) same = true;
            check(static_cast<int>(id), same);
        }
        // The item after the table shows the first configured ratio, scaled the same way.
        ui::set_menu_item_text(menu, IDM_ZOOM_FIRST + ZOOM_TABLE_MAX, ui::MF_BYCOMMAND,
                               fmt_sj("初期率  %5.3f", k.set.bairitu[0].quot * 2.0));
    } else {
        // 8. The host menu.
        int n = 0;
        while (n < 50 && n < HOST_MAX && !k.set.host_name[static_cast<size_t>(n)].empty()) ++n;
        // Restoring is skipped after the zoom swap, when no host items belong in the menu.
        if (menu && !M.zoom_menu) restore_host_items(menu, n);
        // test_mode is reset, then set to the index+1 of the last test host name for which strcmp1
        // returns 0. The last matching host wins.
        M.test_mode = 0;
        for (int j = 0; j < n; ++j) {
            const std::string& h = k.set.host_name[static_cast<size_t>(j)];
            for (size_t t = 0; t < kTestHostNames.size(); ++t)
                if (strcmp1(h.c_str(), kTestHostNames[t]) == 0) M.test_mode = static_cast<int16_t>(t + 1);
            const ui::UINT id = static_cast<ui::UINT>(IDM_HOST_FIRST + j);
            ui::set_menu_item_text(menu, id, ui::MF_BYCOMMAND, host_display_name(h));
            // The other hosts cannot be chosen while connected.
            if (j > 0) enable(static_cast<int>(id), !on);
        }
        if (menu) ui::draw_menu_bar(frame);
        // Without a test host, the test item leaves the menu.
        if (M.test_mode == 0 && menu) ui::delete_menu(menu, IDM_TEST, ui::MF_BYCOMMAND);
        M.host_count = n;
        // Deletes the host items past the list up to 3019. With n = 3, items 3003..3019 go and
        // 3020, 3021 stay.
        for (int id = IDM_HOST_FIRST + n; id <= 3019; ++id) ui::delete_menu(menu, static_cast<ui::UINT>(id), ui::MF_BYCOMMAND);
        // The entries past the hosts that stay in the menu name no host: greyed, so that
        // neither the arrows nor the mouse can choose an empty host.
        for (int id = std::max(IDM_HOST_FIRST + n, 3020); id < IDM_HOST_FIRST + IDM_HOST_ITEMS; ++id)
            enable(id, false);
        // The first host item is always checked, whatever host is in use.
        check(IDM_HOST_FIRST, true);
    }
    // 9. Virtual screen.
    for (int i = 0; i <= 5; ++i) check(IDM_VSTEP_FIRST + i, i == k.set.step / 10);
    // 10.
    if (frame) win::set_window_text(frame, M.title);
}

// ---- the child windows in Z order ------------------------------------------------------------

std::vector<ChildItem> child_items_in_z_order(Kvt& k, bool* child_met) {
    std::vector<ChildItem> items;
    bool met = false;
    const HWND frame = k.opt.hwnd;
    // GW_HWNDPREV walks upward from the frame, so only windows above it in Z order are visited,
    // nearest first.
    HWND h = frame ? win::get_window(frame, win::GW_HWNDPREV) : 0;
    for (int guard = 0; h != 0 && guard < kZOrderWalkMax; ++guard) {
        for (int i = 0; i < common::COPRO_MAX; ++i) {
            const CoproEntry& e = k.kids.copro[static_cast<size_t>(i)];
            // met becomes true when any table entry is in CO_ST_SETUP; the check repeats for each
            // window visited. It therefore stays false when nothing lies above the frame.
            if (e.st == CO_ST_SETUP) met = true;
            if (e.co_hwnd == 0 || e.co_hwnd != h) continue;
            std::string t(plat::text::truncate_cp932(win::get_window_text(h), kChildTitleMax));
            // Cuts the title at the first NUL; when there is none, find gives npos and the whole
            // string is kept.
            t = t.substr(0, std::min(t.find('\0'), t.size()));
            if (!win::is_window_visible(h) && e.co_type == CO_TYPE_TEXT) t += sj(" [非表示中]");
            // The id carries the table index (6100 + i), which OnChildMenu reverses. A window
            // named by two entries appears twice.
            items.push_back({IDM_CHILD_FIRST + i, t});
        }
        h = win::get_window(h, win::GW_HWNDPREV);
    }
    if (child_met) *child_met = met;
    return items;
}

std::vector<std::string> child_popup_commands(Kvt& k) {
    std::vector<std::string> out;
    auto item = [&](int id, const std::string& text) {
        // Each item is an escape sequence carrying the text's byte length and the id, followed by
        // the text. Example: id 6003 with a 5-byte text gives "\033[300;5;6003;1;0W" plus the
        // text.
        out.push_back(fmt("\033[300;%d;%d;1;0W", static_cast<int>(text.size()), id) + text);
    };
    // The commands come in a fixed order: opening sequence, host entries, separator, children (or
    // disconnect), exit when no child runs, separator, cancel with id 0, then the closing
    // sequence.
    out.push_back("\033[300;0;0;0;0W");
    for (int j = 0; j < POPUP_ENTRIES; ++j) {
        std::string_view e = host_popup_entry(k, j);
        // Host entries stop at the first empty one, as in OnPopup.
        if (e.empty()) break;
        item(IDM_POPUP_FIRST + j, std::string(e));
    }
    out.push_back("\033[300;0;0;1;1W");
    bool met = false;
    // Children and disconnect are listed only in the exact ST_CONNECTED state.
    if (k.link.conn_state == ST_CONNECTED) {
        for (const ChildItem& c : child_items_in_z_order(k, &met)) item(c.id, c.title);
        if (!met) {
            out.push_back("\033[300;0;0;1;1W");
            item(1001, sj("回線切断"));
        }
    }
    // Exit is offered only when no running child was met; when not connected, met stays false and
    // exit always appears.
    if (!met) item(1004, sj("端末終了"));
    out.push_back("\033[300;0;0;1;1W");
    item(0, sj("キャンセル"));
    out.push_back("\033[300;0;0;2;0W");
    return out;
}

// ---- OnPopup -------------------------------------------------------------------------------

void OnPopup(Kvt& k, WPARAM wParam, LPARAM lParam) {
    // wParam 1 means a child asks for the popup; lParam is its window number, bounded to
    // 1..COPRO_MAX before use.
    if (wParam == 1) {
        // The child builds and shows the menu through its host popup menu.
        if (lParam < 1 || lParam > common::COPRO_MAX) return;
        const int n = static_cast<int>(lParam);
        for (const std::string& c : child_popup_commands(k))
            crt_data_send(k, n, reinterpret_cast<const uint8_t*>(c.data()), static_cast<int>(c.size()));
        return;
    }
    const HWND frame = k.opt.hwnd;
    ui::HMENU popup = ui::create_popup_menu();
    // If the popup cannot be created, nothing is shown.
    if (!popup) return;
    bool met = false;
    if (k.link.conn_state == ST_CONNECTED) {
        for (int j = 0; j < POPUP_ENTRIES; ++j) {
            std::string_view e = host_popup_entry(k, j);
            if (e.empty()) break;
            ui::append_menu(popup, ui::MF_STRING, static_cast<uintptr_t>(IDM_POPUP_FIRST + j), e);
        }
        ui::append_menu(popup, ui::MF_SEPARATOR, 0);
        for (const ChildItem& c : child_items_in_z_order(k, &met))
            ui::append_menu(popup, ui::MF_STRING, static_cast<uintptr_t>(c.id), c.title);
        if (!met) {
            ui::append_menu(popup, ui::MF_SEPARATOR, 0);
            ui::append_menu(popup, ui::MF_STRING, 1001, sj("回線切断"));
        }
    } else {
        // Host j gets id 1600 + j. Host 0 therefore shares id 1600 with the file menu's connect
        // item.
        for (int j = 0; j < 50 && j < HOST_MAX; ++j) {
            const std::string& h = k.set.host_name[static_cast<size_t>(j)];
            if (h.empty()) break;
            // SSL hosts are shown without their prefix and with a trailing " ." mark.
            const std::string text = starts_with_ssl(h) ? std::string(h.substr(4)) + sj(" に接続 .") : h + sj(" に接続");
            ui::append_menu(popup, ui::MF_STRING, static_cast<uintptr_t>(IDM_CONNECT_FIRST + j), text);
        }
        ui::append_menu(popup, ui::MF_SEPARATOR, 0);
    }
    if (!met) ui::append_menu(popup, ui::MF_STRING, 1004, sj("端末終了"));
    ui::append_menu(popup, ui::MF_SEPARATOR, 0);
    ui::append_menu(popup, ui::MF_STRING, 0, sj("キャンセル"));
    // A few pixels left of and above the cursor, as the host popup menus of the windows.
    const win::POINT at = common::HostMenuPoint(frame);
    ui::track_popup_menu(popup, ui::TPM_RIGHTBUTTON, at.x, at.y, frame);
    // The popup lives only while it is tracked and is destroyed as soon as tracking returns.
    ui::destroy_menu(popup);
}

// ---- OnChildMenu ---------------------------------------------------------------------------

void OnChildMenu(Kvt& k, int id) {
    // Only entries 0..19 act. Entries 20..49 are listed by both popups, but their ids are ignored
    // here.
    if (id >= IDM_POPUP_FIRST && id < IDM_POPUP_FIRST + IDM_POPUP_ACTING) {
        std::string_view e = host_popup_entry(k, id - IDM_POPUP_FIRST);
        if (!e.empty()) msg_send(k, 'B', 99, e);
        return;
    }
    // Child ids are bounded to the table before being turned back into an index.
    if (id < IDM_CHILD_FIRST || id >= IDM_CHILD_FIRST + common::COPRO_MAX) return;
    const int index = id - IDM_CHILD_FIRST;
    const HWND h = k.kids.copro[static_cast<size_t>(index)].co_hwnd;
    if (h == 0) return;
    // A minimized child is restored and repainted; it is not moved.
    if (win::is_iconic(h)) {
        win::show_window(h, win::SW_RESTORE);
        // Repaint the restored window (its owner draws it again).
        win::invalidate_window_rect(h, nullptr, true);
    } else if (win::is_window_visible(h)) {
        int sw = 0, sh = 0;
        screen_size(k, &sw, &sh);
        win::RECT r{};
        win::get_window_rect(h, &r);
        const int w = r.right - r.left, ht = r.bottom - r.top;
        // Offset that centres h on the screen. On 1920×1080, an 800×600 window at (2000, 100) gets
        // dx = 960-400-2000 = -1440 and dy = 540-300-100 = 140.
        const int dx = (sw / 2 - w / 2) - r.left;
        const int dy = (sh / 2 - ht / 2) - r.top;
        const bool off_screen = r.left < 0 || r.top < 0 || r.right >= sw || r.bottom >= sh;
        // The shift runs when h is already in front or sticks out of the screen. All running
        // top-level children then move by the same offset, so their layout is kept and h ends up
        // centred.
        if (win::get_foreground_window() == h || off_screen) {
            for (const CoproEntry& e : k.kids.copro) {
                if (e.st != CO_ST_SETUP || e.co_hwnd == 0 || e.parent_hwnd != 0) continue;
                win::RECT c{};
                if (!win::get_window_rect(e.co_hwnd, &c)) continue;
                move_by(e.co_hwnd, c.left, c.top, dx, dy);
            }
        }
        win::bring_window_to_top(h);
        win::set_foreground_window(h);
    } else {
        const int answer = ui::message_box(0, sj("非表示中です　強制的に表示しますか "), " ",
                                           ui::MB_SYSTEMMODAL | ui::MB_YESNO | ui::MB_ICONINFORMATION);
        // The box dispatched messages: show only the window the entry still names.
        if (answer == ui::IDYES && k.kids.copro[static_cast<size_t>(index)].co_hwnd == h)
            win::show_window(h, win::SW_SHOW);
    }
}

// ---- child requests ------------------------------------------------------------------------

void move_child_window(Kvt& k, HWND, win::UINT msg, WPARAM wParam, LPARAM lParam) {
    // The window number is wParam modulo 100; wParam 203 gives window 3.
    const int n = static_cast<int>(wParam % 100);
    if (n < 1 || n > common::COPRO_MAX) return;
    if (msg == common::WM__POS_X) {
        // Only the clamped x is stored, and no child is checked. The next WM__POS_Y for any child
        // uses it, so X must arrive before Y.
        k.menu.pending_x = clamp_coord(lParam);
        return;
    }
    CoproEntry* e = running_entry(k, n);
    if (e == nullptr) return;
    const HWND h = e->co_hwnd;
    switch (msg) {
    case common::WM__POS_Y:
        // Y moves the child to the top of the Z order at the stored x. The size stays and the
        // frame is redrawn.
        win::set_window_pos(h, win::HWND_TOP, k.menu.pending_x, clamp_coord(lParam), 0, 0,
                            win::SWP_NOSIZE | win::SWP_FRAMECHANGED);
        break;
    // A close request minimizes the window; it does not close it.
    case common::WM__CLOSEWIN: win::show_window(h, win::SW_MINIMIZE); break;
    case common::WM__RESTOREWIN: win::show_window(h, win::SW_RESTORE); break;
    default: break;
    }
}

void Onwindowtopbottom(Kvt& k, HWND, WPARAM wParam, LPARAM lParam) {
    const int n = static_cast<int>(wParam % 100);
    const CoproEntry* e = child_entry(k, n);
    const HWND h = e ? e->co_hwnd : 0;
    log_104(k, fmt_sj("■Onwindowtopbottom : wPar(win_no)[%d], lPar(104からの場合は1)[%d], 判定用wPar(wPar%%100)[%d], "
                      "copro[wPar-1].co_hwnd[%d]",
                   static_cast<int>(wParam), static_cast<int>(lParam), n, static_cast<int>(h)));
    // Applies the same tests as running_entry, each failure logged on its own, so the log shows
    // why a request was dropped.
    if (e == nullptr) {
        log_104(k, sj("　> if( wPar<=0 || wPar>COPRO_MAX ) なため処理しない"));
        return;
    }
    if (e->win_no != n) {
        log_104(k, sj("　> if( copro[wPar-1].win_no != (int)wPar ) なため処理しない"));
        return;
    }
    if (e->st != CO_ST_SETUP || h == 0) {
        log_104(k, sj("　> if( copro[wPar-1].st != 2 ) なため処理しない"));
        return;
    }
    // lParam 2 shows, 3 hides and 0 brings the child to the front. 1 brings it to the top, places
    // it after the frame in Z order and calls next_top. Any other value does nothing.
    switch (lParam) {
    case 2:
        log_104(k, sj("　> if( lPar == 2 ) : ShowWindow( copro[wPar-1].co_hwnd, SW_SHOW )"));
        win::show_window(h, win::SW_SHOW);
        break;
    case 3:
        log_104(k, sj("　> if( lPar == 3 ) : ShowWindow( copro[wPar-1].co_hwnd, SW_HIDE )"));
        win::show_window(h, win::SW_HIDE);
        break;
    case 0:
        log_104(k, sj("　> if( lPar == 0 ) : BringWindowToTop( copro[wPar-1].co_hwnd ) : ShowWindow( "
                      "copro[wPar-1].co_hwnd, SW_SHOW )"));
        win::bring_window_to_top(h);
        win::set_foreground_window(h);
        break;
    case 1:
        log_104(k, sj("　> if( lPar == 1 ) : BringWindowToTop( copro[wPar-1].co_hwnd ) : SetWindowPos( "
                      "copro[wPar-1].co_hwnd, frame_hwnd, 0, 0, 0, 0, SWP_NOMOVE|SWP_NOSIZE ) : next_top( "
                      "copro[wPar-1].co_hwnd, 1000 )"));
        win::bring_window_to_top(h);
        if (k.opt.hwnd) win::set_window_pos(h, k.opt.hwnd, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE);
        next_top(k, h, 1000);
        break;
    default: break;
    }
}

// ---- the virtual screen ----------------------------------------------------------------------

void set_virtual_step(Kvt& k, int id) {
    // Ids 1290..1295 map to steps 0, 10, …, 50; the menu is refreshed so the check follows the new
    // step.
    if (id < IDM_VSTEP_FIRST || id > IDM_VSTEP_FIRST + 5) return;
    k.set.step = (id - IDM_VSTEP_FIRST) * 10;
    update_frame_menu(k, 0);
}

void check_child_edges(Kvt& k) {
    int sw = 0, sh = 0;
    screen_size(k, &sw, &sh);
    uint8_t& m = k.wnd.edge_marks;
    // The low nibble is rebuilt on each call; the high nibble is left as it was.
    m = static_cast<uint8_t>(m & 0xF0);
    for (const CoproEntry& e : k.kids.copro) {
        if (e.st != CO_ST_SETUP || e.co_hwnd == 0) continue;
        if (!win::is_window_visible(e.co_hwnd) || win::is_iconic(e.co_hwnd)) continue;
        win::RECT r{};
        if (!win::get_window_rect(e.co_hwnd, &r)) continue;
        if (r.left < 0) m |= EDGE_LEFT;
        if (r.top < 0) m |= EDGE_TOP;
        // Right and bottom count only past the screen size, while OnChildMenu already treats
        // reaching it as off screen.
        if (r.right > sw) m |= EDGE_RIGHT;
        if (r.bottom > sh) m |= EDGE_BOTTOM;
    }
    // Repaints only when the edges found now differ from the high nibble. A child newly past the
    // left edge gives m = 0x01 against 0, which triggers the repaint.
    if ((m & 0x0F) != (m >> 4) && k.opt.hwnd) win::invalidate_rect(k.opt.hwnd, nullptr, true);
}

void scroll_virtual_screen(Kvt& k) {
    const int step = k.set.step;
    if (step <= 0) return;
    // A step from the settings file moves by at most one screen.
    const int s = std::min(step, 10000);
    int sw = 0, sh = 0;
    screen_size(k, &sw, &sh);
    win::POINT p{};
    if (!win::get_cursor_pos(&p)) return;
    int dx = 0, dy = 0;
    // A cursor on an edge moves the windows away from that edge. With step 20 and x = 0, dx = 20;
    // at the bottom row, dy = -20.
    if (p.x <= 0) dx = s;
    else if (p.x >= sw - 1) dx = -s;
    if (p.y <= 0) dy = s;
    else if (p.y >= sh - 1) dy = -s;
    if (dx == 0 && dy == 0) return;

    struct Noted {
        HWND h;
        int left, top;
        bool top_level;
    };
    std::vector<Noted> noted;
    std::vector<HWND> maximised;
    int min_left = std::numeric_limits<int>::max(), min_top = std::numeric_limits<int>::max();
    int max_right = std::numeric_limits<int>::min(), max_bottom = std::numeric_limits<int>::min();
    for (const CoproEntry& e : k.kids.copro) {
        // Minimized children are skipped entirely. Maximized ones are noted and also included in
        // the bounds.
        if (e.st != CO_ST_SETUP || e.co_hwnd == 0 || win::is_iconic(e.co_hwnd)) continue;
        if (win::is_zoomed(e.co_hwnd)) maximised.push_back(e.co_hwnd);
        win::RECT r{};
        if (!win::get_window_rect(e.co_hwnd, &r)) continue;
        // Only windows with neither a parent entry nor a parent window are moved later.
        noted.push_back({e.co_hwnd, r.left, r.top, e.parent_hwnd == 0 && win::get_parent(e.co_hwnd) == 0});
        min_left = std::min(min_left, r.left);
        min_top = std::min(min_top, r.top);
        max_right = std::max(max_right, r.right);
        max_bottom = std::max(max_bottom, r.bottom);
    }
    // Edge marks are taken from the positions before this scroll moves anything.
    check_child_edges(k);
    if (maximised.empty()) {
        if (noted.empty()) return;
        // Never move the windows further away from the screen.
        if (dx > 0 && min_left > sw) dx = 0;
        if (dx < 0 && max_right < 0) dx = 0;
        if (dy > 0 && min_top > sh) dy = 0;
        if (dy < 0 && max_bottom < 0) dy = 0;
        if (dx == 0 && dy == 0) return;
        for (const Noted& n : noted)
            if (n.top_level) move_by(n.h, n.left, n.top, dx, dy);
        // The cursor steps one pixel off the edge, in the direction the windows moved. The next
        // call then sees no edge unless the cursor returns to it.
        win::set_cursor_pos(p.x + (dx > 0 ? 1 : dx < 0 ? -1 : 0), p.y + (dy > 0 ? 1 : dy < 0 ? -1 : 0));
    } else if (maximised.size() == 1) {
        const HWND h = maximised.front();
        win::RECT r{};
        if (!win::get_window_rect(h, &r)) return;
        const int x = sw / 2 - (r.right - r.left) / 2, y = sh / 2 - (r.bottom - r.top) / 2;
        if (x != r.left || y != r.top)
            win::set_window_pos(h, 0, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    }
}

// ---- the test listing ------------------------------------------------------------------------

void show_window_titles(Kvt& k) {
    // Toggles the test flag: any non-zero value becomes 0, and 0 becomes test_mode. Without a test
    // host the flag stays 0.
    k.kids.test_flag = k.kids.test_flag != 0 ? 0 : k.menu.test_mode;
    update_frame_menu(k, 0);
    const HWND frame = k.opt.hwnd;
    if (!frame) return;
    plat::gdi::HDC dc = plat::gdi::get_dc(frame);
    if (!dc) return;
    HWND h = win::get_window(frame, win::GW_HWNDPREV);
    for (int i = 0; h != 0 && i < kZOrderWalkMax; ++i) {
        std::string t(plat::text::truncate_cp932(win::get_window_text(h), kListTitleMax));
        // Each title from the upward Z-order walk is drawn on its own row, 30 pixels apart, at x =
        // 20.
        common::wTextOut(dc, 20, 30 * i, t, static_cast<int>(t.size()), 1);
        h = win::get_window(h, win::GW_HWNDPREV);
    }
    // The DC taken from the frame is released on the same path that drew.
    plat::gdi::release_dc(frame, dc);
}

}  // namespace kvt
