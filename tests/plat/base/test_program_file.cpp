// The suite's one rule for program and library files: a name with ".exe" or ".dll" (any
// case) also names the file without that ending, never the other way round, and only a
// regular file counts.
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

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
        {"C:\\qel\\kvtw", nullptr},  // the rule drops an ending, it never adds one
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
        {"kvtw", nullptr},      {"Both.exe", "Both.exe"}, {"folder.exe", nullptr}, {"dirprog.exe", nullptr},
        {".exe", nullptr},      {"missing.dll", nullptr},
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

}  // namespace
