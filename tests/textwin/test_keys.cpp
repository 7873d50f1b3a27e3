// Keys of the text window: the key table and its host programming, key-down decisions,
// the key window with its redirection, character and paste conversions, and the bytes
// that reach a real frame window as WM__KEYIN.
#include "textwin/keys.h"
#include "textwin/kvtw.h"

#include "common/messages.h"
#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/script.h"
#include "plat/win/win.h"
#include "support/test_support.h"
#include "support/window_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kvtw;

using plat::text::sj;

std::string hex(std::string_view s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// ---- table ------------------------------------------------------------------------------

struct Default {
    int code, id;
    std::string text;
};
const std::vector<Default> kDefaults = {
    {112, 1, ""},  {113, 2, ""},   {114, 3, ""},      {115, 4, ""},      {116, 5, "\x18"},
    {117, 6, ""},  {118, 7, ""},   {119, 8, ""},      {120, 9, ""},      {121, 10, ""},
    {368, 11, ""}, {369, 12, ""},  {370, 13, ""},     {371, 14, ""},     {372, 15, ""},
    {373, 16, ""}, {374, 17, ""},  {375, 18, ""},     {376, 19, ""},     {377, 20, ""},
    {33, 21, ""},  {34, 22, ""},   {45, 23, ""},      {46, 24, ""},      {38, 25, "\x10"},
    {37, 26, "\x02"}, {39, 27, "\x06"}, {40, 28, "\x0e"}, {35, 29, ""},  {12, 29, ""},
    {123, 30, ""}, {36, 31, ""},   {122, 32, ""},
};

TEST(KeyTable, DefaultsAndEveryOtherEntryEmpty) {
    Keys k;
    k.key_table[500].id = 77;  // stale content is cleared by the set-up
    std::strcpy(k.key_table[500].text, "old");
    init_key_table(k, 0);
    std::vector<bool> listed(KEY_TABLE_SIZE);
    for (const auto& d : kDefaults) {
        listed[static_cast<size_t>(d.code)] = true;
        EXPECT_EQ(k.key_table[static_cast<size_t>(d.code)].id, d.id) << d.code;
        EXPECT_EQ(key_text(k, d.code), d.text) << d.code;
    }
    for (int c = 0; c < KEY_TABLE_SIZE; ++c) {
        if (listed[static_cast<size_t>(c)]) continue;
        EXPECT_EQ(k.key_table[static_cast<size_t>(c)].id, 0) << c;
        EXPECT_EQ(key_text(k, c), "") << c;
    }
    EXPECT_EQ(key_text(k, -1), "");
    EXPECT_EQ(key_text(k, KEY_TABLE_SIZE), "");
}

TEST(KeyTable, PageKeyIdsFollowTheSwapBit) {
    struct {
        int32_t invf;
        int up_id, down_id;
    } cases[] = {{0, 21, 22}, {1, 22, 21}, {4, 21, 22}, {5, 22, 21}, {2, 21, 22}};
    for (auto c : cases) {
        Keys k;
        init_key_table(k, c.invf);
        EXPECT_EQ(k.key_table[33].id, c.up_id) << c.invf;
        EXPECT_EQ(k.key_table[34].id, c.down_id) << c.invf;
    }
}

TEST(KeyTable, KeyCodes) {
    struct {
        int vk;
        bool shift, ctrl;
        int code;
    } cases[] = {{0x72, false, false, 114}, {0x72, true, false, 370}, {0x72, false, true, 626},
                 {0x72, true, true, 882},   {0x31, true, true, 817},  {0x32, true, true, 818},
                 {0x126, false, false, 0x26}, {0xFF, false, false, 255}};
    for (auto c : cases) EXPECT_EQ(key_code(c.vk, c.shift, c.ctrl), c.code) << c.vk;
}

TEST(KeyTable, HostProgrammingChangesEveryEntryOfTheId) {
    Keys k;
    init_key_table(k, 0);
    EXPECT_EQ(set_key_text(k, 13, "\x1b" "F3"), 1);
    EXPECT_EQ(key_text(k, 370), "\x1b" "F3");  // Shift+F3
    EXPECT_EQ(key_text(k, 114), "");           // F3 keeps its own id
    // End and Clear share id 29.
    EXPECT_EQ(set_key_text(k, 29, "E"), 2);
    EXPECT_EQ(key_text(k, 35), "E");
    EXPECT_EQ(key_text(k, 12), "E");
    // Id 0 names no key: the hundreds of id-0 entries stay empty.
    EXPECT_EQ(set_key_text(k, 0, "zz"), 0);
    EXPECT_EQ(key_text(k, 65), "");
    // An id nobody has, and ids beyond 16 bits (which must not match by truncation).
    EXPECT_EQ(set_key_text(k, 99, "x"), 0);
    EXPECT_EQ(set_key_text(k, 65536 + 13, "y"), 0);
    EXPECT_EQ(set_key_text(k, -65536 + 13, "y"), 0);
    EXPECT_EQ(key_text(k, 370), "\x1b" "F3");
    // Reprogramming replaces the whole text (no tail of a longer old text).
    EXPECT_EQ(set_key_text(k, 13, "ab"), 1);
    EXPECT_EQ(key_text(k, 370), "ab");
    // An empty text makes the key send nothing.
    EXPECT_EQ(set_key_text(k, 25, ""), 1);
    EXPECT_EQ(key_text(k, 38), "");
    // With the swap bit, programming id 21 changes the Page Down key.
    Keys s;
    init_key_table(s, 1);
    EXPECT_EQ(set_key_text(s, 21, "PD"), 1);
    EXPECT_EQ(key_text(s, 34), "PD");
    EXPECT_EQ(key_text(s, 33), "");
}

TEST(KeyTable, KeyTextIsBoundedToNineBytes) {
    Keys k;
    init_key_table(k, 0);
    const std::string nine = "123456789";
    EXPECT_EQ(set_key_text(k, 1, nine), 1);
    EXPECT_EQ(key_text(k, 112), nine);
    EXPECT_EQ(k.key_table[112].text[9], '\0') << "the terminator stays inside the entry";
    // Ten bytes or more: refused, the entry keeps its text and the neighbours (F2 right
    // after F1 in the table) keep their id and text.
    for (std::string longer : {std::string("1234567890"), std::string(780, 'x')}) {
        EXPECT_EQ(set_key_text(k, 1, longer), -1) << longer.size();
        EXPECT_EQ(key_text(k, 112), nine);
        EXPECT_EQ(k.key_table[113].id, 2);
        EXPECT_EQ(key_text(k, 113), "");
    }
    // A NUL ends the text as a C string copy would: the rest is not stored.
    EXPECT_EQ(set_key_text(k, 2, std::string("ab\0cdefghijkl", 13)), 1);
    EXPECT_EQ(key_text(k, 113), "ab");
    // A hand-filled entry without a terminator is still read as 9 bytes at most.
    std::memset(k.key_table[200].text, 'q', sizeof k.key_table[200].text);
    EXPECT_EQ(key_text(k, 200).size(), KEY_TEXT_MAX);
}

// ---- key-down decisions -----------------------------------------------------------------

TEST(KeyDown, Decisions) {
    Keys k;
    init_key_table(k, 0);
    set_key_text(k, 32, "F11");   // F11
    set_key_text(k, 3, "F3");     // F3
    struct {
        int code;
        int32_t invf;
        KeyAction action;
        std::string bytes;
    } cases[] = {
        {38, 0, KeyAction::send, "\x10"},       {40, 0, KeyAction::send, "\x0e"},
        {37, 0, KeyAction::send, "\x02"},       {39, 0, KeyAction::send, "\x06"},
        {116, 0, KeyAction::send, "\x18"},      {112, 0, KeyAction::none, ""},
        {114, 0, KeyAction::send, "F3"},        {370, 0, KeyAction::none, ""},   // Shift+F3: id 13, empty
        {626, 0, KeyAction::none, ""},          {882, 0, KeyAction::none, ""},   // Ctrl+F3, Ctrl+Shift+F3
        {122, 0, KeyAction::send, "F11"},       {122, 4, KeyAction::none, ""},   // F11 off
        {378, 4, KeyAction::none, ""},          {379, 0, KeyAction::copy_screen, ""},
        {123, 0, KeyAction::none, ""},          {817, 0, KeyAction::offer_sjis, ""},
        {818, 0, KeyAction::offer_ujis, ""},    {819, 0, KeyAction::none, ""},
        {0x41, 0, KeyAction::none, ""},         {-1, 0, KeyAction::none, ""},
        {767, 0, KeyAction::none, ""},          {1023, 0, KeyAction::none, ""},
    };
    for (const auto& c : cases) {
        KeyDecision d = keydown_decision(k, c.code, c.invf);
        EXPECT_EQ(d.action, c.action) << c.code << " invf " << c.invf;
        EXPECT_EQ(std::string(d.bytes), c.bytes) << c.code;
    }
    // Shift+F11 uses its own entry even with F11 off.
    k.key_table[378].id = 40;
    set_key_text(k, 40, "S11");
    EXPECT_EQ(keydown_decision(k, 378, 4).bytes, "S11");
}

// ---- key window -----------------------------------------------------------------------------

TEST(KeyWindow, RedirectionAndItsEnds) {
    Keys k;
    EXPECT_EQ(key_window(k, 5, 'a', 1000), 5);
    set_key_redirect(k, 207, 0, 1000);  // modulo 100, no deadline
    EXPECT_EQ(k.key_win, 7);
    EXPECT_EQ(k.key_deadline, 0u);
    EXPECT_EQ(key_window(k, 5, 'a', 1000), 7);
    EXPECT_EQ(key_window(k, 5, 'b', 999999999), 7) << "no deadline: lasts";
    // Byte 3 goes to the own number and ends the redirection.
    EXPECT_EQ(key_window(k, 5, 3, 1000), 5);
    EXPECT_EQ(key_window(k, 5, 'a', 1000), 5);

    // Deadline: seconds * 1000 after now; the first key after it goes home.
    set_key_redirect(k, 9, 2, 10000);
    EXPECT_EQ(k.key_deadline, 12000u);
    EXPECT_EQ(key_window(k, 5, 'a', 12000), 9) << "at the deadline still redirected";
    EXPECT_EQ(key_window(k, 5, 'a', 12001), 5);
    EXPECT_EQ(key_window(k, 5, 'a', 10500), 5) << "ended for good";

    // Across the wrap of the tick counter.
    set_key_redirect(k, 9, 1, 0xFFFFFF00u);
    EXPECT_EQ(key_window(k, 5, 'a', 0x100u), 9);
    EXPECT_EQ(key_window(k, 5, 'a', 0x400u), 5);

    // Seconds outside 1..999 set no deadline.
    for (int secs : {0, -5, 1000}) {
        set_key_redirect(k, 9, secs, 500);
        EXPECT_EQ(k.key_deadline, 0u) << secs;
    }
    // 130: the end.
    end_key_redirect(k);
    EXPECT_EQ(key_window(k, 5, 'a', 500), 5);
    // Numbers whose remainder is 0 or negative redirect nothing.
    for (int n : {0, 100, -7, -107}) {
        set_key_redirect(k, 9, 0, 0);
        set_key_redirect(k, n, 0, 0);
        EXPECT_EQ(key_window(k, 5, 'a', 0), 5) << n;
    }
}

// ---- characters ---------------------------------------------------------------------------

TEST(KeyChars, CharacterBytes) {
    struct {
        char16_t ch;
        std::string want;
    } cases[] = {
        {u'a', "61"},       {u'\r', "0d"},      {u'\0', "00"},       {u'\\', "5c"},
        {u'\u00A5', "5c"},  {u'\u203E', "7e"},  // yen sign and overline of a Japanese keyboard
        {u'\uFF71', "b1"},  // half-width katakana: one byte
        {u'漢', "8abf"},   {u'あ', "82a0"},    {u'\u3000', "8140"},
        {u'\uE000', "e440"},  // user-defined row: lead 0xF0 lowered by 12
        {u'\uE757', "edfc"},  // last user-defined character: 0xF9 -> 0xED
        {static_cast<char16_t>(0xD83D), "3f"},    // half of a surrogate pair
        {static_cast<char16_t>(0xDE00), "3f"},
        {u'\u0E01', "3f"},    // Thai: not in CP932
    };
    for (const auto& c : cases) EXPECT_EQ(hex(char_key_bytes(c.ch)), c.want) << static_cast<int>(c.ch);
}

TEST(KeyChars, PasteBytes) {
    Keys k;
    // "aｱ漢" then a user-defined pair, then an ASCII byte after a lone lead byte pair.
    const std::string in = "a\xb1\x8a\xbf\xf0\x40\xe0\x5c" "b";
    std::string out;
    for (unsigned char c : in) out.push_back(static_cast<char>(sjis_paste_byte(k, c)));
    EXPECT_EQ(hex(out), "61b18abfe440e05c62");
    EXPECT_FALSE(k.second_byte);
    // A trail byte in the user-defined range is not lowered; a lead of 0x80 starts a pair.
    Keys p;
    EXPECT_EQ(sjis_paste_byte(p, 0x80), 0x80);
    EXPECT_EQ(sjis_paste_byte(p, 0xF5), 0xF5);
    EXPECT_EQ(sjis_paste_byte(p, 0xF5), 0xE9);
}

// ---- forwarding to a real frame window -------------------------------------------------------

struct KeyIn {
    plat::win::WPARAM win;
    plat::win::LPARAM byte;
};
std::vector<KeyIn> g_keyin;

plat::win::LRESULT frame_proc(plat::win::HWND h, plat::win::UINT msg, plat::win::WPARAM wp,
                              plat::win::LPARAM lp) {
    if (msg == common::WM__KEYIN) {
        g_keyin.push_back({wp, lp});
        return 0;
    }
    return plat::win::def_window_proc(h, msg, wp, lp);
}

class KeyForward : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool ok = [] {
            if (!qel_test::init_window_layer("textwin_test_keys")) return false;
            plat::win::WNDCLASS wc;
            wc.class_name = "keys_test_frame";
            wc.proc = frame_proc;
            return plat::win::register_class(wc);
        }();
        ASSERT_TRUE(ok);
    }
    void SetUp() override {
        frame_ = plat::win::create_window("keys_test_frame", "frame", 0, 0, 0, 100, 100);
        ASSERT_NE(frame_, 0u);
        k_ = std::make_unique<Kvtw>();
        k_->st.base = "C:\\";
        k_->st.f_hwnd = frame_;
        k_->st.win_no = 4;
        init_key_table(k_->keys, 0);
        g_keyin.clear();
    }
    void TearDown() override { plat::win::destroy_window(frame_); }

    // The bytes the frame got, as "win:hex" items.
    static std::string got() {
        std::string s;
        for (const auto& e : g_keyin) {
            char b[24];
            std::snprintf(b, sizeof b, "%s%d:%02x", s.empty() ? "" : " ", static_cast<int>(e.win),
                          static_cast<unsigned>(e.byte));
            s += b;
        }
        return s;
    }

    qel_test::DriveTree tree_;
    plat::win::HWND frame_ = 0;
    std::unique_ptr<Kvtw> k_;
};

