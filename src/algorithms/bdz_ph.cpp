#include "algorithms/bdz_ph.h"

#include "front_door/algorithm.h"
#include "common/bits.h"
#include "common/fastmod.h"
#include "storage/stored_format.h"
#include "front_door/vorn_structs.h"
#include "common/vorn_assert.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// A build makes at most this many attempts, each with a fresh hash state.
constexpr uint32_t max_attempts = 100;
// Seeds are drawn modulo this: every attempt picks one of 15 hash functions.
constexpr uint32_t seed_range = 15;
constexpr double default_c = 1.23;

constexpr std::array<uint8_t, 5> pow3_table = {1, 3, 9, 27, 81};

// lookup_table[k][b]: the k-th base-3 digit of b, so that a vertex value is read
// from its byte without arithmetic on the byte.
constexpr std::array<std::array<uint8_t, 256>, 5> lookup_table = [] {
    std::array<std::array<uint8_t, 256>, 5> table{};
    for (unsigned k = 0; k < 5; ++k)
        for (unsigned b = 0; b < 256; ++b) table[k][b] = static_cast<uint8_t>(b / pow3_table[k] % 3);
    return table;
}();

uint32_t packed_g_bytes(uint32_t n) { return static_cast<uint32_t>(std::ceil(n / 5.0)); }

// 2-bit vertex values used while assigning: vertex v at bits 2(v mod 4) of byte v / 4.
inline uint8_t get_2bit(const uint8_t *g, uint32_t v) { return (g[v >> 2] >> ((v & 3) << 1)) & 3; }
inline void set_2bit(uint8_t *g, uint32_t v, uint8_t value) { g[v >> 2] |= static_cast<uint8_t>(value << ((v & 3) << 1)); }

inline void vertices_of(const uint32_t h[3], uint32_t r, uint32_t u[3])
{
    u[0] = h[0] % r;
    u[1] = h[1] % r + r;
    u[2] = h[2] % r + (r << 1);
}

// The same vertices with the divisions replaced by multiplications (evaluation's hot path).
inline void vertices_of(const uint32_t h[3], uint32_t r, uint64_t r_magic, uint32_t u[3])
{
    u[0] = fastmod(h[0], r_magic, r);
    u[1] = fastmod(h[1], r_magic, r) + r;
    u[2] = fastmod(h[2], r_magic, r) + (r << 1);
}

bdz_ph_config_data *config_data(vorn_config *config) { return static_cast<bdz_ph_config_data *>(config->algo_data); }
const bdz_ph_data *function_data(const vorn_mphf *mphf) { return static_cast<const bdz_ph_data *>(mphf->algo_data); }

uint32_t load_u32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// ---- Settings ----

void *bdz_ph_config_new()
{
    auto *bdz_ph = new (std::nothrow) bdz_ph_config_data{};
    vorn_assert(bdz_ph);
    bdz_ph->hashfuncs[0] = VORN_HASH_JENKINS;
    return bdz_ph;
}

void bdz_ph_config_destroy(vorn_config *config)
{
    delete config_data(config);
    config->algo_data = nullptr;
}

void bdz_ph_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs)
{
    // Only one hash function is used; the list ends at the first VORN_HASH_COUNT.
    if (hashfuncs[0] != VORN_HASH_COUNT) config_data(config)->hashfuncs[0] = hashfuncs[0];
}

// ---- The 3-graph ----

bool bdz_ph_alloc_graph3(bdz_ph_graph3 *graph, uint32_t m, uint32_t n)
{
    graph->edges = new (std::nothrow) bdz_ph_edge[m ? m : 1];
    graph->first = new (std::nothrow) uint32_t[n ? n : 1];
    graph->degree = new (std::nothrow) uint8_t[n ? n : 1];
    graph->edge_count = 0;
    graph->vertex_count = n;
    if (graph->edges && graph->first && graph->degree) return true;
    bdz_ph_free_graph3(graph);
    return false;
}

