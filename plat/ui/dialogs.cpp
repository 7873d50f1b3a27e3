/*
 * Runs the input, list, path and colour dialogs, each first taking the next script answer and only
 * without one showing a Qt dialog, if the session is interactive. run_dialog shows a dialog
 * without blocking, waits through wait_until for it to finish, then gives the focus back to the
 * control that opened it; callers delete the dialog themselves through a QPointer. Texts come in
 * as CP932, are shown and logged as UTF-8 and go back as CP932. Each dialog logs its outcome
 * through log_element, with "IDCANCEL" for a cancelled one.
 */
#include "plat/ui/dialogs.h"

#include "plat/base/text/text.h"
#include "plat/ui/internal.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/path_dialog.h"
#include "plat/ui/script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <cstdio>

namespace plat::ui {

namespace {

// Both the script answer that cancels a dialog and the text logged for a cancelled one.
constexpr std::string_view kCancel = "IDCANCEL";

// The buttons of an input dialog in the suite's language.
void japanese_buttons(QInputDialog* dlg) {
    dlg->setOkButtonText(detail::button_label(IDOK));
    dlg->setCancelButtonText(detail::button_label(IDCANCEL));
}

// The colour dialog in the suite's language: its caption, the texts of its parts and its
// buttons. The toolkit's dialog has a screen colour picker the suite's colour dialog does
// not, whose help line only the toolkit's translations could give: it is left out.
void japanese_colour_dialog(QColorDialog* dlg) {
    dlg->setWindowTitle(QString::fromUtf8("色の設定"));
    struct Text {
        const char* toolkit;
        const char* ours;
    };
    // Only exact toolkit texts are matched; any other text keeps its wording.
    static constexpr Text kTexts[] = {
        {"&Basic colors", "基本色(&B)"},   {"&Custom colors", "作成した色(&C)"},
        {"&Add to Custom Colors", "作成した色に追加(&A)"},
        {"Hu&e:", "色相(&E):"},           {"&Sat:", "彩度(&S):"},
        {"&Val:", "明度(&V):"},           {"&Red:", "赤(&R):"},
        {"&Green:", "緑(&G):"},           {"Bl&ue:", "青(&U):"},
        {"A&lpha channel:", "不透明度(&L):"}, {"&HTML:", "HTML(&H):"},
    };
    // An empty result means no match, so the caller leaves the widget's text alone.
    auto ours = [](const QString& t) -> QString {
        for (const Text& x : kTexts)
            if (t == QLatin1String(x.toolkit)) return QString::fromUtf8(x.ours);
        return {};
    };
    for (QLabel* l : dlg->findChildren<QLabel*>())
        if (QString t = ours(l->text()); !t.isEmpty()) l->setText(t);
    for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>()) {
        // This button is hidden by its exact text.
        if (b->text() == QLatin1String("&Pick Screen Color")) b->hide();
        else if (QString t = ours(b->text()); !t.isEmpty()) b->setText(t);
    }
    if (auto* box = dlg->findChild<QDialogButtonBox*>()) {
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) ok->setText(detail::button_label(IDOK));
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) cancel->setText(detail::button_label(IDCANCEL));
    }
}

bool parse_index(std::string_view t, int& out) {
    // At most 9 characters keep v within int (999999999 at most); "-" alone and a leading "+"
    // fail. Example: "-1" gives -1.
    if (t.empty() || t.size() > 9) return false;
    bool neg = t[0] == '-';
    if (neg) t.remove_prefix(1);
    if (t.empty()) return false;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = neg ? -v : v;
    return true;
}

}  // namespace

// Answers true only if the dialog was accepted and still exists; it never deletes the dialog.
bool detail::run_dialog(QDialog* raw, HWND owner) {
    QPointer<QDialog> dlg = raw;
    bool done = false;
    bool accepted = false;
    QObject::connect(dlg, &QDialog::finished, dlg, [&](int r) {
        done = true;
        accepted = r == QDialog::Accepted;
    });
    // The control that opened the dialog: the focus child of the owner's window.
    QWidget* owner_top = detail::owner_widget(owner);
    // Taken before the dialog is shown, since showing it moves the focus.
    QPointer<QWidget> opener = owner_top ? owner_top->focusWidget() : QApplication::focusWidget();
    // With an owner the dialog blocks only that window; without one, the whole application.
    dlg->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
    // A wait that ends without the condition counts as not accepted.
    if (!detail::wait_until([&] { return dlg.isNull() || done; })) accepted = false;
    // The focus goes back to the opener. A dialog ended by a key (seen with the toolkit's
    // file dialog and Return) can leave no window of the process active, though the window
    // manager gives the opener's window the keyboard again: keys reach that window, but
    // Tab moves a focus nobody sees.
    if (dlg) dlg->hide();
    // The focus is restored only to an opener still visible and enabled.
    if (opener && opener->isVisible() && opener->isEnabled()) {
        if (!QApplication::activeWindow()) opener->window()->activateWindow();
        opener->setFocus(Qt::OtherFocusReason);
    }
    return accepted && !dlg.isNull();
}

