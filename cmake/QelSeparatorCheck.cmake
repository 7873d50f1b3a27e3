# qel_check_separators_first(<folder>...)
# No product code of the named folders judges a path separator byte by byte
# (cmake/check_separators.sh): checked from the sources before anything is compiled
# (qel_check_first), and again whenever a source of the named folders changes, so a
# finding stops the build.
function(qel_check_separators_first)
  qel_check_first(qel_separators
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/check_separators.sh
    ARGS ${PROJECT_SOURCE_DIR} ${ARGN}
    FOLDERS ${ARGN}
    PATTERNS *.h *.cpp
    COMMENT "Checking that path separators are judged by character")
endfunction()
