# Helpers that every folder uses to declare programs, tests and fuzz targets.

# qel_add_program(<name> VERSION a.b.c.d SOURCES ... [LIBS ...] [DESCRIPTION text]
#                 [SUBSYSTEM windows])
# A suite program: lands in build/bin and carries its file version. Window programs say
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

# qel_add_gtest(<name> SOURCES ... [LIBS ...])
# One GoogleTest program; its cases are listed to CTest when the tests run.
function(qel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qel_test_support ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                       PROPERTIES TIMEOUT 300
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endfunction()
