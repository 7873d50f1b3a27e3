/*
 * Turns the relay's arguments into Options, path arguments into host paths, and a target text into
 * a Target, and builds the usage text. parse_command_line keeps only the first word that does not
 * begin with '-' as the target and takes a value after -r and -d. parse_target strips the target
 * from the outside in, so each cut sees only what the earlier ones left. strcmp2 adapts string
 * views to the shared comparison of NUL-terminated texts.
 */
#include "relay/options.h"

#include <algorithm>
#include <cstdlib>

#include "common/core/strfmt.h"
#include "common/core/text.h"
#include "plat/base/path/path.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"
#include "relay/report.h"
#include "relay/settings.h"

namespace relay {

Options parse_command_line(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        o.usage = true;
        return o;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument also counts as a target word; any target word after the first is
        // dropped.
        if (a.empty() || a[0] != '-') {
            if (!o.target_given) {
                o.target = a;
                o.target_given = true;
            }
            continue;
        }
        if (a == "-r") {
            // A trailing -r or -d with no value after it is skipped, and the default stays.
            if (i + 1 < args.size()) o.report_filename = args[++i];
        } else if (a == "-d") {
            if (i + 1 < args.size()) o.opt_d = args[++i];
        } else if (a == "-t") {
            ++o.opt_t;
        } else if (a == "-ronly") {
            ++o.opt_ronly;
        } else if (a == "-nv") {
            ++o.opt_nv;
        } else if (a == "-?") {
            o.usage = true;
        }
        // every other argument that begins with '-' is ignored
    }
    return o;
}

std::string host_path_argument(const std::string& arg) {
    // Only an ASCII letter followed by a colon counts as a drive; when to_host refuses the path,
    // it falls through to the host-path conversion.
    const bool drive = arg.size() >= 2 && ((arg[0] >= 'A' && arg[0] <= 'Z') ||
                                           (arg[0] >= 'a' && arg[0] <= 'z')) && arg[1] == ':';
    if (drive || plat::text::find_char_cp932(arg, '\\') != std::string::npos) {
        if (auto host = plat::path::to_host(arg)) return host->string();
    }
    // A host path: its own bytes, back in UTF-8 (a text that does not convert exactly names
    // no file of ours).
    return plat::text::cp932_to_utf8_exact(arg).value_or(std::string());
}

// n is clamped to 0x7FFFFFFF before the int cast, so a huge n cannot wrap to a negative count.
int strcmp2(std::string_view a, std::string_view b, std::size_t n) {
    // The shared comparison reads NUL-terminated texts.
    return common::strcmp2(std::string(a).c_str(), std::string(b).c_str(),
                           static_cast<int>(std::min<std::size_t>(n, 0x7FFFFFFF)));
}

Target parse_target(std::string_view text, const Settings& settings) {
    Target t;
    std::string s(text);
    if (strcmp2(s, "ssl:", 4) == 0) s.erase(0, 4);
    if (s.rfind("//", 0) == 0) s.erase(0, 2);
    if (auto p = s.find('/'); p != std::string::npos) s.resize(p);
    if (auto p = s.find(':'); p != std::string::npos) {
        const std::string port = s.substr(p + 1);
        s.resize(p);
        long v = std::strtol(port.c_str(), nullptr, 10);
        // strtol reads the leading digits, so "80x" gives 80; a text with no digits, 0, or a value
        // above 65535 gives the default port.
        t.omq_port = (v < 1 || v > 65535) ? kDefaultHostPort : static_cast<int>(v);
    }
    if (auto p = s.find('='); p != std::string::npos) {
        t.ssl_host = s.substr(p + 1);
        s.resize(p);
    }
    if (auto p = s.find('+'); p != std::string::npos) {
        t.udp = true;
        s.resize(p);
    }
    // A host in the provider's former domain moves to the current one.
    const std::string& former = settings.former_domain;
    // The match must end at a label boundary and ignores case: with former domain "old.example",
    // "a.OLD.example" becomes "a." plus the current domain, while "xold.example" stays.
    if (!former.empty() && s.size() >= former.size() &&
        plat::text::equals_nocase_cp932(std::string_view(s).substr(s.size() - former.size()),
                                        former) &&
        (s.size() == former.size() || s[s.size() - former.size() - 1] == '.')) {
        s = s.substr(0, s.size() - former.size()) + settings.current_domain;
    }
    t.omq_host = s;
    return t;
}

std::string usage_text(const Settings& settings) {
    return common::fmt_sj(" SSL で使う   Edition %d\n", kEditionNo) +
           "   proxy_kvterm " + settings.usage_example + " -d . -r stat\n";
}

}  // namespace relay