TEST_F(KeyForward, KeysAndCharactersReachTheFrameInOrder) {
    Kvtw& k = *k_;
    // Typing "a": WM_KEYDOWN finds an empty entry, WM_CHAR sends the byte once.
    key_down(k, 0, 'A', false, false);
    keycharUni(k, u'a');
    EXPECT_EQ(got(), "4:61");
    g_keyin.clear();
    key_down(k, 0, plat::win::VK_UP, false, false);
    key_down(k, 0, plat::win::VK_F5, false, false);
    key_down(k, 0, plat::win::VK_SHIFT, true, false);   // Shift alone
    key_down(k, 0, plat::win::VK_CONTROL, false, true); // Ctrl alone
    key_down(k, 0, 0x172, false, false);                // only the low 8 bits count: F3, empty
    keycharUni(k, u'漢');
    keycharUni(k, 0xE001);
    EXPECT_EQ(got(), "4:10 4:18 4:8a 4:bf 4:e4 4:41");
    // A programmed text goes out byte by byte, up to nine of them.
    g_keyin.clear();
    ASSERT_EQ(set_key_text(k.keys, 13, "123456789"), 1);
    key_down(k, 0, plat::win::VK_F3, true, false);
    key_down(k, 0, plat::win::VK_F3, false, true);
    key_down(k, 0, plat::win::VK_F3, true, true);
    EXPECT_EQ(got(), "4:31 4:32 4:33 4:34 4:35 4:36 4:37 4:38 4:39");
    // Without a modifier state in an input message, Onkeydown takes the plain entry.
    g_keyin.clear();
    Onkeydown(k, 0, plat::win::VK_DOWN);
    EXPECT_EQ(got(), "4:0e");
}