std::optional<std::string> input_text_dialog(HWND owner, std::string_view caption_cp932,
                                             std::string_view prompt_cp932,
                                             std::string_view initial_cp932) {
    const std::string caption = plat::text::cp932_to_utf8(caption_cp932);
    const std::string prompt = plat::text::cp932_to_utf8(prompt_cp932);
    std::optional<std::string> result;  // UTF-8
    // A script line wins: empty or "IDCANCEL" cancels, anything else is taken as the UTF-8 answer.
    // Without a line and without interaction the result stays empty.
    if (auto line = next_script_answer()) {
        keep_open(line->delay_ms);
        if (!line->text.empty() && line->text != kCancel) result = line->text;
    } else if (is_interactive()) {
        auto* dlg = new QInputDialog(detail::owner_widget(owner));
        dlg->setWindowTitle(QString::fromStdString(caption));
        dlg->setLabelText(QString::fromStdString(prompt));
        dlg->setTextValue(detail::from_cp932(initial_cp932));
        japanese_buttons(dlg);
        QPointer<QInputDialog> guard = dlg;
        if (detail::run_dialog(dlg, owner) && guard) result = guard->textValue().toStdString();
        // If the dialog was already deleted the pointer is null and the delete does nothing.
        delete guard.data();
    }
    log_element(ElementKind::dialog, caption, prompt, 0, result ? *result : std::string(kCancel));
    if (!result) return std::nullopt;
    // The UTF-8 answer goes back as CP932.
    return plat::text::utf8_to_cp932(*result);
}

int list_choice_dialog(HWND owner, std::string_view caption_cp932, std::string_view prompt_cp932,
                       const std::vector<std::string>& items_cp932, int initial) {
    const std::string caption = plat::text::cp932_to_utf8(caption_cp932);
    const std::string prompt = plat::text::cp932_to_utf8(prompt_cp932);
    const int count = static_cast<int>(items_cp932.size());
    int result = -1;
    if (auto line = next_script_answer()) {
        keep_open(line->delay_ms);
        int index = -1;
        // A line that parses as a number is read as an index even when an item has that text; -1
        // cancels, and an index outside -1..count-1 is reported and cancels, e.g. "5" with 3
        // items.
        if (line->text.empty() || line->text == kCancel) {
            index = -1;
        } else if (parse_index(line->text, index)) {
            if (index < -1 || index >= count) {
                std::fprintf(stderr, "qel ui script: %s is no item of this list; cancelled\n",
                             line->text.c_str());
                index = -1;
            }
        } else {
            index = -1;
            // Otherwise the first item whose UTF-8 text equals the line is taken.
            for (int i = 0; i < count && index < 0; ++i)
                if (plat::text::cp932_to_utf8(items_cp932[static_cast<size_t>(i)]) == line->text)
                    index = i;
            if (index < 0)
                std::fprintf(stderr, "qel ui script: \"%s\" is no item of this list; cancelled\n",
                             line->text.c_str());
        }
        result = index;
    } else if (is_interactive() && count > 0) {
        QStringList names;
        for (const auto& s : items_cp932) names << detail::from_cp932(s);
        auto* dlg = new QInputDialog(detail::owner_widget(owner));
        dlg->setWindowTitle(QString::fromStdString(caption));
        dlg->setLabelText(QString::fromStdString(prompt));
        dlg->setComboBoxItems(names);
        dlg->setComboBoxEditable(false);
        japanese_buttons(dlg);
        // The initial item is selected by its text; an index outside the list leaves the toolkit's
        // default.
        if (initial >= 0 && initial < count) dlg->setTextValue(names[initial]);
        QPointer<QInputDialog> guard = dlg;
        if (detail::run_dialog(dlg, owner) && guard) {
            // Equal texts: the first of them, as the user cannot tell them apart either.
            result = static_cast<int>(names.indexOf(guard->textValue()));
        }
        delete guard.data();
    }
    log_element(ElementKind::dialog, caption, prompt, 0,
                result >= 0 ? std::to_string(result) : std::string(kCancel));
    return result;
}

