#include "textwin/graph.h"

#include "textwin/kvtw.h"

void graph_command(Kvtw&, std::string_view) {}
