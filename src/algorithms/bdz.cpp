#include "algorithms/bdz.h"

#include "algorithms/bdz_core.h"
#include "common/fastmod.h"
#include "common/vorn_assert.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vorn {

namespace {

constexpr uint32_t min_b = static_cast<uint32_t>(bdz_ranges[VORN_PARAM_B].lower);
constexpr uint32_t max_b = static_cast<uint32_t>(bdz_ranges[VORN_PARAM_B].upper);
// A build makes at most this many attempts, each with a fresh hash state.
constexpr uint32_t max_attempts = 100;
// Seeds take the whole rand() range: with BDZ_PH's 15 hash functions, sets of a
// few dozen keys would fail every attempt now and then.
constexpr uint32_t seed_range = 0xFFFFFFFF;

bdz_config_data &settings_of(vorn_config *config) { return *static_cast<bdz_config_data *>(config->algo_data); }

} // namespace

void bdz_config_set_b(vorn_config *config, uint32_t b)
{
    settings_of(config).b = whole_value(bdz_ranges[VORN_PARAM_B], b);
}

std::unique_ptr<bdz_data> bdz::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("BDZ")) return nullptr;
    const uint32_t m = context.keys.key_count;
    c = setting_value(bdz_ranges[VORN_PARAM_C], c);
    const double r_wanted = std::ceil(m * c / 3.0);
    // 3r must stay within 32 bits, with room for r to grow by one to be odd.
    if (!(r_wanted <= UINT32_MAX / 3 - 1)) {
        context.say("Graph for BDZ is too large for %u keys\n", m);
        return nullptr;
    }
    auto r = static_cast<uint32_t>(r_wanted);
    if (r % 2 == 0) ++r;
    // With r = 1 two keys are both the edge (0, 1, 2), which never peels.
    if (m >= 2 && r < 3) r = 3;
    const uint32_t n = 3 * r;

    hypergraph3 graph(m, n);
    std::unique_ptr<uint32_t[]> queue(new uint32_t[m]);
    hash_state_ptr state;
    context.say("Entering mapping step for mph creation of %u keys with graph sized %u\n", m, n);
    for (uint32_t remaining = max_attempts;;) {
        if (context.stopped()) return nullptr;
        state.reset(hash_state_new(s.hashfuncs[0], seed_range, context.seeds));
        if (!state) throw std::bad_alloc();
        if (bdz_mapping(context, state.get(), m, r, graph, queue.get())) break;
        --remaining;
        state.reset();
        context.say("acyclic graph creation failure - %u iterations remaining\n", remaining);
        if (remaining == 0 || context.keys_repeat()) return nullptr;
    }

    graph.release_lists();
    context.say("Entering assigning step for mph creation of %u keys with graph sized %u\n", m, n);
    auto f = std::make_unique<bdz_data>();
    f->g.assign(g_bytes(n), 0xFF);
    bdz_assign_values(graph, queue.get(), f->g.data());
    graph = hypergraph3(0, 0);
    queue.reset();

    context.say("Entering ranking step for mph creation of %u keys with graph sized %u\n", m, n);
    f->ranktable = bdz_rank_table(f->g.data(), n, s.b);
    const uint32_t count = bdz_chosen_between(f->g.data(), 0, n);
    vorn_assert(count == m);
    f->m = m;
    f->n = n;
    f->r = r;
    f->b = s.b;
    f->ranktablesize = static_cast<uint32_t>(f->ranktable.size());
    f->hash_state = std::move(state);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

bool bdz::consistent(uint32_t m, uint32_t n, uint32_t r, uint32_t b, uint32_t ranktablesize, uint32_t size)
{
    if (r == 0 || r > UINT32_MAX / 3 || n != 3 * r || b < min_b || b > max_b) return false;
    const uint64_t sample = uint64_t{1} << b;
    return ranktablesize == (n + sample - 1) >> b && m != 0 && m <= n && m == size;
}

bool bdz::ranks_hold(const function &f)
{
    return f.ranktable == bdz_rank_table(f.g.data(), f.n, f.b) && bdz_chosen_between(f.g.data(), 0, f.n) == f.m;
}

void bdz::derive(function &f)
{
    f.view = {hash_view_of(f.hash_state.get()), f.r, fastmod_magic(f.r), f.b,
              reinterpret_cast<const unsigned char *>(f.ranktable.data()), f.g.data()};
}

template <class Cursor>
bdz_view bdz::view_of_block(Cursor &at)
{
    const hash_view hash = at.hash();
    const uint32_t r = at.u32();
    const uint32_t b = at.u32();
    const uint32_t ranktablesize = at.u32();
    // The block holds no m: one key stands for any number a graph of 3r vertices holds.
    at.check([&] { return consistent(1, 3 * r, r, b, ranktablesize, 1); });
    const uint8_t *table = at.bytes(4 * size_t{ranktablesize});
    static fastmod_memo r_magic;
    const uint64_t magic = at.magic(r, r_magic);
    const uint8_t *g = at.bytes(g_bytes(3 * r));
    // The table must be g's own, as the loader requires of a stored body: an
    // altered entry would give keys indexes far beyond the range.
    at.check([&] {
        const std::vector<uint32_t> own = bdz_rank_table(g, 3 * r, b);
        return std::memcmp(own.data(), table, 4 * own.size()) == 0;
    });
    return {hash, r, magic, b, table, g};
}

VORN_ALWAYS_INLINE bdz::place bdz::locate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t h[3];
    place p;
    hash_vector(v.hash, key, keylen, h);
    bdz_vertices(h, v.r, v.r_magic, p.u);
    return p;
}

VORN_ALWAYS_INLINE void bdz::prefetch(const view &v, const place &p)
{
    for (uint32_t u : p.u) prefetch_read(v.g + (u >> 2));
}

VORN_ALWAYS_INLINE uint32_t bdz::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

uint32_t bdz::range_of(const view &v)
{
    const uint32_t n = 3 * v.r;
    const uint32_t last = (n - 1) >> v.b;
    return load_u32(v.ranktable + 4 * size_t{last}) + bdz_chosen_between(v.g, (last << v.b) >> 2, n);
}

VORN_ALWAYS_INLINE uint32_t bdz::finish(const view &v, const place &p)
{
    const uint32_t(&u)[3] = p.u;
    const unsigned j = (get_2bit(v.g, u[0]) + get_2bit(v.g, u[1]) + get_2bit(v.g, u[2])) % 3;
    const uint32_t chosen = u[j];
    const uint32_t sample = chosen >> v.b;
    return load_u32(v.ranktable + 4 * size_t{sample}) + bdz_chosen_between(v.g, (sample << v.b) >> 2, chosen);
}

const algorithm_entry_points bdz_entry_points = entry_points<bdz>();

} // namespace vorn