std::optional<std::string> path_dialog(HWND owner, const PathDialog& d) {
    std::optional<std::string> result;  // CP932
    const std::string folder = plat::text::cp932_to_utf8(d.folder);
    const std::string name = plat::text::cp932_to_utf8(d.name);
    // A line answers as a name typed into the dialog and Return: judged alike, a refused
    // name (a box) or a replace not agreed to leaves the dialog open for the next line.
    PathDialog shown = d;
    shown.folder = path_dialog_start(d);
    // Each line is judged as a typed name: none and refuse keep the loop going with the next line,
    // show changes the folder, take and an agreed replace end it. A blank or "IDCANCEL" line
    // cancels.
    while (!result) {
        auto line = next_script_answer();
        if (!line) {
            // No line (left): a person answers, with a display, in the folder shown.
            if (is_interactive()) result = detail::run_path_dialog(owner, shown);
            break;
        }
        keep_open(line->delay_ms);
        if (line->text.empty() || line->text == kCancel) break;
        const TypedName t = judge_typed_name(d.kind, shown.folder, line->text);
        switch (t.verdict) {
        case NameVerdict::none: break;
        case NameVerdict::take: result = t.path; break;
        case NameVerdict::show: shown.folder = t.path; break;
        case NameVerdict::replace:
            if (detail::agree_to_replace(detail::owner_widget(owner), t.path)) result = t.path;
            break;
        case NameVerdict::refuse: detail::refuse_name(detail::owner_widget(owner), t.path, t.reason, d.caption); break;
        }
    }
    // Logged with the folder and name as given, not the folder reached.
    log_element(ElementKind::dialog, d.caption, folder + "|" + name, static_cast<uint32_t>(d.kind),
                result ? plat::text::cp932_to_utf8(*result) : std::string(kCancel));
    return result;
}

// Three forms: "#RRGGBB" builds RGB from its parts, while "0x…" hex and plain decimal are taken as
// the COLORREF value itself; each must fit 0xFFFFFF. Example: "#FF0000" gives RGB(0xFF, 0, 0).
std::optional<COLORREF> parse_color_answer(std::string_view t) {
    auto hexval = [](std::string_view h, uint32_t& v) {
        // At most 8 digits, so v fits 32 bits.
        if (h.empty() || h.size() > 8) return false;
        v = 0;
        for (char c : h) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    };
    uint32_t v = 0;
    // Exactly "#" plus six digits; a shorter form such as "#FFF" falls through and fails the
    // decimal test.
    if (t.size() == 7 && t[0] == '#') {
        if (!hexval(t.substr(1), v)) return std::nullopt;
        return RGB(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v));
    }
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        if (!hexval(t.substr(2), v) || v > 0xFFFFFF) return std::nullopt;
        return v;
    }
    // At most 8 decimal digits (99999999) cannot overflow 32 bits before the 0xFFFFFF limit.
    if (t.empty() || t.size() > 8) return std::nullopt;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 0xFFFFFF) return std::nullopt;
    return v;
}

bool choose_color(CHOOSECOLOR& cc) {
    // The initial colour counts only with CC_RGBINIT; its top byte is masked off.
    const COLORREF initial = (cc.Flags & CC_RGBINIT) ? (cc.rgbResult & 0xFFFFFF) : 0;
    std::optional<COLORREF> result;
    if (auto line = next_script_answer()) {
        keep_open(line->delay_ms);
        if (!line->text.empty() && line->text != kCancel) {
            result = parse_color_answer(line->text);
            if (!result)
                std::fprintf(stderr, "qel ui script: \"%s\" is no colour; cancelled\n",
                             line->text.c_str());
        }
    } else if (is_interactive()) {
        auto* dlg = new QColorDialog(detail::owner_widget(cc.hwndOwner));
        // The toolkit's own dialog is used, so japanese_colour_dialog can find its labels and
        // buttons.
        dlg->setOption(QColorDialog::DontUseNativeDialog);
        japanese_colour_dialog(dlg);
        // lpCustColors is read as 16 entries; QColorDialog keeps custom colours process-wide,
        // shared by every colour dialog.
        if (cc.lpCustColors)
            for (int i = 0; i < 16; ++i) {
                COLORREF c = cc.lpCustColors[i];
                QColorDialog::setCustomColor(i, QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
            }
        dlg->setCurrentColor(QColor(GetRValue(initial), GetGValue(initial), GetBValue(initial)));
        QPointer<QColorDialog> guard = dlg;
        if (detail::run_dialog(dlg, cc.hwndOwner) && guard) {
            QColor q = guard->currentColor();
            result = RGB(static_cast<uint8_t>(q.red()), static_cast<uint8_t>(q.green()),
                         static_cast<uint8_t>(q.blue()));
            // Custom colours are written back only when the dialog is accepted.
            if (cc.lpCustColors)
                for (int i = 0; i < 16; ++i) {
                    QColor c = QColorDialog::customColor(i);
                    cc.lpCustColors[i] = RGB(static_cast<uint8_t>(c.red()),
                                             static_cast<uint8_t>(c.green()),
                                             static_cast<uint8_t>(c.blue()));
                }
        }
        delete guard.data();
    }
    log_element(ElementKind::dialog, "", std::to_string(initial), cc.Flags,
                result ? std::to_string(*result) : std::string(kCancel));
    // On cancel rgbResult keeps its old value.
    if (!result) return false;
    cc.rgbResult = *result;
    return true;
}

}  // namespace plat::ui
