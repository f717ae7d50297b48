// What the BDZ family shares on the peeled 3-graph: vertex values kept 2 bits
// each, their assignment, and the rank of a vertex among the chosen ones.
//
// Vertex v lives in byte v / 4, bits 2(v mod 4) and 2(v mod 4) + 1. BDZ (and
// BRZ's buckets) start every vertex at 3, "chosen by no key", so that after the
// assignment exactly the m chosen vertices hold 0..2; BDZ_PH starts them at 0.
#ifndef VORN_BDZ_CORE_H
#define VORN_BDZ_CORE_H

#include "algorithms/skeleton.h"
#include "common/fastmod.h"
#include "graph/hypergraph.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn {

// Entry x: how many of the four 2-bit fields of x are not 3.
inline constexpr std::array<uint8_t, 256> bdz_count_table = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x)
        for (unsigned field = 0; field < 4; ++field) table[x] += ((x >> (2 * field)) & 3) != 3;
    return table;
}();

inline uint8_t get_2bit(const uint8_t *g, uint32_t v) { return (g[v >> 2] >> ((v & 3) << 1)) & 3; }

// Stores value at v whatever the field held before.
inline void set_2bit(uint8_t *g, uint32_t v, uint8_t value)
{
    const unsigned shift = (v & 3) << 1;
    g[v >> 2] = static_cast<uint8_t>((g[v >> 2] & ~(3u << shift)) | (unsigned{value} << shift));
}

// A key's vertex in each third of the n = 3r vertices. Builds divide; evaluation
// multiplies by r_magic = fastmod_magic(r).
inline void bdz_vertices(const uint32_t h[3], uint32_t r, uint32_t (&u)[3])
{
    u[0] = h[0] % r;
    u[1] = h[1] % r + r;
    u[2] = h[2] % r + (r << 1);
}

inline void bdz_vertices(const uint32_t h[3], uint32_t r, uint64_t r_magic, uint32_t (&u)[3])
{
    u[0] = fastmod(h[0], r_magic, r);
    u[1] = fastmod(h[1], r_magic, r) + r;
    u[2] = fastmod(h[2], r_magic, r) + (r << 1);
}

// Maps count keys to edges of the 3-graph under hash and peels; true when every
// edge was removed, with the removal order in queue. for_each_key(visit) calls
// visit(key, keylen) once for each key, in a fixed order.
template <class ForEachKey>
bool bdz_map_and_peel(hash_view hash, uint32_t count, uint32_t r, hypergraph3 &graph, uint32_t *queue,
                      ForEachKey for_each_key)
{
    graph.clear();
    // Degrees are bytes: a vertex that reaches 256 edges would read as a leaf it is
    // not and let a broken assignment through, so such a graph counts as unpeelable.
    bool degrees_fit = true;
    for_each_key([&](const char *key, uint32_t keylen) {
        uint32_t h[3], u[3];
        hash_vector(hash, key, keylen, h);
        bdz_vertices(h, r, u);
        degrees_fit &= graph.add_edge(u);
        return true;
    });
    return degrees_fit && graph.peel(queue) == count;
}

// The same over the first m keys of a build's key source.
bool bdz_mapping(const build_context &context, const hash_state *state, uint32_t m, uint32_t r, hypergraph3 &graph,
                 uint32_t *queue);

// Gives every edge's vertices values whose sum modulo 3 names the vertex the
// edge owns, walking the removal queue backwards. g holds the starting value of
// every vertex (0 or 3, which are alike modulo 3).
void bdz_assign_values(const hypergraph3 &graph, const uint32_t *queue, uint8_t *g);

// The rank table of n vertices sampled every 2^b: entry k counts the chosen
// vertices below k 2^b. ceil(n / 2^b) entries.
std::vector<uint32_t> bdz_rank_table(const uint8_t *g, uint32_t n, uint32_t b);

// The chosen vertices among [4 from_byte, to): whole bytes eight at a time,
// then the byte of to with the fields from to on made 3. Words are read only
// where eight bytes lie before the byte of to; inlined next to a short array,
// the compiler cannot see that, hence the pragmas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline uint32_t bdz_chosen_between(const uint8_t *g, uint32_t from_byte, uint32_t to)
{
    constexpr uint64_t low_bits = 0x5555555555555555u;
    const uint32_t end = to >> 2;
    uint32_t count = 0;
    uint32_t k = from_byte;
    for (; k + 8 <= end; k += 8) {
        uint64_t w;
        std::memcpy(&w, g + k, sizeof w);
        // One bit per field that holds 3, counted without a popcount instruction.
        uint64_t x = w & (w >> 1) & low_bits;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        count += 32 - static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
    }
    for (; k < end; ++k) count += bdz_count_table[g[k]];
    if (to & 3) count += bdz_count_table[(g[end] | (0xFFu << (2 * (to & 3)))) & 0xFF];
    return count;
}
#pragma GCC diagnostic pop


} // namespace vorn

#endif
