// qel_ssl_telnet as a user runs it: against openssl s_server with the test certificates
// (chain and dates shown, the verdicts for a good chain, a wrong name, an expired
// certificate and an unknown issuer, data both ways), HTTPS GET from s_server -WWW, plain
// TCP against a loopback peer, the daemon serving openssl s_client, and the self test.
// The daemon listens on all interfaces and the GET goes to port 443: those tests run in a
// network of their own (loopback only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/certs_suite.h"
#include "support/loopback_listener.h"
#include "support/odd_files.h"
#include "plat/base/net/lookup.h"
#include "support/private_net.h"
#include "relay/net.h"
#include "relay/telnet/telnet.h"
#include "support/bounds.h"
#include "support/tls_fixture.h"
#include "common/core/ca_bundle.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace relay_test;

namespace {

const char* const kTool = QEL_BIN_DIR "/qel_ssl_telnet";

// CPU seconds (user and system) a process has used so far.
double cpu_seconds(pid_t pid) {
    std::string stat = qel_test::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string f;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> f; ++i) {
        if (i == 14) ut = std::stoull(f);
        if (i == 15) st = std::stoull(f);
    }
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(SslTelnetPieces, TelnetRequestsAreRefusedAcrossReads) {
    telnet::IacFilter f;
    std::string answers;
    const unsigned char a[] = {'h', 255, 253};
    const unsigned char b[] = {24, 'i', 255, 253, 1, 255, 251, 3};
    f.feed(a, sizeof a, answers);
    EXPECT_EQ(answers, "");
    f.feed(b, sizeof b, answers);
    EXPECT_EQ(answers, std::string("\xff\xfc\x18\xff\xfc\x01", 6)) << "IAC DO n gets IAC WONT n, IAC WILL nothing";
}

TEST(SslTelnetPieces, QuitSequence) {
    struct Case {
        std::string bytes;
        bool quits;
    } cases[] = {
        {"\x01\x02\x03\x04", true},
        {"ab\x01\x02\x03\x04zz", true},
        {"\x01\x02x\x03\x04", false},
        {"\x01\x01\x02\x03\x04", false},
        {"\x02\x03\x04", false},
    };
    for (const auto& c : cases) {
        telnet::QuitSequence q;
        EXPECT_EQ(q.feed(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.quits)
            << testing::PrintToString(c.bytes);
    }
    telnet::QuitSequence q;  // one key per read
    for (unsigned char k : {1, 2, 3}) EXPECT_FALSE(q.feed(&k, 1));
    unsigned char k = 4;
    EXPECT_TRUE(q.feed(&k, 1));
}

TEST(SslTelnetPieces, CommandLine) {
    auto parse = [](std::vector<std::string> a) {
        a.insert(a.begin(), "qel_ssl_telnet");
        std::vector<char*> v;
        for (auto& s : a) v.push_back(s.data());
        return telnet::parse_args(static_cast<int>(v.size()), v.data());
    };
    auto o = parse({});
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, "443");
    EXPECT_TRUE(o.ca_option.empty());
    EXPECT_EQ(parse({"h", "-nossl"}).port, "23");
    EXPECT_EQ(parse({"h", "5000", "-6"}).port, "9006") << "-6 after the port replaces it";
    EXPECT_EQ(parse({"h", "-6", "5000"}).port, "5000");
    EXPECT_EQ(parse({"h", "1", "2"}).port, "2");
    o = parse({"-c=/x/ca.pem", "-cert=c.pem", "-chain=ch.pem", "-self=44444"});
    EXPECT_EQ(o.ca_file, "/x/ca.pem");
    EXPECT_EQ(o.self_cert, "c.pem");
    EXPECT_EQ(o.self_port, "44444");
    EXPECT_TRUE(o.opt_self);
    EXPECT_EQ(parse({"-zz"}).option_error, "-zz");
    for (const char* t : {"-c", "-ct", "-c15", "-ct15", "-c21", "-ct21", "-c=f"}) EXPECT_TRUE(telnet::is_trust_option(t)) << t;
    for (const char* t : {"-cert=x", "-chain=x", "-c=", "-cx"}) EXPECT_FALSE(telnet::is_trust_option(t)) << t;
}

class SslTelnet : public CertsSuite {
protected:
    std::unique_ptr<Child> start_server(const std::string& leaf, const std::string& chain, int* port,
                                        std::vector<std::string> extra = {}) {
        auto make = [&](int p) {
            std::vector<std::string> a = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p),
                                          "-cert", certs_->pem(leaf).string(), "-key", certs_->key(leaf).string(),
                                          "-quiet", "-naccept", "1"};
            if (!chain.empty()) a.insert(a.end(), {"-cert_chain", certs_->pem(chain).string()});
            a.insert(a.end(), extra.begin(), extra.end());
            return std::make_unique<Child>(a, dir_.path() / "server_out.bin", true);
        };
        std::string why;
        auto c = start_owned_listener(make, port, &why);
        EXPECT_TRUE(c) << "s_server did not start: " << why;
        return c;
    }
    std::unique_ptr<Child> start_tool(std::vector<std::string> args, bool stdin_pipe = true) {
        args.insert(args.begin(), kTool);
        return std::make_unique<Child>(args, dir_.path() / "tool_out.txt", stdin_pipe);
    }
    std::string tool_out() const { return qel_test::read_file(dir_.path() / "tool_out.txt").value_or(""); }
    std::string tool_err() const { return qel_test::read_file(dir_.path() / "tool_out.txt.err").value_or(""); }
    std::string server_out() const { return qel_test::read_file(dir_.path() / "server_out.bin").value_or(""); }
    template <class F>
    bool wait_for(F text, const std::string& what, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (text().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Runs the tool against a fresh s_server and returns its exit code.
    std::optional<int> check(const std::string& leaf, const std::string& chain, const std::string& host,
                             const std::string& trust) {
        int port = 0;
        auto server = start_server(leaf, chain, &port);
        if (!server) return std::nullopt;
        auto tool = start_tool({host, std::to_string(port), "-c=" + certs_->pem(trust).string()});
        return tool->wait_exit(30s);
    }

    qel_test::TempDir dir_;
};

// A good chain: the certificate shown with its names and dates, the verdict, then the
// console joined to the session both ways until the quit keys.
TEST_F(SslTelnet, GoodChainShowsTheCertificateAndRelaysBothWays) {
    int port = 0;
    auto server = start_server("local", "inter", &port,
                               {"-trace", "-msgfile", (dir_.path() / "trace.txt").string()});
    ASSERT_TRUE(server);
    auto tool = start_tool({"localhost", std::to_string(port), "-c=" + certs_->pem("root").string()});
    ASSERT_TRUE(wait_for([&] { return tool_out(); }, " Good specific", 30s)) << tool_out() << tool_err();
    const std::string out = tool_out();
    for (const char* line :
         {"## localhost ##\n", "network linking ... localhost:", "SSL ", "connected 127.0.0.1:",
          "使用するプロトコルは TLSv1.3 です。\r\n", " commonName = 'localhost' \r\n", "サーバ証明書:\r\n",
          "   Subject: CN = localhost\r\n", "   Issuer: CN = QEL test inter\r\n",
          "証明書の　CN-alt-name(0) = localhost \n", "     FQDN Name OK  to localhost  (cert=localhost)\r\n",
          "   有効期限開始年月日: ", "   有効期限終了年月日: ", "認証に成功しました。エラーはありません。\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
    EXPECT_EQ(out.find("証明書を検証していません"), std::string::npos);
    // The name was sent for the server to see (SNI).
    EXPECT_NE(qel_test::read_file(dir_.path() / "trace.txt").value_or("").find("localhost"), std::string::npos);

    ASSERT_TRUE(tool->write_stdin("to the host\n"));
    EXPECT_TRUE(wait_for([&] { return server_out(); }, "to the host\n", 10s)) << server_out();
    ASSERT_TRUE(server->write_stdin("to the console\n"));
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "to the console\n", 10s));
    ASSERT_TRUE(tool->write_stdin("last\x01\x02\x03\x04"));
    EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(0));
    EXPECT_NE(tool_out().find(" net down\r\n"), std::string::npos);
    EXPECT_EQ(server_out().find("last"), std::string::npos) << "the read with the quit keys was sent";
}

