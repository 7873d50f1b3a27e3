// The file and folder dialog of path_dialog: a small dialog of our own over the drive tree.
//
// It shows Windows paths only: the places it offers are the drives of the tree ("C:\") and
// the folders of the current one, its list the entries find_files gives (names CP932 can
// spell, no link out of the tree), and a typed name is judged by the host file it reaches
// (to_host: its links resolved), so neither a typed path, "..", nor a link
// leads out of the tree; a name outside it is refused with a box and the dialog stays.
// The toolkit's file dialog is not used: its location box, completer and typed paths show
// and reach the host's file system, and its tool tips, menus and questions come only in
// the toolkit's own language.
#include "plat/ui/path_dialog.h"

#include "plat/ui/internal.h"
#include "plat/ui/msgbox.h"

#include "plat/base/error/error.h"
#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/names.h"
#include "plat/base/text/text.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace plat::ui {

namespace {

namespace pp = plat::path;
using detail::from_cp932;
using detail::to_cp932;

struct TypeFilter {
    QString text;                    // shown: "pdf (*.pdf)"
    std::vector<std::string> masks;  // CP932
};

// "text|masks|text|masks" (masks separated by ';') as the Windows dialogs take it.
std::vector<TypeFilter> parse_filter(const std::string& filter_utf8) {
    std::vector<TypeFilter> out;
    const QStringList parts = QString::fromStdString(filter_utf8).split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        TypeFilter f;
        QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& m : masks) {
            m = m.trimmed();
            f.masks.push_back(to_cp932(m));
        }
        f.text = parts[i] + " (" + masks.join(u' ') + ")";
        out.push_back(std::move(f));
    }
    return out;
}

// The drive letters of the tree, as folders there.
std::vector<char> tree_drives() {
    std::vector<char> out;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (plat::fs::is_directory(std::string(1, c) + ":\\")) out.push_back(c);
    return out;
}

// A folder the dialog may show: an existing folder of the tree (to_host judges the place
// a path reaches, its links resolved).
bool inside_folder(const std::string& win) {
    return pp::to_host(win) && plat::fs::is_directory(win);
}

// The folder spelt as on the drive ("c:\\QEL" -> "C:\\qel"): names match ignoring case.
std::string as_on_drive(const std::string& folder) {
    const pp::Parsed p = pp::parse(folder);
    std::string out = std::string(1, p.drive) + ":\\";
    for (const std::string& part : p.components) {
        const auto hits = plat::fs::find_files(pp::join(out, part));
        out = pp::join(out, hits.size() == 1 ? hits.front().name : part);
    }
    return out;
}

// "C:\\a\\b" -> "C:\\a"; "C:\\a" -> "C:\\".
std::string parent_of(const std::string& folder) {
    std::string up(pp::before_last_separator(pp::without_trailing_separators(folder)));
    return up.size() == 2 ? up + "\\" : up;
}

const char* const kOutside = "この場所はドライブの外にあります。ドライブの中の場所を指定してください。";
const char* const kBadName = "ファイル名が正しくありません。";

// Why a save may not write over `full` (empty when it may): the suite's programs, settings
// files and certificates (the deletion rule, as a host's put is refused), and any key store.
const char* save_refusal(const std::string& full) {
    switch (plat::fs::removal_refusal(full)) {
    case plat::fs::Refusal::none: break;
    case plat::fs::Refusal::suite_program: return "スイートのプログラムのため、保存できません。\n別の名前を指定してください。";
    case plat::fs::Refusal::suite_settings: return "スイートの設定ファイルのため、保存できません。\n別の名前を指定してください。";
    case plat::fs::Refusal::suite_certificate: return "スイートの証明書のため、保存できません。\n別の名前を指定してください。";
    default: return "この場所には保存できません。\n別の名前を指定してください。";
    }
    if (plat::fs::is_key_store(full)) return "スイートの証明書のため、保存できません。\n別の名前を指定してください。";
    return "";
}

