// BDZ_PH: a perfect (not minimal) hash function from a peeled random 3-graph.
//
// Every key is an edge of a 3-partite 3-uniform hypergraph on n = 3r vertices (r
// odd, n about 1.23 m by default). Once the graph is peeled, every vertex gets a
// value 0, 1 or 2 such that the values of a key's three vertices add up, modulo 3,
// to the position of the vertex the key owns. Values are kept five to a byte.
#ifndef VORN_BDZ_PH_H
#define VORN_BDZ_PH_H

#include "hashing/hash.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>

// Settings and work record of a build (vorn_config::algo_data).
struct bdz_ph_config_data {
    VORN_HASH hashfuncs[1];
    uint32_t m; // keys
    uint32_t n; // vertices, 3r
    uint32_t r; // vertices per part, odd
    uint8_t *g; // vertex values during a build
    struct hash_state *hash_state;
};

// A built function (vorn_mphf::algo_data).
struct bdz_ph_data {
    uint32_t m;
    uint32_t n;
    uint32_t r;
    uint8_t *g; // ceil(n/5) bytes, five base-3 vertex values per byte
    struct hash_state *hash_state;
    uint64_t r_magic; // fastmod_magic(r), derived from r and never stored
};

void *bdz_ph_config_new();
void bdz_ph_config_destroy(vorn_config *config);
void bdz_ph_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs);
vorn_mphf *bdz_ph_new(vorn_config *config, double c);

uint32_t bdz_ph_search(const vorn_mphf *mphf, const char *key, uint32_t keylen);
int bdz_ph_dump(const vorn_mphf *mphf, FILE *fd);
int bdz_ph_load(FILE *fd, vorn_mphf *mphf);
void bdz_ph_destroy(vorn_mphf *mphf);
void bdz_ph_pack(const vorn_mphf *mphf, void *packed);
uint32_t bdz_ph_packed_size(const vorn_mphf *mphf);
uint32_t bdz_ph_search_packed(const void *packed, const char *key, uint32_t keylen);

// ---- Steps of a build, exposed for the unit's tests ----

inline constexpr uint32_t bdz_ph_no_edge = 0xFFFFFFFFu;

struct bdz_ph_edge {
    uint32_t vertices[3]; // one vertex in each part: [0, r), [r, 2r), [2r, 3r)
    uint32_t nexts[3];    // next edge on the incidence list of vertices[i]
};

struct bdz_ph_graph3 {
    uint32_t edge_count;
    bdz_ph_edge *edges;
    uint32_t *first;  // head of each vertex's incidence list
    uint8_t *degree;  // edges on each list, modulo 256
    uint32_t vertex_count; // entries of first and degree
};

bool bdz_ph_alloc_graph3(bdz_ph_graph3 *graph, uint32_t m, uint32_t n);
void bdz_ph_init_graph3(bdz_ph_graph3 *graph, uint32_t m, uint32_t n);
void bdz_ph_free_graph3(bdz_ph_graph3 *graph);
void bdz_ph_partial_free_graph3(bdz_ph_graph3 *graph);
void bdz_ph_add_edge(bdz_ph_graph3 *graph, uint32_t u0, uint32_t u1, uint32_t u2);
void bdz_ph_remove_edge(bdz_ph_graph3 *graph, uint32_t e);
// Peels the graph into queue (m entries) in removal order; 0 when every edge was
// removed, negative otherwise.
int32_t bdz_ph_generate_queue(uint32_t m, uint32_t n, uint32_t *queue, bdz_ph_graph3 *graph);
void bdz_ph_dump_graph(const bdz_ph_graph3 *graph, uint32_t edge_count, uint32_t vertex_count);
// Maps every key of the source to an edge and peels; 1 when the graph is peelable.
int bdz_ph_mapping(vorn_config *config, bdz_ph_graph3 *graph, uint32_t *queue);
// Gives every vertex its value (2 bits each into cfg->g) by walking the queue backwards.
void assigning(bdz_ph_config_data *cfg, const bdz_ph_graph3 *graph, const uint32_t *queue);
// Repacks cfg->g from 2 bits per vertex to five base-3 values per byte.
void bdz_ph_optimization(bdz_ph_config_data *cfg);

// The vertex a key owns, among its three, under the packed values g.
uint32_t bdz_ph_choose_vertex(const uint8_t *g, const uint32_t u[3]);

#endif