TEST_F(SslTelnet, Verdicts) {
    struct Case {
        const char* name;
        const char* leaf;
        const char* chain;
        const char* host;
        const char* trust;
        std::vector<std::string> expected;
    } cases[] = {
        {"wrong name", "valid", "inter", "127.0.0.1", "root",
         {"    === Error === : SSL Domain Not equal common='relay.test' reqhost='127.0.0.1' \r\n"}},
        {"expired", "localold", "inter", "localhost", "root",
         {"認証時エラー発生\r\n", "  SSL_get_verify_result の戻り値 = 10\r\n", "    証明書の有効期限切れ\r\n"}},
        {"unknown issuer", "local", "inter", "localhost", "other",
         {"  SSL_get_verify_result の戻り値 = 20\r\n",
          "    unable to get local issuer certificate 信頼された機関から発行された証明書ではない\r\n"}},
        {"self-signed", "self", "", "127.0.0.1", "root", {"  SSL_get_verify_result の戻り値 = 18\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.leaf, c.chain, c.host, c.trust), std::optional<int>(1));
        const std::string out = tool_out();
        for (const auto& e : c.expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
        EXPECT_EQ(out.find("Good specific"), std::string::npos) << out;
    }
    // A trust store that cannot be loaded: never exit code 0.
    int port = 0;
    auto server = start_server("local", "inter", &port);
    ASSERT_TRUE(server);
    auto tool = start_tool({"localhost", std::to_string(port), "-c=" + (dir_.path() / "missing.pem").string()});
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(ENOENT)) << "the error number of the failed read";
    EXPECT_NE(tool_out().find("の読み込みに失敗しました"), std::string::npos) << tool_out();
}

// Without a trust store every certificate is accepted, and the tool says so.
TEST_F(SslTelnet, WithoutTrustStoreSaysItDoesNotVerify) {
    int port = 0;
    auto server = start_server("self", "", &port);
    ASSERT_TRUE(server);
    auto tool = start_tool({"127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(wait_for([&] { return tool_out(); }, "証明書を検証していません", 30s)) << tool_out();
    EXPECT_EQ(tool_out().find("commonName"), std::string::npos);
    ASSERT_TRUE(server->write_stdin("hello\n"));
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "hello\n", 10s));
    server->terminate();
    EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(0));
}

// A loopback peer speaking plain TCP: its telnet request is refused at once, console keys
// reach it, the feed file goes out between ^Q and ^S (neither is sent), and its close
// ends the tool. End of console input costs no processor time.
TEST_F(SslTelnet, PlainTcpWithFeedFile) {
    qel_test::LoopbackListener lst;
    ASSERT_TRUE(lst.ok());
    const fs::path feed = dir_.path() / "feed.txt";
    std::ofstream(feed) << "FEED";
    auto tool = start_tool({"127.0.0.1", std::to_string(lst.port()), "-nossl=" + feed.string()});
    int peer = lst.accept(qel_test::kReadyMs);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(send_all(peer, std::string("\xff\xfd\x18welcome", 10)));
    EXPECT_EQ(read_n(peer, 3, 10s), std::string("\xff\xfc\x18", 3));
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "welcome", 10s));
    ASSERT_TRUE(tool->write_stdin("k\x11"));
    EXPECT_EQ(read_n(peer, 5, 10s), "kFEED");
    tool->close_stdin();
    std::this_thread::sleep_for(500ms);
    const double before = cpu_seconds(tool->pid());
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(cpu_seconds(tool->pid()) - before, 0.3) << "busy after the end of console input";
    ::close(peer);
    EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(0));
    EXPECT_NE(tool_out().find(" net down"), std::string::npos);
    lst.close();
}

// SIGQUIT ends the tool in a plain session as SIGTERM does: by SIGTERM, so never with a
// core file.
TEST_F(SslTelnet, QuitEndsTheToolAsTermDoes) {
    for (int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        qel_test::LoopbackListener lst;
        ASSERT_TRUE(lst.ok());
        auto tool = start_tool({"127.0.0.1", std::to_string(lst.port()), "-nossl"});
        const int peer = lst.accept(qel_test::kReadyMs);
        ASSERT_GE(peer, 0);
        EXPECT_FALSE(qel_test::signal_in_mask(tool->pid(), "SigIgn", sig)) << "started with the signal ignored";
        ASSERT_EQ(::kill(tool->pid(), sig), 0);
        EXPECT_EQ(tool->wait_exit(std::chrono::milliseconds(qel_test::kReadyMs)), std::optional<int>(128 + SIGTERM));
        ::close(peer);
    }
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_NE(e.path().filename().string().rfind("core", 0), 0u) << e.path();
}

