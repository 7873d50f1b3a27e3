// proxy_kvterm: the TLS relay between the terminal frame and a host reached over TLS (or
// over the encrypted datagram transport behind a TLS control channel).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/core/relay_exit.h"
#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "relay/options.h"
#include "relay/quit_signal.h"
#include "relay/report.h"
#include "relay/settings.h"
#include "relay/tls_relay.h"
#include "relay/udp_mode.h"

int main() {
    using namespace relay;
    const std::time_t start_time = std::time(nullptr);
    // A peer that goes away while we write must end a write with an error, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGQUIT ends us as SIGTERM does, with no core file.
    quit_ends_as_term();
    // A file-size limit makes a write fail (EFBIG) like a full disk, instead of ending us.
    plat::process::init();

    // The command line in CP932, read as every program of the suite reads its own (the
    // arguments in the locale's encoding, split with the Windows rules); item 0 is the
    // program itself.
    std::vector<std::string> args = plat::process::split_command_line(plat::process::command_line());
    if (!args.empty()) args.erase(args.begin());
    const Options options = parse_command_line(args);
    if (options.usage) {
        const std::string text = usage_text(load_settings("."));
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        return 1;
    }

    const std::string folder = host_path_argument(options.opt_d);
    if (::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "not chdir %s\n", plat::text::cp932_to_utf8(options.opt_d).c_str());
        return 1;
    }

    const Settings settings = load_settings(".");
    const Target target =
        parse_target(options.target_given ? options.target : settings.default_target, settings);
    Report report(host_path_argument(options.report_filename), ".", options.opt_t > 0);
    // A report the frame waits for and cannot get would leave it waiting for nothing: the
    // relay ends instead, with an exit code the frame explains.
    report.set_strict(true);
    try {
        if (target.udp) {
            UdpOptions u;
            u.host = target.omq_host;
            u.ssl_host = target.ssl_host;
            u.opt_nv = options.opt_nv;
            u.opt_t = options.opt_t > 0;
            u.settings = settings;
            return run_udp_mode(u, report);
        }

        TlsRun run;
        run.options = options;
        run.target = target;
        run.settings = settings;
        run.start_time = start_time;
        if (ex(run, report) == common::relay_exit::kNameNotFound) return common::relay_exit::kNameNotFound;
    } catch (const ReportUnwritable& e) {
        std::fprintf(stderr, "proxy_kvterm: %s\n", e.what());
        return common::relay_exit::kReportUnwritable;
    }
    return 0;
}
