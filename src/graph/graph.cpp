#include "graph/graph.h"

#include "common/bits.h"
#include "common/vorn_assert.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace vorn {

// Edge e has two ends, slots 2e (its first vertex) and 2e + 1 (its second).
// Every vertex heads a singly linked list of the slots that lie on it, so the
// neighbour reached through slot s is the vertex at the other end, s ^ 1.
struct graph {
    uint32_t nnodes = 0;
    uint32_t nedges = 0; // capacity
    uint32_t cedges = 0; // edges added so far
    std::vector<uint32_t> ends;  // 2 * nedges: the vertex at each slot
    std::vector<uint32_t> next;  // 2 * nedges: next slot on the same vertex
    std::vector<uint32_t> first; // nnodes: first slot of each vertex
    std::vector<uint8_t> critical; // bit set over vertices
    uint32_t ncritical = 0;
};

namespace {

constexpr uint32_t no_slot = graph_no_neighbor;

} // namespace

graph *graph_new(uint32_t nnodes, uint32_t nedges)
{
    // Slots are numbered in 32 bits, and no_slot must stay out of their range.
    if (nedges > (no_slot - 1) / 2) return nullptr;
    try {
        auto g = std::make_unique<graph>();
        g->nnodes = nnodes;
        g->nedges = nedges;
        g->ends.assign(size_t{2} * nedges, 0);
        g->next.assign(size_t{2} * nedges, no_slot);
        g->first.assign(nnodes, no_slot);
        g->critical.assign(nnodes / 8 + 1, 0);
        return g.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void graph_destroy(graph *g) { delete g; }

void graph_clear_edges(graph *g)
{
    std::fill(g->first.begin(), g->first.end(), no_slot);
    std::fill(g->critical.begin(), g->critical.end(), 0);
    g->cedges = 0;
    g->ncritical = 0;
}

void graph_add_edge(graph *g, uint32_t v1, uint32_t v2)
{
    vorn_assert(g->cedges < g->nedges);
    vorn_assert(v1 < g->nnodes && v2 < g->nnodes);
    const uint32_t e = g->cedges++;
    const uint32_t s1 = 2 * e, s2 = 2 * e + 1;
    g->ends[s1] = v1;
    g->ends[s2] = v2;
    g->next[s1] = g->first[v1];
    g->first[v1] = s1;
    g->next[s2] = g->first[v2];
    g->first[v2] = s2;
}

bool graph_contains_edge(const graph *g, uint32_t v1, uint32_t v2)
{
    vorn_assert(v1 < g->nnodes && v2 < g->nnodes);
    for (uint32_t s = g->first[v1]; s != no_slot; s = g->next[s])
        if (g->ends[s ^ 1] == v2) return true;
    return false;
}

uint32_t graph_vertex_id(const graph *g, uint32_t e, uint32_t id)
{
    vorn_assert(e < g->cedges && id < 2);
    return g->ends[2 * e + id];
}

uint32_t graph_nnodes(const graph *g) { return g->nnodes; }

uint32_t graph_nedges(const graph *g) { return g->cedges; }

graph_iterator graph_neighbors_it(const graph *g, uint32_t v)
{
    vorn_assert(v < g->nnodes);
    return graph_iterator{v, g->first[v]};
}

uint32_t graph_next_neighbor(const graph *g, graph_iterator *it)
{
    if (it->slot == no_slot) return graph_no_neighbor;
    const uint32_t s = it->slot;
    it->slot = g->next[s];
    return g->ends[s ^ 1];
}

void graph_obtain_critical_nodes(graph *g)
{
    const uint32_t n = g->nnodes;
    std::vector<uint32_t> degree(n, 0);
    for (uint32_t s = 0; s < 2 * g->cedges; ++s) ++degree[g->ends[s]];

    // Peel: a vertex of degree 0 or 1 is deleted, which may bring its one
    // remaining neighbour down to degree 1 in turn. An edge lowers the degree of
    // its other end only while that end is still present, so each edge is taken
    // off exactly once, by whichever of its ends goes first.
    std::vector<uint8_t> deleted(n / 8 + 1, 0);
    std::vector<uint32_t> stack;
    stack.reserve(n);
    for (uint32_t v = 0; v < n; ++v) {
        if (degree[v] <= 1) {
            set_bit(deleted.data(), v);
            stack.push_back(v);
        }
    }
    while (!stack.empty()) {
        const uint32_t v = stack.back();
        stack.pop_back();
        for (uint32_t s = g->first[v]; s != no_slot; s = g->next[s]) {
            const uint32_t w = g->ends[s ^ 1];
            if (get_bit(deleted.data(), w)) continue;
            if (--degree[w] <= 1) {
                set_bit(deleted.data(), w);
                stack.push_back(w);
            }
        }
    }

    std::fill(g->critical.begin(), g->critical.end(), 0);
    g->ncritical = 0;
    for (uint32_t v = 0; v < n; ++v) {
        if (!get_bit(deleted.data(), v)) {
            set_bit(g->critical.data(), v);
            ++g->ncritical;
        }
    }
}

bool graph_node_is_critical(const graph *g, uint32_t v)
{
    vorn_assert(v < g->nnodes);
    return get_bit(g->critical.data(), v);
}

uint32_t graph_ncritical_nodes(const graph *g) { return g->ncritical; }

} // namespace vorn