// "-6": 80 "%" bytes first, and the session starts once the host has sent its "%".
TEST_F(SslTelnet, PreambleBeforeThePlainSession) {
    qel_test::LoopbackListener lst;
    ASSERT_TRUE(lst.ok());
    // The port after "-6" replaces its 9006.
    auto tool = start_tool({"127.0.0.1", "-6", std::to_string(lst.port()), "-nossl"});
    int peer = lst.accept(qel_test::kReadyMs);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_n(peer, 80, 10s), std::string(80, '%'));
    ASSERT_TRUE(send_all(peer, "host ready %"));
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "host ready %", 10s)) << tool_out();
    ASSERT_TRUE(tool->write_stdin("z"));
    EXPECT_EQ(read_n(peer, 1, 10s), "z");
    ::close(peer);
    EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(0));
    lst.close();
}

// HTTPS GET: a page from s_server -WWW on port 443; then a server that answers late: the
// request file's end costs no processor time meanwhile, and the answer is shown.
TEST_F(SslTelnet, HttpsGet) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path www = dir_.path() / "www";
    fs::create_directories(www);
    std::ofstream(www / "page.html") << "<html>qel page</html>\n";
    {
        Child server({"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:443", "-cert", certs_->pem("local").string(),
                      "-key", certs_->key("local").string(), "-cert_chain", certs_->pem("inter").string(), "-quiet"},
                     dir_.path() / "www_out.txt", false, www);
        ASSERT_TRUE(wait_listening(443, 30s));
        auto tool = start_tool({"https://localhost/page.html", "-c=" + certs_->pem("root").string()}, false);
        EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(0)) << tool_out();
        const std::string out = tool_out();
        EXPECT_NE(out.find(" host[localhost]\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("HTTP/1.0 200 ok"), std::string::npos) << out;
        EXPECT_NE(out.find("<html>qel page</html>"), std::string::npos) << out;
        EXPECT_NE(out.find("Good specific"), std::string::npos);
    }
    Child server({"openssl", "s_server", "-accept", "127.0.0.1:443", "-cert", certs_->pem("local").string(), "-key",
                  certs_->key("local").string(), "-quiet", "-naccept", "1"},
                 dir_.path() / "server_out.bin", true);
    ASSERT_TRUE(wait_listening(443, 30s));
    auto tool = start_tool({"https://localhost/x/y.txt"}, false);
    ASSERT_TRUE(wait_for([&] { return server_out(); }, "\r\n\r\n", 30s)) << server_out();
    EXPECT_EQ(server_out(), "GET /x/y.txt HTTP/1.0\r\nUser-Agent: Wget/1.5.3\r\nHost: localhost:443\r\n"
                            "Accept: *.*\r\n\r\n");
    std::this_thread::sleep_for(300ms);
    const double before = cpu_seconds(tool->pid());
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(cpu_seconds(tool->pid()) - before, 0.3) << "busy after the end of the request";
    ASSERT_TRUE(server.write_stdin("HTTP/1.0 200 ok\r\n\r\nlate answer"));
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "late answer", 10s));
    server.terminate();
    EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(0));

    // Malformed addresses.
    for (auto [url, text] : {std::pair{"https:localhost/p", "not find // \r\n"}, std::pair{"https://localhost", "not find / \r\n"},
                             std::pair{"https:///p", "no hostname\r\n"}}) {
        auto t = start_tool({url}, false);
        EXPECT_EQ(t->wait_exit(10s), std::optional<int>(1)) << url;
        EXPECT_EQ(tool_err(), text) << url;
    }
}

// The daemon serves openssl s_client: the client's bytes shown with control bytes as ^x,
// Ctrl-C ends a connection, the daemon goes on listening.
TEST_F(SslTelnet, DaemonServesOpensslClient) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    qel_test::ScopedEnv port("SSL_PORT", "33333"), cert("SSL_CERT", certs_->pem("local").string()),
        key("SSL_KEY", certs_->key("local").string()), chain("SSL_CHAIN", certs_->pem("inter").string());
    auto daemon = start_tool({"-d"}, false);
    ASSERT_TRUE(wait_listening(33333, 30s)) << tool_err();
    auto client = [&](const std::string& bytes, const char* log) {
        Child c({"openssl", "s_client", "-connect", "127.0.0.1:33333", "-quiet", "-no_ign_eof", "-verify_return_error", "-CAfile",
                 certs_->pem("root").string(), "-verify_hostname", "localhost"},
                dir_.path() / log, true);
        std::this_thread::sleep_for(500ms);
        c.write_stdin(bytes);
        c.close_stdin();
        return c.wait_exit(20s);
    };
    EXPECT_EQ(client("ab\x01\n", "c1.txt"), std::optional<int>(0))
        << qel_test::read_file(dir_.path() / "c1.txt.err").value_or("");
    ASSERT_TRUE(wait_for([&] { return tool_out(); }, "=== close 127.0.0.1\r\n", 10s)) << tool_out();
    client("x\x03y", "c2.txt");
    ASSERT_TRUE(wait_for([&] { return tool_out(); }, " ^C \r\n=== close", 10s)) << tool_out();
    const std::string out = tool_out();
    EXPECT_EQ(out.rfind(" demon port ...  33333 \r\n cert file  ...  " + certs_->pem("local").string(), 0), 0u) << out;
    EXPECT_NE(out.find("\r\n=====  conect from 127.0.0.1 \r\nab^a\n Eof \r\n=== close 127.0.0.1\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n=====  conect from 127.0.0.1 \r\nx ^C \r\n"), std::string::npos) << out;
    EXPECT_FALSE(daemon->wait_exit(0ms)) << "the daemon ended";

    // Missing settings and unreadable files.
    daemon.reset();
    {
        qel_test::ScopedEnv none("SSL_PORT", std::nullopt);
        auto d = start_tool({"-d"}, false);
        EXPECT_EQ(d->wait_exit(10s), std::optional<int>(1));
        EXPECT_EQ(tool_err(), "Not fined port .  Use  export SSL_PORT= \r\n");
    }
    {
        qel_test::ScopedEnv bad("SSL_CERT", (dir_.path() / "nocert.pem").string());
        auto d = start_tool({"-d"}, false);
        EXPECT_EQ(d->wait_exit(10s), std::optional<int>(ENOENT));
        EXPECT_EQ(tool_err(), "can't access cert='" + (dir_.path() / "nocert.pem").string() + "'  \r\n");
    }
}

