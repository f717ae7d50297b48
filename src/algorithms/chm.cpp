#include "algorithms/chm.h"

#include "algorithms/graph_edges.h"
#include "common/bits.h"
#include "common/fastmod.h"

#include <cmath>
#include <new>

namespace vorn {

namespace {

// A build makes at most this many attempts, each with fresh hash states.
constexpr uint32_t max_attempts = 100;

// Maps every key to an edge under the two states and peels; true when the graph
// is a forest.
bool mapping(const build_context &context, const std::array<hash_state_ptr, 2> &states, uint32_t m, uint32_t n,
             hypergraph2 &graph, uint32_t *queue)
{
    graph.clear();
    const hash_view first = hash_view_of(states[0].get()), second = hash_view_of(states[1].get());
    context.for_each_key(m, [&](const char *key, uint32_t keylen) {
        uint32_t u[2];
        edge_ends(hash(first, key, keylen), hash(second, key, keylen), n, &u[0], &u[1]);
        graph.add_edge(u);
        return true;
    });
    return graph.peel(queue) == m;
}

} // namespace

std::vector<uint32_t> chm_assign(uint32_t m, uint32_t n, const hypergraph2 &graph, const uint32_t *queue)
{
    std::vector<uint32_t> g(n, 0);
    std::vector<uint8_t> visited(n / 8 + 1, 0);
    uint8_t *seen = visited.data();
    // In reverse peeling order each edge still has an unvisited end, the one that
    // was a leaf when the edge was peeled, and a value once set never changes.
    for (uint32_t q = graph.edge_count(); q-- > 0;) {
        const uint32_t e = queue[q];
        const uint32_t a = graph.edge_at(e).vertices[0], b = graph.edge_at(e).vertices[1];
        if (!get_bit(seen, a)) {
            if (!get_bit(seen, b)) set_bit(seen, b);
            g[a] = static_cast<uint32_t>((uint64_t{e} + m - g[b]) % m);
            set_bit(seen, a);
        } else {
            g[b] = static_cast<uint32_t>((uint64_t{e} + m - g[a]) % m);
            set_bit(seen, b);
        }
    }
    return g;
}

std::unique_ptr<chm_data> chm::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("CHM")) return nullptr;
    const uint32_t m = context.keys.key_count;
    c = setting_value(chm_ranges[VORN_PARAM_C], c);
    if (!(c * m <= 4294967295.0)) {
        context.say("Graph for CHM is too large for %u keys\n", m);
        return nullptr;
    }
    const auto n = static_cast<uint32_t>(std::ceil(c * m));
    // An acyclic graph of m edges has more than m vertices.
    if (n <= m) {
        context.say("Graph for CHM must have more vertices than keys (%u vertices, %u keys)\n", n, m);
        return nullptr;
    }

    hypergraph2 graph(m, n);
    std::unique_ptr<uint32_t[]> queue(new uint32_t[m]);
    std::array<hash_state_ptr, 2> states;

    context.say("Entering mapping step for mph creation of %u keys with graph sized %u\n", m, n);
    for (uint32_t remaining = max_attempts;;) {
        if (context.stopped()) return nullptr;
        for (auto &state : states) state.reset();
        for (int i = 0; i < 2; ++i) {
            states[i].reset(hash_state_new(s.hashfuncs[i], context.seed_range(n), context.seeds));
            if (!states[i]) throw std::bad_alloc();
        }
        if (mapping(context, states, m, n, graph, queue.get())) break;
        --remaining;
        context.say("acyclic graph creation failure - %u iterations remaining\n", remaining);
        if (context.keys_repeat()) return nullptr;
        if (remaining == 0) {
            if (!context.retry_with_wide_seeds()) return nullptr;
            remaining = max_attempts;
        }
    }

    graph.release_lists();
    context.say("Entering assigning step for mph creation of %u keys with graph sized %u\n", m, n);
    auto f = std::make_unique<chm_data>();
    f->g = chm_assign(m, n, graph, queue.get());
    f->m = m;
    f->n = n;
    f->hash_states = std::move(states);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

void chm::derive(function &f)
{
    f.view = {hash_view_of(f.hash_states[0].get()), hash_view_of(f.hash_states[1].get()), f.n, f.m,
              fastmod_magic(f.n), reinterpret_cast<const unsigned char *>(f.g.data())};
}

template <class Cursor>
chm_view chm::view_of_block(Cursor &at)
{
    const hash_view first = at.hash();
    const hash_view second = at.hash();
    const uint32_t n = at.u32();
    const uint32_t m = at.u32();
    // The block has no size of its own: m is it.
    at.check([&] { return consistent(n, m, m); });
    static fastmod_memo n_magic;
    const uint64_t n_magic_value = at.magic(n, n_magic);
    const unsigned char *g = at.bytes(4 * size_t{n});
    // As the loader requires of a stored body: a value at or above m would
    // give an index beyond m.
    at.check([&] { return values_below_m(g, n, m); });
    return {first, second, n, m, n_magic_value, g};
}

VORN_ALWAYS_INLINE uint32_t chm::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

VORN_ALWAYS_INLINE uint32_t chm::finish(const view &v, const place &p)
{
    // Both values are below m, so one subtraction finishes the remainder.
    const uint64_t sum = uint64_t{load_u32(v.g + 4 * size_t{p.h1})} + load_u32(v.g + 4 * size_t{p.h2});
    return static_cast<uint32_t>(sum >= v.m ? sum - v.m : sum);
}

const algorithm_entry_points chm_entry_points = entry_points<chm>();

} // namespace vorn
