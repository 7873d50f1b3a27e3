// The frame kvt as a real process against the test host, with the test child in place of
// the text window program, in a temporary drive tree with a private runtime folder.
#include "tools/testhost/host.h"
#include "tools/testhost/wire.h"

#include "frame_run_fixture.h"
#include "frame_sockets.h"
#include "plat/base/process/process.h"
#include "support/loopback_listener.h"
#include "support/odd_files.h"
#include "support/private_net.h"
#include "support/test_support.h"
#include "common/core/keepalive.h"
#include "frame/link.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <cstring>
#include <optional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace testhost;
namespace fs = std::filesystem;

namespace {

using frame_run::frame;

// One frame run: the drive tree with the suite folder, the test host, the logs.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The suite folder as installed: the frame and (as the text window) the test child.
        ASSERT_NO_FATAL_FAILURE(frame_run::lay_out(
            tree_, {{QEL_KVT, "kvt.exe"}, {QEL_TEST_CHILD, "test_child.exe"}}, &rt_, &qel_, &env_));
        env_.emplace_back(
            std::make_unique<qel_test::ScopedEnv>("QEL_STANDIN_LOG", (tree_.root() / "standin.log").string()));
        ui_script({});
    }

    void TearDown() override {
        if (kvt_ && kvt_->valid() && kvt_->wait(0) != plat::process::WAIT_OBJECT_0) kvt_->terminate(9);
        if (kvt_) kvt_->wait(5000);
        kvt_.reset();
        // Whatever the frame left running (children, a second frame) ends with the test.
        frame_run::end_own_children();
        if (HasFailure()) {
            frame_run::print_logs(tree_, {"child.log", "ui.log", "standin.log"});
            for (const auto& e : host_.events()) std::fprintf(stderr, "%s\n", format_event(e).c_str());
        }
    }

    // kvterm.txt in the suite folder: two hosts that do not answer (so only -h= connects by
    // itself), the test child as the text window program, and the extra lines.
    void settings(const std::string& extra = "") {
        std::string s = "$host   =  nohost-a.invalid\r\n$host   =  nohost-b.invalid\r\n"
                        "$winjob  =  C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n" +
                        extra;
        tree_.write("C/qel/kvterm.txt", s);
    }
    void ui_script(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        tree_.write("ui.txt", s);
    }
    std::string host_option(const std::string& login = "") const {
        if (login.empty()) return "-h=127.0.0.1:" + std::to_string(host_.port());
        return "-h=//127.0.0.1:" + std::to_string(host_.port()) + "/" + login;
    }

    void start_kvt(const std::vector<std::string>& args) {
        plat::process::StartOptions opt;
        opt.show = plat::process::SW_SHOWNORMAL;
        opt.current_directory = "C:\\";
        started_ = std::chrono::steady_clock::now();
        // The command line as a starter on the workstation gives it (the frame starts a new
        // frame with it after a lost connection).
        std::vector<std::string> items{"C:\\qel\\kvt.exe"};
        items.insert(items.end(), args.begin(), args.end());
        kvt_ = plat::process::start_host(qel_ / "kvt.exe", args, opt, plat::process::join_command_line(items));
        ASSERT_TRUE(kvt_) << "kvt did not start";
    }
    // Starts the frame with -h= and takes its connection.
    void connect(const std::vector<std::string>& more = {}, const std::string& login = "") {
        std::vector<std::string> args{host_option(login)};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(start_kvt(args));
        ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    }

    // Starts the frame against a host of this test whose socket takes little at a time (a
    // 4 KB receive buffer); *host: the host's side of the connection.
    void connect_slow_reader(int* host) {
        qel_test::LoopbackListener lst(4096);
        ASSERT_TRUE(lst.ok());
        ASSERT_NO_FATAL_FAILURE(start_kvt({"-h=127.0.0.1:" + std::to_string(lst.port())}));
        *host = lst.accept(qel_test::kReadyMs);
        ASSERT_GE(*host, 0) << "the frame did not connect";
    }

    // The control of an ending signal: a frame connected to a host with a small receive
    // buffer, with nothing to send it (with_window: with the text window open, as the host
    // opens it), ends on the signal; the time it took. Its logs go before the case's own run.
    std::chrono::milliseconds frame_end_control(int sig, bool with_window) {
        int host = -1;
        connect_slow_reader(&host);
        std::chrono::milliseconds took{0};
        if (!HasFatalFailure() && with_window) {
            const std::string open = fixed_block(5, 'N', "0");
            EXPECT_EQ(::send(host, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
            EXPECT_TRUE(wait_child("^w1 up ")) << "the control's text window did not come up";
        }
        if (!HasFailure()) {
            took = qel_test::time_of([&] {
                EXPECT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), sig), 0);
                EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the idle frame did not end on the signal";
            });
        }
        if (with_window) {
            EXPECT_TRUE(wait_child("^w1 exit")) << "the control's text window was not closed";
        }
        if (host >= 0) ::close(host);
        kvt_.reset();
        std::error_code ec;
        fs::remove_all(qel_ / "kvtlog", ec);
        fs::remove(tree_.root() / "child.log", ec);
        return took;
    }

    // The frame connected to a host (*host) that opens the text window, then asks for a get
    // of a sparse file far larger than every socket buffer between the two and from then on
    // reads nothing.
    void get_to_a_host_that_stops_reading(int* host) {
        {
            std::ofstream(qel_ / "big.dat").close();
            fs::resize_file(qel_ / "big.dat", 512ull << 20);
        }
        ASSERT_NO_FATAL_FAILURE(connect_slow_reader(host));
        auto send_block = [h = *host](const std::string& b) {
            return ::send(h, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
        };
        ASSERT_TRUE(send_block(fixed_block(5, 'N', "0")));
        ASSERT_TRUE(wait_child("^w1 up "));
        ASSERT_TRUE(send_block(fixed_block(99, 'f', "C:\\qel\\big.dat")));
    }

    std::string child_log() const { return qel_test::read_file(tree_.root() / "child.log").value_or(""); }
    std::string ui_log() const { return qel_test::read_file(tree_.root() / "ui.log").value_or(""); }
    // Every line the frame logged (its run folders under C:\qel\kvtlog).
    std::string frame_logs() const { return frame_run::frame_logs(qel_); }
    // Waits until the child log holds a line matching the regular expression.
    bool wait_child(const std::string& re, int ms = qel_test::kReadyMs, std::smatch* m = nullptr) {
        std::regex r(re);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::string log = child_log();
            std::istringstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                std::smatch local;
                if (std::regex_search(line, local, r)) {
                    if (m) {
                        static std::string keep;
                        keep = line;
                        std::regex_search(keep, *m, r);
                    }
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Opens a child window for host window `host_win`; returns its window number.
    int open_child(int host_win) {
        EXPECT_TRUE(host_.send_block(host_win, 'N', "0"));
        auto r = host_.expect(frame(host_win, 'N'), qel_test::kReadyMs);
        EXPECT_TRUE(r) << "no 'N' answer";
        if (!r) return -1;
        return std::atoi(r->text().c_str());
    }
    bool kvt_ended(int ms) { return kvt_ && kvt_->wait(static_cast<uint32_t>(ms)) == plat::process::WAIT_OBJECT_0; }
    // Waits (a readiness wait) until the UI log holds `what`: when it was seen there.
    std::optional<std::chrono::steady_clock::time_point> ui_seen(const std::string& what, int ms = qel_test::kReadyMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (ui_log().find(what) != std::string::npos) return std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    qel_test::DriveTree tree_;
    fs::path rt_, qel_;
    std::vector<std::unique_ptr<qel_test::ScopedEnv>> env_;
    Host host_;
    std::optional<plat::process::Process> kvt_;
    std::chrono::steady_clock::time_point started_;
};

// ---- connection and terminal information ---------------------------------------------------

TEST_F(FrameTest, ConnectsByItselfWithHostOptionAndAnswersTerminalInformation) {
    settings();
    ASSERT_NO_FATAL_FAILURE(connect());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    EXPECT_GE(secs, 1.9) << "the connect waits 20 ticks after the first paint";
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST:a:b:c:0"));
    auto r = host_.expect(frame(99, 'I'), 10000);
    ASSERT_TRUE(r);
    // "w95-V%d.%02d:%d:%d: %s %s": version 1.1.1.0, columns and rows of the screen at
    // character size 16 (the screen's pixels), the start drive, the middle zoom ratio.
    std::smatch m;
    std::string text = r->text();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("w95-V1\\.10:([0-9]+):([0-9]+): C: 3/5"))) << quote_bytes(text);
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_GT(std::stoi(m[2]), 0);
    // Byte for byte: one 64-byte block, length digits of the reply, NUL padding.
    EXPECT_EQ(r->block, fixed_block(99, 'I', text));
    // Data that does not begin with HOST (any case) is refused with a box and no reply.
    ASSERT_TRUE(host_.send_block(99, 'I', "hOsT:again"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', text), 10000)) << "HOST in any case is answered";
    ASSERT_TRUE(host_.send_block(99, 'I', "NOPE:later"));
    EXPECT_TRUE(host_.absent(frame(99, 'I'), 1500));
    EXPECT_NE(ui_log().find("NOPE:later"), std::string::npos) << ui_log();
}

// A host text in IPv6 form (the frame reaches hosts by IPv4 only): refused whole, with the
// box naming the text as it was given (once cut at its first ':' into the name "["); no
// lookup, no relay. The frame runs on.
TEST_F(FrameTest, AnIpv6HostTextIsNamedWholeInItsBox) {
    settings();
    const std::string port = std::to_string(host_.port());
    for (const std::string& text : std::vector<std::string>{"[::1]:" + port, "ssl:[::1]:" + port,
                                                           "//[::1]:" + port + "/acct", "::1", "::ffff:127.0.0.1:" + port}) {
        SCOPED_TRACE(text);
        fs::remove(tree_.root() / "ui.log");
        ASSERT_NO_FATAL_FAILURE(start_kvt({"-h=" + text}));
        const std::string box = "box|ホストファイルに登録がありません|[" + text +
                                "]\\nホスト名は見つかりません\\n(IPv6のアドレスでは接続できません)|";
        EXPECT_TRUE(ui_seen(box)) << ui_log();
        const std::string ui = ui_log();
        EXPECT_EQ(std::count(ui.begin(), ui.end(), '\n'), 1) << "one box only: " << ui;
        EXPECT_FALSE(kvt_ended(0)) << "the frame ended";
        kvt_->terminate(9);
        kvt_->wait(5000);
        kvt_.reset();
    }
    // Its control: an IPv4 address with its port connects.
    fs::remove(tree_.root() / "ui.log");
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(ui_log(), "");
}

// A -f= name with Japanese bytes names its settings file whole, as a user's shortcut gives
// it: kvt.exe '-f=C:\qel\a設定.txt' reads that file and reaches the host it names, and the
// user file C:\qel\a (the name up to its first Japanese byte) keeps its bytes.
TEST_F(FrameTest, JapaneseSettingsFileNameIsUsedWhole) {
    settings();
    const std::string named = "$host = 127.0.0.1:" + std::to_string(host_.port()) +
                              "\r\n$winjob = C:\\qel\\test_child.exe\r\n$auto_exit = 0\r\n";
    tree_.write("C/qel/a設定.txt", named);
    const std::string user = "user data of C:\\qel\\a, no settings\r\n";
    tree_.write("C/qel/a", user);
    ASSERT_NO_FATAL_FAILURE(start_kvt({"-f=C:\\qel\\a設定.txt"}));
    EXPECT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not reach the host its settings file names";
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST:a:b:c:0"));
    EXPECT_TRUE(host_.expect(frame(99, 'I'), qel_test::kReadyMs)) << "the frame did not come up";
    EXPECT_EQ(qel_test::read_file(qel_ / "a"), user);
    auto kept = qel_test::read_file(qel_ / "a設定.txt");
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("127.0.0.1:" + std::to_string(host_.port())), std::string::npos) << *kept;
}

// A -f= name longer than its field (4095 bytes) is refused whole: the frame says so in its
// box and ends with 1 before it reads or writes a settings file or connects.
TEST_F(FrameTest, SettingsFileNameLongerThanItsFieldIsRefused) {
    settings();
    const auto before = qel_test::read_file(qel_ / "kvterm.txt");
    ASSERT_NO_FATAL_FAILURE(start_kvt({"-f=C:\\qel\\" + std::string(4096 - 7, 'x'), host_option()}));
    ASSERT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), std::optional<uint32_t>(1));
    EXPECT_NE(ui_log().find("box|起動オプション異常|-f=の指定が長すぎます(4095バイトまで)。"), std::string::npos) << ui_log();
    EXPECT_FALSE(host_.accept(300)) << "the frame connected";
    EXPECT_EQ(qel_test::read_file(qel_ / "kvterm.txt"), before);
}