// The self test: its own program as the daemon (whatever PATH holds), the client against
// it, the verdict from the chain and the name.
TEST_F(SslTelnet, SelfTest) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path empty = dir_.path() / "empty-path";
    fs::create_directories(empty);
    qel_test::ScopedEnv path("PATH", empty.string());
    auto run_self = [&](std::vector<std::string> args) {
        auto t = start_tool(std::move(args), false);
        return t->wait_exit(60s);
    };
    const std::string cert = "-cert=" + certs_->pem("local").string(), key = "-key=" + certs_->key("local").string(),
                      chain = "-chain=" + certs_->pem("inter").string(), root = "-c=" + certs_->pem("root").string();
    EXPECT_EQ(run_self({"-self", cert, key, chain, root}), std::optional<int>(0)) << tool_out() << tool_err();
    EXPECT_NE(tool_out().find("connected 127.0.0.1:33333"), std::string::npos) << tool_out();
    // The daemon is another process on the same output: its close line may come before or
    // after the client's end line, but the verdict is written last, once the daemon ended.
    const std::string out = tool_out();
    const std::string verdict = "\nGood     0 \n";
    ASSERT_GE(out.size(), verdict.size()) << out;
    EXPECT_EQ(out.substr(out.size() - verdict.size()), verdict) << out;
    EXPECT_NE(out.find(" OWARI \n"), std::string::npos) << out;
    EXPECT_LT(out.find(" OWARI \n"), out.size() - verdict.size()) << out;

    // Another port; the chain verifies but the certificate does not name 127.0.0.1.
    EXPECT_EQ(run_self({"-self=44444", "-cert=" + certs_->pem("valid").string(),
                        "-key=" + certs_->key("valid").string(), chain, root}),
              std::optional<int>(1));
    EXPECT_NE(tool_out().find("connected 127.0.0.1:44444"), std::string::npos) << tool_out();
    EXPECT_NE(tool_out().find("NOT Good     -103 \n"), std::string::npos) << tool_out();
    EXPECT_EQ(tool_out().find("Good     0"), std::string::npos);

    // An issuer the store does not know.
    EXPECT_EQ(run_self({"-self", cert, key, chain, "-c=" + certs_->pem("other").string()}), std::optional<int>(1));
    EXPECT_NE(tool_out().find("NOT Good     20 \n"), std::string::npos) << tool_out();

    // "-cert=" is no trust store: the self test needs one.
    EXPECT_EQ(run_self({"-self", cert, key}), std::optional<int>(1));
    EXPECT_NE(tool_err().find(" option error  -self は -c が必要   need -c if use -self \n"), std::string::npos)
        << tool_err();

    // A daemon that cannot start (its key is missing): the child's exit code.
    EXPECT_EQ(run_self({"-self", cert, "-key=" + (dir_.path() / "nokey.pem").string(), root}),
              std::optional<int>(ENOENT));
    EXPECT_NE(tool_out().find("NOT Good     -1 \nError   #2 \n"), std::string::npos) << tool_out();
}

// The self test started as a shell starts a background job (SIGINT inherited as ignored,
// as `trap '' INT` or `cmd &` leave it): the daemon it starts ignores SIGINT too, and the
// verdict still comes once the check is done.
TEST_F(SslTelnet, SelfTestEndsWithSigintInheritedAsIgnored) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    struct IgnoreSigint {  // for the start only: the tool inherits the ignore
        struct sigaction old {};
        IgnoreSigint() {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            ::sigaction(SIGINT, &ign, &old);
        }
        ~IgnoreSigint() { ::sigaction(SIGINT, &old, nullptr); }
    };
    std::unique_ptr<Child> tool;
    {
        IgnoreSigint ignore;
        tool = start_tool({"-self", "-cert=" + certs_->pem("local").string(), "-key=" + certs_->key("local").string(),
                           "-chain=" + certs_->pem("inter").string(), "-c=" + certs_->pem("root").string()},
                          false);
    }
    ASSERT_GT(tool->pid(), 0);
    EXPECT_TRUE(qel_test::signal_in_mask(tool->pid(), "SigIgn", SIGINT)) << "the start did not leave SIGINT ignored";
    // The self test's own bounds: the daemon's start (30 s at most) and the client's check.
    EXPECT_EQ(tool->wait_exit(60s), std::optional<int>(0)) << tool_out() << tool_err();
    const std::string out = tool_out();
    EXPECT_NE(out.find("\nGood     0 \n"), std::string::npos) << out;
}

// A process's state letter from /proc/<pid>/stat; '\0' when it is gone.
char proc_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// The first child process of `parent` (its main thread's); -1 when it has none.
pid_t child_of(pid_t parent) {
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    long pid = -1;
    return in >> pid ? static_cast<pid_t>(pid) : -1;
}

