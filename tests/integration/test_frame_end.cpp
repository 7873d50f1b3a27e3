// How a real frame kvt ends and what it leaves: SIGTERM, SIGHUP, SIGINT and SIGQUIT end it
// as its close does (its text window kvtw closed, its temporary files and a running put's
// file removed), and a frame's start removes what a killed frame left (files nobody holds)
// while it keeps what other running frames hold. A text window ends as the frame's close
// ends it on the same signals, and one that ends without its close (also killed) is closed
// for it by the frame: the host is told. A put from a host faster than the frame writes
// leaves the frame's window free, and SIGTERM ends the frame during it as an idle one ends.
// Picture: frame_end/fast_put.png (the frame's window during the put).
#include "test_textwin_fixture.h"

#include "frame/link.h"
#include "plat/base/process/process.h"
#include "plat/win/waits.h"
#include "support/bounds.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace testhost;
using namespace textwin_it;

namespace {

using qel_test::within;


std::string signal_name(const ::testing::TestParamInfo<int>& i) { return sigabbrev_np(i.param); }

class FrameEnd : public TextWinProcessTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(init_window_process("integration_test_frame_end")); }

    // Names in a folder of the drive tree (none when it is missing).
    std::set<std::string> names(const std::string& rel) {
        std::set<std::string> out;
        std::error_code ec;
        for (auto it = fs::directory_iterator(tree_.root() / rel, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
    // The put notes in the runtime folder.
    std::set<std::string> notes() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(runtime_dir()))
            if (e.path().filename().string().rfind("kvtput.", 0) == 0) out.insert(e.path().filename().string());
        return out;
    }
    // Starts a put of 20,000 bytes to C:\qel\krzaimu\part.dat and sends its first 100: the
    // frame then writes a put file there and holds it. Returns its name.
    std::string start_put() {
        fs::create_directories(qel_ / "krzaimu");
        EXPECT_TRUE(host_.send_block(99, 'F', "20000 C:\\qel\\krzaimu\\part.dat"));
        EXPECT_TRUE(host_.send_raw(std::string(100, 'p')));
        std::string put;
        within(10000, [&] {
            for (const auto& n : names("C/qel/krzaimu"))
                if (n.rfind("kvt", 0) == 0) put = n;
            return !put.empty();
        });
        return put;
    }
    // The frame's start-up record files in C:\temp.
    std::set<std::string> frame_temp_files() {
        std::set<std::string> out;
        for (const auto& n : names("C/temp"))
            if (n.rfind("kvt", 0) == 0 || n.rfind("kv2", 0) == 0) out.insert(n);
        return out;
    }
};

// SIGTERM and SIGHUP: the frame closes its text window, removes its temporary files and the
// file of the put it was receiving, and ends; the host sees the link closed.
class FrameEndSignal : public FrameEnd, public ::testing::WithParamInterface<int> {};

TEST_P(FrameEndSignal, EndsAsItsCloseDoes) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    ASSERT_GT(tw, 0);
    EXPECT_EQ(frame_temp_files().size(), 2u) << "the start-up record files";
    const std::string put = start_put();
    ASSERT_FALSE(put.empty()) << "no put file";
    EXPECT_EQ(notes().size(), 1u);

    // Started as from a terminal: the signal is not ignored, and both programs catch it.
    for (pid_t p : {kvt_->pid(), tw}) {
        EXPECT_FALSE(qel_test::signal_in_mask(p, "SigIgn", sig)) << p;
        EXPECT_TRUE(qel_test::signal_in_mask(p, "SigCgt", sig)) << p;
    }
    ASSERT_EQ(kill(kvt_->pid(), sig), 0);
    EXPECT_EQ(kvt_->wait(10000), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    EXPECT_EQ(kvt_->exit_code(), 0u) << "the frame died by the signal";
    EXPECT_TRUE(within(10000, [&] { return !process_alive(tw); })) << "the text window still runs";
    EXPECT_TRUE(host_.expect_closed(10000));
    EXPECT_EQ(frame_temp_files(), std::set<std::string>{});
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{}) << "the put's file was left";
    EXPECT_EQ(notes(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, FrameEndSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT),
                         signal_name);

