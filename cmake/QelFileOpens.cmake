# qel_check_file_opens_first(<folder>...)
# Product code opens files only through plat::fs (the one gate that refuses a FIFO, a
# device or a socket without blocking and bounds whole-file reads): cmake/check_file_opens.sh
# scans the sources of the named folders before anything is compiled (qel_check_first), so
# a file opened by itself outside plat/base/fs stops the build. The check runs again
# whenever a source of the named folders changes.
function(qel_check_file_opens_first)
  qel_check_first(qel_file_opens
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/check_file_opens.sh
    ARGS --sources ${PROJECT_SOURCE_DIR} ${ARGN}
    FOLDERS ${ARGN}
    PATTERNS *.h *.hpp *.cpp *.c
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/code_text.awk
    COMMENT "Checking that files open only through plat::fs")
endfunction()
