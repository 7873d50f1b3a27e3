// Scripting and logging of modal elements.
//
// QEL_UI_LOG=file: every box, menu or dialog shown appends one UTF-8 line
//     kind|caption|text|style|answer
// (kind box, menu, dialog or screen; line ends in caption and text written as the two characters
// \n; style in hexadecimal as 0x...; answer a name such as IDYES for boxes, a number for
// menus and colour/list dialogs, the text for text dialogs, IDCANCEL for a cancelled
// dialog).
//
// QEL_UI_SCRIPT=file: each line answers the next modal element of this process, in order,
// whatever its kind. An answer may end in @N (N decimal digits): the element stays open N
// milliseconds first while the loop keeps dispatching. An empty line, or no line left,
// gives the element its default answer. Each process reads the file once, from its start,
// when the first element needs an answer (and again only when QEL_UI_SCRIPT names another
// file, or after reset_script).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::ui {

enum class ElementKind { box, menu, dialog, screen };

struct ScriptAnswer {
    std::string text;  // the answer without its @N suffix (UTF-8, as in the file)
    int delay_ms = 0;  // how long the element stays open first
};

// Splits one script line into answer and delay ("IDOK@300" -> "IDOK", 300). A trailing
// CR is dropped; "@" not followed by digits only up to the end is part of the answer.
ScriptAnswer parse_script_line(std::string_view line);

// The next script line for a modal element; nullopt when QEL_UI_SCRIPT is unset, cannot
// be read or is used up. Consumes the line.
std::optional<ScriptAnswer> next_script_answer();

// Forgets the script read so far: the next element reads QEL_UI_SCRIPT from its start.
void reset_script();

// Number of script lines consumed by this process since the script was read.
size_t script_position();

// The log line for one element, without the final line feed (texts in UTF-8).
std::string format_log_line(ElementKind kind, std::string_view caption, std::string_view text,
                            uint32_t style, std::string_view answer);
// Writes line ends (CR LF, LF or CR) as the two characters \n.
std::string escape_log_text(std::string_view utf8);

// Appends the element's line to QEL_UI_LOG when it is set (one write, O_APPEND, so lines
// of several processes do not mix).
void log_element(ElementKind kind, std::string_view caption, std::string_view text,
                 uint32_t style, std::string_view answer);

// True when elements may wait for a person: a Qt application exists and its platform is
// not offscreen (or minimal). Under offscreen nothing ever waits, unless
// QEL_UI_INTERACTIVE=1 asks for the real widgets anyway (for tests that drive them).
bool is_interactive();

// Keeps the loop dispatching sent and posted messages, timers and socket notifications
// for ms milliseconds (the @N of a script answer).
void keep_open(int ms);

}  // namespace plat::ui
