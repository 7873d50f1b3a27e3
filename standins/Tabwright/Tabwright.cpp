// Stand-in for the spreadsheet output program Tabwright. The terminal programs start it as
//   Tabwright [-i=<inf file>] -c=<CSV file> (-t=<template file> | -tk=<template word>)
// and wait only until it is idle; nothing reads its result. It logs the call with every
// argument quoted by the Windows splitting rules (so the log shows where each item begins
// and ends) and ends with 0, or 2 when no -c= item was given.
#include <string>
#include <vector>

#include "plat/base/process/process.h"
#include "standins/standin_log.h"

int main(int argc, char** argv) {
    std::vector<std::string> quoted;
    std::vector<char*> items{argv[0]};
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        quoted.push_back(plat::process::quote_argument(argv[i]));
        if (std::string(argv[i]).rfind("-c=", 0) == 0) csv = true;
    }
    for (auto& q : quoted) items.push_back(q.data());
    standin::log_call("Tabwright", static_cast<int>(items.size()), items.data());
    return csv ? 0 : 2;
}