// A text window that gets an ending signal of its own ends as the frame's close ends it (its
// window leaves the runtime folder); one killed outright cannot. Either way the frame closes
// it for the host ('E' for its window) and runs on.
class TextWindowEndSignal : public FrameEnd, public ::testing::WithParamInterface<int> {};

TEST_P(TextWindowEndSignal, TheFrameClosesTheWindowForTheHost) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = open_text_window();
    ASSERT_NE(h, 0u);
    const pid_t tw = win::window_process(h);
    ASSERT_GT(tw, 0);
    const fs::path window_file = runtime_dir() / ("w" + std::to_string(h));
    ASSERT_TRUE(fs::exists(window_file));
    ASSERT_EQ(kill(tw, sig), 0);
    EXPECT_TRUE(within(10000, [&] { return !process_alive(tw); })) << "the text window still runs";
    auto e = host_.expect(frame(1, 'E'), 10000);
    EXPECT_TRUE(e) << "the host was not told that window 1 closed";
    if (sig != SIGKILL) {
        EXPECT_FALSE(fs::exists(window_file)) << "the window did not end through its close";
    }
    EXPECT_EQ(kvt_->wait(0), plat::process::WAIT_TIMEOUT) << "the frame ended";
}

INSTANTIATE_TEST_SUITE_P(Signals, TextWindowEndSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGKILL), signal_name);

// The frame's own window (class "kvterm"); 0 when none came.
win::HWND frame_window(pid_t frame) {
    win::HWND h = 0;
    within(qel_test::kReadyMs, [&] {
        h = win::find_window("kvterm", nullptr);
        return h != 0 && win::window_process(h) == frame;
    });
    return h != 0 && win::window_process(h) == frame ? h : 0;
}

// The time the window takes to answer a message (only the frame's loop answers it);
// nullopt when it did not within ms.
std::optional<std::chrono::milliseconds> answer_time(win::HWND h, int ms) {
    bool answered = false;
    const auto took = qel_test::time_of([&] { answered = win::send_message_timeout(h, win::WM_NULL, 0, 0, ms, nullptr); });
    if (!answered) return std::nullopt;
    return took;
}

// A host on loopback that puts a file of 1,500,000,000 bytes and sends its bytes as fast as
// the frame takes them (at most `cap` of them, so that a frame that never lets go cannot
// fill the disk), until the link closes.
class StreamingPut {
public:
    StreamingPut(int fd, uint64_t cap) : fd_(fd) {
        thread_ = std::thread([this, cap] {
            const std::string head = testhost::fixed_block(99, 'F', "1500000000 C:\\qel\\put.dat");
            const std::string chunk(1 << 20, 'd');
            std::string_view out = head;
            while (!out.empty()) {
                const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                out.remove_prefix(static_cast<size_t>(n));
            }
            while (sent_ < cap) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), cap - sent_));
                const ssize_t n = ::send(fd_, chunk.data(), want, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                sent_ += static_cast<uint64_t>(n);
            }
        });
    }
    ~StreamingPut() {
        ::shutdown(fd_, SHUT_RDWR);  // a send waiting for room ends
        thread_.join();
        ::close(fd_);
    }
    uint64_t sent() const { return sent_; }

