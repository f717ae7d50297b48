// The seeded XXH3 hash: a key and a 64-bit seed give three 32-bit words from one
// 128-bit hash call. It is several times quicker than Jenkins on short keys and
// its few instructions let the processor start the next keys' memory reads while
// it runs, which is what a query one key at a time waits on.
//
// The hash comes from the xxHash header, compiled inline into this layer, so the
// library needs no hash library at run time. Functions built with it depend on
// every bit of XXH3_128bits_withSeed, which xxHash keeps stable across releases.
#ifndef VORN_XXH3_HASH_H
#define VORN_XXH3_HASH_H

#include "common/compiler.h"
#include "hashing/hash_state.h"

#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn {

struct xxh3_state : hash_state {
    uint64_t seed;
};

// The packed and stored state is the 8-byte seed alone.
inline constexpr uint32_t xxh3_packed_bytes = sizeof(uint64_t);

// A new state whose seed takes two draws of the source (62 bits). The range a
// build hands Jenkins states does not apply: every seed is as good as another.
xxh3_state *xxh3_state_new(seed_source &seeds);
// A state with exactly this seed, drawing nothing.
xxh3_state *xxh3_state_with_seed(uint64_t seed);
void xxh3_state_destroy(xxh3_state *state);
xxh3_state *xxh3_state_copy(const xxh3_state *state);
// Stored form: the 8-byte seed. On allocation failure buf is null and buflen 0xFFFFFFFF.
void xxh3_state_dump(const xxh3_state *state, char **buf, uint32_t *buflen);
// Null unless buflen is exactly 8, or without memory.
xxh3_state *xxh3_state_load(const char *buf, uint32_t buflen);
// Packed form: the 8-byte seed.
void xxh3_state_pack(const xxh3_state *state, void *dest);

// The words a, b, c: the low half's two words, then the high half's low word.
// Keys of up to 16 bytes take XXH3's own short-key step inline, which is what
// XXH3_128bits_withSeed runs for them: the public function dispatches on the
// length over code too large for the compiler to inline into an evaluator.
VORN_ALWAYS_INLINE void xxh3_hash_vector_seed(uint64_t seed, const char *key, uint32_t keylen, uint32_t *hashes)
{
    const XXH128_hash_t h =
        keylen <= 16 ? XXH3_len_0to16_128b(reinterpret_cast<const xxh_u8 *>(key), keylen, XXH3_kSecret, seed)
                     : XXH3_128bits_withSeed(key, keylen, seed);
    hashes[0] = static_cast<uint32_t>(h.low64);
    hashes[1] = static_cast<uint32_t>(h.low64 >> 32);
    hashes[2] = static_cast<uint32_t>(h.high64);
}

} // namespace vorn

#endif