// A settings file that is no regular file (a FIFO, a device, a socket, a folder, a link to
// a FIFO, a link loop) or is far too large is unreadable: the frame says so in its box and
// comes up at once, connecting to the host of -h= (it never waits on the file).
TEST_F(FrameTest, OddSettingsFileIsUnreadableAndTheFrameComesUpAtOnce) {
    for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
        SCOPED_TRACE(qel_test::odd_name(o));
        qel_test::remove_odd(qel_ / "kvterm.txt");
        fs::remove(tree_.root() / "ui.log");
        ASSERT_TRUE(qel_test::lay_odd(qel_ / "kvterm.txt", o, 17ull << 20));
        ASSERT_NO_FATAL_FAILURE(start_kvt({host_option()}));
        EXPECT_TRUE(host_.accept(10000)) << "the frame did not come up";
        EXPECT_NE(ui_log().find("box|端末プログラム|設定ﾌｧｲﾙを読み込みできません"), std::string::npos) << ui_log();
        kvt_->terminate(9);
        kvt_->wait(5000);
        kvt_.reset();
        frame_run::end_own_children();
    }
}

// ---- child windows ---------------------------------------------------------------------------

TEST_F(FrameTest, OpensChildrenPassesDataAndKeysAndClosesThem) {
    settings("$login_msg= 0: ab\\1Fc\r\n");
    ASSERT_NO_FATAL_FAILURE(connect());
    int w1 = open_child(5);
    ASSERT_EQ(w1, 1);
    std::smatch m;
    ASSERT_TRUE(wait_child("^w1 start pid=[0-9]+ frame=[0-9]+ hwnd=([0-9]+)", 5000, &m));
    std::string h1 = m[1];
    EXPECT_TRUE(wait_child("^w1 table 1=" + h1 + "$")) << "the 'H' table reaches the new child";
    // The child's command line: window number, record path and its length, host name.
    EXPECT_TRUE(wait_child("cmdline=.* w1 -l[0-9]{3} -t.* -i127\\.0\\.0\\.1:[0-9]+ p10000 s0 l0 m0 a1 x0\\.000000"));

    int w2 = open_child(6);
    ASSERT_EQ(w2, 2);
    ASSERT_TRUE(wait_child("^w2 start pid=[0-9]+ frame=[0-9]+ hwnd=([0-9]+)", 5000, &m));
    std::string h2 = m[1];
    EXPECT_TRUE(wait_child("^w1 table 1=" + h1 + " 2=" + h2 + "$")) << "every child gets the new table";
    EXPECT_TRUE(wait_child("^w2 table 1=" + h1 + " 2=" + h2 + "$"));

    // 'L' and 'W' data reach the child, DLE escapes removed.
    struct Case {
        std::string block, want_hex;
    } cases[] = {
        // DLE marks the next byte (high bit cleared); DLE DLE marks again; a last DLE goes.
        {fixed_block(1, 'L', "a\x10\xc1" "b\x10\x10\xc2\x10"), "61416242"},
        {fixed_block(2, 'W', "abcdefg", 5), "6162636465"},
        {variable_block(1, 'W', "xyz"), "78797a04" "00000000"},
        {variable_block(2, 'L', "vv"), "767604"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(host_.send_raw(c.block));
        int win = c.block[2] - '0';
        EXPECT_TRUE(wait_child("^w" + std::to_string(win) + " copydata C [0-9]+ " + c.want_hex + "$"))
            << quote_bytes(c.block.substr(0, 12));
    }
    EXPECT_TRUE(wait_child("^w1 repaint$")) << "short transfers are followed by a repaint";

    // Keys from a child become 'K' frames of its window, two lower-case hex digits.
    ASSERT_TRUE(host_.send_block(2, 'L', "#KEYS 0d 41 ff"));
    EXPECT_TRUE(host_.expect(frame(2, 'K', "0d"), 5000));
    EXPECT_TRUE(host_.expect(frame(2, 'K', "41"), 5000));
    auto ff = host_.expect(frame(2, 'K', "ff"), 5000);
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->block, fixed_block(2, 'K', "ff"));
    // A login text goes out once, a backslash taking the next two characters as a code.
    ASSERT_TRUE(host_.send_block(1, 'L', "#LOGIN 0"));
    for (const char* code : {"61", "62", "1F", "63"}) EXPECT_TRUE(host_.expect(frame(1, 'K', code), 5000)) << code;
    ASSERT_TRUE(host_.send_block(1, 'L', "#LOGIN 0"));
    EXPECT_TRUE(wait_child("^w1 sent login 0 .*"));
    EXPECT_TRUE(host_.absent(frame(1, 'K'), 800)) << "a login text is sent once per frame";
    // Data a program hands to the frame with copy data code 1000 goes out as 'L'.
    ASSERT_TRUE(host_.send_block(2, 'L', "#HOSTDATA to the host"));
    auto l = host_.expect(frame(2, 'L'), 5000);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->block, fixed_block(2, 'L', "to the host", 88));

    // 'E' closes window 1: the child ends, the host is told, the other child gets the
    // table without it.
    ASSERT_TRUE(host_.send_block(1, 'E', ""));
    EXPECT_TRUE(host_.expect(frame(1, 'E'), 5000));
    EXPECT_TRUE(wait_child("^w1 exit"));
    EXPECT_TRUE(wait_child("^w1 end$"));
    EXPECT_TRUE(wait_child("^w2 table 2=" + h2 + "$"));
    // The next window takes the next entry, not the freed one.
    EXPECT_EQ(open_child(7), 3);
}

