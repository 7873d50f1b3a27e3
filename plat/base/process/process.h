// Child processes: command lines, program lookup, start, waits, exit codes
// (CreateProcess, WinExec, ShellExecute, WaitForInputIdle, WaitForSingleObject,
// GetExitCodeProcess, TerminateProcess, CommandLineToArgvW).
//
// A command line is one string, as on Windows. It is split with the Windows rules and the
// program is started directly with posix_spawn and an argument vector: no shell ever sees
// it. Errors are the Win32 numbers the callers test (plat/base/error/error.h).
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace plat::process {

// ---- constants (Win32 names and values) ------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t STILL_ACTIVE = 259;

// Exit code of a child that died from a signal: this base plus the signal number
// (SIGKILL -> 0xC0000009, SIGSEGV -> 0xC000000B). Windows reports crashes with codes of
// this range, and no program exits with one by itself (exit statuses are 0..255).
constexpr uint32_t EXIT_CODE_SIGNAL_BASE = 0xC0000000u;

// ShellExecute results of 32 and below.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_BAD_FORMAT = 11;  // ERROR_BAD_FORMAT: the file is no program
constexpr int SE_ERR_SHARE = 26;
constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
constexpr int SE_ERR_DDETIMEOUT = 28;
constexpr int SE_ERR_DDEFAIL = 29;
constexpr int SE_ERR_DDEBUSY = 30;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SE_ERR_DLLNOTFOUND = 32;

// Environment variables through which a starter talks to a suite child. They are removed
// from the environment of every further child this layer starts.
constexpr const char* kEnvShowState = "QEL_SHOW_STATE";     // decimal SW_ value
constexpr const char* kEnvCommandLine = "QEL_COMMAND_LINE";  // the exact command line (UTF-8)
constexpr const char* kEnvIdleFd = "QEL_IDLE_FD";            // inherited pipe for the idle signal

// ---- command lines (CommandLineToArgvW and its inverse) ---------------------------------
//
// Splitting rules: items are separated by blanks and tabs. The first item (the program) is
// taken as is: up to the next quote when it starts with a quote, else up to the first
// character at or below 0x20; no backslash has a meaning there. In the other items:
// 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 backslashes before a quote give n backslashes and a literal quote; other
// backslashes are literal; inside a quoted part, two quotes give one literal quote and end
// the quoted part. Splitting stops at a NUL. An empty line gives no items (Windows would
// give the program's own path).

// CP932 text: a double-byte character is one character (its trail byte 0x5C is never a
// backslash).
std::vector<std::string> split_command_line(std::string_view cp932);
// UTF-16 text.
std::vector<std::u16string> split_command_line(std::u16string_view text);

// The inverse: a command line that splits back to exactly these items. Items are quoted
// only when needed (empty, blanks, tabs, quotes). A first item cannot hold a quote
// together with a blank or start with a quote (no Windows program name can); such quotes
// are dropped. NUL bytes cannot be carried and are dropped.
std::string join_command_line(const std::vector<std::string>& cp932_items);
std::u16string join_command_line(const std::vector<std::u16string>& items);
// One item after the first, quoted as needed (CP932).
std::string quote_argument(std::string_view cp932);

// ---- program lookup ----------------------------------------------------------------------

// The host folder of the running program (the folder of /proc/self/exe).
std::filesystem::path own_folder();

// The suite's one rule for the file of a program or library named by a Windows path (CP932):
// the first of program_names(win_path) that is a regular file (links followed; a folder, a
// FIFO, a device or a socket is no program and is never opened): "kvtw.exe" also names
// "kvtw", and "kvtw" also names "kvtw.exe", the ending in any case. The suite's programs
// carry no Windows ending on this system, while settings files, the host and the programs
// themselves name them with it. The host file, or nullopt when none is one. Every check
// whether a suite program is there and every start (find_program) goes through it.
std::optional<std::filesystem::path> program_file(std::string_view win_path);
// The same rule for a file named by its host path (the own program's folder).
std::optional<std::filesystem::path> program_host_file(const std::filesystem::path& host);

// The names a program or library name stands for, in the order they are tried: the name
// itself; for a name ending in ".exe" or ".dll" (ASCII letters in any case) also the name
// without that ending; for any other name also the name with ".exe". This is the suite's
// one rule of program names: program_file, program_host_file, find_program and the file
// rule of plat::fs (a host never replaces "C:\qel\kvtw" beside the program kvtw.exe) use it.
std::vector<std::string> program_names(std::string_view name);

// Every program and library file the suite's installation lays into the drive tree
// (tools/install-suite.sh), as Windows paths (CP932): the suite's programs and the
// stand-ins in the suite folder C:\qel, and the outside components in their products'
// folders under C:\Program Files. A host's put or deletion never replaces or removes one,
// wherever it lies (plat::fs::removal_refusal); a test holds the install script to it.
const std::vector<std::string>& installed_programs();

// Finds the program file of a command line's first item (CP932), like CreateProcess, but
// only in the workstation's world (programs are named by the host and by settings files):
// - an item with a folder part is a Windows path on the drive tree (a Linux path such as
//   "/bin/sh" is a root-relative path of the current drive; ".." stops at the drive root;
//   a link that leads out of the tree is refused);
// - a bare name is looked up in our own folder (the folder of this program on the host,
//   where the suite's programs lie; a plain file, never a link), then the suite folder
//   C:\qel and the current folder of the drive tree. Never in the folders of PATH: "sh"
//   or "touch" resolve nowhere unless the drive tree holds such a program;
// - names compare ignoring case; "name.exe" falls back to "name" and "name" to "name.exe"
//   (program_names), and only a regular file counts (program_file).
// nullopt with *error set: 2 (no such file, or no regular file: a FIFO or a device), 3 (the
// folder part does not exist, or the path leaves the drive tree), 5 (the name is a folder).
std::optional<std::filesystem::path> find_program(std::string_view item, uint32_t* error = nullptr);

// ---- starting ----------------------------------------------------------------------------

struct StartOptions {
    int show = SW_SHOWNORMAL;  // STARTF_USESHOWWINDOW's wShowWindow, passed to the child
    // Working folder of the child as a Windows path (CP932); empty: the caller's own.
    std::string current_directory;
};

// A started child (the process handle). Move-only. Dropping the handle does not end the
// child; its exit status is collected in the background so it never stays a zombie.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The host file that was started.
    const std::filesystem::path& program() const { return program_; }

    // WaitForSingleObject: WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT when
    // timeout_ms passed first (INFINITE waits for ever), WAIT_FAILED for an empty handle.
    uint32_t wait(uint32_t timeout_ms = INFINITE);
    // GetExitCodeProcess: STILL_ACTIVE while running; the exit status; for a signal death
    // EXIT_CODE_SIGNAL_BASE + signal; after terminate() the code given there.
    // nullopt for an empty handle.
    std::optional<uint32_t> exit_code();
    // TerminateProcess: kills the child (SIGKILL); its exit code becomes `code`. False when
    // the handle is empty or the child had already ended.
    bool terminate(uint32_t code);

    // WaitForInputIdle: 0 once the child is idle for input, WAIT_TIMEOUT, or WAIT_FAILED for
    // an empty handle. A child that is no window program (no window flag in its version
    // note: console programs, scripts, anything not built by us) is idle at once. A window
    // program is idle once it calls signal_input_idle() (its message loop runs), or when it
    // ends or closes the idle pipe without signalling.
    uint32_t wait_input_idle(uint32_t timeout_ms = INFINITE);

    // A descriptor that becomes readable (poll) once the child has ended (its pidfd), for a
    // caller that watches the end from its own loop; -1 for an empty handle or where the
    // system has no pidfd (then exit_code() is the only way to learn of the end). The
    // handle keeps it; it is closed with the handle.
    int end_fd() const { return pidfd_; }

private:
    friend std::optional<Process> start_host(const std::filesystem::path&,
                                             const std::vector<std::string>&,
                                             const StartOptions&, std::string_view);
    bool poll_exit(bool block);
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int idle_fd_ = -1;  // read end of the idle pipe, -1 when none or done
    bool idle_ = false;
    bool ended_ = false;
    int status_ = 0;
    std::optional<uint32_t> terminate_code_;
    std::filesystem::path program_;
};

