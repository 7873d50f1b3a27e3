// Connection: host texts, connect over loopback, link key set-up, cut, CA bundle check and
// the relay start with a relay double started as a real process.
#include "test_link_harness.h"

#include "common/core/ca_bundle.h"
#include "plat/base/path/path.h"
#include "support/keepalive_check.h"
#include "support/bounds.h"
#include "support/odd_files.h"

#include <netinet/tcp.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

using namespace kvt;

namespace {

// A listening host on 127.0.0.1.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // The accepted connection, or -1 after the time-out.
    int accept_one(int timeout_ms = 3000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

std::string read_n(int fd, size_t n, int timeout_ms = 3000) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        char buf[1024];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Whether the socket sends small writes at once (TCP_NODELAY set).
bool sends_at_once(int fd) {
    int on = 0;
    socklen_t n = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &n) == 0 && on != 0;
}

std::string block_text(char code, int win, const std::string& data) {
    auto b = frame_block(code, win, data.data(), static_cast<int>(data.size()));
    return std::string(b.begin(), b.end());
}

class ConnectTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        kvt->link.sock = -1;
        kvt->link.conn_state = ST_START;
        kvt->opt.SysDrv = "C:";
        kvt->opt.hwnd = make_window();
        kvt->set.f_autoexit = 0;
        std::filesystem::create_directories(drives.drive('C') / "qel");
        plat::path::set_current_directory("C:\\qel");
    }
    void TearDown() override {
        if (kvt->link.sock >= 0) win::sock_close(kvt->link.sock);
        kvt->link.sock = -1;
        link_release(*kvt);
        LinkFixture::TearDown();
    }
    // A key file "ango_<n>": its number, some bytes, and the two bytes that make its check
    // register come out 0.
    void write_key(int number) {
        std::string key;
        key += static_cast<char>(number & 0xFF);
        key += static_cast<char>(number >> 8);
        for (int i = 0; i < 40; ++i) key += static_cast<char>(i * 11 + 5);
        uint16_t reg = 0;
        for (char c : key) reg = crc16_step(reg, static_cast<uint8_t>(c));
        uint16_t crc = static_cast<uint16_t>((reg >> 8) | (reg << 8));
        key += static_cast<char>(crc & 0xFF);
        key += static_cast<char>(crc >> 8);
        drives.write("C/qel/kvnet/ango_" + std::to_string(number), key);
    }
    // Connects to `host` with the host text given on the command line; the host's side of
    // the link, -1 when no connection came.
    int connect_to(const Listener& host, const std::string& text) {
        kvt->opt.option_host = text;
        OnConect(*kvt, IDM_CONECTREQ);
        return host.accept_one();
    }
    qel_test::DriveTree drives;
};

// ---- host texts ----------------------------------------------------------------------------------

TEST(ChildHostName, FromHostTexts) {
    struct Case {
        const char* text;
        int result;
        const char* name;
    } cases[] = {
        {"hostA", 0, "hostA"},
        {"hostA:9100", 0, "hostA:9100"},
        {"ssl://hostA:9201/user1", 0, "hostA:9201"},
        {"SSL:hostA=certB", 0, "hostA"},
        {"//hostB/u", 0, "hostB"},
        {"ssl:", -1, ""},
    };
    for (const Case& c : cases) {
        Kvt k;
        k.link.child_host_name = "old";
        EXPECT_EQ(make_child_host_name(k, c.text), c.result) << c.text;
        EXPECT_EQ(k.link.child_host_name, c.name) << c.text;
    }
}

TEST(SelectHost, MovesTheEntryWithItsParameterText) {
    Kvt k;
    k.set.host_name[0] = "a";
    k.set.host_name[2] = "c";
    k.set.host_ango[2] = "ango_2000";
    select_host(k, 3002);
    EXPECT_EQ(k.set.host_name[0], "c");
    EXPECT_EQ(k.set.host_name[2], "a");
    EXPECT_EQ(k.link.current_param, "ango_2000");
    select_host(k, 3051);
    EXPECT_EQ(k.set.host_name[0], "c");
    // An entry that names no host is not swapped in: the host and its parameter stay.
    select_host(k, 3001);
    EXPECT_EQ(k.set.host_name[0], "c");
    EXPECT_EQ(k.set.host_name[2], "a");
    EXPECT_EQ(k.link.current_param, "ango_2000");
}

// ---- connect -------------------------------------------------------------------------------------

TEST_F(ConnectTest, ConnectsToTheHostAndPort) {
    Listener host;
    kvt->opt.option_host = "127.0.0.1:" + std::to_string(host.port);
    OnConect(*kvt, IDM_CONECTREQ);
    int h = host.accept_one();
    ASSERT_GE(h, 0);
    EXPECT_EQ(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_EQ(kvt->link.conn_busy, 0);
    EXPECT_EQ(kvt->link.port, host.port);
    EXPECT_EQ(kvt->link.child_host_name, kvt->opt.option_host);
    // A host that vanishes without closing is noticed within about a minute.
    qel_test::expect_link_keepalive(kvt->link.sock);
    // Each block goes out at once, not after the host's acknowledgement of the last one.
    EXPECT_TRUE(sends_at_once(kvt->link.sock));
    // The link works both ways.
    msg_send(*kvt, 'K', 1, "0d");
    EXPECT_EQ(read_n(h, 64), block_text('K', 1, "0d"));
    std::string p = fixed(1, 'P', "hello");
    ASSERT_EQ(::write(h, p.data(), p.size()), static_cast<ssize_t>(p.size()));
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 1; }));
    // A second connect request while connected does nothing.
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(host.accept_one(200), -1);
    ::close(h);
}