// A second 'N' arrives while the frame still waits for the first child, which reads its
// start-up record late: the first child gets its own record (white background for a form
// window of kind 1), the second its own (kind 2, the frame's colours), each its own entry.
TEST_F(FrameTest, SecondOpenWaitsUntilTheFirstChildHasItsRecord) {
    // The test child has the frame's version, so it serves as the form window program too.
    settings("$winjob2 =  C:\\qel\\test_child.exe\r\n");
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_RECORD_DELAY_MS", "1500"));
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host_.send_block(5, 'N', "1"));
    ASSERT_TRUE(host_.send_block(6, 'N', "2"));
    auto r1 = host_.expect(frame(5, 'N'), 20000);
    auto r2 = host_.expect(frame(6, 'N'), 20000);
    ASSERT_TRUE(r1 && r2) << "both windows are answered";
    EXPECT_EQ(r1->block, fixed_block(5, 'N', "01"));
    EXPECT_EQ(r2->block, fixed_block(6, 'N', "02"));
    std::smatch m1, m2;
    ASSERT_TRUE(wait_child("^w1 start .* bg=([0-9a-f]{6}) ", 10000, &m1));
    std::string bg1 = m1[1];
    ASSERT_TRUE(wait_child("^w2 start .* bg=([0-9a-f]{6}) ", 10000, &m2));
    std::string bg2 = m2[1];
    EXPECT_EQ(bg1, "ffffff") << "the first child read its own record";
    EXPECT_NE(bg2, "ffffff") << "the second child read its own record";
    EXPECT_TRUE(wait_child("^w1 up 0$"));
    EXPECT_TRUE(wait_child("^w2 up 0$"));
}

