/*
 * Message boxes. box_buttons turns a style into the buttons offered with the Enter and Escape
 * answers. box_over settles each answer in a fixed order: an ending signal gives the close answer;
 * otherwise a script line answers after its delay, but only with a button the box offers;
 * otherwise an interactive session shows a real QMessageBox; otherwise the default button answers.
 * Every box is then logged. message_box and message_box_w convert their texts to UTF-8 and hand
 * box_over the owner's top-level window. answer_name and parse_answer_name convert between answers
 * and the names in kNames for script lines and the log.
 */
#include "plat/ui/msgbox.h"

#include "plat/base/process/process.h"
#include "plat/base/text/text.h"
#include "plat/ui/internal.h"
#include "plat/ui/script.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <map>

namespace plat::ui {

BoxButtons box_buttons(UINT style) {
    BoxButtons b;
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: b.buttons = {IDOK, IDCANCEL}; b.escape_answer = IDCANCEL; break;
    // MB_ABORTRETRYIGNORE and MB_YESNO leave escape_answer at 0, so Escape and the close box give
    // no answer for them.
    case MB_ABORTRETRYIGNORE: b.buttons = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: b.buttons = {IDYES, IDNO, IDCANCEL}; b.escape_answer = IDCANCEL; break;
    case MB_YESNO: b.buttons = {IDYES, IDNO}; break;
    case MB_RETRYCANCEL: b.buttons = {IDRETRY, IDCANCEL}; b.escape_answer = IDCANCEL; break;
    case MB_CANCELTRYCONTINUE:
        b.buttons = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        b.escape_answer = IDCANCEL;
        break;
    default:  // MB_OK and the undefined types show one OK button, as Windows does
        b.buttons = {IDOK};
        b.escape_answer = IDOK;
        break;
    }
    // MB_DEFBUTTONn names a button by position; one past the buttons falls back to the first.
    size_t n = (style & MB_DEFMASK) >> 8;
    // For MB_YESNO | MB_DEFBUTTON2, n is 1, so the default is IDNO. For MB_OK | MB_DEFBUTTON3, n
    // is 2 against a single button, so IDOK answers.
    b.default_answer = n < b.buttons.size() ? b.buttons[n] : b.buttons[0];
    return b;
}

namespace {

// The answer of a box ended from outside (an ending signal, the box taken away): its Escape
// answer, as for a box closed by its close button; a box without one answers its refusal
// (IDNO, IDABORT), never a yes or a retry.
int end_answer(const BoxButtons& b) {
    if (b.escape_answer != 0) return b.escape_answer;
    for (int id : b.buttons)
        if (id == IDNO) return IDNO;
    // Only MB_ABORTRETRYIGNORE gets here, since it has neither an Escape answer nor IDNO. MB_YESNO
    // returns IDNO above.
    return IDABORT;
}

struct Named {
    int id;
    const char* name;
};
constexpr Named kNames[] = {{IDOK, "IDOK"},         {IDCANCEL, "IDCANCEL"},
                            {IDABORT, "IDABORT"},   {IDRETRY, "IDRETRY"},
                            {IDIGNORE, "IDIGNORE"}, {IDYES, "IDYES"},
                            {IDNO, "IDNO"},         {IDTRYAGAIN, "IDTRYAGAIN"},
                            {IDCONTINUE, "IDCONTINUE"}};

}  // namespace

// Ids without a label are shown as their decimal number.
QString detail::button_label(int id) {
    switch (id) {
    case IDOK: return QStringLiteral("OK");
    case IDCANCEL: return QString::fromUtf8("キャンセル");
    case IDABORT: return QString::fromUtf8("中止(&A)");
    case IDRETRY: return QString::fromUtf8("再試行(&R)");
    case IDIGNORE: return QString::fromUtf8("無視(&I)");
    case IDYES: return QString::fromUtf8("はい(&Y)");
    case IDNO: return QString::fromUtf8("いいえ(&N)");
    case IDTRYAGAIN: return QString::fromUtf8("再実行(&T)");
    case IDCONTINUE: return QString::fromUtf8("続行(&C)");
    }
    return QString::number(id);
}

