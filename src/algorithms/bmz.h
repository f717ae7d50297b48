// BMZ: the construction of BMZ8 at 32-bit width, for any number of keys. A
// minimal perfect hash function from a simple random graph on about 1.15
// vertices per key; see bmz_family.h.
#ifndef VORN_BMZ_H
#define VORN_BMZ_H

#include "algorithms/bmz_family.h"
#include "algorithms/graph_edges.h"
#include "algorithms/skeleton.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data): the kinds of the first and second end's hash.
// c: vertices per key; from 2 on the graph is as sparse as CHM's, with nothing gained.
inline constexpr setting_ranges bmz_ranges = ranges_of({{VORN_PARAM_C, real_setting(0.93, 1.99, 1.15)}});

struct bmz_config_data {
    std::array<VORN_HASH, 2> hashfuncs{VORN_HASH_JENKINS, VORN_HASH_JENKINS};
};

// What evaluating a key reads.
struct bmz_view {
    hash_view first, second;
    uint32_t n;
    uint64_t n_magic;
    const unsigned char *g; // n u32 values, at any alignment
};

// A built or loaded function (vorn_mphf::algo_data).
struct bmz_data {
    uint32_t m = 0;
    uint32_t n = 0;
    std::vector<uint32_t> g; // n values
    std::array<hash_state_ptr, 2> hash_states;
    bmz_view view{}; // derived, never stored
};

struct bmz {
    using settings = bmz_config_data;
    using function = bmz_data;
    using view = bmz_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.first, v.second);
    }

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }

    // Stored body: u32 2 (the number of hash states), both states, u32 n, u32 m, n u32 of g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        return graph_function_body(body, f, consistent);
    }
    // Packed block: both hash kinds and states, u32 n, n u32 of g.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_states[0]) && block.hash(f.hash_states[1]) && block.u32(f.n) &&
               block.words(f.g, f.n);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // The index of the key: below m for the keys of the set, any u32 for others.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: the key's edge, then its two values.
    using place = edge_place;
    static place locate(const view &v, const char *key, uint32_t keylen) { return locate_edge(v, key, keylen); }
    static void prefetch(const view &v, const place &p) { prefetch_edge(v, p); }
    static uint32_t finish(const view &v, const place &p);

    // As BMZ8's: a simple graph of m >= 1 edges on n >= 2 vertices, m the header's size.
    static bool consistent(uint32_t n, uint32_t m, uint32_t size);
};

extern const algorithm_entry_points bmz_entry_points;

} // namespace vorn

#endif
