// CHM: refused requests and graph sizes, the assignment on a hand-made graph, the
// edge rule, failing budgets, and loads that must be refused. Round trips, packed
// evaluation, order preservation and damaged files are in the contract suite.
#include "algorithms/chm.h"
#include "algorithms/graph_edges.h"
#include "common/fastmod.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vorn;

namespace {

const chm_data *data_of(const vorn_mphf *mphf) { return static_cast<const chm_data *>(mphf->algo_data); }

TEST(ChmBuild, GraphSizesAndRefusals)
{
    struct size_case {
        uint32_t keys;
        double c;
        uint32_t n;          // 0: refused
        const char *message; // the refusal
    };
    const size_case cases[] = {
        {100, 0.0, 209, nullptr},   // c 0 is 2.09
        {1000, 0.0, 2090, nullptr},
        {1, 0.0, 3, nullptr},
        {100, -1.0, 209, nullptr},  // at or below 0, the default
        {100, 3.0, 300, nullptr},
        {0, 0.0, 0, "The number of keys in CHM must be at least 1.\n"},
        {100, 1.0, 0, "Graph for CHM must have more vertices than keys (100 vertices, 100 keys)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, c = " << c.c);
        std::srand(3);
        const loud_build b = build_loud(random_keys(c.keys, 5), VORN_CHM, c.c);
        if (c.n == 0) {
            EXPECT_EQ(b.mphf, nullptr);
            EXPECT_EQ(b.err, c.message);
            continue;
        }
        ASSERT_NE(b.mphf, nullptr) << b.err;
        EXPECT_EQ(data_of(b.mphf)->n, c.n);
        EXPECT_EQ(vorn_size(b.mphf), c.keys);
        vorn_destroy(b.mphf);
    }
}

TEST(ChmBuild, TooLargeAGraphIsRefusedBeforeAnyKeyIsRead)
{
    EXPECT_EQ(refusal_for_claimed_keys(VORN_CHM, UINT32_MAX), "Graph for CHM is too large for 4294967295 keys\n");
}

TEST(ChmBuild, SingleKeyIsIndexZero)
{
    vorn_mphf *mphf = build_function({"only"}, VORN_CHM);
    ASSERT_NE(mphf, nullptr);
    EXPECT_EQ(vorn_search(mphf, "only", 4), 0u);
    vorn_destroy(mphf);
}

TEST(ChmAssign, WorkedExample)
{
    // m = 2, n = 5, edges (0, 1) and (1, 2): the queue is 0, 1; backwards, e1 sets
    // g[1] = (1 + 2 - 0) mod 2 = 1 and e0 sets g[0] = (0 + 2 - 1) mod 2 = 1.
    hypergraph2 graph(2, 5);
    const uint32_t e0[2] = {0, 1}, e1[2] = {1, 2};
    graph.add_edge(e0);
    graph.add_edge(e1);
    uint32_t queue[2];
    ASSERT_EQ(graph.peel(queue), 2u);
    EXPECT_EQ(queue[0], 0u);
    EXPECT_EQ(queue[1], 1u);
    const std::vector<uint32_t> g = chm_assign(2, 5, graph, queue);
    EXPECT_EQ(g, (std::vector<uint32_t>{1, 1, 0, 0, 0}));
}

TEST(GraphEdges, HashesMeetingOnOneVertexMoveTheSecondEndOn)
{
    struct edge_case {
        uint32_t hash1, hash2, n, h1, h2;
    };
    const edge_case cases[] = {
        {3, 8, 5, 3, 3 + 1},  // both 3: the second end moves to 4
        {9, 4, 5, 4, 0},      // both n - 1: the second end wraps to 0
        {1, 2, 5, 1, 2},
        {7, 7, 2, 1, 0},
    };
    for (const auto &c : cases) {
        uint32_t h1, h2, f1, f2;
        edge_ends(c.hash1, c.hash2, c.n, &h1, &h2);
        edge_ends(c.hash1, c.hash2, c.n, fastmod_magic(c.n), &f1, &f2);
        EXPECT_EQ(h1, c.h1);
        EXPECT_EQ(h2, c.h2);
        EXPECT_EQ(f1, h1);
        EXPECT_EQ(f2, h2);
    }
}

TEST(Fastmod, RememberedMultiplierIsAlwaysTheDivisorsOwn)
{
    // Divisors in turns, so that the memo holds the last one's multiplier when the
    // next asks: neighbours, powers of two, 1, the top of the range.
    const uint32_t divisors[] = {1, 2, 3, 4, 5, 7, 8, 1000, 1001, 65536, 1230001, 0x7FFFFFFF, 0x80000000,
                                 0xFFFFFFFE, 0xFFFFFFFF, 3, 2, 1, 1001, 1001, 1000};
    const uint32_t values[] = {0, 1, 2, 999, 1000, 1001, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    fastmod_memo memo;
    for (int round = 0; round < 2; ++round)
        for (uint32_t d : divisors) {
            const uint64_t magic = memo(d);
            EXPECT_EQ(magic, fastmod_magic(d)) << d;
            for (uint32_t a : values) EXPECT_EQ(fastmod(a, magic, d), a % d) << a << " mod " << d;
        }
}

TEST(ChmBuild, BudgetsEndInNullWithTheirLines)
{
    struct budget_case {
        const char *name;
        std::vector<std::string> keys;
        double c;
        size_t failures;
        std::string last_lines;
    };
    auto repeated = random_keys(50, 7);
    repeated.push_back(repeated[10]);
    const budget_case cases[] = {
        // Two equal edges are a cycle: the first failed attempt finds the repeat
        // and stops the build.
        {"a repeated key", repeated, 0.0, 1, "acyclic graph creation failure - 99 iterations remaining\n" "Key 50 repeats key 10: no perfect hash function exists for these keys\n"},
        // Below 2 vertices per key a large random graph is almost never acyclic;
        // too many keys for a second budget with wider seeds.
        {"c of 1.5", random_keys(10000, 8), 1.5, 100, "acyclic graph creation failure - 0 iterations remaining\n"},
    };
    for (const auto &c : cases) {
        std::srand(4);
        const loud_build b = build_loud(c.keys, VORN_CHM, c.c);
        EXPECT_EQ(b.mphf, nullptr) << c.name;
        EXPECT_EQ(count_of(b.err, "acyclic graph creation failure"), c.failures) << c.name;
        EXPECT_EQ(b.err.substr(b.err.size() - c.last_lines.size()), c.last_lines) << c.name;
    }
}

TEST(ChmLoad, InconsistentBodiesAreRefused)
{
    std::srand(5);
    vorn_mphf *mphf = build_function(random_keys(20, 9), VORN_CHM);
    ASSERT_NE(mphf, nullptr);
    const uint32_t n = data_of(mphf)->n;
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // "chm\0", size; count, two (length 8, kind, seed) states, n, m, then g.
    const size_t body = 4 + 4, n_at = body + 4 + 2 * 12, m_at = n_at + 4, g_at = m_at + 4;
    ASSERT_EQ(good.size(), g_at + 4 * size_t{n});
    expect_flips_refused(good, {
        {"three hash states", body, 3},
        {"no more vertices than keys", n_at, 20},
        {"no keys", m_at, 0},
        {"keys disagree with the size", m_at, 21},
        {"size disagrees with the keys", 4, 21},
        {"a value of m", g_at, 20},
        {"a value far above m", g_at + 4 * (n - 1), 0xFFFFFFFFu},
    });
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

} // namespace
