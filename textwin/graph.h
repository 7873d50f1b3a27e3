// Graphics commands of the text window: ESC ? G ... CR, drawn on the graphics planes.
#pragma once

#include <string_view>

struct Kvtw;

// One complete graphics command: the text after the G, CR included.
void graph_command(Kvtw& k, std::string_view text);