private:
    int fd_;
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// A put from a host faster than the frame writes: the frame reads it in steps, so its
// window answers meanwhile (within what an idle frame's answer costs plus a step) and is
// drawn; SIGTERM ends it as it ends an idle frame, with the old file kept whole and the
// put's file and note gone. The control: the same frame idle on the test host.
TEST_F(FrameEnd, AFastPutLeavesTheWindowFreeAndSigtermEndsIt) {
    using std::chrono::milliseconds;
    ASSERT_NO_FATAL_FAILURE(connect());
    win::HWND h = frame_window(kvt_->pid());
    ASSERT_NE(h, 0u) << "no frame window";
    const std::optional<milliseconds> idle_answer = answer_time(h, qel_test::kReadyMs);
    ASSERT_TRUE(idle_answer) << "the idle frame did not answer";
    const milliseconds idle_end = qel_test::time_of([&] {
        ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
        EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the idle frame did not end";
    });
    std::fprintf(stderr, "idle frame: answer %lld ms, end after SIGTERM %lld ms\n",
                 static_cast<long long>(idle_answer->count()), static_cast<long long>(idle_end.count()));

    const std::string old = "the accounts of March, kept whole\r\n";
    tree_.write("C/qel/put.dat", old);
    qel_test::LoopbackListener lst;
    ASSERT_TRUE(lst.ok());
    ASSERT_NO_FATAL_FAILURE(start_frame(lst.port()));
    const int fd = lst.accept(qel_test::kReadyMs);
    ASSERT_GE(fd, 0) << "the frame did not connect";
    // The files of the suite folder before the put (the put's own file is not among them);
    // afterwards only the frame's logs may be new.
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(qel_))
        if (e.is_regular_file()) before.insert(fs::relative(e.path(), qel_).string());
    h = frame_window(kvt_->pid());
    ASSERT_NE(h, 0u) << "no frame window";
    StreamingPut host(fd, 1ull << 30);
    // The put runs: its file beside the target has grown past 8 MB.
    fs::path put;
    ASSERT_TRUE(within(qel_test::kReadyMs, [&] {
        for (const auto& e : fs::directory_iterator(qel_))
            if (!before.count(e.path().filename().string()) && e.is_regular_file() && e.file_size() > (8u << 20))
                put = e.path();
        return !put.empty() || kvt_->wait(0) == plat::process::WAIT_OBJECT_0;
    }) && !put.empty()) << "the put did not get under way; sent " << host.sent();

    const qel_test::ControlBound answer_bound{*idle_answer, milliseconds(kvt::kPutStepMs)};
    for (int i = 0; i < 3; ++i) {
        const auto answer = answer_time(h, static_cast<int>(answer_bound.bound().count()));
        EXPECT_TRUE(answer) << "the window did not answer within " << answer_bound.bound().count()
                            << " ms during the put (idle: " << idle_answer->count() << " ms)";
        if (answer) std::fprintf(stderr, "answer during the put: %lld ms\n", static_cast<long long>(answer->count()));
    }
    const std::string png = win::print_window(h);
    EXPECT_FALSE(png.empty()) << "the window was not drawn during the put";
    fs::create_directories(qel_test::artifacts_dir() / "frame_end");
    std::ofstream(qel_test::artifacts_dir() / "frame_end" / "fast_put.png", std::ios::binary) << png;
    const uint64_t grown = fs::file_size(put);

    const qel_test::ControlBound end_bound{idle_end};
    const uint64_t sent_at_signal = host.sent();
    const milliseconds took = qel_test::time_of([&] {
        ASSERT_EQ(kill(kvt_->pid(), SIGTERM), 0);
        EXPECT_EQ(kvt_->wait(qel_test::kReadyMs), plat::process::WAIT_OBJECT_0) << "the frame did not end";
    });
    std::fprintf(stderr, "end after SIGTERM during the put: %lld ms (%llu bytes written before, %llu sent)\n",
                 static_cast<long long>(took.count()), static_cast<unsigned long long>(grown),
                 static_cast<unsigned long long>(host.sent() - sent_at_signal));
    EXPECT_LT(took, end_bound.bound()) << "idle frame: " << idle_end.count() << " ms";
    EXPECT_EQ(kvt_->exit_code(), 0u);
    EXPECT_EQ(qel_test::read_file(qel_ / "put.dat").value_or("<missing>"), old);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(qel_))
        if (e.is_regular_file() && !before.count(fs::relative(e.path(), qel_).string()) &&
            e.path().parent_path().filename() != "kvtlog" && e.path().parent_path().parent_path().filename() != "kvtlog")
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the put's file was left";
    EXPECT_EQ(notes(), std::set<std::string>{});
}

