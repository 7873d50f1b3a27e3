// kvtwterm.txt and WriteErrorKVTW on a temporary drive tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"
#include "textwin/kvtw.h"



namespace {

using namespace kvtw;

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

// Every key of the table is read into a field of its own: a file of that key alone changes
// exactly one field, to its value.
TEST(KvtwSettings, EveryKeyOfTheTableIsReadIntoItsField) {
    auto fields = [](const KvtwSettings& s) {
        return std::vector<std::string>{std::to_string(s.debug),         std::to_string(s.esc104_wait),
                                        std::to_string(s.prt_debug),     std::to_string(s.scr_debug),
                                        std::to_string(s.kvt_readwrite), std::to_string(s.new_debug),
                                        s.debug_title};
    };
    const std::vector<std::string> start = fields(KvtwSettings{});
    const std::vector<std::string> names = kvtw_setting_names();
    ASSERT_EQ(names.size(), start.size());
    std::vector<int> hits(start.size(), 0);
    for (const std::string& key : names) {
        SCOPED_TRACE(key);
        KvtwSettings s;
        parse_kvtw_settings(s, key + "417\n");
        const std::vector<std::string> got = fields(s);
        int changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == start[i]) continue;
            ++changed;
            ++hits[i];
            EXPECT_EQ(got[i], "417");
        }
        EXPECT_EQ(changed, 1);
    }
    for (int h : hits) EXPECT_EQ(h, 1);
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
            // The log says first that it holds keystrokes; the line follows.
            EXPECT_EQ(body->rfind(keystroke_log_header() + "\r\n<", 0), 0u) << *body;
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

// Logs of typed keys and host data: only while a debug setting asks for them, mode 0600,
// never through a link or into another's file, and saying at their top what they hold.
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct KeyLogCase {
    const char* name;
    std::function<void(Kvtw&)> set;    // the debug setting
    const char* file;                  // under C:
};

void type_and_receive(Kvtw& k) {
    key_down(k, 0, plat::win::VK_F1, false, false);   // a key the table sends
    keycharUni(k, 'A');                               // a typed character
    const std::string data = "secret 123";
    plat::win::COPYDATASTRUCT cd{common::CD_CRT_DATA, static_cast<uint32_t>(data.size()), data.data()};
    wm_copydata_ex(k, 0x55, plat::win::WM_COPYDATA, 0, &cd);
}

TEST(KeystrokeLogs, PrivateDebugOnlyAndMarked) {
    const KeyLogCase cases[] = {
        {"WriteErrorKVTW", [](Kvtw& k) { k.set.debug = 1; }, "qel/kvinf/KvtwErrorLog.txt"},
        {"key_send trace", [](Kvtw& k) { k.set.new_debug = 7; }, "qel/work/kvtw_key_send.txt"},
        {"key trace", [](Kvtw& k) { k.set.new_debug = 1; }, "qel/work/kvtw_onkeydown.txt"},
        {"host data trace", [](Kvtw& k) { k.set.new_debug = 3; }, "qel/work/kvtw_crt/kvtw_crt_sig_0x55_wno4.txt"},
        {"host byte trace", [](Kvtw& k) { k.set.new_debug = 5; }, "qel/work/kvtw_crt/kvtw_crt_0x55_wno4.txt"},
    };
    ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel_test::DriveTree tree;
        fs::create_directories(tree.drive('C') / "qel/kvinf");
        fs::create_directories(tree.drive('C') / "qel/work/kvtw_crt");
        auto fresh = [&] {
            auto k = std::make_unique<Kvtw>();
            k->st.base = "C:\\";
            k->st.win_no = 4;
            init_key_table(k->keys, 0);
            return k;
        };
        // Without the setting nothing is written anywhere.
        auto quiet = fresh();
        type_and_receive(*quiet);
        for (auto& e : fs::recursive_directory_iterator(tree.drive('C') / "qel"))
            EXPECT_TRUE(e.is_directory()) << "written without a debug setting: " << e.path();

        auto k = fresh();
        c.set(*k);
        type_and_receive(*k);
        const fs::path f = tree.drive('C') / c.file;
        auto body = qel_test::read_file(f);
        ASSERT_TRUE(body) << f;
        EXPECT_EQ(mode_of(f), 0600u);
        EXPECT_EQ(body->rfind(keystroke_log_header() + "\r\n", 0), 0u) << *body;
        EXPECT_EQ(body->find(keystroke_log_header(), 1), std::string::npos) << "the header once";

        // An existing file of ours is narrowed to 0600 and gets no second header.
        ::chmod(f.c_str(), 0644);
        type_and_receive(*k);
        EXPECT_EQ(mode_of(f), 0600u);
        EXPECT_EQ(qel_test::read_file(f)->find(keystroke_log_header(), 1), std::string::npos);

        // A link in its place is not followed: the file it names stays as it was.
        fs::remove(f);
        const fs::path elsewhere = tree.root() / "elsewhere.txt";
        tree.write("elsewhere.txt", "untouched");
        fs::create_symlink(elsewhere, f);
        type_and_receive(*k);
        EXPECT_EQ(qel_test::read_file(elsewhere), std::optional<std::string>("untouched"));
    }
}

}  // namespace
