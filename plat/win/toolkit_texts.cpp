// The texts the toolkit draws by itself for the suite's windows, in the suite's language,
// and the face it draws them in:
// the right-click menus of the one-line edits and the memos, the scroll bars' menu and the
// toolkit's standard button texts. They carry the wording a Japanese Windows desktop uses
// for the same menus (元に戻す(U), 切り取り(T), コピー(C), 貼り付け(P), 削除(D),
// すべて選択(A)). A translator of our own answers the toolkit's lookups, so no translation
// package of the toolkit's is needed and no text it draws is left in English.
#include "plat/win/win_internal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QTranslator>

#include <string_view>

namespace plat::win::detail {

namespace {

struct Text {
    std::string_view context;  // the toolkit's class that asks
    std::string_view source;   // the toolkit's own text
    const char* ours;
};

// The edit menus of the one-line edit and of the memo (the text control under it) share
// their wording; the memo's link entry is never shown for plain text but is given too.
constexpr Text kTexts[] = {
    {"QLineEdit", "&Undo", "元に戻す(&U)"},
    {"QLineEdit", "&Redo", "やり直し(&R)"},
    {"QLineEdit", "Cu&t", "切り取り(&T)"},
    {"QLineEdit", "&Copy", "コピー(&C)"},
    {"QLineEdit", "&Paste", "貼り付け(&P)"},
    {"QLineEdit", "Delete", "削除(&D)"},
    {"QLineEdit", "Select All", "すべて選択(&A)"},
    {"QWidgetTextControl", "&Undo", "元に戻す(&U)"},
    {"QWidgetTextControl", "&Redo", "やり直し(&R)"},
    {"QWidgetTextControl", "Cu&t", "切り取り(&T)"},
    {"QWidgetTextControl", "&Copy", "コピー(&C)"},
    {"QWidgetTextControl", "Copy &Link Location", "リンクのコピー(&L)"},
    {"QWidgetTextControl", "&Paste", "貼り付け(&P)"},
    {"QWidgetTextControl", "Delete", "削除(&D)"},
    {"QWidgetTextControl", "Select All", "すべて選択(&A)"},
    {"QScrollBar", "Scroll here", "ここにスクロール(&H)"},
    {"QScrollBar", "Top", "上端(&T)"},
    {"QScrollBar", "Bottom", "下端(&B)"},
    {"QScrollBar", "Left edge", "左端(&L)"},
    {"QScrollBar", "Right edge", "右端(&R)"},
    {"QScrollBar", "Page up", "1 ページ上へ(&P)"},
    {"QScrollBar", "Page down", "1 ページ下へ(&N)"},
    {"QScrollBar", "Page left", "1 ページ左へ(&P)"},
    {"QScrollBar", "Page right", "1 ページ右へ(&N)"},
    {"QScrollBar", "Scroll up", "上へスクロール(&U)"},
    {"QScrollBar", "Scroll down", "下へスクロール(&D)"},
    {"QScrollBar", "Scroll left", "左へスクロール(&E)"},
    {"QScrollBar", "Scroll right", "右へスクロール(&I)"},
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Cancel", "キャンセル"},
    {"QPlatformTheme", "&Yes", "はい(&Y)"},
    {"QPlatformTheme", "&No", "いいえ(&N)"},
    {"QPlatformTheme", "Abort", "中止(&A)"},
    {"QPlatformTheme", "Retry", "再試行(&R)"},
    {"QPlatformTheme", "Ignore", "無視(&I)"},
    {"QPlatformTheme", "Close", "閉じる"},
    {"QPlatformTheme", "Open", "開く(&O)"},
    {"QPlatformTheme", "Save", "保存(&S)"},
    {"QPlatformTheme", "Apply", "適用(&A)"},
    {"QPlatformTheme", "Help", "ヘルプ"},
};

class SuiteTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !source) return {};
        for (const Text& t : kTexts)
            if (t.context == context && t.source == source) return QString::fromUtf8(t.ours);
        return {};
    }
};

}  // namespace

void install_japanese_ui() {
    static SuiteTexts* texts = nullptr;
    if (texts) return;
    texts = new SuiteTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(texts);
    // A Japanese desktop draws its controls in one Japanese UI face, the machine's stand-in
    // for it being the proportional IPA Gothic. With a Latin default face the toolkit draws
    // the Latin letters of a text in that face and the Japanese ones in a fallback face, and
    // a separator inside a Japanese run (C:\qel\請求書フォルダ\見積書.pdf) took the
    // fallback's shape (a yen sign) while the others kept the Latin one: one face for every
    // character draws each the same way throughout.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("IPAPGothic")});
    QApplication::setFont(font);
    // The edit menus of Windows name no keys beside their entries (the toolkit would add
    // "Ctrl+Z" and the like in English key names).
    QCoreApplication::setAttribute(Qt::AA_DontShowShortcutsInContextMenus, true);
}

}  // namespace plat::win::detail
