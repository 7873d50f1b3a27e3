// SIGQUIT (Ctrl+\ in a terminal, a desktop's quit) ends the relay and the TLS tool as
// SIGTERM does: by SIGTERM's own action, never by SIGQUIT's, which writes a core file (the
// process's memory, TLS session keys included, into the working folder) where core files
// are allowed.
#pragma once

namespace relay {

// Installs the handler. A SIGQUIT the starter chose to ignore stays ignored.
void quit_ends_as_term();

}  // namespace relay