// CreateProcess without an application name: splits the command line (CP932), finds the
// program (find_program) and starts it with the other items as arguments (converted to
// UTF-8, the host's convention, exactly as start_program does). nullopt on failure with
// plat::error::last_error() set: 2 program missing, 3 folder missing, 5 no permission to
// run it or a folder, 193 (ERROR_BAD_EXE_FORMAT) a file that is no program, 8 out of
// memory, 87 empty line, 123 (ERROR_INVALID_NAME) a line that is no exact CP932 text.
std::optional<Process> create_process(std::string_view command_line, const StartOptions& opt = {});
// CreateProcessW: the same for a UTF-16 command line; a line with a character that CP932
// cannot hold exactly (one it lacks, U+301C held only under U+FF5E's code) is refused with
// 123.
std::optional<Process> create_process_w(std::u16string_view command_line,
                                        const StartOptions& opt = {});

// Starts a host program (already found) with CP932 items as its arguments. Every item and
// the command line the child reads back (empty: the items joined after the host path) must
// convert to UTF-8 exactly both ways; otherwise nothing starts and the last error is
// ERROR_INVALID_NAME (123): the display conversion would hand the child another name
// (a<85 40> as a・, the NEC-selected ED 40 as its IBM twin FA 5C), a file the host never
// named. Every start from CP932 texts goes this way. Errors otherwise as start_host.
std::optional<Process> start_program(const std::filesystem::path& program, const std::vector<std::string>& items,
                                     const StartOptions& opt = {}, std::string_view command_line = {});

