// printf-style formatting into a std::string, for the terminal programs' box texts, log
// lines and host replies (CP932 bytes pass through untouched). Empty on a format error.
#pragma once

#include <cstdio>
#include <string>

namespace common {

template <typename... Args>
std::string fmt(const char* f, Args... args) {
    int n = std::snprintf(nullptr, 0, f, args...);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), f, args...);
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace common
