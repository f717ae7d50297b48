// The Jenkins hash itself, inline, so that evaluation paths can have it without a
// call. Stored functions depend on every bit of it, including its signed widening
// of key bytes, so it must never change.
//
// Keys are read four bytes at a time. A key byte b enters the hash widened as a
// signed 8-bit value, b - 256 when b >= 0x80, whatever the signedness of char;
// shifted into byte i of a word, that is b << 8i minus 1 << (8i + 8). A whole
// little-endian word w therefore contributes w - ((w & 0x00808080) << 1): the
// top bit of each of its low three bytes, moved one bit up, taken off. (The top
// byte's correction falls above bit 31.)
#ifndef VORN_JENKINS_CORE_H
#define VORN_JENKINS_CORE_H

#include "common/compiler.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorn::jenkins_core {

constexpr uint32_t golden_ratio = 0x9e3779b9u;

VORN_ALWAYS_INLINE void mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// The first n bytes of k (n from 0 to 4) as a little-endian word, the rest zero.
// Called with constant n, each is one or two plain loads.
template <unsigned n>
VORN_ALWAYS_INLINE uint32_t load_le(const char *k)
{
    uint32_t w = 0;
    if constexpr (n == 4) {
        std::memcpy(&w, k, 4);
    } else if constexpr (n == 3) {
        uint16_t low;
        std::memcpy(&low, k, 2);
        if constexpr (std::endian::native == std::endian::big) low = static_cast<uint16_t>((low >> 8) | (low << 8));
        return low | uint32_t{static_cast<uint8_t>(k[2])} << 16;
    } else if constexpr (n == 2) {
        uint16_t low;
        std::memcpy(&low, k, 2);
        if constexpr (std::endian::native == std::endian::big) low = static_cast<uint16_t>((low >> 8) | (low << 8));
        return low;
    } else if constexpr (n == 1) {
        return static_cast<uint8_t>(k[0]);
    }
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

// Four key bytes, every one widened as signed. The empty asm hands the word on
// as one finished value: left to itself the compiler spreads its terms over the
// additions of mix, which lengthens the chain from block to block.
VORN_ALWAYS_INLINE uint32_t signed_word(uint32_t w)
{
    uint32_t word = w - ((w & 0x00808080u) << 1);
#if defined(__GNUC__)
    __asm__("" : "+r"(word));
#endif
    return word;
}
// The tail words of a and b: their low byte is widened as unsigned.
VORN_ALWAYS_INLINE uint32_t tail_word(uint32_t w) { return w - ((w & 0x00808000u) << 1); }
// The tail's last three bytes go to bytes 1..3 of c, widened as signed.
VORN_ALWAYS_INLINE uint32_t tail_word_c(uint32_t w) { return (w << 8) - ((w & 0x00008080u) << 9); }

// The tail of 0 to 11 bytes: its words for a, b and c, read with fixed-size loads.
template <unsigned len>
VORN_ALWAYS_INLINE void add_tail(const char *k, uint32_t &a, uint32_t &b, uint32_t &c)
{
    constexpr unsigned na = len < 4 ? len : 4;
    constexpr unsigned nb = len < 4 ? 0 : (len < 8 ? len - 4 : 4);
    constexpr unsigned nc = len < 8 ? 0 : len - 8;
    if constexpr (na) a += tail_word(load_le<na>(k));
    if constexpr (nb) b += tail_word(load_le<nb>(k + 4));
    if constexpr (nc) c += tail_word_c(load_le<nc>(k + 8));
}

// The one hash; every evaluator differs only in where the seed lives.
VORN_ALWAYS_INLINE void jenkins_hash_vector_seed(uint32_t seed, const char *k, uint32_t length, uint32_t *hashes)
{
    uint32_t a = golden_ratio, b = golden_ratio, c = seed;
    uint32_t len = length;
    while (len >= 12) {
        a += signed_word(load_le<4>(k));
        b += signed_word(load_le<4>(k + 4));
        c += signed_word(load_le<4>(k + 8));
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    // The low byte of c is left for the length.
    switch (len) {
    case 11: add_tail<11>(k, a, b, c); break;
    case 10: add_tail<10>(k, a, b, c); break;
    case 9: add_tail<9>(k, a, b, c); break;
    case 8: add_tail<8>(k, a, b, c); break;
    case 7: add_tail<7>(k, a, b, c); break;
    case 6: add_tail<6>(k, a, b, c); break;
    case 5: add_tail<5>(k, a, b, c); break;
    case 4: add_tail<4>(k, a, b, c); break;
    case 3: add_tail<3>(k, a, b, c); break;
    case 2: add_tail<2>(k, a, b, c); break;
    case 1: add_tail<1>(k, a, b, c); break;
    default: break;
    }
    mix(a, b, c);
    hashes[0] = a;
    hashes[1] = b;
    hashes[2] = c;
}

} // namespace vorn::jenkins_core

#endif
