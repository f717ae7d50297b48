// CHM: a minimal, order-preserving perfect hash function from an acyclic random
// graph. Every key is an edge of a graph on n = ceil(c m) vertices (c 2.09 by
// default); once the graph peels to nothing (it is a forest), every vertex gets a
// value g[v] such that the key given at position i evaluates to
// (g[a] + g[b]) mod m = i, a and b being its two vertices.
#ifndef VORN_CHM_H
#define VORN_CHM_H

#include "algorithms/graph_edges.h"
#include "algorithms/skeleton.h"
#include "graph/hypergraph.h"
#include "hashing/hash.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data): the kinds of the first and second end's hash.
// c: vertices per key; an acyclic graph needs more than 2.
inline constexpr setting_ranges chm_ranges = ranges_of({{VORN_PARAM_C, real_setting(2.0, no_upper_bound, 2.09)}});

struct chm_config_data {
    std::array<VORN_HASH, 2> hashfuncs{VORN_HASH_JENKINS, VORN_HASH_JENKINS};
};

// What evaluating a key reads.
struct chm_view {
    hash_view first, second;
    uint32_t n, m;
    uint64_t n_magic;
    const unsigned char *g; // n u32 values below m, at any alignment
};

// A built or loaded function (vorn_mphf::algo_data).
struct chm_data {
    uint32_t m = 0;
    uint32_t n = 0;
    std::vector<uint32_t> g; // n values, each below m
    std::array<hash_state_ptr, 2> hash_states;
    chm_view view{}; // derived, never stored
};

struct chm {
    using settings = chm_config_data;
    using function = chm_data;
    using view = chm_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.first, v.second);
    }

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }
    static uint32_t range_of(const view &v) { return v.m; }

    // Stored body: u32 2 (the number of hash states), both states, u32 n, u32 m, n u32 of g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return graph_function_body(body, f, consistent) && body.check(values_below_m(reinterpret_cast<const unsigned char *>(f.g.data()), f.n, f.m));
    }
    // Packed block: both hash kinds and states, u32 n, u32 m, n u32 of g.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_states[0]) && block.hash(f.hash_states[1]) && block.u32(f.n) && block.u32(f.m) &&
               block.words(f.g, f.n);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // The position of the key in the input: below m for every key.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's edge, then its two values.
    using place = edge_place;
    static place locate(const view &v, const char *key, uint32_t keylen) { return locate_edge(v, key, keylen); }
    static void prefetch(const view &v, const place &p) { prefetch_edge(v, p); }
    static uint32_t finish(const view &v, const place &p);

    // A graph a build can have made: more vertices than keys, at least one key,
    // as many keys as the header's size.
    static bool consistent(uint32_t n, uint32_t m, uint32_t size) { return m != 0 && n > m && m == size; }
    // Every value below m, so that any key, of the set or not, evaluates below m.
    // n values at g, at any alignment: each below m, so that one subtraction
    // finishes every evaluation's remainder.
    static bool values_below_m(const unsigned char *g, uint32_t n, uint32_t m)
    {
        for (uint32_t v = 0; v < n; ++v)
            if (load_u32(g + 4 * size_t{v}) >= m) return false;
        return true;
    }
};

extern const algorithm_entry_points chm_entry_points;

// ---- Steps of a build, exposed for the unit's tests ----

// Values for the n vertices of a peeled graph of m edges, edge e being key e: the
// removal queue walked backwards gives every edge's free end the value that
// makes its two ends sum to e modulo m.
std::vector<uint32_t> chm_assign(uint32_t m, uint32_t n, const hypergraph2 &graph, const uint32_t *queue);

} // namespace vorn

#endif
