#include "plat/base/path/path.h"
#include "plat/base/path/place.h"

#include "plat/base/error/error.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cwctype>
#include <fstream>
#include <functional>
#include <locale.h>
#include <wctype.h>

namespace fs = std::filesystem;
using plat::text::sj;

namespace {

// Host path relative to the drive tree, "" when outside or refused.
std::string rel_host(const qel_test::DriveTree& tree, std::string_view win) {
    auto h = plat::path::to_host(win);
    if (!h) return "<none>";
    return h->lexically_relative(tree.root()).generic_string();
}

struct MapCase {
    const char* win;       // Windows path, UTF-8 source (converted to CP932)
    const char* cwd;       // current folder as host path below the tree ("" = outside)
    const char* expected;  // host path relative to the tree (UTF-8), "<none>" when refused
};

TEST(PathMap, Table) {
    qel_test::DriveTree tree;
    tree.write("C/work/sub/a.txt", "x");
    tree.write("D/data/b.txt", "y");
    const MapCase cases[] = {
        {"C:\\qel\\kvterm.txt", "", "C/qel/kvterm.txt"},
        {"c:/qel/kvterm.txt", "", "C/qel/kvterm.txt"},
        {"D:\\data\\b.txt", "", "D/data/b.txt"},
        {"C:\\", "", "C"},
        {"C:", "", "C"},
        {"a.txt", "C/work/sub", "C/work/sub/a.txt"},
        {"..\\x", "C/work/sub", "C/work/x"},
        {".\\a.txt", "C/work/sub", "C/work/sub/a.txt"},
        {"\\x", "C/work/sub", "C/x"},
        {"\\x", "D/data", "D/x"},
        {"C:a.txt", "C/work/sub", "C/work/sub/a.txt"},  // drive-relative on current drive
        {"D:b.txt", "C/work/sub", "D/b.txt"},            // other drive: its root
        {"x.txt", "", "C/x.txt"},                         // cwd outside the tree: C:\ .
        {"C:\\..\\..\\etc\\passwd", "", "C/etc/passwd"},
        {"C:\\a\\..\\..\\..\\b", "", "C/b"},
        {"..\\..\\..\\..", "C/work/sub", "C"},
        {"C:\\a\\\\b\\.\\c", "", "C/a/b/c"},
        {"C:\\dir.\\name. . ", "", "C/dir/name"},  // trailing dots and spaces dropped
        {"C:\\a\\...\\b", "", "C/a/b"},
        {"\\\\server\\share\\x", "", "<none>"},
        {"//server/share/x", "", "<none>"},
        {"\\\\?\\C:\\x", "", "<none>"},
        {"\\\\.\\COM1", "", "<none>"},
        {"C:\\a*b", "", "<none>"},
        {"C:\\a?b", "", "<none>"},
        {"C:\\a|b", "", "<none>"},
        {"C:\\a:stream", "", "<none>"},
        {"1:\\x", "", "<none>"},
        {"", "", "<none>"},
        {"C:\\表\\x", "", "C/表/x"},       // 0x95 0x5C: the trail byte is no separator
        {"C:\\ソフト\\y.txt", "", "C/ソフト/y.txt"},
        {"C:\\能力|", "", "<none>"},       // a real '|' after a trail-byte 0x5C pair
        {"C:\\ｶﾅ\\z", "", "C/ｶﾅ/z"},        // half-width kana
    };
    for (const auto& c : cases) {
        if (*c.cwd) {
            fs::create_directories(tree.root() / c.cwd);
            fs::current_path(tree.root() / c.cwd);
        } else {
            fs::current_path("/");
        }
        EXPECT_EQ(rel_host(tree, sj(c.win)), c.expected) << c.win << " in " << c.cwd;
    }
}

TEST(PathMap, TrailByte5CIsNoSeparator) {
    std::string p = sj("C:\\表\\x");  // 43 3A 5C 95 5C 5C 78
    ASSERT_EQ(p, std::string("C:\\\x95\\\\x", 7));
    auto parsed = plat::path::parse(p);
    EXPECT_EQ(parsed.kind, plat::path::Kind::drive_absolute);
    ASSERT_EQ(parsed.components.size(), 2u);
    EXPECT_EQ(parsed.components[0], std::string("\x95\\", 2));
    EXPECT_FALSE(plat::path::is_separator_at(p, 4));
    EXPECT_TRUE(plat::path::is_separator_at(p, 5));
    EXPECT_EQ(plat::path::last_separator(sj("C:\\ソ")), 2u);
}

TEST(PathMap, MissingComponentsFoundIgnoringCase) {
    qel_test::DriveTree tree;
    tree.write("C/Qel/KVTERM.TXT", "k");
    tree.write("C/" + std::string("Ｆｕｌｌ") + "/f", "k");
    EXPECT_EQ(rel_host(tree, "c:\\QEL\\kvterm.txt"), "C/Qel/KVTERM.TXT");
    EXPECT_EQ(rel_host(tree, "C:\\qel\\KvTerm.Txt"), "C/Qel/KVTERM.TXT");
    // Full-width Latin letters fold too; the trailing missing name keeps its spelling.
    EXPECT_EQ(rel_host(tree, sj("C:\\ｆｕｌｌ\\F")), "C/Ｆｕｌｌ/f");
    EXPECT_EQ(rel_host(tree, "C:\\qel\\New.txt"), "C/Qel/New.txt");
    // A missing folder: the rest is taken as written.
    EXPECT_EQ(rel_host(tree, "C:\\Nope\\Qel"), "C/Nope/Qel");
}

TEST(PathMap, SeveralCaseMatchesPickDeterministically) {
    qel_test::DriveTree tree;
    tree.write("C/dup/ABC", "1");
    tree.write("C/dup/abc", "2");
    tree.write("C/dup/Abc", "3");
    EXPECT_EQ(rel_host(tree, "C:\\dup\\abc"), "C/dup/abc");  // exact spelling wins
    EXPECT_EQ(rel_host(tree, "C:\\dup\\aBC"), "C/dup/ABC");  // else the smallest name
}

TEST(PathMap, Cp932NamesBecomeUtf8OnDisk) {
    qel_test::DriveTree tree;
    std::string win = sj("C:\\会計\\帳簿.txt");
    auto host = plat::path::to_host(win);
    ASSERT_TRUE(host);
    fs::create_directories(host->parent_path());
    { std::ofstream(*host) << "x"; }
    EXPECT_TRUE(fs::exists(tree.root() / "C" / "会計" / "帳簿.txt"));
    EXPECT_EQ(plat::path::to_windows(*host), win);
}

// Names that are no exact CP932 text are refused as invalid names, whatever the folder
// holds: decoded with a substitute character they would name another file (a・.txt).
TEST(PathMap, NamesThatAreNoExactCp932AreRefused) {
    qel_test::DriveTree tree;
    tree.write("D/data/a・.txt", "keep");
    tree.write("D/data/c・", "keep");
    struct Case {
        std::string win;       // CP932 bytes
        const char* expected;  // host path relative to the tree, "<none>" when refused
    };
    const Case cases[] = {
        {"D:\\data\\a\x85\x40.txt", "<none>"},        // unassigned pairs
        {"D:\\data\\a\x85\x41.txt", "<none>"},
        {"D:\\data\\c\x83", "<none>"},                // a lead byte at the end
        {"D:\\data\\c\x83 x", "<none>"},              // a lead byte before a space
        {"D:\\data\\\x87\x90", "<none>"},             // duplicate codes that convert back
        {"D:\\data\\\xFA\x4A", "<none>"},             //   to another code
        {"D:\\data\\\xED\x40", "<none>"},
        {"D:\\\x85\x40\\..\\data\\a\x81\x45.txt", "<none>"},  // also in a folder dropped by ".."
        {"D:\\data\\a\x81\x45.txt", "D/data/a・.txt"},  // the middle dot itself
        {sj("D:\\data\\ポ表ソ"), "D/data/ポ表ソ"},
        {sj("D:\\data\\ゼゾミァボ"), "D/data/ゼゾミァボ"},  // trail bytes [ ] ~ @ {
        {"D:\\data\\\xF0\x40\xF9\xFC", "D/data/\uE000\uE757"},  // user-defined rows
        {"D:\\data\\\x87\x54\xFA\x40\xFA\x5C", "D/data/Ⅰⅰ纊"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.win);
        EXPECT_EQ(rel_host(tree, c.win), c.expected);
        const bool refused = std::string_view(c.expected) == "<none>";
        EXPECT_EQ(plat::path::valid_name(plat::path::last_component(c.win)) &&
                      plat::path::full_path(c.win).has_value(),
                  !refused);
        if (refused) {
            EXPECT_EQ(plat::path::refusal_error(c.win), plat::error::ERROR_INVALID_NAME);
        }
    }
    // Not every refused path is an invalid name: a UNC path is a missing one.
    EXPECT_EQ(plat::path::refusal_error("\\\\server\\share\\x"), plat::error::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(plat::path::refusal_error("C:\\a*b"), plat::error::ERROR_INVALID_NAME);
}

// The other way: a host name CP932 cannot spell exactly is never taken for a Windows name
// (WAVE DASH U+301C would be read back as the full-width tilde U+FF5E of 81 60).
TEST(PathMap, HostNamesThatAreNoExactCp932AreNeverFound) {
    qel_test::DriveTree tree;
    tree.write("D/data/b〜.txt", "other");
    tree.write("D/data/Q〜/x", "other");
    EXPECT_EQ(rel_host(tree, "D:\\data\\b\x81\x60.txt"), "D/data/b～.txt");  // as written, missing
    EXPECT_EQ(rel_host(tree, "D:\\data\\q\x81\x60\\x"), "D/data/q～/x");
    EXPECT_EQ(plat::path::to_windows(tree.root() / "D" / "data" / "b〜.txt"), std::nullopt);
    EXPECT_EQ(plat::path::to_windows(tree.root() / "D" / "data" / "b～.txt"), "D:\\data\\b\x81\x60.txt");
}

TEST(PathMap, ToWindows) {
    qel_test::DriveTree tree;
    EXPECT_EQ(plat::path::to_windows(tree.root() / "C"), "C:\\");
    EXPECT_EQ(plat::path::to_windows(tree.root() / "C" / "qel" / "a.txt"), "C:\\qel\\a.txt");
    EXPECT_EQ(plat::path::to_windows(tree.root() / "D" / "表"), sj("D:\\表"));
    EXPECT_EQ(plat::path::to_windows(tree.root()), std::nullopt);
    EXPECT_EQ(plat::path::to_windows(tree.root() / "CC" / "x"), std::nullopt);
    EXPECT_EQ(plat::path::to_windows(tree.root() / "c" / "x"), std::nullopt);
    EXPECT_EQ(plat::path::to_windows("/etc/passwd"), std::nullopt);
    EXPECT_EQ(plat::path::to_windows(tree.root() / "C" / ".." / ".." / "x"), std::nullopt);
}

TEST(PathMap, SymlinkOutOfTreeIsRefused) {
    qel_test::DriveTree tree;
    qel_test::TempDir outside;
    fs::create_directories(tree.root() / "C" / "in");
    fs::create_directory_symlink(outside.path(), tree.root() / "C" / "out");
    fs::create_directory_symlink(tree.root() / "D", tree.root() / "C" / "tod");
    fs::create_symlink(outside.path() / "missing", tree.root() / "C" / "dangling");
    fs::create_directory_symlink("../..", tree.root() / "C" / "in" / "up");
    EXPECT_EQ(plat::path::to_host("C:\\out\\x"), std::nullopt);
    EXPECT_EQ(plat::path::to_host("C:\\OUT"), std::nullopt);
    EXPECT_EQ(plat::path::to_host("C:\\dangling"), std::nullopt);
    EXPECT_EQ(plat::path::to_host("C:\\in\\up\\x"), std::nullopt);
    EXPECT_EQ(rel_host(tree, "C:\\tod\\x"), "C/tod/x");  // another drive: still inside
}

// The root of the tree may be spelled in many ways (a trailing separator, empty or "."
// components, a link to it, relative to the working folder): every spelling maps a path to
// the same place, and a link leaving the tree is refused under each of them.
TEST(PathMap, RootSpellingsMapAlike) {
    qel_test::TempDir top;
    const fs::path real = top.path() / "real" / "drives";
    fs::create_directories(real / "C" / "Qel");
    fs::create_directories(real / "D");
    fs::create_directories(top.path() / "outside");
    fs::create_directory_symlink(top.path() / "outside", real / "C" / "out");
    fs::create_directory_symlink("../D", real / "C" / "tod");
    fs::create_directory_symlink(real, top.path() / "link");
    const std::string t = top.path().string();
    const std::string spellings[] = {
        t + "/real/drives", t + "/real/drives/", t + "/real//drives", t + "/real/./drives",
        t + "/real/drives/C/..", t + "/link", t + "/link/",
    };
    fs::current_path("/");
    for (const std::string& root : spellings) {
        SCOPED_TRACE(root);
        qel_test::ScopedEnv env("QEL_DRIVES", root);
        const fs::path base = plat::path::drives_root();
        auto rel = [&](std::string_view win) -> std::string {
            auto h = plat::path::to_host(win);
            return h ? h->lexically_relative(base).generic_string() : "<none>";
        };
        EXPECT_EQ(rel("C:\\qel\\x.txt"), "C/Qel/x.txt");
        EXPECT_EQ(rel("d:\\a"), "D/a");
        EXPECT_EQ(rel("C:\\tod\\y"), "C/tod/y");
        EXPECT_EQ(rel("C:\\out\\x"), "<none>");
        EXPECT_EQ(rel("C:\\out"), "<none>");
        EXPECT_TRUE(plat::path::confined(base / "C" / "Qel"));
        EXPECT_FALSE(plat::path::confined(base / "C" / "out" / "x"));
        EXPECT_FALSE(plat::path::confined(base));
    }
    // Relative to the working folder.
    fs::current_path(top.path());
    qel_test::ScopedEnv env("QEL_DRIVES", "real/drives");
    auto h = plat::path::to_host("C:\\qel\\x.txt");
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, fs::path(t + "/real/drives/C/Qel/x.txt"));
    EXPECT_EQ(plat::path::to_host("C:\\out\\x"), std::nullopt);
    fs::current_path("/");
}

// The root is looked at anew for every path: moved away with a link left in its place, an
// absolute link naming the new place is inside; a root that is a link loop maps nothing;
// a root replaced by a link to another tree maps into that tree, and its links leaving it
// are refused.
TEST(PathMap, RootChangedBetweenLookUps) {
    qel_test::TempDir top;
    const std::string t = top.path().string();
    fs::create_directories(t + "/real/drives/C/Qel");
    fs::create_directories(t + "/real/drives/D/Work");
    fs::create_directories(t + "/other/drives/C");
    fs::create_directories(t + "/outside");
    fs::create_directory_symlink(t + "/moved/drives/D", t + "/real/drives/C/tomoved");
    fs::create_directory_symlink(t + "/outside", t + "/other/drives/C/out");
    fs::current_path("/");
    qel_test::ScopedEnv env("QEL_DRIVES", t + "/real/drives");
    auto host = [](std::string_view win) -> std::string {
        auto h = plat::path::to_host(win);
        return h ? h->string() : "<none>";
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* win;
        std::string expected;
    };
    const Step steps[] = {
        {"as made", [] {}, "C:\\qel\\a", t + "/real/drives/C/Qel/a"},
        {"link to the moved place dangles", [] {}, "C:\\tomoved\\Work", "<none>"},
        {"moved, link left",
         [&] {
             fs::rename(t + "/real", t + "/moved");
             fs::create_directory_symlink("moved", t + "/real");
         },
         "C:\\tomoved\\work", t + "/real/drives/C/tomoved/Work"},
        {"still maps", [] {}, "c:\\QEL", t + "/real/drives/C/Qel"},
        {"root a link loop",
         [&] {
             fs::remove(t + "/real");
             fs::create_directory_symlink("real", t + "/real");
         },
         "C:\\qel", "<none>"},
        {"root a link to another tree",
         [&] {
             fs::remove(t + "/real");
             fs::create_directory_symlink(t + "/other", t + "/real");
         },
         "C:\\x", t + "/real/drives/C/x"},
        {"its link out", [] {}, "C:\\out\\x", "<none>"},
        {"the old link is gone", [] {}, "C:\\tomoved", t + "/real/drives/C/tomoved"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(host(s.win), s.expected);
    }
}

TEST(PathMap, DrivesRootFromEnvironment) {
    {
        qel_test::ScopedEnv env("QEL_DRIVES", "/srv/qel/drives/");
        EXPECT_EQ(plat::path::drives_root(), fs::path("/srv/qel/drives"));
    }
    qel_test::ScopedEnv drives("QEL_DRIVES", std::nullopt);
    qel_test::ScopedEnv home("HOME", "/home/acct");
    EXPECT_EQ(plat::path::drives_root(), fs::path("/home/acct/.local/share/qel/drives"));
    EXPECT_EQ(plat::path::drive_folder('d'), fs::path("/home/acct/.local/share/qel/drives/D"));
    EXPECT_EQ(plat::path::drive_folder('1'), std::nullopt);
}

TEST(PathCurrent, FollowsWorkingDirectory) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.root() / "D" / "Work" / "表");
    fs::current_path("/");
    EXPECT_EQ(plat::path::current_directory(), "C:\\");
    EXPECT_EQ(plat::path::current_drive(), 'C');
    fs::current_path(tree.root() / "D" / "Work" / "表");
    EXPECT_EQ(plat::path::current_directory(), sj("D:\\Work\\表"));
    EXPECT_EQ(plat::path::current_drive(), 'D');
    fs::current_path(tree.root() / "C");
    EXPECT_EQ(plat::path::current_directory(), "C:\\");

