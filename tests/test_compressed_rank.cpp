/*
 * Tests the compressed rank structure over a sorted list of 32-bit values that may repeat. A query
 * for an index counts the stored values strictly below it, as reference_rank does with
 * lower_bound. The cases cover the integer logarithm, a worked layout of a small record and small
 * edge sets, the empty record, and generate refusing bad input. They also check that built, packed
 * and loaded forms agree on random sets, and that damaged blocks are either refused or load
 * soundly. rank_holder gives each record a scope, so generate and load can run over a record that
 * already holds data.
 */
#include "common/bits.h"
#include "succinct/compressed_rank.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// init and destroy are tied to the holder's scope, so an early ASSERT return still frees the
// record.
struct rank_holder {
    compressed_rank cr{};
    rank_holder() { compressed_rank_init(&cr); }
    ~rank_holder() { compressed_rank_destroy(&cr); }
};

std::string dump_of(const compressed_rank *cr) { return dump_bytes(compressed_rank_dump, cr); }

// Gives the position of the first value not below idx, which equals the number of values strictly
// below it.
uint32_t reference_rank(const std::vector<uint32_t> &values, uint32_t idx)
{
    return static_cast<uint32_t>(std::lower_bound(values.begin(), values.end(), idx) - values.begin());
}

TEST(CompressedRank, IntegerLogarithm)
{
    const struct {
        uint32_t x, log;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {1023, 9}, {1024, 10}, {0xFFFFFFFF, 31}};
    for (const auto &c : cases) EXPECT_EQ(compressed_rank_i_log2(c.x), c.log) << c.x;
}

TEST(CompressedRank, WorkedExample)
{
    rank_holder h;
    const uint32_t values[] = {2, 5, 5, 9};
    ASSERT_TRUE(compressed_rank_generate(&h.cr, values, 4));
    EXPECT_EQ(h.cr.max_value, 9u);
    EXPECT_EQ(h.cr.n, 4u);
    // Every low part is 1 bit wide: 2, 5, 5 and 9 leave 0, 1, 1 and 1 under a mask of 1.
    EXPECT_EQ(h.cr.rem_width, 1u);
    // keys 0, 1, 3, 3: ones at 0, 2, 5, 6 of an 8-bit vector.
    EXPECT_EQ(select_length(&h.cr.high_select), 8u);
    EXPECT_EQ(select_bits(&h.cr.high_select)[0], 0x65u);

    const std::string dump = dump_of(&h.cr);
    const uint32_t select_size = select_packed_size(&h.cr.high_select);
    ASSERT_EQ(dump.size(), 16 + select_size + 4); // W = 1
    EXPECT_EQ(compressed_rank_packed_size(&h.cr), dump.size());
    // The header is four words: max_value, n, rem_width and the select dump's byte length S. The
    // select dump follows from offset 16, then the low parts.
    EXPECT_EQ(word_at(dump, 0), 9u);
    EXPECT_EQ(word_at(dump, 4), 4u);
    EXPECT_EQ(word_at(dump, 8), 1u);
    EXPECT_EQ(word_at(dump, 12), select_size);
    EXPECT_EQ(word_at(dump, 24), 0x65u);                  // the bit vector at offset 24
    EXPECT_EQ(word_at(dump, 16 + select_size), 0b1110u); // low parts 0, 1, 1, 1
    EXPECT_EQ(compressed_rank_get_space_usage(&h.cr), 8 * select_size + 32 + 96);

    const struct {
        uint32_t idx, rank;
    } queries[] = {{0, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 3}, {9, 3}, {10, 4}, {0xFFFFFFFF, 4}};
    for (const auto &q : queries) {
        EXPECT_EQ(compressed_rank_query(&h.cr, q.idx), q.rank) << q.idx;
        EXPECT_EQ(compressed_rank_query_packed(dump.data(), q.idx), q.rank) << q.idx;
    }
}

