// Stand-in for the spreadsheet output programs Tabwright and TabwrightII (one source, built
// under both names; QEL_STANDIN_NAME is the name it logs). The terminal programs start it as
//   Tabwright[II] [-i=<inf file>] -c=<CSV file> (-t=<template file> | -tk=<template word>)
// and wait only until it is idle; nothing reads its result. It logs the call with every
// argument quoted by the Windows splitting rules (so the log shows where each item begins
// and ends) and ends with 0, or 2 when no -c= item was given.
#include <string_view>

#include "standins/standin_log.h"

#ifndef QEL_STANDIN_NAME
#define QEL_STANDIN_NAME "Tabwright"
#endif

int main(int argc, char** argv) {
    bool csv = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-c=")) csv = true;
    standin::log_call_quoted(QEL_STANDIN_NAME, argc, argv);
    return csv ? 0 : 2;
}