// Started from the build folder, not from the suite folder, the frame still answers 'I' with
// the version of the program file it runs from.
TEST_F(FrameTest, AnswersWithTheVersionOfItsOwnProgramFile) {
    settings();
    fs::remove(qel_ / "kvt.exe");
    plat::process::StartOptions opt;
    opt.show = plat::process::SW_SHOWNORMAL;
    opt.current_directory = "C:\\";
    const std::vector<std::string> args{host_option()};
    kvt_ = plat::process::start_host(QEL_KVT, args, opt,
                                     plat::process::join_command_line({std::string(QEL_KVT), host_option()}));
    ASSERT_TRUE(kvt_) << "kvt did not start";
    ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "the frame did not connect";
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    auto r = host_.expect(frame(99, 'I'), 10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text().rfind("w95-V1.10:", 0), 0u) << r->text();
}

TEST_F(FrameTest, FullChildTableIsAnsweredWith99) {
    settings();
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_SILENT", "1"));
    ASSERT_NO_FATAL_FAILURE(connect());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(host_.send_block(5, 'N', "0"));
    // 30 children start (none reports a window, so none is answered yet).
    EXPECT_TRUE(wait_child("^w30 silent", 60000));
    EXPECT_TRUE(host_.absent(frame(5, 'N'), 300));
    ASSERT_TRUE(host_.send_block(8, 'N', "0"));
    auto r = host_.expect(frame(8, 'N'), 30000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block, fixed_block(8, 'N', "99"));
    EXPECT_FALSE(wait_child("^w31 ", 500)) << "no program is started for a full table";
    EXPECT_NE(ui_log().find("表示できるウィドウ枚数が残り"), std::string::npos) << "the last windows are warned about";
}

// ---- the host goes away ------------------------------------------------------------------------

TEST_F(FrameTest, HostClosingWithChildrenOpenAndNoEndsTheFrame) {
    settings();
    ui_script({"IDNO"});
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(open_child(5), 1);
    ASSERT_TRUE(wait_child("^w1 up "));
    // The frame has settled (its child start is over) when the host goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    host_.close();
    EXPECT_TRUE(kvt_ended(15000)) << "the frame ends";
    EXPECT_TRUE(wait_child("^w1 exit")) << "the child is closed";
    std::string ui = ui_log();
    EXPECT_NE(ui.find("|NET STATUS ERROR|ネットが切断されました。"), std::string::npos) << ui;
    EXPECT_NE(ui.find("ネットを接続しなおしますか？"), std::string::npos) << ui;
    EXPECT_NE(ui.find("|IDNO"), std::string::npos) << ui;
    EXPECT_FALSE(host_.accept(3000)) << "No starts no new frame";
}

// The host goes away at once after the 'N' answer, while the frame may still wait for the
// new child to become idle: the loss is handled inside that wait and the frame still ends.
TEST_F(FrameTest, HostClosingRightAfterAChildCameUpEndsTheFrame) {
    settings();
    ui_script({"IDNO"});
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(open_child(5), 1);
    host_.close();
    EXPECT_TRUE(kvt_ended(15000)) << "the frame ends";
    EXPECT_TRUE(wait_child("^w1 exit")) << "the child is closed";
}

