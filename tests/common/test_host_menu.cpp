/*
 * Tests a fixed table of 208-byte menu records that AddHostMenu fills, ClearHostMenu empties,
 * ShowHostMenu pops up and HostMenuPoint places. The table tests look only at the records: the
 * 50-record cap, which kinds make a record, zeroing, and cutting texts at a CP932 character
 * boundary. The show tests register one recording window class and build the table. They give
 * UiCapture one script line as the user's answer, show the menu and pump, then compare the
 * WM_COMMAND wParams the window received and the one logged menu line. Adds must come before the
 * show, and the pump before commands are read.
 */
#include "common/host_menu.h"

#include "plat/base/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using common::HostMenu;
using plat::text::sj;

// Reads the stored text up to its first NUL, but never past the 200-byte array, so a record with
// no terminator still gives a bounded string.
std::string text_of(const common::HostMenuRecord& r) {
    return std::string(r.text, strnlen(r.text, sizeof r.text));
}

// Offsets 0, 4 and 8 with a total of 208 leave exactly 200 bytes of text after the 4-byte id and
// 4-byte flags.
TEST(HostMenuTable, LayoutIsThe208ByteRecord) {
    EXPECT_EQ(offsetof(common::HostMenuRecord, id), 0u);
    EXPECT_EQ(offsetof(common::HostMenuRecord, flags), 4u);
    EXPECT_EQ(offsetof(common::HostMenuRecord, text), 8u);
    // A layout change stops the build here instead of failing at run time.
    static_assert(sizeof(common::HostMenuRecord) == 208);
    HostMenu m;
    EXPECT_EQ(m.count, 0);
    // One record for each item a menu can hold.
    EXPECT_EQ(m.records.size(), static_cast<std::size_t>(common::kHostMenuMaxItems));
    EXPECT_EQ(common::kHostMenuMaxItems, 50);
}

// The first 50 adds fill records 0 to 49 with ids 101 to 150; the 51st and 52nd are dropped and
// must not overwrite record 49.
TEST(HostMenuTable, FiftyTwoAddsLeaveFifty) {
    HostMenu m;
    common::ClearHostMenu(m);
    for (int i = 1; i <= 52; ++i) common::AddHostMenu(m, "item" + std::to_string(i), 100 + i, 0);
    EXPECT_EQ(m.count, 50);
    EXPECT_EQ(m.records[49].id, 150);
    EXPECT_EQ(text_of(m.records[49]), "item50");
    // The adds beyond the 50th changed no stored record.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(m.records[static_cast<std::size_t>(i)].id, 101 + i);
        ASSERT_EQ(text_of(m.records[static_cast<std::size_t>(i)]), "item" + std::to_string(i + 1));
    }
    // A separator beyond the limit is ignored as well.
    common::AddHostMenu(m, "", 0, 1);
    EXPECT_EQ(m.count, 50);
    // The last record keeps the string flags and "item50", so the separator add at the cap changed
    // neither the count nor any record.
    EXPECT_EQ(m.records[49].flags, common::kHostMenuString);
    EXPECT_EQ(text_of(m.records[49]), "item50");
}

// Only kinds 0 and 1 make records: kinds 2 and -1 are dropped, so five adds leave three records.
// The separator stores id 0 and no text, whatever id and text it was given.
TEST(HostMenuTable, KindsAndSeparators) {
    HostMenu m;
    common::AddHostMenu(m, "open", 7, 0);
    common::AddHostMenu(m, "text that a separator ignores", 99, 1);
    common::AddHostMenu(m, "bad kind", 8, 2);
    common::AddHostMenu(m, "negative kind", 9, -1);
    common::AddHostMenu(m, "close", 10, 0);
    ASSERT_EQ(m.count, 3);
    EXPECT_EQ(m.records[0].id, 7);
    EXPECT_EQ(m.records[0].flags, common::kHostMenuString);
    EXPECT_EQ(text_of(m.records[0]), "open");
    EXPECT_EQ(m.records[1].id, 0);
    EXPECT_EQ(m.records[1].flags, 0x800u);
    EXPECT_EQ(text_of(m.records[1]), "");
    EXPECT_EQ(m.records[2].id, 10);
    EXPECT_EQ(text_of(m.records[2]), "close");
}

