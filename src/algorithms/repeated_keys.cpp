#include "algorithms/repeated_keys.h"

#include "common/key_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace {

inline uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Equal keys always give equal fingerprints; distinct keys rarely do, and when
// they do the byte comparison sorts them out. Not stored anywhere, so it is free
// to change.
uint64_t fingerprint(const char *key, uint32_t keylen)
{
    uint64_t h = mix64(0x9E3779B97F4A7C15ull + keylen);
    for (; keylen >= 8; key += 8, keylen -= 8) {
        uint64_t word;
        std::memcpy(&word, key, 8);
        h = mix64(h ^ word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key, keylen);
    return mix64(h ^ tail ^ 0xA5A5A5A5A5A5A5A5ull);
}

} // namespace

repeat_search find_repeated_key(vorn_io_adapter &source, repeated_key *found)
{
    try {
        // Grown as keys come: a source may claim more keys than it holds.
        std::vector<uint64_t> prints;
        walk_keys(
            source, source.key_count,
            [&](uint32_t, const char *key, uint32_t keylen) { prints.push_back(fingerprint(key, keylen)); },
            short_source::stop);
        std::sort(prints.begin(), prints.end());
        std::vector<uint64_t> shared; // fingerprints that two or more keys have
        for (size_t i = 1; i < prints.size(); ++i)
            if (prints[i] == prints[i - 1] && (shared.empty() || shared.back() != prints[i])) shared.push_back(prints[i]);
        std::vector<uint64_t>().swap(prints);
        if (shared.empty()) return repeat_search::none;

        // The keys behind a shared fingerprint, in source order; the first one equal
        // to an earlier key of its group is the repeat to report.
        std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, std::string>>> groups;
        const bool none = walk_keys(
            source, source.key_count,
            [&](uint32_t i, const char *key, uint32_t keylen) {
                const uint64_t print = fingerprint(key, keylen);
                if (!std::binary_search(shared.begin(), shared.end(), print)) return true;
                auto &group = groups[print];
                for (const auto &[index, earlier] : group) {
                    if (earlier.size() == keylen && std::memcmp(earlier.data(), key, keylen) == 0) {
                        *found = {index, i};
                        return false;
                    }
                }
                group.emplace_back(i, std::string(key, keylen));
                return true;
            },
            short_source::stop);
        return none ? repeat_search::none : repeat_search::found;
    } catch (const std::bad_alloc &) {
        return repeat_search::no_memory;
    }
}

} // namespace vorn
