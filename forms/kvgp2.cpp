// The program object and small helpers every part of the form window uses.
#include "forms/kvgp2.h"

#include <algorithm>
#include <cstdio>

#include "forms/bytepath.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

Kvgp2::Kvgp2() {
    st.wcolor[0] = 0x80FFFF;
}

Kvgp2::~Kvgp2() { close_command_log(*this); }

FormOps& ops(Kvgp2& k) {
    static FormOps none;
    return k.ops ? *k.ops : none;
}

std::string base_path(const Kvgp2& k, std::string_view rel) {
    std::string b = k.st.base.empty() ? std::string("C:\\") : k.st.base;
    return b + std::string(rel);
}

std::string fit(std::string_view text, std::size_t max) {
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return std::string(plat::text::truncate_cp932(text, max));
}

}  // namespace kvgp2
