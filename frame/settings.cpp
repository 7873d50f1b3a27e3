#include "frame/settings.h"

#include "frame/kvt.h"

Settings::Settings() {}
int read_term_settings(Kvt&) { return -1; }
void write_term_settings(Kvt&, plat::win::HWND, int) {}
std::string winjob_check(Kvt&, std::string_view text, int) { return std::string(text); }
int run_host_chooser(Kvt&) { return -1; }
void read_host_selection(Kvt&) {}
void run_host_name_setter(Kvt&) {}
int select_host_dialog(Kvt&, plat::win::HWND) { return -1; }
void (*host_selection_exit)(int) = nullptr;
int host_count(const Kvt&) { return 0; }
std::string mask_secret(std::string_view s) { return s.empty() ? "" : "****"; }
