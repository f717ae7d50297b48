#include "algorithms/bmz8.h"

#include "common/bits.h"
#include "common/vorn_assert.h"
#include "graph/vqueue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorn {

namespace {

// g values are bytes and every index must be one of them.
constexpr uint32_t max_keys = 255;
constexpr uint32_t max_vertices = 255;
constexpr double default_c = 1.15;
// At or below this graph size factor the sums run short of room, and the
// heuristic traversal, which reuses skipped values, is the one that copes.
constexpr double heuristic_c_limit = 1.14;
// Each mapping attempt may redraw the hash functions this many times to get a
// simple graph; a build makes at most mapping_budget attempts.
constexpr uint32_t edge_generation_budget = 100;
constexpr uint32_t mapping_budget = 20;

// The two end vertices of a key's edge from its two hash values. A key whose
// hashes meet on one vertex moves its second end on by one, wrapping to 0, so
// that only a one-vertex graph has self loops; build and evaluation share this.
inline void edge_ends(uint32_t hash1, uint32_t hash2, uint32_t n, uint32_t *h1, uint32_t *h2)
{
    *h1 = hash1 % n;
    *h2 = hash2 % n;
    if (*h1 == *h2 && ++*h2 == n) *h2 = 0;
}

} // namespace

// ---- Edge generation ----

namespace {

// Reads every key once and adds its edge to the graph under the current hash
// states; true when the result is a simple graph of all m keys, false at the
// first self loop or repeated vertex pair.
bool gen_edges(const build_context &context, bmz8_workspace *bmz8)
{
    graph_clear_edges(bmz8->graph);
    const hash_view first = hash_view_of(bmz8->hash_states[0]), second = hash_view_of(bmz8->hash_states[1]);
    uint32_t e = 0;
    return context.for_each_key(bmz8->m, [&](const char *key, uint32_t keylen) {
        uint32_t h1, h2;
        edge_ends(hash(first, key, keylen), hash(second, key, keylen), bmz8->n, &h1, &h2);
        if (h1 == h2) {
            context.say("Self loop for key %u\n", e);
            return false;
        }
        if (graph_contains_edge(bmz8->graph, h1, h2)) {
            context.say("A non simple graph was generated\n");
            return false;
        }
        graph_add_edge(bmz8->graph, h1, h2);
        ++e;
        return true;
    });
}

} // namespace

// ---- Critical vertices ----

namespace {

enum class trial { fits, collision, too_big };

// Whether value t for the unvalued critical vertex u gives every edge to an
// already valued critical neighbour a free index below m. The first neighbour
// that fails decides; sums are formed in 32 bits, so they never wrap.
trial try_value(const bmz8_workspace *bmz8, uint32_t u, uint32_t t, const uint8_t *used_edges,
                const uint8_t *visited)
{
    graph_iterator it = graph_neighbors_it(bmz8->graph, u);
    for (uint32_t w; (w = graph_next_neighbor(bmz8->graph, &it)) != graph_no_neighbor;) {
        if (!graph_node_is_critical(bmz8->graph, w) || !get_bit(visited, w)) continue;
        const uint32_t index = t + bmz8->g[w];
        if (index >= bmz8->m) return trial::too_big;
        if (get_bit(used_edges, index)) return trial::collision;
    }
    return trial::fits;
}

// Gives u the value t that try_value accepted: its edges to valued critical
// neighbours take their indexes, and u joins the breadth-first queue.
void give_value(bmz8_workspace *bmz8, uint32_t u, uint32_t t, uint8_t *biggest_edge_value, uint8_t *used_edges,
                uint8_t *visited, vqueue *queue)
{
    graph_iterator it = graph_neighbors_it(bmz8->graph, u);
    for (uint32_t w; (w = graph_next_neighbor(bmz8->graph, &it)) != graph_no_neighbor;) {
        if (!graph_node_is_critical(bmz8->graph, w) || !get_bit(visited, w)) continue;
        const uint32_t index = t + bmz8->g[w];
        set_bit(used_edges, index);
        if (index > *biggest_edge_value) *biggest_edge_value = static_cast<uint8_t>(index);
    }
    bmz8->g[u] = static_cast<uint8_t>(t);
    set_bit(visited, u);
    vqueue_insert(queue, u);
}

using queue_ptr = std::unique_ptr<vqueue, decltype(&vqueue_destroy)>;

// Starts a traversal at r. A later group of critical vertices starts near the
// middle of the indexes taken so far, so that its sums can still fit below m.
queue_ptr start_traversal(bmz8_workspace *bmz8, uint32_t r, uint8_t biggest_edge_value, uint8_t *visited)
{
    queue_ptr queue(vqueue_new(graph_ncritical_nodes(bmz8->graph)), &vqueue_destroy);
    if (!queue) throw std::bad_alloc();
    bmz8->g[r] = static_cast<uint8_t>(std::ceil(biggest_edge_value / 2.0) - 1.0);
    set_bit(visited, r);
    vqueue_insert(queue.get(), r);
    return queue;
}

} // namespace

