// FCH: the sizes of a function for a few m and c, refused requests, the smallest
// sets and empty keys, separability, the search on a hand-made table (the second
// start position forced), a real build that needs the second start position,
// failing budgets, and loads that must be refused. Round trips, packed
// evaluation and damaged files are in the contract suite.
#include "algorithms/fch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vorn;

namespace {

const fch_data *data_of(const vorn_mphf *mphf) { return static_cast<const fch_data *>(mphf->algo_data); }

uint32_t slot_value(const fch_data &f, uint32_t i)
{
    return get_bits_value(f.g.data(), i, f.w, fch::slot_mask(f.w));
}

TEST(FchParameters, BucketsFirstGroupAndWidth)
{
    struct parameter_case {
        uint32_t m;
        double c;
        uint32_t b, p1, p2, w;
    };
    const parameter_case cases[] = {
        {1, 4.0, 4, 1, 2, 1},   // log2 1 = 0: b = 4, both groups exist
        {2, 4.0, 4, 2, 2, 2},   // every key in the first group
        {3, 4.0, 5, 2, 2, 3},
        {30, 4.0, 21, 18, 7, 6},
        {1000, 4.0, 365, 600, 110, 11},
        {1000, 3.0, 274, 600, 83, 11},
        {1000000, 4.0, 191099, 600000, 57330, 21},
        {1000000, 3.0, 143325, 600000, 42998, 21},
        {100, 0.01, 2, 60, 1, 8}, // b raised to 2
        // The largest set: w = 31, and its last slot starts just below bit 2^32.
        {1u << 30, 4.0, 138547333, 644245095, 41564200, 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m << ", c = " << c.c);
        const auto p = fch_parameters_for(c.m, c.c);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->m, c.m);
        EXPECT_EQ(p->b, c.b);
        EXPECT_EQ(p->p1, c.p1);
        EXPECT_EQ(p->p2, c.p2);
        EXPECT_EQ(p->w, c.w);
    }
    // Slots whose bit positions would pass 32 bits.
    EXPECT_FALSE(fch_parameters_for(1u << 30, 4.01).has_value());
    EXPECT_FALSE(fch_parameters_for(1000, 1e9).has_value());
    EXPECT_FALSE(fch_parameters_for(1, 5e9).has_value());
}

TEST(FchBuild, Refusals)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_function({}, VORN_FCH, 0.0, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The number of keys in FCH must be at least 1.\n");

    EXPECT_EQ(refusal_for_claimed_keys(VORN_FCH, (1u << 30) + 1),
              "The number of keys in FCH must not exceed 1073741824.\n");
    EXPECT_EQ(refusal_for_claimed_keys(VORN_FCH, UINT32_MAX), "The number of keys in FCH must not exceed 1073741824.\n");
    EXPECT_EQ(refusal_for_claimed_keys(VORN_FCH, 1000, 1e9), "Displacement table for FCH is too large for 1000 keys\n");
}

TEST(FchBuild, SmallSetsAndEmptyKeys)
{
    struct small_case {
        std::vector<std::string> keys;
        double c;
        uint32_t b, w, packed;
    };
    auto with_empty = random_keys(50, 4);
    with_empty.push_back("");
    const small_case cases[] = {
        // One key: index 0 whatever its bucket, g all zero.
        {{"only"}, 0.0, 4, 1, 4 + 8 + 20 + 4},
        {{""}, 0.0, 4, 1, 4 + 8 + 20 + 4},
        {{"", "x"}, 0.0, 4, 2, 4 + 8 + 20 + 4},
        {with_empty, 0.0, 31, 7, 4 + 8 + 20 + 4 * 7},
        {with_empty, -1.0, 31, 7, 4 + 8 + 20 + 4 * 7}, // below 0, the default
        {with_empty, 8.0, 62, 7, 4 + 8 + 20 + 4 * 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys.size() << " keys, c = " << c.c);
        std::srand(3);
        vorn_mphf *mphf = build_function(c.keys, VORN_FCH, c.c);
        ASSERT_NE(mphf, nullptr);
        const fch_data &f = *data_of(mphf);
        EXPECT_EQ(vorn_size(mphf), c.keys.size());
        EXPECT_EQ(f.b, c.b);
        EXPECT_EQ(f.w, c.w);
        EXPECT_EQ(vorn_packed_size(mphf), c.packed);
        if (c.keys.size() == 1) {
            EXPECT_EQ(search(mphf, c.keys[0]), 0u);
            for (uint32_t i = 0; i < f.b; ++i) EXPECT_EQ(slot_value(f, i), 0u);
        }
        std::set<uint32_t> indexes;
        for (const auto &key : c.keys) {
            const uint32_t index = search(mphf, key);
            EXPECT_LT(index, c.keys.size());
            indexes.insert(index);
        }
        EXPECT_EQ(indexes.size(), c.keys.size());
        vorn_destroy(mphf);
    }
}

