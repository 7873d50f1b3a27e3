# What the build costs: the compiler cache, the sanitizer build's optimisation and debug
# level, and precompiled headers. Nothing here changes what a program does.

# ccache, when it is installed: the launcher of every compile unless one was chosen
# (CMAKE_<LANG>_COMPILER_LAUNCHER, also from the environment). The cache is ccache's own
# (~/.cache/ccache, or $CCACHE_DIR), so a clean clone starts with whatever the machine
# already holds. Precompiled headers need the sloppiness below, or ccache would compile
# every file that uses one without caching it.
find_program(QEL_CCACHE ccache)
foreach(lang C CXX)
  set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
  if(NOT launcher AND QEL_CCACHE)
    set(launcher "${QEL_CCACHE}")
  endif()
  if(launcher MATCHES "(^|/)ccache$")
    set(CMAKE_${lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${launcher})
  endif()
endforeach()

# The sanitizer build runs the tests; its cost is mostly code generation of instrumented
# code. -O1 is the level the sanitizers are made for (reports stay exact, the code is fast
# enough), and line tables (-g1) are what their stack traces need. Together they halve the
# compile time of a test file against -O2 -g. QEL_SANITIZE_OPT overrides them (for example
# "-O2 -g" to debug a test in full).
set(QEL_SANITIZE_OPT "-O1 -g1" CACHE STRING "Optimisation and debug flags of the sanitizer build")
if(QEL_SANITIZE)
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO RELEASE)
      set(CMAKE_${lang}_FLAGS_${config} "${QEL_SANITIZE_OPT} -DNDEBUG")
    endforeach()
  endforeach()
endif()

# The test programs' own code (the cases and their helpers, not the code under test, which
# keeps the level above) is compiled without optimisation in the sanitizer build: it is
# most of the build's files and spends its time starting programs and waiting for their
# signs, not computing, and without optimisation each file compiles in about half the time.
set(QEL_TEST_CODE_OPT "-O0" CACHE STRING "Optimisation of the test programs' own code in the sanitizer build")

# The test programs' own code is also compiled without the undefined-behaviour checks (a
# third of its compile time): they guard the arithmetic of the code under test on what a
# host or a file delivers, which keeps them, as it keeps AddressSanitizer everywhere; the
# cases only drive that code. The programs still link the checks' runtime for it.
#
# qel_test_code_opt(<target>): the test code's optimisation and checks for a target of test
# code.
function(qel_test_code_opt target)
  if(QEL_SANITIZE AND QEL_TEST_CODE_OPT)
    separate_arguments(opt UNIX_COMMAND "${QEL_TEST_CODE_OPT}")
    target_compile_options(${target} PRIVATE ${opt})
  endif()
  if(QEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# Precompiled headers. One set per kind of target, so a target only ever sees headers it
# may include anyway (the Qt-free libraries and their tests get no Qt through this):
#   STD   the standard library headers most files use
#   QT    STD and the Qt headers of the platform layer (only for plat/ libraries on Qt)
#   PLAT  STD and the platform layer's own headers (Qt-free) for the program libraries
#   GTEST STD and GoogleTest, for test programs
set(QEL_PCH_STD
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <optional> <sstream> <string> <string_view> <thread>
  <utility> <vector>)
set(QEL_PCH_QT ${QEL_PCH_STD}
  <QApplication> <QFont> <QFontMetrics> <QImage> <QPainter> <QPointer> <QTimer> <QWidget>)
set(QEL_PCH_PLAT ${QEL_PCH_STD}
  [["plat/base/text/text.h"]] [["plat/win/win.h"]] [["plat/gdi/gdi.h"]] [["plat/ui/ui.h"]])
set(QEL_PCH_GTEST ${QEL_PCH_STD} <gtest/gtest.h>)

option(QEL_PCH "Use precompiled headers" ON)

# qel_precompile(<target> STD|QT|PLAT|GTEST [more headers])
function(qel_precompile target set)
  if(NOT QEL_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${QEL_PCH_${set}} ${ARGN})
endfunction()

# qel_precompile_test(<target>)
# Test programs share one precompiled header (the GTEST set), made once by an object
# library of its own instead of once per program: a precompiled header costs as much as
# compiling a few test files, and there are dozens of test programs. A header is only
# reused by compiles with the same code generation flags, so every test program and the
# holder are position-independent (the programs on Qt are so anyway).
function(qel_precompile_test target)
  if(NOT QEL_PCH)
    return()
  endif()
  if(NOT TARGET qel_pch_gtest)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qel_pch_gtest.cpp
         CONTENT "// Compiled only to make the test programs' shared precompiled header.\n")
    add_library(qel_pch_gtest OBJECT ${CMAKE_BINARY_DIR}/qel_pch_gtest.cpp)
    target_link_libraries(qel_pch_gtest PRIVATE GTest::gtest)
    target_compile_options(qel_pch_gtest PRIVATE -fPIC)
    qel_test_code_opt(qel_pch_gtest)
    target_precompile_headers(qel_pch_gtest PRIVATE ${QEL_PCH_GTEST})
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM qel_pch_gtest)
endfunction()

# The libraries of the platform layer and of the programs, each with the set its files
# use. Called once the whole tree is read (the list names every such library).
function(qel_precompile_libraries)
  foreach(lib qel_plat_win qel_plat_gdi qel_plat_ui qel_plat_print)
    qel_precompile(${lib} QT)
  endforeach()
  # The image library links Qt's GUI module only (no widgets).
  qel_precompile(qel_plat_image STD <QImage>)
  foreach(lib qel_common qel_frame qel_textwin qel_print_engine qel_print_job)
    qel_precompile(${lib} PLAT)
  endforeach()
  qel_precompile(qel_plat_base STD)
endfunction()
