// Host link framing: blocks on the wire, block assembly, scrambling, flow control,
// re-entrancy through boxes and the lost connection, over loopback TCP sockets.
#include "test_link_harness.h"

#include "plat/base/error/error.h"
#include "plat/base/process/process.h"
#include "support/crc16_bitwise.h"

using namespace kvt;

namespace {

using LinkTest = LinkFixture;

// ---- blocks to the host ---------------------------------------------------------------------------

TEST(FrameBlock, WireBytesOfTheTable) {
    struct Case {
        char code;
        int win;
        std::string data;
        int length;
        std::string head;  // the bytes from offset 0 up to the data's end
        size_t size;
    } cases[] = {
        {'K', 3, "41", 2, std::string("\x02") + "03K0241", 64},
        {'L', 5, "0123456789", 10, std::string("\x02") + "05L880123456789", 1024},
        {'N', 1, "abc", 508, std::string("\x02") + "01N00", 64},
        {'N', 1, "abc", -1, std::string("\x02") + "01N00", 64},
        {'I', 99, std::string(120, 'x'), 120, std::string("\x02") + "99I12" + std::string(58, 'x'), 64},
        {'E', 7, "", 0, std::string("\x02") + "07E00", 64},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = frame_block(c.code, c.win, c.data.data(), c.length);
        ASSERT_EQ(b.size(), c.size) << c.code;
        std::string got(b.begin(), b.end());
        EXPECT_EQ(got.substr(0, c.head.size()), c.head) << c.code;
        EXPECT_EQ(got.substr(c.head.size()), std::string(c.size - c.head.size(), '\0')) << c.code;
    }
}

TEST(FrameBlock, LongestLengthStaysInsideItsBuffer) {
    std::string data(507, 'q');
    std::vector<uint8_t> b = frame_block('M', 12, data.data(), 507);
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 6), "12M50");
    EXPECT_EQ(std::string(b.begin() + 6, b.end()), std::string(58, 'q'));
    std::string big(2000, 'r');
    std::vector<uint8_t> l = frame_block('L', 2, big.data(), 2000);
    ASSERT_EQ(l.size(), 1024u);
    EXPECT_EQ(std::string(l.begin() + 6, l.end()), std::string(1018, 'r'));
}

TEST_F(LinkTest, MsgSendPutsTheBlockOnTheSocket) {
    EXPECT_EQ(msg_send(*kvt, 'K', 3, "41"), 64);
    std::string got = loop.take(64);
    std::vector<uint8_t> want = frame_block('K', 3, "41", 2);
    EXPECT_EQ(got, std::string(want.begin(), want.end()));
}

TEST_F(LinkTest, ThroughCommandDropsAllButFileBytes) {
    kvt->link.ThroughCommand = 1;
    EXPECT_EQ(msg_send(*kvt, 'K', 3, "41"), 0);
    uint8_t bytes[3] = {'a', 'b', 'c'};
    EXPECT_EQ(send_ex(*kvt, kvt->link.sock, bytes, 3, 100), 3);
    EXPECT_EQ(loop.take(3), "abc");
    EXPECT_TRUE(loop.host_quiet());
}

TEST_F(LinkTest, LinkDownSendsNothing) {
    kvt->link.net_down = 1;
    EXPECT_EQ(msg_send(*kvt, 'K', 3, "41"), -3);
    EXPECT_TRUE(loop.host_quiet());
}

TEST_F(LinkTest, SendErrorSetsNetDownTwo) {
    ::close(loop.host);
    loop.host = -1;
    int r = 0;
    for (int i = 0; i < 50 && r >= 0; ++i) r = msg_send(*kvt, 'K', 3, "41");
    EXPECT_EQ(r, -3);
    EXPECT_EQ(kvt->link.net_down, 2);
}

