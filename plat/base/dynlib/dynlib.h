// Shared libraries (LoadLibrary, GetProcAddress, FreeLibrary) over dlopen/dlsym.
//
// Stand-in libraries carry the Windows file name their callers load ("Brevant.dll" is an
// ELF shared object with that name). Names are looked up like programs: a name with a
// folder part is a Windows path on the drive tree; a bare name is looked up in our own
// folder (this program's host folder, then the suite folder C:\qel) and the current folder,
// ignoring case, never in the folders of PATH (a library named by a settings file is one
// of the drive tree); "name" also tries "name.dll" and "name.dll" also "name".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat::dynlib {

// An open library (HMODULE); nullptr is no library.
struct Module;
using HMODULE = Module*;

// LoadLibraryA (CP932 name). nullptr on failure with plat::error::last_error():
// 126 ERROR_MOD_NOT_FOUND (no such file, or a library it needs is missing),
// 193 ERROR_BAD_EXE_FORMAT (the file is no shared library for this machine),
// 5 ERROR_ACCESS_DENIED (cannot be read).
HMODULE load_library(std::string_view name);
// LoadLibraryW.
HMODULE load_library_w(std::u16string_view name);
// A library given by its host path (errors as load_library).
HMODULE load_library_host(const std::filesystem::path& file);

// GetProcAddress: the exported symbol, nullptr with 127 ERROR_PROC_NOT_FOUND (or 6
// ERROR_INVALID_HANDLE for a null module).
void* get_proc_address(HMODULE module, std::string_view name);
template <class Fn>
Fn get_proc(HMODULE module, std::string_view name) {
    return reinterpret_cast<Fn>(get_proc_address(module, name));
}

// FreeLibrary: false for a null module or when the system refuses.
bool free_library(HMODULE module);

// The host file a module was loaded from (GetModuleFileName of a library, as a host path).
std::filesystem::path module_path(HMODULE module);

// Keeps the loaded library holding `symbol` loaded for the rest of the process, however
// often it is freed (it opens nothing: a library not loaded stays so).
void keep_loaded(const void* symbol);

// The system's explanation of the last failed load in this thread (dlerror text), for logs.
std::string last_load_detail();

}  // namespace plat::dynlib
