// The program object and small helpers every part of the form window uses.
#include "forms/kvgp2.h"

#include <algorithm>
#include <cstdio>

#include "forms/bytepath.h"
#include "plat/base/text/text.h"

namespace kvgp2 {

Kvgp2* g_kvgp2 = nullptr;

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

int32_t atol32(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

std::string fit(std::string_view text, std::size_t max) {
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return std::string(plat::text::truncate_cp932(text, max));
}

}  // namespace kvgp2