// A host that reads nothing: the frame's sends never wait for the socket's room. Each
// returns at once; what the socket does not take waits in the send queue, in order, and the
// host's blocks that come meanwhile are read but wait too. Once the host reads, every byte
// arrives in the order sent, then the held blocks are carried out in theirs.
TEST_F(LinkTest, SendsToAFullSocketQueueAndTheHostsBlocksWaitBehindThem) {
    kvt->opt.hwnd = make_window();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(loop.frame, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    link_select(*kvt);
    std::string sent;
    for (int i = 0; i < 20000; ++i) {
        const std::string data = "k" + std::to_string(i);
        ASSERT_EQ(msg_send(*kvt, 'K', 3, data), 64) << "send " << i;
        const std::vector<uint8_t> block = frame_block('K', 3, data.data(), static_cast<int>(data.size()));
        sent.append(block.begin(), block.end());
    }
    ASSERT_GT(kvt->link.out.size() - kvt->link.out_pos, 0u) << "the socket took everything: nothing was queued";
    EXPECT_TRUE(host_blocks_held(kvt->link));
    EXPECT_EQ(frame_bytes_waiting(kvt->link), kvt->link.out.size() - kvt->link.out_pos);
    loop.put(fixed(1, 'P', "one") + fixed(1, 'P', "two") + fixed(1, 'P', "three"));
    ASSERT_TRUE(pump_until([&] { return !kvt->link.held.empty(); }, 2000)) << "the link was not read meanwhile";
    EXPECT_EQ(kvt->link.popup_count, 0) << "a host block ran while the frame's answers waited";
    // The host reads everything; the frame's loop runs meanwhile.
    std::string got;
    ::fcntl(loop.host, F_SETFL, ::fcntl(loop.host, F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(pump_until(
        [&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(loop.host, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            return got.size() >= sent.size();
        },
        20000));
    EXPECT_TRUE(got == sent) << "the bytes arrived in another order or changed";
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 3; }, 2000)) << "the held blocks were not carried out";
    EXPECT_EQ(popup_entry(*kvt, 0), "one");
    EXPECT_EQ(popup_entry(*kvt, 2), "three");
    EXPECT_FALSE(host_blocks_held(kvt->link));
    EXPECT_TRUE(kvt->link.out.empty());
}

// ---- check register --------------------------------------------------------------------------------

TEST(Crc16, RegisterValues) {
    struct Case {
        std::string bytes;
        uint16_t reg;
    } cases[] = {{"", 0}, {"123456789", 0x3DBB}, {"abc", 0x3897}};
    for (const Case& c : cases) {
        Kvt k;
        for (char ch : c.bytes) crc16_add(k, static_cast<uint8_t>(ch));
        EXPECT_EQ(crc16_take(k), c.reg) << c.bytes;
        EXPECT_EQ(crc16_take(k), 0) << "take clears the register";
    }
}

// The step against the CRC-16/ARC definition, one bit at a time on the unexchanged
// register: every register value with every byte.
TEST(Crc16, StepIsTheBitwiseDefinitionForEveryRegisterAndByte) {
    const auto bitwise = qel_test::crc16_bitwise_step;
    size_t differ = 0;
    for (uint32_t reg = 0; reg <= 0xFFFF; ++reg)
        for (uint32_t byte = 0; byte <= 0xFF; ++byte)
            if (crc16_step(static_cast<uint16_t>(reg), static_cast<uint8_t>(byte)) !=
                bitwise(static_cast<uint16_t>(reg), static_cast<uint8_t>(byte)))
                ++differ;
    EXPECT_EQ(differ, 0u);
}

// ---- block assembly --------------------------------------------------------------------------------

TEST_F(LinkTest, BlocksReachTheChildWithTheirLengths) {
    win::HWND child = add_child(5);
    kvt->opt.hwnd = make_window();
    // Noise between blocks, a variable 'W' (length = bytes between SOH and EOT), a fixed
    // 'W' whose length covers 5 of its 7 data bytes, a fixed 'L' with DLE escapes.
    loop.put("\r\n" + variable(5, 'W', "abc") + "\r\n" + fixed(5, 'W', "abcdefg", 5) + "xx" +
             fixed(5, 'L', "\x10\xC1" "A"));
    pump(20);
    OnSock(*kvt, 0);
    auto got = copydata_to(child);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, std::string("abc\x04\0\0\0\0", 8));
    EXPECT_EQ(got[1].data, "abcde");
    EXPECT_EQ(got[2].data, "AA");
    EXPECT_EQ(kvt->link.blocks.block_state, 0);
}