// Starts a host program with an argument vector (UTF-8), for the layer's own needs and the
// tests. command_line is what the child reads back through command_line(); empty: the
// items joined. Errors as create_process.
std::optional<Process> start_host(const std::filesystem::path& program,
                                  const std::vector<std::string>& args_utf8,
                                  const StartOptions& opt = {}, std::string_view command_line = {});

// WinExec: starts the command line with the show state and waits until the child is idle
// for input (at most kWinExecIdleTimeoutMs). Result 33 on success; otherwise 0 (out of
// memory), 2 (file not found), 3 (path not found), 5 (access denied) or 11
// (ERROR_BAD_FORMAT).
constexpr uint32_t kWinExecIdleTimeoutMs = 30000;
uint32_t win_exec(std::string_view command_line, int show);

// ShellExecute (CP932 texts): verb empty or "open" (any case); other verbs give
// SE_ERR_NOASSOC. The file is resolved against `directory` (a Windows path, also the
// working folder of what starts) or the current folder; a bare program name is also
// looked up like find_program. A program (ELF or #! file, or a name ending in .exe, .com,
// .bat) is started directly with `parameters` as the rest of its command line; any other
// existing file or folder, and an address beginning "http://" or "https://" (the browser's
// part on Windows), is handed to "xdg-open" (found on PATH) as one argument. Nothing goes
// through a shell. Result > 32 on success; else SE_ERR_FNF (missing file, nothing
// started), SE_ERR_PNF (missing folder), SE_ERR_ACCESSDENIED, SE_ERR_OOM,
// SE_ERR_BAD_FORMAT (a program file that is no program), SE_ERR_NOASSOC (no opener or the
// opener could not open it), SE_ERR_ASSOCINCOMPLETE (the opener rejected its arguments).
// opener_check_ms: how long the opener is watched for a quick failure (exit status);
// still running after that counts as success.
constexpr uint32_t kOpenerCheckMs = 1000;
int shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int show, uint32_t opener_check_ms = kOpenerCheckMs);

