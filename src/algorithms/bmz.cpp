#include "algorithms/bmz.h"

#include "algorithms/graph_edges.h"
#include "common/fastmod.h"

#include <cmath>

namespace vorn {

std::unique_ptr<bmz_data> bmz::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("BMZ")) return nullptr;
    const uint32_t m = context.keys.key_count;
    c = setting_value(bmz_ranges[VORN_PARAM_C], c);
    // n is a u32 (the comparison also turns away a c that is not a number).
    if (!(c * m <= 4294967295.0)) {
        context.say("Graph for BMZ is too large for %u keys\n", m);
        return nullptr;
    }
    // One vertex is allowed: every edge is then a self loop, and the build fails there.
    const auto n = static_cast<uint32_t>(std::ceil(c * m));
    auto built = bmz_construct<uint32_t>(context, s.hashfuncs, m, n, c);
    if (!built) return nullptr;

    auto f = std::make_unique<bmz_data>();
    f->m = m;
    f->n = n;
    f->g = std::move(built->g);
    f->hash_states = std::move(built->hash_states);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

bool bmz::consistent(uint32_t n, uint32_t m, uint32_t size)
{
    return n >= 2 && m != 0 && m <= uint64_t{n} * (n - 1) / 2 && m == size;
}

void bmz::derive(function &f)
{
    f.view = {hash_view_of(f.hash_states[0].get()), hash_view_of(f.hash_states[1].get()), f.n, fastmod_magic(f.n),
              reinterpret_cast<const unsigned char *>(f.g.data())};
}

template <class Cursor>
bmz_view bmz::view_of_block(Cursor &at)
{
    const hash_view first = at.hash();
    const hash_view second = at.hash();
    const uint32_t n = at.u32();
    // The block holds no m: one key stands for any number a graph on n vertices can have.
    at.check([&] { return consistent(n, 1, 1); });
    static fastmod_memo n_magic;
    return {first, second, n, at.magic(n, n_magic), at.bytes(4 * size_t{n})};
}

VORN_ALWAYS_INLINE uint32_t bmz::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

VORN_ALWAYS_INLINE uint32_t bmz::finish(const view &v, const place &p)
{
    // Values of the forest may lie near 2^32: the sum wraps back to the index.
    return load_u32(v.g + 4 * size_t{p.h1}) + load_u32(v.g + 4 * size_t{p.h2});
}

const algorithm_entry_points bmz_entry_points = entry_points<bmz>();

} // namespace vorn