TEST_F(FrameTest, HostClosingWithChildrenOpenAndYesStartsANewFrame) {
    settings();
    ui_script({"IDYES"});
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(open_child(5), 1);
    ASSERT_TRUE(wait_child("^w1 up "));
    // The frame has settled (its child start is over) when the host goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    host_.close();
    // The new frame runs with the same command line: it connects by itself to the host.
    ASSERT_TRUE(host_.accept(qel_test::kReadyMs)) << "no new frame connected";
    EXPECT_EQ(host_.session(), 2);
    ASSERT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the first frame ends";
    EXPECT_NE(ui_log().find("|IDYES"), std::string::npos) << ui_log();
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', "w95-V*"), qel_test::kReadyMs)) << "the new frame works";
    // Whether a frame runs among this process's children (those that ended are reaped):
    // the first one has ended, so the new one, its child, is this process's now.
    auto a_frame_runs = [] {
        for (pid_t p : qel_test::own_children()) {
            int status = 0;
            if (::waitpid(p, &status, WNOHANG) == p) continue;
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).filename() == "kvt.exe") return true;
        }
        return false;
    };
    ASSERT_TRUE(a_frame_runs()) << "the new frame is not this process's";
    // Without children the second frame only reports the loss (its box, answered) and ends.
    host_.close();
    EXPECT_TRUE(ui_seen("box|NET STATUS ERROR|ネットが切断されました。\\n|")) << ui_log();
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return !a_frame_runs(); })) << "the second frame did not end";
}

// ---- scrambled link ------------------------------------------------------------------------------

// A key file of an ordinary number (the frame lists the key folder once) for the login
// "user1": laid before the frame starts.
void lay_key_file(qel_test::DriveTree& tree, std::string* keyfile) {
    std::string body;
    for (int i = 0; i < 400; ++i) body.push_back(static_cast<char>((i * 131 + 17) & 0xFF));
    *keyfile = key_file_bytes(1234, body);
    tree.write("C/qel/kvnet/ango_1234", *keyfile);
}

// The link key set-up of a frame connected with the login "user1": login and key number,
// then the check text (none yet); the key is armed ('z') and the host holds it.
void arm_link_key(Host& host, const std::string& keyfile) {
    EXPECT_TRUE(host.expect(frame(0, 'z', "Auser1 1234"), 30000));
    EXPECT_TRUE(host.expect(frame(0, 'z', "B"), 10000));
    const int offset = 10, length = 200;
    ASSERT_TRUE(host.send_block(0, 'z', "12:34:" + std::to_string(offset) + ":" + std::to_string(length)));
    EXPECT_TRUE(host.expect(frame(0, 'z', "C"), 10000));
    host.set_key(keyfile.substr(offset, length));
}

TEST_F(FrameTest, ScrambledTrafficBothWays) {
    settings();
    std::string keyfile;
    lay_key_file(tree_, &keyfile);
    ASSERT_NO_FATAL_FAILURE(connect({}, "user1"));
    ASSERT_NO_FATAL_FAILURE(arm_link_key(host_, keyfile));
    ASSERT_TRUE(host_.scramble(10000)) << "the frame answers '?' with '='";
    // Everything now travels scrambled, over several key wraps.
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', "w95-V*"), 10000));
    ASSERT_EQ(open_child(5), 1);
    std::string data = "scrambled text ";
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(host_.send_block(1, 'L', data + std::to_string(i)));
        EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ " + hex(data + std::to_string(i)) + "$")) << i;
    }
    ASSERT_TRUE(host_.send_vblock(1, 'W', "\x10\xc1vv"));
    EXPECT_TRUE(wait_child("^w1 copydata C [0-9]+ 41767604"));
    ASSERT_TRUE(host_.send_block(1, 'L', "#KEYS 0d 1b 7f"));
    for (const char* k : {"0d", "1b", "7f"}) EXPECT_TRUE(host_.expect(frame(1, 'K', k), 5000)) << k;
    // A second '?' is an ordinary byte: no second '=' and the link stays in step.
    ASSERT_TRUE(host_.send_raw("?"));
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', "w95-V*"), 10000));
    // The new check text went into the login's file (ten characters).
    auto check = qel_test::read_file(qel_ / "kvnet" / "id_user1.txt");
    ASSERT_TRUE(check);
    EXPECT_GE(check->size(), 10u);
}

// The link key is armed and the host's '?' comes while a get's file goes out (the host
// reads slowly until the frame has read the '?'): the '=' answer and the switch of the
// frame's sends to the scrambled form wait behind the get's last byte. The host gets the
// announced count of bytes as they are (none scrambled, none added: the check value fits),
// then the '=' (the test host takes it only between blocks and replies), and from then on
// both ways are scrambled.
TEST_F(FrameTest, TheLinkKeyAnswerWaitsBehindAGet) {
    settings();
    std::string keyfile;
    lay_key_file(tree_, &keyfile);
    constexpr uint64_t kSize = 20000000;  // far larger than the sockets' buffers
    ASSERT_TRUE(qel_test::lay_odd(qel_ / "big.dat", qel_test::Odd::oversized, kSize));
    host_.set_read_pace(2048, 100);
    // (-wrvx8: the link's trace, which says when the frame has read the '?')
    ASSERT_NO_FATAL_FAILURE(connect({"-wrvx8"}, "user1"));
    ASSERT_NO_FATAL_FAILURE(arm_link_key(host_, keyfile));
    ASSERT_TRUE(host_.send_block(99, 'f', "C:\\qel\\big.dat"));
    ASSERT_TRUE(host_.expect(frame(99, 'f'), qel_test::kReadyMs)) << "no echo of the get";
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return host_.received() > 4096; })) << "the file does not come";
    auto answered = std::async(std::launch::async, [&] { return host_.scramble(qel_test::kReadyMs); });
    const std::string read = "get_one():'?': scrambling on, the '=' answer waits behind the get";
    EXPECT_TRUE(qel_test::within(qel_test::kReadyMs, [&] { return frame_logs().find(read) != std::string::npos; }))
        << "the frame did not read the '?' during the get\n" << frame_logs().substr(0, 4000);
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "'=' in the middle of the file";
    host_.set_read_pace(0, 0);
    auto got = host_.expect_get(qel_test::kReadyMs);
    ASSERT_TRUE(got) << "the get did not end";
    EXPECT_EQ(got->payload.size(), kSize);
    EXPECT_TRUE(got->length_ok);
    EXPECT_TRUE(got->check_ok) << "the file's bytes changed on the way";
    EXPECT_TRUE(answered.get()) << "no '=' after the get";
    // Both ways scrambled now.
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I', "w95-V*"), qel_test::kReadyMs));
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << ui_log();
}