void bdz_ph_init_graph3(bdz_ph_graph3 *graph, uint32_t, uint32_t n)
{
    std::memset(graph->first, 0xff, sizeof(uint32_t) * n);
    std::memset(graph->degree, 0, n);
    graph->edge_count = 0;
}

void bdz_ph_free_graph3(bdz_ph_graph3 *graph)
{
    delete[] graph->edges;
    graph->edges = nullptr;
    bdz_ph_partial_free_graph3(graph);
}

void bdz_ph_partial_free_graph3(bdz_ph_graph3 *graph)
{
    delete[] graph->first;
    delete[] graph->degree;
    graph->first = nullptr;
    graph->degree = nullptr;
}

void bdz_ph_add_edge(bdz_ph_graph3 *graph, uint32_t u0, uint32_t u1, uint32_t u2)
{
    const uint32_t e = graph->edge_count;
    bdz_ph_edge &edge = graph->edges[e];
    edge.vertices[0] = u0;
    edge.vertices[1] = u1;
    edge.vertices[2] = u2;
    edge.nexts[0] = graph->first[u0];
    edge.nexts[1] = graph->first[u1];
    edge.nexts[2] = graph->first[u2];
    graph->first[u2] = graph->first[u1] = graph->first[u0] = e;
    ++graph->degree[u0];
    ++graph->degree[u1];
    ++graph->degree[u2];
    graph->edge_count = e + 1;
}

void bdz_ph_remove_edge(bdz_ph_graph3 *graph, uint32_t e)
{
    bdz_ph_edge *edges = graph->edges;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t v = edges[e].vertices[i];
        uint32_t previous = bdz_ph_no_edge, j = 0;
        uint32_t x = graph->first[v];
        while (x != e && x != bdz_ph_no_edge) {
            previous = x;
            j = edges[x].vertices[0] == v ? 0 : edges[x].vertices[1] == v ? 1 : 2;
            x = edges[x].nexts[j];
        }
        if (x == bdz_ph_no_edge) {
            // Each edge is queued, and so removed, once: this is a broken graph.
            std::printf("\nerror remove edge %d dump graph", static_cast<int>(e));
            uint32_t count = graph->edge_count + graph->edge_count / 4;
            bdz_ph_dump_graph(graph, graph->edge_count, count < graph->vertex_count ? count : graph->vertex_count);
            std::exit(-1);
        }
        if (previous != bdz_ph_no_edge)
            edges[previous].nexts[j] = edges[e].nexts[i];
        else
            graph->first[v] = edges[e].nexts[i];
        --graph->degree[v];
    }
}

int32_t bdz_ph_generate_queue(uint32_t m, uint32_t, uint32_t *queue, bdz_ph_graph3 *graph)
{
    std::vector<uint8_t> peeled(m / 8 + 1, 0);
    const bdz_ph_edge *edges = graph->edges;
    const uint8_t *degree = graph->degree;
    uint32_t head = 0, tail = 0;

    // Seed pass over the complete graph: every edge that already has a leaf vertex.
    for (uint32_t e = 0; e < m; ++e) {
        const uint32_t *v = edges[e].vertices;
        if ((degree[v[0]] == 1 || degree[v[1]] == 1 || degree[v[2]] == 1) && !get_bit(peeled.data(), e)) {
            queue[head++] = e;
            set_bit(peeled.data(), e);
        }
    }
    // Removal in queue order; a vertex left with one edge hands that edge on.
    while (tail != head) {
        const uint32_t e = queue[tail++];
        bdz_ph_remove_edge(graph, e);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t v = edges[e].vertices[i];
            if (degree[v] == 1) {
                const uint32_t x = graph->first[v];
                if (!get_bit(peeled.data(), x)) {
                    queue[head++] = x;
                    set_bit(peeled.data(), x);
                }
            }
        }
    }
    return static_cast<int32_t>(head - m);
}

