// Linked into every test program: leaks inside system libraries that no test can free
// (their own process-lifetime caches), the same list as tests/lsan.supp, so a test program
// run by hand reports what a CTest run reports.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