TEST_F(LinkTest, FixedBlockLengthDependsOnTheLetterL) {
    // A fixed 'l' block completes at 64 bytes; the 'P' after it is taken.
    loop.put(fixed(1, 'l', "zz") + fixed(1, 'P', "one"));
    OnSock(*kvt, 0);
    EXPECT_EQ(kvt->link.popup_count, 1);
    EXPECT_EQ(popup_entry(*kvt, 0), "one");
    // An 'L' block swallows what follows up to its 1024th byte.
    std::string l = fixed(9, 'L', "") ;
    std::string p = fixed(1, 'P', "two");
    std::memcpy(l.data() + 100, p.data(), p.size());
    loop.put(l + fixed(1, 'P', "three"));
    OnSock(*kvt, 0);
    EXPECT_EQ(kvt->link.popup_count, 2);
    EXPECT_EQ(popup_entry(*kvt, 1), "three");
}

TEST_F(LinkTest, VariableBlockLongerThanCmdBufIsDropped) {
    win::HWND child = add_child(2);
    std::string huge = variable(2, 'W', std::string(3000, 'x'));
    // The longest that fits: SOH, 5 header bytes, 2140 data bytes, EOT = 2147 bytes.
    std::string fits = variable(2, 'W', std::string(2140, 'y'));
    loop.put(huge + fits);
    for (int i = 0; i < 100 && copydata_to(child).empty(); ++i) OnSock(*kvt, 0);
    auto got = copydata_to(child);
    ASSERT_EQ(got.size(), 1u);
    // Its length (2145) would reach past cmd_buf: what is sent stops at the buffer's end.
    EXPECT_EQ(got[0].data.size(), static_cast<size_t>(kCmdBufSize - 6));
    EXPECT_EQ(got[0].data.substr(0, 2140), std::string(2140, 'y'));
    EXPECT_EQ(got[0].data[2140], '\x04');
}

TEST_F(LinkTest, FilePutBytesAreNeverTakenAsBlocks) {
    // 'F' announces 70 bytes; they hold what looks like a block, which must not count.
    std::string put = fixed(1, 'P', "inside");
    put += "123456";
    loop.put(fixed(99, 'F', "70 C:\\qel\\krzaimu\\a.txt") + put + fixed(1, 'P', "after"));
    for (int i = 0; i < 5; ++i) OnSock(*kvt, 0);
    EXPECT_EQ(kvt->link.blocks.put_remain, 0);
    ASSERT_EQ(kvt->link.popup_count, 1);
    EXPECT_EQ(popup_entry(*kvt, 0), "after");
}

// ---- scrambling --------------------------------------------------------------------------------------

// The reference key stream: a block, a position starting at its end, an addend per pass.
struct RefKey {
    std::vector<uint8_t> block;
    size_t pos;
    uint8_t addend;
    uint8_t next() {
        if (pos >= block.size()) {
            pos = 0;
            for (auto& b : block) b = static_cast<uint8_t>(b + addend);
        }
        return block[pos++];
    }
};

TEST_F(LinkTest, QuestionMarkSwitchesScramblingOnBothWays) {
    std::vector<uint8_t> key = {3, 1, 4, 1, 5, 9, 2, 6};
    kvt->link.send_key.block = key;
    kvt->link.send_key.pos = key.size();
    kvt->link.recv_key.block = key;
    kvt->link.recv_key.pos = key.size();
    kvt->link.scramble_state = 1;
    RefKey host_send{key, key.size(), kRecvAddend};  // what the frame receives
    RefKey host_recv{key, key.size(), kSendAddend};  // what the frame sends

    // The host's '?' is answered with one plain '='. The next '?' is scrambled data.
    std::string block = fixed(1, 'P', "?secret?");
    std::string wire = "?";
    for (char c : block) wire += static_cast<char>(static_cast<uint8_t>(c) ^ host_send.next());
    loop.put(wire);
    OnSock(*kvt, 0);
    EXPECT_EQ(loop.take(1), "=");
    EXPECT_EQ(kvt->link.scramble_state, 2);
    ASSERT_EQ(kvt->link.popup_count, 1);
    EXPECT_EQ(popup_entry(*kvt, 0), "?secret?");

    // Two messages back: each byte combined with the send stream, across the wrap of the
    // key block (64 bytes = 8 passes of 8 bytes, with the addend each pass).
    for (int m = 0; m < 2; ++m) {
        msg_send(*kvt, 'K', 2, "0d");
        std::string got = loop.take(64);
        ASSERT_EQ(got.size(), 64u);
        for (char& c : got) c = static_cast<char>(static_cast<uint8_t>(c) ^ host_recv.next());
        std::vector<uint8_t> want = frame_block('K', 2, "0d", 2);
        EXPECT_EQ(got, std::string(want.begin(), want.end())) << m;
    }
}