TEST(CompressedRank, SmallCases)
{
    const struct {
        const char *name;
        std::vector<uint32_t> values;
        uint32_t rem_width, q_count;
    } cases[] = {
        {"single 0", {0}, 1, 0},
        {"single max", {0xFFFFFFFF}, 31, 1},
        {"dense small values", {0, 0, 1, 1, 1, 2, 3, 3, 3, 3}, 1, 1},
        {"all equal", std::vector<uint32_t>(50, 7), 1, 3},
        {"zero and max", {0, 0xFFFFFFFF}, 30, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rank_holder h;
        ASSERT_TRUE(compressed_rank_generate(&h.cr, c.values.data(), static_cast<uint32_t>(c.values.size())));
        EXPECT_EQ(h.cr.rem_width, c.rem_width);
        EXPECT_EQ(select_ones(&h.cr.high_select), c.q_count);
        const std::string dump = dump_of(&h.cr);
        // These indexes include 0xFFFFFFFF, where the lone 0xFFFFFFFF value is not counted because
        // the rank is strict.
        for (uint32_t idx : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            EXPECT_EQ(compressed_rank_query(&h.cr, idx), reference_rank(c.values, idx)) << idx;
            EXPECT_EQ(compressed_rank_query_packed(dump.data(), idx), reference_rank(c.values, idx)) << idx;
        }
    }
}

TEST(CompressedRank, EmptyRecordAnswersZero)
{
    rank_holder h;
    // A record that was only initialized answers 0 for any index.
    EXPECT_EQ(compressed_rank_query(&h.cr, 0), 0u);
    EXPECT_EQ(compressed_rank_query(&h.cr, 5), 0u);
    std::string packed(compressed_rank_packed_size(&h.cr), '\0');
    // Packing an empty record still gives a block that the packed query answers with 0.
    compressed_rank_pack(&h.cr, packed.data());
    EXPECT_EQ(compressed_rank_query_packed(packed.data(), 0), 0u);
}

TEST(CompressedRank, GenerateRefusesBadInput)
{
    rank_holder h;
    const uint32_t sorted[] = {1, 4, 4}, unsorted[] = {1, 4, 3};
    ASSERT_TRUE(compressed_rank_generate(&h.cr, sorted, 3));
    // An unsorted list is refused and leaves the record empty, with n 0 and no low parts.
    EXPECT_FALSE(compressed_rank_generate(&h.cr, unsorted, 3));
    EXPECT_EQ(h.cr.n, 0u);
    EXPECT_EQ(h.cr.low_parts, nullptr);
    // An empty list is refused as well.
    EXPECT_FALSE(compressed_rank_generate(&h.cr, sorted, 0));
    ASSERT_TRUE(compressed_rank_generate(&h.cr, sorted, 3));
    ASSERT_TRUE(compressed_rank_generate(&h.cr, sorted, 2)); // replaces, no leak
    // The record now holds only {1, 4}, so index 5 ranks 2.
    EXPECT_EQ(compressed_rank_query(&h.cr, 5), 2u);

    // Loading over a built record replaces it too.
    rank_holder other;
    const uint32_t others[] = {10, 20, 30, 40};
    ASSERT_TRUE(compressed_rank_generate(&other.cr, others, 4));
    const std::string dump = dump_of(&other.cr);
    ASSERT_TRUE(compressed_rank_load(&h.cr, dump.data(), static_cast<uint32_t>(dump.size())));
    // The loaded {10, 20, 30, 40} replaced {1, 4}: three values lie below 35.
    EXPECT_EQ(compressed_rank_query(&h.cr, 35), 3u);
}

struct value_set {
    std::string name;
    std::vector<uint32_t> values; // sorted
};

std::vector<value_set> value_sets()
{
    std::vector<value_set> sets;
    std::mt19937 rng(9);
    // Ten sizes times six shapes give 60 sets. add sorts each shape before storing it, so shapes
    // written in index order are sorted too.
    for (uint32_t n : {1u, 2u, 3u, 31u, 32u, 33u, 100u, 1000u, 10007u, 100000u}) {
        const std::string size = " n=" + std::to_string(n);
        std::vector<uint32_t> v(n);
        auto add = [&](const std::string &name) {
            std::sort(v.begin(), v.end());
            sets.push_back({name + size, v});
        };
        for (auto &x : v) x = rng();
        add("uniform 32-bit");
        for (auto &x : v) x = rng() % (2 * n + 1);
        add("gaps about 2");
        // With few distinct values most entries repeat. For n of 1 to 7 the range is 1 and every
        // value is 0.
        for (auto &x : v) x = rng() % (n / 8 + 1);
        add("dense with repeats");
        // Empty bins of a CHD table at load 0.99: a sparse subset of [0, 100 n).
        for (auto &x : v) x = rng() % (100 * n);
        add("sparse");
        // Clusters of equal values far apart.
        for (uint32_t i = 0; i < n; ++i) v[i] = (i / 200) * 1000003u;
        add("runs of equal values");
        for (uint32_t i = 0; i < n; ++i) v[i] = i + 1 == n ? 0xFFFFFFFF : rng() % 64;
        add("small values then the top");
    }
    return sets;
}

TEST(CompressedRank, RandomizedAgainstLowerBound)
{
    std::mt19937 rng(10);
    for (const auto &set : value_sets()) {
        SCOPED_TRACE(set.name);
        const std::vector<uint32_t> &values = set.values;
        const uint32_t n = static_cast<uint32_t>(values.size());
        rank_holder h;
        ASSERT_TRUE(compressed_rank_generate(&h.cr, values.data(), n));

        const std::string dump = dump_of(&h.cr);
        ASSERT_EQ(dump.size(), compressed_rank_packed_size(&h.cr));
        // Packing at offset 3 checks that pack and the packed query work from an unaligned
        // address.
        std::string packed(dump.size() + 3, '\0');
        compressed_rank_pack(&h.cr, packed.data() + 3);
        ASSERT_EQ(packed.substr(3), dump);
        rank_holder loaded;
        // The load reads from its own buffer of exactly the dump's length.
        auto copy = exact_copy(dump, dump.size());
        ASSERT_TRUE(compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(dump.size())));

        // Every stored value and its neighbours, group boundaries, random numbers.
        std::vector<uint32_t> probes = {0, 1, 0xFFFFFFFF, values.back()};
        for (uint32_t v : values) {
            probes.push_back(v);
            // v - 1 wraps to 0xFFFFFFFF for a value of 0, and v + 1 wraps to 0 for the top value;
            // both are valid probes.
            probes.push_back(v - 1);
            probes.push_back(v + 1);
        }
        // When the largest value is 0xFFFFFFFF, values.back() + 2 wraps to 1 and every random
        // probe is 0.
        for (uint32_t k = 0; k < 1000; ++k) probes.push_back(static_cast<uint32_t>(rng()) % (values.back() + 2));
        for (uint32_t idx : probes) {
            const uint32_t expected = reference_rank(values, idx);
            ASSERT_EQ(compressed_rank_query(&h.cr, idx), expected) << idx;
            ASSERT_EQ(compressed_rank_query_packed(packed.data() + 3, idx), expected) << idx;
            ASSERT_EQ(compressed_rank_query(&loaded.cr, idx), expected) << idx;
        }
    }
}

