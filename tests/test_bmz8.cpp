// BMZ8: limits of a request, the value assignment on hand-made graphs, whole
// builds checked unpacked, packed and reloaded, safe loading, and the programs.
#include "common/bits.h"
#include "algorithms/bmz8.h"
#include "graph/graph.h"
#include "hashing/hash.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vorn;

namespace {

using graph_ptr = std::unique_ptr<graph, decltype(&graph_destroy)>;
using mphf_ptr = std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)>;
using edge_list = std::vector<std::pair<uint32_t, uint32_t>>;

const bmz8_data *bmz8_of(const vorn_mphf *mphf) { return static_cast<const bmz8_data *>(mphf->algo_data); }

std::vector<uint8_t> g_of(const vorn_mphf *mphf)
{
    const bmz8_data *data = bmz8_of(mphf);
    return data->g;
}

// Builds through the front door and collects what the build wrote on standard error.
struct build_result {
    mphf_ptr mphf{nullptr, &vorn_destroy};
    std::string err;
};

build_result build_captured(const std::vector<std::string> &keys, double c, uint32_t verbosity)
{
    build_result result;
    testing::internal::CaptureStderr();
    result.mphf.reset(build_function(keys, VORN_BMZ8, c, verbosity));
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// Every key of the set evaluates to its own index below m, alike unpacked, packed
// and after a store-and-load round trip; the packed form has exactly the size
// announced and the stored form is reproduced byte for byte.
void expect_minimal_everywhere(const std::vector<std::string> &keys, const vorn_mphf *mphf)
{
    const uint32_t m = static_cast<uint32_t>(keys.size());
    const bmz8_data *data = bmz8_of(mphf);
    ASSERT_EQ(vorn_size(mphf), m);
    ASSERT_EQ(data->m, m);

    // Front door tag, two (kind, seed) pairs, n, then g.
    const uint32_t packed_size = vorn_packed_size(mphf);
    ASSERT_EQ(packed_size, data->n + 21u);
    constexpr uint8_t untouched = 0xA5;
    std::vector<uint8_t> packed(packed_size + 8, untouched);
    vorn_pack(mphf, packed.data());
    EXPECT_EQ(packed[packed_size - data->n - 1], data->n);
    EXPECT_EQ(std::memcmp(packed.data() + packed_size - data->n, data->g.data(), data->n), 0);
    for (uint32_t i = packed_size; i < packed.size(); ++i) ASSERT_EQ(packed[i], untouched) << "written past the block";

    const std::string stored = dump_to_string(const_cast<vorn_mphf *>(mphf));
    mphf_ptr loaded(load_from_string(stored), &vorn_destroy);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(dump_to_string(loaded.get()), stored);

    std::vector<int> taken(m, 0);
    for (const auto &key : keys) {
        const auto keylen = static_cast<uint32_t>(key.size());
        const uint32_t index = vorn_search(mphf, key.data(), keylen);
        ASSERT_LT(index, m) << key;
        EXPECT_EQ(vorn_search_packed(packed.data(), key.data(), keylen), index) << key;
        EXPECT_EQ(vorn_search(loaded.get(), key.data(), keylen), index) << key;
        ++taken[index];
    }
    for (uint32_t i = 0; i < m; ++i) EXPECT_EQ(taken[i], 1) << "index " << i;
}

// ---- Settings and refused requests ----

TEST(Bmz8Config, HashFunctionListStopsAtItsEndOrAfterTwo)
{
    struct Case {
        std::vector<VORN_HASH> list;
        VORN_HASH first, second;
    };
    // Jenkins is the only kind, so the count value stands in for an entry that the
    // list did not reach.
    const VORN_HASH unset = VORN_HASH_COUNT;
    const Case cases[] = {
        {{VORN_HASH_COUNT}, unset, unset},
        {{VORN_HASH_JENKINS, VORN_HASH_COUNT}, VORN_HASH_JENKINS, unset},
        {{VORN_HASH_JENKINS, VORN_HASH_JENKINS, VORN_HASH_JENKINS, VORN_HASH_COUNT}, VORN_HASH_JENKINS,
         VORN_HASH_JENKINS},
    };
    for (const auto &c : cases) {
        vorn_config *config = vorn_config_new(nullptr);
        vorn_config_set_algo(config, VORN_BMZ8);
        auto *data = static_cast<bmz8_config_data *>(config->algo_data);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->hashfuncs[0], VORN_HASH_JENKINS);
        EXPECT_EQ(data->hashfuncs[1], VORN_HASH_JENKINS);
        data->hashfuncs[0] = data->hashfuncs[1] = unset;
        std::vector<VORN_HASH> list = c.list;
        vorn_config_set_hashfuncs(config, list.data());
        EXPECT_EQ(data->hashfuncs[0], c.first);
        EXPECT_EQ(data->hashfuncs[1], c.second);
        vorn_config_destroy(config);
    }
}

