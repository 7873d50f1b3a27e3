// Shared libraries under Windows file names: lookup, exports, errors.
#include "plat/base/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include "plat/base/error/error.h"
#include "plat/base/path/path.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace plat::dynlib;

namespace {

fs::path fixture_dll() { return fs::path(QEL_TEST_BIN_DIR) / "fixtures" / "QelFixture.dll"; }

using AddFn = int (*)(int, int);

TEST(Dynlib, LoadsAWindowsNamedLibraryFromTheSuiteFolder) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.drive('C') / "qel");
    fs::copy_file(fixture_dll(), tree.drive('C') / "qel" / "Brevant.dll");
    for (const char* name : {"Brevant.dll", "brevant.DLL", "Brevant", "C:\\qel\\Brevant.dll", "C:\\QEL\\brevant.dll"}) {
        HMODULE m = load_library(name);
        ASSERT_NE(m, nullptr) << name << ": " << last_load_detail();
        auto add = get_proc<AddFn>(m, "qel_fixture_add");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(2, 3), 5);
        EXPECT_EQ(module_path(m).filename(), "Brevant.dll");
        plat::error::set_last_error(0);
        EXPECT_EQ(get_proc_address(m, "NoSuchExport"), nullptr);
        EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(free_library(m));
    }
}

// A bare name is found in the current folder of the drive tree, never in the folders of
// PATH (the program lookup's rule).
TEST(Dynlib, CurrentFolderNeverPath) {
    qel_test::DriveTree tree;
    qel_test::TempDir pathdir;
    fs::create_directories(tree.drive('D') / "work");
    fs::copy_file(fixture_dll(), tree.drive('D') / "work" / "Zumelk.dll");
    fs::copy_file(fixture_dll(), pathdir.path() / "Onpath.dll");
    qel_test::ScopedEnv path("PATH", pathdir.path().string());
    ASSERT_TRUE(plat::path::set_current_directory("D:\\work"));
    HMODULE a = load_library("Zumelk.dll");
    ASSERT_NE(a, nullptr) << last_load_detail();
    plat::error::set_last_error(0);
    EXPECT_EQ(load_library_w(u"onpath.dll"), nullptr);
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(free_library(a));
}

TEST(Dynlib, Failures) {
    qel_test::DriveTree tree;
    tree.write("C/qel/Bad.dll", "this is no shared object");
    struct Case {
        const char* name;
        uint32_t error;
    } cases[] = {
        {"Missing.dll", plat::error::ERROR_MOD_NOT_FOUND},
        {"C:\\qel\\Missing.dll", plat::error::ERROR_MOD_NOT_FOUND},
        {"C:\\nofolder\\x.dll", plat::error::ERROR_MOD_NOT_FOUND},
        {"Bad.dll", plat::error::ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        plat::error::set_last_error(0);
        EXPECT_EQ(load_library(c.name), nullptr) << c.name;
        EXPECT_EQ(plat::error::last_error(), c.error) << c.name;
        EXPECT_FALSE(last_load_detail().empty());
    }
    EXPECT_EQ(get_proc_address(nullptr, "x"), nullptr);
    EXPECT_EQ(plat::error::last_error(), plat::error::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(free_library(nullptr));
}

// A library is loaded from the file the gate opened, by its descriptor; a descriptor's
// number comes back for the next file opened, so the name the loader knows a library by
// must not be freed while the library stays loaded: two copies of one library are two
// libraries, each with its own code, however the loads and frees interleave.
TEST(Dynlib, EachLoadIsTheFileTheGateOpened) {
    qel_test::TempDir dir;
    const fs::path one = dir.path() / "One.dll", two = dir.path() / "Two.dll";
    fs::copy_file(fixture_dll(), one);
    fs::copy_file(fixture_dll(), two);
    HMODULE a = load_library_host(one);
    ASSERT_NE(a, nullptr) << last_load_detail();
    HMODULE again = load_library_host(one);  // the same library, loaded a second time
    ASSERT_NE(again, nullptr) << last_load_detail();
    EXPECT_EQ(get_proc_address(again, "qel_fixture_add"), get_proc_address(a, "qel_fixture_add"));
    EXPECT_TRUE(free_library(again));  // `one` stays loaded through `a`
    HMODULE b = load_library_host(two);
    ASSERT_NE(b, nullptr) << last_load_detail();
    EXPECT_EQ(module_path(b), two);
    void* in_a = get_proc_address(a, "qel_fixture_add");
    void* in_b = get_proc_address(b, "qel_fixture_add");
    ASSERT_NE(in_a, nullptr);
    ASSERT_NE(in_b, nullptr);
    EXPECT_NE(in_a, in_b) << "the second file's load gave the first library";
    EXPECT_EQ(reinterpret_cast<AddFn>(in_b)(2, 3), 5);
    EXPECT_TRUE(free_library(b));
    EXPECT_TRUE(free_library(a));
}

}  // namespace
