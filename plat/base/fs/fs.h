// Files and folders named by Windows paths on the drive tree.
//
// Every call takes Windows paths (CP932 bytes, mapped by plat::path::to_host) and reports
// failures as Win32 error numbers through the thread's last error (plat::error), as the
// callers test GetLastError after CopyFile, CreateDirectory and friends. A path that the
// mapper refuses (UNC, device, outside the tree) fails as a missing path would.
#pragma once

#include "plat/base/error/error.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace plat::fs {

using plat::error::ERROR_ACCESS_DENIED;
using plat::error::ERROR_ALREADY_EXISTS;
using plat::error::ERROR_DIR_NOT_EMPTY;
using plat::error::ERROR_DIRECTORY;
using plat::error::ERROR_FILE_EXISTS;
using plat::error::ERROR_FILE_NOT_FOUND;
using plat::error::ERROR_INVALID_PARAMETER;
using plat::error::ERROR_NO_MORE_FILES;
using plat::error::ERROR_PATH_NOT_FOUND;
using plat::error::ERROR_SUCCESS;


// ---- attributes ----------------------------------------------------------------------
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// GetFileAttributes: DIRECTORY for folders, ARCHIVE for files, READONLY when the owner may
// not write. INVALID_FILE_ATTRIBUTES with last error 2/3 when missing.
uint32_t get_file_attributes(std::string_view win_path);
bool exists(std::string_view win_path);        // file or folder
bool is_directory(std::string_view win_path);
// FileExists: something that is no folder stands at the path (a folder of that name, a
// missing path or an empty one give false).
bool file_exists(std::string_view win_path);
std::optional<uint64_t> file_size(std::string_view win_path);
// Modification time in nanoseconds since 1970-01-01 UTC.
std::optional<int64_t> modification_time(std::string_view win_path);
// Nanoseconds since 1970 as a Windows FILETIME value (100 ns units since 1601).
uint64_t to_filetime(int64_t unix_ns);

// ---- CRT-style streams (fopen) ---------------------------------------------------------
// Opens a file with an fopen mode: "r", "w", "a", each optionally with "+", and "t" or "b"
// in any order after the letter. Without "b" the stream is in text mode, as the Windows
// run time's default: writing turns "\n" into CR LF, reading drops a CR before LF. The
// result is a real FILE* (use fgets, fprintf, fread, fseek, ftell, fclose); in text mode
// ftell and fseek work on file offsets. nullptr on failure with errno set (ENOENT,
// EACCES, EINVAL, ...) and the last error (2, 3, 5, 87, ...). Folders do not open
// (EACCES). With secret, a file this call creates or truncates gets mode 0600.
FILE* open_file(std::string_view win_path, std::string_view mode, bool secret = false);
// The same on a host path (for callers that already mapped it).
FILE* open_host_file(const std::filesystem::path& host, std::string_view mode,
                     bool secret = false);

// CreateFile dispositions.
enum class Disposition {
    create_new = 1,         // fails with ERROR_FILE_EXISTS when present
    create_always = 2,      // truncates; succeeds with last error ERROR_ALREADY_EXISTS when present
    open_existing = 3,      // fails with ERROR_FILE_NOT_FOUND when missing
    open_always = 4,        // creates when missing; ERROR_ALREADY_EXISTS when present
    truncate_existing = 5,  // fails when missing
};
// A file descriptor (O_CLOEXEC, binary) for CreateFile-style callers; -1 on failure with
// the last error set. The caller closes it.
int create_file(std::string_view win_path, bool write, Disposition disposition);
// Writes all n bytes to a descriptor, going on after short writes and EINTR; false on any
// other error.
bool write_all(int fd, const void* data, std::size_t n);

// ---- the gate: every file a host, a setting or a list names ---------------------------
// What a named file may be: a regular file, or also a folder where the caller asks for one.
enum class Accept { file, file_or_folder };
// Opens a host file for a name that came from a host, a setting or a list. Its status is
// judged before the open (a link is followed: a link to a FIFO is a FIFO), so a FIFO, a
// device or a socket is never opened; the open itself does not block (O_NONBLOCK), and the
// descriptor is judged again (fstat), so a name replaced in between is refused too; then
// the descriptor blocks again as usual. flags: O_RDONLY, O_WRONLY or O_RDWR with O_CREAT,
// O_EXCL, O_APPEND, O_TRUNC (the file is truncated only once it was judged regular);
// O_CLOEXEC is always added. Returns the descriptor, or -1 with the last error set
// (2/3 missing, also for a link loop; 5 refused for its kind, then *not_regular is true;
// others as the system said) and errno.
int open_named_host(const std::filesystem::path& host, int flags, mode_t create_mode = 0666,
                    Accept accept = Accept::file, bool* not_regular = nullptr);
