#include "algorithms/bdz_ph.h"

#include "algorithms/bdz_core.h"
#include "common/bits.h"
#include "common/fastmod.h"
#include "common/vorn_assert.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace vorn {

namespace {

// A build makes at most this many attempts, each with a fresh hash state.
constexpr uint32_t max_attempts = 100;
// Seeds are drawn modulo this: every attempt picks one of 15 hash functions.
constexpr uint32_t seed_range = 15;

constexpr std::array<uint8_t, 5> pow3_table = {1, 3, 9, 27, 81};

// lookup_table[k][b]: the k-th base-3 digit of b, so that a vertex value is read
// from its byte without arithmetic on the byte.
constexpr std::array<std::array<uint8_t, 256>, 5> lookup_table = [] {
    std::array<std::array<uint8_t, 256>, 5> table{};
    for (unsigned k = 0; k < 5; ++k)
        for (unsigned b = 0; b < 256; ++b) table[k][b] = static_cast<uint8_t>(b / pow3_table[k] % 3);
    return table;
}();

// The work of one build; it frees itself on every way out.
struct workspace {
    uint32_t m = 0, n = 0, r = 0;
    hash_state_ptr hash_state;
};

} // namespace

// ---- Assignment and packing ----

std::vector<uint8_t> assigning(uint32_t n, const hypergraph3 &graph, const uint32_t *queue)
{
    std::vector<uint8_t> values(static_cast<size_t>(std::ceil(n / 4.0)), 0);
    bdz_assign_values(graph, queue, values.data());
    return values;
}

std::vector<uint8_t> bdz_ph_optimization(const std::vector<uint8_t> &two_bit_values, uint32_t n)
{
    std::vector<uint8_t> packed(bdz_ph::packed_g_bytes(n), 0);
    for (uint32_t i = 0; i < n; ++i)
        packed[i / 5] = static_cast<uint8_t>(packed[i / 5] + get_2bit(two_bit_values.data(), i) * pow3_table[i % 5]);
    return packed;
}

uint32_t bdz_ph_choose_vertex(const uint8_t *g, const uint32_t u[3])
{
    const unsigned sum = lookup_table[u[0] % 5][g[u[0] / 5]] + lookup_table[u[1] % 5][g[u[1] / 5]] +
                         lookup_table[u[2] % 5][g[u[2] / 5]];
    return u[sum % 3];
}

// ---- Construction driver ----

void *bdz_ph::config_new()
{
    auto *bdz_ph = new (std::nothrow) bdz_ph_config_data{};
    vorn_assert(bdz_ph);
    return bdz_ph;
}

std::unique_ptr<bdz_ph_data> bdz_ph::build(const build_context &context, const settings &s, double c)
{
    // 0.0 asks for the default; a negative factor means nothing either.
    c = setting_value(bdz_ph_ranges[VORN_PARAM_C], c);
    workspace work;
    work.m = context.keys.key_count;
    const double r_wanted = std::ceil(work.m * c / 3.0);
    // n = 3r must stay within 32 bits (and r may still grow by one to be odd).
    if (!(r_wanted <= (UINT32_MAX / 3 - 1))) {
        context.say("Graph too large for %u keys with c = %f\n", work.m, c);
        return nullptr;
    }
    work.r = static_cast<uint32_t>(r_wanted);
    if (work.r % 2 == 0) work.r += 1;
    // With one vertex per third, every edge is (0, 1, 2): two keys or more can
    // never peel.
    if (work.m >= 2 && work.r < 3) work.r = 3;
    work.n = 3 * work.r;

    hypergraph3 graph(work.m, work.n);
    std::unique_ptr<uint32_t[]> queue(new uint32_t[work.m ? work.m : 1]);

    context.say("Entering mapping step for mph creation of %u keys with graph sized %u\n", work.m, work.n);
    for (uint32_t remaining = max_attempts;;) {
        if (context.stopped()) return nullptr;
        work.hash_state.reset(hash_state_new(s.hashfuncs[0], context.seed_range(seed_range), context.seeds));
        if (!work.hash_state) throw std::bad_alloc();
        if (bdz_mapping(context, work.hash_state.get(), work.m, work.r, graph, queue.get())) break;
        --remaining;
        work.hash_state.reset();
        context.say("acyclic graph creation failure - %u iterations remaining\n", remaining);
        if (context.keys_repeat()) return nullptr;
        if (remaining == 0) {
            if (!context.retry_with_wide_seeds()) return nullptr;
            remaining = max_attempts;
        }
    }

    graph.release_lists();
    context.say("Entering assigning step for mph creation of %u keys with graph sized %u\n", work.m, work.n);
    std::vector<uint8_t> two_bit_values = assigning(work.n, graph, queue.get());
    graph = hypergraph3(0, 0);
    queue.reset();

    context.say("Starting optimization step\n");
    auto f = std::make_unique<bdz_ph_data>();
    f->g = bdz_ph_optimization(two_bit_values, work.n);
    f->m = work.m;
    f->n = work.n;
    f->r = work.r;
    f->hash_state = std::move(work.hash_state);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

// ---- Storage and evaluation ----

uint32_t bdz_ph::packed_g_bytes(uint32_t n) { return static_cast<uint32_t>(std::ceil(n / 5.0)); }

bool bdz_ph::consistent(uint32_t m, uint32_t n, uint32_t r, uint32_t size)
{
    return r != 0 && r <= UINT32_MAX / 3 && n == 3 * r && m <= n && n == size;
}

void bdz_ph::derive(function &f) { f.view = {hash_view_of(f.hash_state.get()), f.r, fastmod_magic(f.r), f.g.data()}; }

template <class Cursor>
bdz_ph_view bdz_ph::view_of_block(Cursor &at)
{
    const hash_view hash = at.hash();
    const uint32_t r = at.u32();
    at.check([&] { return r != 0 && r <= UINT32_MAX / 3; });
    // A block holds no multiplier: the one of the last block's r serves again.
    static fastmod_memo r_magic;
    return {hash, r, at.magic(r, r_magic), at.bytes(packed_g_bytes(3 * r))};
}

VORN_ALWAYS_INLINE bdz_ph::place bdz_ph::locate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t h[3];
    place p;
    hash_vector(v.hash, key, keylen, h);
    bdz_vertices(h, v.r, v.r_magic, p.u);
    return p;
}

VORN_ALWAYS_INLINE void bdz_ph::prefetch(const view &v, const place &p)
{
    for (uint32_t u : p.u) prefetch_read(v.g + u / 5);
}

VORN_ALWAYS_INLINE uint32_t bdz_ph::finish(const view &v, const place &p) { return bdz_ph_choose_vertex(v.g, p.u); }

VORN_ALWAYS_INLINE uint32_t bdz_ph::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

const algorithm_entry_points bdz_ph_entry_points = entry_points<bdz_ph>();

} // namespace vorn