// A frame killed outright (SIGKILL) leaves its files; the next frame's start removes them,
// and keeps every file of the same kinds that another running frame holds (here this test
// process holds them, as a frame does) and every file that is not of those kinds.
TEST_F(FrameEnd, AStartRemovesWhatNobodyHoldsAndKeepsWhatIsHeld) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string put = start_put();
    ASSERT_FALSE(put.empty());
    const std::set<std::string> killed_temp = frame_temp_files();
    ASSERT_EQ(killed_temp.size(), 2u);
    ASSERT_EQ(kill(kvt_->pid(), SIGKILL), 0);
    ASSERT_EQ(kvt_->wait(10000), plat::process::WAIT_OBJECT_0);
    // Left behind: the record files, the put's file and its note.
    EXPECT_EQ(frame_temp_files(), killed_temp);
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{put});
    ASSERT_EQ(notes().size(), 1u);

    // More leftovers of the same kinds, nobody holding them, and ones held by a running
    // process; files of other names.
    tree_.write("C/temp/KVT1A2B.TMP", "left");
    tree_.write("C/temp/sl2ab12CD/sl21.TMP", "A:4000\r\n");
    tree_.write("C/temp/kvt12345.TMP", "not a frame's name");
    tree_.write("C/temp/other.TMP", "other");
    tree_.write("C/temp/held/.keep", "");
    tree_.write("C/temp/kv2F0.TMP", "held");
    tree_.write("C/temp/sl2held01/sl2F.TMP", "held");
    tree_.write("D/data/kvtB.TMP", "a put file without a note");
    std::vector<int> held;
    for (const char* rel : {"C/temp/kv2F0.TMP", "C/temp/sl2held01"}) {
        int fd = ::open((tree_.root() / rel).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << rel;
        held.push_back(fd);
    }
    // A running put of another frame in D:\data: its file and its note, both held.
    tree_.write("D/data/kvtC.TMP", "held put");
    const fs::path held_note = runtime_dir() / "kvtput.1.1";
    {
        std::ofstream(held_note) << (tree_.root() / "D/data/kvtC.TMP").string();
    }
    for (const fs::path& p : {tree_.root() / "D/data/kvtC.TMP", held_note}) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held.push_back(fd);
    }

    // The next frame.
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::set<std::string> now = names("C/temp");
    for (const auto& n : killed_temp) EXPECT_EQ(now.count(n), 0u) << n << " of the killed frame stays";
    for (const char* gone : {"KVT1A2B.TMP", "sl2ab12CD"}) EXPECT_EQ(now.count(gone), 0u) << gone;
    for (const char* kept : {"kvt12345.TMP", "other.TMP", "held", "kv2F0.TMP", "sl2held01"})
        EXPECT_EQ(now.count(kept), 1u) << kept;
    EXPECT_EQ(qel_test::read_file(tree_.root() / "C/temp/sl2held01/sl2F.TMP").value_or(""), "held");
    // The new frame's own two record files beside the held one and the one of another name.
    std::set<std::string> own = frame_temp_files();
    own.erase("kv2F0.TMP");
    own.erase("kvt12345.TMP");
    EXPECT_EQ(own.size(), 2u);
    for (const auto& n : own) EXPECT_EQ(killed_temp.count(n), 0u) << n;
    EXPECT_EQ(names("C/qel/krzaimu"), std::set<std::string>{}) << "the killed frame's put file stays";
    EXPECT_EQ(names("D/data"), (std::set<std::string>{"kvtB.TMP", "kvtC.TMP"}));
    EXPECT_EQ(notes(), std::set<std::string>{"kvtput.1.1"});
    for (int fd : held) ::close(fd);
    fs::remove(held_note);
    // The frame and the host still work together.
    ASSERT_TRUE(host_.send_block(99, 'I', "HOST"));
    EXPECT_TRUE(host_.expect(frame(99, 'I'), 10000));
}

}  // namespace
