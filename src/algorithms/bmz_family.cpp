#include "algorithms/bmz_family.h"

#include "algorithms/graph_edges.h"
#include "common/bits.h"
#include "common/vorn_assert.h"
#include "graph/vqueue.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace vorn {

namespace {

// At or below this graph size factor the sums run short of room, and the
// heuristic traversal, which reuses skipped values, is the one that copes.
constexpr double heuristic_c_limit = 1.14;
// Each mapping attempt may redraw the hash functions this many times to get a
// simple graph; a build makes at most mapping_budget attempts.
constexpr uint32_t edge_generation_budget = 100;
constexpr uint32_t mapping_budget = 20;

// The assertions name the record of each unit.
template <class Value>
constexpr const char *g_assertion = sizeof(Value) == 1 ? "bmz8->g" : "bmz->g";
template <class Value>
constexpr const char *index_assertion =
    sizeof(Value) == 1 ? "unused_edge_index < bmz8->m" : "unused_edge_index < bmz->m";

// ---- Edge generation ----

// Reads every key once and adds its edge to the graph under the current hash
// states; true when the result is a simple graph of all m keys, false at the
// first self loop or repeated vertex pair.
template <class Value>
bool gen_edges(const build_context &context, bmz_workspace<Value> *work)
{
    graph_clear_edges(work->graph);
    const hash_view first = hash_view_of(work->hash_states[0]), second = hash_view_of(work->hash_states[1]);
    uint32_t e = 0;
    return context.for_each_key(work->m, [&](const char *key, uint32_t keylen) {
        uint32_t h1, h2;
        edge_ends(hash(first, key, keylen), hash(second, key, keylen), work->n, &h1, &h2);
        if (h1 == h2) {
            context.say("Self loop for key %u\n", e);
            return false;
        }
        if (graph_contains_edge(work->graph, h1, h2)) {
            context.say("A non simple graph was generated\n");
            return false;
        }
        graph_add_edge(work->graph, h1, h2);
        ++e;
        return true;
    });
}

// ---- Critical vertices ----

enum class trial { fits, collision, too_big };

// Whether value t for the unvalued critical vertex u gives every edge to an
// already valued critical neighbour a free index below m. The first neighbour
// that fails decides; sums are formed in 64 bits, so they never wrap.
template <class Value>
trial try_value(const bmz_workspace<Value> *work, uint32_t u, uint64_t t, const uint8_t *used_edges,
                const uint8_t *visited)
{
    graph_iterator it = graph_neighbors_it(work->graph, u);
    for (uint32_t w; (w = graph_next_neighbor(work->graph, &it)) != graph_no_neighbor;) {
        if (!graph_node_is_critical(work->graph, w) || !get_bit(visited, w)) continue;
        const uint64_t index = t + work->g[w];
        if (index >= work->m) return trial::too_big;
        if (get_bit(used_edges, static_cast<uint32_t>(index))) return trial::collision;
    }
    return trial::fits;
}

// Gives u the value t that try_value accepted: its edges to valued critical
// neighbours take their indexes, and u joins the breadth-first queue.
template <class Value>
void give_value(bmz_workspace<Value> *work, uint32_t u, uint64_t t, Value *biggest_edge_value, uint8_t *used_edges,
                uint8_t *visited, vqueue *queue)
{
    graph_iterator it = graph_neighbors_it(work->graph, u);
    for (uint32_t w; (w = graph_next_neighbor(work->graph, &it)) != graph_no_neighbor;) {
        if (!graph_node_is_critical(work->graph, w) || !get_bit(visited, w)) continue;
        const auto index = static_cast<uint32_t>(t + work->g[w]);
        set_bit(used_edges, index);
        if (index > *biggest_edge_value) *biggest_edge_value = static_cast<Value>(index);
    }
    work->g[u] = static_cast<Value>(t);
    set_bit(visited, u);
    vqueue_insert(queue, u);
}

// Starts a traversal at r. A later group of critical vertices starts near the
// middle of the indexes taken so far, so that its sums can still fit below m.
template <class Value>
vqueue *start_traversal(bmz_workspace<Value> *work, uint32_t r, Value biggest_edge_value, uint8_t *visited)
{
    if (!work->queue) {
        work->queue.reset(vqueue_new(graph_ncritical_nodes(work->graph)));
        if (!work->queue) throw std::bad_alloc();
    }
    work->g[r] = static_cast<Value>(std::ceil(biggest_edge_value / 2.0) - 1.0);
    set_bit(visited, r);
    vqueue_insert(work->queue.get(), r);
    return work->queue.get();
}

// ---- Non-critical vertices ----

// The tree edges are exactly as many as the indexes the critical edges left
// free, so running past m means the graph and the marks disagree.
template <class Value>
uint32_t next_unused_edge(const bmz_workspace<Value> *work, const uint8_t *used_edges, uint32_t unused_edge_index)
{
    for (;;) {
        vorn_assert_text(unused_edge_index < work->m, index_assertion<Value>);
        if (!get_bit(used_edges, unused_edge_index)) return unused_edge_index;
        ++unused_edge_index;
    }
}

// Depth-first from the visited vertex v: each unvisited neighbour w gets the
// value that gives edge {x, w} the next free index, x being the vertex it was
// reached from. The walk keeps its own stack of frames rather than recursing, so
// that a path thousands of vertices deep needs no call stack; it visits in the
// order a recursion would.
template <class Value>
void traverse(bmz_workspace<Value> *work, const uint8_t *used_edges, uint32_t v, uint32_t *unused_edge_index,
              uint8_t *visited)
{
    std::vector<graph_iterator> &frames = work->frames; // each frame's vertex is its iterator's
    frames.push_back(graph_neighbors_it(work->graph, v));
    while (!frames.empty()) {
        graph_iterator &top = frames.back();
        const uint32_t w = graph_next_neighbor(work->graph, &top);
        if (w == graph_no_neighbor) {
            frames.pop_back();
            continue;
        }
        if (get_bit(visited, w)) continue;
        *unused_edge_index = next_unused_edge(work, used_edges, *unused_edge_index);
        // The sum wraps at the width of Value, so g[x] + g[w] comes out to the index.
        work->g[w] = static_cast<Value>(*unused_edge_index - work->g[top.vertex]);
        set_bit(visited, w);
        ++*unused_edge_index;
        frames.push_back(graph_neighbors_it(work->graph, w));
    }
}

} // namespace

