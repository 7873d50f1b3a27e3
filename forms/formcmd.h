// Form commands ESC ? H ... CR: gp_esc_h fills the G table (the form's fixed drawing) and
// the M table (content the host deletes by element id), loads image records, sets
// colours and the text drawing state, labels the main window's buttons, opens input fields
// and select lists, fills the popup lists, changes the zoom and names the form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;
struct Table;

// One form command: the text between ESC ? H and the CR.
void gp_esc_h(Kvgp2& k, std::string_view cmd);

int has_nonblank(std::string_view text);

// "Reset": every record free, count 0.
void reset_table(Table& t);
// Whether either element table is full (the commands from GL on are then ignored).
bool tables_full(const Kvgp2& k);
// The number of the parent form's window from FileNo.
int32_t GetParentWindowNo(Kvgp2& k);
// Removes the input field (NW / NS without a ";").
void remove_input_field(Kvgp2& k);

}  // namespace kvgp2
