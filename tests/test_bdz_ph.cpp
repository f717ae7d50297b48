/*
 * Exercises the BDZ_PH builder: peeling of 3-hypergraphs, turning a peel order into vertex values
 * packed five to a byte, the choice of r from the key count and c, the stderr lines of a build,
 * the layout of a dumped body, refusal of altered files, and the hash function list in the
 * settings. Hand-made graphs come from graph_of and go through peel, assigning and
 * bdz_ph_optimization in that order. Whole builds go through build_function and the dump helpers,
 * with std::srand called before random_keys in the tests that build from random keys.
 */
#include "algorithms/bdz_ph.h"
#include "test_support.h"
#include "records/vorn_structs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

using namespace vorn;

namespace {

// One peeling scenario: peeled is the count peel must return, and queue is only compared when that
// count equals the number of edges.
struct peel_case {
    const char *name;
    std::vector<std::array<uint32_t, 3>> edges;
    uint32_t peeled;
    std::vector<uint32_t> queue; // checked when every edge was peeled
};

// Builds a graph with one edge slot per triple over n vertices; a refused add_edge fails the test
// but does not stop it, so later checks still run.
hypergraph3 graph_of(const std::vector<std::array<uint32_t, 3>> &edges, uint32_t n)
{
    hypergraph3 graph(static_cast<uint32_t>(edges.size()), n);
    for (const auto &e : edges) {
        const uint32_t u[3] = {e[0], e[1], e[2]};
        EXPECT_TRUE(graph.add_edge(u));
    }
    return graph;
}

TEST(BdzPhPeeling, Examples)
{
    // In "three edges", vertex 6 lies only on edge 0 and vertices 1 and 4 only on edge 2, so
    // peeling can start; in the last two cases every vertex has degree two, leaving no degree-one
    // vertex and nothing peeled.
    const peel_case cases[] = {
        {"no edges", {}, 0, {}},
        {"single edge", {{0, 3, 6}}, 1, {0}},
        {"three edges", {{0, 3, 6}, {0, 3, 7}, {1, 4, 7}}, 3, {0, 2, 1}},
        {"two equal edges", {{0, 3, 6}, {0, 3, 6}}, 0, {}},
        {"every vertex of degree two", {{0, 3, 6}, {0, 4, 7}, {1, 3, 7}, {1, 4, 6}}, 0, {}},
    };
    for (const auto &c : cases) {
        const uint32_t m = static_cast<uint32_t>(c.edges.size());
        hypergraph3 graph = graph_of(c.edges, 9);
        // One extra slot so the no-edge case still passes a buffer with room in it; the tail is
        // dropped before the order is compared.
        std::vector<uint32_t> queue(m + 1);
        EXPECT_EQ(graph.peel(queue.data()), c.peeled) << c.name;
        // The order is only pinned when the whole graph peeled; a partial peel leaves the queue
        // contents unchecked.
        if (c.peeled == m) {
            queue.resize(m);
            EXPECT_EQ(queue, c.queue) << c.name;
            for (uint32_t v = 0; v < 9; ++v) {
                EXPECT_EQ(graph.degree(v), 0) << c.name; // peeling takes every edge off every vertex
                EXPECT_EQ(graph.incident(v), 0u) << c.name;
            }
        }
    }
}

TEST(BdzPhPeeling, ByteDegreesThatWrapAreReported)
{
    // 256 edges on one vertex would read as degree 0, a vertex no edge touches.
    hypergraph3 graph(256, 9);
    // Vertex 0 is on every edge while the other two vertices rotate, so vertex 0 reaches degree
    // 255 at e = 254 and the edge at e = 255 must be refused.
    for (uint32_t e = 0; e < 256; ++e) {
        const uint32_t u[3] = {0, 3 + e % 3, 6 + e % 3};
        EXPECT_EQ(graph.add_edge(u), e < 255) << e;
    }
}

TEST(BdzPhAssignment, WorkedExample)
{
    // r = 3: the queue 0, 2, 1 walked backwards gives vertex 0 and 1 the value 0 and
    // vertex 6 the value 2, so the keys own vertices 6, 0 and 1.
    const std::vector<std::array<uint32_t, 3>> edges = {{0, 3, 6}, {0, 3, 7}, {1, 4, 7}};
    hypergraph3 graph = graph_of(edges, 9);
    uint32_t queue[3];
    ASSERT_EQ(graph.peel(queue), 3u);

    // Nine vertices pack into ceil(9 / 5) = 2 bytes; byte 0 is 0 because vertices 0 to 4 all hold
    // 0, and byte 1 is 6 = 3 × 2 because vertex 6 sits second in that byte, with weight 3.
    const std::vector<uint8_t> g = bdz_ph_optimization(assigning(9, graph, queue), 9);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 6);
    const uint32_t owners[3] = {6, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const uint32_t u[3] = {edges[i][0], edges[i][1], edges[i][2]};
        // The sum of the three values mod 3 picks the owner: (0, 3, 6) gives 0 + 0 + 2 = 2, so
        // u[2] = 6; (0, 3, 7) gives 0, so u[0] = 0; (1, 4, 7) gives 0, so u[0] = 1.
        EXPECT_EQ(bdz_ph_choose_vertex(g.data(), u), owners[i]);
    }
}

