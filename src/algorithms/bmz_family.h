// The construction BMZ and BMZ8 share, written once over the width of their
// vertex values (uint32_t for BMZ, uint8_t for BMZ8).
//
// Every key is an edge of a simple random graph on n vertices, its two ends given
// by two independent hash functions (graph_edges.h). Every vertex gets a value
// g[v] such that, for every key, g of its two ends added modulo 2^bits is the
// key's own index in 0..m-1. Vertices of the graph's 2-core (the critical ones)
// are valued first, breadth-first, with sums that must stay below m; the forest
// hanging off them is valued depth-first, each tree edge taking an index the core
// left free.
#ifndef VORN_BMZ_FAMILY_H
#define VORN_BMZ_FAMILY_H

#include "algorithms/skeleton.h"
#include "graph/graph.h"
#include "graph/vqueue.h"
#include "hashing/hash.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

// What the steps of one build work on. The build owns the graph, g and the
// states; the steps only use them.
template <class Value>
struct bmz_workspace {
    uint32_t m = 0; // keys, which are the edges
    uint32_t n = 0; // vertices, the length of g
    struct graph *graph = nullptr;
    Value *g = nullptr; // vertex values under construction
    hash_state *hash_states[2] = {nullptr, nullptr}; // the two states of this attempt
    // Reused by every traversal of an attempt, so that a graph whose core falls
    // into many pieces does not make (and clear) a queue or a stack for each.
    // The queue is sized by the critical vertices: a new graph needs a new one.
    std::unique_ptr<vqueue, decltype(&vqueue_destroy)> queue{nullptr, &vqueue_destroy};
    std::vector<graph_iterator> frames;
};

// A critical traversal values the critical vertices reachable from v; 0 on
// success, 1 when some edge would need an index of m or more.
template <class Value>
using bmz_critical_traversal = uint8_t (*)(bmz_workspace<Value> *work, uint32_t v, Value *biggest_g_value,
                                           Value *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);

// Each new vertex takes the next value above every value tried so far.
template <class Value>
uint8_t bmz_traverse_critical_nodes(bmz_workspace<Value> *work, uint32_t v, Value *biggest_g_value,
                                    Value *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);
// As above, but values skipped because of a collision are offered again first,
// which keeps the sums low when the graph is small (c of 1.14 or less).
template <class Value>
uint8_t bmz_traverse_critical_nodes_heuristic(bmz_workspace<Value> *work, uint32_t v, Value *biggest_g_value,
                                              Value *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);
// The traversal a build with graph size factor c uses.
template <class Value>
bmz_critical_traversal<Value> bmz_choose_critical_traversal(double c);
// Values every vertex that the critical traversals left unvisited.
template <class Value>
void bmz_traverse_non_critical_nodes(bmz_workspace<Value> *work, uint8_t *used_edges, uint8_t *visited);

// What a successful construction leaves.
template <class Value>
struct bmz_construction {
    std::vector<Value> g; // n values
    std::array<hash_state_ptr, 2> hash_states;
};

// Draws hash states and values the vertices of a graph of m keys on n vertices
// (both checked by the caller), within the budgets; null when they ran out.
template <class Value>
std::unique_ptr<bmz_construction<Value>> bmz_construct(const build_context &context,
                                                       const std::array<VORN_HASH, 2> &hashfuncs, uint32_t m,
                                                       uint32_t n, double c);

} // namespace vorn

#endif
