#include "common/bits.h"
#include "succinct/compressed_seq.h"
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

struct seq_holder {
    compressed_seq cs{};
    seq_holder() { compressed_seq_init(&cs); }
    ~seq_holder() { compressed_seq_destroy(&cs); }
};

std::string dump_of(const compressed_seq *cs) { return dump_bytes(compressed_seq_dump, cs); }

TEST(CompressedSeq, IntegerLogarithm)
{
    const struct {
        uint32_t x, log;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {0x7FFFFFFF, 30}, {0x80000000, 31}, {0xFFFFFFFF, 31}};
    for (const auto &c : cases) EXPECT_EQ(compressed_seq_i_log2(c.x), c.log) << c.x;
}

// Reference bit fields: one bit at a time.
uint32_t reference_get(const std::vector<uint32_t> &words, uint32_t pos, uint32_t width)
{
    uint32_t value = 0;
    for (uint32_t b = 0; b < width; ++b) value |= ((words[(pos + b) / 32] >> ((pos + b) % 32)) & 1) << b;
    return value;
}

TEST(CompressedSeq, BitFieldsStraddleWordsAndLeaveNeighboursAlone)
{
    // Width 5 at slot 6 starts at bit 30: two bits in word 0, three in word 1.
    for (uint32_t background : {0u, 0xFFFFFFFFu}) {
        std::vector<uint32_t> words(3, background);
        set_bits_value(words.data(), 6, 0x15, 5, 0x1F);
        const uint32_t keep_low = background & 0x3FFFFFFF, keep_high = background & ~0x7u;
        EXPECT_EQ(words[0], keep_low | (0x1u << 30));
        EXPECT_EQ(words[1], keep_high | 0x5u);
        EXPECT_EQ(words[2], background);
        EXPECT_EQ(get_bits_value(words.data(), 6, 5, 0x1F), 0x15u);
        EXPECT_EQ(get_bits_value(words.data(), 5, 5, 0x1F), background & 0x1F);
        EXPECT_EQ(get_bits_value(words.data(), 7, 5, 0x1F), background & 0x1F);
    }

    // Every width and every start within two words, over random backgrounds: the
    // field reads back and no other bit changes.
    std::mt19937 rng(7);
    for (uint32_t width = 1; width <= 31; ++width) {
        const uint32_t mask = (uint32_t{1} << width) - 1;
        for (uint32_t pos = 0; pos + width <= 96; ++pos) {
            std::vector<uint32_t> words = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                                           static_cast<uint32_t>(rng())};
            const std::vector<uint32_t> before = words;
            const uint32_t value = static_cast<uint32_t>(rng()) & mask;
            set_bits_at_pos(words.data(), pos, value, width);
            ASSERT_EQ(get_bits_at_pos(words.data(), pos, width), value);
            ASSERT_EQ(reference_get(words, pos, width), value);
            for (uint32_t b = 0; b < 96; ++b) {
                if (b >= pos && b < pos + width) continue;
                ASSERT_EQ(reference_get(words, b, 1), reference_get(before, b, 1)) << width << " " << pos << " " << b;
            }
            if (pos % width == 0) {
                ASSERT_EQ(get_bits_value(words.data(), pos / width, width, mask), value);
                set_bits_value(words.data(), pos / width, value ^ mask, width, mask);
                ASSERT_EQ(reference_get(words, pos, width), value ^ mask);
            }
        }
    }
}

