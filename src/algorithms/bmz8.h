// BMZ8: a minimal perfect hash function for small key sets (at most 255 keys).
//
// Every key is an edge of a simple random graph on n <= 255 vertices, its two
// ends given by two independent hash functions modulo n. Every vertex gets a byte
// g[v] such that, for every key, g of its two ends added modulo 256 is the key's
// own index in 0..m-1. Vertices of the graph's 2-core are valued first,
// breadth-first, with sums that must stay below m; the forest hanging off them is
// valued depth-first, each tree edge taking an index the core left free.
#ifndef VORN_BMZ8_H
#define VORN_BMZ8_H

#include "algorithms/bmz_family.h"
#include "algorithms/skeleton.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <memory>
#include <vector>

namespace vorn {

// Settings (vorn_config::algo_data): the kinds of the first and second end's hash.
// c: vertices per key; the vertices must fit a byte. Any c but 0 is tried, and
// one that gives no vertex count from 1 to 255 is refused with its reason.
inline constexpr setting_ranges bmz8_ranges = [] {
    setting_range c = real_setting(0.93, no_upper_bound, 1.15);
    c.negative_is_default = false;
    return ranges_of({{VORN_PARAM_C, c}});
}();

// g values are bytes and every index must be one of them.
inline constexpr uint32_t bmz8_max_keys = 255;

struct bmz8_config_data {
    std::array<VORN_HASH, 2> hashfuncs{VORN_HASH_JENKINS, VORN_HASH_JENKINS};
};

// What evaluating a key reads.
struct bmz8_view {
    hash_view first, second;
    uint32_t n;
    const uint8_t *g;
};

// A built or loaded function (vorn_mphf::algo_data).
struct bmz8_data {
    uint8_t m = 0;
    uint8_t n = 0;
    std::vector<uint8_t> g; // n bytes
    std::array<hash_state_ptr, 2> hash_states;
    bmz8_view view{}; // derived, never stored
};

struct bmz8 {
    using settings = bmz8_config_data;
    using function = bmz8_data;
    using view = bmz8_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.first, v.second);
    }

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.m; }

    // Stored body: u8 2 (the number of hash states), both states, u8 n, u8 m, n bytes of g.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        uint8_t states = 2;
        return body.u8(states) && body.check(states == 2) && body.hash(f.hash_states[0]) &&
               body.hash(f.hash_states[1]) && body.u8(f.n) && body.u8(f.m) &&
               body.check(consistent(f.n, f.m, body.size())) && body.bytes(f.g, f.n);
    }
    // Packed block: both hash kinds and states, u8 n, n bytes of g.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.hash(f.hash_states[0]) && block.hash(f.hash_states[1]) && block.u8(f.n) && block.bytes(f.g, f.n);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // The index of the key (0..255; below m for the keys of the set).
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);

    // The counts must describe a simple graph a build can have made: at least two
    // vertices (one vertex only has self loops), at least one key, no more keys
    // than vertex pairs, and as many keys as the header's size.
    static bool consistent(uint32_t n, uint32_t m, uint32_t size);
};

extern const algorithm_entry_points bmz8_entry_points;

// ---- Steps of a build (bmz_family.h at the width of a byte), for the unit's tests ----

using bmz8_workspace = bmz_workspace<uint8_t>;
using bmz8_critical_traversal = bmz_critical_traversal<uint8_t>;
inline constexpr bmz8_critical_traversal bmz8_traverse_critical_nodes = bmz_traverse_critical_nodes<uint8_t>;
inline constexpr bmz8_critical_traversal bmz8_traverse_critical_nodes_heuristic =
    bmz_traverse_critical_nodes_heuristic<uint8_t>;
inline bmz8_critical_traversal bmz8_choose_critical_traversal(double c) { return bmz_choose_critical_traversal<uint8_t>(c); }
inline void bmz8_traverse_non_critical_nodes(bmz8_workspace *work, uint8_t *used_edges, uint8_t *visited)
{
    bmz_traverse_non_critical_nodes<uint8_t>(work, used_edges, visited);
}

} // namespace vorn

#endif