// Fills all 50 records with 150-byte texts, alternating strings (even i) and separators (odd i),
// so that clearing must reset every field, not just the count.
TEST(HostMenuTable, ClearZeroesEveryRecord) {
    HostMenu m;
    for (int i = 0; i < 50; ++i) common::AddHostMenu(m, std::string(150, 'x'), i + 1, i % 2);
    common::ClearHostMenu(m);
    EXPECT_EQ(m.count, 0);
    for (const auto& r : m.records) {
        ASSERT_EQ(r.id, 0);
        ASSERT_EQ(r.flags, 0u);
        for (char c : r.text) ASSERT_EQ(c, '\0');
    }
    // The table fills again from its first record.
    common::AddHostMenu(m, "again", 5, 0);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(text_of(m.records[0]), "again");
}

// 199 text bytes fit, because byte 199 must stay the terminator. A double-byte character that
// would straddle that limit is dropped whole rather than split.
TEST(HostMenuTable, LongTextsAreCutAt199BytesOnACharacterBoundary) {
    const std::string kanji = sj("あ");  // two bytes
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(199, 'a'), std::string(199, 'a')},
        {std::string(200, 'a'), std::string(199, 'a')},
        {std::string(500, 'b'), std::string(199, 'b')},
        // 198 single bytes then a double-byte character: its lead byte would be the 199th
        // byte and its trail byte the 200th, so the character is left out whole.
        {std::string(198, 'c') + kanji, std::string(198, 'c')},
        // 197 single bytes then a double-byte character fits exactly.
        {std::string(197, 'd') + kanji + "e", std::string(197, 'd') + kanji},
        // A kanji whose trail byte is 0x5C at the boundary.
        {std::string(198, 'f') + sj("ソ"), std::string(198, 'f')},
        // Only the text up to its NUL counts.
        {std::string("ab\0cd", 5), "ab"},
    };
    // Each case uses a fresh table, so the added text always lands in record 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        HostMenu m;
        common::AddHostMenu(m, c.text, 1, 0);
        ASSERT_EQ(m.count, 1);
        EXPECT_EQ(text_of(m.records[0]), c.stored);
        // The terminator stays in place even for the 500-byte text and the texts cut before a
        // kanji.
        EXPECT_EQ(m.records[0].text[199], '\0');
    }
}

}  // namespace

// ---- showing the menu ---------------------------------------------------------------------

#include "plat/ui/menu.h"
#include "plat/win/win_qt.h"
#include "support/offscreen_app.h"
#include "support/ui_log.h"

#include <QCursor>
#include <QWidget>

#include <vector>

namespace {

using namespace plat::win;

// One message as recording_proc saw it; lParam is not kept.
struct Received {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
};
// Function-local static, so records from every window collect here; each show clears it first so
// only that show's messages count.
std::vector<Received>& received() {
    static std::vector<Received> r;
    return r;
}
// Records each message and then hands it to default processing, so the window still behaves
// normally.
LRESULT recording_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    received().push_back({h, m, w});
    return def_window_proc(h, m, w, l);
}

// The lambda runs once per process, so the class is registered only on the first call and later
// windows reuse it. Each window is 400 by 300 and visible at x, y.
HWND make_window(int x = 100, int y = 200) {
    static bool registered = [] {
        WNDCLASS wc;
        wc.class_name = "common_host_menu_test";
        wc.proc = &recording_proc;
        return register_class(wc);
    }();
    EXPECT_TRUE(registered);
    return create_window("common_host_menu_test", "menu window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y,
                         400, 300);
}

// Keeps the WM_COMMAND wParams sent to this window in arrival order; the wParam carries the chosen
// id.
std::vector<WPARAM> commands_at(HWND hwnd) {
    std::vector<WPARAM> out;
    for (const auto& r : received())
        if (r.hwnd == hwnd && r.msg == WM_COMMAND) out.push_back(r.wp);
    return out;
}

// In `adds`, kind 0 is an item and kind 1 a separator; `listed` writes line breaks as a literal
// backslash-n and a separator as "-".
struct ShowCase {
    const char* name;
    std::vector<std::pair<std::string, std::pair<int, int>>> adds;  // text, (id, kind)
    std::string answer;                                            // script line
    std::string listed;                                            // the menu as logged
    std::vector<WPARAM> commands;                                  // WM_COMMAND wParams
};

