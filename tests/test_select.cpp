#include "succinct/select.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// Owns a structure for the length of a test.
struct select_holder {
    select_t sel{};
    select_holder() { select_init(&sel); }
    ~select_holder() { select_destroy(&sel); }
};

std::string dump_of(const select_t *sel) { return dump_bytes(select_dump, sel); }

// Positions of the ones of the unary layout, the plain way.
std::vector<uint32_t> reference_positions(const std::vector<uint32_t> &keys)
{
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < keys.size(); ++i) positions.push_back(keys[i] + i);
    return positions;
}

struct worked_case {
    const char *name;
    std::vector<uint32_t> keys;
    uint32_t max;
    std::vector<uint32_t> positions;
    uint32_t vector_word0;
};

TEST(Select, WorkedExamples)
{
    const worked_case cases[] = {
        // High parts of the sequence 0, 1, 2, 3: ones at 0, 1, 3, 5.
        {"sequence 0 1 2 3", {0, 0, 1, 2}, 2, {0, 1, 3, 5}, 0x2B},
        // Rank of 2, 5, 5, 9: ones at 0, 2, 5, 6 of an 8-bit vector.
        {"rank 2 5 5 9", {0, 1, 3, 3}, 4, {0, 2, 5, 6}, 0x65},
        // No ones at all: a vector of zeros only.
        {"no keys", {}, 1, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        select_holder h;
        ASSERT_TRUE(select_generate(&h.sel, c.keys.data(), static_cast<uint32_t>(c.keys.size()), c.max));
        EXPECT_EQ(select_ones(&h.sel), c.keys.size());
        EXPECT_EQ(select_length(&h.sel), c.keys.size() + c.max);
        EXPECT_EQ(select_bits(&h.sel)[0], c.vector_word0);
        const std::string dump = dump_of(&h.sel);
        EXPECT_EQ(dump.size(), select_packed_size(&h.sel));
        EXPECT_EQ(dump.size() % 4, 0u);
        EXPECT_EQ(select_get_space_usage(&h.sel), 8 * dump.size());
        // The bit vector is readable as words from byte 8 of the dump.
        EXPECT_EQ(word_at(dump, 8), c.vector_word0);
        for (uint32_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(select_query(&h.sel, i), c.positions[i]);
            EXPECT_EQ(select_query_packed(dump.data(), i), c.positions[i]);
            if (i > 0) {
                EXPECT_EQ(select_next_query(&h.sel, c.positions[i - 1]), c.positions[i]);
            }
        }
    }
}

TEST(Select, InWordSelectMatchesBitByBit)
{
    std::mt19937_64 rng(3);
    std::vector<uint64_t> words = {~uint64_t{0}, 1, uint64_t{1} << 63, 0x8000000000000001u, 0xFF00FF00FF00FF00u};
    for (int i = 0; i < 2000; ++i) words.push_back(rng() & rng()); // sparser words too
    for (int i = 0; i < 2000; ++i) words.push_back(rng());
    for (uint64_t x : words) {
        uint32_t k = 0;
        for (uint32_t bit = 0; bit < 64; ++bit) {
            if ((x >> bit) & 1) {
                // The pdep form where the processor has it, the table form everywhere.
                if (has_bmi2()) {
                    ASSERT_EQ(select_detail::select64<true>(x, k), bit) << std::hex << x;
                }
                ASSERT_EQ(select_detail::select64(x, k++), bit) << std::hex << x;
            }
        }
        ASSERT_EQ(select_detail::popcount64(x), k);
    }
}

// Key sets (non-decreasing, at most max) shaped to stress the scan: dense ones,
// sparse ones, and long runs of zeros between dense stretches.
struct key_set {
    std::string name;
    std::vector<uint32_t> keys;
    uint32_t max;
};

std::vector<key_set> key_sets()
{
    std::vector<key_set> sets;
    std::mt19937 rng(11);
    for (uint32_t n : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 511u, 512u, 513u, 1000u, 4099u, 100000u}) {
        const std::string size = " n=" + std::to_string(n);
        // All ones: every key 0.
        sets.push_back({"all ones" + size, std::vector<uint32_t>(n, 0), 0});
        // One zero or two between ones, as the compressed sequence makes them.
        std::vector<uint32_t> keys(n);
        uint32_t h = 0;
        for (auto &k : keys) k = h += rng() % 3;
        sets.push_back({"gaps 0-2" + size, keys, h});
        // Sparse: about 40 zeros between ones, so every one is sampled.
        h = 0;
        for (auto &k : keys) k = h += rng() % 80;
        sets.push_back({"sparse" + size, keys, h + 17});
        // Clustered: dense stretches separated by long runs of zeros.
        h = 0;
        for (uint32_t i = 0; i < n; ++i) keys[i] = h += (i % 300 == 299) ? 5000 : 0;
        sets.push_back({"clustered" + size, keys, h + 70});
    }
    return sets;
}

