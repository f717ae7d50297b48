/*
 * Builds, copies, stores and loads Jenkins states, whose only data is a 32-bit seed, and wraps
 * jenkins_hash_vector_seed for hashing from a state or from packed bytes. Stored and packed forms
 * are both the seed's 4 bytes; the single-value functions return the third word of the vector.
 */
#include "hashing/jenkins_hash.h"

#include "storage/stored_format.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vorn {

using jenkins_core::jenkins_hash_vector_seed;

jenkins_state *jenkins_state_new(uint32_t size, seed_source &seeds)
{
    auto *state = new (std::nothrow) jenkins_state;
    if (!state) return nullptr;
    state->hashfunc = VORN_HASH_JENKINS;
    // A size of 0 is read as 1, so there is no division by zero; a draw of 1000 with size 300
    // gives seed 100.
    state->seed = seeds.draw() % (size ? size : 1);
    return state;
}

void jenkins_state_destroy(jenkins_state *state) { delete state; }

jenkins_state *jenkins_state_copy(const jenkins_state *state)
{
    return new (std::nothrow) jenkins_state(*state);
}

void jenkins_state_dump(const jenkins_state *state, char **buf, uint32_t *buflen)
{
    *buf = static_cast<char *>(std::malloc(sizeof(uint32_t)));
    // UINT32_MAX marks the failure apart from any real length.
    if (!*buf) {
        *buflen = UINT32_MAX;
        return;
    }
    std::memcpy(*buf, &state->seed, sizeof(uint32_t));
    *buflen = sizeof(uint32_t);
}

jenkins_state *jenkins_state_load(const char *buf, uint32_t buflen)
{
    // Longer buffers are accepted and only their first 4 bytes read; hash_state_load demands the
    // exact length.
    if (buflen < sizeof(uint32_t)) return nullptr;
    auto *state = new (std::nothrow) jenkins_state;
    if (!state) return nullptr;
    state->hashfunc = VORN_HASH_JENKINS;
    state->seed = load_u32(buf);
    return state;
}

void jenkins_state_pack(const jenkins_state *state, void *dest)
{
    // A null state or dest writes nothing.
    if (state && dest) std::memcpy(dest, &state->seed, sizeof(uint32_t));
}

uint32_t jenkins_state_packed_size() { return jenkins_packed_bytes; }

uint32_t jenkins_hash(const jenkins_state *state, const char *key, uint32_t keylen)
{
    uint32_t h[3];
    jenkins_hash_vector_seed(state->seed, key, keylen, h);
    return h[2];
}

void jenkins_hash_vector_(const jenkins_state *state, const char *key, uint32_t keylen, uint32_t *hashes)
{
    jenkins_hash_vector_seed(state->seed, key, keylen, hashes);
}

uint32_t jenkins_hash_packed(const void *packed, const char *key, uint32_t keylen)
{
    uint32_t h[3];
    jenkins_hash_vector_seed(load_u32(packed), key, keylen, h);
    return h[2];
}

void jenkins_hash_vector_packed(const void *packed, const char *key, uint32_t keylen, uint32_t *hashes)
{
    jenkins_hash_vector_seed(load_u32(packed), key, keylen, hashes);
}

} // namespace vorn