// The logged line ends with the answer only when a command reached the window. A "0" answer, an
// empty script line and an empty table all cancel, and the log then ends in "0".
TEST(ShowHostMenu, ChoiceArrivesAsWmCommandAtTheMenuWindow) {
    const ShowCase cases[] = {
        {"chosen item", {{"開く", {101, 0}}, {"ignored text", {55, 1}}, {"閉じる", {102, 0}}}, "102",
         "101:開く\\n-\\n102:閉じる", {102}},
        {"first item", {{"開く", {101, 0}}, {"閉じる", {102, 0}}}, "101", "101:開く\\n102:閉じる", {101}},
        {"cancelled", {{"開く", {101, 0}}}, "0", "101:開く", {}},
        {"no script line: cancelled", {{"開く", {101, 0}}}, "", "101:開く", {}},
        {"empty table", {}, "", "", {}},
        {"a separator cannot be chosen", {{"a", {1, 0}}, {"", {0, 1}}}, "0", "1:a\\n-", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::HostMenu menu;
        for (const auto& [text, idk] : c.adds)
            common::AddHostMenu(menu, plat::text::sj(text), idk.first, idk.second);
        HWND w = make_window();
        ASSERT_NE(w, 0u);
        qel_test::UiCapture ui({c.answer});
        received().clear();
        common::ShowHostMenu(menu, w);
        // Lets queued messages reach recording_proc before commands_at reads them.
        qel_test::pump();
        EXPECT_EQ(commands_at(w), c.commands);
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "menu||" + c.listed + "|0x2|" + (c.commands.empty() ? "0" : c.answer));
        destroy_window(w);
    }
}

// Only ids 1001 to 1050 are in the menu: answering 1051 must produce no command, while 1050, the
// last stored item, does.
TEST(ShowHostMenu, FiftyItemsShownAfterFiftyTwoAdds) {
    common::HostMenu menu;
    common::ClearHostMenu(menu);
    std::string listed;
    for (int i = 1; i <= 52; ++i) {
        common::AddHostMenu(menu, "item" + std::to_string(i), 1000 + i, 0);
        // The expected listing covers the first 50 adds only, joined by a literal backslash-n as
        // the UI log writes it.
        if (i <= 50) listed += (i > 1 ? "\\n" : "") + std::to_string(1000 + i) + ":item" + std::to_string(i);
    }
    HWND w = make_window();
    // The 51st item is not in the menu, so choosing its id chooses nothing.
    {
        qel_test::UiCapture ui({"1051"});
        received().clear();
        common::ShowHostMenu(menu, w);
        qel_test::pump();
        EXPECT_TRUE(commands_at(w).empty());
        auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "menu||" + listed + "|0x2|0");
    }
    {
        qel_test::UiCapture ui({"1050"});
        received().clear();
        common::ShowHostMenu(menu, w);
        qel_test::pump();
        EXPECT_EQ(commands_at(w), std::vector<WPARAM>{1050});
    }
    // Showing does not change the table.
    EXPECT_EQ(menu.count, 50);
    destroy_window(w);
}

// Expected point = cursor + client origin - (window left + 10, top + 40). Window (100, 200),
// cursor (150, 260), client origin at the window corner: 150 + 100 - 110 = 140 and 260 + 200 - 240
// = 220.
TEST(ShowHostMenu, PositionNearTheCursor) {
    struct Case {
        int wx, wy, cx, cy;
    } cases[] = {{100, 200, 150, 260}, {0, 0, 5, 5}, {300, 50, 700, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wx) + "," + std::to_string(c.wy));
        HWND w = make_window(c.wx, c.wy);
        // Lets the new window settle before its rectangle and client origin are read.
        qel_test::pump();
        QCursor::setPos(c.cx, c.cy);
        // Checks that the offscreen platform really moved the cursor; otherwise the expected point
        // would be wrong.
        ASSERT_EQ(QCursor::pos(), QPoint(c.cx, c.cy));
        RECT r;
        ASSERT_TRUE(get_window_rect(w, &r));
        QPoint client = window_widget(w)->mapToGlobal(QPoint(0, 0));
        POINT p = common::HostMenuPoint(w);
        EXPECT_EQ(p.x, c.cx + client.x() - (r.left + 10));
        EXPECT_EQ(p.y, c.cy + client.y() - (r.top + 40));
        // The window stands where it was asked to be, so the point lies 10 and 40 pixels
        // up and left of the cursor, moved back by the frame's thickness only.
        EXPECT_EQ(r.left, c.wx);
        EXPECT_EQ(r.top, c.wy);
        EXPECT_GE(client.x(), r.left);
        EXPECT_GE(client.y(), r.top);
        destroy_window(w);
    }
}

}  // namespace
