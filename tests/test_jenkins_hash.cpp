#include "hashing/hash.h"
#include "hashing/jenkins_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vorn;

namespace {

struct reference_case {
    uint32_t seed;
    std::string key;
    uint32_t a, b, c;
};

const reference_case reference[] = {
    {0, "", 0x9b2ec03d, 0xdb2b69ae, 0xbd49d10d},
    {0, "abc", 0x0b91c470, 0x4770cdf5, 0x251e4793},
    {7, std::string(1, '\xff'), 0xae916ebb, 0x9eaf786c, 0x1c0f0ab8},
    {0, std::string(12, '\x80'), 0x33430aa0, 0xb4e01f4c, 0x0f0fc679},
};

TEST(JenkinsHash, ReferenceVectors)
{
    for (const auto &r : reference) {
        jenkins_state state{};
        state.hashfunc = VORN_HASH_JENKINS;
        state.seed = r.seed;
        uint32_t h[3];
        jenkins_hash_vector_(&state, r.key.data(), static_cast<uint32_t>(r.key.size()), h);
        EXPECT_EQ(h[0], r.a) << "key length " << r.key.size();
        EXPECT_EQ(h[1], r.b);
        EXPECT_EQ(h[2], r.c);
        EXPECT_EQ(jenkins_hash(&state, r.key.data(), static_cast<uint32_t>(r.key.size())), r.c);
    }
}

TEST(JenkinsHash, StoredAndPackedStatesHashAlike)
{
    std::srand(5);
    jenkins_state *state = jenkins_state_new(1000);
    ASSERT_NE(state, nullptr);
    EXPECT_LT(state->seed, 1000u);

    char *buf = nullptr;
    uint32_t buflen = 0;
    jenkins_state_dump(state, &buf, &buflen);
    ASSERT_EQ(buflen, 4u);
    jenkins_state *loaded = jenkins_state_load(buf, buflen);
    std::free(buf);
    ASSERT_NE(loaded, nullptr);
    char packed[4];
    jenkins_state_pack(state, packed);
    EXPECT_EQ(jenkins_state_packed_size(), 4u);

    // Lengths 0..40 cover the empty key, every tail length and several blocks.
    std::string key;
    for (int len = 0; len <= 40; ++len, key.push_back(static_cast<char>(0x75 + len * 7))) {
        uint32_t a[3], b[3], c[3];
        jenkins_hash_vector_(state, key.data(), len, a);
        jenkins_hash_vector_(loaded, key.data(), len, b);
        jenkins_hash_vector_packed(packed, key.data(), len, c);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a[i], b[i]);
            EXPECT_EQ(a[i], c[i]);
        }
        EXPECT_EQ(jenkins_hash_packed(packed, key.data(), len), a[2]);
    }
    jenkins_state_destroy(state);
    jenkins_state_destroy(loaded);
}

TEST(JenkinsHash, SizeOneAlwaysGivesSeedZero)
{
    for (int i = 0; i < 20; ++i) {
        jenkins_state *state = jenkins_state_new(1);
        EXPECT_EQ(state->seed, 0u);
        jenkins_state_destroy(state);
    }
}

TEST(JenkinsHash, HighBytesAreWidenedSigned)
{
    // Outside the two unshifted tail positions a byte >= 0x80 spreads its sign bits:
    // the 12-byte block of 0x80 differs from what unsigned widening would give.
    jenkins_state state{};
    state.seed = 0;
    const std::string high(12, '\x80');
    uint32_t h[3];
    jenkins_hash_vector_(&state, high.data(), 12, h);
    EXPECT_EQ(h[2], 0x0f0fc679u);
    // Lengths 11 and 13 take the longest tail and one block plus a one-byte tail.
    for (uint32_t len : {11u, 13u}) {
        std::string key(len, '\x90');
        uint32_t a[3], b[3];
        jenkins_hash_vector_(&state, key.data(), len, a);
        key[len - 1] = 0x10;
        jenkins_hash_vector_(&state, key.data(), len, b);
        EXPECT_NE(a[2], b[2]);
    }
}

TEST(HashDispatcher, StoredStateNamesItsKind)
{
    std::srand(9);
    hash_state *state = hash_state_new(VORN_HASH_JENKINS, 15);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(hash_get_type(state), VORN_HASH_JENKINS);
    char *buf = nullptr;
    uint32_t buflen = 0;
    hash_state_dump(state, &buf, &buflen);
    ASSERT_NE(buf, nullptr);
    hash_state *loaded = hash_state_load(buf, buflen);
    ASSERT_NE(loaded, nullptr);
    uint32_t a[3], b[3];
    hash_vector(state, "key", 3, a);
    hash_vector(loaded, "key", 3, b);
    EXPECT_EQ(a[2], b[2]);
    EXPECT_EQ(hash(state, "key", 3), a[2]);
    EXPECT_EQ(hash_state_packed_size(VORN_HASH_JENKINS), 4u);
    char packed[4];
    hash_state_pack(state, packed);
    EXPECT_EQ(hash_packed(packed, VORN_HASH_JENKINS, "key", 3), a[2]);

    // Blobs that are not a stored state: wrong length, unknown kind.
    EXPECT_EQ(hash_state_load(buf, buflen - 1), nullptr);
    EXPECT_EQ(hash_state_load(buf, 0), nullptr);
    buf[0] = 7;
    EXPECT_EQ(hash_state_load(buf, buflen), nullptr);
    std::free(buf);
    hash_state_destroy(state);
    hash_state_destroy(loaded);
    EXPECT_EQ(hash_state_new(VORN_HASH_COUNT, 15), nullptr);
}

} // namespace