// Whether SIGTERM is in the process's signal set `field` of /proc/<pid>/status ("SigIgn",
// "SigBlk").
bool sigterm_in(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return (std::stoull(line.substr(field.size() + 1), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    return false;
}

// The self test's daemon ends with its self test: SIGTERM to the tool (default signal
// dispositions) while its daemon listens ends the daemon too and closes the port. The
// daemon listens on the loopback only (its client connects to 127.0.0.1).
TEST_F(SslTelnet, SelfTestDaemonEndsWithTheToolAndListensOnTheLoopbackOnly) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    auto tool = start_tool({"-self", "-cert=" + certs_->pem("local").string(), "-key=" + certs_->key("local").string(),
                            "-chain=" + certs_->pem("inter").string(), "-c=" + certs_->pem("root").string()},
                           false);
    ASSERT_GT(tool->pid(), 0);
    // The tool is held still as soon as it has started its daemon, before its client runs.
    pid_t daemon = -1;
    for (int i = 0; i < 6000 && (daemon = child_of(tool->pid())) <= 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(daemon, 0) << tool_err();
    ASSERT_EQ(::kill(tool->pid(), SIGSTOP), 0);
    struct EndDaemon {  // a daemon left running by a failure here must not outlive the test
        pid_t pid;
        ~EndDaemon() {
            if (proc_state(pid) != '\0' && proc_state(pid) != 'Z') ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
    } end_daemon{daemon};
    ASSERT_TRUE(wait_listening(33333, 30s)) << tool_err();
    // Default dispositions: nothing ignores SIGTERM. (The daemon's mask is the one the tool
    // had before it started it; the tool itself may be held inside that start, with all
    // signals blocked for the moment.)
    EXPECT_FALSE(sigterm_in(tool->pid(), "SigIgn"));
    EXPECT_FALSE(sigterm_in(daemon, "SigIgn"));
    EXPECT_FALSE(sigterm_in(daemon, "SigBlk"));
    // The listener is the daemon's, on 127.0.0.1 only.
    const auto inodes = listening_inodes(33333);
    ASSERT_EQ(inodes.size(), 1u);
    EXPECT_TRUE(process_holds_socket(daemon, inodes[0]));
    unsigned listen_address = 0;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
        unsigned la = 0, lp = 0, st = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X %*x:%*x %*x:%*x %*x %*u %*d %lu", &la, &lp, &st,
                        &inode) == 4 &&
            inode == inodes[0])
            listen_address = la;
    }
    EXPECT_EQ(listen_address, 0x0100007Fu) << "the daemon does not listen on 127.0.0.1 only";

    // SIGTERM to the tool: it ends by the signal, and its daemon with it.
    ASSERT_EQ(::kill(tool->pid(), SIGTERM), 0);
    ::kill(tool->pid(), SIGCONT);
    EXPECT_EQ(tool->wait_exit(20s), std::optional<int>(128 + SIGTERM));
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        const char state = proc_state(daemon);
        gone = state == '\0' || state == 'Z' || state == 'X';
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the daemon outlived its self test";
    ::waitpid(daemon, nullptr, WNOHANG);  // reaped here when this process adopted it
    EXPECT_TRUE(listening_inodes(33333).empty()) << "the port is still open";
}

// Every refusal of the command line and of the daemon's settings: the exit code and the
// text on the error stream, before anything is connected to or listened on.
TEST_F(SslTelnet, UsageAndOptionErrors) {
    const std::string cert = certs_->pem("local").string(), key = certs_->key("local").string();
    const std::string nofile = (dir_.path() / "nofile").string();
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> ssl_port;  // SSL_PORT for the daemon cases
        int code;
        std::string err;        // expected on the error stream (a part of it)
        bool whole = false;     // err is the whole error stream
    } cases[] = {
        {{"-?"}, {}, 1, " SSL Telnet modoki "},
        {{"-?"}, {}, 1, "V-2.09\r\n"},
        {{"-self", "-?"}, {}, 1, "      -self or -self=nnn  :  nnn= Test port   \n"},
        {{"-q"}, {}, 1, "\n option error -q  \n"},
        {{"127.0.0.1", "no-such-service-name"}, {}, 1, "cant get port name  no-such-service-name \r\n", true},
        {{"127.0.0.1", "1", "-nossl=" + nofile}, {}, 1, " Cant't open \n"},
        {{"127.0.0.1", "70000"}, {}, 1, "port 70000 is not a port number (1..65535) \r\n", true},
        {{"127.0.0.1", "0"}, {}, 1, "port 0 is not a port number (1..65535) \r\n", true},
        {{"-self=abc", "-c"}, {}, 1, "\n option error -self=abc port 1..65535 \n"},
        {{"-self=65536", "-c"}, {}, 1, "\n option error -self=65536 port 1..65535 \n"},
        {{"-d"}, std::string("70000"), 1, "SSL_PORT='70000' is not a port number (1..65535) \r\n", true},
        {{"-d"}, std::string("abc"), 1, "SSL_PORT='abc' is not a port number (1..65535) \r\n", true},
        {{"-d"}, std::string("0"), 1, "SSL_PORT='0' is not a port number (1..65535) \r\n", true},
        {{"-d"}, std::string(""), 1, "SSL_PORT='' is not a port number (1..65535) \r\n", true},
        {{"-d"}, std::nullopt, 1, "Not fined port .  Use  export SSL_PORT= \r\n", true},
    };
    qel_test::ScopedEnv c("SSL_CERT", cert), k("SSL_KEY", key), ch("SSL_CHAIN", std::nullopt);
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        qel_test::ScopedEnv port("SSL_PORT", t.ssl_port);
        auto tool = start_tool(t.args, false);
        EXPECT_EQ(tool->wait_exit(10s), std::optional<int>(t.code));
        if (t.whole)
            EXPECT_EQ(tool_err(), t.err);
        else
            EXPECT_NE(tool_err().find(t.err), std::string::npos) << tool_err();
        EXPECT_EQ(tool_out().find("network linking"), std::string::npos) << "it went on: " << tool_out();
    }
}

// A checking tool reports a failed connection as a failure: client and GET mode end with
// exit code 1 when no connection came about.
TEST_F(SslTelnet, ConnectionFailuresExitOne) {
    RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    auto tool = start_tool({"127.0.0.1", std::to_string(refused.port())}, false);
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(1));
    EXPECT_EQ(tool_err(), "cannot connect \n");
    EXPECT_NE(tool_out().find(" net down\r\n"), std::string::npos) << tool_out();

    tool = start_tool({"127.0.0.1", std::to_string(refused.port()), "-nossl"}, false);
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(1));
    EXPECT_EQ(tool_err(), "cannot connect \n");

    tool = start_tool({"no-such-host.invalid", "443"}, false);
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(1));
    EXPECT_NE(tool_out().find("name lookup: no-such-host.invalid: no such name"), std::string::npos) << tool_out();

    tool = start_tool({"https://no-such-host.invalid/page.html"}, false);
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(1));
    EXPECT_NE(tool_out().find(" host[no-such-host.invalid]\r\n"), std::string::npos) << tool_out();
}

