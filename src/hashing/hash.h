// The hash-function dispatcher: algorithms hash keys only through a hash_state
// and these functions, which pick the hash function by the state's kind.
#ifndef VORN_HASH_H
#define VORN_HASH_H

#include "hashing/hash_state.h"
#include "hashing/jenkins_hash.h"
#include "hashing/xxh3_hash.h"
#include "storage/stored_format.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace vorn {

// A new state of the given kind with a fresh seed drawn modulo size. Null for an
// unknown kind or when memory cannot be obtained.
hash_state *hash_state_new(VORN_HASH kind, uint32_t size, seed_source &seeds = process_seeds());
// A new state of the given kind with exactly this seed, drawing nothing: for
// seeds a build derives itself. Null for an unknown kind or without memory.
hash_state *hash_state_with_seed(VORN_HASH kind, uint32_t seed);
hash_state *hash_state_copy(const hash_state *state);
void hash_state_destroy(hash_state *state);
VORN_HASH hash_get_type(const hash_state *state);

struct hash_state_deleter {
    void operator()(hash_state *state) const { hash_state_destroy(state); }
};
using hash_state_ptr = std::unique_ptr<hash_state, hash_state_deleter>;

// Stored form: a new buffer (the caller frees it with free()) and its length. The
// buffer names the kind, so that a loader can tell a valid state from stray bytes.
void hash_state_dump(const hash_state *state, char **buf, uint32_t *buflen);
// Null when buf does not hold a valid stored state of exactly buflen bytes.
hash_state *hash_state_load(const char *buf, uint32_t buflen);
// A stored state as a function stores it: its u32 length, then that many bytes.
// Null on a short stream or bytes that are no valid state; a stored state is a
// few bytes, so a length beyond a small bound is refused before anything is read.
hash_state_ptr read_hash_state(FILE *fd);

// A kind this library can evaluate: what a loader or a packed check asks of a
// kind it reads.
constexpr bool hash_kind_known(uint32_t kind) { return kind == VORN_HASH_JENKINS || kind == VORN_HASH_XXH3; }

// Packed form: hash_state_packed_size(kind) bytes, without the kind (callers keep
// the kind beside it). hash_state_packed_size of an unknown kind is 0.
// Inline: packed evaluation steps over the state with it on every query.
inline uint32_t hash_state_packed_size(VORN_HASH kind)
{
    switch (kind) {
    case VORN_HASH_JENKINS: return jenkins_packed_bytes;
    case VORN_HASH_XXH3: return xxh3_packed_bytes;
    default: return 0;
    }
}
void hash_state_pack(const hash_state *state, void *dest);

// ---- Evaluation ----
//
// What evaluating a key needs of a state, taken from a state or read in place
// from its packed bytes: the kind and the seed (a Jenkins seed in its low 32
// bits). Both hashes inline into every evaluator, so evaluation is a hash and a
// few reads; the branch on the kind goes the same way for every key of a
// function, and specialised evaluators (hash_view_of_kind) drop it altogether.
struct hash_view {
    VORN_HASH kind;
    uint64_t seed;
};

inline hash_view hash_view_of(const hash_state *state)
{
    if (state->hashfunc == VORN_HASH_XXH3) return {VORN_HASH_XXH3, static_cast<const xxh3_state *>(state)->seed};
    return {VORN_HASH_JENKINS, static_cast<const jenkins_state *>(state)->seed};
}
inline hash_view packed_hash_view(const void *packed, VORN_HASH kind)
{
    if (kind == VORN_HASH_XXH3) return {VORN_HASH_XXH3, load_u64(packed)};
    return {VORN_HASH_JENKINS, load_u32(packed)};
}

VORN_ALWAYS_INLINE void hash_vector(hash_view view, const char *key, uint32_t keylen, uint32_t *hashes)
{
    if (view.kind == VORN_HASH_XXH3)
        xxh3_hash_vector_seed(view.seed, key, keylen, hashes);
    else
        jenkins_core::jenkins_hash_vector_seed(static_cast<uint32_t>(view.seed), key, keylen, hashes);
}
VORN_ALWAYS_INLINE uint32_t hash(hash_view view, const char *key, uint32_t keylen)
{
    uint32_t hashes[3];
    hash_vector(view, key, keylen, hashes);
    return hashes[2];
}
inline void hash_vector(const hash_state *state, const char *key, uint32_t keylen, uint32_t *hashes)
{
    hash_vector(hash_view_of(state), key, keylen, hashes);
}
inline uint32_t hash(const hash_state *state, const char *key, uint32_t keylen)
{
    return hash(hash_view_of(state), key, keylen);
}
inline uint32_t hash_packed(const void *packed, VORN_HASH kind, const char *key, uint32_t keylen)
{
    return hash(packed_hash_view(packed, kind), key, keylen);
}
inline void hash_vector_packed(const void *packed, VORN_HASH kind, const char *key, uint32_t keylen, uint32_t *hashes)
{
    hash_vector(packed_hash_view(packed, kind), key, keylen, hashes);
}

} // namespace vorn

#endif