// The same for a Windows path.
int open_named(std::string_view win_path, int flags, mode_t create_mode = 0666,
               Accept accept = Accept::file, bool* not_regular = nullptr);

// A new file of a unique name for the suite's own use (outside the drive tree too): the
// last six characters of templ ("XXXXXX", as mkstemp) are replaced, the file is created
// exclusively, mode 0600, opened read-write with O_CLOEXEC and extra_flags (O_APPEND).
// The descriptor, or -1 with errno set.
int create_unique_host(std::string& templ, int extra_flags = 0);
// The same, held from the start under an exclusive advisory lock (flock) for as long as the
// descriptor is open: the lock is taken while the name still leads to the new file, so a
// remover of unheld leftovers sweeping the folder at the same time (it locks a file before
// it removes it) never takes it, and a file such a remover took in between is given up for
// another name. -1 with errno set when none could be made.
int create_unique_host_held(std::string& templ);
// A new file of exactly that name, made and held the same way; a file of it that a remover
// took in between is waited for (on its lock, which the remover lets go only after it
// removed the file, at most 10 s) and the name made again. -1 with errno set (EEXIST: the
// name is taken, or a remover held what stood there past the wait; EINTR: a signal caught
// while waiting).
int create_held_host(const std::filesystem::path& host);

// ---- whole files ---------------------------------------------------------------------
// Whole files, read through the gate above (a FIFO, a device, a socket or a folder gives
// nullopt with last error 5). At most max bytes: a longer file fails with
// ERROR_FILE_TOO_LARGE (223) and is not read past max. The default bound is for files the
// suite writes itself; callers reading a named file of a known kind pass its own bound.
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint64_t kWholeFileMax = 64ull << 20;
// The bound of a settings file (kvterm.txt, kvtwterm.txt, kvgp2term.txt, the profile files
// such as plist.inf): a longer one is unreadable.
constexpr uint64_t kSettingsFileMax = 16ull << 20;
std::optional<std::string> read_file(std::string_view win_path, uint64_t max = kWholeFileMax);
std::optional<std::string> read_host_file(const std::filesystem::path& host,
                                          uint64_t max = kWholeFileMax);
// A file that a host or a settings file names (print data, pictures), read only when it
// is a regular file (through open_named_host). At most max bytes are read; *more (when
// given) tells whether the file holds more, and the first max bytes are returned. nullopt
// on failure with the last error set (2/3 missing, 5 refused); *not_regular (when given) is
// true for a file refused for its kind.
std::optional<std::string> read_regular_host_file(const std::filesystem::path& host, uint64_t max,
                                                  bool* more = nullptr, bool* not_regular = nullptr);
// The same for a Windows path.
std::optional<std::string> read_regular_file(std::string_view win_path, uint64_t max,
                                             bool* more = nullptr, bool* not_regular = nullptr);
// Replaces a file with the bytes, atomically (temporary file in the same folder, flushed,
// then renamed over). An existing file keeps its permission bits (a 0600 file stays
// 0600); a new one gets 0666 less the umask, but always the owner's read and write (a
// umask of 0222 or 0277 makes no read-only file the suite could not replace next time), or
// 0600 with secret.
bool write_file(std::string_view win_path, std::string_view bytes, bool secret = false);
bool write_file_atomic(const std::filesystem::path& host, std::string_view bytes,
                       bool secret = false);

// A private folder (0700, ours) inside the runtime folder below, for the window toolkit's
// own runtime files when the login gives it none ($XDG_RUNTIME_DIR unset): the toolkit
// would otherwise warn at every start and make a folder of its own in the temporary
// folder. Sets $QEL_RUNTIME_DIR to the runtime folder when it was not set, so the locks
// stay where they are once $XDG_RUNTIME_DIR names this folder. nullopt when the runtime
// folder or this one is not a private folder of ours.
std::optional<std::filesystem::path> toolkit_runtime_folder();