TEST(CompressedSeq, WorkedExample)
{
    seq_holder h;
    const uint32_t values[] = {0, 1, 2, 3};
    ASSERT_TRUE(compressed_seq_generate(&h.cs, values, 4));
    EXPECT_EQ(h.cs.n, 4u);
    EXPECT_EQ(h.cs.total_bits, 4u);
    EXPECT_EQ(h.cs.rem_width, 1u);
    EXPECT_EQ(h.cs.low_parts[0], 2u);  // low parts 0, 1, 0, 0
    EXPECT_EQ(h.cs.value_bits[0], 2u); // bodies 0, 1, 00
    const uint32_t ones[] = {0, 1, 3, 5};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(select_query(&h.cs.high_select, i), ones[i]);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(compressed_seq_query(&h.cs, i), values[i]);

    // The dump, field by field.
    const std::string dump = dump_of(&h.cs);
    ASSERT_EQ(dump.size(), compressed_seq_packed_size(&h.cs));
    const uint32_t select_size = select_packed_size(&h.cs.high_select);
    ASSERT_EQ(dump.size(), 16 + select_size + 4 + 4);
    EXPECT_EQ(word_at(dump, 0), 4u);
    EXPECT_EQ(word_at(dump, 4), 1u);
    EXPECT_EQ(word_at(dump, 8), 4u);
    EXPECT_EQ(word_at(dump, 12), select_size);
    EXPECT_EQ(word_at(dump, 16 + 8), 0x2Bu); // the select's bit vector: ones at 0, 1, 3, 5
    EXPECT_EQ(word_at(dump, 16 + select_size), 2u);
    EXPECT_EQ(word_at(dump, 16 + select_size + 4), 2u);
    EXPECT_EQ(compressed_seq_get_space_usage(&h.cs), 8 * select_size + 32 + 32 + 128);
}

TEST(CompressedSeq, SmallCases)
{
    const struct {
        const char *name;
        std::vector<uint32_t> values;
        uint32_t total_bits, rem_width;
    } cases[] = {
        {"zeros only", std::vector<uint32_t>(100, 0), 0, 1},
        {"single 0", {0}, 0, 1},
        {"single 1", {1}, 1, 1},
        {"single 6", {6}, 2, 1},
        {"single 7", {7}, 3, 1},
        {"single 1000", {1000}, 9, 3},
        {"single max", {0xFFFFFFFE}, 31, 4},
        {"1 and 2", {1, 2}, 2, 1},
        {"max between zeros", {0, 0xFFFFFFFE, 0}, 31, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seq_holder h;
        const uint32_t n = static_cast<uint32_t>(c.values.size());
        ASSERT_TRUE(compressed_seq_generate(&h.cs, c.values.data(), n));
        EXPECT_EQ(h.cs.total_bits, c.total_bits);
        EXPECT_EQ(h.cs.rem_width, c.rem_width);
        const std::string dump = dump_of(&h.cs);
        EXPECT_EQ(dump.size(), 16 + select_packed_size(&h.cs.high_select) + 4 * ((n * c.rem_width + 31) / 32) +
                                   4 * ((c.total_bits + 31) / 32));
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(compressed_seq_query(&h.cs, i), c.values[i]);
            EXPECT_EQ(compressed_seq_query_packed(dump.data(), i), c.values[i]);
        }
    }
    // 0xFFFFFFFE is stored as the 31-bit body 0x7FFFFFFF.
    seq_holder h;
    const uint32_t top = 0xFFFFFFFE;
    ASSERT_TRUE(compressed_seq_generate(&h.cs, &top, 1));
    EXPECT_EQ(h.cs.value_bits[0], 0x7FFFFFFFu);
}

// Value sets in the shapes that matter: CHD-like displacements, long runs of
// zeros, long runs of equal values, wide values, values at the top of the range.
struct value_set {
    std::string name;
    std::vector<uint32_t> values;
};

std::vector<value_set> value_sets()
{
    std::vector<value_set> sets;
    std::mt19937 rng(42);
    std::geometric_distribution<uint32_t> small(0.3);
    for (uint32_t n : {1u, 2u, 3u, 31u, 32u, 33u, 100u, 1000u, 10007u, 100000u}) {
        const std::string size = " n=" + std::to_string(n);
        std::vector<uint32_t> v(n);
        for (auto &x : v) x = small(rng);
        sets.push_back({"geometric" + size, v});
        for (uint32_t i = 0; i < n; ++i) v[i] = (i % 97 == 96) ? rng() >> (rng() % 32) : 0;
        sets.push_back({"runs of zeros" + size, v});
        for (uint32_t i = 0; i < n; ++i) v[i] = (i / 50) % 2 ? 12345 : 3;
        sets.push_back({"runs of equal values" + size, v});
        for (auto &x : v) x = rng() >> (rng() % 32);
        sets.push_back({"all widths" + size, v});
        for (auto &x : v) x = 0xFFFFFFFE - rng() % 4;
        sets.push_back({"near the top" + size, v});
    }
    return sets;
}

