# The child window program of bench_keys (bench/keychild_main.cpp): the frame starts it as
# its text window program. Its version equals the frame's, so the frame's version check of
# its children passes. bench_keys finds it and the frame through QEL_BENCH_KEYCHILD and
# QEL_KVT, and building bench_keys builds both.
add_executable(qel_bench_keychild ${CMAKE_CURRENT_LIST_DIR}/keychild_main.cpp)
target_link_libraries(qel_bench_keychild PRIVATE qel_frame)
set_target_properties(qel_bench_keychild PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
qel_embed_version(qel_bench_keychild VERSION 1.1.1.0 DESCRIPTION "key benchmark child window" SUBSYSTEM windows)
add_dependencies(bench_keys kvt qel_bench_keychild)
target_compile_definitions(bench_keys PRIVATE
  QEL_KVT="$<TARGET_FILE:kvt>"
  QEL_BENCH_KEYCHILD="$<TARGET_FILE:qel_bench_keychild>")