// A host that stops reading: it asks for a large file get and reads nothing more (its
// machine still answers the frame's window probes), while the child types keys. Nothing of
// the frame waits on the host (the file waits on the disk, the keys behind it in the
// frame): the keys are taken at once, and the link is kept past the take-nothing bound
// with no box; the frame goes on (a signal ends it quietly).
TEST_F(FrameTest, AHostThatStopsReadingUnderAGetIsKeptWhileTheFrameGoesOn) {
    settings();
    ui_script({"IDNO"});
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_KEYS", "2500:414243"));
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(get_to_a_host_that_stops_reading(&host));
    EXPECT_TRUE(wait_child("^w1 sent key 43 ")) << "the typed keys hang in the frame";
    // Past the take-nothing bound and the frame's reaction to it.
    EXPECT_FALSE(ui_seen("|NET STATUS ERROR|", common::kPeerTakesNothingMs + 30000)) << ui_log();
    EXPECT_FALSE(kvt_ended(0)) << "the frame ended";
    EXPECT_EQ(frame_logs().find("took nothing"), std::string::npos) << frame_logs();
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), SIGTERM), 0);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end on SIGTERM";
    ::close(host);
}

// The same host, but the frame's windows pile up more for it than the frame keeps
// (kSendQueueMax: the child types 17,000 keys, 64 bytes each, behind the get): the frame
// cannot go on without the host, and once the host has taken nothing for the take-nothing
// bound the lost-connection box comes and the frame ends the link.
TEST_F(FrameTest, AHostThatTakesNothingWhileTheFramesWindowsPileUpIsGivenUp) {
    settings();
    ui_script({"IDNO"});
    constexpr size_t kKeys = 17000;
    static_assert(kKeys * kvt::kBlockSize > kvt::kSendQueueMax);
    std::string keys = "2500:";
    for (size_t i = 0; i < kKeys; ++i) keys += "41";
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_KEYS", keys));
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(get_to_a_host_that_stops_reading(&host));
    const auto stalled = std::chrono::steady_clock::now();
    // The promise: the frame gives the host up after its take-nothing bound (its own
    // timer), plus 20 s for the frame's reaction; the box is that moment. The end after it
    // is a readiness wait.
    const auto bound = std::chrono::milliseconds(common::kPeerTakesNothingMs) + std::chrono::seconds(20);
    const auto noticed = ui_seen("|NET STATUS ERROR|ネットが切断されました。", common::kPeerTakesNothingMs + 30000);
    ASSERT_TRUE(noticed) << "the frame still waits for the host\n" << ui_log();
    EXPECT_LT(*noticed - stalled, bound);
    EXPECT_GE(*noticed - stalled, std::chrono::milliseconds(common::kPeerTakesNothingMs))
        << "the frame gave up before its bound";
    EXPECT_NE(frame_logs().find("host took nothing"), std::string::npos) << "given up for another cause\n" << frame_logs();
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end after its box";
    EXPECT_TRUE(wait_child("^w1 exit")) << "the child is closed";
    // The link is ended: what the frame had sent is there to read, then the end.
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qel_test::kReadyMs);
    std::vector<char> buf(1 << 16);
    while (!closed && std::chrono::steady_clock::now() < until) {
        pollfd h{host, POLLIN, 0};
        if (::poll(&h, 1, 1000) <= 0) continue;
        ssize_t n = ::recv(host, buf.data(), buf.size(), 0);
        closed = n <= 0;
    }
    EXPECT_TRUE(closed) << "the frame left the link open";
    ::close(host);
}

// An ending signal while the frame's answers wait on a full socket outside a get: a host
// with a 4 KB receive buffer that never reads asks for the listing of a folder of 1,800
// files (100,000 bytes each) 200 times, more than every socket buffer between the two
// takes. The frame ends on SIGTERM, SIGINT or SIGHUP as fast as an idle frame connected to
// the same host does (the control, right before: within 2 s on an idle machine), quietly
// (its signal logged, no lost-link box).
class FrameEndSignal : public FrameTest, public ::testing::WithParamInterface<int> {
protected:
    std::chrono::milliseconds idle_frame_end() { return frame_end_control(GetParam(), false); }
};

TEST_P(FrameEndSignal, EndsAFrameWhoseAnswersWaitOnAFullSocket) {
    settings();
    ui_script({"IDNO"});
    for (int i = 0; i < 1800; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "C/qel/many/listed_file_with_a_long_name_%05d.dat", i);
        tree_.write(name, "");
    }
    const qel_test::ControlBound bound{idle_frame_end()};
    ASSERT_FALSE(HasFatalFailure());
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(connect_slow_reader(&host));
    std::string asks;
    for (int i = 0; i < 200; ++i) asks += fixed_block(99, 'f', "C:\\qel\\many\\.");
    ASSERT_EQ(::send(host, asks.data(), asks.size(), MSG_NOSIGNAL), static_cast<ssize_t>(asks.size()));
    // The sign: the frame's send queue holds bytes that no longer move, and the frame has
    // nothing more to do (the answers it could make are made).
    ASSERT_TRUE(frame_sockets::sends_wait_idle(static_cast<pid_t>(kvt_->pid()), 2000, qel_test::kReadyMs))
        << "the frame's sends never waited on its socket";
    ASSERT_FALSE(kvt_ended(0)) << "the frame ended by itself";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), GetParam()), 0);
    EXPECT_TRUE(kvt_ended(static_cast<int>(bound.bound().count()))) << "the frame still waits for the host after the signal";
    std::fprintf(stderr, "ended %lld ms after the signal (the idle frame: %lld ms)\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()),
                 static_cast<long long>(bound.control.count()));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, bound.bound());
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs));
    EXPECT_NE(frame_logs().find("ended by signal " + std::to_string(GetParam())), std::string::npos) << frame_logs();
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << "a box for an end the user asked for\n"
                                                                   << ui_log();
    ::close(host);
}