void detail::fit_caption(QMessageBox* box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid || caption.isEmpty()) return;
    QFont bold = box->font();
    bold.setBold(true);
    // The title bar's height counts as at least 18 px. With an 18 px bar, a caption 100 px wide in
    // bold needs 100*5/4 + 90 = 215 px.
    const int bar = std::max(18, box->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    // A quarter more than this face's width for a window manager's larger title face.
    const int need = QFontMetrics(bold).horizontalAdvance(caption) * 5 / 4 + 5 * bar;
    // The box takes its width from its layout: a row of that width below everything.
    grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

namespace {

int show_real_box(QWidget* parent, const QString& text, const QString& caption, UINT style,
                  const BoxButtons& bb) {
    // QPointer turns null if the box is destroyed elsewhere while the loop below waits, so the
    // later checks never touch a deleted box.
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
    }
    std::map<QAbstractButton*, int> ids;
    for (int id : bb.buttons) {
        // Buttons are added with ActionRole and identified through the ids map. The answer
        // therefore comes from bb.buttons, in that order, and not from QMessageBox's standard
        // buttons.
        QPushButton* b = box->addButton(detail::button_label(id), QMessageBox::ActionRole);
        ids[b] = id;
        if (id == bb.default_answer) box->setDefaultButton(b);
        if (id == bb.escape_answer) box->setEscapeButton(b);
    }
    detail::fit_caption(box, caption);
    if (style & (MB_SYSTEMMODAL | MB_TOPMOST))
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (parent)
        box->setWindowModality(Qt::WindowModal);
    else if (style & (MB_SYSTEMMODAL | MB_TASKMODAL))
        box->setWindowModality(Qt::ApplicationModal);
    int answer = 0;
    bool closed = false;
    // Both lambdas capture locals by reference. Using box as their context ends the connections
    // when the box is deleted, which happens before this function returns.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [&](QAbstractButton* b) { answer = ids.count(b) ? ids[b] : 0; });
    QObject::connect(box, &QDialog::finished, box, [&] { closed = true; });
    box->show();
    if (style & (MB_SETFOREGROUND | MB_SYSTEMMODAL)) {
        box->raise();
        box->activateWindow();
    }
    // The nested loop ends on a clicked button, a finished dialog, or the box's destruction.
    detail::wait_until([&] { return box.isNull() || closed || answer != 0; });
    if (box) {
        box->hide();
        delete box.data();
    }
    // Ended without a button (an ending signal, the box destroyed): its close answer.
    if (answer == 0) answer = end_answer(bb);
    return answer;
}

}  // namespace

int detail::box_over(QWidget* parent, const std::string& text_utf8, const std::string& caption_utf8,
                     UINT style) {
    BoxButtons bb = box_buttons(style);
    // This is the answer when there is no ending signal, no script line and no interactive
    // session: the Enter button, as if it were pressed at once.
    int answer = bb.default_answer;
    if (plat::process::end_signal() != 0) {
        // The program is ending: nobody is asked any more, the box answers as closed.
        answer = end_answer(bb);
    } else if (auto line = next_script_answer()) {
        keep_open(line->delay_ms);
        if (plat::process::end_signal() != 0) {
            answer = end_answer(bb);  // ended while it stood open
        } else if (!line->text.empty()) {
            // Example: "IDYES" sent to an MB_OKCANCEL box is not offered. The warning is printed
            // and IDOK, the default, answers.
            int want = parse_answer_name(line->text);
            bool offered = false;
            for (int id : bb.buttons) offered = offered || id == want;
            if (offered) {
                answer = want;
            } else {
                std::fprintf(stderr,
                             "qel ui script: \"%s\" is no button of this box (style 0x%x); "
                             "the default %s answers\n",
                             line->text.c_str(), style, answer_name(answer).c_str());
            }
        }
    } else if (is_interactive()) {
        answer = show_real_box(parent, QString::fromStdString(text_utf8),
                               QString::fromStdString(caption_utf8), style, bb);
    }
    // Ended, scripted, real and defaulted boxes are all logged, each with the name of its answer.
    log_element(ElementKind::box, caption_utf8, text_utf8, style, answer_name(answer));
    return answer;
}

std::string answer_name(int answer) {
    for (const auto& n : kNames)
        if (n.id == answer) return n.name;
    return std::to_string(answer);
}

// Spaces and tabs are trimmed first. Then names are tried, then up to six decimal digits: " IDNO "
// gives 7, "6" gives 6, and "-1" or "1234567" give 0. The digit limit keeps the value within an
// int.
int parse_answer_name(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    for (const auto& n : kNames)
        if (text == n.name) return n.id;
    if (text.empty() || text.size() > 6) return 0;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

int message_box(HWND owner, std::string_view text_cp932, std::string_view caption_cp932,
                UINT style) {
    // The CP932 texts become UTF-8 for box_over. An owner of 0 gives no parent widget.
    return detail::box_over(detail::owner_widget(owner), plat::text::cp932_to_utf8(text_cp932),
                   plat::text::cp932_to_utf8(caption_cp932), style);
}

int message_box_w(HWND owner, std::u16string_view text, std::u16string_view caption,
                  UINT style) {
    return detail::box_over(detail::owner_widget(owner), plat::text::utf16_to_utf8(text), plat::text::utf16_to_utf8(caption),
                   style);
}

}  // namespace plat::ui
