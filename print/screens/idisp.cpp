#include "print/screens/idisp.h"

#include <QColor>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "plat/base/fs/fs.h"
#include "plat/base/path/path.h"
#include "plat/base/text/text.h"
#include "plat/image/image_qt.h"
#include "plat/ui/msgbox.h"
#include "plat/ui/screen_qt.h"

namespace quill::screens {

using plat::ui::ControlKind;
using plat::text::cp932_to_utf8;
using plat::text::utf8_to_cp932;

std::optional<QImage> DecodeJpegScaled(const std::string& path, int size_index, std::string* error) {
    auto host = plat::path::to_host(path);
    if (!host) {
        if (error) *error = "no such file";
        return std::nullopt;
    }
    const int shift = size_index >= 1 && size_index <= 3 ? size_index : 0;
    // The suite's image layer decodes at 1/2, 1/4 or 1/8 of the DCT blocks (rounding up),
    // with its limits on the picture's size and its refusal of damaged data.
    plat::image::Bitmap bitmap;
    std::string why;
    if (!plat::image::decode_file(host->string(), plat::image::Kind::Jpeg, &bitmap, &why, 1 << shift)) {
        if (error) *error = why;
        return std::nullopt;
    }
    return plat::image::to_qimage(bitmap).convertToFormat(QImage::Format_RGB888);
}

namespace {
// A turn of the wheel scrolls the picture one line: up when turned away from the user.
class WheelOneLine : public QObject {
public:
    WheelOneLine(QScrollArea* area) : QObject(area), area_(area) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y();
        if (delta != 0)
            area_->verticalScrollBar()->triggerAction(delta > 0 ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        return true;
    }

private:
    QScrollArea* area_;
};
}  // namespace

TIDisp::TIDisp(plat::win::HWND owner, const std::string& folder) : owner_(owner), folder_(folder) {
    screen_ = std::make_unique<plat::ui::Screen>("TIDisp", "イメージ表示画面", 1000, 700);
    auto& s = *screen_;
    s.add(ControlKind::label, "Panel2", {8, 4, 760, 22});
    auto* area = static_cast<QScrollArea*>(qt_widget(s.add(ControlKind::image, "Image1", {8, 30, 760, 620})));
    area->viewport()->installEventFilter(new WheelOneLine(area));
    s.add(ControlKind::button, "SpeedButton3", {8, 658, 180, 34}, "拡    大").on_click([this] {
        if (SelectImageFile() != 0) return;
        if (--size_index_ < 0) {
            size_index_ = 0;
            return;
        }
        screen_->at("RadioGroup1").set_index(size_index_);
        ShowImage(size_index_, path_);
    });
    s.add(ControlKind::button, "SpeedButton2", {196, 658, 180, 34}, "縮    小").on_click([this] {
        if (SelectImageFile() != 0) return;
        if (++size_index_ >= 4) {
            size_index_ = 3;
            return;
        }
        screen_->at("RadioGroup1").set_index(size_index_);
        ShowImage(size_index_, path_);
    });
    auto show = [this] {
        if (SelectImageFile() != 0) return;
        size_index_ = screen_->at("RadioGroup1").index();
        ShowImage(size_index_, path_);
    };
    s.add(ControlKind::radio_group, "RadioGroup1", {776, 4, 216, 132}, "表示サイズ")
        .set_items({"フルサイズ", "50%", "25%", "12.5%"})
        .on_select([show](int) { show(); });
    s.at("RadioGroup1").set_index(1);
    size_index_ = 1;
    // The drive list leads the folder list: choosing a drive shows its root.
    s.add(ControlKind::combo_box, "DriveComboBox1", {776, 142, 216, 24}).on_select([this](int i) {
        auto items = screen_->at("DriveComboBox1").items();
        if (i < 0 || i >= static_cast<int>(items.size()) || items[static_cast<size_t>(i)].empty()) return;
        Fill(std::string(1, char(std::toupper(static_cast<unsigned char>(items[static_cast<size_t>(i)][0])))) + ":\\");
    });
    s.add(ControlKind::label, "DirLabel", {776, 170, 216, 20});
    // The folder list's entries are below the folder it lists, whatever picture was shown
    // last, so a person can go down (and up) any number of levels.
    s.add(ControlKind::list_box, "DirectoryListBox1", {776, 194, 216, 158}).on_dblclick([this](int i) {
        auto items = screen_->at("DirectoryListBox1").items();
        if (i < 0 || i >= static_cast<int>(items.size())) return;
        const std::string name = utf8_to_cp932(items[static_cast<size_t>(i)]);
        const std::string& listed = current_dir_;
        if (name == "..") {
            auto cut = plat::path::last_separator(listed);
            if (cut != std::string::npos && cut > 2) Fill(listed.substr(0, cut));
            else if (cut == 2) Fill(listed.substr(0, 3));
        } else {
            Fill(plat::path::join(listed, name));
        }
    });
    s.add(ControlKind::list_box, "FileListBox1", {776, 360, 216, 250}).on_dblclick([show](int) { show(); });
    s.add(ControlKind::button, "SpeedButton4", {776, 618, 104, 34}, "表    示").on_click(show);
    s.add(ControlKind::button, "SpeedButton1", {888, 618, 104, 34}, "終    了").on_click([this] {
        screen_->close(plat::ui::kScreenOk);
    });
    // The viewer opens maximised: the picture's view takes what the window gains, the
    // path above it and the size buttons below it follow its edges, the column of lists
    // and buttons keeps to the right edge.
    using plat::ui::kAnchorBottom, plat::ui::kAnchorLeft, plat::ui::kAnchorRight, plat::ui::kAnchorTop;
    s.at("Panel2").set_anchors(kAnchorLeft | kAnchorTop | kAnchorRight);
    s.at("Image1").set_anchors(kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
    for (const char* name : {"SpeedButton3", "SpeedButton2"}) s.at(name).set_anchors(kAnchorLeft | kAnchorBottom);
    for (const char* name : {"RadioGroup1", "DriveComboBox1", "DirLabel", "DirectoryListBox1"}) s.at(name).set_anchors(kAnchorTop | kAnchorRight);
    s.at("FileListBox1").set_anchors(kAnchorTop | kAnchorRight | kAnchorBottom);
    for (const char* name : {"SpeedButton4", "SpeedButton1"}) s.at(name).set_anchors(kAnchorRight | kAnchorBottom);
    s.set_maximized(true);
    Fill(folder_);
}

TIDisp::~TIDisp() = default;

void TIDisp::Say(std::string_view utf8) {
    plat::ui::message_box(screen_->hwnd(), utf8_to_cp932(utf8), "QuillmarkII", plat::ui::MB_OK);
}

// Points the folder list at a folder (its subfolders, ".." first) and the file list at its
// JPEG files, both in name order.
void TIDisp::Fill(const std::string& folder) {
    if (folder.size() > 3 && plat::path::ends_with_separator(folder))
        return Fill(folder.substr(0, folder.size() - 1));
    std::vector<std::string> dirs{".."}, files;
    for (const auto& e : plat::fs::find_files(plat::path::join(folder, "*"))) {
        if (e.name == "." || e.name == "..") continue;
        if (e.attributes & plat::fs::FILE_ATTRIBUTE_DIRECTORY)
            dirs.push_back(cp932_to_utf8(e.name));
        else if (plat::fs::mask_match("*.jpg", e.name) || plat::fs::mask_match("*.jpeg", e.name))
            files.push_back(cp932_to_utf8(e.name));
    }
    std::sort(dirs.begin() + 1, dirs.end());
    std::sort(files.begin(), files.end());
    screen_->at("DirectoryListBox1").set_items(dirs);
    screen_->at("FileListBox1").set_items(files);
    screen_->at("DirLabel").set_text(cp932_to_utf8(folder));
    current_dir_ = folder;
    // The drives of the tree, the listed folder's drive chosen.
    auto& drives = screen_->at("DriveComboBox1");
    std::vector<std::string> letters;
    int chosen = -1;
    const char listed = folder.size() >= 2 && folder[1] == ':' ? char(std::toupper(static_cast<unsigned char>(folder[0]))) : 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        auto host = plat::path::drive_folder(d);
        std::error_code ec;
        if (!host || !std::filesystem::is_directory(*host, ec)) continue;
        if (d == listed) chosen = static_cast<int>(letters.size());
        letters.push_back(std::string(1, char(std::tolower(static_cast<unsigned char>(d)))) + ":");
    }
    if (drives.items() != letters) drives.set_items(letters);
    drives.set_index(chosen);
}

int TIDisp::SelectImageFile() {
    auto& list = screen_->at("FileListBox1");
    if (list.index() < 0) {
        Say("表示させる画像を選択して下さい");
        return -1;
    }
    folder_ = current_dir_;
    path_ = folder_ + "\\" + utf8_to_cp932(list.text());
    screen_->at("Panel2").set_text("イメージ:" + cp932_to_utf8(path_));
    return 0;
}

void TIDisp::ShowImage(int size_index, const std::string& path) {
    std::string why;
    auto pic = DecodeJpegScaled(path, size_index, &why);
    if (!pic) {
        // The picture shown stays as it was.
        Say("JPEG画像を読み込めません: " + cp932_to_utf8(path) + "\n" + why);
        return;
    }
    // The drawing area is twice the decoded picture in each direction, black where the
    // picture does not reach.
    QImage area(pic->width() * 2, pic->height() * 2, QImage::Format_RGB888);
    area.fill(Qt::black);
    QPainter p(&area);
    p.drawImage(0, 0, *pic);
    p.end();
    set_qt_image(screen_->at("Image1"), area);
}

int TIDisp::ShowModal() { return screen_->show_modal(owner_); }

}  // namespace quill::screens
