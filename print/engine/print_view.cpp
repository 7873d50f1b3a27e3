// The on-screen page (see print_view.h).
#include "print/engine/print_view.h"

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include "plat/ui/screen_qt.h"

namespace quill {

namespace ui = plat::ui;

namespace {
constexpr int kWidth = 682, kHeight = 695, kPanel = 47;
}

TPrintViewer::TPrintViewer(const uint32_t* pixels, int width, int height)
    : form_("PrintViewer", "PrintViewer", kWidth, kHeight) {
    // Image1 keeps its own copy of the page.
    const QImage page(reinterpret_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32);
    ui::set_qt_image(form_.add(ui::ControlKind::image, "Image1", {0, 0, kWidth, kHeight - kPanel}), page.copy());
    form_.add(ui::ControlKind::panel, "Panel1", {0, kHeight - kPanel, kWidth, kPanel});
    auto& button = form_.add(ui::ControlKind::button, "SpeedButton1", {8, 8, 97, 33}, "終    了", "Panel1");
    if (QWidget* w = ui::qt_widget(button)) {
        QFont f = w->font();
        f.setFamily("Tahoma");
        f.setPixelSize(11);
        w->setFont(f);
        QPalette p = w->palette();
        p.setColor(QPalette::ButtonText, Qt::red);
        w->setPalette(p);
    }
    // Enter closes the page as the button does (Escape, as the close box).
    button.set_default().on_click([this] { form_.close(ui::kScreenOk); });
    // The form opens maximised: the page's view fills what lies above the panel, the panel
    // stays at the bottom.
    form_.at("Image1").set_anchors(ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight | ui::kAnchorBottom);
    form_.at("Panel1").set_anchors(ui::kAnchorLeft | ui::kAnchorRight | ui::kAnchorBottom);
    form_.set_maximized(true);
}

void TPrintViewer::ShowModal() { form_.show_modal(); }

}  // namespace quill
