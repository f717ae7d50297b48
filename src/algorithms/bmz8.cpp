#include "algorithms/bmz8.h"

#include "algorithms/graph_edges.h"

#include <cmath>

namespace vorn {

namespace {

constexpr uint32_t max_keys = bmz8_max_keys;
constexpr uint32_t max_vertices = 255;

// Checks the request and gives the number of vertices; 0 (with a message) for a
// key set or a graph size that BMZ8 cannot hold. Draws no seed.
uint32_t vertices_for(const build_context &context, double c)
{
    const uint32_t key_count = context.keys.key_count;
    if (key_count > max_keys) {
        context.say("The number of keys in BMZ8 must be lower than 256.\n");
        return 0;
    }
    if (key_count == 0) {
        context.say("The number of keys in BMZ8 must be greater than 0.\n");
        return 0;
    }
    // n lives in a byte and seeds are drawn modulo n: only 1..255 vertices will do
    // (the comparison also turns away a c that is not a number).
    const double vertices = std::ceil(c * key_count);
    if (!(vertices >= 1.0 && vertices <= max_vertices)) {
        context.say("The number of vertices in BMZ8 must be between 1 and 255: %u keys with c = %f give %.0f.\n",
                    key_count, c, vertices);
        return 0;
    }
    return static_cast<uint32_t>(vertices);
}

} // namespace

std::unique_ptr<bmz8_data> bmz8::build(const build_context &context, const settings &s, double c)
{
    c = setting_value(bmz8_ranges[VORN_PARAM_C], c);
    const uint32_t n = vertices_for(context, c);
    if (n == 0) return nullptr;
    const uint32_t m = context.keys.key_count;
    auto built = bmz_construct<uint8_t>(context, s.hashfuncs, m, n, c);
    if (!built) return nullptr;

    auto f = std::make_unique<bmz8_data>();
    f->m = static_cast<uint8_t>(m);
    f->n = static_cast<uint8_t>(n);
    f->g = std::move(built->g);
    f->hash_states = std::move(built->hash_states);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

// ---- Storage and evaluation ----

bool bmz8::consistent(uint32_t n, uint32_t m, uint32_t size)
{
    return n >= 2 && m != 0 && m <= n * (n - 1) / 2 && m == size;
}

void bmz8::derive(function &f)
{
    f.view = {hash_view_of(f.hash_states[0].get()), hash_view_of(f.hash_states[1].get()), f.n, f.g.data()};
}

template <class Cursor>
bmz8_view bmz8::view_of_block(Cursor &at)
{
    const hash_view first = at.hash();
    const hash_view second = at.hash();
    const uint32_t n = at.u8();
    // The block holds no m: one key stands for any number a graph on n vertices can have.
    at.check([&] { return consistent(n, 1, 1); });
    return {first, second, n, at.bytes(n)};
}

VORN_ALWAYS_INLINE uint32_t bmz8::evaluate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t h1, h2;
    edge_ends(hash(v.first, key, keylen), hash(v.second, key, keylen), v.n, &h1, &h2);
    return static_cast<uint8_t>(v.g[h1] + v.g[h2]);
}

const algorithm_entry_points bmz8_entry_points = entry_points<bmz8>();

} // namespace vorn
