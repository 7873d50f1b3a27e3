// The suite's one rule for program and library files: a name with ".exe" or ".dll" (any
// case) also names the file without that ending, a name without one also names the file
// with ".exe", and only a regular file counts (a folder, a FIFO or a device never does,
// and is never opened).
#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

class ProgramFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("C/qel/kvgp2", "ELF");             // a program as built here: no ending
        tree_.write("C/qel/kvtw.exe", "ELF");          // a program as installed: with its ending
        tree_.write("C/qel/Both.exe", "named");        // both files: the one named wins
        tree_.write("C/qel/Both", "bare");
        tree_.write("C/qel/ulex/bin/Brevant", "lib");  // a library without its ending
        tree_.write("C/qel/notes.txt", "x");
        fs::create_directories(qel() / "folder.exe");  // a folder is no program
        fs::create_directories(qel() / "dirprog");
        fs::create_directories(qel() / "DirBoth.exe");  // a folder with the ending, the program without
        tree_.write("C/qel/DirBoth", "ELF");
        EXPECT_EQ(::mkfifo((qel() / "pipe.exe").c_str(), 0755), 0);  // a FIFO is no program
        EXPECT_EQ(::mkfifo((qel() / "PipeBoth.exe").c_str(), 0755), 0);
        tree_.write("C/qel/PipeBoth", "ELF");
        tree_.write("C/qel/" + plat::text::cp932_to_utf8(plat::text::sj("表")), "ELF");  // trail byte 0x5C
    }
    fs::path qel() const { return tree_.drive('C') / "qel"; }

    qel_test::DriveTree tree_;
};

TEST_F(ProgramFileTest, WindowsPathsInEverySpelling) {
    struct Case {
        std::string path;
        const char* want;  // below C/qel; nullptr: no program file
    } cases[] = {
        {"C:\\qel\\kvgp2.exe", "kvgp2"},
        {"C:\\qel\\KVGP2.EXE", "kvgp2"},
        {"C:\\qel\\kvgp2.Exe", "kvgp2"},
        {"c:\\QEL\\kvgp2.eXe", "kvgp2"},
        {"C:\\qel\\kvgp2", "kvgp2"},
        {"\\qel\\kvgp2.exe", "kvgp2"},  // root-relative, current drive C:
        {"C:\\qel\\kvtw.exe", "kvtw.exe"},
        {"C:\\qel\\KVTW.EXE", "kvtw.exe"},
        {"C:\\qel\\kvtw", "kvtw.exe"},  // the ending is optional both ways
        {"C:\\qel\\KVTW", "kvtw.exe"},
        {"C:\\qel\\Both.exe", "Both.exe"},
        {"C:\\qel\\Both", "Both"},
        {"C:\\qel\\ulex\\bin\\Brevant.DLL", "ulex/bin/Brevant"},
        {"C:\\qel\\ulex\\bin\\Brevant.dll", "ulex/bin/Brevant"},
        {"C:\\qel\\notes.txt", "notes.txt"},
        {"C:\\qel\\notes.exe", nullptr},
        {"C:\\qel\\kvgp2.com", nullptr},
        {"C:\\qel\\kvgp2.exe.exe", nullptr},
        {"C:\\qel\\folder.exe", nullptr},
        {"C:\\qel\\dirprog.exe", nullptr},
        {"C:\\qel\\.exe", nullptr},  // without the ending only the folder is left
        {"C:\\qel\\missing.exe", nullptr},
        {"C:\\qel\\pipe.exe", nullptr},
        {"C:\\qel\\pipe", nullptr},
        {"C:\\qel\\PIPE.EXE", nullptr},
        {"C:\\qel\\PipeBoth.exe", "PipeBoth"},
        {"C:\\qel\\DirBoth.exe", "DirBoth"},
        {plat::text::sj("C:\\qel\\表.exe"), "\xe8\xa1\xa8"},
        {"\\\\server\\share\\kvgp2.exe", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::text::cp932_to_utf8(c.path));
        const std::optional<fs::path> got = plat::process::program_file(c.path);
        if (!c.want) {
            EXPECT_FALSE(got) << *got;
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(fs::canonical(*got), fs::canonical(qel() / c.want));
    }
}

TEST_F(ProgramFileTest, HostPathsOfTheOwnFolder) {
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"kvgp2.exe", "kvgp2"}, {"kvgp2.EXE", "kvgp2"}, {"kvgp2", "kvgp2"},       {"kvtw.exe", "kvtw.exe"},
        {"kvtw", "kvtw.exe"},   {"KVTW", "kvtw.exe"},     {"Both.exe", "Both.exe"}, {"folder.exe", nullptr},
        {"dirprog.exe", nullptr}, {".exe", nullptr},      {"missing.dll", nullptr}, {"pipe.exe", nullptr},
        {"pipe", nullptr},      {"PipeBoth.exe", "PipeBoth"}, {"DirBoth.exe", "DirBoth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> got = plat::process::program_host_file(qel() / c.name);
        if (!c.want) {
            EXPECT_FALSE(got) << *got;
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, qel() / c.want);
    }
}

// The lookup and the starts use the same rule: a FIFO or a folder named as the program is
// no program (the start fails at once as for a missing one, never waiting on the FIFO),
// and the ending is optional both ways.
TEST_F(ProgramFileTest, LookupAndStartsFollowTheSameRule) {
    ASSERT_TRUE(plat::path::set_current_directory("C:\\"));
    struct Case {
        const char* item;
        const char* want;  // below C/qel; nullptr: none
        uint32_t error;
    } cases[] = {
        {"C:\\qel\\kvtw", "kvtw.exe", 0},
        {"C:\\qel\\KVGP2.EXE", "kvgp2", 0},
        {"C:\\qel\\pipe.exe", nullptr, plat::error::ERROR_FILE_NOT_FOUND},
        {"C:\\qel\\pipe", nullptr, plat::error::ERROR_FILE_NOT_FOUND},
        {"C:\\qel\\PipeBoth.exe", "PipeBoth", 0},
        {"C:\\qel\\folder.exe", nullptr, plat::error::ERROR_ACCESS_DENIED},
        {"C:\\qel\\DirBoth.exe", "DirBoth", 0},
        {"pipe.exe", nullptr, plat::error::ERROR_FILE_NOT_FOUND},  // bare: the suite folder
        {"kvtw", "kvtw.exe", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        uint32_t err = 0;
        const auto got = plat::process::find_program(c.item, &err);
        EXPECT_EQ(got.has_value(), c.want != nullptr);
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(fs::canonical(*got), fs::canonical(qel() / c.want));
            continue;
        }
        EXPECT_EQ(err, c.error);
        // The starts fail at once with the same error: nothing waits on the FIFO.
        const auto t0 = std::chrono::steady_clock::now();
        plat::error::set_last_error(0);
        EXPECT_FALSE(plat::process::create_process(std::string(c.item) + " x"));
        EXPECT_EQ(plat::error::last_error(), c.error);
        EXPECT_EQ(plat::process::win_exec(c.item, plat::process::SW_HIDE), c.error);
        // ShellExecute opens a folder as a document; a FIFO is neither and is missing.
        if (c.error == plat::error::ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(plat::process::shell_execute("", c.item, "", "", plat::process::SW_HIDE, 200),
                      plat::process::SE_ERR_FNF);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    // A FIFO is no program even when found by its host path.
    EXPECT_FALSE(plat::process::start_host(qel() / "pipe.exe", {}));
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_FILE_NOT_FOUND);
}

}  // namespace