// Every trial value is above every value handed out before (biggest_g_value only
// grows), so the values of one traversal are distinct and no two edges of one
// vertex can claim the same index. Sums stay below m, hence below 256, so
// biggest_g_value never passes m - 1 and the next trial value fits in a byte.
uint8_t bmz8_traverse_critical_nodes(bmz8_workspace *bmz8, uint32_t v, uint8_t *biggest_g_value,
                                     uint8_t *biggest_edge_value, uint8_t *used_edges, uint8_t *visited)
{
    queue_ptr queue = start_traversal(bmz8, v, *biggest_edge_value, visited);
    while (!vqueue_is_empty(queue.get())) {
        const uint32_t x = vqueue_remove(queue.get());
        graph_iterator it = graph_neighbors_it(bmz8->graph, x);
        for (uint32_t u; (u = graph_next_neighbor(bmz8->graph, &it)) != graph_no_neighbor;) {
            if (!graph_node_is_critical(bmz8->graph, u) || get_bit(visited, u)) continue;
            uint32_t t;
            for (;;) {
                t = *biggest_g_value + 1u;
                const trial outcome = try_value(bmz8, u, t, used_edges, visited);
                if (outcome == trial::too_big) return 1;
                if (*biggest_g_value < t) *biggest_g_value = static_cast<uint8_t>(t);
                if (outcome == trial::fits) break;
            }
            give_value(bmz8, u, t, biggest_edge_value, used_edges, visited, queue.get());
        }
    }
    return 0;
}

// As the plain traversal, but a fresh value that collided is kept and offered
// first to the vertices that follow. Kept values were never given to a vertex
// and leave the list when given, so the values stay distinct here too.
uint8_t bmz8_traverse_critical_nodes_heuristic(bmz8_workspace *bmz8, uint32_t v, uint8_t *biggest_g_value,
                                               uint8_t *biggest_edge_value, uint8_t *used_edges, uint8_t *visited)
{
    // Distinct values between 1 and m - 1: never more than 254 entries.
    std::vector<uint8_t> unused_g_values;
    queue_ptr queue = start_traversal(bmz8, v, *biggest_edge_value, visited);
    while (!vqueue_is_empty(queue.get())) {
        const uint32_t x = vqueue_remove(queue.get());
        graph_iterator it = graph_neighbors_it(bmz8->graph, x);
        for (uint32_t u; (u = graph_next_neighbor(bmz8->graph, &it)) != graph_no_neighbor;) {
            if (!graph_node_is_critical(bmz8->graph, u) || get_bit(visited, u)) continue;
            // The list offered to u is the list as u finds it; values that u's
            // own fresh trials add are for the vertices after it.
            const size_t listed = unused_g_values.size();
            size_t k = 0;
            uint32_t t;
            for (;; ++k) {
                t = k < listed ? unused_g_values[k] : *biggest_g_value + 1u;
                const trial outcome = try_value(bmz8, u, t, used_edges, visited);
                if (outcome == trial::too_big) return 1;
                if (outcome == trial::collision && t > *biggest_g_value)
                    unused_g_values.push_back(static_cast<uint8_t>(t));
                if (*biggest_g_value < t) *biggest_g_value = static_cast<uint8_t>(t);
                if (outcome == trial::fits) break;
            }
            if (k < listed) {
                unused_g_values[k] = unused_g_values.back();
                unused_g_values.pop_back();
            }
            give_value(bmz8, u, t, biggest_edge_value, used_edges, visited, queue.get());
        }
    }
    return 0;
}

bmz8_critical_traversal bmz8_choose_critical_traversal(double c)
{
    return c > heuristic_c_limit ? bmz8_traverse_critical_nodes : bmz8_traverse_critical_nodes_heuristic;
}

// ---- Non-critical vertices ----

