// BDZ: sizes and refusals, the worked example of values and ranks, the setting
// of b, failing budgets, keys outside the set, and loads that must be refused.
// Round trips, packed evaluation and damaged files are in the contract suite.
#include "algorithms/bdz.h"
#include "algorithms/bdz_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vorn;

namespace {

const bdz_data *data_of(const vorn_mphf *mphf) { return static_cast<const bdz_data *>(mphf->algo_data); }

TEST(BdzBuild, GraphAndTableSizes)
{
    struct size_case {
        uint32_t keys;
        uint32_t r, n, g_bytes, table, packed;
    };
    const size_case cases[] = {
        {1, 1, 3, 1, 1, 4 + 8 + 12 + 4 + 1},
        {2, 3, 9, 3, 1, 4 + 8 + 12 + 4 + 3}, // r of 1 raised to 3
        {1000, 411, 1233, 309, 10, 373},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        std::srand(2);
        const auto keys = random_keys(c.keys, 3);
        vorn_mphf *mphf = build_function(keys, VORN_BDZ);
        ASSERT_NE(mphf, nullptr);
        const bdz_data *d = data_of(mphf);
        EXPECT_EQ(d->r, c.r);
        EXPECT_EQ(d->n, c.n);
        EXPECT_EQ(d->g.size(), c.g_bytes);
        EXPECT_EQ(d->ranktablesize, c.table);
        EXPECT_EQ(d->ranktable[0], 0u);
        EXPECT_EQ(vorn_size(mphf), c.keys);
        EXPECT_EQ(vorn_packed_size(mphf), c.packed);
        if (c.keys == 1) {
            EXPECT_EQ(vorn_search(mphf, keys[0].data(), static_cast<uint32_t>(keys[0].size())), 0u);
        }
        vorn_destroy(mphf);
    }
}

TEST(BdzBuild, Refusals)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_function({}, VORN_BDZ, 0.0, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The number of keys in BDZ must be at least 1.\n");

    EXPECT_EQ(refusal_for_claimed_keys(VORN_BDZ, UINT32_MAX, 3.0), "Graph for BDZ is too large for 4294967295 keys\n");
}

TEST(BdzValues, WorkedExample)
{
    // r = 3, n = 9, b = 3; edges (0, 3, 6), (0, 3, 7), (1, 4, 7) peel in the order
    // 0, 2, 1. Backwards: edge 1 gives vertex 0 the value (6 - 3 - 3) mod 3 = 0,
    // edge 2 gives vertex 1 the value 0, edge 0 gives vertex 6 (8 - 0 - 3) mod 3 = 2.
    hypergraph3 graph(3, 9);
    const uint32_t edges[3][3] = {{0, 3, 6}, {0, 3, 7}, {1, 4, 7}};
    for (const auto &e : edges) ASSERT_TRUE(graph.add_edge(e));
    uint32_t queue[3];
    ASSERT_EQ(graph.peel(queue), 3u);
    std::vector<uint8_t> g(3, 0xFF);
    bdz_assign_values(graph, queue, g.data());
    EXPECT_EQ(g, (std::vector<uint8_t>{0xF0, 0xEF, 0xFF}));
    EXPECT_EQ(bdz_rank_table(g.data(), 9, 3), (std::vector<uint32_t>{0, 3}));
    // The keys choose vertices 6, 0 and 1: ranks 2, 0 and 1.
    const uint32_t chosen[3] = {6, 0, 1}, ranks[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const uint32_t *u = edges[i];
        EXPECT_EQ(u[(get_2bit(g.data(), u[0]) + get_2bit(g.data(), u[1]) + get_2bit(g.data(), u[2])) % 3], chosen[i]);
        EXPECT_EQ(bdz_chosen_between(g.data(), 0, chosen[i]), ranks[i]);
    }
}

TEST(BdzValues, ChosenCountsMatchAPlainCount)
{
    // Every start and end over random 2-bit values, against counting one by one:
    // the word steps and the last, partial word, in arrays of exactly their size
    // (the sanitizers see a read past one), shorter and longer than a word.
    std::srand(9);
    for (const uint32_t size : {1u, 3u, 7u, 8u, 9u, 64u}) {
        std::vector<uint8_t> g(size);
        for (auto &byte : g) byte = static_cast<uint8_t>(std::rand());
        for (uint32_t from_byte = 0; from_byte < std::min(size, 20u); ++from_byte) {
            for (uint32_t to = 4 * from_byte; to <= 4 * size; ++to) {
                uint32_t plain = 0;
                for (uint32_t v = 4 * from_byte; v < to; ++v) plain += get_2bit(g.data(), v) != 3;
                ASSERT_EQ(bdz_chosen_between(g.data(), from_byte, to), plain)
                    << "size " << size << ", from byte " << from_byte << " to " << to;
            }
        }
    }
}

TEST(BdzSettings, BOutsideThreeToTenIsSeven)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 7}, {2, 7}, {3, 3}, {5, 5}, {10, 10}, {11, 7}};
    vorn_config *config = vorn_config_new(nullptr);
    vorn_config_set_algo(config, VORN_BDZ);
    for (auto [in, out] : cases) {
        vorn_config_set_b(config, in);
        EXPECT_EQ(static_cast<bdz_config_data *>(config->algo_data)->b, out) << in;
    }
    vorn_config_destroy(config);
}

