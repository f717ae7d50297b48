#include "algorithms/bmz8.h"

#include "front_door/algorithm.h"
#include "common/bits.h"
#include "graph/graph.h"
#include "storage/stored_format.h"
#include "common/vorn_assert.h"
#include "front_door/vorn_structs.h"
#include "graph/vqueue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

bmz8_config_data *config_data(vorn_config *config) { return static_cast<bmz8_config_data *>(config->algo_data); }
const bmz8_data *function_data(const vorn_mphf *mphf) { return static_cast<const bmz8_data *>(mphf->algo_data); }

// The two end vertices of a key's edge from its two hash values. A key whose
// hashes meet on one vertex moves its second end on by one, wrapping to 0, so
// that only a one-vertex graph has self loops; build and evaluation share this.
inline void edge_ends(uint32_t hash1, uint32_t hash2, uint32_t n, uint32_t *h1, uint32_t *h2)
{
    *h1 = hash1 % n;
    *h2 = hash2 % n;
    if (*h1 == *h2 && ++*h2 == n) *h2 = 0;
}

uint32_t load_u32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// ---- Settings ----

void *bmz8_config_new()
{
    // Value-initialised: both hash functions VORN_HASH_JENKINS (0), counts 0, pointers null.
    return new (std::nothrow) bmz8_config_data{};
}

void bmz8_config_destroy(vorn_config *config)
{
    delete config_data(config);
    config->algo_data = nullptr;
}

void bmz8_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs)
{
    bmz8_config_data *bmz8 = config_data(config);
    for (uint32_t i = 0; i < 2 && hashfuncs[i] != VORN_HASH_COUNT; ++i) bmz8->hashfuncs[i] = hashfuncs[i];
}

// ---- Edge generation ----

int bmz8_gen_edges(vorn_config *config)
{
    bmz8_config_data *bmz8 = config_data(config);
    vorn_io_adapter *source = config->key_source;
    graph_clear_edges(bmz8->graph);
    source->restart(source->user_data);
    for (uint32_t e = 0; e < bmz8->m; ++e) {
        char *key = nullptr;
        uint32_t keylen = 0;
        source->read_key(source->user_data, &key, &keylen);
        uint32_t h1, h2;
        edge_ends(hash(bmz8->hash_states[0], key, keylen), hash(bmz8->hash_states[1], key, keylen), bmz8->n, &h1,
                  &h2);
        if (h1 == h2) {
            if (config->verbosity) std::fprintf(stderr, "Self loop for key %u\n", e);
            source->release_key(source->user_data, key, keylen);
            return 0;
        }
        source->release_key(source->user_data, key, keylen);
        if (graph_contains_edge(bmz8->graph, h1, h2)) {
            if (config->verbosity) std::fprintf(stderr, "A non simple graph was generated\n");
            return 0;
        }
        graph_add_edge(bmz8->graph, h1, h2);
    }
    return 1;
}

// ---- Critical vertices ----

