// Command line of the print program: the option loop and the legacy options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/script.h"
#include "print/job/job.h"
#include "support/test_support.h"

using namespace quill;
using namespace quill::job;
using plat::text::sj;

namespace {

struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // after the program item
    RunKind kind;
    int caller;
    std::string entries;
    std::string printer;
    int preview;
};

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, Parses) {
    const OptionCase& c = GetParam();
    TForm1 f;
    std::vector<std::string> args{"C:\\qel\\QuillmarkII.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunKind kind = ParseOptions(f, args);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(f.callerWindow, c.caller);
    if (c.kind == RunKind::print) {
        EXPECT_EQ(f.printEntries, c.entries);
    }
    EXPECT_EQ(f.printerName, c.printer);
    EXPECT_EQ(f.previewRun, c.preview);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionTable,
    ::testing::Values(
        OptionCase{"caller_and_file", {"-h", "1234", "-p", "a.pdat"}, RunKind::print, 1234, "a.pdat", "", 0},
        OptionCase{"capital_option_value_lowered", {"-P", "X.PDAT"}, RunKind::print, 0, "x.pdat", "", 0},
        OptionCase{"value_with_blanks_is_one_item", {"-p", "c:\\My Data\\a b.pdat,1"}, RunKind::print, 0,
                   "c:\\my data\\a b.pdat,1", "", 0},
        OptionCase{"value_that_looks_like_an_option", {"-p", "-h", "-h", "77"}, RunKind::print, 77, "-h", "", 0},
        // A value is the next item, and the next pass reads it as an item of its own.
        OptionCase{"h_value_is_read_again_as_an_option", {"-h", "-p", "a.pdat"}, RunKind::print, 0, "a.pdat", "", 0},
        OptionCase{"pd_value_is_read_again_as_an_option", {"-pd", "-prv", "-p", "a"}, RunKind::print, 0, "a",
                   "-prv", 1},
        OptionCase{"p_value_that_ends_the_loop", {"-h", "9", "-p", "-delprv", "-p", "a"}, RunKind::none, 9, "", "",
                   0},
        OptionCase{"p_value_that_names_the_caller", {"-p", "-h", "31"}, RunKind::print, 31, "-h", "", 0},
        // A print asked for without its value is a print of nothing (refused as "Under"),
        // unless an earlier -p named what to print.
        OptionCase{"last_p_without_value_is_an_empty_print", {"-h", "5", "-p"}, RunKind::print, 5, "", "", 0},
        OptionCase{"last_p_without_value_after_a_value", {"-p", "a.pdat", "-p"}, RunKind::print, 0, "a.pdat", "", 0},
        OptionCase{"last_pd_without_value_skipped", {"-h", "5", "-pd"}, RunKind::none, 5, "", "", 0},
        OptionCase{"h_alone", {"-h"}, RunKind::none, 0, "", "", 0},
        OptionCase{"printer_keeps_case", {"-pd", "Office PDF", "-p", "a"}, RunKind::print, 0, "a", "Office PDF", 0},
        OptionCase{"later_p_wins", {"-p", "a.pdat", "-p", "b.pdat"}, RunKind::print, 0, "b.pdat", "", 0},
        OptionCase{"debug_then_p", {"-debug", "-p", "a.pdat"}, RunKind::print, 0, "a.pdat", "", 0},
        OptionCase{"p_then_debug", {"-p", "a.pdat", "-debug"}, RunKind::debug, 0, "", "", 0},
        OptionCase{"preview_and_unknown_items", {"-zz", "-prv", "-t", "5000", "-p", "a"}, RunKind::print, 0, "a", "", 1},
        OptionCase{"help_ends_the_loop", {"-?", "-h", "1234", "-p", "a"}, RunKind::none, 0, "", "", 0},
        OptionCase{"caller_before_help", {"-h", "1234", "-?"}, RunKind::none, 1234, "", "", 0},
        OptionCase{"delprv_ends_the_loop", {"-delprv", "-p", "a"}, RunKind::none, 0, "", "", 0},
        OptionCase{"caller_decimal_rule", {"-h", "  -12x"}, RunKind::none, -12, "", "", 0}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

TEST(CommandLine, TerminalLineSplitsIntoTheItemsTheLoopReads) {
    // The line a text window writes for a print, with a print file text holding a blank.
    auto args = plat::process::split_command_line(
        "C:\\qel\\QuillmarkII.exe -h 1234 -t 60000 -l 0 -a 2  -x 0.000000  -p \"C:\\qel\\my dir\\P01.pdat\" -prv");
    TForm1 f;
    EXPECT_EQ(ParseOptions(f, args), RunKind::print);
    EXPECT_EQ(f.callerWindow, 1234);
    EXPECT_EQ(f.printEntries, "c:\\qel\\my dir\\p01.pdat");
    EXPECT_EQ(f.previewRun, 1);
}

TEST(CommandLine, HooksOfTheEndingOptionsRun) {
    TForm1 f;
    int help = 0, del = 0;
    f.writeHelpFileHook = [&](TForm1&) { ++help; };
    f.deletePreviewFilesHook = [&](TForm1&) { ++del; };
    ParseOptions(f, {"prog", "-?", "-delprv"});
    ParseOptions(f, {"prog", "-DELPRV", "-?"});
    EXPECT_EQ(help, 1);
    EXPECT_EQ(del, 1);
}

// Boxes of this process go to a log of their own.
class Boxes : public ::testing::Test {
protected:
    std::string ui() {
        auto t = qel_test::read_file(dir_.path() / "ui.log");
        return t ? *t : std::string();
    }
    std::vector<std::string> lines_;
    void watch(TForm1& f) {
        f.jobLogHook = [this](std::string_view text, int) { lines_.emplace_back(text); };
    }
    qel_test::TempDir dir_;
    qel_test::ScopedEnv log_{"QEL_UI_LOG", (dir_.path() / "ui.log").string()};
    qel_test::ScopedEnv script_{"QEL_UI_SCRIPT", std::nullopt};
};

TEST_F(Boxes, DebugStartWritesItsNoticeToTheJobLog) {
    TForm1 f;
    watch(f);
    EXPECT_EQ(ParseOptions(f, {"prog", "-debug"}), RunKind::debug);
    EXPECT_EQ(f.pdat, 1);
    // The two argument lines, the box text, then the nine lines of the notice.
    ASSERT_EQ(lines_.size(), 2u + 1u + 9u);
    EXPECT_EQ(lines_[2], sj("デバッグモードで起動します。\n"));
    EXPECT_EQ(lines_[3], "\n");
    EXPECT_EQ(lines_[5], sj("  デバッグモードで印刷する際の注意\n"));
    EXPECT_EQ(lines_[11], "\n");
    EXPECT_NE(ui().find("デバッグモードで起動します。"), std::string::npos);
}

TEST_F(Boxes, OptionsWhoseWorkIsNotBuiltSayWhatTheyDid) {
    // "-?" writes no usage file in this build: its box never says that a file was made.
    TForm1 f;
    watch(f);
    f.writeHelpFileHook = nullptr;      // a form without the help file writer
    f.deletePreviewFilesHook = nullptr; // and without the preview clean-up
    EXPECT_EQ(ParseOptions(f, {"prog", "-?"}), RunKind::none);
    EXPECT_EQ(ui().find("が作成されました"), std::string::npos) << ui();
    EXPECT_NE(ui().find(plat::ui::escape_log_text(kNoHelpFile)), std::string::npos)
        << ui();
    // "-delprv" deletes nothing and its job log line says so.
    lines_.clear();
    EXPECT_EQ(ParseOptions(f, {"prog", "-delprv"}), RunKind::none);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), sj(kNoPreviewCleanUp)), 1);
    // A start without options: no system menu in this build, and a box that says so.
    PrintMain(f, {"prog"}, 2, DebugRecord{});
    EXPECT_NE(ui().find("システムメニューはこの版にはありません"), std::string::npos) << ui();
    // With the help file writer present, the writer alone says what became of the file
    // (where it went, or why not: test_outputs.cpp); the option adds no claim of its own.
    int written = 0;
    const std::string before = ui();
    f.writeHelpFileHook = [&](TForm1&) { ++written; };
    ParseOptions(f, {"prog", "-?"});
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ui(), before);
}

TEST(CommandLine, DecimalReader) {
    struct { const char* text; int value; } cases[] = {
        {"1234", 1234}, {"  +7", 7}, {"-3abc", -3}, {"abc", 0}, {"", 0}, {"-", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (auto& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
}

}  // namespace