TEST(BdzBuild, BudgetsEndInNullWithTheirLines)
{
    auto repeated = random_keys(50, 7);
    repeated.push_back(repeated[10]);
    struct budget_case {
        std::vector<std::string> keys;
        double c;
        size_t failures;
        size_t repeats_found;
    };
    const budget_case cases[] = {
        {repeated, 0.0, 1, 1},               // two equal edges never peel: found after the first attempt
        {random_keys(10000, 8), 1.0, 100, 0}, // below the peeling threshold: the whole budget
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(build_function(c.keys, VORN_BDZ, c.c, 1), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "acyclic graph creation failure"), c.failures);
        EXPECT_EQ(count_of(err, "Key 50 repeats key 10: no perfect hash function exists for these keys\n"), c.repeats_found);
    }
}

// A key outside the set may land after every chosen vertex: its rank is m, the
// size, which hashgen reports as an unknown key.
TEST(BdzQuery, ForeignKeyMayReturnTheSize)
{
    temp_dir dir;
    const std::string keys = dir.path("two.txt"), mph = dir.path("two.mph");
    write_lines(keys, {"first", "second"});
    ASSERT_EQ(run_program(HASHGEN_PATH, {"-g", "-a", "bdz", "-s", "1", "-m", mph, keys}).status, 0);
    vorn_mphf *mphf = load_from_string(read_file(mph));
    ASSERT_NE(mphf, nullptr);
    std::string foreign;
    for (int i = 0; i < 1000 && foreign.empty(); ++i) {
        const std::string key = "other" + std::to_string(i);
        const uint32_t index = vorn_search(mphf, key.data(), static_cast<uint32_t>(key.size()));
        ASSERT_LE(index, 2u);
        if (index == 2) foreign = key;
    }
    vorn_destroy(mphf);
    ASSERT_FALSE(foreign.empty());
    const std::string query = dir.path("foreign.txt");
    write_lines(query, {foreign});
    const run_result r = run_program(HASHGEN_PATH, {"-m", mph, query});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unknown key " + foreign + " in the input.\n");
}

TEST(BdzLoad, InconsistentBodiesAreRefused)
{
    std::srand(5);
    vorn_mphf *mphf = build_function(random_keys(300, 9), VORN_BDZ);
    ASSERT_NE(mphf, nullptr);
    const uint32_t n = data_of(mphf)->n, tables = data_of(mphf)->ranktablesize;
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // "bdz\0", size; (length 8, kind, seed), n, m, r, b, table size, the table, g.
    const size_t n_at = 8 + 12, m_at = n_at + 4, r_at = m_at + 4, b_at = r_at + 4, t_at = b_at + 4,
                 table_at = t_at + 4, g_at = table_at + 4 * size_t{tables};
    ASSERT_EQ(good.size(), g_at + (n + 3) / 4);
    expect_flips_refused(good, {
        {"n not 3r", n_at, n + 3},
        {"no keys", m_at, 0},
        {"keys disagree with the size", m_at, 299},
        {"r of 0", r_at, 0},
        {"b below 3", b_at, 2},
        {"b above 10", b_at, 11},
        {"table size not from n and b", t_at, tables + 1},
        {"a table entry changed", table_at + 4, 1},
        {"g choosing another vertex", g_at, 0xFFFFFFFFu},
    });
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

} // namespace
