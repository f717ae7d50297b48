// The body of the per-algorithm load targets: vorn_load on arbitrary bytes, and
// everything a caller may then do with a function that loaded.
#ifndef VORN_FUZZ_LOAD_FUNCTION_H
#define VORN_FUZZ_LOAD_FUNCTION_H

#include "fuzz_support.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>

namespace fuzz {

// A function that loaded must behave like one: every evaluation in range, the
// packed form in exactly vorn_packed_size bytes and agreeing with it at any
// alignment, and a dump that gives back exactly the bytes that were loaded.
inline void exercise_function(vorn_mphf *mphf, const uint8_t *data, size_t consumed)
{
    const uint32_t size = vorn_size(mphf);
    FUZZ_CHECK(size > 0);
    const std::vector<std::string> keys = probe_keys(data, consumed);
    std::vector<uint32_t> indexes;
    // A tally of the indexes, as hashgen and packcheck keep one: a function's
    // size must be one that a caller can afford for a file of this length.
    std::vector<uint8_t> taken(size, 0);
    for (const std::string &key : keys) {
        const uint32_t h = vorn_search(mphf, key.data(), static_cast<uint32_t>(key.size()));
        // For a key outside its set BMZ8 answers any byte value and BMZ any u32,
        // BDZ, CHD and BRZ at most size; the others stay below size.
        vorn_algo_facts facts{};
        FUZZ_CHECK(vorn_algo_facts_of(mphf->algo, &facts) == 1);
        if (mphf->algo == VORN_BMZ8) FUZZ_CHECK(h < 256);
        else if (facts.foreign == VORN_FOREIGN_AT_MOST_SIZE) FUZZ_CHECK(h <= size);
        else if (facts.foreign == VORN_FOREIGN_BELOW_SIZE) FUZZ_CHECK(h < size);
        if (h < size) taken[h] = 1;
        indexes.push_back(h);
    }

    const std::string again = written_bytes([&](FILE *out) { FUZZ_CHECK(vorn_dump(mphf, out) == 1); });
    FUZZ_CHECK(again.size() == consumed);
    FUZZ_CHECK(std::memcmp(again.data(), data, consumed) == 0);

    const uint32_t packed_size = vorn_packed_size(mphf);
    FUZZ_CHECK(packed_size > 4);
    // Exactly the announced size, so that a pack or a packed search past its
    // end is caught; then the same block one byte off its alignment.
    char *packed = static_cast<char *>(std::malloc(packed_size));
    char *shifted = static_cast<char *>(std::malloc(packed_size + 1));
    FUZZ_CHECK(packed && shifted);
    vorn_pack(mphf, packed);
    std::memcpy(shifted + 1, packed, packed_size);
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto keylen = static_cast<uint32_t>(keys[i].size());
        FUZZ_CHECK(vorn_search_packed(packed, keys[i].data(), keylen) == indexes[i]);
        FUZZ_CHECK(vorn_search_packed(shifted + 1, keys[i].data(), keylen) == indexes[i]);
    }
    std::free(shifted);
    std::free(packed);
}

// Returns -1 for inputs that are not stored functions of algo (libFuzzer then
// keeps them out of the corpus, which stays focused on algo's body), after
// loading them all the same: the common header's reader sees every input.
inline int load_target(VORN_ALGO algo, const uint8_t *data, size_t size)
{
    FILE *in = memory_stream(data, size);
    vorn_mphf *mphf = vorn_load(in);
    const long consumed = std::ftell(in);
    std::fclose(in);
    const char *name = vorn_names[algo];
    const size_t name_size = std::strlen(name) + 1;
    const bool ours = size >= name_size && std::memcmp(data, name, name_size) == 0;
    if (!mphf) return ours ? 0 : -1;
    FUZZ_CHECK(consumed > 0 && static_cast<size_t>(consumed) <= size);
    exercise_function(mphf, data, static_cast<size_t>(consumed));
    vorn_destroy(mphf);
    return ours ? 0 : -1;
}

} // namespace fuzz

#endif
