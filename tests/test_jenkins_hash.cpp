/*
 * Tests the Jenkins hash and the hash dispatcher built on it. The checks cover fixed reference
 * vectors, a fresh state against its dumped-and-loaded copy and its 4-byte packed form, and the
 * library's word-at-a-time evaluation against a byte-at-a-time loop written here. The loop adds
 * each byte of a full 12-byte block sign-extended. In the tail, bytes 0 and 4 are added
 * zero-extended and the rest sign-extended and shifted. The dispatcher test checks that a stored
 * state reports its kind and that blobs of the wrong length or kind load as null.
 */
#include "hashing/hash.h"
#include "hashing/jenkins_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace vorn;

namespace {

// The three words jenkins_hash_vector_ writes; jenkins_hash returns the third one, c.
struct reference_case {
    uint32_t seed;
    std::string key;
    uint32_t a, b, c;
};

// Rows cover the empty key, a 3-byte tail, one high byte with a nonzero seed, and exactly one
// block of high bytes with no tail.
const reference_case reference[] = {
    {0, "", 0x9b2ec03d, 0xdb2b69ae, 0xbd49d10d},
    {0, "abc", 0x0b91c470, 0x4770cdf5, 0x251e4793},
    {7, std::string(1, '\xff'), 0xae916ebb, 0x9eaf786c, 0x1c0f0ab8},
    {0, std::string(12, '\x80'), 0x33430aa0, 0xb4e01f4c, 0x0f0fc679},
};

TEST(JenkinsHash, ReferenceVectors)
{
    for (const auto &r : reference) {
        // Braces zero every field, so only the kind and seed matter here.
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
    // srand fixes the sequence rand gives; the new state's seed must lie below the 1000 passed in.
    std::srand(5);
    jenkins_state *state = jenkins_state_new(1000);
    ASSERT_NE(state, nullptr);
    EXPECT_LT(state->seed, 1000u);

    char *buf = nullptr;
    uint32_t buflen = 0;
    jenkins_state_dump(state, &buf, &buflen);
    // The dump takes 4 bytes, the same size pack_size reports below.
    ASSERT_EQ(buflen, 4u);
    jenkins_state *loaded = jenkins_state_load(buf, buflen);
    std::free(buf);
    ASSERT_NE(loaded, nullptr);
    char packed[4];
    jenkins_state_pack(state, packed);
    EXPECT_EQ(jenkins_state_packed_size(), 4u);

    // Lengths 0..40 cover the empty key, every tail length and several blocks.
    std::string key;
    // The byte is appended after each pass, so the body sees exactly len bytes; values wrap
    // through char, so len 2 appends 0x83, and high and low bytes mix.
    for (int len = 0; len <= 40; ++len, key.push_back(static_cast<char>(0x75 + len * 7))) {
        uint32_t a[3], b[3], c[3];
        jenkins_hash_vector_(state, key.data(), len, a);
        jenkins_hash_vector_(loaded, key.data(), len, b);
        jenkins_hash_vector_packed(packed, key.data(), len, c);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a[i], b[i]);
            EXPECT_EQ(a[i], c[i]);
        }
        // The single-word packed hash equals the third vector word.
        EXPECT_EQ(jenkins_hash_packed(packed, key.data(), len), a[2]);
    }
    jenkins_state_destroy(state);
    jenkins_state_destroy(loaded);
}

TEST(JenkinsHash, SizeOneAlwaysGivesSeedZero)
{
    // Repeated because the seed is drawn; with size 1 every draw must be zero.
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
    // hashfunc stays zero from the braces; only the seed is set.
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
        // Only the top bit of the last byte changes; for length 13 that byte is tail position 0,
        // which is added unsigned.
        key[len - 1] = 0x10;
        jenkins_hash_vector_(&state, key.data(), len, b);
        EXPECT_NE(a[2], b[2]);
    }
}

