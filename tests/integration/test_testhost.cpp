// The test host itself: its blocks, check values and scrambling against the frame's own
// routines, its parser of the frame's stream, the host over loopback with a stand-in
// frame on the other end, the script language and the program.
#include "tools/testhost/host.h"
#include "tools/testhost/script.h"
#include "tools/testhost/wire.h"

#include "support/test_support.h"

#ifdef QEL_HAVE_FRAME
#include "frame/link.h"
#endif

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

extern char** environ;

using namespace testhost;

namespace {

// Returns n NUL bytes. A fixed block is padded with NULs to its full size, so each expected string
// below adds enough of them to reach exactly 64 bytes, or 1024 for an 'L' block.
std::string nul(size_t n) { return std::string(n, '\0'); }

// ---- blocks -------------------------------------------------------------------------------

TEST(TesthostWire, FixedAndVariableBlocks) {
    // A fixed block is STX, a two-digit window, the letter, a two-digit length and the data. For
    // example, (3,'K',"41") is 1+2+1+2+2 = 8 bytes plus 56 NULs = 64. A fourth argument such as 88
    // is written as the length field instead of the data's length. A variable block is SOH … EOT
    // with no padding.
    struct Case {
        std::string got, want;
    } cases[] = {
        {fixed_block(3, 'K', "41"), std::string("\x02" "03K0241") + nul(56)},
        {fixed_block(5, 'L', "0123456789"), std::string("\x02" "05L10") + "0123456789" + nul(1008)},
        {fixed_block(5, 'L', "ab", 88), std::string("\x02" "05L88ab") + nul(1016)},
        {fixed_block(99, 'I', "HOST"), std::string("\x02" "99I04HOST") + nul(54)},
        {variable_block(5, 'W', "abc"), "\x01" "05W03abc\x04"},
        {variable_block(1, 'L', "", 0), "\x01" "01L00\x04"},
    };
    // quote_bytes makes a failure readable, since these strings hold control bytes and NULs.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << quote_bytes(c.got);
    // Data beyond the block is cut, never spilled into the next one.
    EXPECT_EQ(fixed_block(1, 'W', std::string(100, 'x')).size(), 64u);
    // The six header bytes leave 64 − 6 = 58 bytes for data, so 58 of the 100 x's survive.
    EXPECT_EQ(fixed_block(1, 'W', std::string(100, 'x')).substr(6), std::string(58, 'x'));
}

TEST(TesthostWire, CheckValues) {
    // "123456789" is the usual check input for CRC-16/ARC, and 0xBB3D is that standard's check
    // value.
    EXPECT_EQ(crc16_arc("123456789"), 0xBB3D);
    EXPECT_EQ(crc16_arc(""), 0);
    // crc16_wire puts the value on the wire high byte first: 0x3897 becomes "\x38\x97", the value
    // the frame's register reaches below.
    EXPECT_EQ(crc16_wire("abc"), std::string("\x38\x97"));
    // The key's number sits in the first two bytes, low byte first. The assertion then requires
    // CRC-16/ARC over the whole file to come out 0.
    std::string key = key_file_bytes(1234, "some key bytes \x01\xff");
    EXPECT_EQ(static_cast<uint8_t>(key[0]), 1234 & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(key[1]), 1234 >> 8);
    EXPECT_EQ(crc16_arc(key), 0) << "a key file checks out to 0 over all its bytes";
#ifdef QEL_HAVE_FRAME
    // The frame's register over the same bytes, put on the wire high byte first.
    uint16_t reg = 0;
    // The register starts at 0 and takes one step per byte.
    for (unsigned char c : std::string("abc")) reg = kvt::crc16_step(reg, c);
    EXPECT_EQ(reg, 0x3897);
#endif
}

TEST(TesthostWire, KeyStreamChangesTheBlockBeforeFirstUse) {
    KeyStream k(std::string("\x01\x02\x03", 3), 0x10);
    std::vector<int> got;
    for (int i = 0; i < 7; ++i) got.push_back(k.next());
    // The addend is added to every key byte before the first one is used, and again at each wrap.
    // For example, 1, 2, 3 with 0x10 gives 0x11, 0x12, 0x13, then 0x21, 0x22, 0x23, then 0x31.
    EXPECT_EQ(got, (std::vector<int>{0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31}));
    KeyStream none;
    // A stream without a key yields 0, so xoring with it, as FakeFrame::read does, leaves each
    // byte as it was.
    EXPECT_EQ(none.next(), 0);
}

#ifdef QEL_HAVE_FRAME
// The host's streams must be the frame's streams byte for byte, in both directions, over
// several wraps and with a key length that is not a power of two.
TEST(TesthostWire, KeyStreamsEqualTheFramesStreams) {
    EXPECT_EQ(kFrameSendAddend, kvt::kSendAddend);
    EXPECT_EQ(kFrameRecvAddend, kvt::kRecvAddend);
    std::string block;
    // Uses 37 bytes, a length that is not a power of two. An odd multiplier of 53 keeps all 37
    // values distinct.
    for (int i = 0; i < 37; ++i) block.push_back(static_cast<char>(i * 53 + 7));
    kvt::LinkState link;
    link.send_key.on = link.recv_key.on = true;
    link.send_key.block.assign(block.begin(), block.end());
    // pos starts at the block's end, matching the host's KeyStream, which changes its block before
    // its first byte.
    link.send_key.pos = block.size();
    link.recv_key.block.assign(block.begin(), block.end());
    link.recv_key.pos = block.size();
    // The addends cross: what the frame sends, the host receives, and what the host sends, the
    // frame receives.
    KeyStream host_recv(block, kFrameSendAddend), host_send(block, kFrameRecvAddend);
    // 37 × 9 + 5 = 338 bytes covers nine full wraps and five bytes into the tenth.
    for (int i = 0; i < 37 * 9 + 5; ++i) {
        ASSERT_EQ(kvt::scramble_next(link.send_key), host_recv.next()) << "byte " << i;
        ASSERT_EQ(kvt::scramble_next(link.recv_key), host_send.next()) << "byte " << i;
    }
}
#endif

// ---- the frame's stream ------------------------------------------------------------------

std::string frame_block(int win, char code, std::string_view data) {
    // What the frame puts on the wire: STX, "%02d%c%02d", data, NUL bytes.
    std::string b = fixed_block(win, code, data, code == 'L' ? 88 : -1);
    // Every 'L' block from the frame carries 88 in its length field. Other codes pass -1, and the
    // cases above show them getting their data's length.
    return b;
}

TEST(TesthostWire, ParserSplitsBlocksRawBytesAndGetReplies) {
    // The stream holds nine pieces: raw "=\r\n", the I, L and f blocks, a get reply, another f
    // block, an empty get reply, a K block and trailing "xy". In a get reply, "5:" counts 3
    // payload bytes plus 2 check bytes, and "2:" counts an empty payload plus the check.
    std::string stream = "=\r\n" + frame_block(99, 'I', "w95-V1.11:80:30: C: 3/4") + frame_block(5, 'L', "hello") +
                         frame_block(7, 'f', "abc") + "5:abc" + crc16_wire("abc") + frame_block(7, 'f', "") +
                         "2:" + crc16_wire("") + frame_block(1, 'K', "0d") + "xy";
    // The stream is fed whole, byte by byte, and in pieces of 7 and 100. The parse must not depend
    // on where the stream is cut.
    for (size_t piece : {stream.size(), size_t(1), size_t(7), size_t(100)}) {
        FrameParser p;
        std::vector<FrameParser::Out> out;
        for (size_t i = 0; i < stream.size(); i += piece) p.feed(std::string_view(stream).substr(i, piece), out);
        // flush_raw hands out the bytes still held after the last block, here "xy".
        p.flush_raw(out);
        ASSERT_EQ(out.size(), 9u) << "piece " << piece;
        EXPECT_EQ(out[0].kind, FrameParser::Out::Raw);
        EXPECT_EQ(out[0].raw, "=\r\n");
        EXPECT_EQ(out[1].frame.win, 99);
        EXPECT_EQ(out[1].frame.letter, 'I');
        // 23 is the length of "w95-V1.11:80:30: C: 3/4".
        EXPECT_EQ(out[1].frame.length, 23);
        EXPECT_EQ(out[1].frame.text(), "w95-V1.11:80:30: C: 3/4");
        EXPECT_EQ(out[2].frame.block.size(), 1024u);
        // The block keeps its full 1024 bytes, and text() gives "hello" although the length field
        // says 88.
        EXPECT_EQ(out[2].frame.length, 88);
        EXPECT_EQ(out[2].frame.text(), "hello");
        EXPECT_EQ(out[3].frame.letter, 'f');
        ASSERT_EQ(out[4].kind, FrameParser::Out::Get);
        EXPECT_EQ(out[4].get.payload, "abc");
        // 0x3897 is the same value that crc16_wire("abc") put on the wire.
        EXPECT_EQ(out[4].get.check, 0x3897);
        EXPECT_TRUE(out[4].get.check_ok);
        ASSERT_EQ(out[6].kind, FrameParser::Out::Get);
        EXPECT_EQ(out[6].get.payload, "");
        EXPECT_TRUE(out[6].get.check_ok);
        EXPECT_EQ(out[7].frame.text(), "0d");
        EXPECT_EQ(out[8].raw, "xy");
    }
}

TEST(TesthostWire, ParserFlagsAWrongCheckValue) {
    FrameParser p;
    std::vector<FrameParser::Out> out;
    // These are the check bytes of "abc" in the wrong order, so the value read is 0x9738 rather
    // than 0x3897.
    p.feed(frame_block(1, 'f', "x") + "5:abc" + std::string("\x97\x38"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[1].get.check_ok);
}

TEST(TesthostWire, GlobMatch) {
    struct Case {
        const char* pat;
        const char* text;
        bool want;
    } cases[] = {{"*", "", true},          {"w95-V*", "w95-V1.11:80", true}, {"w95-V*", "w96", false},
                 {"0?", "0d", true},       {"0?", "0", false},               {"a*b*c", "aXbYc", true},
                 {"a*b*c", "aXbY", false}, {"", "", true},                   {"", "x", false}};
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pat, c.text), c.want) << c.pat << " " << c.text;
    // A literal star matches only a star.
    EXPECT_TRUE(glob_match("a*", "a*", {false, true}));
    // With these options 'a*' matches "a*" but not "ab", where the default cases above match any
    // tail.
    EXPECT_FALSE(glob_match("a*", "ab", {false, true}));
}