TEST(Select, RandomizedAgainstReference)
{
    for (const auto &set : key_sets()) {
        SCOPED_TRACE(set.name);
        const uint32_t count = static_cast<uint32_t>(set.keys.size());
        select_holder h;
        ASSERT_TRUE(select_generate(&h.sel, set.keys.data(), count, set.max));
        const std::vector<uint32_t> positions = reference_positions(set.keys);

        // The bit vector holds exactly the reference ones.
        std::vector<uint32_t> ones;
        for (uint32_t p = 0; p < select_length(&h.sel); ++p)
            if (select_bits(&h.sel)[p >> 5] >> (p & 31) & 1) ones.push_back(p);
        ASSERT_EQ(ones, positions);

        const std::string dump = dump_of(&h.sel);
        ASSERT_EQ(dump.size(), select_packed_size(&h.sel));
        select_holder loaded;
        auto copy = exact_copy(dump, dump.size());
        ASSERT_TRUE(select_load(&loaded.sel, copy.get(), static_cast<uint32_t>(dump.size())));
        // Packed queries at an odd address: the dump is read wherever it lies.
        std::string shifted = "x" + dump;
        const char *packed = shifted.data() + 1;
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(select_query(&h.sel, i), positions[i]) << i;
            ASSERT_EQ(select_query(&loaded.sel, i), positions[i]) << i;
            ASSERT_EQ(select_query_packed(packed, i), positions[i]) << i;
            if (i + 1 < count) {
                ASSERT_EQ(select_next_query(&h.sel, positions[i]), positions[i + 1]) << i;
                ASSERT_EQ(select_next_query_packed(packed, positions[i]), positions[i + 1]) << i;
            }
        }
    }
}

TEST(Select, GenerateReplacesAndDestroyEmpties)
{
    select_holder h;
    const uint32_t first[] = {0, 5, 9}, second[] = {1};
    ASSERT_TRUE(select_generate(&h.sel, first, 3, 10));
    ASSERT_TRUE(select_generate(&h.sel, second, 1, 1));
    EXPECT_EQ(select_query(&h.sel, 0), 1u);
    select_destroy(&h.sel);
    EXPECT_EQ(h.sel.image, nullptr);
    // An empty structure still dumps and loads as one with no bits.
    const std::string dump = dump_of(&h.sel);
    EXPECT_EQ(dump.size(), select_packed_size(&h.sel));
    ASSERT_TRUE(select_load(&h.sel, dump.data(), static_cast<uint32_t>(dump.size())));
    EXPECT_EQ(select_ones(&h.sel), 0u);
    EXPECT_EQ(select_length(&h.sel), 0u);
}

TEST(Select, GenerateRefusesVectorsBeyond32Bits)
{
    select_holder h;
    const uint32_t keys[] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_FALSE(select_generate(&h.sel, keys, 2, 0xFFFFFFFF));
    EXPECT_EQ(h.sel.image, nullptr);
}

TEST(SelectDeathTest, UnsortedKeysStop)
{
    const uint32_t keys[] = {3, 2};
    select_t sel{};
    EXPECT_DEATH(select_generate(&sel, keys, 2, 5), "keys\\[i - 1\\] <= keys\\[i\\]");
    const uint32_t big[] = {6};
    EXPECT_DEATH(select_generate(&sel, big, 1, 5), "keys\\[i\\] <= max");
}

// Every truncation is refused, and so is every flipped bit: each field is checked
// against the others or recomputed from the bit vector. The one exception is the
// length field moving within the zero padding of the last 64 bits, which gives
// another well-formed vector (trailing zeros are legal); it must answer in bounds.
TEST(Select, CorruptDumpsAreRefused)
{
    for (const auto &set : key_sets()) {
        if (set.keys.size() > 1000) continue; // every bit is flipped below
        SCOPED_TRACE(set.name);
        select_holder h;
        ASSERT_TRUE(select_generate(&h.sel, set.keys.data(), static_cast<uint32_t>(set.keys.size()), set.max));
        std::string dump = dump_of(&h.sel);
        select_holder loaded;
        for (size_t len = 0; len < dump.size(); ++len) {
            auto copy = exact_copy(dump, len);
            ASSERT_FALSE(select_load(&loaded.sel, copy.get(), static_cast<uint32_t>(len))) << "length " << len;
            ASSERT_EQ(loaded.sel.image, nullptr);
        }
        std::string longer = dump + std::string(4, '\0');
        EXPECT_FALSE(select_load(&loaded.sel, longer.data(), static_cast<uint32_t>(longer.size())));
        for (size_t bit = 0; bit < dump.size() * 8; ++bit) {
            dump[bit / 8] = static_cast<char>(dump[bit / 8] ^ (1 << (bit % 8)));
            auto copy = exact_copy(dump, dump.size());
            if (select_load(&loaded.sel, copy.get(), static_cast<uint32_t>(dump.size()))) {
                ASSERT_TRUE(bit >= 32 && bit < 64) << "bit " << bit;
                ASSERT_EQ(dump_of(&loaded.sel), dump);
                for (uint32_t i = 0; i < select_ones(&loaded.sel); ++i)
                    ASSERT_LT(select_query(&loaded.sel, i), select_length(&loaded.sel));
            }
            dump[bit / 8] = static_cast<char>(dump[bit / 8] ^ (1 << (bit % 8)));
        }
    }
}

} // namespace