TEST_F(LinkTest, NoScramblingWithoutTheArmedState) {
    loop.put("?" + fixed(1, 'P', "plain"));
    OnSock(*kvt, 0);
    EXPECT_TRUE(loop.host_quiet());  // no '=' answer
    EXPECT_EQ(kvt->link.scramble_state, 0);
    EXPECT_EQ(popup_entry(*kvt, 0), "plain");
}

// ---- flow control ----------------------------------------------------------------------------------

TEST_F(LinkTest, TwentyFirstBlockWaitsTwoTicks) {
    kvt->opt.hwnd = make_window();
    win::wsa_async_select(loop.frame, kvt->opt.hwnd, common::WM__SOCK, win::FD_READ | win::FD_CLOSE);
    // 21 'P' entries fit the table (entries 0..20); the 21st block is the one deferred.
    std::string all;
    for (int i = 0; i < 21; ++i) all += fixed(1, 'P', "e" + std::to_string(i));
    loop.put(all);
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count > 0; }));
    EXPECT_EQ(kvt->link.popup_count, 20);
    EXPECT_EQ(kvt->link.dspwait_f, 2);
    pump(200);
    EXPECT_EQ(kvt->link.popup_count, 20) << "read notifications are off";
    link_timer_tick(*kvt);
    pump(100);
    EXPECT_EQ(kvt->link.popup_count, 20) << "one tick is not enough";
    link_timer_tick(*kvt);
    // Data waits in the socket: switching notifications on brings the next one at once.
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 21; }, 1000));
    EXPECT_EQ(popup_entry(*kvt, 20), "e20");
}

TEST_F(LinkTest, TimerPollReadsEveryTwentyTicks) {
    loop.put(fixed(1, 'P', "polled"));
    pump(50);
    for (int i = 0; i < 19; ++i) link_timer_tick(*kvt);
    EXPECT_EQ(kvt->link.popup_count, 0);
    link_timer_tick(*kvt);
    EXPECT_EQ(kvt->link.popup_count, 1);
}

// ---- re-entrancy -------------------------------------------------------------------------------------

TEST_F(LinkTest, BlockDuringABoxIsDispatchedAndAHalfBlockSurvives) {
    kvt->opt.hwnd = make_window();
    win::wsa_async_select(loop.frame, kvt->opt.hwnd, common::WM__SOCK, win::FD_READ | win::FD_CLOSE);
    script("IDOK@400\n");
    const std::string third = fixed(1, 'P', "third");
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.put(fixed(1, 'P', "second") + third.substr(0, 30));
    });
    loop.put(fixed(99, 'b', "look"));
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count >= 1; }, 3000));
    host.join();
    // The box has closed: the second block ran inside it, the third is half assembled.
    EXPECT_EQ(popup_entry(*kvt, 0), "second");
    EXPECT_EQ(kvt->link.blocks.block_state, 1);
    EXPECT_EQ(kvt->link.blocks.block_len, 30);
    loop.put(third.substr(30));
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 2; }, 2000));
    EXPECT_EQ(popup_entry(*kvt, 1), "third");
    EXPECT_NE(ui_lines().find("box|注意|look|"), std::string::npos) << ui_lines();
}