// ---- the host over loopback ----------------------------------------------------------------

// The frame's end of the link, done by hand: a plain client socket.
class FakeFrame {
public:
    explicit FakeFrame(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The constructor connects at once. ok() reports the result, and the other members do not
        // check it.
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~FakeFrame() { close(); }
    bool ok() const { return ok_; }
    void close() {
        // Setting fd_ to -1 keeps the destructor's call after an explicit close() from closing a
        // descriptor that has since been reused.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(std::string bytes) {
        // bytes is taken by value because apply changes it once scrambling is on. MSG_NOSIGNAL
        // turns a send to a closed peer into a failed assertion instead of SIGPIPE ending the test
        // process.
        if (scrambled_) send_.apply(bytes);
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send_plain(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads exactly n bytes (unscrambled when on); "" on time-out.
    std::string read(size_t n, int timeout_ms = 5000) {
        // Reads one byte per recv, so each byte is unscrambled with the next key value in order
        // and nothing past n is taken from the socket. The time-out applies per byte, and bytes
        // already read are dropped on failure.
        std::string out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            // poll gives 0 on time-out and -1 on error, and both return "".
            if (::poll(&p, 1, timeout_ms) <= 0) return {};
            char c;
            // recv returns 0 once the host closes, which the callers use to wait for the host's
            // close.
            if (::recv(fd_, &c, 1, 0) != 1) return {};
            if (scrambled_) c = static_cast<char>(static_cast<uint8_t>(c) ^ recv_.next());
            out.push_back(c);
        }
        return out;
    }
    // As the frame does on the host's '?': answers '=' and scrambles from then on.
    void arm(const std::string& key) {
        // arm only prepares the streams. Scrambling starts in answer_and_send, so sends before it
        // stay plain.
        send_ = KeyStream(key, kFrameSendAddend);
        recv_ = KeyStream(key, kFrameRecvAddend);
    }
    // The '=' answer and, in the same write, bytes already scrambled.
    void answer_and_send(std::string bytes) {
        // The flag is set first so every later send is scrambled. The bytes are scrambled before
        // '=' is put in front, so '=' goes out plain while scrambled bytes follow in the same
        // write. The host must switch in the middle of one read.
        scrambled_ = true;
        send_.apply(bytes);
        send_plain("=" + bytes);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool scrambled_ = false;
    KeyStream send_, recv_;
};

TEST(TesthostHost, SendsBlocksAndRecordsFrames) {
    qel_test::TempDir dir;
    Host host(0, (dir.path() / "record.txt").string());
    ASSERT_NE(host.port(), 0);
    FakeFrame f(host.port());
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(host.accept(5000));
    EXPECT_EQ(host.session(), 1);
    ASSERT_TRUE(host.send_block(99, 'I', "HOST"));
    ASSERT_TRUE(host.send_vblock(5, 'W', "a\x10z"));
    EXPECT_EQ(f.read(64), fixed_block(99, 'I', "HOST"));
    // 10 bytes: SOH, "05", 'W', "03", three data bytes (one of them \x10) and EOT.
    EXPECT_EQ(f.read(10), std::string("\x01" "05W03a\x10z\x04"));

    f.send(frame_block(99, 'I', "w95-V1.11:80:30: C: 3/4"));
    f.send(frame_block(5, 'N', "01"));
    Match n;
    n.win = 5;
    n.letter = 'N';
    n.pattern = "01";
    auto got = host.expect(n, 5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->block, frame_block(5, 'N', "01"));
    // The cursor moved past the 'N': the earlier 'I' is no longer expected.
    Match i;
    i.letter = 'I';
    // expect moves a cursor, so a frame that came before the last match is not found again.
    EXPECT_FALSE(host.expect(i, 200));
    EXPECT_TRUE(host.absent(n, 100));
    f.close();
    EXPECT_TRUE(host.expect_closed(5000));
    EXPECT_FALSE(host.connected());

    auto rec = qel_test::read_file(dir.path() / "record.txt");
    ASSERT_TRUE(rec);
    // The record quotes each frame's text and escapes control bytes, as the vblock line shows with
    // \x10.
    EXPECT_NE(rec->find("recv 99 I len=23 \"w95-V1.11:80:30: C: 3/4\""), std::string::npos) << *rec;
    EXPECT_NE(rec->find("send vblock 05 W len=3 \"a\\x10z\""), std::string::npos) << *rec;
    EXPECT_NE(rec->find("closed"), std::string::npos);
}

TEST(TesthostHost, ScramblesBothWaysLikeTheFrame) {
    Host host;
    std::string key;
    // The key is 23 bytes long, not a power of two.
    for (int i = 0; i < 23; ++i) key.push_back(static_cast<char>(0xA0 + i * 11));
    host.set_key(key);
    FakeFrame f(host.port());
    ASSERT_TRUE(host.accept(5000));
    f.arm(key);
    f.send(frame_block(0, 'z', "C"));  // before the switch: plain
    // The frame's side runs on its own thread because host.scramble sends '?' and waits up to 5000
    // ms for the '=' answer.
    std::thread frame_side([&] {
        EXPECT_EQ(f.read(1), "?");
        // '=' goes out plain, then everything is scrambled, also in the same write.
        f.answer_and_send(frame_block(3, 'K', "0d"));
    });
    ASSERT_TRUE(host.scramble(5000));
    frame_side.join();
    Match z;
    z.letter = 'z';
    // The 'z' block, sent plain before the switch, is still recorded.
    ASSERT_TRUE(host.expect(z, 5000));
    Match k;
    k.win = 3;
    k.letter = 'K';
    k.pattern = "0d";
    ASSERT_TRUE(host.expect(k, 5000)) << "the frame's scrambled block is read back plain";
    // Many blocks (several key wraps) both ways.
    for (int n = 0; n < 20; ++n) {
        // The data carries a NUL and 0xff, which the explicit length 3 keeps in the string.
        std::string data = "block " + std::to_string(n) + std::string("\x10\xff\x00", 3);
        ASSERT_TRUE(host.send_block(n, 'L', data));
        EXPECT_EQ(f.read(1024), fixed_block(n, 'L', data)) << n;
        f.send(frame_block(n, 'K', "4" + std::to_string(n % 10)));
        Match m;
        m.win = n;
        m.letter = 'K';
        m.pattern = "4" + std::to_string(n % 10);
        ASSERT_TRUE(host.expect(m, 5000)) << n;
    }
}

TEST(TesthostHost, AcceptsTheNextConnection) {
    Host host;
    {
        // The inner scope ends f, closing the first connection.
        FakeFrame f(host.port());
        ASSERT_TRUE(host.accept(5000));
        f.send(frame_block(1, 'K', "41"));
        Match k;
        k.letter = 'K';
        ASSERT_TRUE(host.expect(k, 5000));
    }
    EXPECT_TRUE(host.expect_closed(5000));
    FakeFrame g(host.port());
    ASSERT_TRUE(host.accept(5000));
    // The session number counts accepted connections.
    EXPECT_EQ(host.session(), 2);
    Match k;
    k.letter = 'K';
    EXPECT_FALSE(host.expect(k, 200)) << "frames of the first connection are not expected again";
    g.send(frame_block(1, 'K', "42"));
    auto got = host.expect(k, 5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text(), "42");
    // frames(n) keeps each session's frames apart.
    EXPECT_EQ(host.frames(1).size(), 1u);
    EXPECT_EQ(host.frames(2).size(), 1u);
}

// ---- script ----------------------------------------------------------------------------------

TEST(TesthostScript, DataTokens) {
    struct Case {
        std::string token, bytes;
    } cases[] = {
        {"HOST", "HOST"},
        {"\"a b\\x02\\n\\\\\\\"\"", std::string("a b\x02\n\\\"")},
        {"\"\\e[2J\"", "\x1b[2J"},
        {"\"\\0\"", std::string(1, '\0')},
        {"\"ようこそ\"", "\x82\xe6\x82\xa4\x82\xb1\x82\xbb"},
    };
    for (const auto& c : cases) {
        Data d;
        std::string err;
        ASSERT_TRUE(parse_data(c.token, &d, &err)) << c.token << ": " << err;
        EXPECT_EQ(d.bytes, c.bytes) << c.token;
        EXPECT_EQ(d.literal.size(), d.bytes.size());
    }
    Data d;
    std::string err;
    EXPECT_FALSE(parse_data("\"\\xZ1\"", &d, &err));
    EXPECT_FALSE(parse_data("\"\\q\"", &d, &err));
    std::vector<std::string> toks;
    // Quotes keep their spaces and stay in the token, and '#' starts a comment that yields no
    // tokens.
    ASSERT_TRUE(tokenize("block 05 L \"two words\" len=3 # comment", &toks, &err));
    EXPECT_EQ(toks, (std::vector<std::string>{"block", "05", "L", "\"two words\"", "len=3"}));
    EXPECT_FALSE(tokenize("raw \"open", &toks, &err));
}

TEST(TesthostScript, RunsAnExchangeAndReportsTheFailingLine) {
    Host host;
    // run_script drives the host on this thread, so the frame's side runs on another.
    std::thread frame_side([&] {
        FakeFrame f(host.port());
        EXPECT_EQ(f.read(64), fixed_block(99, 'I', "HOST:x"));
        f.send(frame_block(99, 'I', "w95-V1.11:80:30: C: 3/4"));
        // "\e[H" becomes ESC [ H, three bytes, hence the length 03.
        EXPECT_EQ(f.read(10), std::string("\x01" "07L03\x1b[H\x04"));
        EXPECT_EQ(f.read(3), "raw");
        f.send(frame_block(7, 'K', "0d"));
        // Returns once the host closes the socket, or after 3 s.
        f.read(1, 3000);  // waits for the host's close
    });
    std::istringstream script(
        "# a small session\n"
        "accept 5000\n"
        "block 99 I HOST:x\n"
        "expect 99 I \"w95-V*\" timeout=5000\n"
        "vblock 07 L \"\\e[H\"\n"
        "raw raw\n"
        "expect 07 K 0? timeout=5000\n"
        "absent * E for=100\n"
        "close\n");
    auto r = run_script(host, script);
    EXPECT_TRUE(r.ok) << r.line << ": " << r.message;
    frame_side.join();

    Host host2;
    std::thread frame2([&] {
        FakeFrame f(host2.port());
        f.read(1, 2000);
    });
    std::istringstream bad("accept 5000\n\nexpect 99 I timeout=200\nclose\n");
    r = run_script(host2, bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, 3);
    EXPECT_NE(r.message.find("within 200 ms"), std::string::npos) << r.message;
    host2.close();
    frame2.join();

    std::istringstream unknown("bogus 1\n");
    // An unknown command word fails its own line.
    r = run_script(host2, unknown);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, 1);
}

// Numbers taken from a frame's answer ({name} in an expect pattern) lay out later blocks
// ({EXPR} in their data): the demo places its windows from the screen size of the 'I'
// answer. A pattern whose number is missing fails its line.
TEST(TesthostScript, NumbersFromAnAnswerLayOutLaterBlocks) {
    Host host;
    std::thread frame_side([&] {
        FakeFrame f(host.port());
        f.send(frame_block(99, 'I', "w95-V1.11:1024:768: C 3/5"));
        // From cols 1024 and rows 768: cols/2 + 20 = 532, cols − cols/2 − 40 = 472, and rows − 80
        // = 688. The escaped \{x} stays a literal {x}.
        EXPECT_EQ(f.read(1024), fixed_block(2, 'L', "\x1b[102;532;40W\x1b[103;472;688W{x}"));
        f.read(1, 3000);  // waits for the host's close
    });
    std::istringstream script(
        "accept 5000\n"
        "expect 99 I \"w95-V*:{cols}:{rows}:*\" timeout=5000\n"
        "block 02 L \"\\e[102;{cols / 2 + 20};40W\\e[103;{cols - cols/2 - 40};{(rows - 80)}W\\{x}\"\n"
        "close\n");
    auto r = run_script(host, script);
    EXPECT_TRUE(r.ok) << r.line << ": " << r.message;
    frame_side.join();

    Host host2;
    std::thread frame2([&] {
        FakeFrame f(host2.port());
        f.send(frame_block(99, 'I', "w95-V1.11:wide:768: C 3/5"));
        f.read(1, 3000);
    });
    std::istringstream missing("accept 5000\nexpect 99 I \"w95-V*:{cols}:{rows}:*\" timeout=5000\nclose\n");
    r = run_script(host2, missing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, 2);
    EXPECT_NE(r.message.find("no number"), std::string::npos) << r.message;
    host2.close();
    frame2.join();
}

TEST(TesthostScript, ExpressionsOfDataTokens) {
    const Vars vars = {{"cols", 1600}, {"rows", 1000}};
    const struct {
        const char* expr;
        long long want;
    } good[] = {{"1+2*3", 7}, {"(1+2)*3", 9}, {"-7/2", -3}, {"cols - (rows/4)", 1350}, {" cols*rows ", 1600000},
                {"--5", 5}, {"999999999999999", 999999999999999LL}};
    for (const auto& c : good) {
        long long v = 0;
        std::string err;
        EXPECT_TRUE(eval_expr(c.expr, vars, &v, &err)) << c.expr << ": " << err;
        EXPECT_EQ(v, c.want) << c.expr;
    }
    // 999999999999999 passes while 1000000000000001 and 99999999 × 99999999 fail. Values beyond
    // that range are refused even where a long long could hold them.
    for (const char* bad : {"1/0", "width+1", "1+", "(1", "", "1 2", "99999999*99999999", "999999999999999*999999999999999", "1000000000000001", "2*)"}) {
        long long v = 0;
        std::string err;
        EXPECT_FALSE(eval_expr(bad, vars, &v, &err)) << bad << " gave " << v;
        EXPECT_FALSE(err.empty()) << bad;
    }
    Data d;
    std::string err;
    ASSERT_TRUE(parse_data("\"x{cols/2}y\"", &d, &err, &vars)) << err;
    // 1600 / 2 = 800, put between x and y.
    EXPECT_EQ(d.bytes, "x800y");
    EXPECT_FALSE(parse_data("\"x{cols/2}y\"", &d, &err)) << "no variables outside a run";
    EXPECT_FALSE(parse_data("\"x{cols\"", &d, &err, &vars));
    // A backslash before the brace keeps it literal, so no variables are needed.
    ASSERT_TRUE(parse_data("\"\\{cols}\"", &d, &err)) << err;
    EXPECT_EQ(d.bytes, "{cols}");
}

// echo-keys answers each key with an L block holding it until its end key, which ends it
// at once unanswered (the session goes on long before the echo's time is up); an end key
// that is not one byte in hexadecimal fails the line.
TEST(TesthostScript, EchoKeysEndsAtItsEndKey) {
    Host host;
    std::thread frame_side([&] {
        FakeFrame f(host.port());
        f.send(frame_block(1, 'K', "41"));
        // Key code 41 is answered with the byte 0x41, 'A'.
        EXPECT_EQ(f.read(1024), fixed_block(1, 'L', "A"));
        f.send(frame_block(1, 'K', "0d"));
        // Key code 0d is answered with CR LF.
        EXPECT_EQ(f.read(1024), fixed_block(1, 'L', "\r\n"));
        f.send(frame_block(1, 'K', "04"));
        // The next block must be the script's "bye": the end key gets no answer.
        EXPECT_EQ(f.read(1024, 20000), fixed_block(1, 'L', "bye")) << "the end key was echoed or did not end the echo";
        f.read(1, 3000);  // waits for the host's close
    });
    std::istringstream script(
        "accept 5000\n"
        "echo-keys 01 60 end=04\n"
        "block 01 L bye\n"
        "close\n");
    const auto start = std::chrono::steady_clock::now();
    auto r = run_script(host, script);
    EXPECT_TRUE(r.ok) << r.line << ": " << r.message;
    // This bound holds only if end=04 stops the echo well before its 60.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the end key did not end the echo";
    frame_side.join();

    // end= needs exactly two hex digits. "4" is too short, "zz" is not hex, and "041" is too long.
    for (const char* bad : {"echo-keys 01 5 end=4\n", "echo-keys 01 5 end=zz\n", "echo-keys 01 5 end=041\n"}) {
        Host host2;
        std::istringstream line(bad);
        r = run_script(host2, line);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_NE(r.message.find("end="), std::string::npos) << bad << r.message;
    }
}

// ---- the program -------------------------------------------------------------------------------

int run_program(const std::vector<std::string>& args, pid_t* pid_out) {
    std::vector<std::string> all{QEL_TESTHOST_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn needs non-const char*, and the strings in all outlive the call.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Returns posix_spawn's result, 0 when the child started. The exit status comes later from
    // waitpid.
    return posix_spawn(pid_out, all[0].c_str(), nullptr, nullptr, argv.data(), environ);
}

uint16_t wait_port_file(const std::filesystem::path& p) {
    for (int i = 0; i < 500; ++i) {
        auto t = qel_test::read_file(p);
        // Only a file ending in a newline is read, so a half-written port is never parsed. 500
        // tries 10 ms apart give about 5 s before returning 0.
        if (t && !t->empty() && t->back() == '\n') return static_cast<uint16_t>(std::stoi(*t));
        usleep(10000);
    }
    return 0;
}

TEST(TesthostProgram, RunsAScriptFileAndExitsWithItsResult) {
    qel_test::TempDir dir;
    for (bool pass : {true, false}) {
        auto script = dir.path() / "s.txt";
        std::ofstream(script) << "accept 5000\nblock 99 I HOST\nexpect 99 I " << (pass ? "\"w95*\"" : "nomatch")
                              << " timeout=2000\n";
        // Each run gets its own port file, so the second run cannot read the first run's port.
        auto portfile = dir.path() / (pass ? "port1" : "port2");
        auto log = dir.path() / (pass ? "log1" : "log2");
        pid_t pid;
        ASSERT_EQ(run_program({"--script", script.string(), "--port-file", portfile.string(), "--log", log.string(),
                               "--quiet"},
                              &pid),
                  0);
        uint16_t port = wait_port_file(portfile);
        ASSERT_NE(port, 0);
        FakeFrame f(port);
        EXPECT_EQ(f.read(64), fixed_block(99, 'I', "HOST"));
        f.send(frame_block(99, 'I', "w95-V1.11:80:30: C: 3/4"));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The program exits 0 when the script passes and 1 when "nomatch" fails its expect.
        EXPECT_EQ(WEXITSTATUS(status), pass ? 0 : 1);
        auto rec = qel_test::read_file(log);
        ASSERT_TRUE(rec);
        // The received 'I' is logged in both runs.
        EXPECT_NE(rec->find("recv 99 I"), std::string::npos) << *rec;
    }
}

}  // namespace