// The hash as first written, a byte at a time: the word-at-a-time evaluation must
// give the same three words for every key.
void byte_loop_hash(uint32_t seed, const char *k, uint32_t length, uint32_t *hashes)
{
    // s8 sign-extends through int8_t, so 0x80 becomes 0xFFFFFF80; u8 gives 0x80. In word the sign
    // bits carry into higher bytes: bytes 80 00 00 00 give 0xFFFFFF80.
    const auto s8 = [&](unsigned i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(k[i]))); };
    const auto u8 = [&](unsigned i) { return uint32_t{static_cast<uint8_t>(k[i])}; };
    const auto word = [&](unsigned i) { return s8(i) + (s8(i + 1) << 8) + (s8(i + 2) << 16) + (s8(i + 3) << 24); };
    uint32_t a = jenkins_core::golden_ratio, b = jenkins_core::golden_ratio, c = seed;
    uint32_t len = length;
    while (len >= 12) {
        a += word(0);
        b += word(4);
        c += word(8);
        jenkins_core::mix(a, b, c);
        k += 12;
        len -= 12;
    }
    // c gets the whole key length, not the remainder left after the blocks.
    c += length;
    // Fallthrough adds every tail byte from the highest position down to position 0.
    switch (len) {
    case 11: c += s8(10) << 24; [[fallthrough]];
    case 10: c += s8(9) << 16; [[fallthrough]];
    case 9: c += s8(8) << 8; [[fallthrough]];
    case 8: b += s8(7) << 24; [[fallthrough]];
    case 7: b += s8(6) << 16; [[fallthrough]];
    case 6: b += s8(5) << 8; [[fallthrough]];
    case 5: b += u8(4); [[fallthrough]];
    case 4: a += s8(3) << 24; [[fallthrough]];
    case 3: a += s8(2) << 16; [[fallthrough]];
    case 2: a += s8(1) << 8; [[fallthrough]];
    case 1: a += u8(0); [[fallthrough]];
    default: break;
    }
    jenkins_core::mix(a, b, c);
    hashes[0] = a;
    hashes[1] = b;
    hashes[2] = c;
}

void expect_like_byte_loop(uint32_t seed, const std::string &key, size_t offset)
{
    // The key is copied behind offset bytes, so that its words start at every alignment.
    std::string buffer(offset, '\x5a');
    buffer += key;
    // k points into buffer, which lives until both hashes are taken.
    const char *k = buffer.data() + offset;
    const auto len = static_cast<uint32_t>(key.size());
    uint32_t expected[3], got[3];
    byte_loop_hash(seed, k, len, expected);
    jenkins_core::jenkins_hash_vector_seed(seed, k, len, got);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(got[i], expected[i]) << "seed " << seed << ", length " << len << ", offset " << offset;
}

TEST(JenkinsHash, WordsHashLikeBytes)
{
    // Every byte value in every position class: keys of one repeated byte, and
    // the byte alone among zeros and among 0xFF, at every length 0..64.
    for (uint32_t len = 0; len <= 64; ++len)
        for (unsigned v = 0; v < 256; ++v) {
            const char byte = static_cast<char>(v);
            // The seed is the byte value itself, and the offset cycles with the length.
            expect_like_byte_loop(v, std::string(len, byte), len % 4);
            if (len == 0) continue;
            std::string among_zeros(len, '\0'), among_ones(len, '\xff');
            // The lone byte's position moves with v, so each length sees it in several places.
            among_zeros[v % len] = byte;
            among_ones[(v * 7) % len] = byte;
            expect_like_byte_loop(0, among_zeros, 0);
            // A nonzero seed and offset 3 give the 0xFF background a misaligned start.
            expect_like_byte_loop(0x1234567u, among_ones, 3);
        }
    // Random keys of every length, seeds and alignments.
    std::srand(11);
    for (int round = 0; round < 40; ++round)
        for (uint32_t len = 0; len <= 64; ++len) {
            std::string key(len, '\0');
            for (auto &ch : key) ch = static_cast<char>(std::rand() & 0xFF);
            // The seed and bytes come from rand; round % 4 rotates the alignment.
            expect_like_byte_loop(static_cast<uint32_t>(std::rand()), key, static_cast<size_t>(round % 4));
        }
}

TEST(HashDispatcher, StoredStateNamesItsKind)
{
    std::srand(9);
    // srand fixes the drawn seed; 15 bounds it as in jenkins_state_new.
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
    // VORN_HASH_COUNT names no kind, so no state is made.
    EXPECT_EQ(hash_state_new(VORN_HASH_COUNT, 15), nullptr);
}

} // namespace