// Every trial value is above every value handed out before (biggest_g_value only
// grows), so the values of one traversal are distinct and no two edges of one
// vertex can claim the same index. Sums stay below m, so biggest_g_value never
// passes m - 1 and the next trial value fits in a Value.
template <class Value>
uint8_t bmz_traverse_critical_nodes(bmz_workspace<Value> *work, uint32_t v, Value *biggest_g_value,
                                    Value *biggest_edge_value, uint8_t *used_edges, uint8_t *visited)
{
    vqueue *queue = start_traversal(work, v, *biggest_edge_value, visited);
    while (!vqueue_is_empty(queue)) {
        const uint32_t x = vqueue_remove(queue);
        graph_iterator it = graph_neighbors_it(work->graph, x);
        for (uint32_t u; (u = graph_next_neighbor(work->graph, &it)) != graph_no_neighbor;) {
            if (!graph_node_is_critical(work->graph, u) || get_bit(visited, u)) continue;
            uint64_t t;
            for (;;) {
                t = uint64_t{*biggest_g_value} + 1;
                const trial outcome = try_value(work, u, t, used_edges, visited);
                if (outcome == trial::too_big) return 1;
                if (*biggest_g_value < t) *biggest_g_value = static_cast<Value>(t);
                if (outcome == trial::fits) break;
            }
            give_value(work, u, t, biggest_edge_value, used_edges, visited, queue);
        }
    }
    return 0;
}