TEST_F(KeyForward, SystemKeys) {
    Kvtw& k = *k_;
    set_key_text(k.keys, 10, "\x1b" "10");
    EXPECT_EQ(on_syskeydown(k, 0, plat::win::VK_F4), 1) << "Alt+F4 is taken and does nothing";
    EXPECT_EQ(got(), "");
    EXPECT_EQ(on_syskeydown(k, 0, plat::win::VK_F10), 1);
    EXPECT_EQ(got(), "4:1b 4:31 4:30");
    EXPECT_EQ(on_syskeydown(k, 0, plat::win::VK_F9), 0);
    EXPECT_EQ(on_syskeydown(k, 0, 'X'), 0);
    EXPECT_EQ(got(), "4:1b 4:31 4:30");
}

TEST_F(KeyForward, RedirectedKeysAndTheBreakByte) {
    Kvtw& k = *k_;
    set_key_redirect(k.keys, 112, 0, 0);
    keycharUni(k, u'x');
    keycharUni(k, 3);  // Ctrl+C: goes to the own window and ends the redirection
    keycharUni(k, u'y');
    EXPECT_EQ(got(), "12:78 4:03 4:79");
}

TEST_F(KeyForward, PastedBytes) {
    Kvtw& k = *k_;
    for (unsigned char c : std::string("\x82\xa0\xf1\x41z")) send_sjis_byte(k, c);
    EXPECT_EQ(got(), "4:82 4:a0 4:e5 4:41 4:7a");
}