TEST(Bmz8Build, RequestsThatCannotFitAreRefusedBeforeAnySeedIsDrawn)
{
    const std::string too_many = "The number of keys in BMZ8 must be lower than 256.\n";
    struct Case {
        uint32_t keys;
        double c;
        std::string message;
    };
    const Case cases[] = {
        {256, 0.0, too_many},
        {1000, 0.0, too_many},
        {0, 0.0, "The number of keys in BMZ8 must be greater than 0.\n"},
        // 1.15 * 255 = 293.25: 294 vertices do not fit in a byte.
        {255, 0.0, "The number of vertices in BMZ8 must be between 1 and 255: 255 keys with c = 1.150000 give 294.\n"},
        {222, 0.0, "The number of vertices in BMZ8 must be between 1 and 255: 222 keys with c = 1.150000 give 256.\n"},
        {10, -1.0, "The number of vertices in BMZ8 must be between 1 and 255: 10 keys with c = -1.000000 give -10.\n"},
        {10, -0.01, "The number of vertices in BMZ8 must be between 1 and 255: 10 keys with c = -0.010000 give -0.\n"},
        {10, std::numeric_limits<double>::quiet_NaN(),
         "The number of vertices in BMZ8 must be between 1 and 255: 10 keys with c = nan give nan.\n"},
        {10, std::numeric_limits<double>::infinity(),
         "The number of vertices in BMZ8 must be between 1 and 255: 10 keys with c = inf give inf.\n"},
    };
    for (const auto &c : cases) {
        const auto keys = random_keys(c.keys, 3);
        for (uint32_t verbosity : {0u, 1u}) {
            std::srand(11);
            const int first_draw = std::rand();
            std::srand(11);
            build_result r = build_captured(keys, c.c, verbosity);
            EXPECT_FALSE(r.mphf) << c.keys << " keys, c = " << c.c;
            EXPECT_EQ(r.err, verbosity ? c.message : "") << c.keys << " keys, c = " << c.c;
            // No hash state was made, so the random sequence is where it was.
            EXPECT_EQ(std::rand(), first_draw) << c.keys << " keys, c = " << c.c;
        }
    }
}

TEST(Bmz8Build, LargestDefaultSetUsesAll255Vertices)
{
    const auto keys = random_keys(221, 9);
    std::srand(1);
    mphf_ptr mphf(build_function(keys, VORN_BMZ8), &vorn_destroy);
    ASSERT_TRUE(mphf);
    EXPECT_EQ(bmz8_of(mphf.get())->n, 255);
    expect_minimal_everywhere(keys, mphf.get());
}

TEST(Bmz8Build, OneKeyOnTwoVertices)
{
    const auto keys = random_keys(1, 4);
    std::srand(2);
    mphf_ptr mphf(build_function(keys, VORN_BMZ8), &vorn_destroy);
    ASSERT_TRUE(mphf);
    // ceil(1.15) = 2; the lone edge joins 0 and 1, neither is critical, and the
    // tree rooted at 0 gives the edge index 0.
    EXPECT_EQ(g_of(mphf.get()), (std::vector<uint8_t>{0, 0}));
    expect_minimal_everywhere(keys, mphf.get());
}

TEST(Bmz8Build, OneVertexOnlyHasSelfLoops)
{
    const auto keys = random_keys(1, 4);
    std::srand(2);
    build_result r = build_captured(keys, 1.0, 1);
    EXPECT_FALSE(r.mphf);
    // The budget, then a second one with wider seeds, as for every tiny set.
    std::string budget = "Entering mapping step for mph creation of 1 keys with graph sized 1\n";
    for (int remaining = 99; remaining >= 0; --remaining)
        budget += "Self loop for key 0\nsimple graph creation failure - " + std::to_string(remaining) +
                  " iterations remaining\n";
    EXPECT_EQ(r.err, budget + "Retrying with seeds from the whole 32-bit range\n" + budget);

    std::srand(2);
    build_result quiet = build_captured(keys, 1.0, 0);
    EXPECT_FALSE(quiet.mphf);
    EXPECT_EQ(quiet.err, "");
}