void bmz8_traverse_non_critical_nodes(bmz8_workspace *bmz8, uint8_t *used_edges, uint8_t *visited)
{
    uint32_t unused_edge_index = 0;
    // Trees hanging off a critical vertex first: such a tree meets the 2-core in
    // one edge, the only edge with exactly one valued end when it is reached.
    for (uint32_t e = 0; e < bmz8->m; ++e) {
        const uint32_t a = graph_vertex_id(bmz8->graph, e, 0);
        const uint32_t b = graph_vertex_id(bmz8->graph, e, 1);
        const bool a_visited = get_bit(visited, a), b_visited = get_bit(visited, b);
        if (a_visited != b_visited) bmz8_traverse(bmz8, used_edges, a_visited ? a : b, &unused_edge_index, visited);
    }
    // Then the trees that touch no critical vertex, each rooted at its lowest vertex.
    for (uint32_t v = 0; v < bmz8->n; ++v) {
        if (get_bit(visited, v)) continue;
        bmz8->g[v] = 0;
        set_bit(visited, v);
        bmz8_traverse(bmz8, used_edges, v, &unused_edge_index, visited);
    }
}

// Recursion depth is bounded by the vertex count, at most 255.
void bmz8_traverse(bmz8_workspace *bmz8, uint8_t *used_edges, uint32_t v, uint32_t *unused_edge_index,
                   uint8_t *visited)
{
    graph_iterator it = graph_neighbors_it(bmz8->graph, v);
    for (uint32_t w; (w = graph_next_neighbor(bmz8->graph, &it)) != graph_no_neighbor;) {
        if (get_bit(visited, w)) continue;
        *unused_edge_index = next_unused_edge(bmz8, used_edges, *unused_edge_index);
        // The byte sum wraps, so g[v] + g[w] comes out to the index modulo 256.
        bmz8->g[w] = static_cast<uint8_t>(*unused_edge_index - bmz8->g[v]);
        set_bit(visited, w);
        ++*unused_edge_index;
        bmz8_traverse(bmz8, used_edges, w, unused_edge_index, visited);
    }
}

// The tree edges are exactly as many as the indexes the critical edges left
// free, so running past m means the graph and the marks disagree.
uint32_t next_unused_edge(bmz8_workspace *bmz8, uint8_t *used_edges, uint32_t unused_edge_index)
{
    for (;;) {
        vorn_assert(unused_edge_index < bmz8->m);
        if (!get_bit(used_edges, unused_edge_index)) return unused_edge_index;
        ++unused_edge_index;
    }
}

// ---- Construction driver ----

