// BMZ: refused requests and graph sizes, agreement with BMZ8 on the same seeds,
// large forests and the heuristic, failing budgets, and loads that must be
// refused. Round trips, packed evaluation and damaged files are in the contract
// suite.
#include "algorithms/bmz.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vorn;

namespace {

const bmz_data *data_of(const vorn_mphf *mphf) { return static_cast<const bmz_data *>(mphf->algo_data); }

TEST(BmzBuild, GraphSizesAndRefusals)
{
    struct size_case {
        uint32_t keys;
        double c;
        uint32_t n;          // 0: refused
        const char *message; // the refusal, or a line the failed build ends with
    };
    const size_case cases[] = {
        {1, 0.0, 2, nullptr},
        {222, 0.0, 256, nullptr}, // more vertices than a byte holds: BMZ8 cannot
        {1000, 0.0, 1150, nullptr},
        {1000, -2.0, 1150, nullptr}, // at or below 0, the default
        {0, 0.0, 0, "The number of keys in BMZ must be at least 1.\n"},
        // One vertex: every edge a self loop, every generation fails.
        {1, 1.0, 0, "simple graph creation failure - 0 iterations remaining\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, c = " << c.c);
        std::srand(3);
        const auto keys = random_keys(c.keys, 5);
        testing::internal::CaptureStderr();
        vorn_mphf *mphf = build_function(keys, VORN_BMZ, c.c, 1);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.n == 0) {
            EXPECT_EQ(mphf, nullptr);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            continue;
        }
        ASSERT_NE(mphf, nullptr) << err;
        EXPECT_EQ(data_of(mphf)->n, c.n);
        EXPECT_EQ(vorn_size(mphf), c.keys);
        if (c.keys == 1) {
            EXPECT_EQ(vorn_search(mphf, keys[0].data(), static_cast<uint32_t>(keys[0].size())), 0u);
        }
        vorn_destroy(mphf);
    }
}

TEST(BmzBuild, SelfLoopsOfAOneVertexGraph)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_function({"one"}, VORN_BMZ, 1.0, 1), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // A tiny set gets a second budget with wider seeds; no seed helps one vertex.
    EXPECT_EQ(count_of(err, "Self loop for key 0\n"), 200u);
    EXPECT_EQ(count_of(err, "Retrying with seeds from the whole 32-bit range\n"), 1u);
}

TEST(BmzBuild, TooLargeAGraphIsRefusedBeforeAnyKeyIsRead)
{
    EXPECT_EQ(refusal_for_claimed_keys(VORN_BMZ, UINT32_MAX), "Graph for BMZ is too large for 4294967295 keys\n");
}

// One construction at two widths: on the same seed, keys and c both draw the
// same states, build the same graph and give every key the same index.
TEST(BmzBuild, AgreesWithBmz8OnTheSameSeed)
{
    uint32_t compared = 0;
    for (double c : {1.15, 1.05}) {
        for (uint32_t m : {2u, 10u, 57u, 150u, 221u}) {
            if (c * m > 255) continue;
            SCOPED_TRACE(testing::Message() << m << " keys, c = " << c);
            const auto keys = random_keys(m, m);
            std::srand(m);
            vorn_mphf *wide = build_function(keys, VORN_BMZ, c);
            std::srand(m);
            vorn_mphf *narrow = build_function(keys, VORN_BMZ8, c);
            ASSERT_EQ(wide == nullptr, narrow == nullptr);
            if (!wide) continue;
            for (const auto &key : keys) {
                const auto len = static_cast<uint32_t>(key.size());
                EXPECT_EQ(vorn_search(wide, key.data(), len), vorn_search(narrow, key.data(), len)) << key;
            }
            vorn_destroy(wide);
            vorn_destroy(narrow);
            ++compared;
        }
    }
    EXPECT_GE(compared, 8u);
}

// Minimal over every key, for graphs that stress the walks: a sparse graph of a
// million keys (almost all of it forest, paths far deeper than a call stack
// wants) and the heuristic on a large core, whose list of skipped values grows
// well past a fixed store.
TEST(BmzBuild, LargeForestsAndTheHeuristic)
{
    struct large_case {
        uint32_t keys;
        double c;
    };
    for (const large_case &c : {large_case{300000, 2.0}, large_case{100000, 0.95}}) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, c = " << c.c);
        const auto keys = random_keys(c.keys, 12);
        std::srand(6);
        vorn_mphf *mphf = build_function(keys, VORN_BMZ, c.c);
        ASSERT_NE(mphf, nullptr);
        std::vector<bool> taken(c.keys, false);
        for (const auto &key : keys) {
            const uint32_t index = vorn_search(mphf, key.data(), static_cast<uint32_t>(key.size()));
            ASSERT_LT(index, c.keys);
            ASSERT_FALSE(taken[index]);
            taken[index] = true;
        }
        vorn_destroy(mphf);
    }
}

TEST(BmzBuild, RepeatedKeyEndsInNull)
{
    auto keys = random_keys(100, 13);
    keys.push_back(keys[42]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_function(keys, VORN_BMZ, 0.0, 1), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "A non simple graph was generated\n"), 1u);
    EXPECT_EQ(count_of(err, "Key 100 repeats key 42: no perfect hash function exists for these keys\n"), 1u);
}

TEST(BmzLoad, InconsistentBodiesAreRefused)
{
    std::srand(5);
    vorn_mphf *mphf = build_function(random_keys(20, 9), VORN_BMZ);
    ASSERT_NE(mphf, nullptr);
    const uint32_t n = data_of(mphf)->n;
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // "bmz\0", size; count, two (length 8, kind, seed) states, n, m, then g.
    const size_t body = 4 + 4, n_at = body + 4 + 2 * 12, m_at = n_at + 4, g_at = m_at + 4;
    ASSERT_EQ(good.size(), g_at + 4 * size_t{n});
    expect_flips_refused(good, {
        {"one hash state", body, 1},
        {"one vertex", n_at, 1},
        {"more keys than vertex pairs", n_at, 6},
        {"no keys", m_at, 0},
        {"keys disagree with the size", m_at, 19},
        {"a body longer than the file", n_at, n + 1},
    });
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

} // namespace