TEST(Bmz8Build, RestartedAttemptStartsAfresh)
{
    // With these keys and this seed the first graph has a critical part whose sums
    // cannot stay below m; the second attempt redraws, with a fresh edge budget.
    const auto keys = random_keys(4, 2);
    std::srand(1);
    build_result r = build_captured(keys, 0.0, 1);
    ASSERT_TRUE(r.mphf);
    EXPECT_EQ(r.err,
              "Entering mapping step for mph creation of 4 keys with graph sized 5\n"
              "Starting ordering step\n"
              "Starting Searching step.\n"
              "\tTraversing critical vertices.\n"
              "Restarting mapping step. 19 iterations remaining.\n"
              "Entering mapping step for mph creation of 4 keys with graph sized 5\n"
              "A non simple graph was generated\n"
              "simple graph creation failure - 99 iterations remaining\n"
              "A non simple graph was generated\n"
              "simple graph creation failure - 98 iterations remaining\n"
              "Starting ordering step\n"
              "Starting Searching step.\n"
              "\tTraversing critical vertices.\n"
              "\tTraversing non critical vertices.\n"
              "Successfully generated minimal perfect hash function\n");
    EXPECT_EQ(g_of(r.mphf.get()), (std::vector<uint8_t>{0, 0, 0, 2, 1}));
    // Byte for byte: header (name, size 4), two stored Jenkins states (kind 0,
    // seeds 1 and 2), n = 5, m = 4, g.
    const std::string stored("bmz8\0" "\x04\0\0\0"
                             "\x02"
                             "\x08\0\0\0" "\0\0\0\0" "\x01\0\0\0"
                             "\x08\0\0\0" "\0\0\0\0" "\x02\0\0\0"
                             "\x05" "\x04"
                             "\0\0\0\x02\x01",
                             41);
    EXPECT_EQ(dump_to_string(r.mphf.get()), stored);
    expect_minimal_everywhere(keys, r.mphf.get());
}

TEST(Bmz8Build, ThreeKeysOnThreeVerticesExhaustTheMappingBudget)
{
    // Any simple graph of three edges on three vertices is a triangle, which no
    // assignment below m = 3 fits: twenty attempts, twenty more with wider seeds,
    // then null.
    const auto keys = random_keys(3, 1);
    std::srand(1);
    build_result r = build_captured(keys, 1.0, 1);
    EXPECT_FALSE(r.mphf);
    std::istringstream lines(r.err);
    std::vector<std::string> restarts;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Restarting mapping step.", 0) == 0) restarts.push_back(line);
    ASSERT_EQ(restarts.size(), 40u);
    EXPECT_EQ(restarts.front(), "Restarting mapping step. 19 iterations remaining.");
    EXPECT_EQ(restarts.back(), "Restarting mapping step. 0 iterations remaining.");
    EXPECT_EQ(r.err.substr(r.err.size() - restarts.back().size() - 1), restarts.back() + "\n");

    std::srand(1);
    EXPECT_EQ(build_captured(keys, 1.0, 0).err, "");
}

TEST(Bmz8Build, HeuristicTraversalAtOrBelow114)
{
    EXPECT_EQ(bmz8_choose_critical_traversal(1.14), bmz8_traverse_critical_nodes_heuristic);
    EXPECT_EQ(bmz8_choose_critical_traversal(0.5), bmz8_traverse_critical_nodes_heuristic);
    EXPECT_EQ(bmz8_choose_critical_traversal(std::nextafter(1.14, 2.0)), bmz8_traverse_critical_nodes);
    EXPECT_EQ(bmz8_choose_critical_traversal(1.15), bmz8_traverse_critical_nodes);
}

// ---- Assignment on hand-made graphs ----

// A graph given edge by edge, with the work arrays of one mapping attempt.
struct hand_graph {
    graph_ptr graph_owner;
    bmz8_workspace bmz8{};
    std::vector<uint8_t> values, visited, used_edges;

    hand_graph(uint32_t n, const edge_list &edges)
        : graph_owner(graph_new(n, static_cast<uint32_t>(edges.size())), &graph_destroy),
          values(n, 0), visited(n / 8 + 1, 0), used_edges(edges.size() / 8 + 1, 0)
    {
        for (auto [a, b] : edges) graph_add_edge(graph_owner.get(), a, b);
        graph_obtain_critical_nodes(graph_owner.get());
        bmz8.m = static_cast<uint8_t>(edges.size());
        bmz8.n = static_cast<uint8_t>(n);
        bmz8.graph = graph_owner.get();
        bmz8.g = values.data();
    }

