// The on-screen page: one rendered page shown in a form of its own (PrintViewer), modally
// and maximised.
// The form holds its own copy of the page; it only displays (no printing, no saving). A
// page larger than the form is shown at full size in a scrolling view.
#pragma once

#include <cstdint>

#include "plat/ui/screen.h"

namespace quill {

class TPrintViewer {
public:
    // Copies the page (0xFFRRGGBB pixels, width x height).
    TPrintViewer(const uint32_t* pixels, int width, int height);
    // Shows the form until "終    了" or the window's close button closes it.
    void ShowModal();

private:
    plat::ui::Screen form_;
};

}  // namespace quill