// A host that never answers the connect (an address routed into the loopback interface of
// a network of the test's own, where nobody answers): the tool gives up after the relay's
// connect bound, not after the system's minutes, and says that the connection timed out.
TEST_F(SslTelnet, AHostThatNeverAnswersTimesOutAfterTheConnectBound) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_TRUE(net.route_into_lo("10.77.0.0", 24));
    // The control: the same run against a port that refuses at once.
    RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const auto control = qel_test::time_of([&] {
        EXPECT_EQ(start_tool({"127.0.0.1", std::to_string(refused.port()), "-nossl"}, false)->wait_exit(
                      std::chrono::milliseconds(qel_test::kReadyMs)),
                  std::optional<int>(1));
    });
    std::optional<int> code;
    const auto took = qel_test::time_of([&] {
        code = start_tool({"10.77.0.2", "9200", "-nossl"}, false)->wait_exit(std::chrono::milliseconds(qel_test::kReadyMs));
    });
    EXPECT_EQ(code, std::optional<int>(1));
    EXPECT_NE(tool_out().find("connect... 10.77.0.2:9200\nconnection timed out: no answer within 10 s\n"), std::string::npos)
        << tool_out();
    EXPECT_EQ(tool_err(), "cannot connect \n");
    const auto bound = std::chrono::milliseconds(relay::kConnectTimeoutMs);
    EXPECT_GE(took, bound) << "given up before the bound";
    EXPECT_LT(took, bound + qel_test::ControlBound{control}.bound()) << "control " << control.count() << " ms";
}

// A host name behind a name server that never answers (the tool alone sees the test's
// resolv.conf, whose own time-outs take minutes): the tool gives up after the suite's lookup
// bound and says that the name server did not answer, not that the name does not exist.
TEST_F(SslTelnet, ASilentNameServerIsToldAsSuchWithinTheLookupBound) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    SilentNameServer dns;
    ASSERT_TRUE(dns.ok()) << "no name server socket on 127.0.0.1:53";
    const fs::path resolv = dir_.path() / "resolv.conf";
    std::ofstream(resolv) << kSilentResolvConf;
    // The control: the same run, in the same namespace, with a host written as numbers
    // (no lookup) on a port that refuses at once.
    RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    auto in_namespace = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {QEL_MOUNT_NS_EXEC, resolv.string(), "/etc/resolv.conf", kTool});
        return std::make_unique<Child>(args, dir_.path() / "tool_out.txt", false);
    };
    const auto control = qel_test::time_of([&] {
        EXPECT_EQ(in_namespace({"127.0.0.1", std::to_string(refused.port()), "-nossl"})->wait_exit(
                      std::chrono::milliseconds(qel_test::kReadyMs)),
                  std::optional<int>(1));
    });
    ASSERT_EQ(tool_err(), "cannot connect \n") << "the control did not run in the namespace";
    std::optional<int> code;
    bool asked = false;
    const auto took = qel_test::time_of([&] {
        auto tool = in_namespace({"qel-host.test", "9200", "-nossl"});
        asked = qel_test::within(qel_test::kReadyMs, [&] { return dns.asked() || tool->wait_exit(0ms); });
        asked = asked && dns.asked();
        code = tool->wait_exit(std::chrono::milliseconds(qel_test::kReadyMs));
    });
    EXPECT_TRUE(asked) << "the lookup never reached the test's name server";
    EXPECT_EQ(code, std::optional<int>(1));
    EXPECT_NE(tool_out().find("name lookup: qel-host.test: the name server did not answer"), std::string::npos) << tool_out();
    EXPECT_EQ(tool_out().find("no such name"), std::string::npos) << tool_out();
    const auto bound = std::chrono::milliseconds(plat::net::kLookupMs);
    EXPECT_GE(took, bound) << "given up before the bound";
    EXPECT_LT(took, bound + qel_test::ControlBound{control}.bound()) << "control " << control.count() << " ms";
}

// A name server that fails the lookup at once (it answers that it cannot resolve the name,
// or nobody listens at its address): the tool says so, not that it did not answer.
TEST_F(SslTelnet, ANameServerThatFailsAtOnceIsToldAsSuch) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path resolv = dir_.path() / "resolv.conf";
    std::ofstream(resolv) << relay_test::kNoNameServerResolvConf;
    relay_test::with_failing_name_servers([&](const char* what, const relay_test::FailingNameServer* dns) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(!dns || dns->ok()) << "no name server socket on 127.0.0.1:53";
        Child tool({QEL_MOUNT_NS_EXEC, resolv.string(), "/etc/resolv.conf", kTool, "qel-host.test", "9200", "-nossl"},
                   dir_.path() / "tool_out.txt", false);
        EXPECT_EQ(tool.wait_exit(std::chrono::milliseconds(qel_test::kReadyMs)), std::optional<int>(1));
        EXPECT_NE(tool_out().find("name lookup: qel-host.test: the name server answered at once that it cannot "
                                  "resolve the name"),
                  std::string::npos)
            << tool_out();
        EXPECT_EQ(tool_out().find("did not answer"), std::string::npos) << tool_out();
        if (dns) {
            EXPECT_GT(dns->answered(), 0) << "the lookup never reached the test's name server";
        }
    });
}

// A trust store that cannot be read ends with the error number of that read, exactly.
TEST_F(SslTelnet, TrustStoreLoadErrorKeepsItsErrorNumber) {
    const fs::path empty = dir_.path() / "nocerts.pem";
    std::ofstream(empty) << "# no certificate here\n";
    const fs::path folder = dir_.path() / "a-folder.pem";
    fs::create_directories(folder);
    // Names OpenSSL would have opened itself: a FIFO (an open that waits for a writer), a
    // link to /dev/zero (a read without end), a sparse file far over any trust store.
    const fs::path fifo = dir_.path() / "fifo.pem", zero = dir_.path() / "zero.pem", huge = dir_.path() / "huge.pem";
    ASSERT_TRUE(qel_test::lay_odd(fifo, qel_test::Odd::fifo));
    ASSERT_TRUE(qel_test::lay_odd(zero, qel_test::Odd::link_to_device));
    ASSERT_TRUE(qel_test::lay_odd(huge, qel_test::Odd::oversized));
    struct Case {
        std::string file;
        int code;
        std::string text;
    } cases[] = {
        {(dir_.path() / "missing.pem").string(), ENOENT, std::strerror(ENOENT)},
        {folder.string(), EISDIR, std::strerror(EISDIR)},
        {empty.string(), 1, "PEM の証明書がありません"},
        {fifo.string(), EACCES, "not a regular file (a FIFO, a device or a socket is never read)"},
        {zero.string(), EACCES, "not a regular file (a FIFO, a device or a socket is never read)"},
        {huge.string(), EFBIG, std::strerror(EFBIG)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int port = 0;
        auto server = start_server("local", "inter", &port);
        ASSERT_TRUE(server);
        auto tool = start_tool({"localhost", std::to_string(port), "-c=" + c.file});
        EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(c.code));
        EXPECT_NE(tool_out().find("rootCA [" + c.file + "] の読み込みに失敗しました: " + c.text), std::string::npos)
            << tool_out();
    }
}

