// The edge of a key in the graph algorithms (CHM, BMZ, BMZ8): two hash values
// reduced modulo the number of vertices n. A key whose hashes meet on one vertex
// moves its second end on by one, wrapping to 0, so that only a one-vertex graph
// has self loops. Builds and evaluation share this rule.
#ifndef VORN_GRAPH_EDGES_H
#define VORN_GRAPH_EDGES_H

#include "common/fastmod.h"

#include <cstdint>

namespace vorn {

inline void edge_ends(uint32_t hash1, uint32_t hash2, uint32_t n, uint32_t *h1, uint32_t *h2)
{
    *h1 = hash1 % n;
    *h2 = hash2 % n;
    if (*h1 == *h2 && ++*h2 == n) *h2 = 0;
}

// The same with the remainders taken by multiplication (n_magic = fastmod_magic(n)).
inline void edge_ends(uint32_t hash1, uint32_t hash2, uint32_t n, uint64_t n_magic, uint32_t *h1, uint32_t *h2)
{
    *h1 = fastmod(hash1, n_magic, n);
    *h2 = fastmod(hash2, n_magic, n);
    if (*h1 == *h2 && ++*h2 == n) *h2 = 0;
}

// A key's edge in a function whose values are n u32 words at g (any alignment):
// the steps of evaluation that CHM and BMZ share, for batches.
struct edge_place {
    uint32_t h1, h2;
};

template <class View>
inline edge_place locate_edge(const View &v, const char *key, uint32_t keylen)
{
    edge_place p;
    edge_ends(hash(v.first, key, keylen), hash(v.second, key, keylen), v.n, v.n_magic, &p.h1, &p.h2);
    return p;
}

template <class View>
inline void prefetch_edge(const View &v, const edge_place &p)
{
    __builtin_prefetch(v.g + 4 * size_t{p.h1}, 0, 3);
    __builtin_prefetch(v.g + 4 * size_t{p.h2}, 0, 3);
}

// The stored body of CHM and BMZ, one layout: u32 2 (the number of hash states),
// both states, u32 n, u32 m, n u32 values of g. consistent(n, m, size) states
// what the algorithm requires of the counts before g is read.
template <class Body, class F>
bool graph_function_body(Body &body, F &f, bool (*consistent)(uint32_t n, uint32_t m, uint32_t size))
{
    uint32_t states = 2;
    return body.u32(states) && body.check(states == 2) && body.hash(f.hash_states[0]) &&
           body.hash(f.hash_states[1]) && body.u32(f.n) && body.u32(f.m) &&
           body.check(consistent(f.n, f.m, body.size())) && body.words(f.g, f.n);
}

} // namespace vorn

#endif