void bdz_ph_dump_graph(const bdz_ph_graph3 *graph, uint32_t edge_count, uint32_t vertex_count)
{
    for (uint32_t i = 0; i < edge_count; ++i) {
        const bdz_ph_edge &e = graph->edges[i];
        std::printf("\nedge %d %d %d %d ", static_cast<int>(i), static_cast<int>(e.vertices[0]),
                    static_cast<int>(e.vertices[1]), static_cast<int>(e.vertices[2]));
        std::printf(" nexts %d %d %d", static_cast<int>(e.nexts[0]), static_cast<int>(e.nexts[1]),
                    static_cast<int>(e.nexts[2]));
    }
    for (uint32_t i = 0; i < vertex_count; ++i)
        std::printf("\nfirst for vertice %d %d ", static_cast<int>(i), static_cast<int>(graph->first[i]));
}

int bdz_ph_mapping(vorn_config *config, bdz_ph_graph3 *graph, uint32_t *queue)
{
    bdz_ph_config_data *cfg = config_data(config);
    vorn_io_adapter *source = config->key_source;
    bdz_ph_init_graph3(graph, cfg->m, cfg->n);
    source->restart(source->user_data);
    // Degrees are bytes: a vertex that reaches 256 edges would read as a leaf it is
    // not and let a broken assignment through, so such a graph counts as unpeelable.
    bool degree_overflow = false;
    for (uint32_t i = 0; i < source->key_count; ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        uint32_t h[3], u[3];
        source->read_key(source->user_data, &key, &keylen);
        hash_vector(cfg->hash_state, key, keylen, h);
        vertices_of(h, cfg->r, u);
        source->release_key(source->user_data, key, keylen);
        bdz_ph_add_edge(graph, u[0], u[1], u[2]);
        degree_overflow |= graph->degree[u[0]] == 0 || graph->degree[u[1]] == 0 || graph->degree[u[2]] == 0;
    }
    if (degree_overflow) return 0;
    return bdz_ph_generate_queue(cfg->m, cfg->n, queue, graph) == 0 ? 1 : 0;
}

// ---- Assignment and packing ----

void assigning(bdz_ph_config_data *cfg, const bdz_ph_graph3 *graph, const uint32_t *queue)
{
    const uint32_t n = cfg->n;
    std::vector<uint8_t> visited(n / 8 + 1, 0);
    cfg->g = static_cast<uint8_t *>(std::calloc(static_cast<uint32_t>(std::ceil(n / 4.0)), 1));
    if (!cfg->g) throw std::bad_alloc();
    uint8_t *g = cfg->g;
    uint8_t *seen = visited.data();

    // Reverse peeling order: each edge still has an unvisited vertex when its turn
    // comes, and leaves all three visited, so no later edge changes its sum.
    for (uint32_t k = graph->edge_count; k-- > 0;) {
        const uint32_t *u = graph->edges[queue[k]].vertices;
        if (!get_bit(seen, u[0])) {
            if (!get_bit(seen, u[1])) set_bit(seen, u[1]);
            if (!get_bit(seen, u[2])) set_bit(seen, u[2]);
            set_2bit(g, u[0], static_cast<uint8_t>((6 - (get_2bit(g, u[1]) + get_2bit(g, u[2]))) % 3));
            set_bit(seen, u[0]);
        } else if (!get_bit(seen, u[1])) {
            if (!get_bit(seen, u[2])) set_bit(seen, u[2]);
            set_2bit(g, u[1], static_cast<uint8_t>((7 - (get_2bit(g, u[0]) + get_2bit(g, u[2]))) % 3));
            set_bit(seen, u[1]);
        } else {
            set_2bit(g, u[2], static_cast<uint8_t>((8 - (get_2bit(g, u[0]) + get_2bit(g, u[1]))) % 3));
            set_bit(seen, u[2]);
        }
    }
}

void bdz_ph_optimization(bdz_ph_config_data *cfg)
{
    const uint32_t n = cfg->n;
    auto *packed = static_cast<uint8_t *>(std::calloc(packed_g_bytes(n), 1));
    if (!packed) throw std::bad_alloc();
    for (uint32_t i = 0; i < n; ++i)
        packed[i / 5] = static_cast<uint8_t>(packed[i / 5] + get_2bit(cfg->g, i) * pow3_table[i % 5]);
    std::free(cfg->g);
    cfg->g = packed;
}

