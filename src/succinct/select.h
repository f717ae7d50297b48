// Select over a static bit vector: the position of the i-th one bit.
//
// The compressed sequence and the compressed rank keep their high parts in unary
// here: given count non-decreasing numbers keys[0..count-1], each at most max, the
// i-th one bit lies at keys[i] + i and every other position below count + max is
// a zero. A query finds the sample taken at every 2^k-th one, then scans 64 bits
// at a time with popcount and selects inside the word where the count is reached.
//
// The structure holds exactly its stored image, so a query on the record and a
// query on a dump are the same code, and a dump is answered in place without
// decoding. Image, u32 words in host byte order:
//
//   word 0         ones: number of one bits (count)
//   word 1         bits: length of the bit vector (count + max)
//   words 2..      the bit vector, V = 2 * ceil(bits / 64) words, bit p being bit
//                  p mod 32 of word 2 + p / 32; zero-padded to an even number of
//                  words so that it can be scanned in 64-bit steps
//   word 2 + V     k, the sampling shift
//   words 3 + V..  ceil(ones / 2^k) samples: sample s is the position of one s * 2^k
//
// k is fixed by ones and bits (the largest k whose 2^k ones span at most 512 bits
// on average, 0 for very sparse vectors), so the samples cost 6.25% to 12.5% of the
// bit vector whatever its density, and a query scans about one cache line.
#ifndef VORN_SELECT_H
#define VORN_SELECT_H

#include "common/bits.h"
#include "common/compiler.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vorn {

struct select_t {
    uint32_t *image; // owned, malloc'd; null when empty (then it reads as no bits)
    uint32_t words;  // length of image in u32 words
};

// An empty structure. An all-zero record is empty too.
void select_init(select_t *sel);
// Builds the bit vector with one i at keys[i] + i, count ones and max zeros.
// keys must be non-decreasing and at most max (checked: a broken caller stops).
// Replaces what sel held. False, with sel left empty, when memory runs out or
// the image would not fit a u32 byte length.
bool select_generate(select_t *sel, const uint32_t *keys, uint32_t count, uint32_t max);
// Position of the one number i; i below the number of ones.
inline uint32_t select_query(const select_t *sel, uint32_t i);
// Position of the next one after the one at pos; such a one must exist.
inline uint32_t select_next_query(const select_t *sel, uint32_t pos);
uint32_t select_get_space_usage(const select_t *sel); // in bits, the whole image
uint32_t select_packed_size(const select_t *sel);     // bytes of the dump, a multiple of 4
// A new malloc'd block of select_packed_size bytes (the caller frees it). On
// allocation failure *buf is null and *buflen 0xFFFFFFFF.
void select_dump(const select_t *sel, char **buf, uint32_t *buflen);
// Writes the dump's select_packed_size bytes at dest.
void select_pack(const select_t *sel, void *dest);
// Replaces what sel held with the structure stored in buflen bytes at buf. False,
// with sel left empty, unless buf holds a well-formed image of exactly buflen
// bytes: fields consistent, padding zero, the samples and the number of ones
// matching the bit vector. Queries on a loaded structure stay in bounds.
bool select_load(select_t *sel, const char *buf, uint32_t buflen);
void select_destroy(select_t *sel);
// The bit vector's words (bit p is bit p mod 32 of word p / 32); null when empty.
const uint32_t *select_bits(const select_t *sel);
uint32_t select_ones(const select_t *sel);
uint32_t select_length(const select_t *sel); // bits in the vector

// Queries on a dump in place (any alignment); no bounds are checked, the block
// is trusted.
// With with_pdep, the word's select takes the pdep instruction: only where
// has_bmi2() holds.
template <bool with_pdep>
inline uint32_t select_query_packed(const void *block, uint32_t i);
inline uint32_t select_query_packed(const void *block, uint32_t i);
inline uint32_t select_next_query_packed(const void *block, uint32_t pos);

// ---- Inline query core, shared by the record and the dump ----
//
// The queries are always inlined, so that they take the instruction set of the
// function that runs them. The sequence and rank queries each have a copy built
// with VORN_TARGET_POPCNT and take it when has_popcnt() says the processor has
// the instruction: the library still runs on any x86-64, and counts bits in one
// instruction where it can (some 15% off a sequence query). The sequence's copy
// also selects inside a word with pdep where has_bmi2() says it may.
inline bool select_has_popcnt() { return has_popcnt(); }

namespace select_detail {

inline constexpr uint32_t header_words = 2;

// Words of the bit vector for a length in bits (an even number).
constexpr uint32_t vector_words(uint32_t bits) { return static_cast<uint32_t>(((uint64_t{bits} + 63) >> 6) << 1); }

// Bits 64 pair .. 64 pair + 63 of the vector in the image at block.
inline uint64_t load64(const unsigned char *block, uint32_t pair)
{
    const unsigned char *p = block + 4 * header_words + size_t{pair} * 8;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        return x;
    } else {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        return lo | uint64_t{hi} << 32;
    }
}

