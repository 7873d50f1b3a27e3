#include "frame/framelog.h"

#include "frame/kvt.h"

void frame_log(Kvt&, std::string_view, std::string_view, int) {}
void purge_old_logs(Kvt&) {}
int delete_log_folder(Kvt&, std::string_view) { return 0; }
int strcmp2(const char*, const char*, int) { return 1; }
int strcmp1(const char* a, const char* b) { return strcmp2(a, b, 28672); }
int32_t read_version_number(std::string_view) { return -1; }
void check_menu_item(plat::ui::HMENU, unsigned, int) {}
