// The image viewer TIDisp: JPEG pages of a print or analysis run at full size, 1/2, 1/4 or
// 1/8 (decoded at that scale), chosen from a folder's file list; the drive list leads the
// folder list, which leads the file list.
#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "plat/ui/screen_qt.h"

namespace quill::screens {

// Decodes a JPEG file (Windows path, CP932) at 1 / 2^size_index (0 to 3; anything else
// full size) as 24-bit RGB through the suite's image layer (plat/image: its size limits,
// damaged data refused); nullopt when it cannot be read, with the reason in *error.
std::optional<QImage> DecodeJpegScaled(const std::string& path, int size_index, std::string* error = nullptr);

class TIDisp {
public:
    // folder: Windows path (CP932) the file list starts in.
    TIDisp(plat::win::HWND owner, const std::string& folder);
    ~TIDisp();
    int ShowModal();
    plat::ui::Screen& screen() { return *screen_; }

    int SelectImageFile();  // 0 a file is chosen, -1 none
    void ShowImage(int size_index, const std::string& path);
    const std::string& path() const { return path_; }
    int size_index() const { return size_index_; }
    const std::string& listed_folder() const { return current_dir_; }  // of the file list

private:
    void Fill(const std::string& folder);
    void Say(std::string_view utf8);
    plat::win::HWND owner_;
    std::string folder_, current_dir_, path_;
    int size_index_ = 1;
    std::unique_ptr<plat::ui::Screen> screen_;
};

}  // namespace quill::screens