INSTANTIATE_TEST_SUITE_P(Signals, FrameEndSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(sigabbrev_np(i.param)); });

// A host that stops reading under a get, and SIGTERM while the frame's bytes wait on the
// full socket: the frame ends at once and quietly (its signal logged, no box), not after
// the take-nothing bound.
TEST_F(FrameTest, SigtermEndsAFrameWhoseHostStopsReading) {
    settings();
    ui_script({"IDNO"});
    // The promise: an ending signal ends the frame as soon as it ends one whose host takes
    // what it sends (the control, right before: the same frame with its text window), far
    // inside the take-nothing bound a frame that waited for the host would wait out.
    const qel_test::ControlBound bound{frame_end_control(SIGTERM, true)};
    ASSERT_FALSE(HasFailure());
    ASSERT_LT(bound.bound(), std::chrono::milliseconds(common::kPeerTakesNothingMs))
        << "the machine is too busy to tell an end at once from one after the take-nothing bound";
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(get_to_a_host_that_stops_reading(&host));
    // The sign: the frame's send queue holds bytes that no longer move, and the frame has
    // nothing more to do: its send waits on the full socket.
    ASSERT_TRUE(frame_sockets::sends_wait_idle(static_cast<pid_t>(kvt_->pid()), 2000, qel_test::kReadyMs))
        << "the frame's sends never waited on its socket";
    ASSERT_FALSE(kvt_ended(0)) << "the frame ended by itself";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), SIGTERM), 0);
    EXPECT_TRUE(kvt_ended(static_cast<int>(bound.bound().count()))) << "the frame still waits for the host after SIGTERM";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::fprintf(stderr, "ended %lld ms after SIGTERM (the control: %lld ms)\n", static_cast<long long>(took.count()),
                 static_cast<long long>(bound.control.count()));
    EXPECT_LT(took, bound.bound());
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs));
    EXPECT_NE(frame_logs().find("ended by signal 15"), std::string::npos) << frame_logs();
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << "a box for an end the user asked for\n"
                                                                   << ui_log();
    ::close(host);
}

