# qel_check_file_opens_first(<folder>...)
# Product code opens files only through plat::fs (the one gate that refuses a FIFO, a
# device or a socket without blocking and bounds whole-file reads): cmake/check_file_opens.sh
# scans the sources of the named folders before anything is compiled (qel_check_first), so
# a file opened by itself outside plat/base/fs stops the build. The check runs again
# whenever a source of the named folders changes.
function(qel_check_file_opens_first)
  qel_check_first(qel_file_opens
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/check_file_opens.sh
    ARGS --allowed ${PROJECT_SOURCE_DIR}/cmake/file_opens_allowed.txt --sources ${PROJECT_SOURCE_DIR} ${ARGN}
    FOLDERS ${ARGN}
    PATTERNS *.h *.hpp *.cpp *.c
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/code_text.awk ${PROJECT_SOURCE_DIR}/cmake/file_opens_common.sh
            ${PROJECT_SOURCE_DIR}/cmake/file_opens_allowed.txt
    COMMENT "Checking that files open only through plat::fs")
endfunction()

# qel_check_file_symbols_after(<folder>...)
# The same rule judged from the compiled objects of the named folders
# (cmake/check_file_symbols.sh): the functions they really call, so a name reached through a
# macro, a function pointer or a using-declaration counts too. It runs once everything is
# built (it depends on every target, since any of them may compile a source of the named
# folders) and again whenever a target is rebuilt; a finding fails the build.
function(qel_check_file_symbols_after)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_file_symbols.sh)
  set(args --allowed ${PROJECT_SOURCE_DIR}/cmake/file_opens_allowed.txt --build ${CMAKE_BINARY_DIR}
           --sources ${PROJECT_SOURCE_DIR} ${ARGN})
  qel_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(built "")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND built ${t})
    endif()
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/qel_file_symbols.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${script} ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${built} ${script} ${PROJECT_SOURCE_DIR}/cmake/file_opens_common.sh
            ${PROJECT_SOURCE_DIR}/cmake/file_opens_allowed.txt
    COMMENT "Checking that the built objects open files only through plat::fs"
    VERBATIM)
  add_custom_target(qel_file_symbols ALL DEPENDS ${stamp})
  qel_record_check_call(qel_file_symbols ${script} ${args} FOLDERS ${ARGN})
endfunction()
