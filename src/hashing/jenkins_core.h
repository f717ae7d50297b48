// The Jenkins hash itself, inline, so that evaluation paths can have it without a
// call. Stored functions depend on every bit of it, including its signed widening
// of key bytes, so it must never change.
#ifndef VORN_JENKINS_CORE_H
#define VORN_JENKINS_CORE_H

#include <cstdint>

namespace vorn::jenkins_core {

constexpr uint32_t golden_ratio = 0x9e3779b9u;

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c)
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

// Key bytes are widened as signed 8-bit values: 0x80..0xFF become 0xFFFFFF80..0xFFFFFFFF.
inline uint32_t s8(const char *k, unsigned i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(k[i]))); }
inline uint32_t u8(const char *k, unsigned i) { return static_cast<uint8_t>(k[i]); }

inline uint32_t word(const char *k)
{
    return s8(k, 0) + (s8(k, 1) << 8) + (s8(k, 2) << 16) + (s8(k, 3) << 24);
}


// The one hash; every evaluator differs only in where the seed lives.
inline void jenkins_hash_vector_seed(uint32_t seed, const char *k, uint32_t length, uint32_t *hashes)
{
    uint32_t a = golden_ratio, b = golden_ratio, c = seed;
    uint32_t len = length;
    while (len >= 12) {
        a += word(k);
        b += word(k + 4);
        c += word(k + 8);
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    c += length;
    // Tail: the bytes t4 and t0 are added unshifted and widened as unsigned; the
    // low byte of c is left for the length.
    switch (len) {
    case 11: c += s8(k, 10) << 24; [[fallthrough]];
    case 10: c += s8(k, 9) << 16; [[fallthrough]];
    case 9: c += s8(k, 8) << 8; [[fallthrough]];
    case 8: b += s8(k, 7) << 24; [[fallthrough]];
    case 7: b += s8(k, 6) << 16; [[fallthrough]];
    case 6: b += s8(k, 5) << 8; [[fallthrough]];
    case 5: b += u8(k, 4); [[fallthrough]];
    case 4: a += s8(k, 3) << 24; [[fallthrough]];
    case 3: a += s8(k, 2) << 16; [[fallthrough]];
    case 2: a += s8(k, 1) << 8; [[fallthrough]];
    case 1: a += u8(k, 0); [[fallthrough]];
    default: break;
    }
    mix(a, b, c);
    hashes[0] = a;
    hashes[1] = b;
    hashes[2] = c;
}

} // namespace vorn::jenkins_core

#endif