// An ending signal while the frame waits for a window it starts (the child has reported its
// window and comes to its loop 3 s later; the frame's loop runs meanwhile and takes the
// signal): the frame ends quietly. The host block that started the window, taken up again
// after the end had closed the link, used to find the socket gone and tell of a lost
// connection.
TEST_F(FrameTest, AnEndingSignalWhileAWindowStartsEndsTheFrameQuietly) {
    settings();
    ui_script({"IDNO"});
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_LOOP_DELAY_MS", "3000"));
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(connect_slow_reader(&host));
    const std::string open = fixed_block(5, 'N', "0");
    ASSERT_EQ(::send(host, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
    ASSERT_TRUE(wait_child("^w1 up ")) << "the window did not report itself";
    ASSERT_EQ(::kill(static_cast<pid_t>(kvt_->pid()), SIGTERM), 0);
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end on SIGTERM";
    EXPECT_NE(frame_logs().find("ended by signal 15"), std::string::npos) << frame_logs();
    EXPECT_EQ(ui_log().find("NET STATUS ERROR"), std::string::npos) << "a box for an end the user asked for\n"
                                                                   << ui_log();
    ::close(host);
}

// A host that stops reading after asking for a get small enough for the frame's socket to
// take whole: once the frame has handed over the last of the file, SIGTERM ends it, and
// the end reaches the host at once though the host reads nothing. (The end used to be
// queued behind the bytes the host had no room for: a host, or the relay in front of one,
// never saw it for as long as the frame's machine answered the window probes.)
TEST_F(FrameTest, AFrameEndedWithBytesItsHostHasNoRoomForEndsTheLinkAtOnce) {
    settings();
    ui_script({"IDNO"});
    constexpr uint64_t kFile = 256 << 10;
    {
        std::ofstream(qel_ / "small.dat").close();
        fs::resize_file(qel_ / "small.dat", kFile);
    }
    int host = -1;
    ASSERT_NO_FATAL_FAILURE(connect_slow_reader(&host));
    const std::string get = fixed_block(99, 'f', "C:\\qel\\small.dat");
    ASSERT_EQ(::send(host, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    // The sign that the frame holds nothing of the file any more: what waits in its
    // socket and what the host's socket holds unread make up the whole file.
    const pid_t pid = static_cast<pid_t>(kvt_->pid());
    ASSERT_TRUE(qel_test::within(qel_test::kReadyMs, [&] {
        int unread = 0;
        if (::ioctl(host, FIONREAD, &unread) != 0) return false;
        return frame_sockets::tcp_send_queue(pid).value_or(0) + static_cast<uint64_t>(unread) >= kFile;
    })) << "the file never waited whole in the sockets";
    ASSERT_FALSE(kvt_ended(0)) << "the frame ended by itself";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end on SIGTERM";
    // The frame is gone: its end is on the host's side within moments, however busy the
    // machine (10 s), not after the minutes a kernel spends probing a closed window.
    pollfd p{host, POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, 10000);
    EXPECT_TRUE(ready == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0)
        << "the frame's end never reached the host that reads nothing";
    ::close(host);
}

// A loaded host that pauses: it asks for a file get larger than every socket buffer
// between the two, reads nothing for 8 s (the frame's send waits on a full socket), then
// reads on. The session survives: the whole file with its check value, then an answer to
// the next request, and no box.
TEST_F(FrameTest, HostThatPausesReadingKeepsTheSession) {
    settings();
    // Larger than the frame's largest send buffer and the host's receive buffer together,
    // so the frame's send is certain to wait for the whole pause.
    size_t wmem_max = 4u << 20;
    {
        std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
        size_t lo = 0, mid = 0, hi = 0;
        if (in >> lo >> mid >> hi && hi > 0 && hi < (256u << 20)) wmem_max = hi;
    }
    std::string content(2 * wmem_max + (1u << 20), '\0');
    uint32_t x = 12345;
    for (char& c : content) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::ofstream(qel_ / "pause.dat", std::ios::binary) << content;

    int host = -1;
    ASSERT_NO_FATAL_FAILURE(connect_slow_reader(&host));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{host};
    const std::string get = fixed_block(99, 'f', "C:\\qel\\pause.dat");
    ASSERT_EQ(::send(host, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(kvt_ended(0)) << "the frame gave up during the pause";

    // Reads on: the get's reply, then the answer to a terminal information request.
    FrameParser parser;
    std::vector<FrameParser::Out> out;
    std::optional<GetReply> reply;
    bool answered = false, asked = false;
    std::vector<char> buf(1 << 16);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!answered && std::chrono::steady_clock::now() < until) {
        pollfd p{host, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(host, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        parser.feed(std::string_view(buf.data(), static_cast<size_t>(n)), out);
        for (const auto& o : out) {
            if (o.kind == FrameParser::Out::Get) reply = o.get;
            if (o.kind == FrameParser::Out::Frame && o.frame.letter == 'I') answered = true;
        }
        out.clear();
        if (reply && !asked) {
            const std::string info = fixed_block(99, 'I', "HOST:a:b:c:0");
            ASSERT_EQ(::send(host, info.data(), info.size(), MSG_NOSIGNAL), static_cast<ssize_t>(info.size()));
            asked = true;
        }
    }
    ASSERT_TRUE(reply) << "the get's reply never came whole";
    EXPECT_EQ(reply->payload.size(), content.size());
    EXPECT_TRUE(reply->payload == content) << "the file arrived changed";
    EXPECT_TRUE(reply->check_ok);
    EXPECT_TRUE(answered) << "no answer after the pause";
    EXPECT_FALSE(kvt_ended(0)) << "the frame ended";
    EXPECT_EQ(ui_log(), "") << "a box came";
}

// The frame's host socket sends each block at once (TCP_NODELAY), so a second key block
// does not wait for the host's delayed acknowledgement of the first: read off the running
// frame's own socket (a copy of its descriptor taken with pidfd_getfd).
TEST_F(FrameTest, HostSocketSendsSmallBlocksAtOnce) {
    settings();
    ASSERT_NO_FATAL_FAILURE(connect());
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, kvt_->pid(), 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    int found = 0;
    const fs::path fds = "/proc/" + std::to_string(kvt_->pid()) + "/fd";
    for (const auto& e : fs::directory_iterator(fds)) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) != 0) continue;
        const int target = std::atoi(e.path().filename().c_str());
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
        if (fd < 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == host_.port()) {
            int nodelay = 0;
            socklen_t n = sizeof nodelay;
            ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n), 0);
            EXPECT_NE(nodelay, 0) << "the frame's host socket keeps Nagle's algorithm";
            ++found;
        }
        ::close(fd);
    }
    ::close(pidfd);
    EXPECT_EQ(found, 1) << "the frame's connection to the host";
    // Two key blocks written back to back (a child's two keys at once) both arrive.
    ASSERT_EQ(open_child(5), 1);
    ASSERT_TRUE(wait_child("^w1 up ", 20000));
    ASSERT_TRUE(host_.send_block(1, 'L', "#KEYS 41 42"));
    EXPECT_TRUE(host_.expect(frame(-1, 'K', "41"), 10000));
    EXPECT_TRUE(host_.expect(frame(-1, 'K', "42"), 10000));
}

// A host that vanishes without closing (every packet between the two dropped, in a network
// of the test's own): the frame sees the loss within its bound for a silent machine, whether
// it has keys to send or not, tells the user and ends the link.
TEST_F(FrameTest, HostWhosePacketsAreDroppedIsNoticedWithinTheBound) {
    relay_test::PrivateNetwork net({});
    if (!net.ok()) GTEST_SKIP() << net.why();
    settings();
    ui_script({"IDNO"});
    // The child types keys a while after its start, after the cut: they stay unacknowledged.
    env_.emplace_back(std::make_unique<qel_test::ScopedEnv>("QEL_TEST_CHILD_KEYS", "4000:414243"));
    // The host of this network (the fixture's own listens outside it).
    Host host(0, (tree_.root() / "host.log").string());
    ASSERT_NO_FATAL_FAILURE(start_kvt({"-h=127.0.0.1:" + std::to_string(host.port())}));
    ASSERT_TRUE(host.accept(qel_test::kReadyMs)) << "the frame did not connect";
    ASSERT_TRUE(host.send_block(5, 'N', "0"));
    ASSERT_TRUE(host.expect(frame(5, 'N'), qel_test::kReadyMs)) << "no 'N' answer";
    ASSERT_TRUE(wait_child("^w1 up "));

    ASSERT_TRUE(net.cut());
    const auto cut = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_child("^w1 sent key 43 ")) << "the typed keys hang in the frame";
    // The promise: the loss is noticed once the host's machine has given no sign of life
    // for the frame's silent bound while the keys waited (its own look at each timer tick),
    // plus the frame's reaction; the box is that moment. The frame's end after its box is a
    // readiness wait.
    const auto bound = std::chrono::milliseconds(common::kPeerSilentMs) + std::chrono::seconds(25);
    const auto noticed = ui_seen("|NET STATUS ERROR|ネットが切断されました。", common::kPeerSilentMs + 30000);
    ASSERT_TRUE(noticed) << "the frame did not notice the vanished host\n" << ui_log();
    EXPECT_LT(*noticed - cut, bound);
    EXPECT_GE(*noticed - cut, std::chrono::seconds(common::kKeepIdleSeconds)) << "the loss was reported before any time-out";
    EXPECT_TRUE(kvt_ended(qel_test::kReadyMs)) << "the frame did not end after its box";
    EXPECT_TRUE(wait_child("^w1 exit")) << "the child is closed";
}

}  // namespace
