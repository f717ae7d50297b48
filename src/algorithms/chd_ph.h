// CHD_PH: keys are grouped into buckets of about b keys; buckets are placed,
// largest first, each with the first displacement index that sends all its keys
// into bins with room left. The displacement indexes live in a compressed sequence.
// The range is n bins, a prime near m / load factor; with keys_per_bin t > 1 the
// function is t-perfect (at most t keys per bin).
#ifndef VORN_CHD_PH_H
#define VORN_CHD_PH_H

#include "algorithms/skeleton.h"
#include "hashing/hash.h"
#include "succinct/compressed_seq.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data).
// c: the load factor of the bins; b: average keys per bucket (larger builds
// slower); t: keys one bin may take. CHD shares b and t, with its own default c.
inline constexpr setting_ranges chd_ph_ranges = ranges_of({
    {VORN_PARAM_C, real_setting(0.5, 0.99, 0.5, beyond::clamped, beyond::clamped)},
    {VORN_PARAM_B, whole_setting(1, 14, 4)},
    {VORN_PARAM_KEYS_PER_BIN, whole_setting(1, 127, 1)},
});

struct chd_ph_config_data {
    std::array<VORN_HASH, 1> hashfuncs{VORN_HASH_JENKINS};
    uint8_t class_search = 1; // 1: place size class by size class; 0: bucket by bucket
    uint32_t keys_per_bin = static_cast<uint32_t>(chd_ph_ranges[VORN_PARAM_KEYS_PER_BIN].default_value);
    uint32_t b = static_cast<uint32_t>(chd_ph_ranges[VORN_PARAM_B].default_value); // average keys per bucket
};

// What evaluating a key reads.
struct chd_ph_view {
    hash_view hash;
    uint32_t n;
    uint32_t nbuckets;
    // Multipliers for the remainders, derived from n and nbuckets.
    uint64_t n_magic, n1_magic, nbuckets_magic;
    compressed_seq_view displacements;
};

// A built function (vorn_mphf::algo_data).
struct chd_ph_data {
    compressed_seq_ptr cs; // one displacement index per bucket
    uint32_t nbuckets = 0;
    uint32_t n = 0; // bins, a prime: the range
    hash_state_ptr hash_state;
    chd_ph_view view{}; // derived, never stored
};

void chd_ph_config_set_b(vorn_config *config, uint32_t b);
void chd_ph_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin);

struct chd_ph {
    using settings = chd_ph_config_data;
    using function = chd_ph_data;
    using view = chd_ph_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.hash);
    }
    static constexpr auto config_set_b = chd_ph_config_set_b;
    static constexpr auto config_set_keys_per_bin = chd_ph_config_set_keys_per_bin;

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.n; }
    static uint32_t range_of(const view &v) { return v.n; }

    // Stored body: hash state, the sequence (u32 length and dump), u32 n, u32 nbuckets.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return body.hash(f.hash_state) && body.structure(f.cs, compressed_seq_image) && body.u32(f.n) &&
               body.u32(f.nbuckets) && body.check(consistent(f.n, f.nbuckets, f.cs->n, body.size()));
    }
    // Packed block: hash kind and state, u32 n, u32 nbuckets, the packed sequence.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_state) && block.u32(f.n) && block.u32(f.nbuckets) &&
               block.structure(f.cs, compressed_seq_image);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's bucket, start bin and step,
    // then the bucket's displacement and the bin.
    struct place {
        uint32_t bucket, f, h;
    };
    static place locate(const view &v, const char *key, uint32_t keylen);
    static void prefetch(const view &v, const place &p);
    static uint32_t finish(const view &v, const place &p);

    // Evaluation divides by n - 1 and picks one displacement per bucket. More
    // bins than any build makes for these buckets is damage: a few bytes must not
    // announce billions of bins, which every caller keeping a per-bin tally
    // would then allocate.
    static bool consistent(uint32_t n, uint32_t nbuckets, uint32_t displacements, uint32_t size);
};

// The hash and the remainders inline where a query is compiled, CHD's included,
// so that each is compiled for the function's hash kind.
VORN_ALWAYS_INLINE chd_ph::place chd_ph::locate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t hv[3];
    hash_vector(v.hash, key, keylen, hv);
    return {fastmod(hv[0], v.nbuckets_magic, v.nbuckets), fastmod(hv[1], v.n_magic, v.n),
            fastmod(hv[2], v.n1_magic, v.n - 1) + 1};
}

VORN_ALWAYS_INLINE uint32_t chd_ph::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

extern const algorithm_entry_points chd_ph_entry_points;

// The build of chd_ph::build, also listing the bins the placement left empty, in
// increasing order, when empty_bins is given (the minimal CHD ranks them).
std::unique_ptr<chd_ph_data> chd_ph_build(const build_context &context, const chd_ph_config_data &s, double c,
                                          std::vector<uint32_t> *empty_bins);

// ---- Steps of a build, exposed for the unit's tests ----

struct chd_ph_map_item {
    uint32_t f, h, bucket;
};
struct chd_ph_item {
    uint32_t f, h;
};
struct chd_ph_bucket {
    uint32_t first_item;
    uint32_t size_or_id; // size until ordering, then the bucket's index before sorting
};
struct chd_ph_sorted_list {
    uint32_t first_bucket, count;
};

chd_ph_bucket *chd_ph_bucket_new(uint32_t count);
void chd_ph_bucket_clean(chd_ph_bucket *buckets, uint32_t count);
bool chd_ph_bucket_insert(chd_ph_bucket *buckets, const chd_ph_map_item *map_items, chd_ph_item *items,
                          uint32_t nbuckets, uint32_t item_idx);
void chd_ph_bucket_destroy(chd_ph_bucket *buckets);
double chd_ph_space_lower_bound(uint32_t m, uint32_t n);
// Sorts the buckets by size, largest last, moving their items with them; replaces
// both arrays. The lists of each size, or null when memory runs out.
chd_ph_sorted_list *chd_ph_ordering(chd_ph_bucket **buckets, chd_ph_item **items, uint32_t nbuckets, uint32_t m,
                                    uint32_t max_bucket_size);
// The number of displacement indexes a bucket or size class may try.
uint32_t chd_ph_max_probes(uint32_t m);
// The bin of a key with start bin f and step h under displacement (p0, p1).
inline uint32_t chd_ph_bin(uint32_t f, uint32_t h, uint32_t p0, uint32_t p1, uint32_t n)
{
    return static_cast<uint32_t>((f + static_cast<uint64_t>(h) * p0 + p1) % n);
}

} // namespace vorn

#endif