// An advisory lock (flock) that serialises writers of one file between processes. The
// lock file lives in the runtime folder ($QEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/qel, else
// /tmp/qel-<uid>; mode 0700), named after the file's resolved path, so no lock files
// appear in the drive tree and every spelling of a path shares the lock. The lock file is
// removed when its last holder lets go, so the folder holds only the locks in use. Not
// re-entrant: holding a second lock on the same file in one process waits forever.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the exclusive (or shared) lock of a host file; an unlocked object (false)
    // when the lock file cannot be made.
    static FileLock acquire(const std::filesystem::path& host, bool exclusive = true);
    // The same without waiting: an unlocked object when another holder's lock is in the
    // way (a shared one for an exclusive request, an exclusive one for either).
    static FileLock try_acquire(const std::filesystem::path& host, bool exclusive = true);
    // The exclusive lock of a Windows name, without waiting: one lock per file a name
    // reaches, whatever its spelling, its case and whether the file exists (the identity of
    // the folder the name lies in, links resolved, and the name folded as the path mapper
    // folds it). Its lock is a byte of one of the lock files "names-00" to "names-3f" of the
    // fixed per-user folder /tmp/qel-<uid> (made 0700 whatever the umask and mended to 0700
    // when ours and narrower; used only when it is ours and private; opened once per
    // process), never of a folder the login's environment chooses: two runs from different
    // logins of one user meet on one lock. An unlocked object when another holder has it
    // (*busy true: also a NameLocks hold of the name, shared or not), or when the lock
    // cannot be made (*busy false, *why says why: the folder of the name missing, so the
    // name has no identity yet, the lock folder unusable). A name whose folder is missing
    // gets no lock: a caller writes no file at a name it could not lock.
    static FileLock try_acquire_name(std::string_view win_path, bool* busy, std::string* why);
    explicit operator bool() const { return fd_ >= 0; }
    void release();

private:
    static FileLock take(const std::filesystem::path& host, bool exclusive, bool wait);
    static FileLock take_file(const std::filesystem::path& file, int op);
    int fd_ = -1;
    std::string path_;  // of the lock file; empty for the lock of a name (no file of its own)
};

// The locks of many Windows names held together, the same locks as
// FileLock::try_acquire_name's (each keeps out the other), on at most 64 descriptors
// whatever the number of names: a run may hold a lock for every file of a list of
// thousands. A name is held exclusively (a file the holder writes) or shared (a file it
// reads: other shared holds of it go together, an exclusive one anywhere keeps them out
// and the reverse). Every hold lasts until the object goes or the process ends.
class NameLocks {
public:
    enum class Outcome {
        held,
        busy,    // another holder's lock is in the way
        failed,  // no lock can be made (*why: the folder of the name missing, ...)
    };
    NameLocks();
    ~NameLocks();
    NameLocks(const NameLocks&) = delete;
    NameLocks& operator=(const NameLocks&) = delete;
    Outcome hold(std::string_view win_path, bool exclusive, std::string* why);
    // The same for a name whose place (plat::path::file_place) the caller found already.
    Outcome hold_place(const std::string& place, bool exclusive, std::string* why);

private:
    std::vector<int> fds_;  // one per lock file, opened when first needed
    // The identity of each folder a held name lies in, looked up once for the holder (a
    // missing folder is looked up again, and gives no lock).
    std::unordered_map<std::string, std::string> folders_;
};

// ---- temporary files -----------------------------------------------------------------
// GetTempFileName: folder + "\\" + the first three characters of prefix + the number in
// upper-case hexadecimal (1 to 4 digits) + ".TMP". With unique 0 a free number is chosen
// and the file is created empty (it exists when this returns); otherwise only the low
// 16 bits of unique are used and nothing is created. nullopt with ERROR_PATH_NOT_FOUND
// when the folder is missing, ERROR_FILE_EXISTS when every number is taken.
std::optional<std::string> temp_file_name(std::string_view folder, std::string_view prefix,
                                          unsigned unique);
