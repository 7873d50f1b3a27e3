// The e-filing steps' result files under the suite's deletion rule: the stale-result
// removal before a step and the bridge's own result files never delete or write a program
// or settings file of the suite (the host names these paths); result files elsewhere are
// removed and written as before.
#include <filesystem>

#include "forms/earlier_result.h"
#include "forms/efile/bridge.h"
#include "plat/base/text/text.h"
#include "forms_fixture.h"
#include "support/test_support.h"

namespace {

using namespace forms_test;
namespace fs = std::filesystem;

struct ResultRule : FormsTest {
    qel_test::DriveTree tree;
    fs::path C(const std::string& rel) const { return tree.root() / "C" / rel; }
    std::string read(const fs::path& p) const { return qel_test::read_file(p).value_or("<missing>"); }
};

TEST_F(ResultRule, EfilingResultFilesKeepToTheDeletionRule) {
    tree.write("C/qel/kvgp2term.txt", "debug=0\r\n");
    tree.write("C/qel/ulex/bin/Kestrum.exe", "program");
    tree.write("C/w/old.ret", "last run");
    fs::create_directories(C("qel/ulex/tmp"));
    struct Case {
        std::string path;
        fs::path file;
        bool existed;
    } refused[] = {
        {"C:\\qel\\kvgp2term.txt", C("qel/kvgp2term.txt"), true},
        {"C:\\qel\\ulex\\bin\\Kestrum.exe", C("qel/ulex/bin/Kestrum.exe"), true},
        {"C:\\qel\\kvterm.txt", C("qel/kvterm.txt"), false},
        {"C:\\qel\\Brevant.dll", C("qel/Brevant.dll"), false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        const std::string before = read(c.file);
        k.ef.sendXTX = c.path;
        efile::remove_stale_result(k);
        EXPECT_EQ(read(c.file), before);
        if (!c.existed) {
            EXPECT_EQ(efile::MakeSendRet(k, c.path, 7), -1);
            EXPECT_EQ(efile::MakeSignRet(k, c.path, -1), -3);
            EXPECT_FALSE(fs::exists(c.file));
        }
    }
    // Elsewhere: the stale result goes, and the bridge's results are written.
    k.ef.sendXTX = "C:\\w\\old.ret";
    efile::remove_stale_result(k);
    EXPECT_FALSE(fs::exists(C("w/old.ret")));
    EXPECT_EQ(efile::MakeSendRet(k, "C:\\w\\send.ret", 7), 0);
    EXPECT_EQ(read(C("w/send.ret")), "[STATUS]\r\nNO_PROGRAM\r\nCODE=7\r\n");
    EXPECT_EQ(efile::MakeSignRet(k, "C:\\w\\sign.ret", -1), 0);
    EXPECT_EQ(read(C("w/sign.ret")), "ListFileNotFound\r\n");
}

// An earlier result that is a settings file of the suite by another name (a hard link to
// kvterm.txt, as a host could name for RET) is neither removed nor written in place: the step
// does not start, its box says why, and the settings stay as they were.
TEST_F(ResultRule, AnEarlierResultThatIsASettingsFileByIdentityIsNeverWritten) {
    tree.write("C/qel/kvterm.txt", "$host = h\r\n");
    fs::create_directories(C("w"));
    fs::create_hard_link(C("qel/kvterm.txt"), C("w/ret.txt"));
    const auto refusal = kvgp2::clear_earlier_result("C:\\w\\ret.txt", "[STATUS]\r\nABNORMAL\r\n", "RETファイル");
    ASSERT_TRUE(refusal);
    EXPECT_NE(plat::text::cp932_to_utf8(*refusal).find("は削除も上書きもできないので実行できません"), std::string::npos)
        << plat::text::cp932_to_utf8(*refusal);
    EXPECT_EQ(read(C("qel/kvterm.txt")), "$host = h\r\n");
    EXPECT_EQ(read(C("w/ret.txt")), "$host = h\r\n");
}

}  // namespace