// While the frame waits with host blocks held (a child starting), the link is still read,
// but what it brings runs only after the wait, in the order it came; a block left half
// read before the wait is completed first.
TEST_F(LinkTest, BlocksDuringAHoldRunAfterItInOrder) {
    kvt->opt.hwnd = make_window();
    win::wsa_async_select(loop.frame, kvt->opt.hwnd, common::WM__SOCK, win::FD_READ | win::FD_CLOSE);
    const std::string first = fixed(1, 'P', "one");
    loop.put(first.substr(0, 20));
    ASSERT_TRUE(pump_until([&] { return kvt->link.blocks.block_len == 20; }, 2000));
    {
        HostHold hold(*kvt);
        loop.put(first.substr(20) + fixed(1, 'P', "two") + fixed(1, 'P', "three"));
        pump(300);
        EXPECT_EQ(kvt->link.popup_count, 0) << "no block runs during the wait";
        EXPECT_FALSE(kvt->link.held.empty()) << "the link was read meanwhile";
        pollfd p{loop.frame, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing left waiting in the socket";
    }
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 3; }, 2000));
    EXPECT_EQ(popup_entry(*kvt, 0), "one");
    EXPECT_EQ(popup_entry(*kvt, 1), "two");
    EXPECT_EQ(popup_entry(*kvt, 2), "three");
    EXPECT_TRUE(kvt->link.held.empty());
}

// ---- the lost connection --------------------------------------------------------------------------

TEST_F(LinkTest, HostClosingWithChildrenAsksAndNoEndsTheFrame) {
    kvt->opt.hwnd = make_window();
    win::HWND c1 = add_child(1);
    win::HWND c2 = add_child(4);
    script("IDNO\n");
    ::close(loop.host);
    loop.host = -1;
    OnSock(*kvt, 0);
    std::string log = ui_lines();
    EXPECT_NE(log.find("NET STATUS ERROR"), std::string::npos);
    EXPECT_NE(log.find("|0x1014|IDNO"), std::string::npos) << log;  // system modal, error, yes/no
    int exits = 0, quits = 0;
    for (const Rec& r : g_recs) {
        if (r.msg == common::WM__EXIT && (r.hwnd == c1 || r.hwnd == c2)) ++exits;
        if (r.msg == win::WM_COMMAND && r.hwnd == kvt->opt.hwnd && r.w == 1004) ++quits;
    }
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(quits, 1);
    for (const CoproEntry& e : kvt->kids.copro) EXPECT_EQ(e.st, CO_ST_FREE);
    // It runs once: a second lost read does not ask again.
    OnSock(*kvt, 0);
    EXPECT_EQ(ui_lines(), log);
}

TEST_F(LinkTest, HostClosingWithoutChildrenOnlyTells) {
    kvt->opt.hwnd = make_window();
    kvt->link.refusal_text = "refused";
    ::close(loop.host);
    loop.host = -1;
    OnSock(*kvt, 0);
    std::string log = ui_lines();
    EXPECT_NE(log.find("NET STATUS ERROR|" + plat::text::cp932_to_utf8(sj("ネットが切断されました。")) + "\\n|0x1010|"),
              std::string::npos)
        << log;
}

