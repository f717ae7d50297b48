// Bit tables and bit-field routines shared by the algorithm and sequence units.
//
// Byte arrays: bit i is bit (i mod 8) of byte i / 8. Word arrays: bit i is bit
// (i mod 32) of 32-bit word i / 32. Least significant bit first in both.
#ifndef VORN_BITS_H
#define VORN_BITS_H

#include <array>
#include <cstdint>
#include <cstring>

namespace vorn {

inline constexpr std::array<uint8_t, 8> bitmask = {1, 2, 4, 8, 16, 32, 64, 128};

inline constexpr std::array<uint32_t, 32> bitmask32 = [] {
    std::array<uint32_t, 32> masks{};
    for (unsigned k = 0; k < 32; ++k) masks[k] = uint32_t{1} << k;
    return masks;
}();

inline bool get_bit(const uint8_t *bits, uint32_t i) { return (bits[i >> 3] & bitmask[i & 7]) != 0; }
inline void set_bit(uint8_t *bits, uint32_t i) { bits[i >> 3] |= bitmask[i & 7]; }

// ---- Bit fields in arrays of 32-bit words ----
//
// A field of width w (1 to 31) at bit position p has its least significant bit at
// p; when it crosses a word boundary its low 32 - (p mod 32) bits fill the top of
// word p / 32 and the rest the bottom of the next word. The next word is touched
// only when the field really crosses into it, so a field ending exactly at the
// end of an array never reads past it. Slot i of a fixed-width array starts at
// i * w, computed in u32 like every position here.

// 32-bit words read from a byte block of any alignment. Packed forms are
// evaluated wherever the caller put them, so their words are read through this
// (a plain load on x86-64) rather than through a cast uint32_t pointer.
struct unaligned_words {
    const unsigned char *bytes;
    uint32_t operator[](uint32_t i) const
    {
        uint32_t word;
        std::memcpy(&word, bytes + size_t{i} * 4, sizeof word);
        return word;
    }
};

// value must fit in width bits and mask be 2^width - 1; bits outside the field stay.
inline void set_bits_value(uint32_t *words, uint32_t index, uint32_t value, uint32_t width, uint32_t mask)
{
    const uint32_t p = index * width;
    const uint32_t w = p >> 5, s = p & 31, t = 32 - s;
    words[w] = (words[w] & ~(mask << s)) | (value << s);
    if (t < width) words[w + 1] = (words[w + 1] & ~(mask >> t)) | (value >> t);
}

// Words: a const uint32_t pointer, or unaligned_words for a packed block.
template <class Words>
inline uint32_t get_bits_value(Words words, uint32_t index, uint32_t width, uint32_t mask)
{
    const uint32_t p = index * width;
    const uint32_t w = p >> 5, s = p & 31, t = 32 - s;
    uint32_t value = (words[w] >> s) & mask;
    if (t < width) value |= (words[w + 1] << t) & mask;
    return value;
}

inline void set_bits_at_pos(uint32_t *words, uint32_t pos, uint32_t value, uint32_t width)
{
    const uint32_t mask = (uint32_t{1} << width) - 1;
    const uint32_t w = pos >> 5, s = pos & 31, t = 32 - s;
    words[w] = (words[w] & ~(mask << s)) | (value << s);
    if (t < width) words[w + 1] = (words[w + 1] & ~(mask >> t)) | (value >> t);
}

template <class Words>
inline uint32_t get_bits_at_pos(Words words, uint32_t pos, uint32_t width)
{
    const uint32_t mask = (uint32_t{1} << width) - 1;
    const uint32_t w = pos >> 5, s = pos & 31, t = 32 - s;
    uint32_t value = (words[w] >> s) & mask;
    if (t < width) value |= (words[w + 1] << t) & mask;
    return value;
}

} // namespace vorn

#endif
