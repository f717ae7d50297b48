/*
 * Manages XXH3 states, each a 64-bit seed, whose stored and packed forms are both the seed's
 * xxh3_packed_bytes bytes, written by store_u64.
 */
#include "hashing/xxh3_hash.h"

#include "storage/stored_format.h"

#include <cstdlib>
#include <new>

namespace vorn {

xxh3_state *xxh3_state_new(seed_source &seeds)
{
    const uint64_t high = seeds.draw();
    const uint64_t low = seeds.draw();
    // The shift binds tighter than the xor: the first draw moves up 31 bits and the second fills
    // the low bits, so draws 1 and 5 give 0x80000005.
    return xxh3_state_with_seed(high << 31 ^ low);
}

xxh3_state *xxh3_state_with_seed(uint64_t seed)
{
    auto *state = new (std::nothrow) xxh3_state;
    if (!state) return nullptr;
    state->hashfunc = VORN_HASH_XXH3;
    state->seed = seed;
    return state;
}

void xxh3_state_destroy(xxh3_state *state) { delete state; }

xxh3_state *xxh3_state_copy(const xxh3_state *state) { return new (std::nothrow) xxh3_state(*state); }

void xxh3_state_dump(const xxh3_state *state, char **buf, uint32_t *buflen)
{
    *buf = static_cast<char *>(std::malloc(xxh3_packed_bytes));
    if (!*buf) {
        *buflen = UINT32_MAX;
        return;
    }
    store_u64(*buf, state->seed);
    *buflen = xxh3_packed_bytes;
}

xxh3_state *xxh3_state_load(const char *buf, uint32_t buflen)
{
    // Any length but exactly xxh3_packed_bytes gives null.
    return buflen == xxh3_packed_bytes ? xxh3_state_with_seed(load_u64(buf)) : nullptr;
}

void xxh3_state_pack(const xxh3_state *state, void *dest) { store_u64(dest, state->seed); }

} // namespace vorn