TEST(FchSearch, Separability)
{
    struct separability_case {
        std::vector<uint32_t> h0, h1;
        uint8_t modes;
    };
    std::vector<uint32_t> many(40), many_repeated(40);
    for (uint32_t i = 0; i < 40; ++i) many[i] = many_repeated[i] = 3 * i;
    many_repeated[39] = many_repeated[2]; // found by sorting: more than a few keys
    const separability_case cases[] = {
        {{}, {}, 3},
        {{5}, {5}, 3},
        {{1, 2, 3}, {4, 5, 6}, 3},
        {{1, 2, 1}, {4, 5, 6}, 2},
        {{1, 2, 3}, {4, 6, 6}, 1},
        {{7, 7}, {2, 2}, 0},
        {many_repeated, many, 2},
        {many, many_repeated, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.h0.size() << " keys, modes " << int{c.modes});
        EXPECT_EQ(fch_separability(c.h0, c.h1), c.modes);
    }
}

TEST(FchSearch, SecondStartPositionWhenTheFirstCannotServe)
{
    struct placement {
        std::vector<uint32_t> h0, h1;
        uint8_t modes;
        bool placed;
        uint32_t g;
    };
    struct table_case {
        const char *name;
        uint32_t m;
        std::vector<placement> placements; // in order, on one table
        std::vector<uint32_t> taken;       // the slots taken at the end
    };
    const table_case cases[] = {
        // A takes slots 0 and 1, leaving the free list 3, 2. B by its first start
        // positions (0, 2) would need slots 3 and 1, or 2 and 0; by its second
        // (0, 1), d = 2 puts it on 2 and 3: g = 2 + 4. Then no slot is left.
        {"first positions blocked",
         4,
         {{{0, 1}, {0, 1}, 3, true, 0}, {{0, 2}, {0, 1}, 3, true, 6}, {{0}, {0}, 3, false, 0}},
         {0, 1, 2, 3}},
        // First start positions equal: only the second serve, d = 3 from slot 0.
        {"first positions collide", 8, {{{2, 2}, {5, 1}, 2, true, 11}}, {0, 4}},
        {"neither mode allowed", 8, {{{2, 2}, {5, 5}, 0, false, 0}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fch_slots slots(c.m);
        for (const auto &p : c.placements) {
            uint32_t g = 0;
            EXPECT_EQ(slots.place(p.h0, p.h1, p.modes, g), p.placed);
            if (p.placed) {
                EXPECT_EQ(g, p.g);
            }
        }
        EXPECT_EQ(slots.free_count(), c.m - c.taken.size());
        for (uint32_t s = 0; s < c.m; ++s)
            EXPECT_EQ(slots.taken(s), std::count(c.taken.begin(), c.taken.end(), s) == 1) << "slot " << s;
    }
}

// With buckets of about log2 m / c keys, two keys of one bucket share their first
// start position somewhere in a set of this size almost surely; their bucket must
// be placed through the second start positions and evaluate by them.
TEST(FchBuild, BucketPlacedThroughItsSecondStartPosition)
{
    const auto keys = random_keys(20000, 12);
    bool found = false;
    for (unsigned seed = 1; seed <= 10 && !found; ++seed) {
        std::srand(seed);
        vorn_mphf *mphf = build_function(keys, VORN_FCH);
        ASSERT_NE(mphf, nullptr);
        const fch_data &f = *data_of(mphf);
        const fch_rule &rule = f.view.rule;
        for (uint32_t i = 0; i < f.b && !found; ++i) {
            const uint32_t d = slot_value(f, i);
            if (d < f.m) continue;
            // The keys of bucket i: their first start positions must collide.
            std::vector<std::string> members;
            std::vector<uint32_t> h0, h1;
            for (const auto &key : keys) {
                uint32_t h[3];
                hash_vector(f.hash_state.get(), key.data(), static_cast<uint32_t>(key.size()), h);
                if (rule.bucket(h[0]) != i) continue;
                members.push_back(key);
                h0.push_back(rule.start(h[1]));
                h1.push_back(rule.start(h[2]));
            }
            if (fch_separability(h0, h1) != 2) continue;
            found = true;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", bucket " << i << ", g " << d);
            EXPECT_LT(d, 2 * f.m);
            std::unique_ptr<char[]> packed(new char[vorn_packed_size(mphf)]);
            vorn_pack(mphf, packed.get());
            for (size_t k = 0; k < members.size(); ++k) {
                const uint32_t expected = (h1[k] + d - f.m) % f.m;
                EXPECT_EQ(search(mphf, members[k]), expected);
                EXPECT_EQ(vorn_search_packed(packed.get(), members[k].data(),
                                             static_cast<uint32_t>(members[k].size())),
                          expected);
            }
        }
        // And the function stays minimal and perfect over the whole set.
        std::vector<uint8_t> taken(keys.size(), 0);
        for (const auto &key : keys) {
            const uint32_t index = search(mphf, key);
            ASSERT_LT(index, keys.size());
            ASSERT_EQ(taken[index]++, 0) << key;
        }
        vorn_destroy(mphf);
    }
    EXPECT_TRUE(found) << "no build placed a colliding bucket through its second start positions";
}

TEST(FchBuild, BudgetsEndInNullWithTheirLines)
{
    auto repeated = random_keys(300, 7);
    repeated.push_back(repeated[100]);
    struct budget_case {
        const char *name;
        std::vector<std::string> keys;
        double c;
        bool searched; // whether attempts reached the search, or all failed before it
        size_t attempts;
        std::string last_failure;
    };
    const budget_case cases[] = {
        // Equal in both start positions: refused before searching, and the first
        // failed attempt finds the repeated key and ends the build.
        {"a repeated key", repeated, 0.0, false, 1, " - 99 iterations remaining\n"},
        // One bit per key: buckets of dozens of keys, most inseparable, the others
        // too large to place.
        {"c of 1", random_keys(1000, 8), 1.0, true, 100, " - 0 iterations remaining\n"},
    };
    const std::string inseparable = " holds keys that no displacement can separate - ",
                      unplaced = "Failure in searching step: bucket ";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::srand(4);
        const loud_build b = build_loud(c.keys, VORN_FCH, c.c);
        EXPECT_EQ(b.mphf, nullptr);
        EXPECT_EQ(count_of(b.err, "Entering mapping step for mph creation of "), c.attempts);
        EXPECT_EQ(count_of(b.err, " iterations remaining\n"), c.attempts);
        EXPECT_EQ(count_of(b.err, inseparable) + count_of(b.err, unplaced), c.attempts);
        EXPECT_NE(b.err.find(c.last_failure), std::string::npos);
        EXPECT_EQ(count_of(b.err, "Key 300 repeats key 100: no perfect hash function exists for these keys\n"),
                  c.searched ? 0u : 1u);
        EXPECT_EQ(count_of(b.err, "Starting searching step\n") > 0, c.searched);
        EXPECT_EQ(count_of(b.err, unplaced) > 0, c.searched);
        EXPECT_EQ(count_of(b.err, "Successfully generated"), 0u);
    }
}

