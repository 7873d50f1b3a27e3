// Screens: top-level forms built from code (buttons, edits, check boxes, radio groups,
// combo boxes, list boxes, multi-column list views, tab pages, group boxes, labels, text
// areas and image views), each control with a name, shown modally (a nested
// plat::win::run_modal_loop) or modeless, and driven by QEL_UI_SCRIPT lines that name the
// controls:
//
//     click Button1            set Edit1 some text        check CheckBox1 1
//     select ListView1 2       select ComboBox1 A4        tab PageControl1 1
//     dblclick ListView1 0     key ListBox1 Enter         shot sysmenu-large
//     close
//
// Every action and its result goes to QEL_UI_LOG as `screen|caption|action|0x0|result`
// (see README.md). Texts are UTF-8. Everything runs on the window thread.
#pragma once

#include "plat/win/win.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui {

// Position and size in the client coordinates of the screen (or of the container).
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

enum class ControlKind {
    label,         // QLabel: caption
    button,        // push button: caption; click
    edit,          // one-line edit: text; change
    memo,          // multi-line text: text; change
    check_box,     // caption, checked; click
    radio_button,  // caption, checked; radio buttons in one container exclude each other; click
    radio_group,   // a framed group of radio buttons: caption, items, index; select
    combo_box,     // items, index (text too when editable); select, change (editable)
    list_box,      // items, index; select, dblclick
    list_view,     // columns, rows of cells, index (the selected row); select, dblclick
    page_control,  // tab pages (add_tab_sheet); index = the page shown; select
    tab_sheet,     // one page of a page control (container): caption
    group_box,     // framed container: caption
    panel,         // plain container
    image,         // an image in a scrolling view
};

// Name of a kind as the log and messages write it ("button", "list_view", ...).
const char* control_kind_name(ControlKind kind);

// Sides of its container a control keeps its distance to when the container's size changes
// (a screen opened maximised, a panel that grows with it). The default is left and top: the
// control stays where it was put. Left and right (top and bottom) together stretch it.
enum Anchor : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };

// The keys a `key` script line names, with their Windows virtual-key codes: Enter (VK_RETURN),
// Escape, Tab, Backspace, Space, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert,
// Delete, F1 to F12. 0 for another name.
int key_code(std::string_view name);

class Screen;
struct ScreenQt;  // the Qt side (screen_qt.h)

// One control of a screen. Setters never call the callbacks: only a person's action or a
// script line does (a script line calls them after it changed the control).
class Control {
public:
    const std::string& name() const { return name_; }
    ControlKind kind() const { return kind_; }

    // Caption of labels, buttons, check boxes, radio buttons and groups, group boxes and
    // tab sheets; the text of edits, memos and editable combo boxes; the chosen item's
    // text of other combo boxes, list boxes and list views (first cell).
    std::string text() const;
    Control& set_text(std::string_view utf8);

    bool checked() const;  // check box, radio button
    Control& set_checked(bool on);

    // The chosen item (combo box, list box, radio group), the selected row (list view) or
    // the page shown (page control); -1 for none. set_index(-1) chooses nothing; an index
    // out of range is ignored (false).
    int index() const;
    bool set_index(int index);

    // Items of combo boxes, list boxes and radio groups.
    Control& set_items(const std::vector<std::string>& items);
    Control& add_item(std::string_view utf8);
    std::vector<std::string> items() const;
    int count() const;  // items, rows or pages

    // List view: column titles with their widths in pixels, then rows of cells.
    Control& set_columns(const std::vector<std::pair<std::string, int>>& columns);
    Control& clear_rows();
    Control& add_row(const std::vector<std::string>& cells);
    std::string cell(int row, int column) const;  // "" out of range

