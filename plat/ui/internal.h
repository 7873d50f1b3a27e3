// Helpers shared by the sources of the user-interface layer (not part of its API).
#pragma once

#include "plat/ui/dialogs.h"
#include "plat/win/win.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

class QDialog;
class QListWidget;
class QMessageBox;
class QStyle;
class QWidget;

namespace plat::ui::detail {

QString from_cp932(std::string_view cp932);
std::string to_cp932(const QString& s);
std::string cp932_to_utf8(std::string_view cp932);

// The top-level widget a dialog of this owner belongs to; nullptr when the owner is 0 or
// no window of this process.
QWidget* owner_widget(plat::win::HWND owner);

// Runs the nested loop (dispatching everything) until done(); false when the loop ended
// for another reason (the process is quitting): the element then takes its cancel answer.
bool wait_until(const std::function<bool()>& done);

// How many script lines are being carried out or waited for (@N) now: a modeless screen
// takes no line from the loop meanwhile, so lines keep their order.
int& script_busy();

// Makes a message box (its text, icon and buttons set) wide enough for its caption in the
// window manager's title bar: the caption in a bold face with the title bar's icon and
// three buttons beside it, so no window manager cuts it ("NET STA... ERROR").
void fit_caption(QMessageBox* box, const QString& caption);

// Shows a dialog that is already set up and waits, dispatching, until it is finished;
// whether it was accepted. The control that had the focus before has it again after.
bool run_dialog(QDialog* dlg, plat::win::HWND owner);

// The file or folder dialog of path_dialog, shown: the Windows path chosen (CP932), nullopt
// when cancelled.
std::optional<std::string> run_path_dialog(plat::win::HWND owner, const PathDialog& d);

// A message box over a widget of this process (nullptr: none), scripted and logged as
// message_box's are; returns the answer (IDOK, ...).
int box_over(QWidget* parent, const std::string& text_utf8, const std::string& caption_utf8,
             plat::win::UINT style);

// The Japanese text of a box's button (IDOK, IDCANCEL, IDYES, ...), as every element of
// the suite labels it.
QString button_label(int id);

// The style of the screens' buttons, memos and lists: the focus shown apart from the
// default button, one button framed as the default at a time (screen_style.cpp).
QStyle* screen_style();

// A list with no chosen entry has no current one, by choice: Qt would make its first entry
// current as it gets the focus, so that the first arrow key skips it.
void keep_no_entry(QListWidget* l);
// A focused list shows where its arrow keys start, as a Windows list box's caret does: with
// no chosen entry, the focus makes the first entry current, not selected (the focus alone
// chooses nothing), drawn with the focus mark; the first Up or Down then chooses that entry
// (Qt would move past it; `chosen` is told its row) and the next ones move from it.
void first_entry_current(QListWidget* l, std::function<void(int)> chosen = {});

// The path dialog's boxes: a name refused (its text, then why), and the question before a
// save replaces a file (true for Yes).
void refuse_name(QWidget* parent, const std::string& win_or_text, const std::string& why, const std::string& caption);
bool agree_to_replace(QWidget* parent, const std::string& path);

}  // namespace plat::ui::detail