    // Critical groups in vertex order, then the rest, as a mapping attempt runs
    // them; 1 when a critical traversal gave up.
    int assign(bmz8_critical_traversal traverse)
    {
        uint8_t biggest_g_value = 0, biggest_edge_value = 1;
        for (uint32_t v = 0; v < bmz8.n; ++v) {
            if (!graph_node_is_critical(bmz8.graph, v) || get_bit(visited.data(), v)) continue;
            if (traverse(&bmz8, v, &biggest_g_value, &biggest_edge_value, used_edges.data(), visited.data()))
                return 1;
        }
        bmz8_traverse_non_critical_nodes(&bmz8, used_edges.data(), visited.data());
        return 0;
    }

    // The index each edge evaluates to, by the byte sum of its ends.
    std::vector<uint32_t> edge_indexes() const
    {
        std::vector<uint32_t> out;
        for (uint32_t e = 0; e < bmz8.m; ++e)
            out.push_back(static_cast<uint8_t>(values[graph_vertex_id(bmz8.graph, e, 0)] +
                                               values[graph_vertex_id(bmz8.graph, e, 1)]));
        return out;
    }
};

TEST(Bmz8Assign, WorkedGraphs)
{
    enum variant { plain = 1, heuristic = 2, both = 3 };
    struct Case {
        const char *name;
        uint32_t n;
        edge_list edges;
        variant runs;
        bool fails;
        std::vector<uint8_t> g;       // when it does not fail
        std::vector<uint32_t> indexes; // of edges 0, 1, 2, ...
    };
    const Case cases[] = {
        // No critical vertex: trees rooted at 0, then 2, then the isolated 5,
        // their edges numbered in the order the walks reach them.
        {"forest", 6, {{2, 3}, {0, 1}, {3, 4}}, both, false, {0, 0, 0, 1, 1, 0}, {1, 0, 2}},
        // Square 0-1-2-3 takes 1, 2, 4 and 5; the tree edge 3-4 takes the free
        // index 0 from vertex 3 (value 1), so vertex 4 wraps round to 255.
        {"tree edge wraps", 6, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}, {4, 5}}, both, false,
         {0, 2, 3, 1, 255, 4}, {2, 5, 4, 1, 0, 3}},
        // The second triangle starts at ceil(3 / 2) - 1 = 1 and goes on above the
        // first triangle's values.
        {"two groups of critical vertices", 8, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 6}, {3, 7}},
         both, false, {0, 2, 1, 1, 4, 3, 0, 5}, {2, 3, 1, 5, 7, 4, 0, 6}},
        // Vertex 4 tries 4, which meets index 5 through vertex 1, and takes 5. The
        // heuristic keeps 4 and gives it to vertex 5 (sums 7 and 9); the plain
        // traversal tries 6 there, whose sum with vertex 4 reaches 11 >= m.
        {"skipped value reused", 9,
         {{0, 3}, {0, 2}, {0, 1}, {2, 3}, {1, 4}, {4, 5}, {5, 3}, {0, 6}, {0, 7}, {0, 8}}, heuristic, false,
         {0, 1, 2, 3, 5, 4, 8, 4, 0}, {3, 2, 1, 5, 6, 9, 7, 8, 4, 0}},
        {"skipped value reused", 9,
         {{0, 3}, {0, 2}, {0, 1}, {2, 3}, {1, 4}, {4, 5}, {5, 3}, {0, 6}, {0, 7}, {0, 8}}, plain, true, {}, {}},
    };
    for (const auto &c : cases) {
        for (variant v : {plain, heuristic}) {
            if (!(c.runs & v)) continue;
            const char *which = v == plain ? "plain" : "heuristic";
            hand_graph h(c.n, c.edges);
            const int failed = h.assign(v == plain ? bmz8_traverse_critical_nodes : bmz8_traverse_critical_nodes_heuristic);
            EXPECT_EQ(failed, c.fails ? 1 : 0) << c.name << ", " << which;
            if (c.fails) continue;
            EXPECT_EQ(h.values, c.g) << c.name << ", " << which;
            EXPECT_EQ(h.edge_indexes(), c.indexes) << c.name << ", " << which;
        }
    }
}