uint32_t bdz_ph_choose_vertex(const uint8_t *g, const uint32_t u[3])
{
    const unsigned sum = lookup_table[u[0] % 5][g[u[0] / 5]] + lookup_table[u[1] % 5][g[u[1] / 5]] +
                         lookup_table[u[2] % 5][g[u[2] / 5]];
    return u[sum % 3];
}

// ---- Construction driver ----

namespace {

// Owns the graph and queue of one build, so that every way out frees them.
struct build_arrays {
    bdz_ph_graph3 graph{};
    std::unique_ptr<uint32_t[]> queue;
    ~build_arrays() { bdz_ph_free_graph3(&graph); }
};

vorn_mphf *build(vorn_config *config, bdz_ph_config_data *cfg, double c, build_arrays &work)
{
    const uint32_t verbosity = config->verbosity;
    cfg->m = config->key_source->key_count;
    const double r_wanted = std::ceil(cfg->m * c / 3.0);
    // n = 3r must stay within 32 bits (and r may still grow by one to be odd).
    if (!(r_wanted <= (UINT32_MAX / 3 - 1))) {
        if (verbosity) std::fprintf(stderr, "Graph too large for %u keys with c = %f\n", cfg->m, c);
        return nullptr;
    }
    cfg->r = static_cast<uint32_t>(r_wanted);
    if (cfg->r % 2 == 0) cfg->r += 1;
    cfg->n = 3 * cfg->r;

    if (!bdz_ph_alloc_graph3(&work.graph, cfg->m, cfg->n)) throw std::bad_alloc();
    work.queue.reset(new uint32_t[cfg->m ? cfg->m : 1]);

    uint32_t iterations = max_attempts;
    if (verbosity)
        std::fprintf(stderr, "Entering mapping step for mph creation of %u keys with graph sized %u\n", cfg->m, cfg->n);
    for (;;) {
        cfg->hash_state = hash_state_new(cfg->hashfuncs[0], seed_range);
        if (!cfg->hash_state) throw std::bad_alloc();
        if (bdz_ph_mapping(config, &work.graph, work.queue.get())) break;
        --iterations;
        hash_state_destroy(cfg->hash_state);
        cfg->hash_state = nullptr;
        if (verbosity) std::fprintf(stderr, "acyclic graph creation failure - %u iterations remaining\n", iterations);
        if (iterations == 0) return nullptr;
    }

    bdz_ph_partial_free_graph3(&work.graph);
    if (verbosity)
        std::fprintf(stderr, "Entering assigning step for mph creation of %u keys with graph sized %u\n", cfg->m, cfg->n);
    assigning(cfg, &work.graph, work.queue.get());
    bdz_ph_free_graph3(&work.graph);
    work.queue.reset();

    if (verbosity) std::fprintf(stderr, "Starting optimization step\n");
    bdz_ph_optimization(cfg);

    auto *data = new bdz_ph_data{cfg->m, cfg->n, cfg->r, cfg->g, cfg->hash_state, fastmod_magic(cfg->r)};
    vorn_mphf *mphf = vorn_mphf_new(config->algo, cfg->n, data);
    if (!mphf) {
        delete data;
        throw std::bad_alloc();
    }
    cfg->g = nullptr;
    cfg->hash_state = nullptr;
    if (verbosity) std::fprintf(stderr, "Successfully generated minimal perfect hash function\n");
    return mphf;
}

} // namespace

vorn_mphf *bdz_ph_new(vorn_config *config, double c)
{
    bdz_ph_config_data *cfg = config_data(config);
    // 0.0 asks for the default; a negative factor means nothing either.
    if (!(c > 0.0)) c = default_c;
    build_arrays work;
    vorn_mphf *mphf = build_or_null(config, [&] { return build(config, cfg, c, work); });
    // Whatever happened, the settings own nothing of a build afterwards.
    if (!mphf) {
        std::free(cfg->g);
        hash_state_destroy(cfg->hash_state);
        cfg->g = nullptr;
        cfg->hash_state = nullptr;
    }
    return mphf;
}

