// BDZ_PH: a perfect (not minimal) hash function from a peeled random 3-graph.
//
// Every key is an edge of a 3-partite 3-uniform hypergraph on n = 3r vertices (r
// odd, n about 1.23 m by default). Once the graph is peeled, every vertex gets a
// value 0, 1 or 2 such that the values of a key's three vertices add up, modulo 3,
// to the position of the vertex the key owns. Values are kept five to a byte.
#ifndef VORN_BDZ_PH_H
#define VORN_BDZ_PH_H

#include "algorithms/skeleton.h"
#include "graph/hypergraph.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// c: vertices per key, at least what lets the graph peel.
inline constexpr setting_ranges bdz_ph_ranges = ranges_of({{VORN_PARAM_C, real_setting(1.23, no_upper_bound, 1.23)}});

// Settings (vorn_config::algo_data).
struct bdz_ph_config_data {
    std::array<VORN_HASH, 1> hashfuncs{VORN_HASH_JENKINS};
};

// What evaluating a key reads.
struct bdz_ph_view {
    hash_view hash;
    uint32_t r;
    uint64_t r_magic; // fastmod_magic(r)
    const uint8_t *g;
};

// A built function (vorn_mphf::algo_data).
struct bdz_ph_data {
    uint32_t m = 0;
    uint32_t n = 0; // vertices, 3r: the range
    uint32_t r = 0;
    std::vector<uint8_t> g; // ceil(n/5) bytes, five base-3 vertex values per byte
    hash_state_ptr hash_state;
    bdz_ph_view view{}; // derived, never stored
};

struct bdz_ph {
    using settings = bdz_ph_config_data;
    using function = bdz_ph_data;
    using view = bdz_ph_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.hash);
    }

    // A settings record that cannot be allocated stops the program.
    static void *config_new();
    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.n; }
    static uint32_t range_of(const view &v) { return 3 * v.r; }

    // Stored body: hash state, u32 n, u32 m, u32 r, ceil(n/5) bytes of g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return body.hash(f.hash_state) && body.u32(f.n) && body.u32(f.m) && body.u32(f.r) &&
               body.check(consistent(f.m, f.n, f.r, body.size())) && body.bytes(f.g, packed_g_bytes(f.n));
    }
    // Packed block: hash kind and state, u32 r, ceil(n/5) bytes of g.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_state) && block.u32(f.r) && block.bytes(f.g, packed_g_bytes(f.n));
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's three vertices, then their values.
    struct place {
        uint32_t u[3];
    };
    static place locate(const view &v, const char *key, uint32_t keylen);
    static void prefetch(const view &v, const place &p);
    static uint32_t finish(const view &v, const place &p);

    static uint32_t packed_g_bytes(uint32_t n);
    // The fields must describe a graph a build can have made.
    static bool consistent(uint32_t m, uint32_t n, uint32_t r, uint32_t size);
};

extern const algorithm_entry_points bdz_ph_entry_points;

// ---- Steps of a build, exposed for the unit's tests ----

// Vertex values of a peeled graph on n vertices, 2 bits each (vertex v at bits
// 2(v mod 4) of byte v / 4), given by walking the removal queue backwards.
std::vector<uint8_t> assigning(uint32_t n, const hypergraph3 &graph, const uint32_t *queue);
// The same n values repacked five to a byte, as base-3 digits.
std::vector<uint8_t> bdz_ph_optimization(const std::vector<uint8_t> &two_bit_values, uint32_t n);
// The vertex a key owns, among its three, under the packed values g.
uint32_t bdz_ph_choose_vertex(const uint8_t *g, const uint32_t u[3]);

} // namespace vorn

#endif
