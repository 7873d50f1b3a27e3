// The printer choice with checks: the twin of the printer choice dialog (TSelPrn1) that,
// when shown, selects the entries equal to the preset device and says when that device is
// listed twice or more, is missing, or is "Default"; a single click shows an entry in the
// chosen-device line without choosing it. Results as TSelPrn1's: a device name, "Default",
// "Cancel" or "".
#pragma once

#include <string>

#include "print/engine/select_dialog.h"

namespace quill::job {

class TSelPrn2 : public quill::TSelPrn1 {
public:
    TSelPrn2();
    // ListBox1Click: the chosen-device line shows the entry; the choice does not change.
    void ListBox1Click(int index);
    // The entry selected when the dialog was shown (-1: none).
    int shown_selection() const { return shown_selection_; }
    // The three lines of the read-only instruction box.
    static std::string Instructions();

protected:
    int FormShow() override;

private:
    int shown_selection_ = -1;
};

}  // namespace quill::job
