// What the kernel holds in a process's TCP send queues, read from outside (its descriptors
// in /proc/<pid>/fd and the connection tables /proc/net/tcp, tcp6): the bytes it has handed
// to its connections that they have not delivered; and the processor time it uses. A test
// waits on them for the sign that a program's sends wait on a full socket while the
// program itself has nothing more to do.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace frame_sockets {

// The sum of the send queues of `pid`'s established TCP connections; nullopt when the
// process has none (or is gone).
inline std::optional<uint64_t> tcp_send_queue(pid_t pid) {
    namespace fs = std::filesystem;
    std::set<std::string> inodes;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e2;
        const std::string target = fs::read_symlink(it->path(), e2).string();
        if (!e2 && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::optional<uint64_t> total;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ...
            std::istringstream f(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
            if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
            if (st != "01" || inodes.count(inode) == 0) continue;
            const uint64_t tx = std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
            total = total.value_or(0) + tx;
        }
    }
    return total;
}

// The processor time `pid` has used (user and system, in clock ticks); nullopt when it is
// gone.
inline std::optional<uint64_t> cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    // cmajflt utime stime.
    std::istringstream f(line.substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 0; i < 11 && f >> field; ++i) {
    }
    if (!(f >> utime >> stime)) return std::nullopt;
    return utime + stime;
}

// Waits (at most `within_ms`) until `pid`'s send queues hold bytes that have not moved for
// `still_ms` while the process used next to no processor time meanwhile (two clock ticks at
// most: its timer's look): its sends wait on full sockets and it is not busy making more.
inline bool sends_wait_idle(pid_t pid, int still_ms, int within_ms) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(within_ms);
    std::optional<uint64_t> last, since_cpu;
    auto since = clock::now();
    while (clock::now() < end) {
        const std::optional<uint64_t> q = tcp_send_queue(pid);
        const std::optional<uint64_t> cpu = cpu_ticks(pid);
        if (!cpu) return false;
        if (q != last || !since_cpu || *cpu > *since_cpu + 2) {
            last = q;
            since_cpu = cpu;
            since = clock::now();
        } else if (q && *q > 0 && clock::now() - since >= std::chrono::milliseconds(still_ms)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace frame_sockets
