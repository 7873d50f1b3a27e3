// kvtwterm.txt and WriteErrorKVTW on a temporary drive tree.
#include <gtest/gtest.h>

#include <string>

#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"



namespace {

using plat::text::sj;

struct SettingsCase {
    const char* text;
    int32_t debug, wait, prt, scr, rw, nd;
    const char* title;
};

TEST(KvtwSettings, ParsesKeysByTheirExactStart) {
    const SettingsCase cases[] = {
        {"debug=1\n", 1, 0, 0, 0, 0, 0, ""},
        {"debug=33\r\nESC104WaitTime=250\nprt_debug=2\nscr_debug=1\nkvt_readwrite=3\nnew_debug=8\n", 33, 250, 2, 1, 3, 8, ""},
        {"DEBUG=1\n debug=1\nEsc104WaitTime=9\n", 0, 0, 0, 0, 0, 0, ""},       // keys are case-sensitive, at the line start
        {"d\nde\ndebug=5   \t\n", 5, 0, 0, 0, 0, 0, ""},                      // short lines skipped, trailing blanks trimmed
        {"debug_title=Host A  \n", 0, 0, 0, 0, 0, 0, "Host A"},
        {"debug=-4x\ndebug_bk_color_r=255\n", -4, 0, 0, 0, 0, 0, ""},           // atol: sign, stop at other characters
        {"debug=99999999999999\n", INT32_MAX, 0, 0, 0, 0, 0, ""},               // saturates
    };
    for (const auto& c : cases) {
        KvtwSettings s;
        parse_kvtw_settings(s, c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s.debug, c.debug);
        EXPECT_EQ(s.esc104_wait, c.wait);
        EXPECT_EQ(s.prt_debug, c.prt);
        EXPECT_EQ(s.scr_debug, c.scr);
        EXPECT_EQ(s.kvt_readwrite, c.rw);
        EXPECT_EQ(s.new_debug, c.nd);
        EXPECT_EQ(s.debug_title, c.title);
    }
}

TEST(KvtwSettings, LongLinesAreReadInPiecesOf199) {
    KvtwSettings s;
    // A 199-character line of x, then "debug=7" continues the same physical line.
    std::string text(199, 'x');
    text += "debug=7\n";
    parse_kvtw_settings(s, text);
    EXPECT_EQ(s.debug, 7);
}

TEST(KvtwSettings, MissingFileTakesDebugFromKvtwdebug) {
    qel_test::DriveTree tree;
    tree.write("C/qel/kvinf/Kvtwdebug", "00000033999");
    Kvtw k;
    k.st.base = "C:\\";
    read_kvtw_settings(k);
    EXPECT_FALSE(k.set.found);
    EXPECT_EQ(k.set.debug, 33);  // only the first 8 characters count
}

TEST(KvtwSettings, FileIsReadAndNewDebugMakesTheTraceFolder) {
    qel_test::DriveTree tree;
    tree.write("C/qel/kvtwterm.txt", "debug=4\r\nnew_debug=3\r\n");
    Kvtw k;
    k.st.base = "C:\\";
    read_kvtw_settings(k);
    EXPECT_TRUE(k.set.found);
    EXPECT_EQ(k.set.debug, 4);
    EXPECT_TRUE(std::filesystem::is_directory(tree.drive('C') / "qel/work/kvtw_crt"));
}

struct LevelCase {
    int32_t debug;
    int level;
    const char* file;  // nullptr: nothing written
};

TEST(WriteErrorKVTW, LevelAndBitChooseTheFile) {
    const LevelCase cases[] = {
        {0, 0, nullptr}, {1, 0, "KvtwErrorLog.txt"}, {1, 1, "KvtwErrorLog.txt"}, {4, 1, nullptr},
        {4, 2, "KvtwErrorLog.txt"}, {1, 2, nullptr}, {32, 3, "KvtwTestLog.txt"}, {1, 3, nullptr},
        {1, 4, "KvtwTestLog_2.txt"}, {32, 4, nullptr}, {0, 9, "KvtwErrorLog.txt"},
    };
    for (const auto& c : cases) {
        qel_test::DriveTree tree;
        std::filesystem::create_directories(tree.drive('C') / "qel/kvinf");
        Kvtw k;
        k.st.base = "C:\\";
        k.st.title = "Z0003 :";
        k.set.debug = c.debug;
        WriteErrorKVTW(k, "text", c.level);
        SCOPED_TRACE(testing::Message() << c.debug << "/" << c.level);
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(tree.drive('C') / "qel/kvinf")) {
            ++files;
            ASSERT_NE(c.file, nullptr);
            EXPECT_EQ(e.path().filename(), c.file);
            auto body = qel_test::read_file(e.path());
            ASSERT_TRUE(body);
            EXPECT_EQ(body->front(), '<');
            EXPECT_NE(body->find("> Z0003 :" + sj("は ") + "text\r\n"), std::string::npos) << *body;
        }
        EXPECT_EQ(files, c.file ? 1 : 0);
    }
}

TEST(WriteErrorKVTW, ReceivedMarkerOnlyOnceInARow) {
    qel_test::DriveTree tree;
    std::filesystem::create_directories(tree.drive('C') / "qel/kvinf");
    Kvtw k;
    k.st.base = "C:\\";
    k.set.debug = 1;
    std::string m = received_marker();
    WriteErrorKVTW(k, m, 1);
    WriteErrorKVTW(k, m, 1);
    WriteErrorKVTW(k, "other", 1);
    WriteErrorKVTW(k, m, 1);
    auto body = qel_test::read_file(tree.drive('C') / "qel/kvinf/KvtwErrorLog.txt");
    ASSERT_TRUE(body);
    std::size_t n = 0, at = 0;
    std::string mark = sj("【ｺﾏﾝﾄﾞを受信しました】");
    while ((at = body->find(mark, at)) != std::string::npos) ++n, at += mark.size();
    EXPECT_EQ(n, 2u);
}

}  // namespace
