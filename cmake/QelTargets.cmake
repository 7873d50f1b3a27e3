# Helpers that every folder uses to declare programs, tests and fuzz targets.

# qel_add_program(<name> VERSION a.b.c.d SOURCES ... [LIBS ...] [DESCRIPTION text]
#                 [SUBSYSTEM windows])
# A suite program: lands in <build>/bin and carries its file version. Window programs say
# SUBSYSTEM windows, so a starter waits for their message loop before it goes on.
function(qel_add_program name)
  cmake_parse_arguments(P "" "VERSION;DESCRIPTION;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(NOT P_VERSION)
    set(P_VERSION ${PROJECT_VERSION})
  endif()
  if(P_SUBSYSTEM)
    set_target_properties(${name} PROPERTIES QEL_SUBSYSTEM ${P_SUBSYSTEM})
  endif()
  qel_embed_version(${name} VERSION ${P_VERSION} DESCRIPTION "${P_DESCRIPTION}")
endfunction()

# qel_add_folders([OPTIONAL] <folder>...)
# Adds the named sub-folders of the current folder, each with its own CMakeLists.txt. A
# named folder without one is an error, unless OPTIONAL (a folder that is being written
# now and has not landed yet).
function(qel_add_folders)
  set(optional OFF)
  foreach(dir ${ARGN})
    if(dir STREQUAL "OPTIONAL")
      set(optional ON)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    elseif(NOT optional)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# qel_check_folders(<parent> <known folder>...)
# Stops the configuration when a folder of <parent> has a CMakeLists.txt but is not one of
# the known folders: it must be named where its parent adds its folders.
function(qel_check_folders parent)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${parent} ${parent}/*)
  foreach(dir ${entries})
    if(IS_DIRECTORY ${parent}/${dir} AND EXISTS ${parent}/${dir}/CMakeLists.txt
       AND NOT dir IN_LIST ARGN)
      message(FATAL_ERROR "${parent}/${dir} has a CMakeLists.txt but is not named in "
                          "${parent}/CMakeLists.txt: add it to the folder list there")
    endif()
  endforeach()
endfunction()

# The leak checker's options of a test run (./run test sets the same): the suppressions of
# tests/lsan.supp, and an exit code of its own (23) for a process that ends with a leak
# report, which no program of the suite uses, so a leak is never taken for a program's own
# failure (1). Each test program adds where its children's reports go
# (tests/support/child_leaks.cpp).
set(QEL_LSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:exitcode=23")

# qel_add_gtest(<name> SOURCES ... [LIBS ...] [PREFIX <short>] [TIMEOUT <seconds>])
# One GoogleTest program in <build>/bin/test; its cases are listed to CTest when the tests
# run, each named <short>.<Suite>.<Case> (<short> defaults to <name>), each with a time
# limit of 300 s unless told.
function(qel_add_gtest name)
  cmake_parse_arguments(T "" "PREFIX;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_PREFIX)
    set(T_PREFIX ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  # The check of started programs' leak reports (tests/support/child_leaks.h), compiled once
  # for every test program.
  if(NOT TARGET qel_child_leaks)
    add_library(qel_child_leaks OBJECT ${PROJECT_SOURCE_DIR}/tests/support/child_leaks.cpp)
    target_include_directories(qel_child_leaks PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(qel_child_leaks PRIVATE GTest::gtest)
    set_target_properties(qel_child_leaks PROPERTIES POSITION_INDEPENDENT_CODE ON)
    qel_test_code_opt(qel_child_leaks)
  endif()
  qel_test_code_opt(${name})
  target_link_libraries(${name} PRIVATE qel_child_leaks qel_test_support ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test)
  qel_precompile_test(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}."
                       NO_PRETTY_VALUES NO_PRETTY_TYPES
                       PROPERTIES TIMEOUT ${T_TIMEOUT}
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                       ENVIRONMENT "LSAN_OPTIONS=${QEL_LSAN_OPTIONS}")
endfunction()

# qel_qt_include_dir(<var>)
# The Qt include folder (the one that holds QtCore/, QtGui/, ...): the layer check reads
# Qt's class names from its file names.
function(qel_qt_include_dir var)
  get_target_property(dirs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${dirs})
    if(dir MATCHES "/QtCore$")
      get_filename_component(parent "${dir}" DIRECTORY)
      set(${var} "${parent}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "The Qt include folder was not found among Qt6::Core's: ${dirs}")
endfunction()

# qel_check_first(<target> SCRIPT <script> [ARGS <argument>...] FOLDERS <folder>...
#                 [PATTERNS <glob>...] [DEPENDS <file>...] COMMENT <text>)
# A check of the sources that runs before anything is compiled: <script> with its arguments
# as the custom target <target>, which every library and program of the tree depends on, so
# a finding (the script exits non-zero) stops the build. The check runs again whenever a
# file of the named folders (relative to the top folder) that matches PATTERNS changes (all
# files without PATTERNS), or the script, or a file of DEPENDS (what the script reads).
function(qel_check_first target)
  cmake_parse_arguments(C "" "SCRIPT;COMMENT" "ARGS;FOLDERS;PATTERNS;DEPENDS" ${ARGN})
  if(NOT C_SCRIPT OR NOT C_FOLDERS OR NOT C_COMMENT)
    message(FATAL_ERROR "qel_check_first(${target}): SCRIPT, FOLDERS and COMMENT are needed")
  endif()
  if(NOT C_PATTERNS)
    set(C_PATTERNS "*")
  endif()
  set(sources "")
  foreach(dir ${C_FOLDERS})
    set(globs "")
    foreach(pattern ${C_PATTERNS})
      list(APPEND globs ${PROJECT_SOURCE_DIR}/${dir}/${pattern})
    endforeach()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${globs})
    list(APPEND sources ${found})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${C_SCRIPT} ${C_ARGS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${C_SCRIPT} ${C_DEPENDS}
    COMMENT "${C_COMMENT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${stamp})
  qel_record_check_call(${target} ${C_SCRIPT} ${C_ARGS} FOLDERS ${C_FOLDERS})
  qel_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${t} ${target})
    endif()
  endforeach()
endfunction()

# qel_check_layers_first(<folder>...)
# The layers are checked from the sources of the named folders before anything is compiled
# (cmake/check_layers.sh): every include of the tree against the table of levels
# (cmake/layers.txt: which folder may include which), and Qt included or named only where
# it may be, directly or through a header of plat/. A finding stops the build. The check
# runs again whenever a file of the named folders or the table changes (it scans every
# file a source includes, whatever its ending).
function(qel_check_layers_first)
  qel_qt_include_dir(qt_headers)
  qel_check_first(qel_layers
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/check_layers.sh
    ARGS --qt-headers ${qt_headers} --levels ${PROJECT_SOURCE_DIR}/cmake/layers.txt
         --sources ${PROJECT_SOURCE_DIR} ${ARGN}
    FOLDERS ${ARGN}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/code_text.awk ${PROJECT_SOURCE_DIR}/cmake/layers.txt
    COMMENT "Checking the layers: what includes what, and where Qt is included")
endfunction()

# qel_collect_targets(<source folder> <out variable>): the targets defined in the folder and
# in every folder below it that the build added.
function(qel_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qel_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# qel_record_check_call(<check> <script> <argument>... FOLDERS <folder>...)
# Writes a build check's exact call to <build>/checks/<check>.call (the script, then each
# argument, one a line) and the folders it checks to <check>.folders, so the checks' own
# test (checks.real_tree) runs the call the build runs, folders and all.
function(qel_record_check_call check)
  cmake_parse_arguments(R "" "" "FOLDERS" ${ARGN})
  string(REPLACE ";" "\n" call "${R_UNPARSED_ARGUMENTS}")
  string(REPLACE ";" "\n" folders "${R_FOLDERS}")
  file(WRITE ${CMAKE_BINARY_DIR}/checks/${check}.call "${call}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/checks/${check}.folders "${folders}\n")
endfunction()