    Control& set_read_only(bool on);  // edit, memo, editable combo box
    // The most characters a person can type or paste into an edit (a `set` line included:
    // its text is cut there); 0 for no limit. The program's own set_text is cut there too.
    Control& set_max_length(int characters);
    int max_length() const;  // 0: no limit
    // Where the control stays when its container's size changes (Anchor bits). Its place
    // and its container's size at this call are the design it keeps to. Containers: the
    // screen, panels and group boxes.
    Control& set_anchors(unsigned anchors);
    // Buttons, as a dialog's: Enter on the screen clicks its default button unless the focus
    // is on another button (Enter clicks the focused one); Escape clicks its cancel button,
    // and without one it is the close box. One of each per screen (the last set wins).
    Control& set_default(bool on = true);
    Control& set_cancel(bool on = true);
    Control& set_enabled(bool on);
    bool enabled() const;
    Control& set_visible(bool on);  // hidden controls take no script action
    bool visible() const;

    // Callbacks. click: buttons, check boxes, radio buttons, labels (a press on the label;
    // `click NAME` in a script). change: text edited (edit,
    // memo, editable combo box). select: an item chosen (combo box, list box, list view,
    // radio group, page control), with its index. dblclick: list box or list view row.
    Control& on_click(std::function<void()> f);
    Control& on_change(std::function<void()> f);
    Control& on_select(std::function<void(int)> f);
    Control& on_dblclick(std::function<void(int)> f);
    // A key pressed on the control (a person's or a `key` line's), with its virtual-key code
    // (the keys key_code names), before the control's own handling; true swallows the key.
    Control& on_key(std::function<bool(int vk)> f);

private:
    friend class Screen;
    friend struct ScreenQt;
    struct Impl;
    Control(Screen* screen, std::string name, ControlKind kind);
    Screen* screen_;
    std::string name_;
    ControlKind kind_;
    std::unique_ptr<Impl> impl_;

public:
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
};

// Result codes of a screen (as the boxes': IDOK, IDCANCEL; any other number works too).
constexpr int kScreenOk = 1, kScreenCancel = 2;

class Screen {
public:
    // name: the form's name (the log and shots use it); caption: the title bar; width and
    // height: the client size, fixed. The window exists (hidden) from here on, so
    // controls can be added and boxes can name it as owner.
    Screen(std::string name, std::string_view caption_utf8, int width, int height);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    const std::string& name() const { return name_; }
    std::string caption() const;
    void set_caption(std::string_view utf8);
    int width() const { return width_; }
    int height() const { return height_; }
    // Changes the fixed client size (a screen shown in two sizes). width() and height()
    // are the client size now (a maximised screen's follows its window).
    void resize(int width, int height);
    // Moves the window's top left corner to this point of the screen.
    void move(int x, int y);
    // Keeps the screen's client area within max_width x max_height (the room a work area
    // leaves; 0 or less: no bound). A screen larger than that shows its controls at their
    // designed places in a scroll area, and the controls named in `pinned` (its action
    // buttons; unknown names are skipped) leave it for a row along the bottom that is always
    // in view. width() and height() stay the designed size; resize() keeps to the bound.
    void fit_within(int max_width, int max_height, std::vector<std::string> pinned = {});
    // The narrowest the client may be laid out when the bound is narrower than the design
    // (0, as at first: never narrower, the screen scrolls sideways): the client takes the
    // room there is down to this width, and the anchored controls follow it (a path field
    // narrower, its button moved left), so a row's label and its control stay in view side
    // by side. Set it once the controls and their anchors are in place.
    void set_min_width(int width);
    int min_width() const;
    // Whether the screen is shown in a scroll area now (it is larger than its bound).
    bool fitted() const;
    // Opens maximised (and can be sized then): the controls follow their anchors.
    void set_maximized(bool on);
    bool maximized() const { return maximized_; }
    // Stays on top of the other windows (of every process of the desktop) while shown.
    void set_stay_on_top(bool on);
    bool stays_on_top() const;
    plat::win::HWND hwnd() const { return hwnd_; }