// The same with unique 0, and the file kept open (read and write, close-on-exec) in
// *held_fd under an exclusive advisory lock (flock) for as long as the descriptor is open:
// what a program still uses is told from what a program that ended left behind
// (remove_unheld_file). The file is made with read and write rights only (umask applied,
// but the owner's read and write always).
std::optional<std::string> temp_file_name(std::string_view folder, std::string_view prefix,
                                          unsigned unique, int* held_fd);
// Removes a file (or a folder with all it holds) that nobody holds: its lock is taken
// without waiting and it is removed while the lock is ours. A link is never followed.
// False when it is held, missing, of another kind or could not be removed.
bool remove_unheld_file(const std::filesystem::path& host);
// Holds a folder (host path, no link) the way temp_file_name holds a file: the descriptor
// under an exclusive lock, or -1 when it cannot be opened or someone else holds it.
int hold_folder(const std::filesystem::path& host);

// ---- finding files -------------------------------------------------------------------
struct FindData {
    std::string name;  // CP932
    uint32_t attributes = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
    bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// True when a name matches a Windows mask: '*' any run, '?' one character (or none at a
// dot or the end), case ignored, "*.*" every name, "*." names without a dot, "x.*" also
// "x". Matching counts double-byte characters as one.
bool mask_match(std::string_view mask, std::string_view name);

// All entries of the folder of win_pattern ("C:\\dir\\*.txt") whose name matches its mask,
// sorted ignoring case, "." and ".." first for folders other than a drive root (as
// Windows lists them). Empty with ERROR_FILE_NOT_FOUND when nothing matches, with
// ERROR_PATH_NOT_FOUND when the folder is missing. Names the host holds that CP932
// cannot spell are left out (no Windows path could open them). *unlisted (when given)
// gets the names that match but were left out as links out of the tree or to nowhere (a
// caller that must open every match tells the user about them). *unspellable (when given)
// gets the host names left out because CP932 cannot spell them exactly (or Windows forbids
// them), in a display form that matches the mask: each character CP932 spells exactly as
// itself, any other as its UTF-8 bytes in hex between < and > ("a<E3 80 9C>.pdat"). A
// caller that empties a folder names them, as no Windows path reaches them.
std::vector<FindData> find_files(std::string_view win_pattern, std::vector<std::string>* unlisted = nullptr,
                                 std::vector<std::string>* unspellable = nullptr);

// FindFirstFile / FindNextFile over find_files.
class Finder {
public:
    // False (last error 2 or 3) when nothing matches.
    bool first(std::string_view win_pattern, FindData& out);
    // False with ERROR_NO_MORE_FILES at the end.
    bool next(FindData& out);

private:
    std::vector<FindData> items_;
    std::size_t pos_ = 0;
};

// ---- copy, move, delete ----------------------------------------------------------------
// CopyFile: copies bytes, permission bits and the modification time. With fail_if_exists
// an existing target fails with ERROR_FILE_EXISTS (80). The target appears whole or not
// at all (written beside it, then renamed). A missing source gives 2/3, a folder or
// anything else but a regular file (a FIFO, a device) 5, without reading from it.
bool copy_file(std::string_view from, std::string_view to, bool fail_if_exists);
// MoveFile(Ex): renames a file or folder; an existing target fails with
// ERROR_ALREADY_EXISTS unless replace_existing (files only). Across file systems a file
// is copied and the source deleted. A rename that only changes case is done.
bool move_file(std::string_view from, std::string_view to, bool replace_existing = false);
// DeleteFile: a file (or a link itself); folders give ERROR_ACCESS_DENIED.
bool delete_file(std::string_view win_path);

// CreateDirectory: one level. ERROR_PATH_NOT_FOUND when the parent is missing,
// ERROR_ALREADY_EXISTS when the name exists.
bool create_directory(std::string_view win_path);
// All missing levels. True when the folder exists afterwards (last error
// ERROR_ALREADY_EXISTS when it already did, 0 otherwise).
bool create_directories(std::string_view win_path);
// RemoveDirectory: an empty folder. ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file,
// ERROR_ACCESS_DENIED for a drive root or the suite folder.
bool remove_directory(std::string_view win_path);
// The shell delete: a file, or a folder with everything in it. Refuses (ERROR_ACCESS_DENIED)
// a drive root, the suite folder C:\qel itself and (by the mapper) anything outside the
// tree. Links inside are removed, never followed; other mounted file systems inside are
// left alone. A folder that could not be emptied fully gives the first error met.
bool delete_tree(std::string_view win_path);

// ---- the deletion rule for named paths -------------------------------------------------
// One rule for every delete or overwrite of a path that a host or a settings file names
// (print clean-ups, the preview clean-up, the frame's file requests, the form window's
// copies). Such a path is refused when it is
// - empty (it would name the current folder);
// - outside the drive tree: UNC and device paths, links that lead out of the tree, loops;
// - a drive root, the tree root or anything above;
// - the suite folder C:\qel or a folder that holds it;
// - a program the suite starts, wherever it lies: a file the installation lays as a
//   program or library (plat::process::installed_programs, also in C:\Program Files), by
//   the one rule of program names (C:\qel\kvtw names the program kvtw.exe); any name
//   ending in .exe or .dll below the suite folder; an existing *.exe or *.dll anywhere;
//   an existing file that can be run (execute permission and an ELF or "#!" start);
// - a certificate or key store: *.pem, *.p12, *.pfx below the suite folder (the TLS trust
//   file cert_velmorac.pem, the signing certificates of ulex\bin\cert); an existing one
//   anywhere, and an existing file that holds a PEM private key;
// - a folder whose tree holds a program or a certificate as above (the whole tree is looked
//   at; links inside are not followed);
// - a settings file directly in the suite folder (*.inf, *.ini, kv*.txt, pofset.txt,
//   pfont.txt);
// - an existing file that is one of those files by its identity (a hard link to it): an
//   installed program, a file of the suite folder of the kinds above, a file of a
//   certificate folder (C:\qel\ulex\bin\cert, C:\qel\ulex\bin\ltax2\bin\cert), and a
//   PKCS#12 store by its content.
// Both the name as written and the place its links lead to are judged: a delete removes a
// link itself, but a replace writes where it leads. Files directly in the suite folder
// that are none of these (print data, logs) may go. `..` parts are resolved first.
enum class Refusal {
    none = 0,        // may be deleted or replaced
    empty_path,
    outside_tree,
    drive_root,
    suite_folder,
    suite_program,
    suite_settings,
    suite_certificate,
};
// Why the path may not be deleted or replaced (Refusal::none when it may). Does not touch
// the last error.
Refusal removal_refusal(std::string_view win_path);
// A short ASCII word for logs ("drive root", "suite folder", ...).
std::string_view refusal_text(Refusal r);
// True when the path may be deleted or replaced; false with ERROR_ACCESS_DENIED otherwise.
bool may_remove(std::string_view win_path);
// delete_file and delete_tree behind the rule (ERROR_ACCESS_DENIED when refused).
bool delete_named_file(std::string_view win_path);
bool delete_named_tree(std::string_view win_path);

// The rule for files a host asks to read (the frame's get): a key store is never handed
// out. One is known by its place (a name ending .p12/.pfx as written or where its links
// lead; anything in or below a certificate folder of the suite, C:\qel\ulex\bin\cert and
// C:\qel\ulex\bin\ltax2\bin\cert, compared by identity, so a listing of one is refused
// too), by its identity (a hard link or a link to a file of a certificate folder) and by its
// content (a PKCS#12 store, binary, or a PEM private key in the first kKeyScanMax bytes),
// whatever its name. The caller answers as for a missing file.
constexpr uint64_t kKeyScanMax = 1u << 20;
// By the place alone (no file is read): for a name that is about to be opened or listed.
bool is_key_store_place(std::string_view win_path);
// By what an open file is (identity and content, read without moving its offset): the
// file a get opened, judged before a byte of it goes out.
bool is_key_store_file(int fd);
// Both, for a name (the file opened through the gate; never a FIFO).
bool is_key_store(std::string_view win_path);
// The deletion rule's judgement of a file already open (for a writer that writes in place,
// which would write through a hard link): a program by its content (an execute bit and an
// ELF or "#!" start), a key store by its content, or a protected file by its identity (an
// installed program; a settings file, program or certificate of the suite folder; a file of
// a certificate folder). Refusal::none when it may be written.
Refusal file_refusal(int fd);

}  // namespace plat::fs