TEST_F(ConnectTest, LoginRunsTheLinkKeySetUp) {
    Listener host;
    write_key(1234);
    write_key(2001);
    drives.write("C/qel/kvnet/id_user1.txt", "Pw9secret0\r\n");
    kvt->opt.option_host = "//127.0.0.1:" + std::to_string(host.port) + "/user1";
    OnConect(*kvt, IDM_CONECTREQ);
    int h = host.accept_one();
    ASSERT_GE(h, 0);
    // The highest valid key file is taken.
    EXPECT_EQ(read_n(h, 64), block_text('z', 0, "Auser1 2001"));
    EXPECT_EQ(read_n(h, 64), block_text('z', 0, "BPw9secret0"));
    EXPECT_EQ(kvt->link.current_login, "user1");
    EXPECT_EQ(kvt->link.key_file_path, "C:\\qel\\kvnet\\ango_2001");
    EXPECT_EQ(kvt->link.check_text_path, "C:\\qel\\kvnet\\id_user1.txt");
    ::close(h);
}

// A login ID whose last character ends in the byte 0x5C (ソ, 表) names its check-text file
// like any other: the byte is no separator.
TEST_F(ConnectTest, LoginEndingInADoubleByteCharacterRunsTheLinkKeySetUp) {
    for (const char* login : {"ソ", "u表", "予定"}) {
        Listener host;
        write_key(2001);
        kvt->link.conn_state = ST_NOTCONNECTED;
        if (kvt->link.sock >= 0) win::sock_close(kvt->link.sock);
        kvt->link.sock = -1;
        drives.write(std::string("C/qel/kvnet/id_") + login + ".txt", "Pw9secret0\r\n");
        const std::string id = plat::text::sj(login);
        kvt->opt.option_host = "//127.0.0.1:" + std::to_string(host.port) + "/" + id;
        OnConect(*kvt, IDM_CONECTREQ);
        int h = host.accept_one();
        ASSERT_GE(h, 0) << login;
        EXPECT_EQ(read_n(h, 64), block_text('z', 0, "A" + id + " 2001")) << login;
        EXPECT_EQ(read_n(h, 64), block_text('z', 0, "BPw9secret0")) << login;
        EXPECT_EQ(kvt->link.current_login, id) << login;
        ::close(h);
    }
}

TEST_F(ConnectTest, ParameterTextChoosesTheKeyFile) {
    Listener host;
    write_key(1234);
    write_key(2001);
    kvt->set.host_name[0] = "//127.0.0.1:" + std::to_string(host.port) + "/u2";
    kvt->set.host_ango[0] = "ANGO_1234";
    OnConect(*kvt, IDM_CONECTREQ);
    int h = host.accept_one();
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_n(h, 64), block_text('z', 0, "Au2 1234"));
    EXPECT_EQ(read_n(h, 64), block_text('z', 0, "B"));
    ::close(h);
}

// ---- key file search ---------------------------------------------------------------------------

// Bytes of a key file carrying the number `own`; with `valid` its check register comes
// out 0, otherwise the last byte is off by one.
std::string key_bytes(int own, bool valid = true) {
    std::string key;
    key += static_cast<char>(own & 0xFF);
    key += static_cast<char>(own >> 8);
    for (int i = 0; i < 30; ++i) key += static_cast<char>(i * 7 + own);
    uint16_t reg = 0;
    for (char c : key) reg = crc16_step(reg, static_cast<uint8_t>(c));
    uint16_t crc = static_cast<uint16_t>((reg >> 8) | (reg << 8));
    key += static_cast<char>(crc & 0xFF);
    key += static_cast<char>((crc >> 8) + (valid ? 0 : 1));
    return key;
}

