// Processes: command-line splitting and joining, program lookup, starting real fixture
// children, exit codes, waits, input idle, show state, WinExec and ShellExecute results.
#include "plat/base/process/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace plat::process;
using plat::text::sj;
using qel_test::DriveTree;
using qel_test::ScopedEnv;
using qel_test::TempDir;

namespace {

fs::path fixture(const char* name) { return fs::path(QEL_TEST_BIN_DIR) / "fixtures" / name; }

// Places a copy of a fixture program (the drive tree refuses links that lead out of it).
void link_fixture(const fs::path& at, const char* name) {
    fs::create_directories(at.parent_path());
    fs::copy_file(fixture(name), at, fs::copy_options::overwrite_existing);
}

std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// What fixture_args_echo reported.
struct Echo {
    std::vector<std::string> args;
    int show = -2;
    std::string cwd, cmdline, exact;
};

std::optional<Echo> read_echo(const fs::path& file) {
    auto text = qel_test::read_file(file);
    if (!text) return std::nullopt;
    Echo e;
    std::size_t i = 0;
    while (i < text->size()) {
        std::size_t j = text->find('\n', i);
        if (j == std::string::npos) j = text->size();
        std::string line = text->substr(i, j - i);
        i = j + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = unescape(line.substr(eq + 1));
        if (key == "arg") e.args.push_back(value);
        else if (key == "show") e.show = std::stoi(value);
        else if (key == "cwd") e.cwd = value;
        else if (key == "cmdline") e.cmdline = value;
        else if (key == "exact") e.exact = value;
    }
    return e;
}

// Starts a command line and waits for its end; the echo it wrote.
std::optional<Echo> run_echo(const std::string& cmdline, const fs::path& out, StartOptions opt = {}) {
    auto p = create_process(cmdline, opt);
    if (!p) return std::nullopt;
    EXPECT_EQ(p->wait(20000), WAIT_OBJECT_0);
    return read_echo(out);
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

// ---- splitting --------------------------------------------------------------------------

struct SplitCase {
    const char* line;
    std::vector<std::string> items;
};

TEST(CommandLine, SplitsWithTheWindowsRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
        {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
        {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
        // Two quotes inside a quoted part: a literal quote, and the part ends.
        {R"(prog a"b"" c d)", {"prog", "ab\"", "c", "d"}},
        {R"(prog "a""b c")", {"prog", "a\"b", "c"}},
        {R"(prog """")", {"prog", "\""}},
        {R"(prog "" "")", {"prog", "", ""}},
        {R"(prog "a\\")", {"prog", R"(a\)"}},
        {R"(prog \\\\ x\)", {"prog", R"(\\\\)", R"(x\)"}},
        {R"(prog "unterminated text)", {"prog", "unterminated text"}},
        {"prog\ta\t\t b  ", {"prog", "a", "b"}},
        // The program name: no backslash processing, ends at a blank or the closing quote.
        {R"("C:\Program Files\a.exe" x)", {R"(C:\Program Files\a.exe)", "x"}},
        {R"(C:\a\\"b c)", {R"(C:\a\\"b)", "c"}},
        {R"("abc"def ghi)", {"abc", "def", "ghi"}},
        {" a b", {"", "a", "b"}},
        {R"("" x)", {"", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(std::string_view(c.line)), c.items) << c.line;
}

TEST(CommandLine, StopsAtNul) {
    EXPECT_EQ(split_command_line(std::string_view("a b\0c d", 7)), (std::vector<std::string>{"a", "b"}));
}

TEST(CommandLine, Cp932TrailByteIsNoBackslash) {
    // 表 is 0x95 0x5C and ソ is 0x83 0x5C: their trail bytes must not escape the quote.
    std::string hyo = sj("表"), so = sj("ソ");
    ASSERT_EQ(hyo, "\x95\x5c");
    EXPECT_EQ(split_command_line("prog \"" + hyo + "\" x"), (std::vector<std::string>{"prog", hyo, "x"}));
    EXPECT_EQ(split_command_line("prog " + so + "\\\"a"), (std::vector<std::string>{"prog", so + "\"a"}));
    EXPECT_EQ(split_command_line("\"C:\\" + hyo + "\\" + so + "\" -i"),
              (std::vector<std::string>{"C:\\" + hyo + "\\" + so, "-i"}));
}

TEST(CommandLine, Utf16Variant) {
    EXPECT_EQ(split_command_line(std::u16string_view(u"prog \"a b\" c\\\"d")),
              (std::vector<std::u16string>{u"prog", u"a b", u"c\"d"}));
    EXPECT_EQ(join_command_line(std::vector<std::u16string>{u"C:\\x y\\p.exe", u"a b", u""}),
              u"\"C:\\x y\\p.exe\" \"a b\" \"\"");
}

TEST(CommandLine, JoinQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(join_command_line(std::vector<std::string>{"prog", "a", "b c", "", R"(x\)", R"(q"q)", R"(d\ "\)"}),
              R"(prog a "b c" "" x\ "q\"q" "d\ \"\\")");
    EXPECT_EQ(quote_argument(R"(C:\dir\)"), R"(C:\dir\)");
    EXPECT_EQ(quote_argument(R"(C:\my dir\)"), R"("C:\my dir\\")");
}

TEST(CommandLine, JoinSplitRoundTrip) {
    const std::vector<std::vector<std::string>> lists = {
        {"prog"},
        {""},
        {"C:\\Program Files\\x.exe", "", " ", "\t", "\"", "\\", "\\\"", "a\\\\\"b", "end\\\\"},
        {"a\"b", "\"\"", "x y\\", sj("表") + "\\", sj("ソ") + "\"", "\x81\"", "\x81\\\"", "\x81\\"},
        {"prog", "\n", "a\nb", "\x81", "\x81 x"},
    };
    for (const auto& l : lists) {
        std::string line = join_command_line(l);
        EXPECT_EQ(split_command_line(line), l) << line;
    }
    // Random lists over the characters that matter.
    std::mt19937 rng(12345);
    const std::string alphabet = "ab \t\"\\\x81\x95\x5c";
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> l;
        int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            std::string item;
            int len = static_cast<int>(rng() % 7);
            for (int k = 0; k < len; ++k) item.push_back(alphabet[rng() % alphabet.size()]);
            if (i == 0) item.erase(std::remove(item.begin(), item.end(), '"'), item.end());
            l.push_back(item);
        }
        std::string line = join_command_line(l);
        ASSERT_EQ(split_command_line(line), l) << line;
    }
}

// ---- lookup ------------------------------------------------------------------------------

TEST(ProgramLookup, OrderOwnFolderSuiteFolderCurrentFolderNeverPath) {
    DriveTree tree;
    TempDir pathdir;
    ScopedEnv path("PATH", pathdir.path().string() + ":/usr/bin:/bin");
    fs::path suite = tree.drive('C') / "qel";
    fs::path work = tree.drive('C') / "work";
    fs::create_directories(work);
    ASSERT_TRUE(plat::path::set_current_directory("C:\\work"));

    // Our own folder (this test program's) comes first, even before the suite folder.
    fs::path self = fs::read_symlink("/proc/self/exe");
    link_fixture(suite / self.filename(), "fixture_sleep");
    auto own = find_program(self.filename().string());
    ASSERT_TRUE(own);
    EXPECT_EQ(fs::canonical(*own), fs::canonical(self));

    // Suite folder before the current folder; the folders of PATH are never looked at.
    link_fixture(suite / "both", "fixture_exit");
    link_fixture(work / "both", "fixture_sleep");
    link_fixture(work / "local", "fixture_sleep");
    link_fixture(pathdir.path() / "local", "fixture_exit");
    link_fixture(pathdir.path() / "onpath", "fixture_exit");
    EXPECT_EQ(find_program("both"), suite / "both");
    EXPECT_EQ(find_program("local"), work / "local");
    for (const char* name : {"onpath", "ONPATH.EXE"}) {
        uint32_t err = 0;
        EXPECT_FALSE(find_program(name, &err)) << name;
        EXPECT_EQ(err, plat::error::ERROR_FILE_NOT_FOUND) << name;
    }
    // Names ignore case, and "name.exe" falls back to "name".
    EXPECT_EQ(find_program("LOCAL.EXE"), work / "local");
    EXPECT_EQ(find_program("Both.exe"), suite / "both");
    // A path with a folder part is a Windows path on the drive tree.
    EXPECT_EQ(find_program("C:\\QEL\\BOTH.EXE"), suite / "both");
    EXPECT_EQ(find_program("..\\qel\\both"), suite / "both");
}

TEST(ProgramLookup, FailuresCarryTheWindowsErrors) {
    DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel" / "folder");
    struct Case {
        const char* item;
        uint32_t error;
    } cases[] = {
        {"no_such_program_here", plat::error::ERROR_FILE_NOT_FOUND},
        {"C:\\qel\\missing.exe", plat::error::ERROR_FILE_NOT_FOUND},
        {"C:\\nofolder\\x.exe", plat::error::ERROR_PATH_NOT_FOUND},
        {"C:\\qel\\folder", plat::error::ERROR_ACCESS_DENIED},
        {"\\\\server\\share\\x.exe", plat::error::ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        uint32_t err = 0;
        EXPECT_FALSE(find_program(c.item, &err)) << c.item;
        EXPECT_EQ(err, c.error) << c.item;
    }
}

// Program names that would reach a program of the machine underneath the drive tree: the
// tools of PATH by their bare names, Linux paths (root-relative paths of the current
// drive), ".." past the drive root, and links in the suite folder that lead out of the
// tree. None of them is found, and none starts: the shell that would create the witness
// file never runs.
TEST(ProgramLookup, NamesThatWouldLeaveTheDriveTreeResolveNowhere) {
    DriveTree tree;
    TempDir tmp;
    ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    fs::path suite = tree.drive('C') / "qel";
    fs::create_directories(suite);
    fs::create_directories(tree.drive('C') / "work");
    ASSERT_TRUE(plat::path::set_current_directory("C:\\work"));
    ASSERT_TRUE(fs::exists("/bin/sh"));
    fs::create_symlink("/bin/sh", suite / "linksh");
    fs::create_symlink("/bin/sh", suite / "linksh2.exe");
    fs::create_directory_symlink("/bin", tree.drive('C') / "hostbin");
    const fs::path witness = tmp.path() / "witness";
    struct Case {
        const char* item;
        uint32_t error;
    } cases[] = {
        {"sh", plat::error::ERROR_FILE_NOT_FOUND},
        {"SH.EXE", plat::error::ERROR_FILE_NOT_FOUND},
        {"touch", plat::error::ERROR_FILE_NOT_FOUND},
        {"env", plat::error::ERROR_FILE_NOT_FOUND},
        {"/bin/sh", plat::error::ERROR_PATH_NOT_FOUND},
        {"/usr/bin/touch", plat::error::ERROR_PATH_NOT_FOUND},
        {"..\\..\\..\\..\\..\\bin\\sh", plat::error::ERROR_PATH_NOT_FOUND},
        {"C:\\..\\..\\..\\bin\\sh", plat::error::ERROR_PATH_NOT_FOUND},
        {"../../../../../usr/bin/touch", plat::error::ERROR_PATH_NOT_FOUND},
        {"linksh", plat::error::ERROR_FILE_NOT_FOUND},
        {"linksh2", plat::error::ERROR_FILE_NOT_FOUND},
        {"C:\\qel\\linksh", plat::error::ERROR_PATH_NOT_FOUND},
        {"C:\\hostbin\\sh", plat::error::ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        uint32_t err = 0;
        EXPECT_FALSE(find_program(c.item, &err)) << c.item;
        EXPECT_EQ(err, c.error) << c.item;
        const std::string line = std::string(c.item) + " -c \"echo x > '" + witness.string() + "'\"";
        plat::error::set_last_error(0);
        EXPECT_FALSE(create_process(line)) << line;
        EXPECT_EQ(plat::error::last_error(), c.error) << line;
        EXPECT_EQ(win_exec(line, SW_HIDE), c.error) << line;
        EXPECT_LE(shell_execute("", c.item, "-c \"echo x > '" + witness.string() + "'\"", "", SW_HIDE, 200), 32)
            << c.item;
    }
    EXPECT_FALSE(fs::exists(witness));
}

// ---- starting ---------------------------------------------------------------------------

TEST(CreateProcess, PassesArgumentsCommandLineShowStateAndFolder) {
    DriveTree tree;
    TempDir tmp;
    fs::path out = tmp.path() / "echo.txt";
    ScopedEnv env("QEL_FIXTURE_OUT", out.string());
    link_fixture(tree.drive('C') / "qel" / "echo", "fixture_args_echo");
    fs::create_directories(tree.drive('D') / "data");

    const std::string line = sj(R"(echo "a b" c\"d "" x\\y "表 \")");
    StartOptions opt;
    opt.show = SW_SHOWMINNOACTIVE;
    opt.current_directory = "D:\\data";
    auto e = run_echo(line, out, opt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->args, (std::vector<std::string>{"a b", "c\"d", "", R"(x\\y)", "表 \""}));
    EXPECT_EQ(e->show, SW_SHOWMINNOACTIVE);
    EXPECT_EQ(fs::canonical(e->cwd), fs::canonical(tree.drive('D') / "data"));
    // The child reads back exactly the starter's text.
    EXPECT_EQ(e->cmdline, plat::text::cp932_to_utf8(line));
}

TEST(CreateProcess, EveryShowStateReachesTheChild) {
    DriveTree tree;
    TempDir tmp;
    link_fixture(tree.drive('C') / "qel" / "echo", "fixture_args_echo");
    for (int show : {SW_HIDE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOW, SW_SHOWNA, SW_SHOWDEFAULT}) {
        fs::path out = tmp.path() / ("show" + std::to_string(show));
        ScopedEnv env("QEL_FIXTURE_OUT", out.string());
        StartOptions opt;
        opt.show = show;
        auto e = run_echo("echo", out, opt);
        ASSERT_TRUE(e) << show;
        EXPECT_EQ(e->show, show);
    }
}

TEST(CreateProcess, ErrorsAsGetLastError) {
    DriveTree tree;
    fs::path qel = tree.drive('C') / "qel";
    tree.write("C/qel/readme.txt", "just text\n");
    fs::permissions(qel / "readme.txt", fs::perms::owner_exec, fs::perm_options::add);
    fs::copy_file(fixture("fixture_exit"), qel / "noexec");
    fs::permissions(qel / "noexec", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    fs::create_directories(qel / "sub");
    struct Case {
        const char* line;
        uint32_t error;
        uint32_t winexec;
    } cases[] = {
        {"no_such_program_here -x", plat::error::ERROR_FILE_NOT_FOUND, 2},
        {"C:\\qel\\missing.exe", plat::error::ERROR_FILE_NOT_FOUND, 2},
        {"C:\\nofolder\\x.exe a", plat::error::ERROR_PATH_NOT_FOUND, 3},
        {"C:\\qel\\readme.txt", plat::error::ERROR_BAD_EXE_FORMAT, 11},
        {"C:\\qel\\noexec", plat::error::ERROR_ACCESS_DENIED, 5},
        {"C:\\qel\\sub", plat::error::ERROR_ACCESS_DENIED, 5},
        {"", plat::error::ERROR_FILE_NOT_FOUND, 2},
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(0);
        EXPECT_FALSE(create_process(c.line)) << c.line;
        EXPECT_EQ(plat::error::last_error(), c.error) << c.line;
        EXPECT_EQ(win_exec(c.line, SW_SHOW), c.winexec) << c.line;
    }
    // A working folder that does not exist.
    link_fixture(qel / "exitprog", "fixture_exit");
    StartOptions opt;
    opt.current_directory = "C:\\nowhere";
    EXPECT_FALSE(create_process("exitprog 0", opt));
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_DIRECTORY);
}

// A line with an item that is no exact CP932 text starts nothing, with the invalid-name
// error: the display conversion would hand the child another name (a<85 40> as a・, ED 40
// as its twin FA 5C, a lead byte without its trail byte as ・). An exact line reaches the
// child byte for byte, and the child reads it back exactly.
TEST(CreateProcess, ALineThatIsNoExactCp932TextStartsNothing) {
    DriveTree tree;
    TempDir tmp;
    fs::path out = tmp.path() / "echo.txt";
    ScopedEnv env("QEL_FIXTURE_OUT", out.string());
    link_fixture(tree.drive('C') / "qel" / "echo", "fixture_args_echo");
    const char* refused[] = {
        "echo -p C:\\qel\\a\x85\x40.pdat",  // an unassigned pair
        "echo a\x83",                         // a lead byte at the end
        "echo \"a\x83\" b",                    // a lead byte before a quote
        "echo \xED\x40.pdat",                 // NEC-selected: comes back as FA 5C
        "echo \xFA\x4A",                      // IBM Roman numeral: comes back as 87 54
        "echo\x85\x40 x",                     // in the program's own name
    };
    for (const char* line : refused) {
        plat::error::set_last_error(0);
        EXPECT_FALSE(create_process(line)) << line;
        EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_NAME) << line;
        EXPECT_FALSE(start_program(tree.drive('C') / "qel" / "echo", split_command_line(line))) << line;
        EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_NAME) << line;
    }
    // The UTF-16 line: a character CP932 lacks, or holds only under another one's code.
    for (const std::u16string& line : {std::u16string(u"echo a\u301Cb"), std::u16string(u"echo caf\u00E9")}) {
        EXPECT_FALSE(create_process_w(line));
        EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_NAME);
    }
    EXPECT_FALSE(fs::exists(out)) << "a refused line started the program";

    const std::string line = "echo " + sj("表") + " \xFA\x5C \x87\x54";
    auto e = run_echo(line, out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->args, (std::vector<std::string>{"表", "纊", "Ⅰ"}));
    EXPECT_EQ(e->exact, plat::text::cp932_to_utf8(line));
    // The same line as UTF-16 has its exact CP932 form: it starts.
    fs::remove(out);
    auto w = create_process_w(plat::text::cp932_to_utf16(line));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->wait(20000), WAIT_OBJECT_0);
    e = read_echo(out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->args, (std::vector<std::string>{"表", "纊", "Ⅰ"}));
}

// A child started otherwise (from a terminal) with an argument CP932 cannot spell exactly
// has no exact command line: its display form would name the file of U+FF5E.
TEST(ChildSide, AnArgumentWithoutAnExactCp932FormHasNoExactCommandLine) {
    DriveTree tree;
    TempDir tmp;
    link_fixture(tree.drive('C') / "qel" / "echo", "fixture_args_echo");
    struct Case {
        std::string arg;
        bool exact;
    } cases[] = {{"a\xE3\x80\x9C.pdat", false}, {"caf\xC3\xA9", false}, {"a\xFF", false},
                 {"a\xEF\xBD\x9E.pdat", true}, {"\xE8\xA1\xA8", true}};
    for (const Case& c : cases) {
        fs::path out = tmp.path() / "child.txt";
        fs::remove(out);
        ScopedEnv env("QEL_FIXTURE_OUT", out.string());
        auto p = start_host(tree.drive('C') / "qel" / "echo", {c.arg});
        ASSERT_TRUE(p);
        ASSERT_EQ(p->wait(20000), WAIT_OBJECT_0);
        auto e = read_echo(out);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->exact != "<none>", c.exact) << c.arg << ": " << e->exact;
        if (c.exact) {
            EXPECT_EQ(split_command_line(plat::text::utf8_to_cp932(e->exact)).back(), plat::text::utf8_to_cp932(c.arg));
        }
    }
}

TEST(Process, ExitCodesAndSignals) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "exitprog", "fixture_exit");
    struct Case {
        const char* line;
        uint32_t code;
    } cases[] = {
        {"exitprog 0", 0},
        {"exitprog 7", 7},
        {"exitprog 255", 255},
        {"exitprog signal 15", EXIT_CODE_SIGNAL_BASE + 15},
    };
    for (const auto& c : cases) {
        auto p = create_process(c.line);
        ASSERT_TRUE(p) << c.line;
        EXPECT_EQ(p->wait(), WAIT_OBJECT_0);
        EXPECT_EQ(p->exit_code(), c.code) << c.line;
        EXPECT_EQ(p->wait(0), WAIT_OBJECT_0);  // an ended process stays signalled
    }
    Process empty;
    EXPECT_EQ(empty.wait(0), WAIT_FAILED);
    EXPECT_EQ(empty.wait_input_idle(0), WAIT_FAILED);
    EXPECT_FALSE(empty.exit_code());
}

TEST(Process, WaitTimesOutThenTerminateSetsTheCode) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "sleeper", "fixture_sleep");
    auto p = create_process("sleeper 20000");
    ASSERT_TRUE(p);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p->wait(150), WAIT_TIMEOUT);
    long long took = ms_since(t0);
    EXPECT_GE(took, 140);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(p->exit_code(), STILL_ACTIVE);
    EXPECT_TRUE(p->terminate(42));
    EXPECT_EQ(p->wait(10000), WAIT_OBJECT_0);
    EXPECT_EQ(p->exit_code(), 42u);
    EXPECT_FALSE(p->terminate(1));  // already ended
}

TEST(Process, ShortSleeperEndsWithinTheWait) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "sleeper", "fixture_sleep");
    auto p = create_process("sleeper 100");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait(10000), WAIT_OBJECT_0);
    EXPECT_EQ(p->exit_code(), 0u);
}

// ---- input idle ---------------------------------------------------------------------------

TEST(InputIdle, ConsoleChildIsIdleAtOnce) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "sleeper", "fixture_sleep");
    auto p = create_process("sleeper 3000");
    ASSERT_TRUE(p);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p->wait_input_idle(10000), 0u);
    EXPECT_LT(ms_since(t0), 1000);
    p->terminate(0);
    p->wait();
}

TEST(InputIdle, WindowChildIsIdleAfterItsSignal) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "idleprog", "fixture_idle");
    auto p = create_process("idleprog 400 signal 3000");
    ASSERT_TRUE(p);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p->wait_input_idle(INFINITE), 0u);
    EXPECT_GE(ms_since(t0), 350);
    EXPECT_EQ(p->exit_code(), STILL_ACTIVE);  // idle, not ended
    EXPECT_EQ(p->wait_input_idle(0), 0u);     // stays idle
    p->terminate(0);
    p->wait();
}

TEST(InputIdle, TimesOutWhileTheChildIsBusy) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "idleprog", "fixture_idle");
    auto p = create_process("idleprog 0 never 20000");
    ASSERT_TRUE(p);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p->wait_input_idle(300), WAIT_TIMEOUT);
    EXPECT_GE(ms_since(t0), 290);
    p->terminate(0);
    p->wait();
}

TEST(InputIdle, ChildEndingWithoutSignalEndsTheWait) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "idleprog", "fixture_idle");
    auto p = create_process("idleprog 200 exit");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait_input_idle(20000), 0u);
    EXPECT_EQ(p->wait(10000), WAIT_OBJECT_0);
}

TEST(InputIdle, DispatcherRunsDuringTheWait) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "idleprog", "fixture_idle");
    int calls = 0;
    set_wait_dispatcher([&](uint32_t max_ms) {
        ++calls;
        EXPECT_LE(max_ms, 50u);
        std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
    });
    auto p = create_process("idleprog 300 signal 2000");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->wait_input_idle(10000), 0u);
    set_wait_dispatcher(nullptr);
    EXPECT_GE(calls, 3);
    p->terminate(0);
    p->wait();
}

// A handler run by the dispatcher may take the handle away (move it elsewhere) or finish a
// wait of its own on it: the outer wait ends at once instead of polling nothing until its
// time-out.
TEST(InputIdle, HandleEmptiedOrFinishedDuringTheWaitEndsIt) {
    DriveTree tree;
    link_fixture(tree.drive('C') / "qel" / "idleprog", "fixture_idle");
    for (bool move_away : {true, false}) {
        auto p = create_process("idleprog 100 signal 20000");
        ASSERT_TRUE(p);
        std::optional<Process> taken;
        set_wait_dispatcher([&](uint32_t max_ms) {
            if (move_away && !taken) {
                taken.emplace(std::move(*p));
            } else if (!move_away) {
                set_wait_dispatcher(nullptr);   // the nested wait below must not recurse
                EXPECT_EQ(p->wait_input_idle(10000), 0u);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
        });
        auto t0 = std::chrono::steady_clock::now();
        uint32_t r = p->wait_input_idle(15000);
        set_wait_dispatcher(nullptr);
        EXPECT_LT(ms_since(t0), 5000) << "move_away=" << move_away;
        if (move_away) {
            EXPECT_EQ(r, WAIT_FAILED);
            EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_HANDLE);
            ASSERT_TRUE(taken && taken->valid());
            EXPECT_EQ(taken->exit_code(), STILL_ACTIVE) << "the child is the new handle's now";
            taken->terminate(0);
            taken->wait();
        } else {
            EXPECT_EQ(r, 0u);
            p->terminate(0);
            p->wait();
        }
    }
}

// ---- WinExec and ShellExecute --------------------------------------------------------------

TEST(WinExec, SuccessStartsTheProgram) {
    DriveTree tree;
    TempDir tmp;
    fs::path out = tmp.path() / "echo.txt";
    ScopedEnv env("QEL_FIXTURE_OUT", out.string());
    link_fixture(tree.drive('C') / "qel" / "ulex" / "Kestrum", "fixture_args_echo");
    uint32_t r = win_exec("C:\\qel\\ulex\\Kestrum.exe XML=C:\\a.xtx RET=C:\\r.txt HWND=123", SW_SHOW);
    EXPECT_GE(r, 32u);
    std::optional<Echo> e;
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return (e = read_echo(out)).has_value(); }));
    EXPECT_EQ(e->args, (std::vector<std::string>{"XML=C:\\a.xtx", "RET=C:\\r.txt", "HWND=123"}));
    EXPECT_EQ(e->show, SW_SHOW);
}

class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A stand-in opener on PATH that records what it was given.
        link_fixture(bin_.path() / "xdg-open", "fixture_args_echo");
        link_fixture(tree_.drive('C') / "qel" / "echo", "fixture_args_echo");
        fs::create_directories(tree_.drive('C') / "docs");
        tree_.write("C/docs/report.pdf", "%PDF-1.4\n");
    }
    DriveTree tree_;
    TempDir bin_, tmp_;
    fs::path out_ = tmp_.path() / "echo.txt";
    ScopedEnv out_env_{"QEL_FIXTURE_OUT", out_.string()};
    ScopedEnv path_{"PATH", bin_.path().string()};
};

TEST_F(ShellExecuteTest, DocumentGoesToTheOpenerAsOneArgument) {
    EXPECT_GT(shell_execute("Open", "C:\\DOCS\\report.pdf", "", "", SW_SHOW, 30000), 32);
    auto e = read_echo(out_);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->args, (std::vector<std::string>{(tree_.drive('C') / "docs" / "report.pdf").string()}));
    // Relative to the given folder, without a verb.
    fs::remove(out_);
    EXPECT_GT(shell_execute("", "report.pdf", "", "C:\\docs", SW_SHOWNORMAL, 30000), 32);
    ASSERT_TRUE(read_echo(out_));
}

// A web address is no file: it goes to the opener as it is (the browser's part), in
// either letter case of its scheme; a text that only starts like one is a file name.
TEST_F(ShellExecuteTest, WebAddressGoesToTheOpenerAsItIs) {
    for (const char* url : {"https://www.example.com/a?b=1&c=2", "HTTP://www.example.com/"}) {
        fs::remove(out_);
        EXPECT_GT(shell_execute("Open", url, "", "", SW_SHOW, 30000), 32) << url;
        auto e = read_echo(out_);
        ASSERT_TRUE(e) << url;
        EXPECT_EQ(e->args, (std::vector<std::string>{url}));
    }
    fs::remove(out_);
    EXPECT_LE(shell_execute("Open", "https://", "", "", SW_SHOW), 32);
    EXPECT_EQ(shell_execute("print", "https://www.example.com/", "", "", SW_SHOW), SE_ERR_NOASSOC);
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ShellExecuteTest, ProgramStartsDirectlyWithItsParameters) {
    EXPECT_GT(shell_execute("", "C:\\qel\\echo.exe", "-delprv \"a b\"", "", SW_SHOWNORMAL), 32);
    std::optional<Echo> e;
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return (e = read_echo(out_)).has_value(); }));
    EXPECT_EQ(e->args, (std::vector<std::string>{"-delprv", "a b"}));
    EXPECT_EQ(e->show, SW_SHOWNORMAL);
}

TEST_F(ShellExecuteTest, FailuresStartNothing) {
    tree_.write("C/docs/fake.exe", "MZ not for this machine");
    struct Case {
        const char* verb;
        const char* file;
        int result;
    } cases[] = {
        {"Open", "C:\\docs\\missing.pdf", SE_ERR_FNF},
        {"", "C:\\nofolder\\x.pdf", SE_ERR_PNF},
        {"", "", SE_ERR_FNF},
        {"print", "C:\\docs\\report.pdf", SE_ERR_NOASSOC},
        {"", "C:\\docs\\fake.exe", SE_ERR_BAD_FORMAT},
        {"", "no_such_program", SE_ERR_FNF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_execute(c.verb, c.file, "", "", SW_SHOW), c.result) << c.file;
        EXPECT_FALSE(fs::exists(out_)) << c.file;
    }
}

// A program's parameters and a web address are handed on only as their exact text.
TEST_F(ShellExecuteTest, ANameThatIsNoExactCp932TextStartsNothing) {
    plat::error::set_last_error(0);
    EXPECT_EQ(shell_execute("", "C:\\qel\\echo.exe", "-p a\x85\x40.pdat", "", SW_SHOW), SE_ERR_FNF);
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_NAME);
    EXPECT_EQ(shell_execute("Open", "https://example.com/\xED\x40", "", "", SW_SHOW), SE_ERR_FNF);
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_NAME);
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ShellExecuteTest, OpenerResults) {
    // A long watch, so a slow machine still sees the opener's exit status.
    for (auto [code, result] : {std::pair{"2", SE_ERR_FNF}, std::pair{"1", SE_ERR_ASSOCINCOMPLETE},
                                std::pair{"3", SE_ERR_NOASSOC}, std::pair{"0", 42}}) {
        ScopedEnv exit_code("QEL_FIXTURE_EXIT", code);
        EXPECT_EQ(shell_execute("", "C:\\docs\\report.pdf", "", "", SW_SHOW, 30000), result) << code;
    }
    ScopedEnv nopath("PATH", tmp_.path().string());
    EXPECT_EQ(shell_execute("", "C:\\docs\\report.pdf", "", "", SW_SHOW), SE_ERR_NOASSOC);
}

// ---- the child's side --------------------------------------------------------------------

TEST(ChildSide, WithoutAStarterTheDefaultsApply) {
    // This test program was started by the test runner, not through this layer.
    EXPECT_EQ(start_show_state(SW_SHOWDEFAULT), SW_SHOWDEFAULT);
    auto items = split_command_line(command_line());
    ASSERT_FALSE(items.empty());
    EXPECT_NE(items[0].find(fs::read_symlink("/proc/self/exe").filename().string()), std::string::npos);
    signal_input_idle();  // nobody waits: nothing happens
}

}  // namespace

// ---- ending signals ---------------------------------------------------------------------------

namespace {

// In a forked child (the disposition changes stay there): `ignored` is ignored first, as a
// starter may leave it; then the signals are caught and each of `raised` raised. The child's
// exit code packs what it saw: end_signal() in bits 0-4, bit 5 when the pipe's first byte is
// that signal, bit 6 when the pipe held a byte, bit 7 when the child lived to its end.
int caught_in_child(int ignored, std::vector<int> raised) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (ignored) ::signal(ignored, SIG_IGN);
        if (!plat::process::catch_end_signals()) ::_exit(255);
        for (int sig : raised) ::raise(sig);
        unsigned char b = 0;
        const int fd = plat::process::end_signal_fd();
        [[maybe_unused]] ssize_t n = fd >= 0 ? ::read(fd, &b, 1) : -1;
        const int first = plat::process::end_signal();
        ::_exit((first & 0x1F) | (b != 0 && b == first ? 0x20 : 0) | (b != 0 ? 0x40 : 0) | 0x80);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST(EndSignals, CaughtNotedAndWrittenOnceIgnoredOnesStayIgnored) {
    struct Case {
        int ignored;
        std::vector<int> raised;
        int first;  // end_signal() afterwards
        int byte;   // first byte of the pipe
    };
    const Case cases[] = {
        {0, {SIGTERM}, SIGTERM, SIGTERM},
        {0, {SIGHUP}, SIGHUP, SIGHUP},
        {0, {SIGINT}, SIGINT, SIGINT},
        {0, {SIGQUIT}, SIGQUIT, SIGQUIT},
        {0, {SIGINT, SIGTERM}, SIGINT, SIGINT},        // the first one counts
        {SIGINT, {SIGINT, SIGQUIT}, SIGQUIT, SIGQUIT},  // a background job's ignored SIGINT
        {SIGHUP, {SIGHUP}, 0, 0},                       // nohup
        {SIGTERM, {SIGTERM}, SIGTERM, SIGTERM},         // SIGTERM always ends the program
    };
    for (const Case& c : cases) {
        const int got = caught_in_child(c.ignored, c.raised);
        ASSERT_GE(got, 0) << "the child died by signal " << -got << " (ignored " << c.ignored << ")";
        EXPECT_EQ(got & 0x80, 0x80) << "the child did not get to its end";
        EXPECT_EQ(got & 0x1F, c.first) << "ignored " << c.ignored << ", first raised " << c.raised[0];
        EXPECT_EQ((got & 0x40) != 0, c.byte != 0) << "ignored " << c.ignored << ": the pipe";
        EXPECT_EQ((got & 0x20) != 0, c.byte != 0 && c.byte == c.first) << "ignored " << c.ignored;
    }
}

// A program told to end starts nothing new: before the signal a start works, after it every
// start fails as cancelled (in a forked child; the exit code packs the two results).
TEST(EndSignals, NoStartOnceCaught) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!plat::process::catch_end_signals()) ::_exit(255);
        auto before = plat::process::start_host("/bin/true", {});
        const bool started = before.has_value() && before->wait(10000) == plat::process::WAIT_OBJECT_0;
        ::raise(SIGTERM);
        auto after = plat::process::start_host("/bin/true", {});
        const bool refused = !after && plat::error::last_error() == plat::error::ERROR_CANCELLED;
        ::_exit((started ? 1 : 0) | (refused ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status) & 1, 1) << "a start before the signal failed";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 2) << "a start after the signal was not refused as cancelled";
}