    EXPECT_TRUE(plat::path::set_current_directory("d:\\work"));
    EXPECT_EQ(plat::path::current_directory(), "D:\\Work");
    EXPECT_EQ(fs::current_path(), fs::canonical(tree.root() / "D" / "Work"));
    EXPECT_TRUE(plat::path::set_current_directory(sj("表")));
    EXPECT_EQ(plat::path::current_directory(), sj("D:\\Work\\表"));
    EXPECT_FALSE(plat::path::set_current_directory("D:\\missing"));
    EXPECT_FALSE(plat::path::set_current_directory("\\\\srv\\x"));
    EXPECT_EQ(plat::path::current_directory(), sj("D:\\Work\\表"));
}

TEST(PathSuite, FixedFolders) {
    qel_test::DriveTree tree;
    EXPECT_EQ(plat::path::suite_folder(), "C:\\qel");
    EXPECT_EQ(plat::path::module_file_name("kvt"), "C:\\qel\\kvt.exe");
    EXPECT_EQ(plat::path::module_file_name("kvtw.EXE"), "C:\\qel\\kvtw.EXE");
    EXPECT_EQ(plat::path::module_file_name("/build/bin/kvgp2"), "C:\\qel\\kvgp2.exe");
    EXPECT_EQ(plat::path::system_directory(), "C:\\Windows\\System32");
    EXPECT_EQ(plat::path::temp_directory(), "C:\\temp\\");
    EXPECT_TRUE(fs::is_directory(tree.root() / "C" / "temp"));
}

