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

#include "hashing/hash.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>

struct graph;

// Settings and work record of a build (vorn_config::algo_data).
struct bmz8_config_data {
    VORN_HASH hashfuncs[2]; // first and second end vertex
    uint8_t m;              // keys, which are the edges
    uint8_t n;              // vertices, the length of g
    struct graph *graph;    // only while bmz8_new runs
    uint8_t *g;             // vertex values under construction
    hash_state **hash_states; // three entries: the two states of this attempt, then null
};

// A built or loaded function (vorn_mphf::algo_data).
struct bmz8_data {
    uint8_t m;
    uint8_t n;
    uint8_t *g;               // n bytes
    hash_state **hash_states; // the two states, then null
};

void *bmz8_config_new();
void bmz8_config_destroy(vorn_config *config);
void bmz8_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs);
vorn_mphf *bmz8_new(vorn_config *config, double c);

// The index of the key (0..255; below m for the keys of the set).
uint32_t bmz8_search(const vorn_mphf *mphf, const char *key, uint32_t keylen);
int bmz8_dump(const vorn_mphf *mphf, FILE *fd);
int bmz8_load(FILE *fd, vorn_mphf *mphf);
void bmz8_destroy(vorn_mphf *mphf);
void bmz8_pack(const vorn_mphf *mphf, void *packed);
uint32_t bmz8_packed_size(const vorn_mphf *mphf);
uint32_t bmz8_search_packed(const void *packed, const char *key, uint32_t keylen);

// ---- Steps of a build, exposed for the unit's tests ----

// Reads every key once and adds its edge to bmz8->graph under the current hash
// states; 1 when the result is a simple graph of all m keys, 0 at the first self
// loop or repeated vertex pair.
int bmz8_gen_edges(vorn_config *config);

// A critical traversal values the critical vertices reachable from v; 0 on
// success, 1 when some edge would need an index of m or more.
using bmz8_critical_traversal = uint8_t (*)(bmz8_config_data *bmz8, uint32_t v, uint8_t *biggest_g_value,
                                            uint8_t *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);
// Each new vertex takes the next value above every value tried so far.
uint8_t bmz8_traverse_critical_nodes(bmz8_config_data *bmz8, uint32_t v, uint8_t *biggest_g_value,
                                     uint8_t *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);
// As above, but values skipped because of a collision are offered again first,
// which keeps the sums low when the graph is small (c of 1.14 or less).
uint8_t bmz8_traverse_critical_nodes_heuristic(bmz8_config_data *bmz8, uint32_t v, uint8_t *biggest_g_value,
                                               uint8_t *biggest_edge_value, uint8_t *used_edges, uint8_t *visited);
// The traversal a build with graph size factor c uses.
bmz8_critical_traversal bmz8_choose_critical_traversal(double c);

// Values every vertex that the critical traversals left unvisited.
void bmz8_traverse_non_critical_nodes(bmz8_config_data *bmz8, uint8_t *used_edges, uint8_t *visited);
// Depth-first from the visited vertex v: each unvisited neighbour w gets the value
// that gives edge {v, w} the next free index.
void bmz8_traverse(bmz8_config_data *bmz8, uint8_t *used_edges, uint32_t v, uint32_t *unused_edge_index,
                   uint8_t *visited);
// The smallest index at or above unused_edge_index that no critical edge took.
uint32_t next_unused_edge(bmz8_config_data *bmz8, uint8_t *used_edges, uint32_t unused_edge_index);

#endif
