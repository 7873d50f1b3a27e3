// Scripted answers, the element log and message boxes.
#include "ui_test_env.h"

#include "plat/base/text/text.h"

#include <chrono>

using namespace plat::ui;
using namespace plat::win;
using plat::text::sj;
using ui_test::Scripted;

namespace {

TEST(ScriptLine, SplitsAnswerAndDelay) {
    struct Case {
        const char* line;
        const char* text;
        int delay;
    } cases[] = {
        {"IDOK", "IDOK", 0},
        {"IDOK@300", "IDOK", 300},
        {"IDYES@0\r", "IDYES", 0},
        {"1005@20", "1005", 20},
        {"mail@example", "mail@example", 0},  // not digits: part of the text
        {"a@b@15", "a@b", 15},
        {"@40", "", 40},
        {"text@", "text@", 0},
        {"", "", 0},
        {"テキスト@5", "テキスト", 5},
    };
    for (const auto& c : cases) {
        ScriptAnswer a = parse_script_line(c.line);
        EXPECT_EQ(a.text, c.text) << c.line;
        EXPECT_EQ(a.delay_ms, c.delay) << c.line;
    }
}

TEST(LogLine, ExactFormat) {
    EXPECT_EQ(format_log_line(ElementKind::box, "注意", "一行目\r\n二行目\nthree\rfour", 0x1030,
                              "IDOK"),
              "box|注意|一行目\\n二行目\\nthree\\nfour|0x1030|IDOK");
    EXPECT_EQ(format_log_line(ElementKind::menu, "", "1:a", 0x102, "0"), "menu||1:a|0x102|0");
    EXPECT_EQ(format_log_line(ElementKind::dialog, "t", "p", 0, "IDCANCEL"),
              "dialog|t|p|0x0|IDCANCEL");
    EXPECT_EQ(format_log_line(ElementKind::box, "", "", 0x40024, "IDYES"),
              "box|||0x40024|IDYES");
}

TEST(AnswerNames, BothWays) {
    const std::pair<int, const char*> names[] = {
        {IDOK, "IDOK"},         {IDCANCEL, "IDCANCEL"}, {IDABORT, "IDABORT"},
        {IDRETRY, "IDRETRY"},   {IDIGNORE, "IDIGNORE"}, {IDYES, "IDYES"},
        {IDNO, "IDNO"},         {IDTRYAGAIN, "IDTRYAGAIN"}, {IDCONTINUE, "IDCONTINUE"}};
    for (auto [id, name] : names) {
        EXPECT_EQ(answer_name(id), name);
        EXPECT_EQ(parse_answer_name(name), id);
    }
    EXPECT_EQ(parse_answer_name("7"), IDNO);
    EXPECT_EQ(parse_answer_name("IDMAYBE"), 0);
    EXPECT_EQ(parse_answer_name("idyes"), 0);  // names are upper case, as in the code
}

// Without a script line the offscreen platform answers with the default button at once.
TEST(MessageBox, DefaultAnswerPerStyle) {
    struct Case {
        UINT style;
        int answer;
        const char* name;
    } cases[] = {
        {MB_OK, IDOK, "IDOK"},
        {MB_OK | MB_DEFBUTTON2, IDOK, "IDOK"},  // no second button: the first
        {MB_OKCANCEL, IDOK, "IDOK"},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, "IDCANCEL"},
        {MB_OKCANCEL | MB_DEFBUTTON3, IDOK, "IDOK"},
        {MB_ABORTRETRYIGNORE, IDABORT, "IDABORT"},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY, "IDRETRY"},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE, "IDIGNORE"},
        {MB_YESNOCANCEL, IDYES, "IDYES"},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, "IDCANCEL"},
        {MB_YESNO, IDYES, "IDYES"},
        {MB_YESNO | MB_DEFBUTTON2, IDNO, "IDNO"},
        {MB_YESNO | MB_SYSTEMMODAL | MB_ICONINFORMATION, IDYES, "IDYES"},
        {MB_YESNO | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_ICONQUESTION, IDNO, "IDNO"},
        {MB_RETRYCANCEL, IDRETRY, "IDRETRY"},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL, "IDCANCEL"},
    };
    Scripted s({});  // an empty script: every element takes its default
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(message_box(0, "q", "c", c.style), c.answer) << std::hex << c.style;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
    auto log = s.log_lines();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", cases[i].style);
        EXPECT_EQ(log[i], std::string("box|c|q|") + hex + "|" + cases[i].name);
    }
}