TEST(Bmz8Assign, TriangleGivesUp)
{
    // Start 0, its first neighbour 1 (index 1); the third vertex's first value 2
    // meets that neighbour at 3 = m, whatever order the neighbours come in.
    for (bmz8_critical_traversal traverse : {bmz8_traverse_critical_nodes, bmz8_traverse_critical_nodes_heuristic}) {
        hand_graph h(3, {{0, 1}, {1, 2}, {2, 0}});
        EXPECT_EQ(h.assign(traverse), 1);
        EXPECT_EQ(h.values[0], 0);
        EXPECT_EQ(h.values[1] + h.values[2], 1);
        EXPECT_EQ(h.used_edges[0], 1 << 1);
    }
}

TEST(Bmz8Assign, LaterGroupStartsBelowHalfTheLargestIndex)
{
    struct Case {
        uint8_t biggest_edge_value;
        uint8_t start;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {3, 1}, {9, 4}, {10, 4}, {254, 126}};
    for (const auto &c : cases) {
        for (bmz8_critical_traversal traverse : {bmz8_traverse_critical_nodes, bmz8_traverse_critical_nodes_heuristic}) {
            hand_graph h(3, {{0, 1}, {1, 2}, {2, 0}});
            uint8_t biggest_g_value = 0, biggest_edge_value = c.biggest_edge_value;
            traverse(&h.bmz8, 0, &biggest_g_value, &biggest_edge_value, h.used_edges.data(), h.visited.data());
            EXPECT_EQ(h.values[0], c.start) << "largest index " << int{c.biggest_edge_value};
        }
    }
}

// ---- Whole builds ----

TEST(Bmz8Build, EveryKeyCountBothTraversals)
{
    // Edge cases of evaluation that the sweep must have met at least once.
    uint32_t wrapped = 0, same_vertex = 0, same_last_vertex = 0;
    testing::internal::CaptureStderr();
    for (double c : {0.0, 1.14}) {
        for (uint32_t m = 1; m <= 221; ++m) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                const auto keys = random_keys(m, seed * 1000 + m);
                std::srand(seed);
                mphf_ptr mphf(build_function(keys, VORN_BMZ8, c), &vorn_destroy);
                if (!mphf) {
                    // Seeds are drawn modulo n, so a graph of a few vertices has only a
                    // few hash functions per end, and some tiny sets no simple graph.
                    EXPECT_LE(m, 3u) << "c = " << c << ", seed " << seed;
                    continue;
                }
                SCOPED_TRACE(testing::Message() << m << " keys, c = " << c << ", seed " << seed);
                expect_minimal_everywhere(keys, mphf.get());
                if (testing::Test::HasFatalFailure()) break;

                const bmz8_data *data = bmz8_of(mphf.get());
                for (const auto &key : keys) {
                    const auto keylen = static_cast<uint32_t>(key.size());
                    const uint32_t h1 = hash(data->hash_states[0].get(), key.data(), keylen) % data->n;
                    uint32_t h2 = hash(data->hash_states[1].get(), key.data(), keylen) % data->n;
                    if (h1 == h2) {
                        ++same_vertex;
                        if (h1 == data->n - 1u) ++same_last_vertex;
                        h2 = (h2 + 1) % data->n;
                    }
                    if (data->g[h1] + data->g[h2] >= 256) ++wrapped;
                }
            }
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(wrapped, 0u);
    EXPECT_GT(same_vertex, 0u);
    EXPECT_GT(same_last_vertex, 0u);
}

TEST(Bmz8Build, MoreKeysThanVerticesStillStoresAndLoads)
{
    // With c below 1 a graph can hold more edges than vertices and still be
    // valued; such a function must load again like any other.
    const auto keys = random_keys(50, 21);
    std::srand(3);
    mphf_ptr mphf(build_function(keys, VORN_BMZ8, 0.9), &vorn_destroy);
    ASSERT_TRUE(mphf);
    EXPECT_EQ(bmz8_of(mphf.get())->n, 45);
    expect_minimal_everywhere(keys, mphf.get());
}

// ---- Loading ----