// Whatever the bytes, a block either loads into a set that answers in bounds, or
// is refused with nothing held.
void expect_refused_or_sound(const std::string &block, size_t where)
{
    rank_holder loaded;
    auto copy = exact_copy(block, block.size());
    // A refused load must leave the record empty, holding neither values nor a select image.
    if (!compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(block.size()))) {
        ASSERT_EQ(loaded.cr.n, 0u) << where;
        ASSERT_EQ(loaded.cr.high_select.image, nullptr);
        return;
    }
    // Queries for every index up to max_value, capped at 5000, must run without fault on whatever
    // set loaded.
    for (uint32_t idx = 0; idx <= loaded.cr.max_value && idx < 5000; ++idx) (void)compressed_rank_query(&loaded.cr, idx);
    (void)compressed_rank_query(&loaded.cr, loaded.cr.max_value);
    // An accepted block must dump back to the same bytes, so no two accepted blocks describe the
    // same record.
    ASSERT_EQ(dump_of(&loaded.cr), block) << where;
}

TEST(CompressedRank, CorruptBlocksAreRefused)
{
    std::mt19937 rng(12);
    std::vector<uint32_t> values(200);
    for (auto &v : values) v = rng() % 3000;
    std::sort(values.begin(), values.end());
    rank_holder h;
    ASSERT_TRUE(compressed_rank_generate(&h.cr, values.data(), static_cast<uint32_t>(values.size())));
    const std::string dump = dump_of(&h.cr);
    const uint32_t select_size = word_at(dump, 12);

    rank_holder loaded;
    // Every proper prefix of a good dump is refused.
    for (size_t len = 0; len < dump.size(); ++len) {
        auto copy = exact_copy(dump, len);
        ASSERT_FALSE(compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(len))) << len;
    }
    // Four extra trailing bytes are refused too, so the given length must match the block exactly.
    EXPECT_FALSE(compressed_rank_load(&loaded.cr, (dump + "abcd").data(), static_cast<uint32_t>(dump.size() + 4)));

    const struct {
        const char *name;
        size_t offset;
        uint32_t value;
    } fields[] = {
        {"max_value + 1", 0, h.cr.max_value + 1}, {"max_value - 1", 0, h.cr.max_value - 1},
        {"max_value huge", 0, 0xFFFFFFFF},        {"n = 0", 4, 0},
        {"n + 1", 4, h.cr.n + 1},                 {"n huge", 4, 0xFFFFFFFF},
        {"rem_width 0", 8, 0},                    {"rem_width + 1", 8, h.cr.rem_width + 1},
        {"S + 4", 12, select_size + 4},           {"S - 4", 12, select_size - 4},
        {"S odd", 12, select_size + 2},           {"S huge", 12, 0xFFFFFFFC},
    };
    for (const auto &f : fields) {
        std::string bad = dump;
        put_word(bad, f.offset, f.value);
        auto copy = exact_copy(bad, bad.size());
        EXPECT_FALSE(compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(bad.size()))) << f.name;
    }

    // A last low part below max_value's would let the scan of the top group run
    // off the end of the bit vector.
    {
        // The mask keeps the low rem_width bits of a value.
        const uint32_t r = h.cr.rem_width, mask = (uint32_t{1} << r) - 1;
        // The top value's low part is not 0, so writing 0 as the last low part puts it below
        // max_value's.
        ASSERT_NE(h.cr.max_value & mask, 0u);
        std::string bad = dump;
        const size_t low = 16 + select_size;
        // The low parts are copied into words to be edited and then copied back, because the
        // string's bytes may not be aligned for uint32_t.
        std::vector<uint32_t> words((bad.size() - low) / 4);
        std::memcpy(words.data(), bad.data() + low, bad.size() - low);
        set_bits_value(words.data(), h.cr.n - 1, 0, r, mask);
        std::memcpy(bad.data() + low, words.data(), bad.size() - low);
        auto copy = exact_copy(bad, bad.size());
        EXPECT_FALSE(compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(bad.size())));
    }

    // The header and the select dump refuse every flipped bit; a flipped low part
    // may describe another sorted set, and then must load soundly.
    const size_t arrays = 16 + select_size;
    for (size_t bit = 0; bit < dump.size() * 8; ++bit) {
        std::string bad = dump;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        // Bytes before the low parts, that is the header and the select dump, must refuse every
        // single flipped bit.
        if (bit / 8 < arrays) {
            auto copy = exact_copy(bad, bad.size());
            ASSERT_FALSE(compressed_rank_load(&loaded.cr, copy.get(), static_cast<uint32_t>(bad.size()))) << bit;
        } else {
            expect_refused_or_sound(bad, bit);
        }
    }
    for (int round = 0; round < 3000; ++round) {
        std::string bad = dump;
        // Each round overwrites 1 to 4 random bytes, anywhere in the block.
        for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
        expect_refused_or_sound(bad, round);
    }
}

} // namespace
