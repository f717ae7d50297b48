// Bit tables and bit-field routines shared by the algorithm and sequence units.
//
// Byte arrays: bit i is bit (i mod 8) of byte i / 8. Word arrays: bit i is bit
// (i mod 32) of 32-bit word i / 32. Least significant bit first in both.
#ifndef VORN_BITS_H
#define VORN_BITS_H

#include <array>
#include <cstdint>

inline constexpr std::array<uint8_t, 8> bitmask = {1, 2, 4, 8, 16, 32, 64, 128};

inline constexpr std::array<uint32_t, 32> bitmask32 = [] {
    std::array<uint32_t, 32> masks{};
    for (unsigned k = 0; k < 32; ++k) masks[k] = uint32_t{1} << k;
    return masks;
}();

inline bool get_bit(const uint8_t *bits, uint32_t i) { return (bits[i >> 3] & bitmask[i & 7]) != 0; }
inline void set_bit(uint8_t *bits, uint32_t i) { bits[i >> 3] |= bitmask[i & 7]; }

#endif
