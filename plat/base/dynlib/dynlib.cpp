#include "plat/base/dynlib/dynlib.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"

namespace plat::dynlib {

namespace fs = std::filesystem;
using plat::error::set_last_error;

// A library is loaded through the descriptor the gate opened ("/proc/self/fd/N"), and the
// loader keeps that name for it: the descriptor stays open while the library may still be
// loaded, so the name never comes to mean another file (the loader finds a library it has
// by its name before it opens anything).
struct Module {
    void* handle = nullptr;
    fs::path file;
    int fd = -1;
    std::string opened;  // "/proc/self/fd/<fd>"
};

namespace {

thread_local std::string t_detail;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_dll(std::string_view s) {
    if (s.size() < 4) return false;
    std::string_view t = s.substr(s.size() - 4);
    return t[0] == '.' && ascii_lower(t[1]) == 'd' && ascii_lower(t[2]) == 'l' && ascii_lower(t[3]) == 'l';
}

// The program lookup with the library name variants: "name", "name.dll" / "name.dll", "name".
std::optional<fs::path> find_library(std::string_view name, uint32_t& error) {
    std::string alt = ends_with_dll(name) ? std::string(name.substr(0, name.size() - 4))
                                          : std::string(name) + ".dll";
    uint32_t e1 = 0, e2 = 0;
    if (auto p = plat::process::find_program(name, &e1)) return p;
    if (auto p = plat::process::find_program(alt, &e2)) return p;
    error = e1;
    return std::nullopt;
}

}  // namespace

HMODULE load_library_host(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        t_detail = "no such file: " + file.string();
        set_last_error(plat::error::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    int fd = plat::fs::open_named_host(file, O_RDONLY);
    if (fd < 0) {
        t_detail = std::strerror(errno);
        set_last_error(plat::error::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    char magic[4] = {};
    ssize_t n = ::pread(fd, magic, sizeof magic, 0);
    if (n != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0) {
        ::close(fd);
        t_detail = "not a shared object: " + file.string();
        set_last_error(plat::error::ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // The loader gets the file the gate judged and opened, through its descriptor: opened
    // again by name, the name could reach another file by then.
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    dlerror();
    void* h = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        ::close(fd);
        const char* why = dlerror();
        t_detail = why ? why : "dlopen failed";
        // A library for another machine or of the wrong kind is a bad format; anything
        // else (mostly a missing dependency) is "module not found", as Windows says.
        bool format = t_detail.find("wrong ELF class") != std::string::npos ||
                      t_detail.find("invalid ELF header") != std::string::npos ||
                      t_detail.find("cannot dynamically load") != std::string::npos ||
                      t_detail.find("ELF file") != std::string::npos;
        set_last_error(format ? plat::error::ERROR_BAD_EXE_FORMAT : plat::error::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto* m = new Module{h, file, fd, std::move(opened)};
    set_last_error(plat::error::ERROR_SUCCESS);
    return m;
}

HMODULE load_library(std::string_view name) {
    uint32_t err = 0;
    auto file = find_library(name, err);
    if (!file) {
        t_detail = "not found: " + plat::text::cp932_to_utf8(name);
        // LoadLibrary reports every missing file as ERROR_MOD_NOT_FOUND.
        set_last_error(plat::error::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return load_library_host(*file);
}

HMODULE load_library_w(std::u16string_view name) {
    return load_library(plat::text::utf16_to_cp932(name));
}

void* get_proc_address(HMODULE module, std::string_view name) {
    if (!module || !module->handle) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::string sym(name);
    dlerror();
    void* p = ::dlsym(module->handle, sym.c_str());
    if (!p) {
        set_last_error(plat::error::ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return p;
}

bool free_library(HMODULE module) {
    if (!module) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return false;
    }
    int rc = ::dlclose(module->handle);
    // The descriptor closes once no library is loaded by its name any more (the library
    // may stay: loaded again, or needed by another).
    void* still = ::dlopen(module->opened.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        ::dlclose(still);
    } else {
        ::close(module->fd);
    }
    delete module;
    if (rc != 0) {
        set_last_error(plat::error::ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

fs::path module_path(HMODULE module) { return module ? module->file : fs::path(); }

void keep_loaded(const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) && info.dli_fname) ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string last_load_detail() { return t_detail; }

}  // namespace plat::dynlib