TEST_F(ConnectTest, KeySearchTakesTheHighestValidFileOfTheFolder) {
    struct File {
        const char* name;  // below C:\qel\kvnet; a name ending in '/' is a folder
        int own;
        bool valid;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        int want;
    } cases[] = {
        {"empty folder", {}, 0},
        {"bad check and wrong own number are passed over; names ignore case",
         {{"ango_3999", 3999, false}, {"ango_3500", 3400, true}, {"ANGO_3300", 3300, true}, {"ango_3200", 3200, true}},
         3300},
        {"names outside the pattern or the range are no key files",
         {{"ango_4000", 4000, true},
          {"ango_0999", 999, true},
          {"ango_12345", 1234, true},
          {"ango_3700.bak", 3700, true},
          {"xango_3600", 3600, true},
          {"ango_3a00", 3000, true},
          {"ango_3800/", 0, false},
          {"ango_1000", 1000, true}},
         1000},
        {"of two spellings the one the file system opens counts",
         {{"ango_2400", 2400, false}, {"ANGO_2400", 2400, true}, {"Ango_2300", 2300, true}},
         2300},
        {"a file too short for its number",
         {{"ango_2500", 0, true}, {"ango_2100", 2100, true}},
         2100},
    };
    const auto folder_host = drives.drive('C') / "qel" / "kvnet";
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder_host);
        std::filesystem::create_directories(folder_host);
        for (const File& f : c.files) {
            std::string name = f.name;
            if (name.back() == '/')
                std::filesystem::create_directories(folder_host / name.substr(0, name.size() - 1));
            else if (f.own == 0)
                drives.write("C/qel/kvnet/" + name, "\x01");
            else
                drives.write("C/qel/kvnet/" + name, key_bytes(f.own, f.valid));
        }
        std::string path = "untouched";
        EXPECT_EQ(find_link_key(*kvt, "C:\\qel\\kvnet", &path), c.want) << c.what;
        char want_path[40];
        std::snprintf(want_path, sizeof want_path, "C:\\qel\\kvnet\\ango_%04d", c.want);
        EXPECT_EQ(path, c.want ? std::string(want_path) : "untouched") << c.what;
    }
}

TEST_F(ConnectTest, KeySearchShowsEachOpenedFileWithSysprintAndStopsAtTheFirstValid) {
    drives.write("C/qel/kvnet/ango_3999", key_bytes(3999, false));
    drives.write("C/qel/kvnet/ango_3500", key_bytes(3400));
    drives.write("C/qel/kvnet/ango_3300", key_bytes(3300));
    drives.write("C/qel/kvnet/ango_3200", key_bytes(3200));
    kvt->opt.sysprint = 1;
    EXPECT_EQ(find_link_key(*kvt, "C:\\qel\\kvnet", nullptr), 3300);
    std::string log = ui_lines();
    std::vector<std::string> shown;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("box|暗号パス|", 0) == 0) {
            size_t from = std::string("box|暗号パス|").size();
            shown.push_back(line.substr(from, line.find('|', from) - from));
        }
    EXPECT_EQ(shown, (std::vector<std::string>{"C:\\qel\\kvnet\\ango_3999", "C:\\qel\\kvnet\\ango_3500",
                                               "C:\\qel\\kvnet\\ango_3300"}))
        << log;
}

// The search lists the folder once: a key file at the bottom of the range is found at once,
// not after a lookup of every higher number.
TEST_F(ConnectTest, KeySearchCostsOneListingNotOneLookupPerNumber) {
    drives.write("C/qel/kvnet/ango_1000", key_bytes(1000));
    for (int i = 0; i < 200; ++i) drives.write("C/qel/kvnet/other_" + std::to_string(i), "x");
    auto t0 = std::chrono::steady_clock::now();
    std::string path;
    for (int round = 0; round < 3; ++round) ASSERT_EQ(find_link_key(*kvt, "C:\\qel\\kvnet", &path), 1000);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000.0) << "three searches";
}

TEST_F(ConnectTest, LoginThatCannotNameItsFileIsRefused) {
    for (const char* login : {"../../etc", "a:b", "abcdefghijklmnopqrstuvwxyz0123"}) {
        Listener host;
        write_key(1234);
        kvt->link.conn_state = ST_NOTCONNECTED;
        if (kvt->link.sock >= 0) win::sock_close(kvt->link.sock);
        kvt->link.sock = -1;
        kvt->opt.option_host = "//127.0.0.1:" + std::to_string(host.port) + "/" + login;
        OnConect(*kvt, IDM_CONECTREQ);
        int h = host.accept_one();
        ASSERT_GE(h, 0) << login;
        EXPECT_EQ(read_n(h, 64, 200), "") << login;
        EXPECT_TRUE(kvt->link.current_login.empty()) << login;
        ::close(h);
    }
}

TEST_F(ConnectTest, RefusedConnectShowsTheBox) {
    int port;
    {
        Listener gone;
        port = gone.port;
    }
    kvt->opt.option_host = "127.0.0.1:" + std::to_string(port);
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(kvt->link.conn_state, ST_NOTCONNECTED);
    EXPECT_EQ(kvt->link.conn_busy, 0);
    EXPECT_NE(ui_lines().find("box| |ホストにつながりません|0x1010|"), std::string::npos) << ui_lines();
}

TEST_F(ConnectTest, NoHostText) {
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_NE(ui_lines().find("サーバーのホスト名の指定がありません"), std::string::npos);
    EXPECT_EQ(kvt->link.conn_state, ST_START);
}

// ---- cut -----------------------------------------------------------------------------------------

