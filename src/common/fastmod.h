// Remainders by a divisor fixed for a function's lifetime, without a division per
// use: with magic = ceil(2^64 / d), a mod d = high 64 bits of (magic * a mod 2^64) * d.
// Exact for every 32-bit a and every d >= 1 (d = 1 gives magic 0 and remainder 0).
#ifndef VORN_FASTMOD_H
#define VORN_FASTMOD_H

#include <cstdint>

namespace vorn {

inline constexpr uint64_t fastmod_magic(uint32_t d) { return UINT64_MAX / d + 1; }

inline constexpr uint32_t fastmod(uint32_t a, uint64_t magic, uint32_t d)
{
    const uint64_t low = magic * a;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
}

} // namespace vorn

#endif
