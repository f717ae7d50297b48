/*
 * Dispatches every hash_state operation to the Jenkins or XXH3 functions by the state's hashfunc,
 * and supplies the sources builds draw seeds from. Stored states put a u32 kind before the kind's
 * own bytes, so hash_state_load can pick the loader and refuse a wrong length. read_hash_state
 * reads the u32 length a stored function keeps before those bytes.
 */
#include "hashing/hash.h"

#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

class rand_seeds final : public seed_source {
public:
    // std::rand yields 0 to RAND_MAX, the range draw promises, from the sequence srand fixes.
    uint32_t draw() override { return static_cast<uint32_t>(std::rand()); }
};

} // namespace

seed_source &process_seeds()
{
    // A function-local static, so every caller shares one source and its draws.
    static rand_seeds seeds;
    return seeds;
}

// initstate_r seeds data_ over state_, so this sequence lives only in this object.
seeded_draws::seeded_draws(uint32_t seed) { initstate_r(seed, state_, sizeof state_, &data_); }

uint32_t seeded_draws::draw()
{
    int32_t value = 0;
    random_r(&data_, &value);
    return static_cast<uint32_t>(value);
}

// Stored form of a state: the u32 kind, then the kind's own stored bytes.
namespace {

constexpr uint32_t kind_bytes = sizeof(uint32_t);

const jenkins_state *as_jenkins(const hash_state *state) { return static_cast<const jenkins_state *>(state); }
const xxh3_state *as_xxh3(const hash_state *state) { return static_cast<const xxh3_state *>(state); }

} // namespace

hash_state *hash_state_new(VORN_HASH kind, uint32_t size, seed_source &seeds)
{
    switch (kind) {
    case VORN_HASH_JENKINS: return jenkins_state_new(size, seeds);
    case VORN_HASH_XXH3: return xxh3_state_new(seeds);
    default: return nullptr;
    }
}

hash_state *hash_state_with_seed(VORN_HASH kind, uint32_t seed)
{
    switch (kind) {
    case VORN_HASH_JENKINS: {
        // A source that draws nothing from the process's sequence.
        class no_draws final : public seed_source {
        public:
            uint32_t draw() override { return 0; }
        } none;
        // Size 1 makes the drawn seed 0 % 1 without touching rand(); it is then overwritten with
        // the given seed.
        jenkins_state *state = jenkins_state_new(1, none);
        if (state) state->seed = seed;
        return state;
    }
    case VORN_HASH_XXH3: return xxh3_state_with_seed(seed);
    default: return nullptr;
    }
}

hash_state *hash_state_copy(const hash_state *state)
{
    switch (state->hashfunc) {
    case VORN_HASH_JENKINS: return jenkins_state_copy(as_jenkins(state));
    case VORN_HASH_XXH3: return xxh3_state_copy(as_xxh3(state));
    default: return nullptr;
    }
}

void hash_state_destroy(hash_state *state)
{
    if (!state) return;
    switch (state->hashfunc) {
    case VORN_HASH_JENKINS: jenkins_state_destroy(static_cast<jenkins_state *>(state)); break;
    case VORN_HASH_XXH3: xxh3_state_destroy(static_cast<xxh3_state *>(state)); break;
    default: break;
    }
}

VORN_HASH hash_get_type(const hash_state *state) { return state->hashfunc; }

void hash_state_dump(const hash_state *state, char **buf, uint32_t *buflen)
{
    // Any kind but XXH3 is dumped as Jenkins. A Jenkins state gives 4 inner bytes, so the buffer
    // is 4 + 4 = 8 bytes.
    char *inner = nullptr;
    uint32_t inner_len = 0;
    if (state->hashfunc == VORN_HASH_XXH3)
        xxh3_state_dump(as_xxh3(state), &inner, &inner_len);
    else
        jenkins_state_dump(as_jenkins(state), &inner, &inner_len);
    *buf = inner ? static_cast<char *>(std::malloc(kind_bytes + inner_len)) : nullptr;
    // A failed inner dump or allocation leaves buf null and buflen UINT32_MAX, as the kind dumps
    // do; inner is freed either way.
    if (!*buf) {
        std::free(inner);
        *buflen = UINT32_MAX;
        return;
    }
    uint32_t kind = state->hashfunc;
    std::memcpy(*buf, &kind, kind_bytes);
    std::memcpy(*buf + kind_bytes, inner, inner_len);
    *buflen = kind_bytes + inner_len;
    std::free(inner);
}

hash_state *hash_state_load(const char *buf, uint32_t buflen)
{
    if (!buf || buflen < kind_bytes) return nullptr;
    uint32_t kind;
    std::memcpy(&kind, buf, kind_bytes);
    switch (kind) {
    case VORN_HASH_JENKINS:
        // jenkins_state_load takes any length of at least 4, so the exact length is checked here;
        // xxh3_state_load checks its own.
        if (buflen != kind_bytes + jenkins_state_packed_size()) return nullptr;
        return jenkins_state_load(buf + kind_bytes, buflen - kind_bytes);
    case VORN_HASH_XXH3: return xxh3_state_load(buf + kind_bytes, buflen - kind_bytes);
    default: return nullptr;
    }
}

void hash_state_pack(const hash_state *state, void *dest)
{
    // Packed bytes carry no kind; any non-XXH3 kind is packed as Jenkins.
    if (state->hashfunc == VORN_HASH_XXH3)
        xxh3_state_pack(as_xxh3(state), dest);
    else
        jenkins_state_pack(as_jenkins(state), dest);
}

hash_state_ptr read_hash_state(FILE *fd)
{
    constexpr uint32_t max_stored_state = 4096;
    uint32_t length = 0;
    // The bound is checked before read_block allocates, so a stray length prefix never asks for a
    // large block.
    if (!read_u32(fd, &length) || length > max_stored_state) return nullptr;
    block_ptr blob(read_block(fd, length));
    if (!blob) return nullptr;
    return hash_state_ptr(hash_state_load(blob.get(), length));
}

} // namespace vorn