TypedName refused(std::string path, const char* why) { return {NameVerdict::refuse, std::move(path), why}; }

}  // namespace

TypedName judge_typed_name(PathDialogKind kind, std::string_view folder, std::string_view typed) {
    if (typed.empty()) return {};
    const std::optional<std::string> cp = plat::text::utf8_to_cp932_exact(typed);
    if (!cp) return refused(plat::text::utf8_to_cp932(typed), kBadName);
    // The name as Windows reads it in the dialog's folder.
    std::string whole;
    switch (pp::parse(*cp).kind) {
    case pp::Kind::relative: whole = pp::join(folder, *cp); break;
    case pp::Kind::root_relative: whole = std::string(1, pp::parse(folder).drive) + ":" + *cp; break;
    case pp::Kind::drive_relative: whole = cp->substr(0, 2) + "\\" + cp->substr(2); break;
    case pp::Kind::drive_absolute: whole = *cp; break;
    case pp::Kind::unc: return refused(*cp, kOutside);
    }
    const std::optional<std::string> full = pp::full_path(whole);
    const auto host = full ? pp::to_host(*full) : std::nullopt;
    if (!full || (!host && pp::refusal_error(*full) == plat::error::ERROR_INVALID_NAME)) return refused(*cp, kBadName);
    const char drive = pp::parse(*full).drive;
    if (!host || !plat::fs::is_directory(std::string(1, drive) + ":\\")) return refused(*full, kOutside);
    if (plat::fs::is_directory(*full))
        return {kind == PathDialogKind::folder ? NameVerdict::take : NameVerdict::show, *full, {}};
    switch (kind) {
    case PathDialogKind::open:
        if (!plat::fs::file_exists(*full)) return refused(*full, "ファイルが見つかりません。\nファイル名を確認してください。");
        break;
    case PathDialogKind::save:
        if (!plat::fs::is_directory(parent_of(*full))) return refused(*full, "パスが見つかりません。\nパスを確認してください。");
        if (const char* why = save_refusal(*full); *why) return refused(*full, why);
        if (plat::fs::exists(*full)) return {NameVerdict::replace, *full, {}};
        break;
    case PathDialogKind::folder: return refused(*full, "フォルダーが見つかりません。");
    }
    return {NameVerdict::take, *full, {}};
}

std::string path_dialog_start(const PathDialog& d) {
    std::string start = d.folder.empty() ? pp::current_directory() : pp::full_path(d.folder).value_or("");
    if (!inside_folder(start)) start = pp::current_directory();
    if (!inside_folder(start)) {
        const auto drives = tree_drives();
        start = drives.empty() ? std::string("C:\\") : std::string(1, drives.front()) + ":\\";
    }
    return start;
}

std::string replace_question(std::string_view path) {
    return plat::text::cp932_to_utf8(path) + " は既に存在します。\n上書きしますか?";
}