TEST(PathText, FullPath) {
    qel_test::DriveTree tree;
    fs::create_directories(tree.root() / "C" / "w");
    fs::current_path(tree.root() / "C" / "w");
    struct { const char* in; const char* out; } cases[] = {
        {"a\\b", "C:\\w\\a\\b"},
        {"..\\..\\x", "C:\\x"},
        {"d:\\x\\", "D:\\x\\"},
        {"\\", "C:\\"},
        {"C:\\a/b/../c. ", "C:\\a\\c"},
        {"\\\\srv\\s", nullptr},
        {"C:\\<x>", nullptr},
    };
    for (const auto& c : cases) {
        auto got = plat::path::full_path(c.in);
        if (c.out) EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
        else EXPECT_EQ(got, std::nullopt) << c.in;
    }
}

TEST(PathText, SplitAndMake) {
    struct { const char* in; const char* drive; const char* dir; const char* name; const char* ext; } cases[] = {
        {"C:\\qel\\kvterm.txt", "C:", "\\qel\\", "kvterm", ".txt"},
        {"C:\\qel\\", "C:", "\\qel\\", "", ""},
        {"a.b.c", "", "", "a.b", ".c"},
        {"dir/noext", "", "dir/", "noext", ""},
        {"C:\\表\\ソ.dat", "C:", "\\表\\", "ソ", ".dat"},
        {"C:\\x\\表", "C:", "\\x\\", "表", ""},  // trailing 0x5C trail byte stays in the name
        {"..", "", "", "..", ""},
    };
    for (const auto& c : cases) {
        auto sp = plat::path::split_path(sj(c.in));
        EXPECT_EQ(sp.drive, sj(c.drive)) << c.in;
        EXPECT_EQ(sp.dir, sj(c.dir)) << c.in;
        EXPECT_EQ(sp.name, sj(c.name)) << c.in;
        EXPECT_EQ(sp.ext, sj(c.ext)) << c.in;
        EXPECT_EQ(plat::path::make_path(sp.drive, sp.dir, sp.name, sp.ext), sj(c.in)) << c.in;
    }
    EXPECT_EQ(plat::path::make_path("c", "\\qel", "kvt", "exe"), "c:\\qel\\kvt.exe");
    EXPECT_EQ(plat::path::make_path("", sj("\\表"), "a", ""), sj("\\表\\a"));
    EXPECT_EQ(plat::path::join("C:\\qel", "a"), "C:\\qel\\a");
    EXPECT_EQ(plat::path::join("C:\\qel\\", "a"), "C:\\qel\\a");
    EXPECT_EQ(plat::path::join(sj("C:\\表"), "a"), sj("C:\\表\\a"));
}