// Hook for waits that must keep the caller's messages flowing (WaitForInputIdle runs a
// modal loop in the window programs): when set, wait_input_idle calls it repeatedly with
// the longest time (ms) it may block, instead of sleeping. The window layer installs it.
using WaitDispatcher = std::function<void(uint32_t max_ms)>;
void set_wait_dispatcher(WaitDispatcher dispatcher);

// ---- this process's start-up --------------------------------------------------------------

// The start-up every program of the suite makes first (the window layer's init calls it;
// the console programs call it themselves): a write past the file-size limit
// (RLIMIT_FSIZE) fails with EFBIG, as on a full disk, and takes the writer's own failure
// path, instead of SIGXFSZ ending the process and leaving its temporary files. Children
// started through this layer get the default signal actions back (start_host), so each
// program makes this choice itself. Calling it again does nothing more.
void init();

// ---- ending signals ------------------------------------------------------------------------
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT (a kill, a logout or a closed terminal, Ctrl+C and
// Ctrl+\ in the terminal that started the program) end every program of the suite as its
// own close does. From catch_end_signals() on, such a signal no longer ends the process at
// once: the handler notes the first one (end_signal()) and writes one byte to a pipe whose
// read end (end_signal_fd()) the window layer watches and turns into the program's close
// message (plat::win::route_end_signals). Work that runs without dispatching messages (a
// print job spooling) checks end_signal() itself. SIGHUP, SIGINT and SIGQUIT that this
// process was started with ignored (nohup, a background job of a shell) stay ignored, as
// the starter asked. Calling it again does nothing more. False when the pipe cannot be made
// (the signals then keep their default action).
bool catch_end_signals();
// The same for every signal whose default action ends the process (all but SIGKILL and
// SIGSTOP): SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals, and SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS and SIGABRT when another process (or raise) sends
// them; a fault of the process itself still gets the action it had before. Ignores the
// starter chose are kept as above. Unblocks them afterwards: a program marked to hold them
// (the version note's flag, QEL_HOLDS_END_SIGNALS) is started with them blocked
// (start_host), and one sent before this call arrives now. For a program that must answer
// for every end (the stand-ins' result files): its first call.
bool catch_every_end_signal();
// The set catch_every_end_signal catches (the set a holding program is started with blocked).
void ending_signal_set(sigset_t* set);
// The first ending signal caught since catch_end_signals (0 while none). Safe to call from
// anywhere, also while a signal arrives.
int end_signal();
// The read end of the signal pipe (non-blocking): readable once a signal was caught. -1
// before catch_end_signals. Bytes read from it are the signal numbers.
int end_signal_fd();

// ---- the child's side ----------------------------------------------------------------------

// The show state the starter asked for (STARTUPINFO.wShowWindow); `fallback` when this
// process was not started through this layer (started from a desktop or a terminal).
int start_show_state(int fallback = SW_SHOWDEFAULT);

// GetCommandLineA: the command line this process was started with (CP932): exactly the
// starter's text when started through this layer; else the program's Windows path and the
// arguments joined with the Windows quoting rules.
std::string command_line();
// GetCommandLineW.
std::u16string command_line_w();
// The command line (CP932) for a program that takes names from it: nullopt unless every
// character converts exactly both ways. command_line() is the display form: an argument
// CP932 cannot spell (a name with U+301C or é given from a terminal, bytes that are no
// UTF-8) turns into '?' or another character's code there, which names another file.
std::optional<std::string> command_line_exact();

// Tells the starter that this process is idle for input (its message loop runs). The
// window layer calls it when its loop first waits for messages; later calls do nothing.
// Harmless in processes that nobody waits for.
void signal_input_idle();

// A descriptor of process `pid` (pidfd_open, close-on-exec) that becomes readable when it
// ends; -1 with errno when it cannot be had.
int open_pidfd(pid_t pid);

}  // namespace plat::process
