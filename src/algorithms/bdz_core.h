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

// The fields of a 64-bit word of g that hold 3 (unchosen vertices), counted
// without a popcount instruction, among the fields whose bits mask keeps.
VORN_ALWAYS_INLINE uint32_t bdz_threes(uint64_t w, uint64_t mask)
{
    uint64_t x = w & (w >> 1) & 0x5555555555555555u & mask;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
}

// The chosen vertices among [4 from_byte, to), 32 fields a word. The fields after
// the last whole word (at most 31) come from one more word: the eight bytes that
// end with the byte of to - 1, shifted down to start at the first field wanted
// and masked after to - 1, so that no byte past g's last is read and no byte is
// looked up one at a time. Only an array of fewer than eight bytes is read byte
// by byte. Words are read only inside g; inlined next to a short array, the
// compiler cannot see that, hence the pragmas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline uint32_t bdz_chosen_between(const uint8_t *g, uint32_t from_byte, uint32_t to)
{
    uint32_t count = 0;
    uint32_t k = from_byte;
    for (; 4 * (k + 8) <= to; k += 8) {
        uint64_t w;
        std::memcpy(&w, g + k, sizeof w);
        count += 32 - bdz_threes(w, ~uint64_t{0});
    }
    const uint32_t fields = to - 4 * k; // 0 to 31
    if (fields == 0) return count;
    const uint32_t bytes_end = (to + 3) >> 2; // one past the byte of to - 1
    uint64_t w = 0;
    if (bytes_end >= 8) {
        std::memcpy(&w, g + bytes_end - 8, sizeof w);
        w >>= 8 * (8 - (bytes_end - k));
    } else {
        for (uint32_t i = k; i < bytes_end; ++i) w |= uint64_t{g[i]} << 8 * (i - k);
    }
    return count + fields - bdz_threes(w, (uint64_t{1} << 2 * fields) - 1);
}
#pragma GCC diagnostic pop


} // namespace vorn

#endif