namespace {

// The arrays one build owns; the workspace points at them.
struct build_arrays {
    std::unique_ptr<graph, decltype(&graph_destroy)> graph_owner{nullptr, &graph_destroy};
    std::unique_ptr<uint8_t, free_deleter> g;
    std::array<hash_state_ptr, 2> hash_states;
};

// Checks the request and sets m and n; false (with a message) for a key set or a
// graph size that BMZ8 cannot hold. Draws no seed.
bool size_graph(const build_context &context, const bmz8_config_data &s, bmz8_workspace *bmz8, double c)
{
    const uint32_t key_count = context.keys.key_count;
    if (key_count > max_keys) {
        context.say("The number of keys in BMZ8 must be lower than 256.\n");
        return false;
    }
    if (key_count == 0) {
        context.say("The number of keys in BMZ8 must be greater than 0.\n");
        return false;
    }
    // n lives in a byte and seeds are drawn modulo n: only 1..255 vertices will do
    // (the comparison also turns away a c that is not a number).
    const double vertices = std::ceil(c * key_count);
    if (!(vertices >= 1.0 && vertices <= max_vertices)) {
        context.say("The number of vertices in BMZ8 must be between 1 and 255: %u keys with c = %f give %.0f.\n",
                    key_count, c, vertices);
        return false;
    }
    for (VORN_HASH kind : s.hashfuncs) {
        if (kind >= VORN_HASH_COUNT) {
            context.say("Unknown hash function %u for BMZ8.\n", static_cast<unsigned>(kind));
            return false;
        }
    }
    bmz8->m = static_cast<uint8_t>(key_count);
    bmz8->n = static_cast<uint8_t>(vertices);
    return true;
}

// Draws both hash states of an edge generation, first then second.
void draw_hash_states(const build_context &context, const bmz8_config_data &s, bmz8_workspace *bmz8,
                      build_arrays &owned)
{
    for (int i = 0; i < 2; ++i) owned.hash_states[i].reset();
    for (int i = 0; i < 2; ++i) {
        owned.hash_states[i].reset(hash_state_new(s.hashfuncs[i], bmz8->n, context.seeds));
        if (!owned.hash_states[i]) throw std::bad_alloc();
        bmz8->hash_states[i] = owned.hash_states[i].get();
    }
}

enum class attempt { mapped, restart, no_simple_graph };

// One mapping attempt: a simple graph, then values for its critical and its
// other vertices.
attempt mapping_attempt(const build_context &context, const bmz8_config_data &s, bmz8_workspace *bmz8,
                        build_arrays &owned, bmz8_critical_traversal traverse_critical)
{
    const uint32_t m = bmz8->m, n = bmz8->n;
    // Shared by every critical traversal of this attempt, so that a later group
    // of critical vertices continues above the values of the earlier ones.
    uint8_t biggest_g_value = 0;
    uint8_t biggest_edge_value = 1;
    uint32_t iterations = edge_generation_budget;

    context.say("Entering mapping step for mph creation of %u keys with graph sized %u\n", m, n);
    for (;;) {
        draw_hash_states(context, s, bmz8, owned);
        if (gen_edges(context, bmz8)) break;
        --iterations;
        context.say("simple graph creation failure - %u iterations remaining\n", iterations);
        if (iterations == 0) return attempt::no_simple_graph;
    }

    context.say("Starting ordering step\n");
    graph_obtain_critical_nodes(bmz8->graph);

    context.say("Starting Searching step.\n");
    context.say("\tTraversing critical vertices.\n");
    std::vector<uint8_t> visited(n / 8 + 1, 0);
    std::vector<uint8_t> used_edges(m / 8 + 1, 0);
    owned.g.reset();
    bmz8->g = static_cast<uint8_t *>(std::calloc(n, 1));
    vorn_assert(bmz8->g);
    owned.g.reset(bmz8->g);

    for (uint32_t v = 0; v < n; ++v) {
        if (!graph_node_is_critical(bmz8->graph, v) || get_bit(visited.data(), v)) continue;
        if (traverse_critical(bmz8, v, &biggest_g_value, &biggest_edge_value, used_edges.data(), visited.data()))
            return attempt::restart;
    }
    context.say("\tTraversing non critical vertices.\n");
    bmz8_traverse_non_critical_nodes(bmz8, used_edges.data(), visited.data());
    return attempt::mapped;
}

} // namespace

std::unique_ptr<bmz8_data> bmz8::build(const build_context &context, const settings &s, double c)
{
    if (c == 0.0) c = default_c;
    bmz8_workspace work;
    bmz8_workspace *bmz8 = &work;
    if (!size_graph(context, s, bmz8, c)) return nullptr;

    build_arrays owned;
    owned.graph_owner.reset(graph_new(bmz8->n, bmz8->m));
    if (!owned.graph_owner) throw std::bad_alloc();
    bmz8->graph = owned.graph_owner.get();

    const bmz8_critical_traversal traverse_critical = bmz8_choose_critical_traversal(c);
    uint32_t iterations = mapping_budget;
    attempt outcome = attempt::restart;
    while (outcome == attempt::restart && iterations > 0) {
        outcome = mapping_attempt(context, s, bmz8, owned, traverse_critical);
        if (outcome == attempt::restart) {
            --iterations;
            context.say("Restarting mapping step. %u iterations remaining.\n", iterations);
        }
    }
    if (outcome != attempt::mapped) return nullptr;

    auto f = std::make_unique<bmz8_data>();
    f->m = bmz8->m;
    f->n = bmz8->n;
    f->g.assign(bmz8->g, bmz8->g + bmz8->n);
    f->hash_states = std::move(owned.hash_states);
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

bmz8_view bmz8::view_of_block(const char *block)
{
    block_cursor at{block};
    const hash_view first = at.hash();
    const hash_view second = at.hash();
    const uint32_t n = at.u8();
    return {first, second, n, at.bytes(0)};
}

inline uint32_t bmz8::evaluate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t h1, h2;
    edge_ends(hash(v.first, key, keylen), hash(v.second, key, keylen), v.n, &h1, &h2);
    return static_cast<uint8_t>(v.g[h1] + v.g[h2]);
}

const algorithm_entry_points bmz8_entry_points = entry_points<bmz8>();

} // namespace vorn
