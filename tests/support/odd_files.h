// Names that are no regular file, laid in a drive tree for the tests of the one open gate
// (plat::fs::open_named_host): each must be refused at once by every program that opens a
// file a host, a setting or a list names, never opened blocking or read without end.
#pragma once

#include <cstdio>
#include <filesystem>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace qel_test {

enum class Odd { fifo, char_device, socket, folder, link_to_fifo, link_loop, link_to_device, oversized };

inline const char* odd_name(Odd o) {
    switch (o) {
    case Odd::fifo: return "fifo";
    case Odd::char_device: return "char device";
    case Odd::socket: return "socket";
    case Odd::folder: return "folder";
    case Odd::link_to_fifo: return "link to fifo";
    case Odd::link_loop: return "link loop";
    case Odd::link_to_device: return "link to /dev/zero";
    case Odd::oversized: return "oversized file";
    }
    return "?";
}

// Every kind but the oversized file (whose size depends on the file's bound).
inline constexpr Odd kOddKinds[] = {Odd::fifo,         Odd::char_device, Odd::socket,        Odd::folder,
                                    Odd::link_to_fifo, Odd::link_loop,   Odd::link_to_device};

// Lays an odd name at p (its folder must exist). A character device is made with mknod
// (/dev/zero's numbers) where the test may, else a link to /dev/zero stands in for it. A
// link to a FIFO points at "<name>.pipe" beside it; a loop runs through "<name>.loop".
// The oversized file is sparse: oversize bytes of zeros that take no room on disk.
inline bool lay_odd(const std::filesystem::path& p, Odd o, unsigned long long oversize = 100ull << 20) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path side = p.parent_path() / (p.filename().string() + (o == Odd::link_loop ? ".loop" : ".pipe"));
    switch (o) {
    case Odd::fifo:
        return ::mkfifo(p.c_str(), 0600) == 0;
    case Odd::char_device:
        if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) return true;
        fs::create_symlink("/dev/zero", p, ec);
        return !ec;
    case Odd::socket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (p.string().size() >= sizeof a.sun_path) {
            ::close(s);
            return false;
        }
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    case Odd::folder:
        return fs::create_directory(p, ec);
    case Odd::link_to_fifo:
        if (::mkfifo(side.c_str(), 0600) != 0) return false;
        fs::create_symlink(side.filename(), p, ec);
        return !ec;
    case Odd::link_loop:
        fs::create_symlink(side.filename(), p, ec);
        if (!ec) fs::create_symlink(p.filename(), side, ec);
        return !ec;
    case Odd::link_to_device:
        fs::create_symlink("/dev/zero", p, ec);
        return !ec;
    case Odd::oversized: {
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return false;
        const bool ok = ::ftruncate(::fileno(f), static_cast<off_t>(oversize)) == 0;
        std::fclose(f);
        return ok;
    }
    }
    return false;
}

// Removes what lay_odd laid at p (with the FIFO or link beside it), so the next kind can be
// laid at the same name.
inline void remove_odd(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    for (const char* side : {".pipe", ".loop"}) std::filesystem::remove(p.parent_path() / (p.filename().string() + side), ec);
}

// Every kind including the oversized file.
inline std::vector<Odd> odd_kinds_and_oversized() {
    std::vector<Odd> kinds(std::begin(kOddKinds), std::end(kOddKinds));
    kinds.push_back(Odd::oversized);
    return kinds;
}

// What stands at a name, as far as any write over it would change it: kind and mode,
// inode, size and modification time (a link itself, not followed). "missing" when nothing.
// Tests compare it before and after to show that a name was left byte for byte alone.
inline std::string stand_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    return "mode " + std::to_string(st.st_mode) + " dev " + std::to_string(st.st_dev) + " ino " +
           std::to_string(st.st_ino) + " size " + std::to_string(st.st_size) + " mtime " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// A file of `bytes` its owner may write but not read (mode 0200), as a user makes with
// chmod. Root reads it all the same unless it gave up that power (see below).
inline bool lay_write_only(const std::filesystem::path& p, const std::string& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok && ::chmod(p.c_str(), 0200) == 0;
}

// The tests may run as root, who reads a file without a read right. These take that power
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) away as an ordinary user is without it.
// - Out of the bounding set: every program this process starts from now on runs without it
//   (root's programs get their powers from that set at exec). This process keeps its own.
inline bool programs_started_without_read_override() {
    if (::geteuid() != 0) return true;  // an ordinary user is without it already
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    return true;
}
// - Out of this process's own sets too (for a forked child that tests in-process code).
inline bool drop_read_override() {
    if (!programs_started_without_read_override()) return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &head, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &head, data) == 0;
}

}  // namespace qel_test
