// Compressed sequence: a static array of n u32 values in which small values take
// few bits, read back by index in constant time.
//
// Value v is stored as a body of L(v) bits: L(0) = 0, otherwise L(v) = floor(log2(v
// + 1)) and the body is v + 1 - 2^L (the bits of v + 1 below its leading one).
// Bodies lie back to back in value_bits. The end position of every body is split
// with r = rem_width: its low r bits go to slot i of low_parts, its high part to a
// select structure in unary, so that body i is found from the ends of i - 1 and i.
// CHD_PH keeps one displacement index per bucket here.
//
// Dump (and packed form, byte for byte the same), u32 fields in host byte order:
//
//   0        n
//   4        rem_width
//   8        total_bits, the sum of the body lengths
//   12       S, the byte length of the select structure's dump
//   16       the select dump, S bytes
//   16 + S   low_parts, (n * rem_width + 31) >> 5 words
//   then     value_bits, (total_bits + 31) >> 5 words
#ifndef VORN_COMPRESSED_SEQ_H
#define VORN_COMPRESSED_SEQ_H

#include "common/bits.h"
#include "common/compiler.h"
#include "storage/stored_format.h"
#include "succinct/select.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vorn {

struct compressed_seq {
    uint32_t n;          // number of values
    uint32_t rem_width;  // width of every low part, 1 to 4 once built
    uint32_t total_bits; // used bits of value_bits
    select_t high_select; // the n high parts of the end positions, in unary
    uint32_t *low_parts;  // owned (malloc): n slots of rem_width bits
    uint32_t *value_bits; // owned (malloc): all bodies back to back, then zero padding
    // Derived when built or loaded, never stored: where the ones of every run of
    // sixteen values start in the select structure's bit vector, as u32 bases
    // every 1024 values followed by u16 offsets from them every 16 values, about
    // one bit per value. A query then selects its value's one inside a single
    // 64-bit window instead of scanning from a stored sample. Null for an empty
    // record, on processors without pdep, and where an offset would not fit.
    uint32_t *run_starts;
};

// An empty record. An all-zero record is empty too.
void compressed_seq_init(compressed_seq *cs);
// Builds the sequence of vals[0..n-1], replacing what cs held. Every value must
// be at most 0xFFFFFFFE. False, with cs left empty, when n is 0, a value is
// 0xFFFFFFFF, the dump would not fit a u32 length, or memory runs out.
bool compressed_seq_generate(compressed_seq *cs, const uint32_t *vals, uint32_t n);
// The value at idx; idx below n (an assertion stops the program otherwise).
uint32_t compressed_seq_query(const compressed_seq *cs, uint32_t idx);
// Size in bits: select structure, both word arrays and the four fields (what is
// stored; the derived run starts are not counted).
uint32_t compressed_seq_get_space_usage(const compressed_seq *cs);
// A new zero-filled block (the caller frees it with free()) holding the dump, and
// its length. On allocation failure *buf is null and *buflen 0xFFFFFFFF.
void compressed_seq_dump(const compressed_seq *cs, char **buf, uint32_t *buflen);
// Replaces what cs held with the sequence dumped in buflen bytes at buf. False,
// with cs left empty, unless the block is a well-formed dump of exactly buflen
// bytes: fields consistent with each other, every array inside the block, a
// well-formed select dump, every body between 0 and 31 bits and inside
// value_bits. A sequence that loads answers every query in bounds.
bool compressed_seq_load(compressed_seq *cs, const char *buf, uint32_t buflen);
// Writes the packed form, compressed_seq_packed_size bytes, at cs_packed. Nothing
// when either pointer is null.
void compressed_seq_pack(const compressed_seq *cs, void *cs_packed);
uint32_t compressed_seq_packed_size(const compressed_seq *cs);
// The value at idx read in place from a packed block (any alignment). The block
// is trusted and idx is not checked against n.
uint32_t compressed_seq_query_packed(const void *cs_packed, uint32_t idx);
// Frees what cs owns and leaves it empty; the record itself belongs to its owner.
void compressed_seq_destroy(compressed_seq *cs);

// Floor of log2(x); 0 for 0 and 1.
uint32_t compressed_seq_i_log2(uint32_t x);

// What a query reads: taken from a sequence, or in place from its packed image
// (any alignment), so that both are answered by the same code. A sequence's view
// has its run starts; a packed image has none and is answered through the
// samples of its select structure.
struct compressed_seq_view {
    const void *select_image;
    const unsigned char *low_parts;
    const unsigned char *value_bits;
    uint32_t rem_width;
    const uint32_t *run_bases = nullptr;
    const uint16_t *run_offsets = nullptr;
    const unsigned char *unary = nullptr; // the select structure's bit vector
};
compressed_seq_view compressed_seq_view_of(const compressed_seq *cs);
compressed_seq_view compressed_seq_view_of_packed(const void *cs_packed);
// The value at idx, idx below n (not checked).
inline uint32_t compressed_seq_query(const compressed_seq_view &view, uint32_t idx);
// The first memory a query of idx reads, for a caller to prefetch before it queries.
const void *compressed_seq_first_read(const compressed_seq_view &view, uint32_t idx);

// ---- Inline query ----

// Values per run, and per base of the run starts.
inline constexpr uint32_t compressed_seq_run = 16;
inline constexpr uint32_t compressed_seq_run_base = 64 * compressed_seq_run;
// Zero words after a sequence's value_bits and low_parts (never stored or
// packed): a body, or two neighbouring low parts, are read as the eight bytes
// from their first one, and a run's bodies as sixteen, which must all lie in the
// array.
inline constexpr uint32_t compressed_seq_padding_words = 4;

// The value whose body of len bits (0 to 31) starts at bit start of value_bits
// (words at any alignment).
VORN_ALWAYS_INLINE uint32_t compressed_seq_body(const unsigned char *value_bits, uint32_t start, uint32_t len)
{
    // The value 0, CHD's commonest displacement, has an empty body. Rather than
    // branch on it (a branch no predictor gets right) its 0 bits are read from a
    // zero word, which also keeps the read inside an empty value_bits.
    static constexpr uint32_t zero_words[1] = {0};
    const auto *zero_bytes = reinterpret_cast<const unsigned char *>(zero_words);
    const uint32_t body = get_bits_at_pos(unaligned_words{len ? value_bits : zero_bytes}, len ? start : 0, len);
    return body + (uint32_t{1} << len) - 1;
}

// The query through the select structure, which packed images take.
uint32_t compressed_seq_query_selecting(const compressed_seq_view &view, uint32_t idx);

// The query through the run starts, compiled for processors with bmi2 (the
// only ones that have run starts).
uint32_t compressed_seq_query_windowed(const compressed_seq_view &view, uint32_t idx);

inline uint32_t compressed_seq_query(const compressed_seq_view &view, uint32_t idx)
{
    if (view.run_offsets) return compressed_seq_query_windowed(view, idx);
    return compressed_seq_query_selecting(view, idx);
}

// A sequence owned by a function: freed with what it holds.
struct compressed_seq_deleter {
    void operator()(compressed_seq *cs) const
    {
        compressed_seq_destroy(cs);
        delete cs;
    }
};
using compressed_seq_ptr = std::unique_ptr<compressed_seq, compressed_seq_deleter>;

// A stored body keeps a sequence as a u32 length and its dump.
inline constexpr image_functions<compressed_seq> compressed_seq_image{
    compressed_seq_dump, compressed_seq_load, compressed_seq_pack, compressed_seq_packed_size, compressed_seq_destroy};

} // namespace vorn

#endif
