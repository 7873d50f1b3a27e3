// Names that are no regular file, laid in a drive tree for the tests of the one open gate
// (plat::fs::open_named_host): each must be refused at once by every program that opens a
// file a host, a setting or a list names, never opened blocking or read without end.
#pragma once

#include <cstdio>
#include <filesystem>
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

}  // namespace qel_test