// Every separator helper on texts whose last character ends in the byte 0x5C (表 95 5C,
// ソ 83 5C, 予 97 5C, 暴 96 5C), with and without a real separator after it: the trail
// byte is never cut, found or doubled.
struct SeparatorCase {
    const char* in;          // UTF-8 source, converted to CP932
    const char* trimmed;     // without_trailing_separators
    bool ends_with_sep;      // ends_with_separator
    const char* last;        // last_component
    const char* before;      // before_last_separator
    const char* joined;      // join(in, "x")
    long first;              // first_separator, -1 for none
};

TEST(PathText, SeparatorHelpersJudgeByCharacter) {
    const SeparatorCase cases[] = {
        {"C:\\qel\\帳表", "C:\\qel\\帳表", false, "帳表", "C:\\qel", "C:\\qel\\帳表\\x", 2},
        {"C:\\qel\\帳表\\", "C:\\qel\\帳表", true, "", "C:\\qel\\帳表", "C:\\qel\\帳表\\x", 2},
        {"\\qel\\ソ", "\\qel\\ソ", false, "ソ", "\\qel", "\\qel\\ソ\\x", 0},
        {"予\\/", "予", true, "", "予\\", "予\\/x", 2},
        {"暴", "暴", false, "暴", "", "暴\\x", -1},
        {"表ソ予", "表ソ予", false, "表ソ予", "", "表ソ予\\x", -1},
        {"C:/a/", "C:/a", true, "", "C:/a", "C:/a/x", 2},
        {"C:\\", "C:", true, "", "C:", "C:\\x", 2},
        {"\\\\", "", true, "", "\\", "\\\\x", 0},
        {"", "", false, "", "", "x", -1},
    };
    for (const auto& c : cases) {
        const std::string in = sj(c.in);
        EXPECT_EQ(plat::path::without_trailing_separators(in), sj(c.trimmed)) << c.in;
        EXPECT_EQ(plat::path::ends_with_separator(in), c.ends_with_sep) << c.in;
        EXPECT_EQ(plat::path::last_component(in), sj(c.last)) << c.in;
        EXPECT_EQ(plat::path::before_last_separator(in), sj(c.before)) << c.in;
        EXPECT_EQ(plat::path::join(in, "x"), sj(c.joined)) << c.in;
        const std::size_t first = plat::path::first_separator(in);
        EXPECT_EQ(first, c.first < 0 ? std::string::npos : static_cast<std::size_t>(c.first)) << c.in;
    }
    // A search from inside the text starts at a character boundary.
    const std::string p = sj("表\\ソ\\x");  // 95 5C 5C 83 5C 5C 78
    EXPECT_EQ(plat::path::first_separator(p, 2), 2u);
    EXPECT_EQ(plat::path::first_separator(p, 3), 5u);
    // concat drops one separator where both bring one, and only a real one.
    EXPECT_EQ(plat::path::concat("C:\\", "\\qel"), "C:\\qel");
    EXPECT_EQ(plat::path::concat("C:", "qel"), "C:qel");
    EXPECT_EQ(plat::path::concat(sj("C:\\帳表"), "\\a"), sj("C:\\帳表\\a"));
    EXPECT_EQ(plat::path::concat(sj("C:\\帳表\\"), "/a"), sj("C:\\帳表\\a"));
    EXPECT_EQ(plat::path::concat(sj("C:\\"), sj("表")), sj("C:\\表"));
}

