// The fast hash kind: its words are XXH3's 128-bit hash, whatever path a key's
// length takes; its state stores, loads and packs as an 8-byte seed; drawing one
// takes its own draws and leaves a Jenkins state's draw as it was.
#include "hashing/hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vorn;

// A source that hands out 1, 2, 3, ... so that draws can be counted.
class counting_draws final : public seed_source {
public:
    uint32_t draw() override { return ++drawn; }
    uint32_t drawn = 0;
};

TEST(Xxh3Hash, WordsAreTheLowAndHighHalvesOfXxh3AtEveryLength)
{
    // Lengths across the inline short-key step (0 to 16) and the public
    // function's longer paths, with bytes of both signs.
    std::string key;
    for (uint32_t len = 0; len <= 300; ++len) {
        for (const uint64_t seed : {uint64_t{0}, uint64_t{0x1234567890ABCDEFull}}) {
            const XXH128_hash_t expected = XXH3_128bits_withSeed(key.data(), key.size(), seed);
            uint32_t words[3];
            hash_vector(hash_view{VORN_HASH_XXH3, seed}, key.data(), len, words);
            ASSERT_EQ(words[0], static_cast<uint32_t>(expected.low64)) << "length " << len;
            ASSERT_EQ(words[1], static_cast<uint32_t>(expected.low64 >> 32)) << "length " << len;
            ASSERT_EQ(words[2], static_cast<uint32_t>(expected.high64)) << "length " << len;
            ASSERT_EQ(hash(hash_view{VORN_HASH_XXH3, seed}, key.data(), len), words[2]);
        }
        key.push_back(static_cast<char>(len * 37 + 0x80));
    }
}

// Stored functions depend on these words: a header whose XXH3 changed would show here.
TEST(Xxh3Hash, KnownWords)
{
    struct known {
        uint64_t seed;
        std::string key;
        uint32_t h0, h1, h2;
    };
    const known cases[] = {
        {0, "", 0x468d497f, 0x6001c324, 0x014798d8},
        {0, "abc", 0x892f3950, 0x78af5f94, 0x733a6185},
        {7, "\xff", 0x71ebd9f8, 0x2b837d46, 0x56a5f676},
        {0x0123456789abcdefull, "0123456789abcdefghij", 0x3a4b33b7, 0x6cac50c9, 0xbf097814},
    };
    for (const auto &c : cases) {
        uint32_t words[3];
        hash_vector(hash_view{VORN_HASH_XXH3, c.seed}, c.key.data(), static_cast<uint32_t>(c.key.size()), words);
        EXPECT_EQ(words[0], c.h0) << c.key;
        EXPECT_EQ(words[1], c.h1) << c.key;
        EXPECT_EQ(words[2], c.h2) << c.key;
    }
}

TEST(Xxh3Hash, SeedTakesTwoDrawsAndJenkinsKeepsItsOne)
{
    counting_draws seeds;
    hash_state_ptr fast(hash_state_new(VORN_HASH_XXH3, 15, seeds));
    ASSERT_TRUE(fast);
    EXPECT_EQ(seeds.drawn, 2u);
    EXPECT_EQ(hash_view_of(fast.get()).seed, (uint64_t{1} << 31) ^ 2u);
    hash_state_ptr jenkins(hash_state_new(VORN_HASH_JENKINS, 15, seeds));
    EXPECT_EQ(seeds.drawn, 3u);
    EXPECT_EQ(hash_view_of(jenkins.get()).seed, 3u);
    // A seed given whole draws nothing.
    hash_state_ptr given(hash_state_with_seed(VORN_HASH_XXH3, 77));
    EXPECT_EQ(seeds.drawn, 3u);
    EXPECT_EQ(hash_view_of(given.get()).seed, 77u);
}

TEST(Xxh3Hash, StoredAndPackedStateIsTheKindAndAnEightByteSeed)
{
    hash_state_ptr state(xxh3_state_with_seed(0x0102030405060708ull));
    ASSERT_TRUE(state);
    EXPECT_EQ(hash_get_type(state.get()), VORN_HASH_XXH3);

    char *buf = nullptr;
    uint32_t buflen = 0;
    hash_state_dump(state.get(), &buf, &buflen);
    ASSERT_TRUE(buf);
    ASSERT_EQ(buflen, 12u);
    EXPECT_EQ(load_u32(buf), uint32_t{VORN_HASH_XXH3});
    EXPECT_EQ(load_u64(buf + 4), 0x0102030405060708ull);

    hash_state_ptr loaded(hash_state_load(buf, buflen));
    ASSERT_TRUE(loaded);
    hash_state_ptr copy(hash_state_copy(loaded.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(hash_state_packed_size(VORN_HASH_XXH3), 8u);
    char packed[8];
    hash_state_pack(state.get(), packed);
    uint32_t a[3], b[3], c[3], d[3];
    hash_vector(state.get(), "some key", 8, a);
    hash_vector(loaded.get(), "some key", 8, b);
    hash_vector(copy.get(), "some key", 8, c);
    hash_vector_packed(packed, VORN_HASH_XXH3, "some key", 8, d);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i], b[i]);
        EXPECT_EQ(a[i], c[i]);
        EXPECT_EQ(a[i], d[i]);
    }

    // A Jenkins-sized seed under the fast kind, or a seed too long, is no state.
    EXPECT_EQ(hash_state_load(buf, 8), nullptr);
    std::string longer(buf, buflen);
    longer.push_back('\0');
    EXPECT_EQ(hash_state_load(longer.data(), static_cast<uint32_t>(longer.size())), nullptr);
    std::free(buf);

    EXPECT_TRUE(hash_kind_known(VORN_HASH_XXH3));
    EXPECT_FALSE(hash_kind_known(VORN_HASH_COUNT));
    EXPECT_FALSE(hash_kind_known(VORN_HASH_KINDS));
}

} // namespace