// As the plain traversal, but a fresh value that collided is kept and offered
// first to the vertices that follow. Kept values were never given to a vertex
// and leave the list when given, so the values stay distinct here too; they lie
// between 1 and m - 1, so the list never holds more than m - 1 of them.
template <class Value>
uint8_t bmz_traverse_critical_nodes_heuristic(bmz_workspace<Value> *work, uint32_t v, Value *biggest_g_value,
                                              Value *biggest_edge_value, uint8_t *used_edges, uint8_t *visited)
{
    std::vector<Value> unused_g_values;
    vqueue *queue = start_traversal(work, v, *biggest_edge_value, visited);
    while (!vqueue_is_empty(queue)) {
        const uint32_t x = vqueue_remove(queue);
        graph_iterator it = graph_neighbors_it(work->graph, x);
        for (uint32_t u; (u = graph_next_neighbor(work->graph, &it)) != graph_no_neighbor;) {
            if (!graph_node_is_critical(work->graph, u) || get_bit(visited, u)) continue;
            // The list offered to u is the list as u finds it; values that u's
            // own fresh trials add are for the vertices after it.
            const size_t listed = unused_g_values.size();
            size_t k = 0;
            uint64_t t;
            for (;; ++k) {
                t = k < listed ? uint64_t{unused_g_values[k]} : uint64_t{*biggest_g_value} + 1;
                const trial outcome = try_value(work, u, t, used_edges, visited);
                if (outcome == trial::too_big) return 1;
                if (outcome == trial::collision && t > *biggest_g_value)
                    unused_g_values.push_back(static_cast<Value>(t));
                if (*biggest_g_value < t) *biggest_g_value = static_cast<Value>(t);
                if (outcome == trial::fits) break;
            }
            if (k < listed) {
                unused_g_values[k] = unused_g_values.back();
                unused_g_values.pop_back();
            }
            give_value(work, u, t, biggest_edge_value, used_edges, visited, queue);
        }
    }
    return 0;
}

template <class Value>
bmz_critical_traversal<Value> bmz_choose_critical_traversal(double c)
{
    return c > heuristic_c_limit ? bmz_traverse_critical_nodes<Value> : bmz_traverse_critical_nodes_heuristic<Value>;
}

template <class Value>
void bmz_traverse_non_critical_nodes(bmz_workspace<Value> *work, uint8_t *used_edges, uint8_t *visited)
{
    uint32_t unused_edge_index = 0;
    // Trees hanging off a critical vertex first: such a tree meets the 2-core in
    // one edge, the only edge with exactly one valued end when it is reached.
    for (uint32_t e = 0; e < work->m; ++e) {
        const uint32_t a = graph_vertex_id(work->graph, e, 0);
        const uint32_t b = graph_vertex_id(work->graph, e, 1);
        const bool a_visited = get_bit(visited, a), b_visited = get_bit(visited, b);
        if (a_visited != b_visited) traverse(work, used_edges, a_visited ? a : b, &unused_edge_index, visited);
    }
    // Then the trees that touch no critical vertex, each rooted at its lowest vertex.
    for (uint32_t v = 0; v < work->n; ++v) {
        if (get_bit(visited, v)) continue;
        work->g[v] = 0;
        set_bit(visited, v);
        traverse(work, used_edges, v, &unused_edge_index, visited);
    }
}

// ---- Construction driver ----

