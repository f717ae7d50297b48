// BRZ: a minimal function over key sets larger than memory. A first hash h0
// spreads the keys over k = ceil(m / b) buckets of fewer than 256 keys; the keys
// go, in blocks of the memory budget sorted by bucket, to temporary files, which
// are read back together in bucket order. Each bucket gets a small BDZ-style
// function (a peeled 3-graph of 3r vertices with 2-bit values, 3 for vertices no
// key chose), and a key's index is its bucket's offset plus the rank of its
// chosen vertex inside the bucket. Range m.
#ifndef VORN_BRZ_H
#define VORN_BRZ_H

#include "algorithms/skeleton.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data).
// c: vertices per key in a bucket (above 3 a bucket's r could pass 255, which
// its byte cannot hold); b: average keys per bucket, so that a bucket stays
// below 256 keys; the memory budget in megabytes; threads building buckets.
inline constexpr setting_ranges brz_ranges = ranges_of({
    {VORN_PARAM_C, real_setting(1.23, 3.0, 1.23, beyond::kept, beyond::clamped)},
    {VORN_PARAM_B, whole_setting(64, 175, 128)},
    {VORN_PARAM_MEMORY, whole_setting(1, 4095, 300, beyond::clamped)},
    {VORN_PARAM_THREADS, whole_setting(1, 256, 1, beyond::clamped)},
    {VORN_PARAM_TMP_DIR, unranged_setting()},
});

struct brz_config_data {
    // Entry 0 partitions the keys into buckets, entry 1 hashes inside the buckets.
    std::array<VORN_HASH, 2> hashfuncs{VORN_HASH_JENKINS, VORN_HASH_JENKINS};
    uint32_t b = static_cast<uint32_t>(brz_ranges[VORN_PARAM_B].default_value); // average keys per bucket
    uint32_t memory_mb = 0;             // key-buffer budget; 0 is the default
    std::optional<std::string> tmp_dir; // none: /var/tmp
    FILE *mphf_fd = nullptr;            // borrowed; the build writes the function there
    uint32_t threads = 1;               // threads building buckets
};

// b of 64 to 175; any other value (0 included) is the default, 128.
void brz_config_set_b(vorn_config *config, uint32_t b);
// Keeps a copy of the path; null restores the default.
void brz_config_set_tmp_dir(vorn_config *config, const char *tmp_dir);
void brz_config_set_mphf_fd(vorn_config *config, FILE *mphf_fd);
void brz_config_set_memory_availability(vorn_config *config, uint32_t megabytes);
// 0 is read as 1.
void brz_config_set_threads(vorn_config *config, uint32_t threads);
// The budget a build uses, in MB: 0 is 300, and at most 4095, so that the budget
// in bytes fits 32 bits.
uint32_t brz_budget_mb(const brz_config_data &s);

// What evaluating a key reads.
struct brz_view {
    hash_view h0;
    uint32_t k;
    uint64_t k_magic;
    VORN_HASH bkind;
    uint32_t H;
    const unsigned char *offset; // k u32 at any alignment
    const unsigned char *gstart; // likewise
    const uint8_t *states;       // k packed states of H bytes
    const uint8_t *r;
    const uint8_t *g;
    uint32_t m; // the range
};

// A built or loaded function (vorn_mphf::algo_data).
struct brz_data {
    uint32_t m = 0;
    uint32_t k = 0;
    hash_state_ptr h0;
    uint32_t bkind = VORN_HASH_JENKINS; // kind of every bucket state
    uint32_t H = 0;                     // packed bytes of one bucket state
    uint32_t gsize = 0;
    std::vector<uint32_t> offset; // keys in the buckets before bucket i
    std::vector<uint32_t> gstart; // first byte of bucket i's values in g
    // Bucket states stay packed, here and on file: evaluation hashes with the
    // bytes in place, and a stored state per bucket would cost a length and an
    // object each. Zero for an empty bucket.
    std::vector<uint8_t> states;
    std::vector<uint8_t> r; // vertices per third of bucket i, 0 for an empty bucket
    std::vector<uint8_t> g; // 2-bit values of every bucket, back to back
    // Where the build wrote this function, and the stream's position after it;
    // never stored.
    FILE *written_to = nullptr;
    long written_end = 0;
    brz_view view{}; // derived, never stored
};

struct brz {
    using settings = brz_config_data;
    using function = brz_data;
    using view = brz_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.h0);
    }
    static constexpr auto config_set_b = brz_config_set_b;
    static constexpr auto config_set_tmp_dir = brz_config_set_tmp_dir;
    static constexpr auto config_set_mphf_fd = brz_config_set_mphf_fd;
    static constexpr auto config_set_memory_availability = brz_config_set_memory_availability;
    static constexpr auto config_set_threads = brz_config_set_threads;

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }
    static uint32_t range_of(const view &v) { return v.m; }

    // Stored body: h0 (u32 length and its bytes), u32 m, k, bkind, H, gsize,
    // then offset and gstart (k u32 each), states (H k bytes), r (k bytes), g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return body.hash(f.h0) && body.u32(f.m) && body.u32(f.k) && body.u32(f.bkind) && body.u32(f.H) &&
               body.u32(f.gsize) && body.check(fields_fit(f, body.size())) && body.words(f.offset, f.k) &&
               body.words(f.gstart, f.k) && body.bytes(f.states, size_t{f.H} * f.k) && body.bytes(f.r, f.k) &&
               body.bytes(f.g, f.gsize) && body.check(buckets_hold(f));
    }
    // Packed block: h0's kind and packed state, then the same fields as stored.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.h0) && block.u32(f.m) && block.u32(f.k) && block.u32(f.bkind) && block.u32(f.H) &&
               block.u32(f.gsize) && block.words(f.offset, f.k) && block.words(f.gstart, f.k) &&
               block.bytes(f.states, size_t{f.H} * f.k) && block.bytes(f.r, f.k) && block.bytes(f.g, f.gsize);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // Bucket offset plus the rank of the key's vertex in its bucket: below m for
    // the keys of the set, at most m for others.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's bucket, whose records the
    // prefetch fetches, then the bucket's own hash and values.
    struct place {
        const char *key;
        uint32_t keylen, bucket;
    };
    static place locate(const view &v, const char *key, uint32_t keylen);
    static void prefetch(const view &v, const place &p);
    static uint32_t finish(const view &v, const place &p);

    // A build that wrote the function to out leaves the next dump there nothing
    // to do; the mark is cleared by the first dump whatever the stream.
    static bool written_by_build(function &f, FILE *out);

    // The fixed fields a build can have made: m the header's size, at least one
    // bucket and no more buckets than keys, a known bucket hash kind of H bytes.
    static bool fields_fit(const function &f, uint32_t size);
    // The buckets laid out as a build lays them out: gstart and gsize from r,
    // offset from the keys each bucket's values choose, r 0 exactly for the
    // buckets of no key. Then every evaluation reads inside the arrays and
    // returns at most m.
    static bool buckets_hold(const function &f);
};

extern const algorithm_entry_points brz_entry_points;

} // namespace vorn

#endif
