// A message box is wide enough for its caption in a window manager's title bar: the caption
// in a bold face, with the title bar's icon and three buttons beside it. The frame's boxes
// have short texts under long captions ("EXECUTE ERROR(message from kvt)"): as narrow as
// their text, a window manager cuts the caption to "EXECUTE ERR...".
#include "ui_test_env.h"

#include "plat/ui/internal.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>

#include <algorithm>

namespace {

int caption_need(const QWidget& box, const QString& caption) {
    QFont bold = box.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(caption) + 3 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

TEST(MessageBoxCaption, TheBoxIsWideEnoughForItsCaption) {
    const struct {
        const char* text;
        const char* caption;
    } cases[] = {
        {"KVT.EXE ReConnect Error No=2", "EXECUTE ERROR(message from kvt)"},
        {"ネットが切断されました。", "NET STATUS ERROR - ネットワークの状態を確認してください"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        const QString text = QString::fromUtf8(c.text), caption = QString::fromUtf8(c.caption);
        QMessageBox plain, fitted;
        for (QMessageBox* b : {&plain, &fitted}) {
            b->setWindowTitle(caption);
            b->setText(text);
            b->setIcon(QMessageBox::Critical);
            b->addButton(QMessageBox::Ok);
        }
        plat::ui::detail::fit_caption(&fitted, caption);
        plain.show();
        fitted.show();
        QApplication::processEvents();
        const int need = caption_need(fitted, caption);
        EXPECT_GE(fitted.width(), need) << "a box of " << fitted.width() << " for a caption needing " << need;
        // The case is one that needs it: the box as wide as its text is narrower.
        EXPECT_LT(plain.width(), need) << "the text alone gives " << plain.width();
        // The text's own width is kept when it is the wider one.
        EXPECT_GE(fitted.width(), plain.width());
    }
}

}  // namespace