TEST(CompressedSeq, RandomizedAgainstPlainArray)
{
    for (const auto &set : value_sets()) {
        SCOPED_TRACE(set.name);
        const uint32_t n = static_cast<uint32_t>(set.values.size());
        seq_holder h;
        ASSERT_TRUE(compressed_seq_generate(&h.cs, set.values.data(), n));
        EXPECT_GE(h.cs.rem_width, 1u);
        EXPECT_LE(h.cs.rem_width, 4u);

        const std::string dump = dump_of(&h.cs);
        ASSERT_EQ(dump.size(), compressed_seq_packed_size(&h.cs));
        // The packed form is the dump, byte for byte; read here at an odd address.
        std::string packed(dump.size() + 1, '\0');
        compressed_seq_pack(&h.cs, packed.data() + 1);
        ASSERT_EQ(packed.substr(1), dump);

        seq_holder loaded;
        auto copy = exact_copy(dump, dump.size());
        ASSERT_TRUE(compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(dump.size())));
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(compressed_seq_query(&h.cs, i), set.values[i]) << i;
            ASSERT_EQ(compressed_seq_query_packed(packed.data() + 1, i), set.values[i]) << i;
            ASSERT_EQ(compressed_seq_query(&loaded.cs, i), set.values[i]) << i;
        }
        EXPECT_EQ(compressed_seq_get_space_usage(&loaded.cs), compressed_seq_get_space_usage(&h.cs));
        // Where pdep exists the queries above went through the run starts,
        // including runs whose ones or bodies spread beyond one read (the runs of
        // 12345, bodies of 13 bits).
        if (has_bmi2()) {
            EXPECT_NE(h.cs.run_starts, nullptr);
            EXPECT_NE(loaded.cs.run_starts, nullptr);
        }
    }
}

TEST(CompressedSeq, GenerateRefusesWhatItCannotStore)
{
    seq_holder h;
    const uint32_t fine[] = {5, 6};
    ASSERT_TRUE(compressed_seq_generate(&h.cs, fine, 2));
    // 0xFFFFFFFF has no body; the record is left empty, not half built.
    const uint32_t too_big[] = {1, 0xFFFFFFFF};
    EXPECT_FALSE(compressed_seq_generate(&h.cs, too_big, 2));
    EXPECT_EQ(h.cs.n, 0u);
    EXPECT_EQ(h.cs.low_parts, nullptr);
    EXPECT_EQ(h.cs.value_bits, nullptr);
    EXPECT_FALSE(compressed_seq_generate(&h.cs, fine, 0));
    // Generating again replaces the old arrays (the sanitizers see any leak).
    ASSERT_TRUE(compressed_seq_generate(&h.cs, fine, 2));
    ASSERT_TRUE(compressed_seq_generate(&h.cs, fine, 1));
    EXPECT_EQ(compressed_seq_query(&h.cs, 0), 5u);

    // Loading over a built record replaces it too.
    seq_holder other;
    const uint32_t others[] = {9, 0, 40};
    ASSERT_TRUE(compressed_seq_generate(&other.cs, others, 3));
    const std::string dump = dump_of(&other.cs);
    ASSERT_TRUE(compressed_seq_load(&h.cs, dump.data(), static_cast<uint32_t>(dump.size())));
    EXPECT_EQ(h.cs.n, 3u);
    EXPECT_EQ(compressed_seq_query(&h.cs, 2), 40u);
}

TEST(CompressedSeqDeathTest, QueryPastTheEndStops)
{
    seq_holder h;
    const uint32_t values[] = {1, 2, 3};
    ASSERT_TRUE(compressed_seq_generate(&h.cs, values, 3));
    EXPECT_DEATH(compressed_seq_query(&h.cs, 3), "Assertion `idx < cs->n' failed");
}