TEST(MessageBox, NoScriptVariableStillAnswersDefault) {
    qel_test::ScopedEnv no_script("QEL_UI_SCRIPT", std::nullopt);
    qel_test::ScopedEnv no_log("QEL_UI_LOG", std::nullopt);
    reset_script();
    EXPECT_EQ(message_box(0, "x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(message_box_w(0, u"x", u"y", MB_OKCANCEL), IDOK);
}

// One script serves every kind of element in the order they appear.
TEST(Script, AnswersInOrderAcrossKinds) {
    Scripted s({"IDNO", "1002", "日本語の答え", "IDCANCEL", "#FF8000", "", "IDRETRY"});
    HWND owner = ui_test::make_window();
    ASSERT_NE(owner, 0u);

    EXPECT_EQ(message_box(owner, sj("終了しますか？\n本当に"), sj("確認"), MB_YESNO | MB_ICONQUESTION),
              IDNO);
    HMENU m = create_popup_menu();
    append_menu(m, MF_STRING, 1001, sj("切断"));
    append_menu(m, MF_STRING, 1002, sj("保存"));
    EXPECT_EQ(track_popup_menu(m, TPM_RETURNCMD, 10, 10, owner), 1002);
    auto text = input_text_dialog(owner, sj("入力"), sj("名前"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, sj("日本語の答え"));
    EXPECT_EQ(list_choice_dialog(owner, "list", "pick", {"a", "b"}), -1);
    CHOOSECOLOR cc;
    cc.rgbResult = RGB(1, 2, 3);
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    EXPECT_TRUE(choose_color(cc));
    EXPECT_EQ(cc.rgbResult, RGB(0xFF, 0x80, 0x00));
    EXPECT_EQ(message_box(owner, "t", "c", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);  // ""
    EXPECT_EQ(message_box_w(owner, u"再試行？", u"", MB_RETRYCANCEL | MB_DEFBUTTON2), IDRETRY);
    EXPECT_EQ(message_box(owner, "t", "c", MB_YESNO), IDYES);  // script used up
    EXPECT_EQ(script_position(), 7u);
    destroy_menu(m);
    destroy_window(owner);

    std::vector<std::string> want = {
        "box|確認|終了しますか？\\n本当に|0x24|IDNO",
        "menu||1001:切断\\n1002:保存|0x100|1002",
        "dialog|入力|名前|0x0|日本語の答え",
        "dialog|list|pick|0x0|IDCANCEL",
        "dialog||197121|0x3|" + std::to_string(RGB(0xFF, 0x80, 0x00)),
        "box|c|t|0x101|IDCANCEL",
        "box||再試行？|0x105|IDRETRY",
        "box|c|t|0x4|IDYES",
    };
    EXPECT_EQ(s.log_lines(), want);
}

TEST(Script, AnswerTheBoxDoesNotOfferTakesDefault) {
    Scripted s({"IDYES", "IDCANCEL", "6"});
    EXPECT_EQ(message_box(0, "t", "c", MB_OK), IDOK);
    EXPECT_EQ(message_box(0, "t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);  // YESNO has no Cancel
    EXPECT_EQ(message_box(0, "t", "c", MB_YESNOCANCEL | MB_DEFBUTTON3), IDYES);  // number 6
}

TEST(Script, ReadAgainWhenAnotherFileIsNamed) {
    {
        Scripted a({"IDNO", "IDNO"});
        EXPECT_EQ(message_box(0, "t", "c", MB_YESNO), IDNO);
    }
    Scripted b({"IDCANCEL"});
    EXPECT_EQ(message_box(0, "t", "c", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(message_box(0, "t", "c", MB_OKCANCEL), IDOK);
}

// "@N" keeps the box open N ms while posted messages and timers are dispatched.
TEST(Script, DelayKeepsTheLoopDispatching) {
    Scripted s({"IDNO@300"});
    HWND w = ui_test::make_window();
    ASSERT_NE(w, 0u);
    ui_test::pump();
    ui_test::received().clear();
    ASSERT_TRUE(post_message(w, WM_USER + 5, 11, 22));
    ASSERT_EQ(set_timer(w, 7, 50), 7u);
    auto t0 = std::chrono::steady_clock::now();
    int answer = message_box(w, "t", "c", MB_YESNO);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    kill_timer(w, 7);
    EXPECT_EQ(answer, IDNO);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    int posted = 0, ticks = 0;
    for (const auto& m : ui_test::received()) {
        if (m.hwnd != w) continue;
        if (m.msg == WM_USER + 5 && m.wp == 11 && m.lp == 22) ++posted;
        if (m.msg == WM_TIMER && m.wp == 7) ++ticks;
    }
    EXPECT_EQ(posted, 1);
    EXPECT_GE(ticks, 3);
    destroy_window(w);
}

TEST(Script, CrLfScriptAndBom) {
    qel_test::TempDir dir;
    auto file = dir.path() / "s.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "\xEF\xBB\xBFIDNO\r\nIDCANCEL\r\n";
    }
    qel_test::ScopedEnv env("QEL_UI_SCRIPT", file.string());
    reset_script();
    EXPECT_EQ(message_box(0, "t", "c", MB_YESNO), IDNO);
    EXPECT_EQ(message_box(0, "t", "c", MB_RETRYCANCEL), IDCANCEL);
    reset_script();
}

}  // namespace
