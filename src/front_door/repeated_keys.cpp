#include "front_door/repeated_keys.h"

#include "hashing/hash.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vorn {

namespace {

template <class Visit>
void each_key(vorn_io_adapter &keys, Visit visit)
{
    keys.restart(keys.user_data);
    for (uint32_t i = 0; i < keys.key_count; ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        if (keys.read_key(keys.user_data, &key, &keylen) < 0) break;
        visit(i, key, keylen);
        keys.release_key(keys.user_data, key, keylen);
    }
}

} // namespace

std::optional<std::pair<uint32_t, uint32_t>> find_repeated_key(vorn_io_adapter &keys)
{
    // Equal keys have equal 64-bit fingerprints; the few keys whose fingerprints
    // meet are then compared byte for byte.
    struct print {
        uint64_t fingerprint;
        uint32_t position;
        bool operator<(const print &other) const
        {
            return fingerprint != other.fingerprint ? fingerprint < other.fingerprint : position < other.position;
        }
    };
    // Grown as keys come: a source may claim more keys than it holds.
    std::vector<print> prints;
    each_key(keys, [&](uint32_t i, const char *key, uint32_t keylen) {
        uint32_t h[3];
        hash_vector(hash_view{0x9e3779b9u}, key, keylen, h);
        prints.push_back({uint64_t{h[0]} << 32 | h[1], i});
    });
    std::sort(prints.begin(), prints.end());

    std::map<uint32_t, uint32_t> group_of; // position -> first position of its fingerprint
    for (size_t i = 1; i < prints.size(); ++i) {
        if (prints[i].fingerprint != prints[i - 1].fingerprint) continue;
        size_t first = i - 1;
        while (first > 0 && prints[first - 1].fingerprint == prints[i].fingerprint) --first;
        group_of[prints[first].position] = prints[first].position;
        group_of[prints[i].position] = prints[first].position;
    }
    if (group_of.empty()) return std::nullopt;

    std::map<uint32_t, std::string> candidates;
    each_key(keys, [&](uint32_t i, const char *key, uint32_t keylen) {
        if (group_of.count(i)) candidates[i].assign(key, keylen);
    });
    // In order of position, so that the first repeat found is the earliest one.
    for (const auto &[position, group] : group_of) {
        for (const auto &[earlier, bytes] : candidates) {
            if (earlier >= position) break;
            if (group_of.at(earlier) == group && bytes == candidates.at(position))
                return std::pair{earlier, position};
        }
    }
    return std::nullopt;
}

} // namespace vorn