// Byte-wise counts: byte j of the result is the number of ones in byte j of x.
constexpr uint64_t byte_counts(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// One instruction inside VORN_TARGET_POPCNT functions, a library call elsewhere.
VORN_ALWAYS_INLINE uint32_t popcount64(uint64_t x) { return static_cast<uint32_t>(__builtin_popcountll(x)); }

// select_in_byte[(k << 8) | b]: position of the k-th one (from 0) of byte b.
inline constexpr std::array<uint8_t, 256 * 8> select_in_byte = [] {
    std::array<uint8_t, 256 * 8> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned bit = 0, k = 0; bit < 8; ++bit)
            if ((b >> bit) & 1) table[(k++ << 8) | b] = static_cast<uint8_t>(bit);
    return table;
}();

// Bits of src deposited at the one bits of mask, lowest first: one instruction
// where has_bmi2() holds, and only called there.
VORN_ALWAYS_INLINE uint64_t pdep64(uint64_t src, uint64_t mask)
{
#if defined(__x86_64__) && defined(__GNUC__)
    uint64_t deposited;
    __asm__("pdepq %2, %1, %0" : "=r"(deposited) : "r"(src), "rm"(mask));
    return deposited;
#else
    (void)src;
    (void)mask;
    __builtin_trap();
#endif
}

// Position of the k-th one (from 0) of x; k below popcount64(x). With pdep the
// k-th one is deposited alone and counted from the bottom. Otherwise the running
// byte counts locate the byte without a loop, the table finishes inside it.
template <bool with_pdep = false>
VORN_ALWAYS_INLINE uint32_t select64(uint64_t x, uint32_t k)
{
    if constexpr (with_pdep) {
        return static_cast<uint32_t>(__builtin_ctzll(pdep64(uint64_t{1} << k, x)));
    } else {
        constexpr uint64_t ones8 = 0x0101010101010101u, high8 = 0x8080808080808080u;
        const uint64_t sums = byte_counts(x) * ones8; // byte j: ones in bytes 0..j, at most 64
        // High bit of byte j set when sums_j <= k; no borrow crosses bytes since k < 64.
        const uint64_t before = ((uint64_t{k} * ones8 | high8) - sums) & high8;
        const uint32_t byte = static_cast<uint32_t>(((before >> 7) * ones8) >> 56);
        const uint32_t skipped = static_cast<uint32_t>(((sums << 8) >> (8 * byte)) & 0xFF);
        const uint32_t in_byte = static_cast<uint32_t>((x >> (8 * byte)) & 0xFF);
        return 8 * byte + select_in_byte[((k - skipped) << 8) | in_byte];
    }
}

} // namespace select_detail

template <bool with_pdep>
VORN_ALWAYS_INLINE uint32_t select_query_packed(const void *block, uint32_t i)
{
    using namespace select_detail;
    const auto *bytes = static_cast<const unsigned char *>(block);
    const unaligned_words image{bytes};
    const uint32_t vector_end = header_words + vector_words(image[1]);
    const uint32_t shift = image[vector_end];
    const uint32_t sample = i >> shift;
    const uint32_t pos = image[vector_end + 1 + sample];
    // Ones still to pass from pos on, the sampled one counting as number 0.
    uint32_t rest = i - (sample << shift);
    uint32_t pair = pos >> 6;
    uint64_t x = load64(bytes, pair) & (~uint64_t{0} << (pos & 63));
    for (;;) {
        const uint32_t c = popcount64(x);
        if (rest < c) return (pair << 6) + select64<with_pdep>(x, rest);
        rest -= c;
        x = load64(bytes, ++pair);
    }
}

VORN_ALWAYS_INLINE uint32_t select_next_query_packed(const void *block, uint32_t pos)
{
    using namespace select_detail;
    const auto *bytes = static_cast<const unsigned char *>(block);
    const uint32_t from = pos + 1;
    uint32_t pair = from >> 6;
    uint64_t x = load64(bytes, pair) & (~uint64_t{0} << (from & 63));
    while (x == 0) x = load64(bytes, ++pair);
    return (pair << 6) + static_cast<uint32_t>(__builtin_ctzll(x));
}

VORN_ALWAYS_INLINE uint32_t select_query_packed(const void *block, uint32_t i)
{
    return select_query_packed<false>(block, i);
}

// Where a query of the one number i starts reading: its sample.
inline const void *select_sample_address(const void *block, uint32_t i)
{
    using namespace select_detail;
    const auto *bytes = static_cast<const unsigned char *>(block);
    const unaligned_words image{bytes};
    const uint32_t vector_end = header_words + vector_words(image[1]);
    return bytes + 4 * (size_t{vector_end} + 1 + (i >> image[vector_end]));
}

VORN_ALWAYS_INLINE uint32_t select_query(const select_t *sel, uint32_t i) { return select_query_packed(sel->image, i); }
VORN_ALWAYS_INLINE uint32_t select_next_query(const select_t *sel, uint32_t pos)
{
    return select_next_query_packed(sel->image, pos);
}

} // namespace vorn

#endif
