// BDZ: the minimal form of BDZ_PH. Keys are edges of BDZ_PH's peeled random
// 3-graph; every key owns one of its three vertices, and its index is the rank of
// that vertex among the m owned ("chosen") ones, read from a table sampled every
// 2^b vertices and a short scan of the 2-bit values (bdz_core.h). Range m.
#ifndef VORN_BDZ_H
#define VORN_BDZ_H

#include "algorithms/skeleton.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// c: vertices per key, at least what lets the graph peel; b: the rank table's
// sampling exponent (larger is smaller and slower).
inline constexpr setting_ranges bdz_ranges = ranges_of({
    {VORN_PARAM_C, real_setting(1.23, no_upper_bound, 1.23)},
    {VORN_PARAM_B, whole_setting(3, 10, 7)},
});

// Settings (vorn_config::algo_data).
struct bdz_config_data {
    std::array<VORN_HASH, 1> hashfuncs{VORN_HASH_JENKINS};
    uint32_t b = static_cast<uint32_t>(bdz_ranges[VORN_PARAM_B].default_value);
};

// b within its range; any other value (0 included) is the default.
void bdz_config_set_b(vorn_config *config, uint32_t b);

// What evaluating a key reads.
struct bdz_view {
    hash_view hash;
    uint32_t r;
    uint64_t r_magic;
    uint32_t b;
    const unsigned char *ranktable; // u32 entries at any alignment
    const uint8_t *g;
};

// A built or loaded function (vorn_mphf::algo_data).
struct bdz_data {
    uint32_t m = 0;
    uint32_t n = 0; // vertices, 3r
    uint32_t r = 0;
    uint32_t b = 0;
    uint32_t ranktablesize = 0;
    std::vector<uint32_t> ranktable; // chosen vertices below each multiple of 2^b
    std::vector<uint8_t> g;          // 2-bit values, ceil(n/4) bytes, 3 for vertices no key chose
    hash_state_ptr hash_state;
    bdz_view view{}; // derived, never stored
};

struct bdz {
    using settings = bdz_config_data;
    using function = bdz_data;
    using view = bdz_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.hash);
    }
    static constexpr auto config_set_b = bdz_config_set_b;

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }
    // A block holds no m, but its values choose exactly m vertices: the last
    // sample of the rank table plus the chosen vertices after it.
    static uint32_t range_of(const view &v);

    // Stored body: hash state, u32 n, m, r, b, ranktablesize, the table, ceil(n/4) bytes of g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return body.hash(f.hash_state) && body.u32(f.n) && body.u32(f.m) && body.u32(f.r) && body.u32(f.b) &&
               body.u32(f.ranktablesize) &&
               body.check(consistent(f.m, f.n, f.r, f.b, f.ranktablesize, body.size())) &&
               body.words(f.ranktable, f.ranktablesize) && body.bytes(f.g, g_bytes(f.n)) &&
               body.check(ranks_hold(f));
    }
    // Packed block: hash kind and state, u32 r, b, ranktablesize, the table, g.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_state) && block.u32(f.r) && block.u32(f.b) && block.u32(f.ranktablesize) &&
               block.words(f.ranktable, f.ranktablesize) && block.bytes(f.g, g_bytes(f.n));
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // The rank of the key's vertex: below m for the keys of the set, at most m for others.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's three vertices, then the rank.
    struct place {
        uint32_t u[3];
    };
    static place locate(const view &v, const char *key, uint32_t keylen);
    static void prefetch(const view &v, const place &p);
    static uint32_t finish(const view &v, const place &p);

    static uint32_t g_bytes(uint32_t n) { return static_cast<uint32_t>((uint64_t{n} + 3) / 4); }
    // Fields a build can have made: n = 3r, b in range, the table as long as n and
    // b make it, at least one key and no more keys than vertices.
    static bool consistent(uint32_t m, uint32_t n, uint32_t r, uint32_t b, uint32_t ranktablesize, uint32_t size);
    // The table must be g's own and g must choose exactly m vertices: then every
    // key, of the set or not, evaluates to at most m.
    static bool ranks_hold(const function &f);
};

extern const algorithm_entry_points bdz_entry_points;

} // namespace vorn

#endif
