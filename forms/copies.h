// The file copies a host asks for with ESC [ 210 W, run on the F24 key: one file
// (Do210S, statuses 0..3) or every line "source,destination" of a list file (Do210L,
// statuses 4..7), optionally deleting the sources (1 and 5: the file; 2 and 6: the folder
// that holds it, with everything in it).
//
// Every path must stay inside the drive tree: an empty path, a component of dots alone
// ("..", "...") and a path through a link are refused, and a copy that does not complete
// deletes nothing. Every deletion and every replaced destination goes through the suite's
// deletion rule (plat::fs::removal_refusal): a copy whose destination or (statuses 1 and 5)
// source the rule refuses is refused whole. A folder is deleted only when the rule allows
// it (below a drive's root folder, neither the suite folder nor one that holds it, no
// program of the suite in it), it is no link, and it does not hold the copy just made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2 {

struct Kvgp2;

// Why a path may not be copied from, copied to or deleted; empty when it may.
std::string refuse_path(std::string_view win_path);
// Why a source folder may not be deleted after a copy to keep (a destination); empty when
// it may.
std::string refuse_tree(std::string_view folder, std::string_view keep);

// 0 done; -1 no source, -2 no destination folder, -3 copy failed (or refused), -4 source
// not deleted.
int32_t Do210S(Kvgp2& k);
// 0 done; -1 list file missing, -2 list file not opened, -3 a line without source (or too
// long), -4 a line without destination, -5 copy failed (or refused), -6 source not deleted,
// -7 no destination folder.
int32_t Do210L(Kvgp2& k);
// The F24 step: the copy of the stored request (statuses 0..7); the status is idle
// afterwards. The copy's result (a negative one ends the window).
int32_t run_copy_request(Kvgp2& k);

}  // namespace kvgp2
