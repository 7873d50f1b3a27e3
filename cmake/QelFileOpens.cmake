# qel_check_file_opens_first(<folder>...)
# Product code opens files only through plat::fs (the one gate that refuses a FIFO, a
# device or a socket without blocking and bounds whole-file reads): cmake/check_file_opens.sh
# scans the sources of the named folders before anything is compiled. Every library and
# program of the tree depends on the check, so a file opened by itself outside plat/base/fs
# stops the build. The check runs again whenever a source of the named folders changes.
function(qel_check_file_opens_first)
  set(sources "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.hpp
         ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/qel_file_opens.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_file_opens.sh --sources ${PROJECT_SOURCE_DIR} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/check_file_opens.sh
    COMMENT "Checking that files open only through plat::fs"
    VERBATIM)
  add_custom_target(qel_file_opens DEPENDS ${stamp})
  qel_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${target} qel_file_opens)
    endif()
  endforeach()
endfunction()