TEST(PathText, NameCompare) {
    EXPECT_TRUE(plat::path::names_equal("KvTerm.TXT", "kvterm.txt"));
    EXPECT_TRUE(plat::path::names_equal(sj("ＡＢＣ"), sj("ａｂｃ")));
    EXPECT_TRUE(plat::path::names_equal(sj("Ωα"), sj("ωΑ")));
    EXPECT_TRUE(plat::path::names_equal(sj("ЯЁ"), sj("яё")));
    EXPECT_FALSE(plat::path::names_equal(sj("表"), sj("表a")));
    // 0x83 0x61 (ソ... family) must not fold its trail byte 'a' (0x61) to 'A' (0x41).
    EXPECT_FALSE(plat::path::names_equal(std::string("\x83\x61", 2), std::string("\x83\x41", 2)));
    EXPECT_TRUE(plat::path::name_less("abc", "ABD"));
    EXPECT_FALSE(plat::path::name_less("ABD", "abc"));
}

// Every character of CP932 folds as the system's upper-case table says (the letters NTFS's
// case table folds: Latin, Greek, Cyrillic, the small Roman numerals): a character and its
// upper-case form name one file, and no two characters without that relation do.
TEST(PathText, NamesFoldByTheUpperCaseTableOverAllOfCp932) {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, locale_t(nullptr));
    int folding = 0;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const std::string c{static_cast<char>(lead), static_cast<char>(trail)};
            if (!plat::path::valid_name(c)) continue;
            const std::u16string u = plat::text::utf8_to_utf16(plat::text::cp932_to_utf8(c));
            ASSERT_EQ(u.size(), 1u);
            const auto up = static_cast<char16_t>(::towupper_l(static_cast<wint_t>(u[0]), utf8));
            const auto upper = plat::text::utf8_to_cp932_exact(plat::text::utf16_to_utf8(std::u16string(1, up)));
            const std::string want = up != u[0] && upper ? *upper : c;
            EXPECT_EQ(plat::path::folded(c), plat::path::folded(want)) << std::hex << lead << " " << trail;
            if (want != c) {
                ++folding;
                EXPECT_TRUE(plat::path::names_equal("a" + c + ".txt", "A" + want + ".TXT"));
            }
        }
    }
    ::freelocale(utf8);
    EXPECT_EQ(folding, 26 + 24 + 33 + 10);  // ａ-ｚ, α-ω, а-я with ё, ⅰ-ⅹ
    // And a file made as Ⅰ is found as ⅰ.
    qel_test::DriveTree tree;
    tree.write("C/Ⅰ章/a.txt", "k");
    EXPECT_EQ(rel_host(tree, sj("C:\\ⅰ章\\A.TXT")), "C/Ⅰ章/a.txt");
}