TEST_F(KeyForward, ReceivedTextCodeChoice) {
    Kvtw& k = *k_;
    const auto dir = tree_.root();
    tree_.write("ui.txt", "IDOK\nIDCANCEL\nIDOK\n");
    qel_test::ScopedEnv script("QEL_UI_SCRIPT", (dir / "ui.txt").string());
    qel_test::ScopedEnv log("QEL_UI_LOG", (dir / "ui.log").string());
    plat::ui::reset_script();
    key_down(k, 0, '2', true, true);  // U Jis: OK
    EXPECT_EQ(k.keys.recv_code, RECV_CODE_UJIS);
    key_down(k, 0, '1', true, true);  // Shift Jis: Cancel changes nothing
    EXPECT_EQ(k.keys.recv_code, RECV_CODE_UJIS);
    key_down(k, 0, '1', true, true);  // OK
    EXPECT_EQ(k.keys.recv_code, RECV_CODE_SJIS);
    key_down(k, 0, '3', true, true);  // no box
    EXPECT_EQ(got(), "") << "the choice sends no key";
    auto ui = qel_test::read_file(dir / "ui.log");
    ASSERT_TRUE(ui);
    EXPECT_EQ(*ui,
              "box| |U Jis|0x1001|IDOK\n"
              "box| |Shift Jis|0x1001|IDCANCEL\n"
              "box| |Shift Jis|0x1001|IDOK\n");
}

TEST_F(KeyForward, KeySendTraceWithNewDebug7AndNoFrame) {
    Kvtw& k = *k_;
    std::filesystem::create_directories(tree_.drive('C') / "qel" / "work");
    k.set.new_debug = 7;
    key_send(k, 'Q');
    EXPECT_EQ(got(), "4:51");
    auto t = qel_test::read_file(tree_.drive('C') / "qel" / "work" / "kvtw_key_send.txt");
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("before "), std::string::npos) << *t;
    EXPECT_NE(t->find("after "), std::string::npos) << *t;
    EXPECT_NE(t->find("keyget_win_no(4), gkey(0x51&0xff)=0x51)=[Q]"), std::string::npos) << *t;
    // Without a frame the key vanishes and nothing breaks.
    k.set.new_debug = 0;
    k.st.f_hwnd = 0;
    key_send(k, 'R');
    plat::win::destroy_window(frame_);
    k.st.f_hwnd = frame_;
    key_send(k, 'S');
    EXPECT_EQ(got(), "4:51");
}

}  // namespace
