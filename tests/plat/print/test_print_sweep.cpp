// The start's sweep of leftover job notes against the private CUPS server, through a
// forwarder of the test's own that counts what the print library sends: the server is
// asked for the active jobs once per printer over one connection, however many notes name
// that printer, and every note of a job the server no longer holds is removed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/print/print.h"
#include "plat/print/print_internal.h"
#include "support/loopback_listener.h"
#include "support/test_support.h"

namespace pr = plat::print;
namespace fs = std::filesystem;

namespace {

// Forwards every connection made to it to the print server at host:port, counting the
// connections and the requests (each an HTTP POST) that pass towards the server.
class CountingForwarder {
public:
    CountingForwarder(std::string host, int port) : host_(std::move(host)), port_(port) {
        thread_ = std::thread([this] { run(); });
    }
    ~CountingForwarder() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return listener_.port(); }
    bool ok() const { return listener_.ok(); }
    int connections() const { return connections_; }
    int requests() const { return requests_; }

private:
    struct Pair {
        int client, server;
        std::string tail;  // the end of what the client sent, for a request line split in two reads
    };

    int connect_server() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        ::inet_pton(AF_INET, host_.c_str(), &sa.sin_addr);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    void run() {
        std::vector<Pair> pairs;
        while (!stop_) {
            if (const int c = listener_.accept(0); c >= 0) {
                const int s = connect_server();
                if (s >= 0) {
                    pairs.push_back({c, s, {}});
                    ++connections_;
                } else {
                    ::close(c);
                }
            }
            std::vector<pollfd> fds;
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = 0; i < pairs.size(); ++i) {
                Pair& p = pairs[i];
                bool closed = false;
                for (int side = 0; side < 2 && !closed; ++side) {
                    if (!(fds[2 * i + static_cast<size_t>(side)].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[65536];
                    const int from = side == 0 ? p.client : p.server, to = side == 0 ? p.server : p.client;
                    const ssize_t n = ::read(from, buf, sizeof buf);
                    if (n <= 0) {
                        closed = true;
                        break;
                    }
                    if (side == 0) {
                        std::string seen = p.tail + std::string(buf, static_cast<size_t>(n));
                        for (size_t at = seen.find("POST /"); at != std::string::npos; at = seen.find("POST /", at + 1))
                            ++requests_;
                        p.tail = seen.size() > 5 ? seen.substr(seen.size() - 5) : seen;
                    }
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
                        if (w <= 0) {
                            closed = true;
                            break;
                        }
                        done += w;
                    }
                }
                if (closed) {
                    ::close(p.client);
                    ::close(p.server);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
                    break;  // the table of descriptors changed
                }
            }
        }
        for (const Pair& p : pairs) {
            ::close(p.client);
            ::close(p.server);
        }
    }

    qel_test::LoopbackListener listener_;
    std::string host_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0}, requests_{0};
    std::thread thread_;
};

TEST(PrintSweep, AsksTheServerOncePerPrinterOverOneConnection) {
    const char* server = std::getenv("CUPS_SERVER");
    if (!server || std::string(server).find(':') == std::string::npos)
        GTEST_SKIP() << "needs the private CUPS server (tools/cups/qel-cups)";
    const std::string named = server;
    const size_t colon = named.rfind(':');
    std::vector<std::string> printers = pr::printer_names();
    ASSERT_GE(printers.size(), 2u) << "the private server has two printers";
    printers.resize(2);
    qel_test::TempDir dir;
    qel_test::ScopedEnv tmp("TMPDIR", dir.path().string());
    // Notes of jobs the server does not hold (a print that was killed long ago), 60 a printer.
    constexpr int kNotes = 60;
    for (int i = 0; i < 2 * kNotes; ++i) {
        const fs::path note = dir.path() / ("qel-print-n" + std::to_string(i) + ".job");
        const int fd = pr::detail::note_job_file(note.string(), printers[static_cast<size_t>(i % 2)], 900000 + i);
        ASSERT_GE(fd, 0);
        ::close(fd);  // no print holds it any more
    }
    CountingForwarder fwd(named.substr(0, colon), std::atoi(named.c_str() + colon + 1));
    ASSERT_TRUE(fwd.ok());
    int removed = 0;
    {
        qel_test::ScopedEnv via("CUPS_SERVER", "127.0.0.1:" + std::to_string(fwd.port()));
        cupsSetServer(nullptr);  // the next request reads CUPS_SERVER again
        removed = pr::remove_print_leftovers();
    }
    cupsSetServer(nullptr);
    EXPECT_EQ(removed, 2 * kNotes);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(fwd.requests(), 2) << "one question per printer";
    EXPECT_EQ(fwd.connections(), 1);
}

}  // namespace