namespace {

// The arrays one build owns; the workspace points at them.
template <class Value>
struct build_arrays {
    std::unique_ptr<graph, decltype(&graph_destroy)> graph_owner{nullptr, &graph_destroy};
    std::unique_ptr<Value, free_deleter> g;
    std::array<hash_state_ptr, 2> hash_states;
};

// Draws both hash states of an edge generation, first then second.
template <class Value>
void draw_hash_states(const build_context &context, const std::array<VORN_HASH, 2> &hashfuncs,
                      bmz_workspace<Value> *work, build_arrays<Value> &owned)
{
    for (auto &state : owned.hash_states) state.reset();
    for (int i = 0; i < 2; ++i) {
        owned.hash_states[i].reset(hash_state_new(hashfuncs[i], context.seed_range(work->n), context.seeds));
        if (!owned.hash_states[i]) throw std::bad_alloc();
        work->hash_states[i] = owned.hash_states[i].get();
    }
}

enum class attempt { mapped, restart, no_simple_graph };

// One mapping attempt: a simple graph, then values for its critical and its
// other vertices.
template <class Value>
attempt mapping_attempt(const build_context &context, const std::array<VORN_HASH, 2> &hashfuncs,
                        bmz_workspace<Value> *work, build_arrays<Value> &owned,
                        bmz_critical_traversal<Value> traverse_critical)
{
    const uint32_t m = work->m, n = work->n;
    // Shared by every critical traversal of this attempt, so that a later group
    // of critical vertices continues above the values of the earlier ones.
    Value biggest_g_value = 0;
    Value biggest_edge_value = 1;
    uint32_t iterations = edge_generation_budget;

    context.say("Entering mapping step for mph creation of %u keys with graph sized %u\n", m, n);
    for (;;) {
        draw_hash_states(context, hashfuncs, work, owned);
        if (gen_edges(context, work)) break;
        --iterations;
        context.say("simple graph creation failure - %u iterations remaining\n", iterations);
        if (iterations == 0 || context.keys_repeat()) return attempt::no_simple_graph;
    }

    context.say("Starting ordering step\n");
    graph_obtain_critical_nodes(work->graph);
    work->queue.reset();

    context.say("Starting Searching step.\n");
    context.say("\tTraversing critical vertices.\n");
    std::vector<uint8_t> visited(n / 8 + 1, 0);
    std::vector<uint8_t> used_edges(m / 8 + 1, 0);
    owned.g.reset();
    work->g = static_cast<Value *>(std::calloc(n, sizeof(Value)));
    vorn_assert_text(work->g, g_assertion<Value>);
    owned.g.reset(work->g);

    for (uint32_t v = 0; v < n; ++v) {
        if (!graph_node_is_critical(work->graph, v) || get_bit(visited.data(), v)) continue;
        if (traverse_critical(work, v, &biggest_g_value, &biggest_edge_value, used_edges.data(), visited.data()))
            return attempt::restart;
    }
    context.say("\tTraversing non critical vertices.\n");
    bmz_traverse_non_critical_nodes(work, used_edges.data(), visited.data());
    return attempt::mapped;
}

} // namespace

template <class Value>
std::unique_ptr<bmz_construction<Value>> bmz_construct(const build_context &context,
                                                       const std::array<VORN_HASH, 2> &hashfuncs, uint32_t m,
                                                       uint32_t n, double c)
{
    bmz_workspace<Value> work;
    work.m = m;
    work.n = n;
    build_arrays<Value> owned;
    owned.graph_owner.reset(graph_new(n, m));
    if (!owned.graph_owner) throw std::bad_alloc();
    work.graph = owned.graph_owner.get();

    const bmz_critical_traversal<Value> traverse_critical = bmz_choose_critical_traversal<Value>(c);
    for (;;) {
        uint32_t iterations = mapping_budget;
        attempt outcome = attempt::restart;
        while (outcome == attempt::restart && iterations > 0) {
            if (context.stopped()) return nullptr;
            outcome = mapping_attempt(context, hashfuncs, &work, owned, traverse_critical);
            if (outcome == attempt::restart) {
                --iterations;
                context.say("Restarting mapping step. %u iterations remaining.\n", iterations);
            }
        }
        if (outcome == attempt::mapped) break;
        if (!context.retry_with_wide_seeds()) return nullptr;
    }

    auto built = std::make_unique<bmz_construction<Value>>();
    built->g.assign(work.g, work.g + n);
    built->hash_states = std::move(owned.hash_states);
    return built;
}

#define VORN_BMZ_FAMILY_INSTANCES(Value)                                                                         \
    template uint8_t bmz_traverse_critical_nodes<Value>(bmz_workspace<Value> *, uint32_t, Value *, Value *,     \
                                                         uint8_t *, uint8_t *);                                 \
    template uint8_t bmz_traverse_critical_nodes_heuristic<Value>(bmz_workspace<Value> *, uint32_t, Value *,    \
                                                                   Value *, uint8_t *, uint8_t *);              \
    template bmz_critical_traversal<Value> bmz_choose_critical_traversal<Value>(double);                        \
    template void bmz_traverse_non_critical_nodes<Value>(bmz_workspace<Value> *, uint8_t *, uint8_t *);         \
    template std::unique_ptr<bmz_construction<Value>> bmz_construct<Value>(                                     \
        const build_context &, const std::array<VORN_HASH, 2> &, uint32_t, uint32_t, double);

VORN_BMZ_FAMILY_INSTANCES(uint8_t)
VORN_BMZ_FAMILY_INSTANCES(uint32_t)

} // namespace vorn