TEST_F(ConnectTest, CutWithChildrenClosesThemWithoutTellingTheHost) {
    Listener host;
    kvt->opt.option_host = "127.0.0.1:" + std::to_string(host.port);
    OnConect(*kvt, IDM_CONECTREQ);
    int h = host.accept_one();
    ASSERT_GE(h, 0);
    win::HWND c1 = add_child(2);
    win::HWND c2 = add_child(9);
    script("IDCANCEL\nIDOK\n");
    EXPECT_EQ(OnCut(*kvt), -1);
    EXPECT_EQ(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_EQ(OnCut(*kvt), 0);
    EXPECT_NE(ui_lines().find("終了していないウィンドウが 2 個あります"), std::string::npos);
    int exits = 0;
    for (const Rec& r : g_recs) exits += (r.msg == common::WM__EXIT && (r.hwnd == c1 || r.hwnd == c2));
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(kvt->link.conn_state, ST_NOTCONNECTED);
    EXPECT_EQ(kvt->link.sock, -1);
    EXPECT_EQ(read_n(h, 64), "") << "the host gets no 'E', only the close";
    ::close(h);
}

TEST_F(ConnectTest, CutForAReconnectIsRefusedWhileChildrenAreOpen) {
    add_child(1);
    kvt->link.reconnect_flag = 1;
    EXPECT_EQ(OnCut(*kvt), -2);
    EXPECT_EQ(kvt->link.reconnect_flag, 0);
    EXPECT_TRUE(ui_lines().empty());
}

// A cut in the middle of a put: the part that came is dropped (a put replaces its file only
// whole; here the file was new, so none appears), and the next connection's first blocks
// are blocks again, not bytes of the old file.
TEST_F(ConnectTest, CutEndsARunningPutAndTheNextConnectionStartsWithoutIt) {
    Listener host;
    int h = connect_to(host, "127.0.0.1:" + std::to_string(host.port));
    ASSERT_GE(h, 0);
    const std::string put = fixed(99, 'F', "10 C:\\qel\\part.dat") + "abcd";
    ASSERT_EQ(::write(h, put.data(), put.size()), static_cast<ssize_t>(put.size()));
    ASSERT_TRUE(pump_until([&] { return kvt->link.blocks.put_remain == 6; }));
    EXPECT_EQ(OnCut(*kvt), 0);
    EXPECT_EQ(kvt->link.blocks.put_remain, 0);
    EXPECT_EQ(kvt->link.ftpput_path, nullptr) << "the cut closes the file";
    const auto file = drives.drive('C') / "qel" / "part.dat";
    EXPECT_EQ(qel_test::read_file(file).value_or("<missing>"), "<missing>");
    ::close(h);

    int h2 = connect_to(host, kvt->opt.option_host);
    ASSERT_GE(h2, 0);
    const std::string p = fixed(1, 'P', "hello") + fixed(1, 'P', "again");
    ASSERT_EQ(::write(h2, p.data(), p.size()), static_cast<ssize_t>(p.size()));
    ASSERT_TRUE(pump_until([&] { return kvt->link.popup_count == 2; }));
    EXPECT_EQ(popup_entry(*kvt, 0), "hello");
    EXPECT_EQ(popup_entry(*kvt, 1), "again");
    EXPECT_EQ(qel_test::read_file(file).value_or("<missing>"), "<missing>");
    ::close(h2);
}

// A new connection starts from a fresh link: what the last one left (a half block, the
// get mode that drops every other send, the check register, the link key, a pending CSV
// offer) is gone; what belongs to the frame (the start menu sent once, the pause counter of
// gets) stays.
TEST_F(ConnectTest, ReconnectStartsWithAFreshLink) {
    Listener host;
    int h = connect_to(host, "127.0.0.1:" + std::to_string(host.port));
    ASSERT_GE(h, 0);
    const std::string half = fixed(1, 'P', "lost").substr(0, 20);
    ASSERT_EQ(::write(h, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    ASSERT_TRUE(pump_until([&] { return kvt->link.blocks.block_len == 20; }));
    LinkState& L = kvt->link;
    L.ThroughCommand = 1;
    L.crc = 0x1234;
    L.key_file_path = "C:\\qel\\kvnet\\ango_1000";
    L.current_login = "user1";
    L.FileIsCsv = 1;
    L.CsvFile = "C:\\qel\\a.csv";
    L.start_menu_sent = 1;
    L.ftp_pause_count = 3;
    EXPECT_EQ(OnCut(*kvt), 0);
    ::close(h);

    int h2 = connect_to(host, kvt->opt.option_host);
    ASSERT_GE(h2, 0);
    ASSERT_EQ(L.conn_state, ST_CONNECTED);
    EXPECT_EQ(L.blocks.block_state, 0);
    EXPECT_EQ(L.blocks.block_len, 0);
    EXPECT_EQ(L.ThroughCommand, 0);
    EXPECT_EQ(L.crc, 0);
    EXPECT_EQ(L.key_file_path, "");
    EXPECT_EQ(L.current_login, "");
    EXPECT_EQ(L.FileIsCsv, 0);
    EXPECT_EQ(L.CsvFile, "");
    EXPECT_EQ(L.start_menu_sent, 1);
    EXPECT_EQ(L.ftp_pause_count, 3);
    EXPECT_EQ(L.child_host_name, kvt->opt.option_host) << "set by this connect";
    // Sends go out (the get mode of the last connection would drop them) and blocks are
    // read from their first byte.
    EXPECT_EQ(msg_send(*kvt, 'K', 1, "0d"), kBlockSize);
    EXPECT_EQ(read_n(h2, 64), block_text('K', 1, "0d"));
    const std::string p = fixed(1, 'P', "fresh");
    ASSERT_EQ(::write(h2, p.data(), p.size()), static_cast<ssize_t>(p.size()));
    ASSERT_TRUE(pump_until([&] { return L.popup_count == 1; }));
    EXPECT_EQ(popup_entry(*kvt, 0), "fresh");
    ::close(h2);
}

// The reset itself: every member of a connection back to its first value, the named
// survivors kept.
TEST(LinkStateNewConnection, ResetsAllButTheNamedSurvivors) {
    LinkState L;
    L.conn_busy = 1;
    L.login_id = "user1";
    L.report_dir = "C:\\tmp\\sl2x";
    L.hold_host = 1;
    L.onsock_depth = 2;
    L.put_file.failures.push_back("a box");
    L.net_down = 2;
    L.net_down_done = true;
    L.avail = 5;
    L.held = {1, 2, 3};
    L.held_pos = 1;
    L.blocks.block_state = 2;
    L.blocks.soh_count = 7;
    L.dspwait_f = 2;
    L.scramble_state = 2;
    L.send_key.block = {1, 2};
    L.recv_key.pos = 1;
    L.popup_count = 4;
    L.check_text_path = "C:\\qel\\kvnet\\id_user1.txt";
    L.SelectTemp = "abc";
    L.new_connection();
    EXPECT_EQ(L.conn_busy, 1);
    EXPECT_EQ(L.login_id, "user1");
    EXPECT_EQ(L.report_dir, "C:\\tmp\\sl2x");
    EXPECT_EQ(L.hold_host, 1);
    EXPECT_EQ(L.onsock_depth, 2);
    EXPECT_EQ(L.put_file.failures.size(), 1u);
    EXPECT_EQ(L.net_down, 0);
    EXPECT_FALSE(L.net_down_done);
    EXPECT_EQ(L.avail, 0);
    EXPECT_TRUE(L.held.empty());
    EXPECT_EQ(L.held_pos, 0u);
    EXPECT_EQ(L.blocks.block_state, 0);
    EXPECT_EQ(L.blocks.soh_count, 0);
    EXPECT_EQ(L.dspwait_f, 0);
    EXPECT_EQ(L.scramble_state, 0);
    EXPECT_TRUE(L.send_key.block.empty());
    EXPECT_EQ(L.send_key.addend, kSendAddend);
    EXPECT_EQ(L.recv_key.pos, 0u);
    EXPECT_EQ(L.recv_key.addend, kRecvAddend);
    EXPECT_EQ(L.popup_count, 0);
    EXPECT_EQ(L.check_text_path, "");
    EXPECT_EQ(L.SelectTemp, "");
}

// A connect request while a connection runs (the start's own request with one host, a
// Shift-click) or while one is being made leaves that connection's values alone.
TEST_F(ConnectTest, SecondConnectRequestKeepsTheRunningConnectionsValues) {
    Listener host;
    write_key(2001);
    drives.write("C/qel/kvnet/id_user1.txt", "Pw9secret0\r\n");
    int h = connect_to(host, "//127.0.0.1:" + std::to_string(host.port) + "/user1");
    ASSERT_GE(h, 0);
    ASSERT_EQ(kvt->link.conn_state, ST_CONNECTED);
    ASSERT_EQ(kvt->link.login_id, "user1");
    const uint16_t port = kvt->link.port;
    kvt->link.refusal_text = "refused by the host";
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(kvt->link.login_id, "user1");
    EXPECT_EQ(kvt->link.port, port);
    EXPECT_EQ(kvt->link.refusal_text, "refused by the host");
    EXPECT_EQ(host.accept_one(200), -1);

    // The same while a connect is still under way.
    kvt->link.conn_state = ST_CONNECTING;
    kvt->link.conn_busy = 1;
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(kvt->link.login_id, "user1");
    EXPECT_EQ(kvt->link.port, port);
    EXPECT_EQ(kvt->link.refusal_text, "refused by the host");
    kvt->link.conn_busy = 0;
    kvt->link.conn_state = ST_CONNECTED;
    ::close(h);
}

// A cut gives a maximised frame back its normal size.
TEST_F(ConnectTest, CutRestoresAMaximisedFrame) {
    Listener host;
    int h = connect_to(host, "127.0.0.1:" + std::to_string(host.port));
    ASSERT_GE(h, 0);
    win::show_window(kvt->opt.hwnd, win::SW_SHOWMAXIMIZED);
    ASSERT_TRUE(win::is_zoomed(kvt->opt.hwnd));
    EXPECT_EQ(OnCut(*kvt), 0);
    EXPECT_FALSE(win::is_zoomed(kvt->opt.hwnd));
    EXPECT_TRUE(win::is_window_visible(kvt->opt.hwnd));
    ::close(h);
}

// ---- CA bundle -----------------------------------------------------------------------------------

TEST_F(ConnectTest, BundleCheck) {
    namespace cb = common::ca_bundle;
    const std::string body = "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n";
    const int64_t now = std::time(nullptr);
    std::string msg;
    EXPECT_EQ(check_cert_pem(msg), -2);
    EXPECT_EQ(msg, "cannot open cert_velmorac.pem");

    drives.write("C/qel/cert_velmorac.pem", cb::seal(body, cb::Constants{}, "2024/01/01", now - 10 * 86400 - 5, "example"));
    EXPECT_EQ(check_cert_pem(msg), 10);

    drives.write("C/qel/cert_velmorac.pem", body);
    EXPECT_EQ(check_cert_pem(msg), -1);
    EXPECT_EQ(msg, " no mark in cert_velmorac.pem\n");

    std::string damaged = cb::seal(body, cb::Constants{}, "2024/01/01", now, "example");
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
    drives.write("C/qel/cert_velmorac.pem", damaged);
    EXPECT_EQ(check_cert_pem(msg), -1);
    EXPECT_EQ(msg, " error in cert_velmorac.pem\n");

    std::string padded = cb::seal(body, cb::Constants{}, "2024/01/01", now, std::string(80, 'd'));
    drives.write("C/qel/cert_velmorac.pem", padded);
    EXPECT_EQ(check_cert_pem(msg), -1);
    EXPECT_EQ(msg.rfind(" too small  cert_velmorac.pem ", 0), 0u) << msg;

    // A time field far beyond any clock gives the largest age, not a wrapped one.
    drives.write("C/qel/cert_velmorac.pem",
                 cb::seal(body, cb::Constants{}, "2024/01/01", INT64_MIN + 1, "example"));
    EXPECT_EQ(check_cert_pem(msg), INT32_MAX);
}

// ---- relay start ---------------------------------------------------------------------------------

class RelayTest : public ConnectTest {
protected:
    void SetUp() override {
        ConnectTest::SetUp();
        const std::filesystem::path dbl = std::filesystem::path(QEL_TEST_BIN_DIR) / "relay_double";
        if (!std::filesystem::exists(dbl)) GTEST_SKIP() << "relay_double not built";
        const auto target = drives.drive('C') / "qel" / "proxy_kvterm";
        std::filesystem::copy_file(dbl, target, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
        standin_log = dir.path() / "standin.log";
        env_standin = std::make_unique<qel_test::ScopedEnv>("QEL_STANDIN_LOG", standin_log.string());
        drives.write("C/qel/cert_velmorac.pem",
                     common::ca_bundle::seal("-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n",
                                             common::ca_bundle::Constants{}, "2024/01/01", std::time(nullptr), "d"));
    }
    std::vector<std::vector<std::string>> relay_calls() {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(qel_test::read_file(standin_log).value_or(""));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> items;
            size_t pos = 0;
            for (;;) {
                size_t tab = line.find('\t', pos);
                items.push_back(line.substr(pos, tab - pos));
                if (tab == std::string::npos) break;
                pos = tab + 1;
            }
            out.push_back(items);
        }
        return out;
    }
    // The control of a connect that must end "at once" (the frame's wait for the relay has
    // no timer: a relay that hangs holds it for good): the same connect with a relay double
    // that reports its error at once, in the same conditions, right before. The steps under
    // test may take what ControlBound allows over it, never a wait without end.
    std::chrono::milliseconds control_connect() {
        qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "error");
        const auto prior = kvt->set.host_name[0];
        kvt->set.host_name[0] = "ssl:hostC";
        const auto took = qel_test::time_of([&] { OnConect(*kvt, IDM_CONECTREQ); });
        EXPECT_LT(kvt->link.conn_state, ST_CONNECTED) << "the control connect";
        kvt->set.host_name[0] = prior;
        return took;
    }
    // Connects through a relay double that reports ready and carries the link to `host`;
    // the host's side of the link, -1 when no connection came.
    int connect_through_relay(const Listener& host, const std::string& text) {
        qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "ready");
        qel_test::ScopedEnv up("QEL_RELAY_DOUBLE_UPSTREAM", std::to_string(host.port));
        kvt->set.host_name[0] = text;
        OnConect(*kvt, IDM_CONECTREQ);
        return kvt->link.conn_state == ST_CONNECTED ? host.accept_one() : -1;
    }
    std::filesystem::path standin_log;
    std::unique_ptr<qel_test::ScopedEnv> env_standin;
};

TEST_F(RelayTest, ReadyRelayCarriesTheLink) {
    Listener host;
    qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "ready");
    qel_test::ScopedEnv up("QEL_RELAY_DOUBLE_UPSTREAM", std::to_string(host.port));
    kvt->set.host_name[0] = "ssl:host a=cert";
    OnConect(*kvt, IDM_CONECTREQ);
    ASSERT_EQ(kvt->link.conn_state, ST_CONNECTED) << ui_lines();
    EXPECT_EQ(kvt->link.sslmode, 1);
    EXPECT_EQ(kvt->link.child_host_name, "host a");
    int h = host.accept_one();
    ASSERT_GE(h, 0);
    // The link to the relay sends each block at once too.
    EXPECT_TRUE(sends_at_once(kvt->link.sock));
    msg_send(*kvt, 'K', 1, "41");
    EXPECT_EQ(read_n(h, 64), block_text('K', 1, "41"));

    auto calls = relay_calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u) << "the host text is one argument";
    EXPECT_EQ(calls[0][1], "ssl:host a=cert");
    EXPECT_EQ(calls[0][2], "-r");
    // The report file lies in a private folder of ours.
    const std::string report = calls[0][3];
    auto folder = plat::path::to_host(report.substr(0, report.rfind('\\')));
    ASSERT_TRUE(folder);
    struct stat st{};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(folder->filename().string().rfind("sl2", 0), 0u);
    ::close(h);
}

