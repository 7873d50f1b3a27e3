# qel_check_separators_first(<folder>...)
# No product code of the named folders judges a path separator byte by byte
# (cmake/check_separators.sh): checked from the sources before anything is compiled, and
# again whenever a source of the named folders changes. Every library and program of the
# tree depends on the check, so a finding stops the build.
function(qel_check_separators_first)
  set(sources "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/qel_separators.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_separators.sh ${PROJECT_SOURCE_DIR} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/check_separators.sh
    COMMENT "Checking that path separators are judged by character"
    VERBATIM)
  add_custom_target(qel_separators DEPENDS ${stamp})
  qel_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${target} qel_separators)
    endif()
  endforeach()
endfunction()