// The six carried bundles: "-c", "-c21", "-c15" are the system's public roots (OpenSSL's
// default file, here $SSL_CERT_FILE with the root "other" standing in for a public CA);
// "-ct", "-ct21", "-ct15" add the service provider's roots of C:\qel\cert_velmorac.pem
// (here the test root, sealed as installed). Each against a server whose chain it holds
// and one whose chain it does not hold.
TEST_F(SslTelnet, CarriedBundles) {
    qel_test::DriveTree drives;
    qel_test::ScopedEnv pub("SSL_CERT_FILE", certs_->pem("other").string());
    std::string body = "# QEL test root\r\n" + *qel_test::read_file(certs_->pem("root"));
    drives.write("C/qel/cert_velmorac.pem",
                 common::ca_bundle::seal(body, common::ca_bundle::Constants{}, "2027/01/15", std::time(nullptr), "d"));
    // One server per certificate, each serving one client after the other.
    struct Server {
        const char* leaf;
        const char* chain;
        int port = 0;
        std::unique_ptr<Child> child;
    } servers[] = {{"localother", "", 0, nullptr}, {"local", "inter", 0, nullptr}, {"self", "", 0, nullptr}};
    for (Server& sv : servers) {
        auto make = [&](int p) {
            std::vector<std::string> a = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(p), "-cert",
                                          certs_->pem(sv.leaf).string(), "-key", certs_->key(sv.leaf).string(), "-quiet"};
            if (*sv.chain) a.insert(a.end(), {"-cert_chain", certs_->pem(sv.chain).string()});
            return std::make_unique<Child>(a, dir_.path() / (std::string(sv.leaf) + "_out.bin"), true);
        };
        std::string why;
        sv.child = start_owned_listener(make, &sv.port, &why);
        ASSERT_TRUE(sv.child) << "s_server did not start: " << why;
    }
    auto port_of = [&](const char* leaf) {
        for (const Server& sv : servers)
            if (std::string(sv.leaf) == leaf) return std::to_string(sv.port);
        return std::string();
    };
    struct Case {
        const char* option;
        const char* leaf;
        long verify;  // 0: the bundle holds the chain
    } cases[] = {
        {"-c", "localother", 0},   {"-c", "local", 20},   {"-c21", "localother", 0}, {"-c21", "local", 20},
        {"-c15", "localother", 0}, {"-c15", "local", 20}, {"-ct", "local", 0},       {"-ct", "localother", 0},
        {"-ct", "self", 18},       {"-ct21", "local", 0}, {"-ct21", "self", 18},     {"-ct15", "local", 0},
        {"-ct15", "self", 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.leaf);
        auto tool = start_tool({"localhost", port_of(c.leaf), c.option});
        if (c.verify == 0) {
            EXPECT_TRUE(wait_for([&] { return tool_out(); }, " Good specific", 30s)) << tool_out() << tool_err();
            EXPECT_EQ(tool_out().find("認証時エラー発生"), std::string::npos) << tool_out();
            tool.reset();  // the server takes the next client
        } else {
            EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(1)) << tool_out();
            EXPECT_NE(tool_out().find("  SSL_get_verify_result の戻り値 = " + std::to_string(c.verify) + "\r\n"),
                      std::string::npos)
                << tool_out();
            EXPECT_EQ(tool_out().find("Good specific"), std::string::npos);
        }
    }
    // Nothing was written for the bundles (no world-writable copies in /tmp or here).
    for (const char* o : {"-c", "-ct", "-c15", "-ct15", "-c21", "-ct21"}) {
        EXPECT_FALSE(fs::exists(std::string("/tmp/qelSSLcaB%") + o)) << o;
        EXPECT_FALSE(fs::exists(std::string("qelSSLcaB%") + o)) << o;
    }

    // Without the provider's file "-ct" says which file it needs; "-c" still runs.
    fs::remove(drives.drive('C') / "qel" / "cert_velmorac.pem");
    auto tool = start_tool({"localhost", port_of("local"), "-ct"});
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(ENOENT));
    EXPECT_NE(tool_out().find(" -ct は事業者のルート証明書 C:\\qel\\cert_velmorac.pem を使います。"), std::string::npos)
        << tool_out();
    // No public root bundle: the error of its read.
    qel_test::ScopedEnv none("SSL_CERT_FILE", (dir_.path() / "no-roots.pem").string());
    tool = start_tool({"localhost", port_of("local"), "-c15"});
    EXPECT_EQ(tool->wait_exit(30s), std::optional<int>(ENOENT));
    EXPECT_NE(tool_out().find("rootCA [" + (dir_.path() / "no-roots.pem").string() + "]"), std::string::npos)
        << tool_out();
}

// The daemon says at its start when its certificate or key cannot serve a handshake (and
// still listens, as told).
TEST_F(SslTelnet, DaemonSaysWhenItsFilesDoNotLoad) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path notpem = dir_.path() / "not.pem";
    std::ofstream(notpem) << "not a certificate\n";
    struct Case {
        std::string cert, key, says;
    } cases[] = {
        {notpem.string(), certs_->key("local").string(), " cannot load cert='" + notpem.string() + "' (PEM certificate): "},
        {certs_->pem("local").string(), notpem.string(), " cannot load key='" + notpem.string() + "' (PEM private key): "},
        {certs_->pem("local").string(), certs_->key("valid").string(),
         " cannot load key='" + certs_->key("valid").string() + "' (PEM private key): error:05800074:x509 certificate "
         "routines::key values mismatch"},
    };
    for (const auto& c : cases) {
        qel_test::ScopedEnv port("SSL_PORT", "33333"), cert("SSL_CERT", c.cert), key("SSL_KEY", c.key),
            chain("SSL_CHAIN", std::nullopt);
        auto daemon = start_tool({"-d"}, false);
        ASSERT_TRUE(wait_listening(33333, 30s)) << tool_err();
        EXPECT_NE(tool_err().find(c.says), std::string::npos) << tool_err();
        daemon.reset();
    }
    // Files that serve: not a word.
    qel_test::ScopedEnv port("SSL_PORT", "33333"), cert("SSL_CERT", certs_->pem("local").string()),
        key("SSL_KEY", certs_->key("local").string()), chain("SSL_CHAIN", certs_->pem("inter").string());
    auto daemon = start_tool({"-d"}, false);
    ASSERT_TRUE(wait_listening(33333, 30s)) << tool_err();
    EXPECT_EQ(tool_err(), "");
}

