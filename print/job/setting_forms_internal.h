// Shared by the settings screens' files: one change of quill_mark.inf.
#pragma once

#include <string_view>

#include "plat/base/profile/profile.h"
#include "print/job/job.h"

namespace quill::job::detail {

// Loads quill_mark.inf once (a missing file starts with the keys of a new file), takes the
// edits in memory and writes the whole file in one atomic step. Nothing is written when
// the file could not be read or an edit was refused (a name or value that would break the
// file).
class SettingsEdit {
public:
    explicit SettingsEdit(TForm1& form);
    bool readable() const;
    bool set(std::string_view section, std::string_view key, std::string_view value);
    bool commit();
    plat::profile::MemFile& file() { return mem_; }

private:
    TForm1& form_;
    plat::profile::MemFile mem_;
    bool ok_ = true;
};

}  // namespace quill::job::detail