// Through the relay: a second connect request keeps the TLS mode (no warning that the link
// is not encrypted, the link state still says SSL).
TEST_F(RelayTest, SecondConnectRequestKeepsTheRelayMode) {
    Listener host;
    int h = connect_through_relay(host, "ssl:host a=cert");
    ASSERT_GE(h, 0) << ui_lines();
    ASSERT_EQ(kvt->link.sslmode, 1);
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(kvt->link.sslmode, 1);
    EXPECT_EQ(kvt->link.child_host_name, "host a");
    EXPECT_EQ(relay_calls().size(), 1u) << "no second relay";
    ::close(h);
}

TEST_F(RelayTest, ErrorReportEndsTheAttempt) {
    qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "error");
    kvt->set.host_name[0] = "ssl:hostE";
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_EQ(kvt->link.conn_busy, 0);
    EXPECT_NE(ui_lines().find("box| |接続でエラーがありました。\\n ssl:hostE は存在しません"), std::string::npos)
        << ui_lines();
    EXPECT_TRUE(kvt->link.report_dir.empty());
}

TEST_F(RelayTest, CertificateProblemRestartsWithoutChecksOnYes) {
    Listener host;
    qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "cert");
    qel_test::ScopedEnv up("QEL_RELAY_DOUBLE_UPSTREAM", std::to_string(host.port));
    script("IDYES\n");
    kvt->set.host_name[0] = "ssl:hostS";
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_EQ(kvt->link.conn_state, ST_CONNECTED) << ui_lines();
    auto calls = relay_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size(), 4u);
    ASSERT_EQ(calls[1].size(), 5u);
    EXPECT_EQ(calls[1][4], "-nv");
    EXPECT_NE(ui_lines().find("box|端末|ＳＳＬ暗号に問題があります\\n この証明書は ssl:hostS 用で test には使えません"),
              std::string::npos)
        << ui_lines();
    int h = host.accept_one();
    EXPECT_GE(h, 0);
    if (h >= 0) ::close(h);
}