// ---- Evaluation, storage and packed form ----
//
// Stored body, after the common header:   Packed block, after the front door's tag:
//   u32 L, L bytes of hash state             u32 hash kind, H bytes of packed state
//   u32 n, u32 m, u32 r                      u32 r
//   ceil(n/5) bytes of g                     ceil(n/5) bytes of g

uint32_t bdz_ph_search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
{
    const bdz_ph_data *data = function_data(mphf);
    uint32_t h[3], u[3];
    hash_vector(data->hash_state, key, keylen, h);
    vertices_of(h, data->r, data->r_magic, u);
    return bdz_ph_choose_vertex(data->g, u);
}

int bdz_ph_dump(const vorn_mphf *mphf, FILE *fd)
{
    const bdz_ph_data *data = function_data(mphf);
    char *blob = nullptr;
    uint32_t length = 0;
    hash_state_dump(data->hash_state, &blob, &length);
    if (!blob) return 0;
    __vorn_dump(mphf, fd);
    std::fwrite(&length, sizeof length, 1, fd);
    std::fwrite(blob, 1, length, fd);
    std::free(blob);
    std::fwrite(&data->n, sizeof data->n, 1, fd);
    std::fwrite(&data->m, sizeof data->m, 1, fd);
    std::fwrite(&data->r, sizeof data->r, 1, fd);
    std::fwrite(data->g, 1, packed_g_bytes(data->n), fd);
    return 1;
}

int bdz_ph_load(FILE *fd, vorn_mphf *mphf)
{
    hash_state_ptr state = read_hash_state(fd);
    if (!state) return 0;
    uint32_t n, m, r;
    if (!read_u32(fd, &n) || !read_u32(fd, &m) || !read_u32(fd, &r)) return 0;
    // The fields must describe a graph this unit can have built.
    if (r == 0 || r > UINT32_MAX / 3 || n != 3 * r || m > n || n != mphf->size) return 0;
    block_ptr g(read_block(fd, packed_g_bytes(n)));
    if (!g) return 0;
    mphf->algo_data =
        new bdz_ph_data{m, n, r, reinterpret_cast<uint8_t *>(g.release()), state.release(), fastmod_magic(r)};
    return 1;
}

void bdz_ph_destroy(vorn_mphf *mphf)
{
    auto *data = static_cast<bdz_ph_data *>(mphf->algo_data);
    if (data) {
        std::free(data->g);
        hash_state_destroy(data->hash_state);
        delete data;
    }
    std::free(mphf);
}

void bdz_ph_pack(const vorn_mphf *mphf, void *packed)
{
    const bdz_ph_data *data = function_data(mphf);
    auto *out = static_cast<char *>(packed);
    const uint32_t kind = hash_get_type(data->hash_state);
    std::memcpy(out, &kind, sizeof kind);
    hash_state_pack(data->hash_state, out + 4);
    out += 4 + hash_state_packed_size(static_cast<VORN_HASH>(kind));
    std::memcpy(out, &data->r, sizeof data->r);
    std::memcpy(out + 4, data->g, packed_g_bytes(data->n));
}

uint32_t bdz_ph_packed_size(const vorn_mphf *mphf)
{
    const bdz_ph_data *data = function_data(mphf);
    const VORN_HASH kind = hash_get_type(data->hash_state);
    return 12 + hash_state_packed_size(kind) + packed_g_bytes(data->n);
}

uint32_t bdz_ph_search_packed(const void *packed, const char *key, uint32_t keylen)
{
    const auto *p = static_cast<const char *>(packed);
    const auto kind = static_cast<VORN_HASH>(load_u32(p));
    const char *after_state = p + 4 + hash_state_packed_size(kind);
    const uint32_t r = load_u32(after_state);
    const auto *g = reinterpret_cast<const uint8_t *>(after_state + 4);
    uint32_t h[3], u[3];
    hash_vector_packed(p + 4, kind, key, keylen, h);
    // One 64-bit division for the magic number costs less than three remainders.
    vertices_of(h, r, fastmod_magic(r), u);
    return bdz_ph_choose_vertex(g, u);
}