TEST(FchLoad, InconsistentBodiesAreRefused)
{
    std::srand(5);
    vorn_mphf *mphf = build_function(random_keys(30, 9), VORN_FCH);
    ASSERT_NE(mphf, nullptr);
    const fch_data &f = *data_of(mphf);
    ASSERT_EQ(f.b, 21u);
    ASSERT_EQ(f.w, 6u);
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // "fch\0", size; the state (length 8, kind, seed); m, b, p1, p2, w; then
    // (21 * 6 + 31) / 32 = 4 words of g, the last with 2 bits after the slots.
    const size_t m_at = 8 + 12, b_at = m_at + 4, p1_at = b_at + 4, p2_at = p1_at + 4, w_at = p2_at + 4,
                 g_at = w_at + 4;
    ASSERT_EQ(good.size(), g_at + 4 * 4);
    const uint32_t first_word = word_at(good, g_at), last_word = word_at(good, g_at + 12);
    expect_flips_refused(good, {
        {"no keys", m_at, 0},
        {"keys disagree with the size", m_at, 31},
        {"size disagrees with the keys", 4, 31},
        {"one bucket", b_at, 1},
        {"slots past 32-bit bit positions", b_at, 0x80000000u},
        {"p1 not 0.6 m", p1_at, 19},
        {"p2 not 0.3 b", p2_at, 6},
        {"w one bit wider", w_at, 7},
        {"w one bit narrower", w_at, 5},
        {"a displacement of 2m", g_at, (first_word & ~0x3Fu) | 60},
        {"a displacement of 2^w - 1", g_at, first_word | 0x3F},
        {"a bit set after the last slot", g_at + 12, last_word | 0x80000000u},
    });
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

} // namespace
