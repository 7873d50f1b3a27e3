// FNV-1a, the small non-cryptographic hash of byte strings: for each byte, xor it in, then
// multiply by the prime. Used where a short fixed-size name or table key of a string is
// wanted (lock names, fingerprints); never where an adversary may choose colliding inputs
// to gain something (take a cryptographic hash there).
#pragma once

#include <cstdint>
#include <string_view>

namespace plat::hash {

inline constexpr std::uint32_t kFnv32OffsetBasis = 2166136261u;
inline constexpr std::uint32_t kFnv32Prime = 16777619u;
inline constexpr std::uint64_t kFnv64OffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnv64Prime = 1099511628211ull;

// The 64-bit hash of `bytes`, started from `state` (the offset basis for a whole string;
// the result of an earlier call to go on with a string given in pieces).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnv64OffsetBasis) noexcept {
    for (const char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= kFnv64Prime;
    }
    return state;
}

// The 32-bit hash, likewise.
constexpr std::uint32_t fnv1a32(std::string_view bytes, std::uint32_t state = kFnv32OffsetBasis) noexcept {
    for (const char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= kFnv32Prime;
    }
    return state;
}

}  // namespace plat::hash
