// What hashgen and packcheck share to check a key file against a function file:
// telling sharded files from single-algorithm ones, and the check itself, every
// key below the size and no bin holding more keys than allowed, with 64-bit
// indexes for sharded functions.
#pragma once

#include "vorn.h"

#include "program_support.h"
#include "common/key_walk.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vorn_tools {

enum class function_kind { single_stored, single_packed, sharded_stored, sharded_packed };

inline bool is_sharded(function_kind kind)
{
    return kind == function_kind::sharded_stored || kind == function_kind::sharded_packed;
}

// What the file at path holds, from its first bytes. A packed single-algorithm
// function begins with a word that is an algorithm, a stored one with its
// algorithm's name, text. A file that cannot be read is left to the stored
// single-algorithm path, which reports it.
inline function_kind kind_of_function_file(const std::string &path)
{
    FILE *fd = std::fopen(path.c_str(), "rb");
    if (!fd) return function_kind::single_stored;
    const bool stored = vorn_sharded_is_stored(fd) == 1;
    unsigned char tag[4] = {};
    const bool whole = std::fread(tag, 1, sizeof tag, fd) == sizeof tag;
    std::fclose(fd);
    uint32_t word = 0;
    std::memcpy(&word, tag, sizeof word);
    if (stored) return function_kind::sharded_stored;
    if (whole && vorn_packed_is_sharded(tag)) return function_kind::sharded_packed;
    return whole && word < VORN_COUNT ? function_kind::single_packed : function_kind::single_stored;
}

struct key_check_rules {
    uint32_t keys_per_bin = 1;
    uint32_t verbosity = 0;
    bool say_full_bin = true; // also say "More than t keys were mapped to bin i"
};

// Checks every key of source against a function of `size` indexes, search(key,
// keylen) giving a key's index: each below the size, no bin with more than
// keys_per_bin keys. Says what it finds on standard error (the function file
// named by path); returns the exit status.
template <class Search>
int check_every_key(vorn_io_adapter *source, uint64_t size, const std::string &path, const key_check_rules &rules,
                    Search search)
{
    // Eight bits per bin: bins never hold more keys than that. A file may hold a
    // function of billions of bins, more than this machine can count.
    std::vector<uint8_t> counters;
    try {
        counters.assign(size, 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Not enough memory to check the keys against %s\n", path.c_str());
        return 255;
    }
    int status = 0;
    vorn::walk_keys(*source, [&](uint32_t, const char *key, uint32_t keylen) {
        const uint64_t h = search(key, keylen);
        if (h >= size) {
            print_with_key("Unknown key %.*s in the input.\n", key, keylen);
            status = 1;
        } else if (counters[h] >= rules.keys_per_bin) {
            if (rules.say_full_bin)
                std::fprintf(stderr, "More than %u keys were mapped to bin %llu\n", rules.keys_per_bin,
                             static_cast<unsigned long long>(h));
            print_with_key("Duplicated or unknown key %.*s in the input\n", key, keylen);
            status = 1;
        } else if (counters[h] < UINT8_MAX) {
            ++counters[h];
        }
        if (rules.verbosity) std::printf("%s -> %llu\n", key, static_cast<unsigned long long>(h));
    });
    return status;
}

// The same against the sharded function in path, stored or packed.
inline int check_sharded_file(const std::string &path, function_kind kind, vorn_io_adapter *source,
                              const key_check_rules &rules)
{
    vorn_sharded *sharded = nullptr;
    const void *block = nullptr;
    size_t block_length = 0;
    if (kind == function_kind::sharded_stored) {
        FILE *fd = std::fopen(path.c_str(), "rb");
        if (!fd) {
            std::fprintf(stderr, "Unable to open input file %s: %s\n", path.c_str(), std::strerror(errno));
            return 255;
        }
        sharded = vorn_sharded_load(fd);
        std::fclose(fd);
    } else {
        block = vorn_packed_map(path.c_str(), &block_length);
    }
    if (!sharded && !block) {
        std::fprintf(stderr, "Unable to parser input file %s\n", path.c_str());
        return 255;
    }
    const uint64_t size = sharded ? vorn_sharded_size(sharded) : vorn_sharded_packed_range(block);
    const int status = check_every_key(source, size, path, rules, [&](const char *key, uint32_t keylen) {
        return sharded ? vorn_sharded_search(sharded, key, keylen) : vorn_sharded_search_packed(block, key, keylen);
    });
    if (sharded) vorn_sharded_destroy(sharded);
    if (block) vorn_packed_unmap(block, block_length);
    return status;
}

} // namespace vorn_tools
