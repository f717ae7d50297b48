// The hash-function dispatcher: algorithms hash keys only through a hash_state and
// these functions, which pick the hash function by the state's kind.
#ifndef VORN_HASH_H
#define VORN_HASH_H

#include "hashing/jenkins_core.h"
#include "vorn.h"

#include <cstdint>
#include <cstring>

struct hash_state {
    VORN_HASH hashfunc;
};

// The Jenkins kind's state. It lives here rather than in its own unit so that the
// evaluators below can inline the hash: evaluation is a hash and a few reads.
struct jenkins_state : hash_state {
    uint32_t seed;
};

// A new state of the given kind with a fresh seed drawn from rand() modulo size.
// Null for an unknown kind or when memory cannot be obtained.
hash_state *hash_state_new(VORN_HASH kind, uint32_t size);
hash_state *hash_state_copy(const hash_state *state);
void hash_state_destroy(hash_state *state);

// Jenkins is the one kind there is, so evaluation needs no dispatch on it.
inline void hash_vector(const hash_state *state, const char *key, uint32_t keylen, uint32_t *hashes)
{
    jenkins_core::jenkins_hash_vector_seed(static_cast<const jenkins_state *>(state)->seed, key, keylen, hashes);
}
inline uint32_t hash(const hash_state *state, const char *key, uint32_t keylen)
{
    uint32_t hashes[3];
    hash_vector(state, key, keylen, hashes);
    return hashes[2];
}
VORN_HASH hash_get_type(const hash_state *state);

// Stored form: a new buffer (the caller frees it with free()) and its length. The
// buffer names the kind, so that a loader can tell a valid state from stray bytes.
void hash_state_dump(const hash_state *state, char **buf, uint32_t *buflen);
// Null when buf does not hold a valid stored state of exactly buflen bytes.
hash_state *hash_state_load(const char *buf, uint32_t buflen);

// Packed form: hash_state_packed_size(kind) bytes, without the kind (callers keep
// the kind beside it). hash_state_packed_size of an unknown kind is 0.
uint32_t hash_state_packed_size(VORN_HASH kind);
void hash_state_pack(const hash_state *state, void *dest);
inline void hash_vector_packed(const void *packed, VORN_HASH, const char *key, uint32_t keylen, uint32_t *hashes)
{
    uint32_t seed;
    std::memcpy(&seed, packed, sizeof seed);
    jenkins_core::jenkins_hash_vector_seed(seed, key, keylen, hashes);
}
inline uint32_t hash_packed(const void *packed, VORN_HASH kind, const char *key, uint32_t keylen)
{
    uint32_t hashes[3];
    hash_vector_packed(packed, kind, key, keylen, hashes);
    return hashes[2];
}

#endif