namespace {

enum class trial { fits, collision, too_big };

// Whether value t for the unvalued critical vertex u gives every edge to an
// already valued critical neighbour a free index below m. The first neighbour
// that fails decides; sums are formed in 32 bits, so they never wrap.
trial try_value(const bmz8_config_data *bmz8, uint32_t u, uint32_t t, const uint8_t *used_edges,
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
void give_value(bmz8_config_data *bmz8, uint32_t u, uint32_t t, uint8_t *biggest_edge_value, uint8_t *used_edges,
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
queue_ptr start_traversal(bmz8_config_data *bmz8, uint32_t r, uint8_t biggest_edge_value, uint8_t *visited)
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
uint8_t bmz8_traverse_critical_nodes(bmz8_config_data *bmz8, uint32_t v, uint8_t *biggest_g_value,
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
uint8_t bmz8_traverse_critical_nodes_heuristic(bmz8_config_data *bmz8, uint32_t v, uint8_t *biggest_g_value,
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

void bmz8_traverse_non_critical_nodes(bmz8_config_data *bmz8, uint8_t *used_edges, uint8_t *visited)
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
void bmz8_traverse(bmz8_config_data *bmz8, uint8_t *used_edges, uint32_t v, uint32_t *unused_edge_index,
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
uint32_t next_unused_edge(bmz8_config_data *bmz8, uint8_t *used_edges, uint32_t unused_edge_index)
{
    for (;;) {
        vorn_assert(unused_edge_index < bmz8->m);
        if (!get_bit(used_edges, unused_edge_index)) return unused_edge_index;
        ++unused_edge_index;
    }
}

// ---- Construction driver ----

namespace {

void destroy_hash_states(hash_state **states)
{
    for (int i = 0; i < 2; ++i) {
        hash_state_destroy(states[i]);
        states[i] = nullptr;
    }
}

// Checks the request and sets m and n; false (with a message) for a key set or a
// graph size that BMZ8 cannot hold. Draws no seed.
bool size_graph(const vorn_config *config, bmz8_config_data *bmz8, double c)
{
    const uint32_t verbosity = config->verbosity;
    const uint32_t key_count = config->key_source->key_count;
    if (key_count > max_keys) {
        if (verbosity) std::fprintf(stderr, "The number of keys in BMZ8 must be lower than 256.\n");
        return false;
    }
    if (key_count == 0) {
        if (verbosity) std::fprintf(stderr, "The number of keys in BMZ8 must be greater than 0.\n");
        return false;
    }
    // n lives in a byte and seeds are drawn modulo n: only 1..255 vertices will do
    // (the comparison also turns away a c that is not a number).
    const double vertices = std::ceil(c * key_count);
    if (!(vertices >= 1.0 && vertices <= max_vertices)) {
        if (verbosity)
            std::fprintf(stderr, "The number of vertices in BMZ8 must be between 1 and 255: %u keys with c = %f give %.0f.\n",
                         key_count, c, vertices);
        return false;
    }
    for (VORN_HASH kind : bmz8->hashfuncs) {
        if (kind >= VORN_HASH_COUNT) {
            if (verbosity) std::fprintf(stderr, "Unknown hash function %u for BMZ8.\n", static_cast<unsigned>(kind));
            return false;
        }
    }
    bmz8->m = static_cast<uint8_t>(key_count);
    bmz8->n = static_cast<uint8_t>(vertices);
    return true;
}

// Draws both hash states of an edge generation, first then second.
void draw_hash_states(bmz8_config_data *bmz8)
{
    destroy_hash_states(bmz8->hash_states);
    for (int i = 0; i < 2; ++i) {
        bmz8->hash_states[i] = hash_state_new(bmz8->hashfuncs[i], bmz8->n);
        if (!bmz8->hash_states[i]) throw std::bad_alloc();
    }
}

enum class attempt { mapped, restart, no_simple_graph };

// One mapping attempt: a simple graph, then values for its critical and its
// other vertices.
attempt mapping_attempt(vorn_config *config, bmz8_config_data *bmz8, bmz8_critical_traversal traverse_critical)
{
    const uint32_t verbosity = config->verbosity;
    const uint32_t m = bmz8->m, n = bmz8->n;
    // Shared by every critical traversal of this attempt, so that a later group
    // of critical vertices continues above the values of the earlier ones.
    uint8_t biggest_g_value = 0;
    uint8_t biggest_edge_value = 1;
    uint32_t iterations = edge_generation_budget;

    if (verbosity) std::fprintf(stderr, "Entering mapping step for mph creation of %u keys with graph sized %u\n", m, n);
    for (;;) {
        draw_hash_states(bmz8);
        if (bmz8_gen_edges(config)) break;
        --iterations;
        destroy_hash_states(bmz8->hash_states);
        if (verbosity) std::fprintf(stderr, "simple graph creation failure - %u iterations remaining\n", iterations);
        if (iterations == 0) return attempt::no_simple_graph;
    }

    if (verbosity) std::fprintf(stderr, "Starting ordering step\n");
    graph_obtain_critical_nodes(bmz8->graph);

    if (verbosity) {
        std::fprintf(stderr, "Starting Searching step.\n");
        std::fprintf(stderr, "\tTraversing critical vertices.\n");
    }
    std::vector<uint8_t> visited(n / 8 + 1, 0);
    std::vector<uint8_t> used_edges(m / 8 + 1, 0);
    std::free(bmz8->g);
    bmz8->g = static_cast<uint8_t *>(std::calloc(n, 1));
    vorn_assert(bmz8->g);

    for (uint32_t v = 0; v < n; ++v) {
        if (!graph_node_is_critical(bmz8->graph, v) || get_bit(visited.data(), v)) continue;
        if (traverse_critical(bmz8, v, &biggest_g_value, &biggest_edge_value, used_edges.data(), visited.data()))
            return attempt::restart;
    }
    if (verbosity) std::fprintf(stderr, "\tTraversing non critical vertices.\n");
    bmz8_traverse_non_critical_nodes(bmz8, used_edges.data(), visited.data());
    return attempt::mapped;
}

vorn_mphf *build(vorn_config *config, bmz8_config_data *bmz8, double c)
{
    const uint32_t verbosity = config->verbosity;
    if (c == 0.0) c = default_c;
    if (!size_graph(config, bmz8, c)) return nullptr;

    bmz8->graph = graph_new(bmz8->n, bmz8->m);
    if (!bmz8->graph) throw std::bad_alloc();
    bmz8->hash_states = static_cast<hash_state **>(std::calloc(3, sizeof(hash_state *)));
    if (!bmz8->hash_states) throw std::bad_alloc();

    const bmz8_critical_traversal traverse_critical = bmz8_choose_critical_traversal(c);
    uint32_t iterations = mapping_budget;
    attempt outcome = attempt::restart;
    while (outcome == attempt::restart && iterations > 0) {
        outcome = mapping_attempt(config, bmz8, traverse_critical);
        if (outcome == attempt::restart) {
            --iterations;
            if (verbosity) std::fprintf(stderr, "Restarting mapping step. %u iterations remaining.\n", iterations);
        }
    }
    graph_destroy(bmz8->graph);
    bmz8->graph = nullptr;
    if (outcome != attempt::mapped) return nullptr;

    auto *data = new bmz8_data{bmz8->m, bmz8->n, bmz8->g, bmz8->hash_states};
    vorn_mphf *mphf = vorn_mphf_new(config->algo, bmz8->m, data);
    if (!mphf) {
        delete data;
        throw std::bad_alloc();
    }
    bmz8->g = nullptr;
    bmz8->hash_states = nullptr;
    if (verbosity) std::fprintf(stderr, "Successfully generated minimal perfect hash function\n");
    return mphf;
}

} // namespace

vorn_mphf *bmz8_new(vorn_config *config, double c)
{
    bmz8_config_data *bmz8 = config_data(config);
    vorn_mphf *mphf = build_or_null(config, [&] { return build(config, bmz8, c); });
    // Whatever happened, the settings own nothing of a build afterwards.
    graph_destroy(bmz8->graph);
    bmz8->graph = nullptr;
    if (!mphf) {
        if (bmz8->hash_states) destroy_hash_states(bmz8->hash_states);
        std::free(bmz8->hash_states);
        std::free(bmz8->g);
        bmz8->hash_states = nullptr;
        bmz8->g = nullptr;
    }
    return mphf;
}

// ---- Evaluation, storage and packed form ----
//
// Stored body, after the common header:    Packed block, after the front door's tag:
//   u8 2, the number of hash states           u32 T1, P1 bytes of the first packed state
//   u32 L1, L1 bytes of the first state       u32 T2, P2 bytes of the second packed state
//   u32 L2, L2 bytes of the second state      u8 n
//   u8 n, u8 m                                n bytes of g
//   n bytes of g
// Multi-byte fields in host order, unaligned; no checksum or end marker.

uint32_t bmz8_search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
{
    const bmz8_data *data = function_data(mphf);
    uint32_t h1, h2;
    edge_ends(hash(data->hash_states[0], key, keylen), hash(data->hash_states[1], key, keylen), data->n, &h1, &h2);
    return static_cast<uint8_t>(data->g[h1] + data->g[h2]);
}

int bmz8_dump(const vorn_mphf *mphf, FILE *fd)
{
    const bmz8_data *data = function_data(mphf);
    char *blobs[2] = {nullptr, nullptr};
    uint32_t lengths[2] = {0, 0};
    for (int i = 0; i < 2; ++i) hash_state_dump(data->hash_states[i], &blobs[i], &lengths[i]);
    if (!blobs[0] || !blobs[1]) {
        std::free(blobs[0]);
        std::free(blobs[1]);
        return 0;
    }
    __vorn_dump(mphf, fd);
    const uint8_t count = 2;
    std::fwrite(&count, 1, 1, fd);
    for (int i = 0; i < 2; ++i) {
        std::fwrite(&lengths[i], sizeof lengths[i], 1, fd);
        std::fwrite(blobs[i], 1, lengths[i], fd);
        std::free(blobs[i]);
    }
    std::fwrite(&data->n, 1, 1, fd);
    std::fwrite(&data->m, 1, 1, fd);
    std::fwrite(data->g, 1, data->n, fd);
    return 1;
}

int bmz8_load(FILE *fd, vorn_mphf *mphf)
{
    uint8_t count = 0;
    if (std::fread(&count, 1, 1, fd) != 1 || count != 2) return 0;
    hash_state_ptr states[2];
    for (auto &state : states) {
        state = read_hash_state(fd);
        if (!state) return 0;
    }
    uint8_t sizes[2];
    if (std::fread(sizes, 1, 2, fd) != 2) return 0;
    const uint8_t n = sizes[0], m = sizes[1];
    // The counts must describe a simple graph a build can have made: at least two
    // vertices (one vertex only has self loops), at least one key, no more keys
    // than vertex pairs, and as many keys as the header's size.
    if (n < 2 || m == 0 || m > uint32_t{n} * (n - 1u) / 2 || m != mphf->size) return 0;
    block_ptr g(read_block(fd, n));
    if (!g) return 0;

    auto *hash_states = static_cast<hash_state **>(std::calloc(3, sizeof(hash_state *)));
    if (!hash_states) return 0;
    auto *data = new (std::nothrow) bmz8_data{m, n, reinterpret_cast<uint8_t *>(g.get()), hash_states};
    if (!data) {
        std::free(hash_states);
        return 0;
    }
    g.release();
    hash_states[0] = states[0].release();
    hash_states[1] = states[1].release();
    mphf->algo_data = data;
    return 1;
}

void bmz8_destroy(vorn_mphf *mphf)
{
    auto *data = static_cast<bmz8_data *>(mphf->algo_data);
    if (data) {
        std::free(data->g);
        if (data->hash_states) {
            for (hash_state **state = data->hash_states; *state; ++state) hash_state_destroy(*state);
            std::free(data->hash_states);
        }
        delete data;
    }
    std::free(mphf);
}

void bmz8_pack(const vorn_mphf *mphf, void *packed)
{
    const bmz8_data *data = function_data(mphf);
    auto *out = static_cast<char *>(packed);
    for (int i = 0; i < 2; ++i) {
        const uint32_t kind = hash_get_type(data->hash_states[i]);
        std::memcpy(out, &kind, sizeof kind);
        hash_state_pack(data->hash_states[i], out + 4);
        out += 4 + hash_state_packed_size(static_cast<VORN_HASH>(kind));
    }
    *out = static_cast<char>(data->n);
    std::memcpy(out + 1, data->g, data->n);
}

uint32_t bmz8_packed_size(const vorn_mphf *mphf)
{
    const bmz8_data *data = function_data(mphf);
    return hash_state_packed_size(hash_get_type(data->hash_states[0])) +
           hash_state_packed_size(hash_get_type(data->hash_states[1])) + data->n + 13;
}

uint32_t bmz8_search_packed(const void *packed, const char *key, uint32_t keylen)
{
    const auto *p = static_cast<const char *>(packed);
    const auto kind1 = static_cast<VORN_HASH>(load_u32(p));
    const char *state1 = p + 4;
    const char *after1 = state1 + hash_state_packed_size(kind1);
    const auto kind2 = static_cast<VORN_HASH>(load_u32(after1));
    const char *state2 = after1 + 4;
    const char *after2 = state2 + hash_state_packed_size(kind2);
    const uint32_t n = static_cast<uint8_t>(*after2);
    const auto *g = reinterpret_cast<const uint8_t *>(after2 + 1);
    uint32_t h1, h2;
    edge_ends(hash_packed(state1, kind1, key, keylen), hash_packed(state2, kind2, key, keylen), n, &h1, &h2);
    return static_cast<uint8_t>(g[h1] + g[h2]);
}
