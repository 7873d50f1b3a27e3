// Command line, target syntax, strcmp2 and the relay settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/core/ca_bundle.h"
#include "plat/base/text/text.h"
#include "relay/options.h"
#include "relay/settings.h"
#include "support/test_support.h"

using namespace relay;

namespace {

TEST(RelayOptions, CommandLine) {
    Options o = parse_command_line({});
    EXPECT_TRUE(o.usage);

    o = parse_command_line({"ssl:hostA", "-r", "/tmp/sl2x.tmp", "second", "-nv"});
    EXPECT_FALSE(o.usage);
    EXPECT_TRUE(o.target_given);
    EXPECT_EQ(o.target, "ssl:hostA");  // later non-option arguments are ignored
    EXPECT_EQ(o.report_filename, "/tmp/sl2x.tmp");
    EXPECT_EQ(o.opt_nv, 1);

    o = parse_command_line({"-nv", "-d", "/srv", "-nv", "-t", "-ronly", "-x", "h"});
    EXPECT_EQ(o.opt_nv, 2);
    EXPECT_EQ(o.opt_d, "/srv");
    EXPECT_EQ(o.opt_t, 1);
    EXPECT_EQ(o.opt_ronly, 1);
    EXPECT_EQ(o.target, "h");

    o = parse_command_line({"h", "-r"});  // standing last: ignored
    EXPECT_EQ(o.report_filename, "status");
    o = parse_command_line({"h", "-d"});
    EXPECT_EQ(o.opt_d, ".");

    o = parse_command_line({"-nv"});  // options but no target: default target later
    EXPECT_FALSE(o.usage);
    EXPECT_FALSE(o.target_given);

    o = parse_command_line({"h", "-?"});
    EXPECT_TRUE(o.usage);
}

TEST(RelayOptions, WindowsPathArgumentsMapOntoTheDriveTree) {
    qel_test::DriveTree tree;
    std::filesystem::create_directories(tree.drive('C') / "temp");
    EXPECT_EQ(host_path_argument("C:\\temp\\sl21.tmp"),
              (tree.drive('C') / "temp" / "sl21.tmp").string());
    EXPECT_EQ(host_path_argument("/tmp/x"), "/tmp/x");
    EXPECT_EQ(host_path_argument("status"), "status");
    // A backslash is judged by character: the trail byte 0x5C of ソ is none (a host name,
    // given back in the file system's UTF-8), a real one after such a name is.
    EXPECT_EQ(host_path_argument(plat::text::sj("ソ")), "ソ");
    EXPECT_EQ(host_path_argument(plat::text::sj("temp\\予")), (tree.drive('C') / "temp" / "予").string());
}

struct TargetCase {
    const char* text;
    const char* host;
    const char* ssl_host;
    int port;
    bool udp;
};

TEST(RelayOptions, TargetSyntax) {
    Settings s;
    s.former_domain = "old-provider.example";
    s.current_domain = "new-provider.example";
    const TargetCase cases[] = {
        {"ssl://name+=other:9300/abc", "name", "other", 9300, true},
        {"SSL://name", "name", "", 9200, false},
        {"sSl:hostA=certB", "hostA", "certB", 9200, false},
        {"hostA:0", "hostA", "", 9200, false},
        {"hostA:-5", "hostA", "", 9200, false},
        {"hostA:70000", "hostA", "", 9200, false},
        {"hostA:9201/user1", "hostA", "", 9201, false},
        {"ssl:192.168.1.5==", "192.168.1.5", "=", 9200, false},
        {"ssl:host+==", "host", "=", 9200, true},
        {"//x.y/login:123", "x.y", "", 9200, false},
        {"ssl://kv.old-provider.example/u", "kv.new-provider.example", "", 9200, false},
        {"ssl://kvold-provider.example", "kvold-provider.example", "", 9200, false},
    };
    for (const auto& c : cases) {
        Target t = parse_target(c.text, s);
        EXPECT_EQ(t.omq_host, c.host) << c.text;
        EXPECT_EQ(t.ssl_host, c.ssl_host) << c.text;
        EXPECT_EQ(t.omq_port, c.port) << c.text;
        EXPECT_EQ(t.udp, c.udp) << c.text;
    }
    s.former_domain.clear();
    EXPECT_EQ(parse_target("kv.old-provider.example", s).omq_host, "kv.old-provider.example");
}

TEST(RelayOptions, Strcmp2FoldsAsciiOnlyAndKeepsDoubleByteCharacters) {
    EXPECT_EQ(strcmp2("SSL:", "ssl:", 4), 0);
    EXPECT_EQ(strcmp2("sSl:x", "ssl:y", 4), 0);
    EXPECT_EQ(strcmp2("ssh:", "ssl:", 4), 1);
    EXPECT_EQ(strcmp2("ss", "ssl:", 4), 1);
    // 0x83 0x41 (ア) and 0x83 0x61 (ャ): the second byte of a double-byte character is
    // compared exactly, never folded
    EXPECT_EQ(strcmp2("\x83\x41", "\x83\x61", 2), 1);
    EXPECT_EQ(strcmp2("\x83\x41", "\x83\x41", 2), 0);
}

TEST(RelayOptions, UsageNamesTheEdition) {
    Settings s;
    const std::string u = usage_text(s);
    EXPECT_EQ(u.rfind(plat::text::sj(" SSL で使う   Edition 206\n"), 0), 0u) << u;
    EXPECT_NE(u.find(s.usage_example + " -d . -r stat"), std::string::npos);
}

TEST(RelaySettings, DefaultsAndOverridesFromTheLinkSettingsFile) {
    qel_test::TempDir dir;
    Settings d = load_settings(dir.path());
    Settings builtin;
    EXPECT_EQ(d.udp_question, builtin.udp_question);
    EXPECT_EQ(d.default_target, builtin.default_target);
    {
        std::ofstream f(dir.path() / "qel_link.ini");
        f << "[Relay]\r\nDefaultTarget=ssl://h.example/u\r\nFormerDomain=\r\n"
             "[UdpHandshake]\r\nQuestion=ASK\r\n"
             "[CaBundle]\r\nSeed=0x1234ABCD\r\nRejectedEdition=nothex\r\n";
    }
    Settings s = load_settings(dir.path());
    EXPECT_EQ(s.default_target, "ssl://h.example/u");
    EXPECT_EQ(s.former_domain, "");
    EXPECT_EQ(s.udp_question, "ASK");
    EXPECT_EQ(s.udp_answer, builtin.udp_answer);
    const auto c = common::ca_bundle::load_constants(dir.path());
    EXPECT_EQ(c.seed, 0x1234ABCDu);
    EXPECT_EQ(c.rejected_checksum, common::ca_bundle::kDefaultRejectedChecksum);
}

// Every key of the relay's table is read from its section into a field of its own: one key
// at a time, with a value no built-in value has, changes exactly one field; the same key in
// another section changes none.
TEST(RelaySettings, EveryKeyOfTheTableIsReadIntoItsField) {
    auto fields = [](const Settings& s) {
        return std::vector<std::string>{s.default_target, s.former_domain, s.current_domain,
                                        s.usage_example,  s.udp_question,  s.udp_answer};
    };
    const std::vector<std::string> builtin = fields(Settings{});
    const auto names = setting_names();
    ASSERT_EQ(names.size(), builtin.size());
    std::vector<int> hits(builtin.size(), 0);
    for (const auto& [section, key] : names) {
        SCOPED_TRACE(section + "/" + key);
        qel_test::TempDir dir;
        const std::string value = "v-" + key;
        std::ofstream(dir.path() / "qel_link.ini") << "[" << section << "]\r\n" << key << "=" << value << "\r\n"
                                                   << "[Other]\r\n" << key << "=elsewhere\r\n";
        const std::vector<std::string> got = fields(load_settings(dir.path()));
        int changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == builtin[i]) continue;
            ++changed;
            ++hits[i];
            EXPECT_EQ(got[i], value);
        }
        EXPECT_EQ(changed, 1);
    }
    for (int h : hits) EXPECT_EQ(h, 1);
}

}  // namespace