TEST(BdzPhAssignment, PacksFiveValuesPerByte)
{
    // Values 2, 1, 0, 2, 1 for vertices 0..4 pack into 2 + 3 + 0 + 54 + 81 = 140.
    std::vector<uint8_t> two_bit(2, 0);
    const uint8_t values[5] = {2, 1, 0, 2, 1};
    // Builds the two-bit input four vertices per byte, lowest bits first, the form
    // bdz_ph_optimization reads.
    for (uint32_t v = 0; v < 5; ++v) two_bit[v / 4] |= static_cast<uint8_t>(values[v] << (2 * (v % 4)));
    // Six vertices need two packed bytes; vertex 5 is 0, so the second byte is 0.
    const std::vector<uint8_t> g = bdz_ph_optimization(two_bit, 6);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], 140);
    EXPECT_EQ(g[1], 0);
}

const bdz_ph_data *data_of(const vorn_mphf *mphf) { return static_cast<const bdz_ph_data *>(mphf->algo_data); }

TEST(BdzPhBuild, GraphSizes)
{
    struct size_case {
        uint32_t m;
        double c;
        uint32_t r;
    };
    // With c = 0, r is ceil(1.23 m / 3), raised to odd: 1000 keys give 410, made 411; 0 and 1 keys
    // both give r = 1.
    const size_case cases[] = {
        {100, 0.0, 41},  // c = 0 means 1.23; 41 is odd already
        {3, 2.0, 3},     // ceil(2.0) = 2 is made odd
        {1000, 0.0, 411},
        {0, 0.0, 1},
        {1, 0.0, 1},
    };
    for (const auto &c : cases) {
        std::srand(1);
        vorn_mphf *mphf = build_function(random_keys(c.m, 3), VORN_BDZ_PH, c.c);
        ASSERT_NE(mphf, nullptr) << c.m;
        EXPECT_EQ(data_of(mphf)->r, c.r) << c.m;
        EXPECT_EQ(data_of(mphf)->n, 3 * c.r);
        // vorn_size reports the range n = 3r, not the key count, since the function is not
        // minimal.
        EXPECT_EQ(vorn_size(mphf), 3 * c.r);
        vorn_destroy(mphf);
    }
}

TEST(BdzPhBuild, NoKeysGiveOneZeroByte)
{
    // An empty key set still builds r = 1, so n = 3.
    vorn_mphf *mphf = build_function({}, VORN_BDZ_PH);
    ASSERT_NE(mphf, nullptr);
    EXPECT_EQ(vorn_size(mphf), 3u);
    EXPECT_EQ(data_of(mphf)->g[0], 0);
    // With every value zero, each key picks the first of its three vertices, and with r = 1 that
    // is vertex 0.
    for (const char *key : {"", "a", "anything"}) EXPECT_EQ(vorn_search(mphf, key, static_cast<uint32_t>(std::strlen(key))), 0u);
    vorn_destroy(mphf);
}

TEST(BdzPhBuild, RepeatedKeyStopsTheBuildAfterItsFirstFailedAttempt)
{
    std::vector<std::string> keys = random_keys(50, 4);
    keys.push_back(keys[10]);
    testing::internal::CaptureStderr();
    // 51 keys give r = ceil(1.23 × 51 / 3) = 21, so the graph has 63 vertices; the "99 iterations
    // remaining" line comes from an attempt budget of 100.
    vorn_mphf *mphf = build_function(keys, VORN_BDZ_PH, 0.0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mphf, nullptr);
    std::string expected = "Entering mapping step for mph creation of 51 keys with graph sized 63\n";
    expected += "acyclic graph creation failure - 99 iterations remaining\n"
                "Key 50 repeats key 10: no perfect hash function exists for these keys\n";
    EXPECT_EQ(err, expected);
}