// A path that ends in a separator names a folder only: a file by that name is refused (123),
// a missing name makes no file, and a folder is still reached and made by it.
TEST(PathMap, TrailingSeparatorNamesAFolderOnly) {
    qel_test::DriveTree tree;
    tree.write("C/w/plain.txt", "plain");
    fs::create_directories(tree.root() / "C/w/dir");
    EXPECT_FALSE(plat::path::to_host("C:\\w\\plain.txt\\"));
    EXPECT_FALSE(plat::path::to_host("C:/w/PLAIN.TXT/"));
    EXPECT_EQ(plat::path::refusal_error("C:\\w\\plain.txt\\"), plat::error::ERROR_INVALID_NAME);
    EXPECT_EQ(rel_host(tree, "C:\\w\\plain.txt"), "C/w/plain.txt");
    EXPECT_EQ(rel_host(tree, "C:\\w\\DIR\\"), "C/w/dir");
    // A missing name: opening or making a file by it fails, a folder is made by it.
    const auto fresh = plat::path::to_host("C:\\w\\newdir\\");
    ASSERT_TRUE(fresh);
    const int fd = ::open(fresh->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    EXPECT_LT(fd, 0);
    EXPECT_FALSE(fs::exists(tree.root() / "C/w/newdir"));
    EXPECT_EQ(::mkdir(fresh->c_str(), 0700), 0);
    EXPECT_TRUE(fs::is_directory(tree.root() / "C/w/newdir"));
}

// The clash check of a run's files reads each folder once for the names that do not exist
// as written; it finds what comparing every pair with same_file (which looks each name up
// on its own) finds, also for names in another case, full-width letters, several case
// matches, host names that are no CP932 text and links. A lookup after the check sees the
// folder as it is then.
TEST(PathPlace, ClashesAreThoseEveryPairOfSameFileFinds) {
    qel_test::DriveTree tree;
    tree.write("C/dup/ABC", "1");
    tree.write("C/dup/abc", "2");
    tree.write("C/dup/Abc", "3");
    tree.write("C/" + std::string("Ｆｕｌｌ") + "/f.xml", "4");
    tree.write("C/dup/b〜.txt", "5");
    tree.write("C/real/t.xml", "6");
    fs::create_directory_symlink(tree.root() / "C" / "real", tree.root() / "C" / "Link");
    struct Case {
        const char* name;
        std::vector<std::string> outputs, inputs;  // UTF-8 source, converted to CP932
    };
    const Case cases[] = {
        {"no clash", {"C:\\dup\\x_s.xml", "C:\\dup\\y_s.xml"}, {"C:\\dup\\ABC"}},
        {"two missing outputs in two cases", {"C:\\dup\\n.xml", "C:\\DUP\\New\\..\\N.XML"}, {}},
        {"an output in another case of an input", {"C:\\dup\\aBc"}, {"C:\\dup\\ABC"}},
        {"exact names of two case variants", {"C:\\dup\\abc"}, {"C:\\dup\\Abc"}},
        {"full-width letters", {"C:\\ｆｕｌｌ\\F.XML"}, {"C:\\Ｆｕｌｌ\\f.xml"}},
        {"beside a host name CP932 cannot spell", {"C:\\dup\\B～.TXT", "C:\\dup\\c.xml"}, {"C:\\dup\\b～.txt"}},
        {"through a link in another case", {"C:\\link\\T.XML"}, {"C:\\real\\t.xml"}},
        {"the second output clashes with the first", {"C:\\dup\\q.xml", "C:\\dup\\r.xml", "c:\\DUP\\Q.XML"}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> outputs, inputs;
        for (const auto& o : k.outputs) outputs.push_back(sj(o));
        for (const auto& i : k.inputs) inputs.push_back(sj(i));
        std::optional<std::size_t> pairwise;
        for (std::size_t i = 0; i < outputs.size() && !pairwise; ++i) {
            for (std::size_t j = 0; j < outputs.size(); ++j)
                if (j != i && plat::path::same_file(outputs[i], outputs[j])) pairwise = i;
            for (const auto& in : inputs)
                if (plat::path::same_file(outputs[i], in)) pairwise = i;
        }
        EXPECT_EQ(plat::path::first_clash(outputs, inputs), pairwise);
    }
    // The table holds both answers.
    EXPECT_EQ(plat::path::first_clash({sj("C:\\dup\\aBc")}, {sj("C:\\dup\\ABC")}), 0u);
    EXPECT_EQ(plat::path::first_clash({sj("C:\\dup\\x_s.xml")}, {sj("C:\\dup\\ABC")}), std::nullopt);
    // A name made after a check is found by the next lookup in another case.
    ASSERT_EQ(plat::path::first_clash({"C:\\dup\\later"}, {}), std::nullopt);
    tree.write("C/dup/LATER", "7");
    EXPECT_EQ(rel_host(tree, "C:\\dup\\later"), "C/dup/LATER");
    EXPECT_EQ(plat::path::first_clash({"C:\\dup\\later"}, {"C:\\dup\\Later"}), 0u);
}

}  // namespace
