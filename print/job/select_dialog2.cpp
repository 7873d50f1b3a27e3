// The printer choice with checks.
#include "print/job/select_dialog2.h"

#include "plat/base/text/text.h"
#include "plat/ui/msgbox.h"

namespace quill::job {

using plat::text::sj;
namespace ui = plat::ui;

TSelPrn2::TSelPrn2() : TSelPrn1(sj("選択デバイス：")) {}

std::string TSelPrn2::Instructions() {
    return sj("以下、いずれかの方法で選択できます。\n・デバイスをダブルクリックする\n"
              "・カーソル上下でデバイスを選択し、ENTERキーを押す");
}

// Counts the list entries equal to the preset device and picks the message from that count. Two or
// more matches warn first, even when the device is "Default". A "Default" preset with at most one
// match gets its own notice. Otherwise zero matches warns that the device is missing. The return
// value is the index of the last match, or -1.
int TSelPrn2::FormShow() {
    // Every entry equal to the preset device is selected in turn: the last one stays.
    int count = 0;
    shown_selection_ = -1;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i] == device_) {
            shown_selection_ = static_cast<int>(i);
            ++count;
        }
    }
    const char* text = nullptr;
    if (count >= 2)
        text = "設定していたデバイスが、２つ以上見つかりました。\nプリンタデバイスを確認して下さい。\n環境によっては意図しないデバイスへ印刷されます。";
    else if (device_ == "Default")
        text = "通常使うプリンタへ印刷する設定になっています。";
    else if (count == 0)
        text = "設定していたデバイスが、存在していませんでした。\nプリンタデバイスの再設定を行ってください。\n再設定を行わない場合は、通常使うプリンタへ印刷されます。";
    // No box appears for exactly one match of a device other than "Default".
    if (text)
        ui::message_box(0, sj(text), caption(),
                        ui::MB_OK | ui::MB_ICONINFORMATION | (stay_on_top_ ? ui::MB_TOPMOST : 0));
    return shown_selection_;
}

void TSelPrn2::ListBox1Click(int index) {
    // An index outside the list, such as -1 for no selection, leaves the chosen-device line as it
    // was.
    if (index < 0 || index >= static_cast<int>(devices_.size())) return;
    chosen_line_ = prefix_ + devices_[static_cast<size_t>(index)];
}

}  // namespace quill::job
