// FCH: a minimal perfect hash function from displaced buckets. A skewed first hash
// sends about 60% of the keys into 30% of b buckets; buckets are placed, largest
// first, each with one displacement g that moves all its keys onto free slots of a
// table of m slots. Every key has two start positions, and g < m displaces the
// first, g >= m the second by g - m, so that a bucket is lost only to keys equal
// in both. About c bits per key: b slots of w = bits(2m - 1) bits each.
#ifndef VORN_FCH_H
#define VORN_FCH_H

#include "algorithms/skeleton.h"
#include "common/bits.h"
#include "common/fastmod.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data).
// c: bits per key of the displacement table; near 2 the search takes minutes
// on large sets and rarely succeeds.
inline constexpr setting_ranges fch_ranges = ranges_of({{VORN_PARAM_C, real_setting(2.0, no_upper_bound, 4.0)}});

struct fch_config_data {
    std::array<VORN_HASH, 1> hashfuncs{VORN_HASH_JENKINS};
};

// The sizes of a function over m keys at c bits per key.
struct fch_parameters {
    uint32_t m, b, p1, p2, w;
};

// At most 2^30 keys, so that a displacement (below 2m) fits the 31 bits that the
// bit-field routines read, and every sum of a start position and a displacement
// stays below 2^31.
inline constexpr uint32_t fch_max_keys = uint32_t{1} << 30;

// w = the number of bits of 2m - 1, for 1 <= m <= 2^30.
uint32_t fch_width(uint32_t m);
uint32_t fch_p1(uint32_t m);
uint32_t fch_p2(uint32_t b);
// b = ceil(c m / (log2 m + 1)), at least 2, and p1, p2, w. Nothing when the last
// of the b slots of w bits would start beyond a 32-bit bit position (a c of
// thousands, or a little above 4 at 2^30 keys).
std::optional<fch_parameters> fch_parameters_for(uint32_t m, double c);

// The bucket of a key's first hash word and the start positions of the others,
// with the remainders by multiplication.
struct fch_rule {
    uint32_t m = 1, b = 2, p1 = 0, p2 = 1;
    uint64_t m_magic = 0, p2_magic = 0, rest_magic = 0;

    static fch_rule of(uint32_t m, uint32_t b, uint32_t p1, uint32_t p2)
    {
        return {m, b, p1, p2, fastmod_magic(m), fastmod_magic(p2), fastmod_magic(b - p2)};
    }
    // Keys whose first word falls below p1 (about 60%) share the first p2 buckets
    // (about 30%); the others share the rest.
    uint32_t bucket(uint32_t w0) const
    {
        return start(w0) < p1 ? fastmod(w0, p2_magic, p2) : p2 + fastmod(w0, rest_magic, b - p2);
    }
    uint32_t start(uint32_t word) const { return fastmod(word, m_magic, m); }
    // A start position moved by d, both below m.
    uint32_t displaced(uint32_t start, uint32_t d) const
    {
        const uint32_t slot = start + d;
        return slot >= m ? slot - m : slot;
    }
};

// What evaluating a key reads.
struct fch_view {
    hash_view hash;
    fch_rule rule;
    uint32_t w, mask;
    const unsigned char *g; // b slots of w bits in u32 words, at any alignment
};

// A built or loaded function (vorn_mphf::algo_data).
struct fch_data {
    uint32_t m = 0;
    uint32_t b = 0;
    uint32_t p1 = 0;
    uint32_t p2 = 0;
    uint32_t w = 0;
    std::vector<uint32_t> g; // (b w + 31) >> 5 words; slot i at bit i w, below 2m
    hash_state_ptr hash_state;
    fch_view view{}; // derived, never stored
};

struct fch {
    using settings = fch_config_data;
    using function = fch_data;
    using view = fch_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.hash);
    }

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }
    static uint32_t range_of(const view &v) { return v.rule.m; }

    // Stored body: hash state, u32 m, b, p1, p2, w, then the g words.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return body.hash(f.hash_state) && body.u32(f.m) && body.u32(f.b) && body.u32(f.p1) && body.u32(f.p2) &&
               body.u32(f.w) && body.check(consistent({f.m, f.b, f.p1, f.p2, f.w}, body.size())) &&
               body.words(f.g, g_words(f.b, f.w)) &&
               body.check(displacements_hold(reinterpret_cast<const unsigned char *>(f.g.data()), f.m, f.b, f.w));
    }
    // Packed block: hash kind and state, u32 m, b, p1, p2, w, then the g words.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_state) && block.u32(f.m) && block.u32(f.b) && block.u32(f.p1) &&
               block.u32(f.p2) && block.u32(f.w) && block.words(f.g, g_words(f.b, f.w));
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // Below m for every key, of the set or not.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the hash and the key's bucket, then its
    // displacement and the slot.
    struct place {
        uint32_t h1, h2, bucket;
    };
    static place locate(const view &v, const char *key, uint32_t keylen);
    static void prefetch(const view &v, const place &p);
    static uint32_t finish(const view &v, const place &p);

    static uint32_t slot_mask(uint32_t w) { return (uint32_t{1} << w) - 1; }
    static size_t g_words(uint32_t b, uint32_t w) { return static_cast<size_t>((uint64_t{b} * w + 31) >> 5); }
    // Fields a build can have made: 1 to 2^30 keys, as many as the header's size,
    // p1, p2 and w as m and b give them, at least 2 buckets, and every slot's bit
    // position within 32 bits.
    static bool consistent(const fch_parameters &p, uint32_t size);
    // Every displacement below 2m and the bits after the last slot clear: then a
    // key, of the set or not, evaluates below m.
    // g's words at any alignment.
    static bool displacements_hold(const unsigned char *g, uint32_t m, uint32_t b, uint32_t w);
};

extern const algorithm_entry_points fch_entry_points;

// ---- Steps of a build, exposed for the unit's tests ----

// Bit 0: the first start positions of a bucket's keys are pairwise distinct; bit 1:
// the second ones are. A bucket of 0 or 1 key has both.
uint8_t fch_separability(std::span<const uint32_t> h0, std::span<const uint32_t> h1);

// The m slots during the search: which are taken, and the free ones in a list that
// a slot leaves in constant time (the last free slot moves into its place).
class fch_slots {
public:
    explicit fch_slots(uint32_t m);
    uint32_t free_count() const { return nfree_; }
    bool taken(uint32_t slot) const { return (occupied_[slot >> 5] & bitmask32[slot & 31]) != 0; }
    // Places a bucket by the first start positions (if modes has bit 0), else by
    // the second (bit 1): the first free slot, in list order, that its first key
    // can be moved to with all its other keys landing on free slots. Takes the
    // slots and gives g = d + mode m; false when neither mode finds one.
    bool place(std::span<const uint32_t> h0, std::span<const uint32_t> h1, uint8_t modes, uint32_t &g);

private:
    // A start position moved by d, both below m.
    uint32_t slot_of(uint32_t start, uint32_t d) const { return start + d >= m_ ? start + d - m_ : start + d; }
    bool fits(std::span<const uint32_t> starts, uint32_t d) const;
    void take(std::span<const uint32_t> starts, uint32_t d);

    uint32_t m_;
    std::vector<uint32_t> occupied_; // m bits
    std::vector<uint32_t> free_;     // the free slots, nfree_ of them first
    std::vector<uint32_t> position_; // free_[position_[s]] == s for a free slot s
    uint32_t nfree_;
};

} // namespace vorn

#endif