// Whatever the bytes, a block either loads into a sequence that answers every
// index in bounds, or is refused with nothing held.
void expect_refused_or_sound(const std::string &block, const char *what, size_t where)
{
    seq_holder loaded;
    auto copy = exact_copy(block, block.size());
    if (!compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(block.size()))) {
        ASSERT_EQ(loaded.cs.n, 0u) << what << " " << where;
        ASSERT_EQ(loaded.cs.high_select.image, nullptr);
        return;
    }
    for (uint32_t i = 0; i < loaded.cs.n; ++i) (void)compressed_seq_query(&loaded.cs, i);
    ASSERT_EQ(dump_of(&loaded.cs), block) << what << " " << where;
}

TEST(CompressedSeq, CorruptBlocksAreRefused)
{
    std::mt19937 rng(5);
    std::vector<uint32_t> values(300);
    for (auto &v : values) v = rng() % 50 == 0 ? rng() : rng() % 6;
    seq_holder h;
    ASSERT_TRUE(compressed_seq_generate(&h.cs, values.data(), static_cast<uint32_t>(values.size())));
    const std::string dump = dump_of(&h.cs);
    const uint32_t select_size = word_at(dump, 12);

    seq_holder loaded;
    for (size_t len = 0; len < dump.size(); ++len) {
        auto copy = exact_copy(dump, len);
        ASSERT_FALSE(compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(len))) << len;
    }
    EXPECT_FALSE(compressed_seq_load(&loaded.cs, (dump + "abcd").data(), static_cast<uint32_t>(dump.size() + 4)));

    // Header fields set to values that contradict the rest of the block.
    const struct {
        const char *name;
        size_t offset;
        uint32_t value;
    } fields[] = {
        {"n = 0", 0, 0},          {"n + 1", 0, h.cs.n + 1},         {"n huge", 0, 0xFFFFFFFF},
        {"rem_width 0", 4, 0},    {"rem_width + 1", 4, h.cs.rem_width + 1}, {"rem_width 31", 4, 31},
        {"total_bits + 1", 8, h.cs.total_bits + 1}, {"total_bits huge", 8, 0xFFFFFFF0},
        {"S + 4", 12, select_size + 4}, {"S - 4", 12, select_size - 4}, {"S odd", 12, select_size + 1},
        {"S huge", 12, 0xFFFFFFFC},
    };
    for (const auto &f : fields) {
        std::string bad = dump;
        put_word(bad, f.offset, f.value);
        auto copy = exact_copy(bad, bad.size());
        EXPECT_FALSE(compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(bad.size()))) << f.name;
    }

    // An end position behind its predecessor would give a negative body length.
    {
        std::string bad = dump;
        const size_t low = 16 + select_size;
        put_word(bad, low, word_at(bad, low) ^ 0xFFFFFFFF);
        auto copy = exact_copy(bad, bad.size());
        EXPECT_FALSE(compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(bad.size())));
    }

    // A flipped bit of the header or of the select dump is refused. A flipped low
    // part or body bit may well describe another valid sequence (a body one bit
    // longer, its neighbour one shorter): it is refused or loads soundly.
    const size_t arrays = 16 + select_size;
    for (size_t bit = 0; bit < dump.size() * 8; ++bit) {
        std::string bad = dump;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        if (bit / 8 < arrays) {
            auto copy = exact_copy(bad, bad.size());
            ASSERT_FALSE(compressed_seq_load(&loaded.cs, copy.get(), static_cast<uint32_t>(bad.size()))) << bit;
        } else {
            expect_refused_or_sound(bad, "array bit", bit);
        }
    }

    // Random bytes in random places: refused or sound, never out of bounds.
    for (int round = 0; round < 3000; ++round) {
        std::string bad = dump;
        for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
        expect_refused_or_sound(bad, "round", round);
    }
}

} // namespace
