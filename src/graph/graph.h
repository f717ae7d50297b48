// An undirected graph with a fixed vertex set and room for a fixed number of
// edges, for the graph-based algorithms (BMZ8 and its relatives).
//
// Edges are numbered 0, 1, 2, ... in the order they are added and remember the
// order of their two end vertices. Each vertex keeps the list of its edges, so
// that its neighbours can be walked without a separate index. After
// graph_obtain_critical_nodes, the vertices of the 2-core are marked critical.
#ifndef VORN_GRAPH_H
#define VORN_GRAPH_H

#include <cstdint>

namespace vorn {

struct graph;

// The value graph_next_neighbor gives when a vertex has no more neighbours.
inline constexpr uint32_t graph_no_neighbor = 0xFFFFFFFFu;

// A walk over one vertex's neighbours; a plain value the caller keeps on its stack.
struct graph_iterator {
    uint32_t vertex;
    uint32_t slot; // next edge end on the vertex's list, or graph_no_neighbor
};

// Vertices 0..nnodes-1, room for nedges edges, no edges yet. Null when memory
// cannot be obtained.
graph *graph_new(uint32_t nnodes, uint32_t nedges);
void graph_destroy(graph *g);

// Removes every edge (and the critical marks); keeps the vertices.
void graph_clear_edges(graph *g);
// Adds the edge {v1, v2} as the next edge number; v1 stays its first vertex.
void graph_add_edge(graph *g, uint32_t v1, uint32_t v2);
// True when an edge joins v1 and v2, in either order.
bool graph_contains_edge(const graph *g, uint32_t v1, uint32_t v2);
// The first (id 0) or second (id 1) vertex given to graph_add_edge for edge e.
uint32_t graph_vertex_id(const graph *g, uint32_t e, uint32_t id);

uint32_t graph_nnodes(const graph *g);
// Number of edges added since the graph was made or last cleared.
uint32_t graph_nedges(const graph *g);

// The neighbours of v, once for each edge incident to v: the most recently added
// edge first. A self loop yields v twice, once from each of its ends.
graph_iterator graph_neighbors_it(const graph *g, uint32_t v);
uint32_t graph_next_neighbor(const graph *g, graph_iterator *it);

// Marks the critical vertices: those left after repeatedly deleting vertices of
// degree 0 or 1 (the 2-core). Every vertex on a cycle or on a path between two
// cycles is critical; the others, with their edges, form a forest. Its work
// arrays are sized by the vertex count; it throws std::bad_alloc without them.
void graph_obtain_critical_nodes(graph *g);
bool graph_node_is_critical(const graph *g, uint32_t v);
uint32_t graph_ncritical_nodes(const graph *g);

} // namespace vorn

#endif
