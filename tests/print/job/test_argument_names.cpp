// The print program reads the names of its command line exactly: an argument that CP932
// cannot spell exactly (given from a terminal or by a starter other than the suite's)
// prints nothing and deletes nothing, beside the file its display form would name; the
// box says why and the caller window still gets its end reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job_test.h"
#include "program_fixture.h"
#include "support/pdata_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new job_test::ProgramEnv("print_job_test_argument_names"));

std::string page() {
    PdatBuilder b;
    b.paper(0, 140, 140, 1).line(1, 160, 160, 800, 160, 0xFFFF).end();
    return b.bytes();
}

class ArgumentNames : public job_test::ProgramFixture {};

// U+301C (WAVE DASH) has no exact CP932 form: the display conversion gives 81 60, which
// names the file of U+FF5E (FULLWIDTH TILDE). é becomes '?'.
TEST_F(ArgumentNames, AnArgumentWithoutAnExactCp932FormPrintsAndDeletesNothing) {
    if (!job_test::have_cups()) GTEST_SKIP() << "needs the private CUPS server that ./run test starts";
    settings("[SETTING]\r\n$pbar=0\r\n[QK2]\r\n$pdat2=9\r\n$pdat2_Folder=C:\\" + tag_ + "\r\n");
    mapping("[DefaultPrinter]\r\nSelectPrinter=QEL_PDF\r\n");
    tree_.write(data("a\xEF\xBD\x9E.pdat"), page());          // a～.pdat: what 81 60 names
    tree_.write(data("job\xEF\xBD\x9E/P001.pdat"), page());   // the folder job～
    const std::string box =
        "box|QuillmarkII|コマンドラインにファイル名として使えない文字があるため、印刷しないで終了します。\\n";
    struct Case {
        const char* what;
        std::string item;
    } cases[] = {
        {"file", win("a\xE3\x80\x9C.pdat")},
        {"folder, deleted after printing ($pdat2 9)", win("job\xE3\x80\x9C,0")},
        {"a character CP932 lacks", win("caf\xC3\xA9.pdat")},
    };
    const auto before = job_ids();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tree_.root() / "ui.log");
        rx_ = std::make_unique<job_test::Receiver>(120000);
        ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", c.item}));
        EXPECT_EQ(exit_code_, std::optional<uint32_t>(1));
        EXPECT_EQ(rx_->replies_of_ended(last_pid_), 1);
        const auto l = log();
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].rfind(box, 0), 0u) << l[0];
        EXPECT_NE(l[0].find(" -p "), std::string::npos) << l[0];
    }
    EXPECT_TRUE(new_jobs(before, 0).empty());
    EXPECT_TRUE(fs::exists(tree_.root() / data("a\xEF\xBD\x9E.pdat")));
    EXPECT_TRUE(fs::exists(tree_.root() / data("job\xEF\xBD\x9E/P001.pdat")));

    // The same program prints a name that is exact.
    tree_.write(data("ok.pdat"), page());
    rx_ = std::make_unique<job_test::Receiver>(120000);
    ASSERT_TRUE(run({"-h", std::to_string(rx_->hwnd), "-p", win("ok.pdat")}));
    EXPECT_EQ(exit_code_, std::optional<uint32_t>(0));
    EXPECT_EQ(new_jobs(before).size(), 1u);
}

}  // namespace