TEST_F(RelayTest, SecondCertificateProblemGivesUp) {
    qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "cert_always");
    script("IDYES\n");
    kvt->set.host_name[0] = "ssl:hostS";
    OnConect(*kvt, IDM_CONECTREQ);
    EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_EQ(relay_calls().size(), 2u);
    EXPECT_NE(ui_lines().find("box| |接続でエラーがありました。\\n この証明書は"), std::string::npos) << ui_lines();
}

TEST_F(RelayTest, RelayEndingWithoutAReportStopsTheWait) {
    qel_test::ScopedEnv mode("QEL_RELAY_DOUBLE_MODE", "silent");
    const qel_test::ControlBound limit{control_connect()};
    kvt->set.host_name[0] = "ssl:hostQ";
    EXPECT_LT(qel_test::time_of([&] { OnConect(*kvt, IDM_CONECTREQ); }), limit.bound());
    EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_NE(ui_lines().find("報告なしで終了しました (exit code 3)"), std::string::npos) << ui_lines();
    EXPECT_TRUE(kvt->link.report_dir.empty());
}

// The real relay on a full temporary drive (every file it writes limited to 0 bytes): it
// cannot write its report, ends at once, and the frame's wait shows why instead of waiting.
TEST_F(RelayTest, RelayThatCannotWriteItsReportIsExplained) {
    const qel_test::ControlBound limit{control_connect()};
    const auto target = drives.drive('C') / "qel" / "proxy_kvterm";
    std::filesystem::remove(target);
    {
        std::ofstream script(target);
        script << "#!/bin/sh\nulimit -f 0\nexec '" << QEL_BIN_DIR << "/proxy_kvterm' \"$@\"\n";
    }
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    kvt->set.host_name[0] = "ssl:hostF";
    EXPECT_LT(qel_test::time_of([&] { OnConect(*kvt, IDM_CONECTREQ); }), limit.bound());
    EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
    EXPECT_EQ(kvt->link.conn_busy, 0);
    EXPECT_NE(ui_lines().find("box| |接続でエラーがありました。\\n proxy_kvterm.exe は報告ファイルを書けずに終了しました。"
                              "一時フォルダー C:\\temp のディスクの空きを確かめてください (exit code 4)"),
              std::string::npos)
        << ui_lines();
    EXPECT_TRUE(kvt->link.report_dir.empty());
}