// The daemon reads its certificate, key and chain once, before it listens, through the
// open gate: a FIFO, a link to /dev/zero or a file far over any key's size ends it at once
// with the reason, never an open that waits for a writer or a read without end.
TEST_F(SslTelnet, DaemonRefusesOddFilesBeforeListening) {
    const std::string odd_words = "is no regular file: a FIFO, a device or a socket is never read \r\n";
    struct Case {
        const char* variable;  // the file laid odd
        const char* what;      // as the daemon names it
        qel_test::Odd kind;
        int code;
        std::string says;
    } cases[] = {
        {"SSL_CERT", "cert", qel_test::Odd::fifo, EACCES, odd_words},
        {"SSL_KEY", "key", qel_test::Odd::fifo, EACCES, odd_words},
        {"SSL_CERT", "cert", qel_test::Odd::link_to_device, EACCES, odd_words},
        {"SSL_KEY", "key", qel_test::Odd::link_to_device, EACCES, odd_words},
        {"SSL_CHAIN", "chain", qel_test::Odd::link_to_fifo, EACCES, odd_words},
        {"SSL_KEY", "key", qel_test::Odd::oversized, EFBIG, "is larger than 16777216 bytes \r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + qel_test::odd_name(c.kind));
        const fs::path odd = dir_.path() / ("odd" + std::to_string(n++) + ".pem");
        ASSERT_TRUE(qel_test::lay_odd(odd, c.kind));
        qel_test::ScopedEnv port("SSL_PORT", "33333"), cert("SSL_CERT", certs_->pem("local").string()),
            key("SSL_KEY", certs_->key("local").string()), chain("SSL_CHAIN", certs_->pem("inter").string());
        qel_test::ScopedEnv laid(c.variable, odd.string());
        const auto t0 = std::chrono::steady_clock::now();
        auto daemon = start_tool({"-d"}, false);
        EXPECT_EQ(daemon->wait_exit(20s), std::optional<int>(c.code));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        EXPECT_EQ(tool_err(), std::string("can't access ") + c.what + "='" + odd.string() + "'  \r\n " + c.what + "='" +
                                  odd.string() + "' " + c.says);
        EXPECT_EQ(tool_out().find(" demon port"), std::string::npos) << "it went on: " << tool_out();
    }
}

// The daemon read its files once, at its start: replaced by FIFOs while it runs, they are
// never opened again, and the next client is served with the certificate read then.
TEST_F(SslTelnet, DaemonServesWithTheFilesItReadAtItsStart) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    const fs::path cert = dir_.path() / "cert.pem", key = dir_.path() / "key.pem", chain = dir_.path() / "chain.pem";
    fs::copy_file(certs_->pem("local"), cert);
    fs::copy_file(certs_->key("local"), key);
    fs::copy_file(certs_->pem("inter"), chain);
    qel_test::ScopedEnv port("SSL_PORT", "33333"), env_cert("SSL_CERT", cert.string()), env_key("SSL_KEY", key.string()),
        env_chain("SSL_CHAIN", chain.string());
    auto daemon = start_tool({"-d"}, false);
    ASSERT_TRUE(wait_listening(33333, 30s)) << tool_err();
    for (const fs::path& f : {cert, key, chain}) {
        fs::remove(f);
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    }
    Child client({"openssl", "s_client", "-connect", "127.0.0.1:33333", "-quiet", "-no_ign_eof", "-verify_return_error",
                  "-CAfile", certs_->pem("root").string(), "-verify_hostname", "localhost"},
                 dir_.path() / "client.txt", true);
    client.write_stdin("after the swap\n");
    client.close_stdin();
    EXPECT_EQ(client.wait_exit(30s), std::optional<int>(0))
        << qel_test::read_file(dir_.path() / "client.txt.err").value_or("");
    EXPECT_TRUE(wait_for([&] { return tool_out(); }, "after the swap\n Eof \r\n=== close 127.0.0.1\r\n", 10s)) << tool_out();
    EXPECT_FALSE(daemon->wait_exit(0ms)) << "the daemon ended";
}

// The self test's verdict comes from its own daemon: with another daemon already on the
// port (serving a good certificate), a self test of an expired one fails and says why.
TEST_F(SslTelnet, SelfTestWithThePortTaken) {
    PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    qel_test::ScopedEnv port("SSL_PORT", "33333"), cert("SSL_CERT", certs_->pem("local").string()),
        key("SSL_KEY", certs_->key("local").string()), chain("SSL_CHAIN", certs_->pem("inter").string());
    qel_test::TempDir other;
    auto other_daemon = std::make_unique<Child>(std::vector<std::string>{kTool, "-d"}, other.path() / "d.txt", false);
    ASSERT_TRUE(wait_listening(33333, 30s));

    auto tool = start_tool({"-self", "-cert=" + certs_->pem("localold").string(), "-key=" + certs_->key("localold").string(),
                            "-chain=" + certs_->pem("inter").string(), "-c=" + certs_->pem("root").string()},
                           false);
    auto code = tool->wait_exit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, EADDRINUSE) << "the exit code of the self test's daemon, which could not listen";
    const std::string out = tool_out(), err = tool_err();
    EXPECT_EQ(out.find("Good     0"), std::string::npos) << out;
    EXPECT_EQ(out.find("connected 127.0.0.1:33333"), std::string::npos) << "it checked another daemon: " << out;
    EXPECT_NE(out.find(" OWARI \nNOT Good     -1 \nError   #" + std::to_string(EADDRINUSE) + " \n"), std::string::npos)
        << out;
    EXPECT_NE(err.find(" bind error\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" self test: its daemon on port 33333 has ended (exit code " + std::to_string(EADDRINUSE) + ")"),
              std::string::npos)
        << err;
    EXPECT_FALSE(other_daemon->wait_exit(0ms)) << "the other daemon was left alone";
    // Its client was never served by the other daemon.
    EXPECT_EQ(qel_test::read_file(other.path() / "d.txt").value_or("").find("conect from"), std::string::npos);
}

}  // namespace