namespace detail {

void refuse_name(QWidget* parent, const std::string& win_or_text, const std::string& why, const std::string& caption) {
    box_over(parent, cp932_to_utf8(win_or_text) + "\n" + why, caption, MB_OK | MB_ICONWARNING);
}

bool agree_to_replace(QWidget* parent, const std::string& path) {
    return box_over(parent, replace_question(path), kReplaceCaption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

namespace {

class PathDialogWidget : public QDialog {
public:
    PathDialogWidget(QWidget* parent, const PathDialog& d)
        : QDialog(parent), kind_(d.kind), caption_(d.caption), types_(parse_filter(d.filter)) {
        setWindowTitle(QString::fromStdString(d.caption));
        auto* grid = new QGridLayout(this);
        places_ = new QComboBox(this);
        places_->setMinimumContentsLength(32);
        places_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        auto* up = new QToolButton(this);
        up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
        up->setToolTip(QString::fromUtf8("1 つ上のフォルダーへ"));
        auto* where = new QLabel(QString::fromUtf8(kind_ == PathDialogKind::save ? "保存する場所(&I):" : "ファイルの場所(&I):"), this);
        where->setBuddy(places_);
        auto* top = new QHBoxLayout;
        top->addWidget(places_, 1);
        top->addWidget(up);
        grid->addWidget(where, 0, 0);
        grid->addLayout(top, 0, 1, 1, 2);
        list_ = new QListWidget(this);
        list_->setMinimumSize(460, 220);
        grid->addWidget(list_, 1, 0, 1, 3);
        name_ = new QLineEdit(this);
        auto* name_label = new QLabel(QString::fromUtf8(kind_ == PathDialogKind::folder ? "フォルダー名(&N):" : "ファイル名(&N):"), this);
        name_label->setBuddy(name_);
        accept_ = new QPushButton(kind_ == PathDialogKind::open ? QString::fromUtf8("開く(&O)")
                                  : kind_ == PathDialogKind::save ? QString::fromUtf8("保存(&S)")
                                                                  : button_label(IDOK),
                                  this);
        accept_->setDefault(true);
        auto* cancel = new QPushButton(button_label(IDCANCEL), this);
        grid->addWidget(name_label, 2, 0);
        grid->addWidget(name_, 2, 1);
        grid->addWidget(accept_, 2, 2);
        type_box_ = new QComboBox(this);
        auto* type_label = new QLabel(QString::fromUtf8("ファイルの種類(&T):"), this);
        type_label->setBuddy(type_box_);
        grid->addWidget(type_label, 3, 0);
        grid->addWidget(type_box_, 3, 1);
        grid->addWidget(cancel, 3, 2);
        if (types_.empty()) types_.push_back({QString::fromUtf8("すべてのファイル (*.*)"), {"*"}});
        for (const TypeFilter& t : types_) type_box_->addItem(t.text);
        if (kind_ == PathDialogKind::folder) {
            type_label->hide();
            type_box_->hide();
        }
        name_->setText(from_cp932(d.name));

        QObject::connect(up, &QToolButton::clicked, this, [this] {
            if (!pp::parse(folder_).components.empty()) go(parent_of(folder_));
        });
        QObject::connect(places_, &QComboBox::activated, this,
                         [this](int i) { go(places_->itemData(i).toByteArray().toStdString()); });
        QObject::connect(type_box_, &QComboBox::currentIndexChanged, this, [this] { fill_list(); });
        // A chosen entry gives its name (the focus alone makes an entry current, not chosen).
        QObject::connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
            QListWidgetItem* item = list_->currentItem();
            if (item && item->isSelected() && (kind_ == PathDialogKind::folder || !is_folder(item)))
                name_->setText(item->text());
        });
        QObject::connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { take_item(item); });
        QObject::connect(accept_, &QPushButton::clicked, this, [this] {
            // Return in the list comes here too (the list passes it on): its chosen entry.
            if (list_->hasFocus() && list_->currentItem() && list_->currentItem()->isSelected())
                take_item(list_->currentItem());
            else take_name();
        });
        QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        // The screens' look of the focus: a focused button shows a dotted rectangle, the list
        // and the boxes an outline, and a list without a chosen entry has its first one current.
        for (QWidget* w : std::initializer_list<QWidget*>{places_, up, list_, type_box_, accept_, cancel})
            w->setStyle(screen_style());
        first_entry_current(list_);
        // Windows' order of the file dialog's Tab stops; the name field has the focus first.
        QWidget* order[] = {places_, up, list_, name_, type_box_, accept_, cancel};
        for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

        go(path_dialog_start(d));
        name_->setFocus();
        name_->selectAll();  // typing replaces the preset name
    }

    // The Windows path chosen (CP932), once accepted.
    const std::optional<std::string>& chosen() const { return chosen_; }

private:
    static bool is_folder(const QListWidgetItem* item) { return item->data(kFolderRole).toBool(); }

    // A box over the dialog; it stays open, the name marked for typing another.
    void refuse(const std::string& win_or_text, const std::string& why) {
        refuse_name(this, win_or_text, why, caption_);
        name_->setFocus();
        name_->selectAll();
    }

    // Shows a folder (a Windows path the caller judged inside the tree).
    void go(const std::string& folder) {
        if (!inside_folder(folder)) {
            refuse(folder, "この場所はドライブの外にあるか、見つかりません。");
            return;
        }
        folder_ = as_on_drive(folder);
        places_->clear();
        const QIcon drive_icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
        const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
        const char current = pp::parse(folder_).drive;
        int at = 0;
        for (char c : tree_drives()) {
            const std::string root = std::string(1, c) + ":\\";
            places_->addItem(drive_icon, QString::fromStdString(root), QByteArray::fromStdString(root));
            if (c != current) continue;
            at = places_->count() - 1;
            // The folders from the drive's root down to the current one.
            std::string path = root;
            for (const std::string& part : pp::parse(folder_).components) {
                path = pp::join(path, part);
                places_->addItem(folder_icon, from_cp932(path), QByteArray::fromStdString(path));
                at = places_->count() - 1;
            }
        }
        places_->setCurrentIndex(at);
        fill_list();
    }

    void fill_list() {
        list_->clear();
        const std::vector<std::string>& masks = types_[size_t(std::max(0, type_box_->currentIndex()))].masks;
        const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
        const QIcon file_icon = style()->standardIcon(QStyle::SP_FileIcon);
        std::vector<plat::fs::FindData> files;
        for (plat::fs::FindData& f : plat::fs::find_files(pp::join(folder_, "*"))) {
            if (f.name == "." || f.name == "..") continue;
            if (f.is_directory()) {
                auto* item = new QListWidgetItem(folder_icon, from_cp932(f.name), list_);
                item->setData(kFolderRole, true);
            } else if (kind_ != PathDialogKind::folder) {
                bool shown = false;
                for (const std::string& m : masks) shown = shown || plat::fs::mask_match(m, f.name);
                if (shown) files.push_back(std::move(f));
            }
        }
        for (const plat::fs::FindData& f : files) new QListWidgetItem(file_icon, from_cp932(f.name), list_);
    }

    void take_item(QListWidgetItem* item) {
        const std::string name = to_cp932(item->text());
        if (is_folder(item)) {
            go(pp::join(folder_, name));
            name_->clear();
        } else {
            name_->setText(item->text());
            take_name();
        }
    }

    // The name typed (or taken from the list), judged by the file it reaches
    // (judge_typed_name): a file is taken, over an existing one after a question; a
    // folder is shown; anything else refused with a box, the dialog staying.
    void take_name() {
        const QString typed = name_->text();
        if (typed.isEmpty() && kind_ == PathDialogKind::folder) {
            finish(folder_);
            return;
        }
        const TypedName t = judge_typed_name(kind_, folder_, typed.toStdString());
        switch (t.verdict) {
        case NameVerdict::none: return;
        case NameVerdict::refuse: refuse(t.path, t.reason); return;
        case NameVerdict::show:
            go(t.path);
            name_->clear();
            return;
        case NameVerdict::replace:
            if (!agree_to_replace(this, t.path)) {
                name_->setFocus();
                name_->selectAll();
                return;
            }
            break;
        case NameVerdict::take: break;
        }
        finish(t.path);
    }

    void finish(const std::string& path) {
        chosen_ = path;
        accept();
    }

    static constexpr int kFolderRole = Qt::UserRole + 1;
    PathDialogKind kind_;
    std::string caption_;
    std::vector<TypeFilter> types_;
    std::string folder_;  // CP932 Windows path of the folder shown
    std::optional<std::string> chosen_;
    QComboBox* places_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* type_box_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace

std::optional<std::string> run_path_dialog(plat::win::HWND owner, const PathDialog& d) {
    QPointer<PathDialogWidget> dlg = new PathDialogWidget(owner_widget(owner), d);
    std::optional<std::string> out;
    if (run_dialog(dlg, owner) && dlg) out = dlg->chosen();
    delete dlg.data();
    return out;
}

}  // namespace detail

}  // namespace plat::ui