// The host goes away while the frame waits for a child it just started to take input:
// the loss is handled inside that wait (the window layer keeps dispatching), which clears
// the child table and ends the starting child. The wait must end with the child, not run
// on for its whole time-out on a handle the nested handler dropped.
TEST_F(LinkTest, HostClosingWhileAChildStartsEndsTheStartWithTheChild) {
    qel_test::DriveTree drives;
    // A window program that is busy for 20 s before it takes input.
    const auto prog = drives.drive('C') / "qel" / "idleprog";
    std::filesystem::create_directories(prog.parent_path());
    std::filesystem::copy_file(std::filesystem::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_idle", prog);
    std::filesystem::create_directories(drives.drive('C') / "TEMP");
    kvt->opt.hwnd = make_window();
    kvt->opt.tmpbuf_file = "C:\\TEMP\\kvtA.tmp";
    kvt->set.winjob = "C:\\qel\\idleprog 20000 signal 20000";
    kvt->kids.start_timeout_ms = 25000;
    win::wsa_async_select(loop.frame, kvt->opt.hwnd, common::WM__SOCK, win::FD_READ | win::FD_CLOSE);
    ::close(loop.host);
    loop.host = -1;
    const auto t0 = std::chrono::steady_clock::now();
    newwin(*kvt, 5, COPRON_TEXT, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 8.0) << "the start's wait ran on after the loss had ended the child";
    EXPECT_TRUE(kvt->link.net_down_done) << "the loss was handled during the start";
    EXPECT_EQ(kvt->kids.copro[0].st, CO_ST_FREE);
    EXPECT_FALSE(kvt->kids.starts[0].process) << "the entry's process handle was released";
    int quits = 0;
    for (const Rec& r : g_recs)
        if (r.msg == win::WM_COMMAND && r.hwnd == kvt->opt.hwnd && r.w == 1004) ++quits;
    EXPECT_EQ(quits, 1) << "the frame is told to end";
}

// The reconnect's new frame: this program's file with the arguments of the command line,
// whatever its first item names (a host path, a bare name, a Windows path), and the same
// command line read back by the new process.
TEST(FrameCopy, StartsTheProgramWithTheArgumentsAndTheSameCommandLine) {
    qel_test::DriveTree drives;
    qel_test::TempDir out;
    const auto report = out.path() / "echo.txt";
    qel_test::ScopedEnv out_env("QEL_FIXTURE_OUT", report.string());
    const auto echo = std::filesystem::path(QEL_TEST_BIN_DIR) / "fixtures" / "fixture_args_echo";
    struct Case {
        std::string line;  // UTF-8, converted to CP932
        std::vector<std::string> args;
    } cases[] = {
        {"build/bin/kvt -h=//127.0.0.1:9000/user1", {"-h=//127.0.0.1:9000/user1"}},
        {"/opt/suite/kvt \"a b\" c\\\"d -sysprint", {"a b", "c\"d", "-sysprint"}},
        {"C:\\qel\\kvt.exe -h=表示ホスト \"\"", {"-h=表示ホスト", ""}},
        {"kvt", {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(report);
        const std::string line = sj(c.line);
        auto p = start_frame_copy(echo, line);
        ASSERT_TRUE(p) << c.line << " error " << plat::error::last_error();
        ASSERT_EQ(p->wait(10000), plat::process::WAIT_OBJECT_0);
        auto text = qel_test::read_file(report);
        ASSERT_TRUE(text) << c.line;
        std::string want = "argc=" + std::to_string(c.args.size() + 1) + "\n";
        for (const auto& a : c.args) want += "arg=" + a + "\n";
        EXPECT_EQ(text->substr(0, want.size()), want) << c.line;
        std::string cmd = "cmdline=" + c.line;
        std::string esc;
        for (char ch : cmd) esc += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        EXPECT_NE(text->find("\n" + esc + "\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\nshow=1\n"), std::string::npos) << "shown normally";
    }
    // The same line through the Windows program lookup finds no program: the reason the
    // reconnect starts its own file.
    EXPECT_FALSE(plat::process::create_process(sj("build/bin/kvt -h=x")));
    EXPECT_EQ(plat::error::last_error(), 3u);
}

TEST(FrameCopy, OwnProgramFileIsTheModuleNameInTheOwnFolder) {
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    Kvt k;
    for (const std::string& name : {self.filename().string(), self.filename().string() + ".exe",
                                   self.filename().string() + ".EXE"}) {
        k.opt.own_path = "C:\\qel\\" + name;
        EXPECT_EQ(std::filesystem::canonical(own_program_file(k), ec), self) << name;
    }
    k.opt.own_path = "C:\\qel\\no_such_program.exe";
    EXPECT_TRUE(own_program_file(k).empty());
}

TEST_F(LinkTest, StaleSocketNotificationIsIgnored) {
    kvt->opt.hwnd = make_window();
    on_sock_message(*kvt, static_cast<uintptr_t>(loop.frame + 100), win::WSAMAKESELECTREPLY(win::FD_CLOSE, 0));
    kvt->link.sock = -1;
    on_sock_message(*kvt, static_cast<uintptr_t>(loop.frame), win::WSAMAKESELECTREPLY(win::FD_READ, 0));
    EXPECT_EQ(kvt->link.net_down, 0);
    EXPECT_TRUE(ui_lines().empty());
}

}  // namespace
