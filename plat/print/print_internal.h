// Internal helpers shared by the printer and document parts of plat/print.
#pragma once

#include <cups/cups.h>

#include <string>
#include <vector>

#include "plat/print/print.h"

namespace plat::print::detail {

void set_error(int code, std::string text);
DWORD printer_status_bits(int state, const std::vector<std::string>& reasons, bool accepting);
DWORD job_status_bits(int state, const std::vector<std::string>& reasons);
// Portrait size in 0.1 mm of the papers a PDF file device offers.
bool paper_geometry(int code, int* w, int* h);

// The temporary files of printer documents (in TMPDIR, else /tmp): a fresh PDF file, and
// the note of its job beside it ("<printer>\n<job>\n"), each held by the descriptor given
// back from before its name can be seen, as every print program's start removes the ones
// no running print holds (remove_print_leftovers), also while other prints make theirs.
// "" or -1 when none could be made.
std::string temp_pdf_path(int* fd);
int note_job_file(const std::string& note, const std::string& printer, int job);

// One step with the print server (server.cpp). Every library call that talks to the server
// runs inside one, on its connection (http()), never on the library's default connection:
// - before every request the files the library reads by name by itself (lpoptions,
//   client.conf of the user and of the server root) are judged through the file gate; an
//   odd one (no regular file, larger than the settings bound) refuses every step;
// - the server's name is looked up on a worker the step can leave, then its addresses
//   are connected to;
// - each wait on the connection ends when an ending signal was caught (a cleanup step,
//   the cancel of a job, may still take kCleanupAfterSignalMs), and once the step has
//   taken kServerSilenceMs, whatever arrived meanwhile (a watch thread shuts the
//   connection down under the library); a server found silent is not asked again for
//   kServerSilenceMs, so the steps of one operation fail at once;
// - a refused or given-up step sets last_error (ERROR_PRINT_CANCELLED, ERROR_TIMEOUT,
//   ERROR_OPEN_FAILED naming the file, ERROR_NOT_READY) and server_trouble().
// Steps nest (an inner one shares the connection); the connection is dropped after a
// given-up wait, since the library may have left it half-way.
class ServerCall {
public:
    enum class Kind { request, cleanup };
    explicit ServerCall(Kind kind = Kind::request);
    ~ServerCall();
    ServerCall(const ServerCall&) = delete;
    ServerCall& operator=(const ServerCall&) = delete;
    // The connection; nullptr when the step is refused (the error is set).
    http_t* http() const { return http_; }
    explicit operator bool() const { return http_ != nullptr; }
    // The next library call of a long step (one block of a document) gets the bound anew.
    void restart_clock();
    // Whether a wait of this step was given up (signal or bound).
    bool given_up() const;
    // The error of a failed library call: why the wait was given up, else the server's
    // answer (answered_text, or the library's last error text when empty).
    void set_error(int answered_code, const std::string& answered_text = "") const;

private:
    http_t* http_ = nullptr;
    bool nested_ = false;
};

}  // namespace plat::print::detail