TEST(Bmz8Load, TruncatedOrCorruptBodiesAreRejected)
{
    const auto keys = random_keys(5, 77);
    std::srand(1);
    mphf_ptr mphf(build_function(keys, VORN_BMZ8), &vorn_destroy);
    ASSERT_TRUE(mphf);
    ASSERT_EQ(bmz8_of(mphf.get())->n, 6);
    const std::string stored = dump_to_string(mphf.get());
    // "bmz8\0", size 5; body: count, L1, blob1 (kind, seed), L2, blob2, n, m, 6 bytes of g.
    ASSERT_EQ(stored.size(), 9u + 1 + 4 + 8 + 4 + 8 + 2 + 6);
    ASSERT_EQ(stored.substr(0, 5), std::string("bmz8\0", 5));
    mphf_ptr intact(load_from_string(stored), &vorn_destroy);
    ASSERT_TRUE(intact);

    struct patch {
        size_t offset;
        std::string bytes;
    };
    struct Case {
        const char *name;
        std::vector<patch> patches;
    };
    const Case cases[] = {
        {"no hash states", {{9, std::string(1, '\0')}}},
        {"one hash state", {{9, "\x01"}}},
        {"three hash states", {{9, "\x03"}}},
        {"255 hash states", {{9, "\xff"}}},
        {"empty first blob", {{10, std::string(4, '\0')}}},
        {"first blob one byte short", {{10, std::string("\x07\0\0\0", 4)}}},
        {"first blob one byte long", {{10, std::string("\x09\0\0\0", 4)}}},
        {"first blob longer than the file", {{10, "\xff\xff\xff\xff"}}},
        {"first blob of an unknown kind", {{14, "\x01"}}},
        {"second blob of an unknown kind", {{26, "\xff"}}},
        {"empty second blob", {{22, std::string(4, '\0')}}},
        {"no vertices", {{34, std::string(1, '\0')}}},
        {"one vertex", {{34, "\x01"}}},
        {"g one byte short", {{34, "\x07"}}},
        {"g far short", {{34, "\xff"}}},
        {"no keys", {{35, std::string(1, '\0')}, {5, std::string(1, '\0')}}},
        {"m differs from the header's size", {{35, "\x06"}}},
        {"header's size differs from m", {{5, "\x06"}}},
        // Six vertices hold 15 vertex pairs at most.
        {"more keys than vertex pairs", {{35, "\x10"}, {5, "\x10"}}},
    };
    for (const auto &c : cases) {
        std::string bytes = stored;
        for (const auto &p : c.patches) bytes.replace(p.offset, p.bytes.size(), p.bytes);
        EXPECT_EQ(load_from_string(bytes), nullptr) << c.name;
    }
}

// ---- The programs ----

TEST(Bmz8Programs, HashgenBuildsAndPackcheckAgrees)
{
    temp_dir dir;
    const std::string key_file = dir.path("keys.txt");
    const auto keys = random_keys(40, 5);
    write_lines(key_file, keys);

    run_result built = run_program(HASHGEN_PATH, {"-a", "bmz8", "-g", "-s", "7", key_file});
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(read_file(key_file + ".mph").substr(0, 5), std::string("bmz8\0", 5));

    run_result queried = run_program(HASHGEN_PATH, {key_file});
    EXPECT_EQ(queried.status, 0) << queried.err;
    EXPECT_EQ(queried.err, "");

    run_result checked = run_program(std::string(VORN_TOOLS_DIR) + "/packcheck", {"-v", key_file});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    std::vector<int> taken(keys.size(), 0);
    std::istringstream lines(checked.out);
    size_t nlines = 0;
    for (std::string line; std::getline(lines, line); ++nlines) {
        const size_t arrow = line.rfind(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        const unsigned long index = std::stoul(line.substr(arrow + 4));
        ASSERT_LT(index, keys.size()) << line;
        ++taken[index];
    }
    EXPECT_EQ(nlines, keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(taken[i], 1) << "index " << i;

    // Too many keys: refused, with the reason after the failure line (or, when
    // asked, among the build's lines).
    const std::string big_file = dir.path("big.txt");
    write_lines(big_file, random_keys(256, 6));
    run_result quiet = run_program(HASHGEN_PATH, {"-a", "bmz8", "-g", big_file});
    EXPECT_EQ(quiet.status, 255);
    EXPECT_EQ(quiet.err, "Unable to create minimum perfect hashing function\n"
                         "The number of keys in BMZ8 must be lower than 256.\n");
    run_result verbose = run_program(HASHGEN_PATH, {"-a", "bmz8", "-g", "-v", big_file});
    EXPECT_EQ(verbose.status, 255);
    EXPECT_EQ(verbose.err,
              "The number of keys in BMZ8 must be lower than 256.\n"
              "Unable to create minimum perfect hashing function\n");
}

} // namespace
