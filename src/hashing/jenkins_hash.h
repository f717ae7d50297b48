// The seeded Jenkins hash: a key and a 32-bit seed give three 32-bit words.
//
// Stored functions depend on every bit of it, including its signed widening of
// key bytes, so it must never change.
#ifndef VORN_JENKINS_HASH_H
#define VORN_JENKINS_HASH_H

#include "hashing/hash_state.h"
#include "hashing/jenkins_core.h"

#include <cstdint>

namespace vorn {

struct jenkins_state : hash_state {
    uint32_t seed;
};

// The packed and stored state is the seed alone.
inline constexpr uint32_t jenkins_packed_bytes = sizeof(uint32_t);

// A new state whose seed is the next draw modulo size (size > 0; 0 is read as 1).
jenkins_state *jenkins_state_new(uint32_t size, seed_source &seeds = process_seeds());
void jenkins_state_destroy(jenkins_state *state);
jenkins_state *jenkins_state_copy(const jenkins_state *state);
// Stored form: the 4-byte seed. On allocation failure buf is null and buflen 0xFFFFFFFF.
void jenkins_state_dump(const jenkins_state *state, char **buf, uint32_t *buflen);
// Null if buflen is below 4 or memory cannot be obtained.
jenkins_state *jenkins_state_load(const char *buf, uint32_t buflen);
// Packed form: the 4-byte seed.
void jenkins_state_pack(const jenkins_state *state, void *dest);
uint32_t jenkins_state_packed_size();

uint32_t jenkins_hash(const jenkins_state *state, const char *key, uint32_t keylen);
void jenkins_hash_vector_(const jenkins_state *state, const char *key, uint32_t keylen, uint32_t *hashes);
uint32_t jenkins_hash_packed(const void *packed, const char *key, uint32_t keylen);
void jenkins_hash_vector_packed(const void *packed, const char *key, uint32_t keylen, uint32_t *hashes);

} // namespace vorn

#endif