// The real relay and a trust file that fails its check: the box says which check failed,
// not only the relay's number.
TEST_F(RelayTest, BundleProblemBoxSaysWhichCheckFailed) {
    const auto target = drives.drive('C') / "qel" / "proxy_kvterm";
    std::filesystem::copy_file(std::filesystem::path(QEL_BIN_DIR) / "proxy_kvterm", target,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBfake\n-----END CERTIFICATE-----\n";
    std::string body;
    while (body.size() < 1200) body += "# label line of the office bundle ----------------------------\n";
    body += pem;
    std::string damaged =
        common::ca_bundle::seal(body, common::ca_bundle::Constants{}, "2024/01/01", std::time(nullptr), "d");
    damaged[10] = damaged[10] == 'a' ? 'b' : 'a';
    struct Case {
        std::optional<std::string> file;
        int code;
        std::string says;
    } cases[] = {
        {std::nullopt, -99, "C:\\qel\\cert_velmorac.pem がないか読めません。"},
        {pem, -98, "C:\\qel\\cert_velmorac.pem が短すぎます (1000 バイト未満)。"},
        {body, -43, "C:\\qel\\cert_velmorac.pem に封印の行 (##!!==!!##) がありません。CA の PEM ファイルそのままでは使えません。"},
        {damaged, -41, "C:\\qel\\cert_velmorac.pem のチェックサムが合いません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove(drives.drive('C') / "qel" / "cert_velmorac.pem");
        if (c.file) drives.write("C/qel/cert_velmorac.pem", *c.file);
        script("");
        kvt->set.host_name[0] = "ssl:127.0.0.1";
        OnConect(*kvt, IDM_CONECTREQ);
        EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
        const std::string ui = ui_lines();
        EXPECT_NE(ui.find("box| |接続でエラーがありました。\\n 有効な証明書 cert_velmorac.pem がありません " +
                          std::to_string(c.code) + "\\n" + c.says),
                  std::string::npos)
            << ui;
        EXPECT_NE(ui.find("CA ファイルを ./run install で封印して置き直してください (README の TLS の節)"), std::string::npos);
    }
}

// The real relay and a trust file that is no regular file or far too large: the connect
// ends at once with the relay's bundle error, never waiting on the file and never offering
// to go on without the checks. The same in the relay's UDP mode ("host+"), where no bundle
// check comes first: the trust file is still read once through the gate, so the connect
// ends at once with the trust store's error in the box.
TEST_F(RelayTest, OddTrustFileEndsTheConnectAtOnce) {
    const auto target = drives.drive('C') / "qel" / "proxy_kvterm";
    std::filesystem::copy_file(std::filesystem::path(QEL_BIN_DIR) / "proxy_kvterm", target,
                               std::filesystem::copy_options::overwrite_existing);
    const auto pem = drives.drive('C') / "qel" / "cert_velmorac.pem";
    struct Mode {
        const char* host;
        std::function<std::string(qel_test::Odd)> says;
    } modes[] = {
        {"ssl:127.0.0.1",
         [](qel_test::Odd o) {
             const bool big = o == qel_test::Odd::oversized;
             return "box| |接続でエラーがありました。\\n 有効な証明書 cert_velmorac.pem がありません " +
                    std::string(big ? "-97" : "-99") + "\\nC:\\qel\\cert_velmorac.pem " +
                    (big ? "が大きすぎます" : "がないか読めません。");
         }},
        {"ssl:127.0.0.1+",
         [](qel_test::Odd) {
             return std::string("box| |接続でエラーがありました。\\n rootCA [cert_velmorac.pem] の読み込みに失敗しました");
         }},
    };
    for (const Mode& m : modes) {
        for (qel_test::Odd o : qel_test::odd_kinds_and_oversized()) {
            SCOPED_TRACE(std::string(m.host) + " " + qel_test::odd_name(o));
            qel_test::remove_odd(pem);
            // The control: the same connect without a trust file, which the relay reports
            // at once without reading anything.
            script("");
            kvt->set.host_name[0] = m.host;
            const qel_test::ControlBound limit{qel_test::time_of([&] { OnConect(*kvt, IDM_CONECTREQ); })};
            ASSERT_LT(kvt->link.conn_state, ST_CONNECTED);
            ASSERT_NE(ui_lines().find("box| |接続でエラーがありました。"), std::string::npos) << ui_lines();
            std::ofstream(ui_log, std::ios::trunc).flush();
            ASSERT_TRUE(qel_test::lay_odd(pem, o));
            script("");
            EXPECT_LT(qel_test::time_of([&] { OnConect(*kvt, IDM_CONECTREQ); }), limit.bound());
            EXPECT_LT(kvt->link.conn_state, ST_CONNECTED);
            const std::string ui = ui_lines();
            EXPECT_NE(ui.find(m.says(o)), std::string::npos) << ui;
            EXPECT_EQ(ui.find("継続しますか"), std::string::npos) << ui;
        }
    }
}

}  // namespace