    // Adds a control. parent: "" for the screen itself, else the name of a container
    // (tab sheet, group box, panel). A name already used, or an unknown parent, throws
    // std::invalid_argument (a programming error of the screen's author).
    Control& add(ControlKind kind, std::string name, Rect rect, std::string_view caption_utf8 = {},
                 std::string_view parent = {});
    // A page of a page control; its children are placed in the page's coordinates.
    Control& add_tab_sheet(std::string name, std::string_view page_control, std::string_view caption_utf8);
    // The control of that name; nullptr when none (ignore_case: ASCII letters' case).
    Control* find(std::string_view name, bool ignore_case = false);
    Control& at(std::string_view name);  // throws std::out_of_range for an unknown name

    // Shows the screen and runs a nested loop until it closes; returns the result given
    // to close(). Script lines (when QEL_UI_SCRIPT has some left) act on the controls;
    // when none is left a person acts (with a display), else the screen closes as
    // cancelled at once.
    int show_modal(plat::win::HWND owner = 0);
    // Shows the screen and returns; script lines are taken from the loop while this is the
    // top screen and nothing else waits for a line. Without a line and without a person
    // it closes as cancelled (so a program without a display never waits for nobody).
    void show();
    // Ends the screen (modal: show_modal returns result; modeless: the window is hidden and
    // on_closed runs). Later calls do nothing. No close query is asked.
    void close(int result = kScreenCancel);
    // A close the screen's close query decides: the window's close box, the `close` line
    // and buttons that close as the form's own Close does. Without a query it closes.
    void request_close(int result = kScreenCancel);
    // The close query: true lets the close go on, false keeps the screen open as it is.
    void on_close_query(std::function<bool()> f) { close_query_ = std::move(f); }
    bool is_open() const { return open_; }
    int result() const { return result_; }
    void on_closed(std::function<void(int)> f) { on_closed_ = std::move(f); }

    // Saves the client area as shown now (grab_screen, screen_qt.h) as PNG under the shot folder (QEL_UI_SHOT_DIR, else
    // $QEL_TEST_ARTIFACTS_DIR/screens) as <name>.png; the path, or nullopt when there is no
    // folder, the name is not a plain file name ([A-Za-z0-9._-], not starting with a dot)
    // or writing fails.
    std::optional<std::string> save_shot(std::string_view name) const;

    // Carries out one script line on this screen and returns the result word the log gets
    // ("ok", "no control", "disabled", "hidden", "no item", "bad line", ...). Logged.
    std::string run_script_line(std::string_view line);

private:
    struct Impl;
    friend class Control;
    friend struct ScreenQt;
    void open_window(plat::win::HWND owner, bool modal);
    void finish();
    void pump_modeless();
    std::string act(std::string_view line);
    static plat::win::LRESULT proc(plat::win::HWND h, plat::win::UINT m, plat::win::WPARAM w,
                                   plat::win::LPARAM l);
    void follow_client_size(int width, int height);
    void dialog_key(plat::win::WPARAM vk);
    void apply_fit();

    std::string name_;
    int width_, height_;
    plat::win::HWND hwnd_ = 0;
    bool open_ = false;
    bool modal_ = false;
    bool maximized_ = false;
    bool asking_ = false;  // the close query is running
    int result_ = kScreenCancel;
    std::function<void(int)> on_closed_;
    std::function<bool()> close_query_;
    std::unique_ptr<Impl> impl_;
};

// The screens shown now, the last shown last (for tests and programs that look for one).
std::vector<Screen*> open_screens();

// A function called with every screen right after it is shown (modal or modeless), before a
// script line or a person acts on it, for tests that look at each screen a program shows;
// it may act on the screen (a tab, a shot, close). An empty function (the start) calls
// nothing. For the window thread.
void set_screen_shown_hook(std::function<void(Screen&)> hook);

// The folder screenshots go to: QEL_UI_SHOT_DIR, else $QEL_TEST_ARTIFACTS_DIR/screens;
// "" when neither is set.
std::string shot_folder();

}  // namespace plat::ui