TEST(BdzPhBuild, VerboseSuccessLinesAndSilenceByDefault)
{
    const auto keys = random_keys(100, 5);
    testing::internal::CaptureStderr();
    // The default verbosity must print nothing; the fourth argument of 1 turns the progress lines
    // on.
    vorn_mphf *quiet = build_function(keys, VORN_BDZ_PH);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    vorn_mphf *loud = build_function(keys, VORN_BDZ_PH, 0.0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Entering mapping step for mph creation of 100 keys with graph sized 123\n"), std::string::npos);
    EXPECT_NE(err.find("Entering assigning step for mph creation of 100 keys with graph sized 123\n"), std::string::npos);
    EXPECT_NE(err.find("Starting optimization step\nSuccessfully generated minimal perfect hash function\n"),
              std::string::npos);
    vorn_destroy(quiet);
    vorn_destroy(loud);
}

TEST(BdzPhStorage, BodyLayout)
{
    std::srand(3);
    vorn_mphf *mphf = build_function(random_keys(100, 9), VORN_BDZ_PH);
    ASSERT_NE(mphf, nullptr);
    const std::string bytes = dump_to_string(mphf);
    const std::string header = std::string("bdz_ph") + '\0';
    ASSERT_EQ(bytes.compare(0, header.size(), header), 0);
    // The body starts after the name with its terminating zero and the 4-byte size; n, m and r
    // follow the blob, whose length is read first.
    const char *body = bytes.data() + header.size() + 4;
    uint32_t size, blob_length, n, m, r;
    std::memcpy(&size, bytes.data() + header.size(), 4);
    std::memcpy(&blob_length, body, 4);
    std::memcpy(&n, body + 4 + blob_length, 4);
    std::memcpy(&m, body + 8 + blob_length, 4);
    std::memcpy(&r, body + 12 + blob_length, 4);
    EXPECT_EQ(size, 123u);
    EXPECT_EQ(n, 123u);
    EXPECT_EQ(m, 100u);
    EXPECT_EQ(r, 41u);
    // Body: L, the blob, n, m, r and ceil(123/5) = 25 bytes of g.
    EXPECT_EQ(bytes.size(), header.size() + 4 + 16 + blob_length + 25);
    vorn_destroy(mphf);
}

TEST(BdzPhStorage, CorruptFilesAreRefused)
{
    std::srand(11);
    vorn_mphf *mphf = build_function(random_keys(40, 10), VORN_BDZ_PH);
    ASSERT_NE(mphf, nullptr);
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // Offset of the blob length: 7 bytes of name and zero, then 4 bytes of size.
    const size_t body = std::strlen("bdz_ph") + 1 + 4;
    uint32_t blob_length;
    std::memcpy(&blob_length, good.data() + body, 4);
    const size_t n_at = body + 4 + blob_length, m_at = n_at + 4, r_at = n_at + 8;
    // With 40 keys r is 17 and n is 51, so writing 60 over n breaks n = 3r; each entry writes one
    // 32-bit value over one field of a copy of the file.
    expect_flips_refused(good, {
        {"blob length huge", body, 0xFFFFFFF0u},
        {"blob length short", body, 4},
        {"blob length zero", body, 0},
        {"unknown hash kind", body + 4, 9},
        {"n not 3r", n_at, 60},
        {"n huge", n_at, 0xFFFFFFFFu},
        {"m above n", m_at, 1000},
        {"r zero", r_at, 0},
        {"r huge", r_at, 0x7FFFFFFFu},
        {"size disagrees", std::strlen("bdz_ph") + 1, 99},
    });
    // The intact file still loads.
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

// The hash list ends at VORN_HASH_COUNT; an empty list leaves Jenkins in place, and a one-entry
// list sets Jenkins again.
TEST(BdzPhSettings, HashFunctionList)
{
    vorn_config *config = vorn_config_new(nullptr);
    vorn_config_set_algo(config, VORN_BDZ_PH);
    auto *cfg = static_cast<bdz_ph_config_data *>(config->algo_data);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->hashfuncs[0], VORN_HASH_JENKINS);
    VORN_HASH empty[] = {VORN_HASH_COUNT};
    vorn_config_set_hashfuncs(config, empty);
    EXPECT_EQ(cfg->hashfuncs[0], VORN_HASH_JENKINS);
    VORN_HASH one[] = {VORN_HASH_JENKINS, VORN_HASH_COUNT};
    vorn_config_set_hashfuncs(config, one);
    EXPECT_EQ(cfg->hashfuncs[0], VORN_HASH_JENKINS);
    vorn_config_destroy(config);
}

} // namespace
