// Compressed rank: a sorted set of n u32 values answering "how many stored values
// are smaller than idx".
//
// Each value is split at rem_width bits: the low parts lie in a packed array, the
// high parts in unary in a select structure's bit vector, where the k-th one bit
// (k = 0 to Q - 1, Q = max_value >> rem_width) follows the zeros of every value
// whose high part is at most k. A query jumps to the values sharing the high part
// of idx with one select and scans them. The minimal CHD keeps its empty bins here.
//
// Dump (and packed form, byte for byte the same), u32 fields in host byte order:
//
//   0        max_value
//   4        n
//   8        rem_width
//   12       S, the byte length of the select structure's dump
//   16       the select dump, S bytes (its bit vector words from offset 24 on)
//   16 + S   low_parts, ceil(n * rem_width / 32) words
//
// The slot routines (set_bits_value, get_bits_value) are shared with the
// compressed sequence through bits.h: the two units used identical copies.
#ifndef VORN_COMPRESSED_RANK_H
#define VORN_COMPRESSED_RANK_H

#include "storage/stored_format.h"
#include "succinct/select.h"

#include <cstdint>
#include <memory>

namespace vorn {

struct compressed_rank {
    uint32_t max_value;   // the largest stored value
    uint32_t n;           // number of stored values
    uint32_t rem_width;   // width of every low part, at least 1 once built
    select_t high_select; // the high parts, in unary
    uint32_t *low_parts;  // owned (malloc): n slots of rem_width bits
};

// An empty record (n = 0: every query answers 0). An all-zero record is empty too.
void compressed_rank_init(compressed_rank *cr);
// Frees what cr owns and leaves it empty; the record itself belongs to its owner.
void compressed_rank_destroy(compressed_rank *cr);
// Builds the set of vals[0..n-1], sorted in non-decreasing order, replacing what
// cr held. False, with cr left empty, when n is 0, the values are not sorted,
// the dump would not fit a u32 length, or memory runs out.
bool compressed_rank_generate(compressed_rank *cr, const uint32_t *vals, uint32_t n);
// Number of stored values smaller than idx; n when idx exceeds max_value.
uint32_t compressed_rank_query(const compressed_rank *cr, uint32_t idx);
// Size in bits: select structure, low parts and the three fields.
uint32_t compressed_rank_get_space_usage(const compressed_rank *cr);
// A new zero-filled block (the caller frees it with free()) holding the dump, and
// its length. On allocation failure *buf is null and *buflen 0xFFFFFFFF.
void compressed_rank_dump(const compressed_rank *cr, char **buf, uint32_t *buflen);
// Replaces what cr held with the set dumped in buflen bytes at buf. False, with
// cr left empty, unless the block is a well-formed dump of exactly buflen bytes:
// fields consistent with each other, every array inside the block, a well-formed
// select dump, and values that read back sorted and end at max_value. A set that
// loads answers every query in bounds.
bool compressed_rank_load(compressed_rank *cr, const char *buf, uint32_t buflen);
// Writes the packed form, compressed_rank_packed_size bytes, at cr_packed.
// Nothing when either pointer is null.
void compressed_rank_pack(const compressed_rank *cr, void *cr_packed);
uint32_t compressed_rank_packed_size(const compressed_rank *cr);
// compressed_rank_query read in place from a packed block (any alignment); the
// block is trusted.
uint32_t compressed_rank_query_packed(const void *cr_packed, uint32_t idx);

// Floor of log2(x); 0 for 0 and 1.
uint32_t compressed_rank_i_log2(uint32_t x);

// What a query reads: taken from a set, or in place from its packed image (any
// alignment), so that both are answered by the same code.
struct compressed_rank_view {
    uint32_t max_value, n, rem_width;
    const unsigned char *select_image;
    const unsigned char *vector; // the select structure's bit vector
    const unsigned char *low_parts;
};
compressed_rank_view compressed_rank_view_of(const compressed_rank *cr);
compressed_rank_view compressed_rank_view_of_packed(const void *cr_packed);
uint32_t compressed_rank_query(const compressed_rank_view &view, uint32_t idx);
// Whether no value is stored twice, for a set that loaded (or was checked): a
// walk over every value. A set of distinct values below x answers at most x.
bool compressed_rank_strictly_increasing(const compressed_rank_view &view);

// A set owned by a function: freed with what it holds.
struct compressed_rank_deleter {
    void operator()(compressed_rank *cr) const
    {
        compressed_rank_destroy(cr);
        delete cr;
    }
};
using compressed_rank_ptr = std::unique_ptr<compressed_rank, compressed_rank_deleter>;

// A stored body keeps a set as a u32 length and its dump.
inline constexpr image_functions<compressed_rank> compressed_rank_image{
    compressed_rank_dump, compressed_rank_load, compressed_rank_pack, compressed_rank_packed_size,
    compressed_rank_destroy};

} // namespace vorn

#endif
